#include "kivora_lib/redaction_commands.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/delivery_preparation.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_lib/sealed_output.hpp"
#include "kivora_verify/delivery/binding.hpp"
#include "platform/data_folders.hpp"
#include "platform/memory_keystore.hpp"
#include "redaction_commands_fixture.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "redaction_core/qpdf.hpp"
#include "test_support.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace redaction_commands_test {

namespace {

using namespace kivora_lib;
using kivora_base::JsonValue;
using kivora_testing::run_tool_with;
namespace fs = std::filesystem;

using RedactionCommands = redaction_commands_fixture::RedactionCommandsTest;
using namespace redaction_commands_fixture;

TEST_F(RedactionCommands, RefusalsComeInTheirOrderBeforeAnythingIsPrepared) {
    const std::string opened = put("opened.pdf", input);
    record_open_dialog_choice(*approved_read_paths(t.app), opened);
    record_save_dialog_choice(*approved_write_paths(t.app), opened);
    const std::string out = approved("out.pdf");
    JsonValue bad_profile = JsonValue::object();
    bad_profile.add_member("id", JsonValue("no-such-profile"));
    bad_profile.add_member("terms", JsonValue::array());
    bad_profile.add_member("exclusions", JsonValue::array());
    bad_profile.add_member("exclusions_applied", JsonValue(0u));

    struct Case {
        const char* what;
        JsonValue args;
        std::string answer;
    };
    std::vector<Case> cases;
    {
        JsonValue a = request(out, JsonValue::array());
        a.add_member("matterProfile", bad_profile);
        cases.push_back({"empty regions first", std::move(a), "no redaction regions supplied"});
    }
    {
        JsonValue a = one_region_request(out);
        a.add_member("matterProfile", bad_profile);
        cases.push_back({"matter profile", std::move(a), "the matter profile could not be recorded: "});
    }
    cases.push_back({"write gate", one_region_request(at("unapproved.pdf")),
                     "write refused: this path was not approved via an OS save dialog in this session"});
    cases.push_back({"opened document", one_region_request(opened),
                     "Choose a different name. Saving here would replace your original file."});
    {
        JsonValue regions = JsonValue::array();
        regions.push_back(region(0, 60, 690, 200, 30, "MANUAL=>X"));
        cases.push_back({"substitution without labels", request(out, std::move(regions)),
                         "substitution regions need their replacement labels, but none were supplied"});
    }
    {
        JsonValue a = one_region_request(out);
        a.add_member("encryptPassword", JsonValue(""));
        cases.push_back(
            {"empty password", std::move(a), "a password is required to password-protect the output"});
    }
    for (Case& c : cases) {
        auto r = invoke("redact_pdf", std::move(c.args));
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().substr(0, c.answer.size()), c.answer) << c.what << ": " << r.error();
    }
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(RedactionCommands, SealedOutputIsHeldInMemoryVerifiesAndBindsOnlyUnchanged) {
    const std::string out = approved("out.pdf");
    auto r = invoke("redact_pdf", one_region_request(out));
    ASSERT_TRUE(r.has_value()) << r.error();
    const JsonValue& answer = std::get<JsonValue>(*r);
    const std::string id = answer.find("delivery_id")->as_string();
    EXPECT_EQ(id.size(), 32u);
    const JsonValue& summary = *answer.find("summary");
    EXPECT_EQ(summary.find("audit_schema")->as_string(), "kivora.audit/v2");
    EXPECT_TRUE(summary.find("sealed")->as_bool());
    EXPECT_EQ(summary.find("signature_public_key")->as_string().size(), 96u);
    EXPECT_EQ(summary.find("warnings")->as_array().size(), 0u);
    EXPECT_FALSE(fs::exists(out)) << "nothing is published";

    const std::string sealed = bytes_of_delivery(id);
    ASSERT_EQ(sealed.substr(0, 5), "%PDF-");
    EXPECT_EQ(bytes_of_delivery(id), sealed) << "the bytes can be fetched again";
    const std::string file = put("sealed.pdf", sealed);

    // Independent readers: qpdf's copy of the embedded report, the text poppler and MuPDF draw.
    const auto shown = run_tool_with("qpdf", {"--show-attachment=kivora-audit.json", file});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    auto taken = pending_delivery::take_pending_delivery(t.app, id);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(shown.out, std::string(taken->audit_json.begin(), taken->audit_json.end()));
    EXPECT_EQ(bytes_of_delivery(id).rfind("error: no pending delivery with this id", 0), 0u) << "taken once";
    const std::string poppler = run_tool_with("pdftotext", {"-bbox", file, "-"}).out;
    EXPECT_EQ(poppler.find("Secret"), std::string::npos);
    EXPECT_EQ(poppler.find(">Name<"), std::string::npos);
    EXPECT_NE(poppler.find(">Kept<"), std::string::npos);
    // MuPDF's structured text lists each character as c="...".
    std::string mupdf;
    const std::string stext = run_tool_with("mutool", {"draw", "-F", "stext", "-o", "-", file}).out;
    for (std::size_t at = stext.find(" c=\""); at != std::string::npos; at = stext.find(" c=\"", at + 1)) {
        const std::size_t end = stext.find('"', at + 4);
        if (end != std::string::npos) mupdf += stext.substr(at + 4, end - at - 4);
    }
    EXPECT_EQ(mupdf.find("Secret"), std::string::npos);
    EXPECT_NE(mupdf.find("Kept"), std::string::npos);

    // The delivery binding on a real engine output: it binds as made, and refuses a changed copy.
    kivora_verify::DeliveryExpectation expected{taken->expected_key, taken->audit_json};
    EXPECT_TRUE(kivora_verify::bind_delivery_report(taken->bytes, taken->bytes, expected).has_value());
    Bytes flipped = taken->bytes;
    flipped[flipped.size() / 3] ^= 0x01;
    auto changed = kivora_verify::bind_delivery_report(flipped, flipped, expected);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().kind, kivora_verify::WrittenOutputError::Kind::SealInvalid);
    const std::string resaved = at("resaved.pdf");
    ASSERT_EQ(run_tool_with("qpdf", {file, resaved}).exit_code, 0);
    const std::string resaved_text = read_text(resaved);
    const Bytes resaved_bytes(resaved_text.begin(), resaved_text.end());
    auto rewritten = kivora_verify::bind_delivery_report(resaved_bytes, resaved_bytes, expected);
    ASSERT_FALSE(rewritten.has_value());
    EXPECT_EQ(rewritten.error().kind, kivora_verify::WrittenOutputError::Kind::SealInvalid)
        << rewritten.error().text();
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

// Text too short for the removed-byte search (initials) or cut out of a form (whose removed glyphs carry no
// code bytes) is still swept for in the output's strings: the report applies the removed-byte check, and
// the sealed output is delivered.
TEST_F(RedactionCommands, RegionsWhoseRemovedTextIsOnlySweptAreSealed) {
    kivora_testing::PdfBuilder form;
    form.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    form.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    form.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << "
                       "/Font << /F1 5 0 R >> /XObject << /Fx 6 0 R >> >> >>");
    form.add_stream(4, "<< >>", "/Fx Do BT /F1 14 Tf 72 500 Td (Kept words) Tj ET");
    form.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    form.add_stream(6,
                    "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                    ">>",
                    "BT /F1 14 Tf 72 700 Td (Secret Name) Tj ET");
    form.end_xref_table("<< /Root 1 0 R >>");
    struct Case {
        std::string name;
        std::string pdf;
        std::string removed;
    };
    const std::vector<Case> cases = {
        {"initials",
         kivora_testing::one_page_pdf("BT /F1 14 Tf 72 700 Td (AB) Tj ET BT /F1 14 Tf 72 500 Td (Kept words) Tj ET"),
         ">AB<"},
        {"form text", form.bytes(), "Secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input = c.pdf;
        JsonValue regions = JsonValue::array();
        regions.push_back(region(0, 60, 690, c.name == "initials" ? 40 : 200, 30, "MANUAL"));
        auto r = invoke("redact_pdf", request(approved(c.name + ".pdf"), std::move(regions)));
        ASSERT_TRUE(r.has_value()) << r.error();
        const std::string id = std::get<JsonValue>(*r).find("delivery_id")->as_string();
        const std::string file = put(c.name + "-sealed.pdf", bytes_of_delivery(id));
        const std::string poppler = run_tool_with("pdftotext", {"-bbox", file, "-"}).out;
        EXPECT_EQ(poppler.find(c.removed), std::string::npos);
        EXPECT_NE(poppler.find(">Kept<"), std::string::npos);
        const auto shown = run_tool_with("qpdf", {"--show-attachment=kivora-audit.json", file});
        ASSERT_EQ(shown.exit_code, 0) << shown.err;
        EXPECT_EQ(shown.out.find("no_removed_text"), std::string::npos);
        EXPECT_EQ(shown.out.find("report_derived_no_region_byte_searched"), std::string::npos);
        EXPECT_NE(shown.out.find("report_derived_regions_present"), std::string::npos);
    }
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

// The file names are surfaces: a source name that holds the removed text ("Secret Name") is recorded
// nowhere (the report, the sidecar page and the sealed file itself, read by qpdf fully decoded) and the
// answer says so; an output name that holds it is refused before anything is staged. A final ".pdf" is
// no text of the name, so a removed "pdf" would not refuse every output.
TEST_F(RedactionCommands, FileNamesHoldingRemovedTextAreNeitherRecordedNorPublished) {
    struct Case {
        std::string source;
        std::string output;
        bool password;
        bool refused;
        bool source_recorded;
    };
    const Case cases[] = {
        {"brief.pdf", "out.pdf", false, false, true},
        {"Secret-brief.pdf", "out.pdf", false, false, false},
        {"brief of name.pdf", "out.pdf", false, false, false},
        {"SECRET brief.PDF", "out.pdf", true, false, false},
        {"brief.pdf", "Name.redacted.pdf", false, true, false},
        {"brief.pdf", "notes-secret.pdf", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.output);
        JsonValue a = one_region_request(approved(c.output));
        for (auto& member : a.as_object())
            if (member.key == "sourceFilename") member.value = JsonValue(c.source);
        if (c.password) a.add_member("encryptPassword", JsonValue("pw"));
        auto r = invoke("redact_pdf", std::move(a));
        if (c.refused) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), output_name_holds_removed_text);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        const JsonValue& answer = std::get<JsonValue>(*r);
        std::vector<std::string> warnings;
        for (const JsonValue& w : answer.find("summary")->find("warnings")->as_array())
            warnings.push_back(w.as_string());
        const bool warned =
            std::find(warnings.begin(), warnings.end(), source_name_left_out_warning) != warnings.end();
        EXPECT_EQ(warned, !c.source_recorded);
        const std::string bytes = bytes_of_delivery(answer.find("delivery_id")->as_string());
        auto taken = pending_delivery::take_pending_delivery(t.app, answer.find("delivery_id")->as_string());
        ASSERT_TRUE(taken.has_value());
        const std::string report(taken->audit_json.begin(), taken->audit_json.end());
        const std::string recorded =
            c.source_recorded ? "\"source_filename\": \"" + c.source + "\"" : "\"source_filename\": null";
        EXPECT_NE(report.find(recorded), std::string::npos) << report;
        if (const auto* html =
                std::get_if<kivora_seal::report_view::ReleaseCheckHtmlRecord>(&taken->report)) {
            EXPECT_EQ(html->source_filename.has_value(), c.source_recorded);
        }
        if (c.password) continue;
        const std::string file = put("sealed.pdf", bytes);
        const std::string decoded = at("decoded.pdf");
        ASSERT_EQ(
            run_tool_with("qpdf", {"--qdf", "--object-streams=disable", "--decode-level=all", file, decoded})
                .exit_code,
            0);
        if (!c.source_recorded) {
            EXPECT_EQ(read_text(decoded).find(c.source), std::string::npos);
        }
        fs::remove(file);
        fs::remove(decoded);
    }
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

TEST_F(RedactionCommands, AnUnusableSealKeyGivesAOneTimeKeyAndSaysWhy) {
    struct Row {
        std::string failure; // what every keystore call answers
        std::string warning;
    };
    const Row rows[] = {
        {"the keystore could not be reached",
         "Sealed with a one-time key: this app's signing key could not be read from "
         "the system keystore. Try again."},
        {std::string(kivora_platform::kKeystoreAccessRefused) + "the prompt was dismissed",
         "Sealed with a one-time key: the system keychain did not allow access to this app's signing key. "
         "Try again, and allow access if asked."},
    };
    for (const Row& row : rows) {
        keystore.fail_with(row.failure);
        auto r = invoke("redact_pdf", one_region_request(approved("out.pdf")));
        ASSERT_TRUE(r.has_value()) << r.error();
        const JsonValue& summary = *std::get<JsonValue>(*r).find("summary");
        const auto& warnings = summary.find("warnings")->as_array();
        ASSERT_EQ(warnings.size(), 1u) << row.failure;
        EXPECT_EQ(warnings[0].as_string(), row.warning);
        EXPECT_TRUE(summary.find("sealed")->as_bool());
    }
}

TEST_F(RedactionCommands, UnreadableMediaBoxUnderAFullPageRegionIsNeverSealedAsPassed) {
    const std::string box = "/MediaBox [0 0 612 792]";
    const auto at_box = input.find(box);
    ASSERT_NE(at_box, std::string::npos);
    input.replace(at_box, box.size(), "/MediaBox [0 0 612 (x)]");
    // The same file with an ordinary region is sealed: what stops the full-page one is the engine's finding.
    auto ordinary = invoke("redact_pdf", one_region_request(approved("ordinary.pdf")));
    ASSERT_TRUE(ordinary.has_value()) << ordinary.error();

    JsonValue regions = JsonValue::array();
    regions.push_back(region(0, 0, 0, 612, 792, "FULL_PAGE"));
    auto r = invoke("redact_pdf", request(approved("out.pdf"), std::move(regions)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "refusing to publish: Kivora could not complete every check, so it cannot say whether "
              "this file is safe to send. Nothing was written.");
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

TEST_F(RedactionCommands, PasswordExportIsEncryptedWithAClassicalReportOnly) {
    for (std::string password : {"--", "-x", "@foo", "a\"b\\c", "p\xC3\xA4ss\xE2\x9C\x93"}) {
        JsonValue a = one_region_request(approved("locked.pdf"));
        a.add_member("encryptPassword", JsonValue(password));
        auto r = invoke("redact_pdf", std::move(a));
        ASSERT_TRUE(r.has_value()) << password << ": " << r.error();
        const JsonValue& answer = std::get<JsonValue>(*r);
        const JsonValue& summary = *answer.find("summary");
        EXPECT_EQ(summary.find("audit_schema")->as_string(), "kivora.audit/v1");
        EXPECT_FALSE(summary.find("sealed")->as_bool());
        EXPECT_TRUE(summary.find("signature_public_key")->is_null());
        const auto& warnings = summary.find("warnings")->as_array();
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.back().as_string(), password_protection_warning);

        const std::string file =
            put("locked.pdf", bytes_of_delivery(answer.find("delivery_id")->as_string()));
        const std::string password_file = put("password.txt", password + "\n");
        const auto shown =
            run_tool_with("qpdf", {"--password-file=" + password_file, "--show-encryption", file});
        EXPECT_NE(shown.out.find("R = 6"), std::string::npos) << password << shown.out << shown.err;
        EXPECT_NE(shown.out.find("AESv3"), std::string::npos) << password;
        const auto listed =
            run_tool_with("qpdf", {"--password-file=" + password_file, "--list-attachments", file});
        EXPECT_EQ(listed.out.find("kivora-audit"), std::string::npos) << listed.out;
        EXPECT_EQ(read_text(file).find("%%KIVORA-SEAL"), std::string::npos);
        const auto text = run_tool_with("pdftotext", {"-upw", password, file, "-"});
        EXPECT_EQ(text.out.find("Secret"), std::string::npos);
        EXPECT_NE(text.out.find("Kept"), std::string::npos) << password << text.err;
        fs::remove(file);
    }
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

TEST_F(RedactionCommands, PasswordProtectedCopiesCarryNoReportOrSealOfTheInput) {
    // A sealed delivery as minted: its report and seal are intact, yet they describe the unencrypted file.
    auto sealed_answer = invoke("redact_pdf", one_region_request(approved("sealed.pdf")));
    ASSERT_TRUE(sealed_answer.has_value()) << sealed_answer.error();
    const std::string sealed =
        bytes_of_delivery(std::get<JsonValue>(*sealed_answer).find("delivery_id")->as_string());
    ASSERT_EQ(
        run_tool_with("qpdf", {"--show-attachment=kivora-audit.json", put("sealed.pdf", sealed)}).exit_code,
        0);
    input = sealed;
    const std::string password = "pw";
    const std::string password_file = put("pw.txt", password + "\n");

    struct Case {
        const char* what;
        std::function<std::string()> encrypted;
    };
    const Case cases[] = {
        {"encrypt_pdf",
         [&] {
             JsonValue a = JsonValue::object();
             a.add_member("input", bytes_arg(sealed));
             a.add_member("password", JsonValue(password));
             auto r = invoke("encrypt_pdf", std::move(a));
             EXPECT_TRUE(r.has_value()) << r.error();
             if (!r) return std::string();
             const Bytes& flagged = std::get<Bytes>(*r);
             EXPECT_EQ(flagged.at(0), 1) << "the carried report and seal were removed";
             return std::string(flagged.begin() + 1, flagged.end());
         }},
        {"redact_pdf with a password",
         [&] {
             JsonValue a = one_region_request(approved("locked.pdf"));
             a.add_member("encryptPassword", JsonValue(password));
             auto r = invoke("redact_pdf", std::move(a));
             EXPECT_TRUE(r.has_value()) << r.error();
             if (!r) return std::string();
             return bytes_of_delivery(std::get<JsonValue>(*r).find("delivery_id")->as_string());
         }},
    };
    for (const Case& c : cases) {
        const std::string file = put("locked.pdf", c.encrypted());
        const auto shown =
            run_tool_with("qpdf", {"--password-file=" + password_file, "--show-encryption", file});
        EXPECT_NE(shown.out.find("AESv3"), std::string::npos) << c.what << shown.out << shown.err;
        const auto listed =
            run_tool_with("qpdf", {"--password-file=" + password_file, "--list-attachments", file});
        EXPECT_EQ(listed.exit_code, 0) << c.what << listed.err;
        EXPECT_EQ(listed.out.find("kivora-audit"), std::string::npos) << c.what << listed.out;
        EXPECT_EQ(listed.out.find("kivora-seal"), std::string::npos) << c.what << listed.out;
        EXPECT_EQ(read_text(file).find("%%KIVORA-SEAL"), std::string::npos) << c.what;
        const auto text = run_tool_with("pdftotext", {"-upw", password, file, "-"});
        EXPECT_EQ(text.out.find("Secret"), std::string::npos) << c.what;
        EXPECT_NE(text.out.find("Kept"), std::string::npos) << c.what << text.err;
    }
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

TEST_F(RedactionCommands, StoreKeepsFourDeliveriesOnePerDestinationText) {
    auto delivery = [](const std::string& path, char fill) {
        pending_delivery::PendingDelivery d;
        d.output_path = path;
        d.bytes.assign(3, static_cast<std::uint8_t>(fill));
        return d;
    };
    auto reg = [&](const std::string& path, char fill) {
        auto id = pending_delivery::register_pending_delivery(t.app, delivery(path, fill));
        EXPECT_TRUE(id.has_value());
        return id.value_or("");
    };
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, char>> registrations;
        std::vector<std::string> expected; // per registration: its bytes, or "gone"
    };
    const std::string gone = "error: " + std::string(pending_delivery::unknown_delivery);
    const Row rows[] = {
        {"a fifth destination evicts the first",
         {{"/o/1.pdf", 'a'}, {"/o/2.pdf", 'b'}, {"/o/3.pdf", 'c'}, {"/o/4.pdf", 'd'}, {"/o/5.pdf", 'e'}},
         {gone, "bbb", "ccc", "ddd", "eee"}},
        {"the same destination replaces the older one",
         {{"/o/x.pdf", 'a'}, {"/o/x.pdf", 'b'}},
         {gone, "bbb"}},
        {"letter case makes another destination",
         {{"/o/Case.pdf", 'a'}, {"/o/case.pdf", 'b'}},
         {"aaa", "bbb"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> ids;
        for (const auto& [path, fill] : row.registrations)
            ids.push_back(reg(path, fill));
        for (std::size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(bytes_of_delivery(ids[i]), row.expected[i]) << row.what << " #" << i;
        for (const std::string& id : ids) {
            JsonValue a = JsonValue::object();
            a.add_member("deliveryId", JsonValue(id));
            a.add_member("reason", JsonValue("test"));
            auto aborted = invoke("abort_delivery", std::move(a));
            ASSERT_TRUE(aborted.has_value());
            EXPECT_TRUE(std::get<JsonValue>(*aborted).is_null());
            EXPECT_EQ(bytes_of_delivery(id), gone);
        }
    }
}

TEST_F(RedactionCommands, SealedPipelineRefusalsLeaveNoFolderAndWipeTheRemovedText) {
    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    std::vector<std::string> seen;
    detail::set_removed_text_wipe_observer(
        [&](std::span<const redaction_core::content::RemovedGlyph> glyphs) {
            for (const auto& g : glyphs)
                seen.push_back(g.code + "|" + g.text.value_or(""));
        });
    auto keys = kivora_seal::seal_v2::one_time_seal_keys();
    ASSERT_TRUE(keys.has_value());
    auto engine_output = [&](std::string bytes) {
        redaction_core::engine::EngineOutput out;
        out.output.assign(bytes.begin(), bytes.end());
        redaction_core::content::RemovedGlyph glyph;
        glyph.code = "Secret";
        glyph.text = "Secret";
        out.removed_glyphs.push_back(glyph);
        return out;
    };
    const std::string password_file = put("pw.txt", "pw\n");
    ASSERT_EQ(
        run_tool_with("qpdf", {"--encrypt", "pw", "pw", "256", "--", put("plain.pdf", input), at("enc.pdf")})
            .exit_code,
        0);
    SealedOutputRequest request;
    request.output_path = at("out.pdf");
    request.input_sha256 = std::string(64, '0');
    request.redacted_at = "2026-01-01T00:00:00Z";

    auto encrypted =
        build_sealed_delivery(request, engine_output(read_text(at("enc.pdf"))), settings, *keys, true);
    ASSERT_FALSE(encrypted.has_value());
    // The survivor search reads the staged copy first, and qpdf cannot open it.
    EXPECT_EQ(encrypted.error().rfind("refusing to publish: the output could not be inspected (", 0), 0u)
        << encrypted.error();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::string(6, '\0') + "|" + std::string(6, '\0'));

    auto taken_before = engine_output(input);
    taken_before.removed_text_taken = true;
    auto taken = build_sealed_delivery(request, std::move(taken_before), settings, *keys, true);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(),
              "refusing to publish: the audit report could not be built (the engine's removed text "
              "was already taken; the byte search would have nothing to search for) — nothing was "
              "written");

    // The keys load beside the survivor search: when they cannot be had, that failure is the answer, over
    // the search's own refusal, as when they were loaded before it.
    const SealKeySource no_keys = []() -> std::expected<ChosenSealKeys, std::string> {
        return std::unexpected(std::string("random seal seed: the random source failed"));
    };
    seen.clear();
    auto keyless = build_sealed_delivery(request, engine_output(read_text(at("enc.pdf"))), settings, no_keys);
    ASSERT_FALSE(keyless.has_value());
    EXPECT_EQ(keyless.error(), "random seal seed: the random source failed");
    EXPECT_EQ(seen.size(), 1u);
    auto keyless_taken = engine_output(input);
    keyless_taken.removed_text_taken = true;
    auto keyless_refused = build_sealed_delivery(request, std::move(keyless_taken), settings, no_keys);
    ASSERT_FALSE(keyless_refused.has_value());
    EXPECT_EQ(keyless_refused.error(), "random seal seed: the random source failed");
    detail::set_removed_text_wipe_observer(nullptr);
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

TEST_F(RedactionCommands, EncryptAndDecryptCommandsAnswerBytes) {
    auto call = [&](std::string_view name, std::string_view document, std::string password) {
        JsonValue a = JsonValue::object();
        a.add_member("input", bytes_arg(document));
        a.add_member("password", JsonValue(std::move(password)));
        return invoke(name, std::move(a));
    };
    auto empty = call("encrypt_pdf", input, "");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "a password is required to password-protect the output");

    auto encrypted = call("encrypt_pdf", input, "--");
    ASSERT_TRUE(encrypted.has_value()) << encrypted.error();
    const Bytes& flagged = std::get<Bytes>(*encrypted);
    ASSERT_GT(flagged.size(), 2u);
    EXPECT_EQ(flagged[0], 0) << "nothing was carried";
    const std::string document(flagged.begin() + 1, flagged.end());
    const std::string password_file = put("pw.txt", "--\n");
    EXPECT_NE(run_tool_with("qpdf",
                            {"--password-file=" + password_file, "--show-encryption", put("e.pdf", document)})
                  .out.find("AESv3"),
              std::string::npos);

    auto wrong = call("decrypt_pdf", document, "-x");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), "WRONG_PASSWORD");
    auto decrypted = call("decrypt_pdf", document, "--");
    ASSERT_TRUE(decrypted.has_value()) << decrypted.error();
    const Bytes& clear = std::get<Bytes>(*decrypted);
    EXPECT_EQ(
        run_tool_with("qpdf", {"--show-encryption", put("d.pdf", std::string(clear.begin(), clear.end()))})
            .out,
        "File is not encrypted\n");
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

} // namespace

} // namespace redaction_commands_test
