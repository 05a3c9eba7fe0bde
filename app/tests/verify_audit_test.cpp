// verify_audit through the real dispatcher, on outputs the redaction command makes here, changed by qpdf
// and by one appended byte, on a version 1 output sealed here, and on files without a report.

#include "base/hex.hpp"
#include "base/json_writer.hpp"
#include "base/time.hpp"
#include "kivora_audit/audit_v1/report.hpp"
#include "kivora_lib/timestamp_commands.hpp"
#include "kivora_lib/usage_log.hpp"
#include "kivora_lib/verify_commands.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v1.hpp"
#include "kivora_verify/audit_certificate.hpp"
#include "kivora_verify/carried/delivery_summary.hpp"
#include "redaction_commands_fixture.hpp"
#include "saprel/digest.hpp"
#include "stub_tsa_process.hpp"
#include "testing/tool_run.hpp"
#include "v1_sealed_output.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using kivora_base::JsonValue;
using kivora_testing::run_tool_with;
using redaction_commands_fixture::bytes_arg;

// clang-format off
// The members every answer writes, in their order.
const std::vector<std::string> kAlwaysWritten = {
    "found_report", "report_schema", "schema_supported", "seal_valid", "seal_fingerprint", "all_passed",
    "metadata_scrubbed", "metadata_preserved_by_request", "decision_channel", "region_count", "page_count",
    "warnings", "report_warnings", "summary_by_reason", "created_at", "source_filename", "output_filename",
    "input_sha256", "output_sha256", "signature_public_key", "kivora_version", "engine_version",
    "input_matches_source", "unsupported_seal_version", "legacy_unbound_verdict", "audit_v2_recognized",
    "audit_v2_validation_error"};
// The members that may be left out, in their order; seal_removed is always written among them.
const std::vector<std::string> kOptionalMembers = {
    "audit_v2_overall", "audit_v2_seal_valid", "user_verdict", "blocking", "audit_v2_release_check",
    "audit_v2_view", "reliance_not_safe", "seal_version", "seal_verdict", "seal_legs", "policy_epoch",
    "seal_removed", "seal_era_label"};
// clang-format on

std::vector<std::string> keys_of(const JsonValue& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.as_object())
        keys.push_back(member.key);
    return keys;
}

// The keys in declared order, with the members that may be left out kept only when written.
std::vector<std::string> expected_keys(const std::vector<std::string>& optional_written) {
    std::vector<std::string> keys = kAlwaysWritten;
    for (const std::string& key : kOptionalMembers)
        if (key == "seal_removed" ||
            std::find(optional_written.begin(), optional_written.end(), key) != optional_written.end())
            keys.push_back(key);
    return keys;
}

std::vector<std::string> texts(const JsonValue* list) {
    std::vector<std::string> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const JsonValue& item : list->as_array())
        out.push_back(item.as_string());
    return out;
}

class VerifyAudit : public redaction_commands_fixture::RedactionCommandsTest {
protected:
    VerifyAudit() { kivora_lib::register_verify_commands(commands); }

    kivora_lib::CommandResult verify_raw(const std::string& pdf, std::optional<JsonValue> source) {
        JsonValue a = JsonValue::object();
        a.add_member("pdf", bytes_arg(pdf));
        if (source) a.add_member("sourceInput", std::move(*source));
        return invoke("verify_audit", std::move(a));
    }
    JsonValue verify(const std::string& pdf, std::optional<std::string> source = std::nullopt) {
        auto r = verify_raw(pdf, source ? std::optional(bytes_arg(*source)) : std::nullopt);
        EXPECT_TRUE(r.has_value()) << r.error();
        if (!r) return JsonValue(nullptr);
        return std::get<JsonValue>(*r);
    }
    // A sealed output of the redaction command, held in memory.
    // The digest of the redacted content before its report and seal, as the redaction answered it.
    std::string sealed_output(std::string* content_sha256 = nullptr) {
        auto r = invoke("redact_pdf", one_region_request(approved("out.pdf")));
        EXPECT_TRUE(r.has_value()) << r.error();
        if (!r) return {};
        const JsonValue& answer = std::get<JsonValue>(*r);
        if (content_sha256) *content_sha256 = answer.find("summary")->find("output_sha256")->as_string();
        return bytes_of_delivery(answer.find("delivery_id")->as_string());
    }
    std::string sha256sum(const std::string& name, const std::string& bytes) {
        const auto run = run_tool_with("sha256sum", {put(name, bytes)});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run.out.substr(0, 64);
    }
    std::string resaved_by_qpdf(const std::string& pdf, const std::string& name) {
        const std::string in = put(name + ".in.pdf", pdf);
        const auto run = run_tool_with("qpdf", {in, at(name)});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return read_text(at(name));
    }
    std::string usage_log() const {
        std::ifstream in(kivora_lib::funnel_log_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

using namespace v1_sealed_output_fixture;

TEST_F(VerifyAudit, AFileWithoutSealOrReportAnswersTheEmptyRecordAndLogsNothing) {
    const JsonValue v = verify(kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Plain) Tj ET"));
    EXPECT_EQ(keys_of(v), expected_keys({}));
    EXPECT_FALSE(v.find("found_report")->as_bool());
    EXPECT_FALSE(v.find("seal_valid")->as_bool());
    EXPECT_FALSE(v.find("seal_removed")->as_bool());
    EXPECT_TRUE(v.find("report_schema")->is_null());
    EXPECT_TRUE(v.find("input_matches_source")->is_null());
    EXPECT_TRUE(v.find("warnings")->as_array().empty());
    EXPECT_TRUE(v.find("report_warnings")->as_array().empty());
    EXPECT_TRUE(v.find("summary_by_reason")->as_object().empty());
    EXPECT_EQ(usage_log(), "");
}

TEST_F(VerifyAudit, ArgumentsAreReadAsTheDispatcherReadsThem) {
    auto missing = invoke("verify_audit", JsonValue::object());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "invalid args `pdf` for command `verify_audit`: command verify_audit missing required key pdf");
    auto bad = verify_raw("%PDF-1.7", JsonValue("not bytes"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().rfind("invalid args `sourceInput` for command `verify_audit`: ", 0), 0u)
        << bad.error();
    auto null_source = verify_raw("%PDF-1.7", JsonValue(nullptr));
    ASSERT_TRUE(null_source.has_value()) << null_source.error();
    EXPECT_TRUE(std::get<JsonValue>(*null_source).find("input_matches_source")->is_null());
}

// The redaction command's own output: intact, one byte appended, re-saved by qpdf.
TEST_F(VerifyAudit, SealedOutputsOfTheRedactionCommandAndTheirChangedCopies) {
    std::string content_sha256;
    const std::string sealed = sealed_output(&content_sha256);
    ASSERT_EQ(sealed.substr(0, 5), "%PDF-");
    const std::string input_copy = input;

    const JsonValue intact = verify(sealed, input_copy);
    // What the report records of the file: the source's digest as sha256sum computes it, the digest of the
    // content before its report and seal (not that of the sealed file), and no warning.
    EXPECT_EQ(intact.find("input_sha256")->as_string(), sha256sum("source.pdf", input_copy));
    EXPECT_EQ(intact.find("output_sha256")->as_string(), content_sha256);
    EXPECT_NE(content_sha256, sha256sum("sealed.pdf", sealed));
    EXPECT_EQ(intact.find("output_filename")->as_string(), "out.pdf");
    EXPECT_FALSE(intact.find("kivora_version")->as_string().empty());
    EXPECT_EQ(intact.find("signature_public_key")->as_string().size(), 96u);
    EXPECT_TRUE(intact.find("warnings")->as_array().empty()) << texts(intact.find("warnings")).front();
    EXPECT_EQ(keys_of(intact), expected_keys({"audit_v2_overall", "audit_v2_seal_valid", "user_verdict",
                                              "blocking", "audit_v2_release_check", "audit_v2_view",
                                              "seal_version", "seal_verdict", "seal_legs", "policy_epoch"}));
    EXPECT_TRUE(intact.find("found_report")->as_bool());
    EXPECT_EQ(intact.find("report_schema")->as_string(), "kivora.audit/v2");
    EXPECT_TRUE(intact.find("audit_v2_recognized")->as_bool());
    EXPECT_TRUE(intact.find("audit_v2_validation_error")->is_null());
    EXPECT_TRUE(intact.find("audit_v2_seal_valid")->as_bool());
    EXPECT_EQ(intact.find("audit_v2_overall")->as_string(), "pass");
    EXPECT_EQ(intact.find("user_verdict")->as_string(), "safe_to_send");
    EXPECT_FALSE(intact.find("blocking")->as_bool());
    EXPECT_EQ(intact.find("seal_version")->as_string(), "v2");
    EXPECT_EQ(intact.find("seal_verdict")->as_string(), "valid");
    EXPECT_FALSE(intact.find("seal_removed")->as_bool());
    EXPECT_TRUE(intact.find("input_matches_source")->as_bool());
    EXPECT_EQ(intact.find("seal_fingerprint")->as_string().size(), 47u);
    for (const JsonValue& leg : intact.find("seal_legs")->as_array()) {
        EXPECT_EQ(keys_of(leg), (std::vector<std::string>{"alg_id", "result"}));
        EXPECT_EQ(leg.find("result")->as_string(), "valid");
    }
    EXPECT_EQ(intact.find("seal_legs")->as_array().size(), 2u);
    EXPECT_EQ(intact.find("audit_v2_view")->find("state")->as_string(), "safe_to_send");

    // The release check summary: its members in order, and a session whose steps show only op and at.
    const JsonValue& rc = *intact.find("audit_v2_release_check");
    const auto rc_keys = keys_of(rc);
    ASSERT_GE(rc_keys.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(rc_keys.begin(), rc_keys.begin() + 5),
        (std::vector<std::string>{"profile_version", "mode", "overall", "checks", "operator_decisions"}));
    EXPECT_EQ(rc.find("mode")->as_string(), "release");
    EXPECT_EQ(rc.find("overall")->as_string(), "pass");
    ASSERT_FALSE(rc.find("checks")->as_array().empty());
    for (const JsonValue& check : rc.find("checks")->as_array()) {
        EXPECT_EQ(keys_of(check), (std::vector<std::string>{"id", "version", "class", "status",
                                                            "applicability", "evidence"}));
        EXPECT_EQ(keys_of(*check.find("applicability")),
                  (std::vector<std::string>{"state", "evidence_code"}));
    }
    const JsonValue* session = rc.find("session_record");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(keys_of(*session), (std::vector<std::string>{"operations", "finalisation"}));
    std::vector<std::string> steps;
    for (const JsonValue& op : session->find("operations")->as_array()) {
        steps.push_back(op.find("op")->as_string());
        const std::vector<std::string> shown = op.find("op")->as_string() == "seal"
                                                   ? std::vector<std::string>{"op"}
                                                   : std::vector<std::string>{"op", "at"};
        EXPECT_EQ(keys_of(op), shown);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"redact", "verify_regions", "inspect", "detector_rescan",
                                               "build_report", "seal"}));
    EXPECT_EQ(keys_of(*session->find("finalisation")),
              (std::vector<std::string>{"region_emptiness", "removed_byte_survivor", "removed_content",
                                        "detection_profile_sha256"}));
    EXPECT_EQ(session->find("finalisation")->find("removed_content")->as_string(), "not_found");

    // Another file as the claimed source.
    EXPECT_FALSE(
        verify(sealed, std::string("%PDF-1.7 another file")).find("input_matches_source")->as_bool());

    // Without its seal's attachment too (qpdf removes it by its key): no seal at all.
    const std::string stripped = at("stripped.pdf");
    const auto removed_run = run_tool_with(
        "qpdf", {put("stripped.in.pdf", sealed), "--remove-attachment=kivora-seal.env", stripped});
    ASSERT_EQ(removed_run.exit_code, 0) << removed_run.err;
    const std::string removed_reason =
        "The file's seal was removed: it carries a sealed Kivora report but no "
        "seal, so it was re-saved or changed after it was sealed.";
    struct Case {
        const char* name;
        std::string bytes;
        bool seal_v2; // the seal's envelope is still there
        bool removed;
        const char* first_warning;
    };
    const Case cases[] = {
        {"one byte appended", sealed + "\n", true, false,
         "Seal (v2) broken \u2014 this file was changed after sealing: "},
        {"re-saved by qpdf", resaved_by_qpdf(sealed, "resaved.pdf"), true, true,
         "Seal (v2) broken \u2014 this file was changed after sealing: seal envelope present but the seal "
         "tail is "
         "missing \u2014 the file was altered or re-saved after sealing"},
        {"seal attachment removed by qpdf", read_text(stripped), false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonValue v = verify(c.bytes, input_copy);
        EXPECT_TRUE(v.find("found_report")->as_bool());
        EXPECT_TRUE(v.find("audit_v2_recognized")->as_bool());
        EXPECT_FALSE(v.find("audit_v2_seal_valid")->as_bool());
        EXPECT_EQ(v.find("seal_removed")->as_bool(), c.removed);
        EXPECT_EQ(v.find("user_verdict")->as_string(), "cannot_verify");
        EXPECT_EQ(v.find("audit_v2_release_check"), nullptr);
        EXPECT_EQ(v.find("audit_v2_overall"), nullptr);
        EXPECT_TRUE(v.find("input_matches_source")->is_null()) << "an untrusted report proves no source";
        EXPECT_FALSE(v.find("audit_v2_validation_error")->is_null());
        EXPECT_TRUE(v.find("output_sha256")->as_string().empty()) << "an untrusted report records nothing";
        if (c.first_warning == nullptr)
            EXPECT_TRUE(v.find("warnings")->as_array().empty()) << texts(v.find("warnings")).front();
        else
            EXPECT_EQ(texts(v.find("warnings")).front().rfind(c.first_warning, 0), 0u)
                << texts(v.find("warnings")).front();
        if (c.seal_v2) {
            ASSERT_NE(v.find("seal_verdict"), nullptr);
            EXPECT_EQ(v.find("seal_verdict")->as_string(), "invalid");
            EXPECT_EQ(v.find("seal_version")->as_string(), "v2");
        } else {
            EXPECT_EQ(v.find("seal_verdict"), nullptr);
            EXPECT_EQ(v.find("seal_version"), nullptr);
        }
        const auto reasons = v.find("audit_v2_view")->find("reasons");
        ASSERT_NE(reasons, nullptr);
        ASSERT_EQ(reasons->as_array().size(), 1u);
        EXPECT_EQ(reasons->as_array()[0].find("text")->as_string() == removed_reason, c.removed);
    }
    // One usage event per verification of the trusted report, named by its content digest; the changed
    // copies prove nothing and log nothing.
    const std::string log = usage_log();
    EXPECT_NE(log.find("\"event\":\"verifier_used\",\"cert_id_hash\":\"" + content_sha256 + "\""),
              std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST_F(VerifyAudit, VersionOneOutputSealedHereItsSourceItsRemovedSealAndItsAnchor) {
    const std::string sealed = v1_sealed_output("2.4.0");
    ASSERT_FALSE(sealed.empty());
    const JsonValue v = verify(sealed, kSourceText);
    EXPECT_EQ(keys_of(v), expected_keys({"seal_era_label"}));
    EXPECT_TRUE(v.find("found_report")->as_bool());
    EXPECT_TRUE(v.find("schema_supported")->as_bool());
    EXPECT_TRUE(v.find("seal_valid")->as_bool());
    EXPECT_FALSE(v.find("audit_v2_recognized")->as_bool());
    EXPECT_EQ(v.find("seal_era_label")->as_string(), "classical-era seal (v1)");
    EXPECT_TRUE(v.find("input_matches_source")->as_bool()) << "matches source";
    EXPECT_EQ(v.find("decision_channel")->as_string(), "human-desktop");
    EXPECT_EQ(keys_of(*v.find("summary_by_reason")), (std::vector<std::string>{"HR", "PII"}));
    EXPECT_EQ(texts(v.find("warnings")), std::vector<std::string>{"a warning the report wrote"});
    EXPECT_TRUE(v.find("report_warnings")->as_array().empty());
    EXPECT_FALSE(v.find("input_matches_source")->is_null());
    EXPECT_FALSE(verify(sealed, std::string("%PDF-1.7 another file")).find("input_matches_source")->as_bool())
        << "does NOT match";
    // One usage event per verification that found a report, named by the report's output digest.
    std::string log = usage_log();
    EXPECT_NE(log.find("\"event\":\"verifier_used\",\"cert_id_hash\":\"" + std::string(64, 'd') + "\""),
              std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);

    // Re-saved by qpdf: the seal line is gone, the report stays, and the seal is said to be removed.
    const JsonValue removed = verify(resaved_by_qpdf(sealed, "v1-resaved.pdf"), kSourceText);
    EXPECT_EQ(keys_of(removed), expected_keys({"reliance_not_safe"}));
    EXPECT_TRUE(removed.find("seal_removed")->as_bool());
    EXPECT_FALSE(removed.find("seal_valid")->as_bool());
    EXPECT_EQ(texts(removed.find("warnings")),
              (std::vector<std::string>{std::string(kivora_verify::kWarnSealRemoved),
                                        std::string(kivora_verify::kWarnSourceSuppressed)}));
    EXPECT_EQ(texts(removed.find("report_warnings")), std::vector<std::string>{"a warning the report wrote"});
    EXPECT_TRUE(removed.find("input_matches_source")->is_null());
    // One byte appended: the seal is there and does not hold.
    const JsonValue changed = verify(sealed + "x", kSourceText);
    EXPECT_FALSE(changed.find("seal_removed")->as_bool());
    EXPECT_EQ(texts(changed.find("warnings")).front(), std::string(kivora_verify::kWarnSealInvalid));

    // An anchor of the file from the stub authority verifies, and says its authority is not pinned.
    kivora_test::StubTsaProcess stub;
    stub.start();
    ASSERT_FALSE(stub.port().empty()) << "the stub authority did not start";
    const auto record = kivora_lib::anchor_leaf_digest(
        saprel::sha256_hex(
            saprel::ByteView(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size())),
        stub.url("good"), kivora_base::now_rfc3339());
    stub.stop();
    ASSERT_TRUE(record.anchored);
    const auto anchor_text = record.serialize();
    ASSERT_TRUE(anchor_text.has_value());
    const std::string anchor_json = *anchor_text;
    put("v1.pdf.anchor.json", anchor_json);
    kivora_lib::register_timestamp_commands(commands);
    JsonValue args = JsonValue::object();
    args.add_member("pdf", bytes_arg(sealed));
    args.add_member("anchorJson", JsonValue(anchor_json));
    auto anchor = invoke("verify_anchor", std::move(args));
    ASSERT_TRUE(anchor.has_value()) << anchor.error();
    const JsonValue& a = std::get<JsonValue>(*anchor);
    EXPECT_TRUE(a.find("anchor_valid")->as_bool());
    EXPECT_FALSE(a.find("chain_validated_to_pinned_root")->as_bool());
}

TEST_F(VerifyAudit, SealsOfAnotherVersionAnswerTheBareRecordWithTheirLabel) {
    const std::string with_report = v1_sealed_output("2.4.0", false);
    struct Case {
        const char* name;
        std::string bytes;
        bool found_report;
        const char* label;
    };
    const Case cases[] = {
        {"report, newer seal", with_report + "\n%%KIVORA-SEAL v9\n", true, "v9"},
        {"no report, newer seal", kivora_testing::one_page_pdf("") + "\n%%KIVORA-SEAL v9\n", false, "v9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonValue v = verify(c.bytes, kSourceText);
        EXPECT_EQ(keys_of(v), expected_keys({}));
        EXPECT_EQ(v.find("found_report")->as_bool(), c.found_report);
        EXPECT_EQ(v.find("unsupported_seal_version")->as_string(), c.label);
        EXPECT_TRUE(v.find("report_schema")->is_null());
        EXPECT_TRUE(v.find("input_matches_source")->is_null());
        EXPECT_TRUE(v.find("warnings")->as_array().empty());
    }
    EXPECT_EQ(usage_log(), "");
}

} // namespace

namespace {

class ExportCertificate : public VerifyAudit {
protected:
    kivora_lib::CommandResult export_to(const std::string& pdf, const std::string& path) {
        JsonValue a = JsonValue::object();
        a.add_member("pdf", bytes_arg(pdf));
        a.add_member("outputPath", JsonValue(path));
        return invoke("export_certificate", std::move(a));
    }
};

TEST_F(ExportCertificate, ASealedOutputGetsItsCertificateWhichBecomesAVerifiedOutput) {
    const std::string sealed = sealed_output();
    ASSERT_EQ(sealed.substr(0, 5), "%PDF-");
    const std::string path = approved("out.certificate.pdf");
    auto r = export_to(sealed, path);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(std::get<JsonValue>(*r).is_null());

    // Independent readers: a sound file, no attachment, and the result line.
    const auto checked = run_tool_with("qpdf", {"--check", path});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    const auto listed = run_tool_with("pdfdetach", {"-list", path});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.out, "0 embedded files\n");
    const std::string text = run_tool_with("pdftotext", {path, "-"}).out;
    EXPECT_NE(text.find("Kivora Release Check Certificate"), std::string::npos) << text;
    EXPECT_NE(text.find("Result: Safe to Send"), std::string::npos) << text;
    EXPECT_EQ(text.find("Secret"), std::string::npos);

    // The same destination again, without choosing it in the dialog, is refused and left as it was.
    const std::string first = read_text(path);
    auto again = export_to(sealed, path);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), kivora_lib::verified_output_refusal);
    EXPECT_EQ(read_text(path), first);
    // Chosen again in the dialog, it may be replaced.
    EXPECT_TRUE(export_to(sealed, approved("out.certificate.pdf")).has_value());
}

TEST_F(ExportCertificate, RefusalsComeBeforeAnythingIsWritten) {
    const std::string sealed = sealed_output();
    const std::string plain = kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Plain) Tj ET");
    std::string resaved = resaved_by_qpdf(sealed, "resaved.pdf");
    struct Case {
        const char* name;
        std::string pdf;
        bool approve;
        std::string error;
    };
    const Case cases[] = {
        {"destination never chosen", sealed, false, ""},
        {"no report", plain, true, std::string(kivora_verify::kCertificateNoReport)},
        {"seal removed", resaved, true, std::string(kivora_verify::kCertificateNoSealFamily)},
        {"one byte appended", sealed + "\n", true, std::string(kivora_verify::kCertificateUnverified)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "refused-" + std::to_string(n++) + ".pdf";
        const std::string path = c.approve ? approved(name) : at(name);
        auto r = export_to(c.pdf, path);
        ASSERT_FALSE(r.has_value());
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_EQ(r.error().rfind("write refused", 0), 0u) << r.error();
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// In a folder chosen in a folder dialog the certificate takes a new name; a file of the user's that stood
// there is never replaced.
TEST_F(ExportCertificate, InAChosenFolderTheUsersFilesAreNeverReplaced) {
    const std::string sealed = sealed_output();
    std::filesystem::create_directory(at("chosen"));
    kivora_lib::record_save_dir_choice(*kivora_lib::approved_write_paths(t.app), at("chosen"));
    const std::string users = "%PDF-1.4 the user's own file\n";
    const std::string mine = put("chosen/mine.pdf", users);
    auto r = export_to(sealed, mine);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "refusing to publish: a file already exists at the destination and this output never "
              "replaces one");
    EXPECT_EQ(read_text(mine), users);
    auto fresh = export_to(sealed, at("chosen/out.certificate.pdf"));
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_EQ(run_tool_with("qpdf", {"--check", at("chosen/out.certificate.pdf")}).exit_code, 0);
}

TEST_F(ExportCertificate, AVersionOneOutputGetsTheLegacyCertificate) {
    const std::string path = approved("v1.certificate.pdf");
    auto r = export_to(v1_sealed_output("2.4.0"), path);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(run_tool_with("qpdf", {"--check", path}).exit_code, 0);
    EXPECT_EQ(run_tool_with("pdfdetach", {"-list", path}).out, "0 embedded files\n");
    const std::string text = run_tool_with("pdftotext", {path, "-"}).out;
    EXPECT_NE(text.find("Kivora Redaction Audit Certificate"), std::string::npos) << text;
    EXPECT_NE(text.find("Verdict: VERIFIED"), std::string::npos) << text;
}

} // namespace

namespace {

// The shape of a value: its kind, an object's keys in order with their shapes, an array's first element.
std::string shape_of(const JsonValue& v) {
    switch (v.kind()) {
    case kivora_base::JsonKind::null:
        return "null";
    case kivora_base::JsonKind::boolean:
        return "bool";
    case kivora_base::JsonKind::number:
        return "number";
    case kivora_base::JsonKind::string:
        return "text";
    case kivora_base::JsonKind::array:
        return v.as_array().empty() ? "[]" : "[" + shape_of(v.as_array().front()) + ", ...]";
    case kivora_base::JsonKind::object: {
        std::string out = "{";
        for (const auto& member : v.as_object())
            out += member.key + ": " + shape_of(member.value) + ", ";
        return out + "}";
    }
    }
    return "?";
}

// The example answers the verification dialog is built against (app/tests/data/verify_audit_examples.json)
// have the shape of the real answers of each state. KIVORA_WRITE_VERIFY_EXAMPLES=1 writes them afresh.
TEST_F(VerifyAudit, ExampleAnswersHaveTheShapeOfEachState) {
    const std::string sealed = sealed_output();
    const std::string v1 = v1_sealed_output("2.4.0");
    const std::string input_copy = input;
    JsonValue live = JsonValue::object();
    live.add_member("no_report",
                    verify(kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Plain) Tj ET")));
    live.add_member("v2_intact", verify(sealed, input_copy));
    live.add_member("v2_seal_invalid", verify(sealed + "\n", input_copy));
    live.add_member("v2_seal_removed", verify(resaved_by_qpdf(sealed, "resaved.pdf"), input_copy));
    live.add_member("v1_valid", verify(v1, kSourceText));
    live.add_member("v1_seal_removed", verify(resaved_by_qpdf(v1, "v1-resaved.pdf"), kSourceText));
    live.add_member("unsupported_seal",
                    verify(v1_sealed_output("2.4.0", false) + "\n%%KIVORA-SEAL v9\n", kSourceText));
    live.add_member("damaged", verify(sealed.substr(0, sealed.size() * 6 / 10), input_copy));
    const std::string path = std::string(KIVORA_SOURCE_DIR) + "/app/tests/data/verify_audit_examples.json";
    if (const char* write = std::getenv("KIVORA_WRITE_VERIFY_EXAMPLES"); write && std::string(write) == "1") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << kivora_base::write_json_pretty(live) << "\n";
    }
    auto examples = kivora_base::parse_json(read_text(path));
    ASSERT_TRUE(examples.has_value());
    EXPECT_EQ(keys_of(*examples), keys_of(live));
    for (const auto& member : live.as_object()) {
        SCOPED_TRACE(member.key);
        const JsonValue* example = examples->find(member.key);
        ASSERT_NE(example, nullptr);
        EXPECT_EQ(shape_of(*example), shape_of(member.value));
    }
}

} // namespace
