// sign_pdf through the real dispatcher, after import_signing_certificate of a key and certificate made by
// `openssl req`: each road the signed copy's seal can take, judged by independent tools (qpdf --check,
// poppler's pdfsig, `openssl cms -verify` over the declared byte range, the probe's seal verdict) and by
// verify_signature, and the refusals that come before anything is published.

#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "kivora_lib/file_commands.hpp"
#include "kivora_lib/signing_commands.hpp"
#include "kivora_lib/signing_key_commands.hpp"
#include "kivora_lib/timestamp_request.hpp"
#include "kivora_lib/user_actions.hpp"
#include "kivora_lib/verify_commands.hpp"
#include "kivora_seal/seal_v1.hpp"
#include "kivora_seal/seal_v2/classical_key.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "kivora_seal/signing_identity_store.hpp"
#include "redaction_commands_fixture.hpp"
#include "redaction_core/signing/pades.hpp"
#include "testing/signing_fixture.hpp"
#include "testing/tool_run.hpp"
#include "v1_sealed_output.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace sign_pdf_command_test {
namespace {

using namespace kivora_lib;
using kivora_base::JsonValue;
using kivora_testing::run_tool_with;
using redaction_commands_fixture::bytes_arg;
namespace fs = std::filesystem;
namespace sv2 = kivora_seal::seal_v2;

struct Requested {
    std::string cert_pem, key_pem;
};

std::vector<std::string> texts(const JsonValue& list) {
    std::vector<std::string> out;
    for (const JsonValue& item : list.as_array())
        out.push_back(item.as_string());
    return out;
}

// The last line of a tool's output read as JSON (the probe prints its answer there).
JsonValue last_json_line(const std::string& out) {
    std::string line = out;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    line = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
    auto json = kivora_base::parse_json(line);
    EXPECT_TRUE(json) << out;
    return json ? std::move(*json) : JsonValue(nullptr);
}

class SignPdfCommand : public redaction_commands_fixture::RedactionCommandsTest {
protected:
    SignPdfCommand() {
        register_signing_key_commands(commands, keystore);
        register_verify_commands(commands);
        register_file_commands(commands);
    }

    // A key and self-signed certificate as a user makes them: `openssl req` writes the key as PKCS#8.
    Requested requested(const std::string& name, std::vector<std::string> newkey) {
        std::vector<std::string> args = {"req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                                         "-keyout", at(name + ".key"), "-out", at(name + ".crt")};
        args.insert(args.begin() + 2, newkey.begin(), newkey.end());
        const auto run = run_tool_with("openssl", args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return {read_text(at(name + ".crt")), read_text(at(name + ".key"))};
    }
    CommandResult import(const Requested& pair) {
        JsonValue input = JsonValue::object();
        input.add_member("certificate_chain_pem", JsonValue(pair.cert_pem));
        input.add_member("private_key_pkcs8_pem", JsonValue(pair.key_pem));
        JsonValue a = JsonValue::object();
        a.add_member("input", std::move(input));
        note_user_action(t.app); // the click on Import
        return invoke("import_signing_certificate", std::move(a));
    }
    void import_p256() {
        auto imported = import(requested("Dispatcher Signer", {"-newkey", "ec", "-pkeyopt",
                                                               "ec_paramgen_curve:P-256"}));
        ASSERT_TRUE(imported) << imported.error();
    }
    // The user's road: the document opened (read from a file chosen in the open dialog), the signed copy's
    // place chosen in the save dialog, then sign_pdf.
    CommandResult sign(const std::string& pdf, const std::string& output,
                       std::optional<std::string> url = std::nullopt) {
        opened(pdf);
        record_save_dialog_choice(*approved_write_paths(t.app), output);
        return sign_as_page(pdf, output, url);
    }
    // What the page reads as the document the user opened.
    std::string opened(const std::string& pdf) {
        const std::string path = put("opened-" + std::to_string(++opened_count) + ".pdf", pdf);
        record_open_dialog_choice(*approved_read_paths(t.app), path);
        JsonValue a = JsonValue::object();
        a.add_member("path", JsonValue(path));
        auto read = invoke("read_file_bytes", std::move(a));
        EXPECT_TRUE(read) << read.error();
        return path;
    }
    int opened_count = 0;
    // sign_pdf alone, as page script can send it.
    CommandResult sign_as_page(const std::string& pdf, const std::string& output,
                               std::optional<std::string> url = std::nullopt) {
        JsonValue a = JsonValue::object();
        a.add_member("pdf", bytes_arg(pdf));
        a.add_member("outputPath", JsonValue(output));
        if (url) a.add_member("timestampUrl", JsonValue(*url));
        return invoke("sign_pdf", std::move(a));
    }
    // The redaction command's sealed output, held in memory.
    std::string redacted() {
        auto r = invoke("redact_pdf", one_region_request(approved("redacted.pdf")));
        EXPECT_TRUE(r) << r.error();
        if (!r) return {};
        return bytes_of_delivery(std::get<JsonValue>(*r).find("delivery_id")->as_string());
    }
    sv2::DataFolder data_folder() { return kivora_platform::app_data_dir(t.app.context().product.identifier); }
    // The probe's verdict on the file's seal.
    JsonValue seal_verdict(const std::string& path) {
        const auto run = run_tool_with(std::string(KIVORA_BINARY_DIR) + "/testing/probe", {"seal-verify", path});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return last_json_line(run.out);
    }
    JsonValue verify_audit(const std::string& pdf) {
        JsonValue a = JsonValue::object();
        a.add_member("pdf", bytes_arg(pdf));
        auto r = invoke("verify_audit", std::move(a));
        EXPECT_TRUE(r) << r.error();
        return r ? std::get<JsonValue>(*r) : JsonValue::object();
    }
    std::string attachment(const std::string& path, const std::string& name) {
        const auto run = run_tool_with("qpdf", {"--show-attachment=" + name, path});
        return run.exit_code == 0 ? run.out : std::string();
    }

    // What every signed copy must pass, whatever its seal: qpdf's structure check, pdfsig's verdict and
    // the end of the range it says is signed, openssl over the declared byte range, and verify_signature
    // through the dispatcher. pdfsig's "Total document signed" line is not read: poppler prints it only
    // when the angle brackets of /Contents lie in the gap, and this layout leaves them inside the signed
    // runs, so every copy made here reads "Not total document signed" whatever the range covers.
    void judge_signed(const std::string& path, std::size_t signed_end) {
        SCOPED_TRACE(path);
        const std::string pdf = read_text(path);
        const auto check = run_tool_with("qpdf", {"--check", path});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        const auto sig = run_tool_with("pdfsig", {path});
        EXPECT_NE(sig.out.find("Signature is Valid."), std::string::npos) << sig.out << sig.err;
        EXPECT_NE(sig.out.find(" - " + std::to_string(signed_end) + "]\n"), std::string::npos)
            << "signed range should end at " << signed_end << " of " << pdf.size() << "\n"
            << sig.out;
        EXPECT_EQ(kivora_testing::openssl_verifies_byte_range(pdf, dir_), "");
        JsonValue a = JsonValue::object();
        a.add_member("pdf", bytes_arg(pdf));
        auto seen = invoke("verify_signature", std::move(a));
        ASSERT_TRUE(seen) << seen.error();
        const JsonValue& v = std::get<JsonValue>(*seen);
        EXPECT_TRUE(v.find("content_verified")->as_bool());
        EXPECT_TRUE(v.find("trusted")->as_bool());
        EXPECT_EQ(v.find("signer_common_name")->as_string(), "Dispatcher Signer");
    }
};

// The roads of the signed copy's seal, chosen from what the input carries.
TEST_F(SignPdfCommand, EachInputComesBackSignedWithTheSealItsReportAllows) {
    import_p256();
    const std::string other_secret(32, '\x2a');
    enum class Seal { v2_own, v1_own, none };
    struct Case {
        const char* what;
        std::function<std::string()> input;
        std::vector<std::string> warnings;
        Seal seal;
        bool report_kept; // the input's report is carried on unchanged, and verify_audit trusts it
    };
    const auto this_installation_sealed_v1 = [&] {
        // The installation's classical key is the one that sealed the input.
        const std::string hex = kivora_base::hex_lower(v1_sealed_output_fixture::kSecret);
        EXPECT_TRUE(keystore.write(sv2::kSigningKeyService, sv2::kClassicalKeyUser,
                                   std::span(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size())));
        return v1_sealed_output_fixture::v1_sealed_output("2.4.0");
    };
    const std::vector<Case> cases = {
        {"sealed by this installation", [&] { return redacted(); }, {}, Seal::v2_own, true},
        // A report sealed under another key cannot stay verifiable: it and its seal are taken out.
        {"sealed with a one-time key",
         [&] {
             keystore.fail_with("the keystore is locked");
             std::string out = redacted();
             keystore.fail_with("");
             return out;
         },
         {std::string(kOtherKeyReport)}, Seal::none, false},
        {"sealed by another installation",
         [&] {
             std::string out = redacted();
             // This installation's seal key is gone: the next signing makes a new one.
             EXPECT_TRUE(keystore.remove(sv2::kSigningKeyService, sv2::kSealKeyUser).value_or(false));
             return out;
         },
         {std::string(kOtherKeyReport)}, Seal::none, false},
        {"sealed by this installation, then rewritten by qpdf",
         [&] {
             const auto run = run_tool_with("qpdf", {put("rewritten-in.pdf", redacted()), at("rewritten.pdf")});
             EXPECT_EQ(run.exit_code, 0) << run.err;
             return read_text(at("rewritten.pdf"));
         },
         {std::string(kStaleReportRemoved)}, Seal::v2_own, false},
        {"sealed with version 1 by another installation",
         [] { return v1_sealed_output_fixture::v1_sealed_output("2.4.0"); }, {std::string(kOtherKeyReport)},
         Seal::none, false},
        {"sealed with version 1 by this installation", this_installation_sealed_v1, {}, Seal::v1_own, true},
        // A seal that verifies under a key its report does not name does not vouch for the report: both are
        // taken out before signing, and the copy is sealed afresh.
        {"version 1 seal under a key the report does not name",
         [&] { return v1_sealed_output_fixture::v1_sealed_output("2.4.0", true, other_secret); },
         {std::string(kStaleReportRemoved)}, Seal::v2_own, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = c.input();
        ASSERT_FALSE(input.empty());
        const std::string out = approved("signed-" + std::to_string(++n) + ".pdf");
        auto r = sign(input, out);
        ASSERT_TRUE(r) << r.error();
        const JsonValue& answer = std::get<JsonValue>(*r);
        EXPECT_EQ(answer.find("output_path")->as_string(), out);
        EXPECT_EQ(answer.find("signer_common_name")->as_string(), "Dispatcher Signer");
        EXPECT_EQ(answer.find("key_algorithm")->as_string(), "Ecdsa(Secp256r1)");
        EXPECT_FALSE(answer.find("timestamped")->as_bool());
        EXPECT_EQ(texts(*answer.find("warnings")), c.warnings);

        const std::string pdf = read_text(out);
        judge_signed(out, c.seal == Seal::v1_own ? pdf.size() - kivora_seal::kSealV1LineLength : pdf.size());
        const JsonValue verdict = seal_verdict(out);
        const std::string report_in = put("input-" + std::to_string(n) + ".pdf", input);
        const JsonValue audit = verify_audit(pdf);
        if (c.report_kept) {
            EXPECT_EQ(attachment(out, "kivora-audit.json"), attachment(report_in, "kivora-audit.json"));
            EXPECT_TRUE(audit.find("found_report")->as_bool());
            const JsonValue* v2_valid = audit.find("audit_v2_seal_valid");
            EXPECT_TRUE(audit.find("seal_valid")->as_bool() || (v2_valid && v2_valid->is_bool() && v2_valid->as_bool()))
                << kivora_base::write_json_compact(audit);
        } else {
            EXPECT_EQ(attachment(out, "kivora-audit.json"), "");
            EXPECT_FALSE(audit.find("found_report")->as_bool());
        }
        const auto range = kivora_testing::declared_byte_range(pdf);
        ASSERT_TRUE(range);
        switch (c.seal) {
        case Seal::v2_own: {
            EXPECT_EQ(verdict.find("kind")->as_string(), "v2") << verdict.find("kind")->as_string();
            EXPECT_EQ(verdict.find("verdict")->as_string(), "Valid");
            auto keys = sv2::load_or_create_seal_key(keystore, data_folder());
            ASSERT_TRUE(keys);
            EXPECT_EQ(verdict.find("fingerprint_hex")->as_string(), sv2::seal_key_fingerprint_hex(*keys));
            sv2::wipe_seal_key(*keys);
            // The seal's tail line is inside the signed range, which ends with the file.
            EXPECT_EQ((*range)[2] + (*range)[3], pdf.size());
            EXPECT_NE(pdf.rfind("\n%%KIVORA-SEAL v2 "), std::string::npos);
            // Content added after the seal's tail is outside both: the signature reports it.
            {
                JsonValue a = JsonValue::object();
                a.add_member("pdf", bytes_arg(pdf + "% added\n"));
                auto seen = invoke("verify_signature", std::move(a));
                ASSERT_FALSE(seen);
                EXPECT_TRUE(seen.error().starts_with("this signature covers only " +
                                                     std::to_string(pdf.size()) + " of " +
                                                     std::to_string(pdf.size() + 8) + " bytes"))
                    << seen.error();
            }
            break;
        }
        case Seal::v1_own: {
            EXPECT_EQ(verdict.find("kind")->as_string(), "v1");
            EXPECT_EQ(verdict.find("verdict")->as_string(), "Valid");
            auto classical = sv2::load_or_create_ed25519_signing_key(keystore, data_folder());
            ASSERT_TRUE(classical) << classical.error();
            EXPECT_EQ(verdict.find("public_key_hex")->as_string(),
                      kivora_base::hex_lower(classical->public_key));
            // The signed range ends where the new seal line begins.
            EXPECT_EQ((*range)[2] + (*range)[3], pdf.size() - kivora_seal::kSealV1LineLength);
            EXPECT_EQ(pdf.substr((*range)[2] + (*range)[3], kivora_seal::kSealV1Marker.size()),
                      kivora_seal::kSealV1Marker);
            break;
        }
        case Seal::none:
            EXPECT_EQ(verdict.find("verdict")->as_string(), "NoSeal") << kivora_base::write_json_compact(verdict);
            EXPECT_EQ((*range)[2] + (*range)[3], pdf.size());
            break;
        }
    }
}

// On the version 1 road the installation's classical key may be out of reach; the copy is then signed
// without a seal line and the answer says why. The identity still loads, from the key file of earlier
// versions that a keystore error falls back to.
TEST_F(SignPdfCommand, AVersion1InputWithoutTheClassicalKeyIsSignedAndSaysWhy) {
    const Requested pair =
        requested("Dispatcher Signer", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
    auto imported = import(pair);
    ASSERT_TRUE(imported) << imported.error();
    const auto folder = data_folder();
    ASSERT_TRUE(folder);
    std::ofstream(*folder / std::string(sv2::kSigningKeyLegacyFile)) << pair.key_pem;
    keystore.fail_with("the keystore is locked");
    const std::string out = approved("signed.pdf");
    auto r = sign(v1_sealed_output_fixture::v1_sealed_output("2.4.0"), out);
    keystore.fail_with("");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(texts(*std::get<JsonValue>(*r).find("warnings")),
              std::vector<std::string>{
                  "tamper-evidence seal not applied: read signing key from keystore: the keystore is locked"});
    judge_signed(out, read_text(out).size());
    EXPECT_EQ(seal_verdict(out).find("verdict")->as_string(), "NoSeal");
}

// Refusals answered before anything reaches the destination, in the order the command meets them.
TEST_F(SignPdfCommand, RefusalsComeBeforeAnythingIsPublished) {
    const std::string plain = input;
    const std::string plain_path = put("plain.pdf", plain);
    ASSERT_EQ(run_tool_with("qpdf", {"--encrypt", "u", "o", "256", "--", plain_path, at("locked.pdf")}).exit_code,
              0);
    const std::string locked = read_text(at("locked.pdf"));
    const std::string out = approved("signed.pdf");

    // Without an import the document is not even looked at.
    for (const std::string& pdf : {plain, locked, std::string("not a pdf")}) {
        auto r = sign(pdf, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kivora_seal::kNoSigningCertificate);
    }
    import_p256();
    const auto url_rule = check_tsa_url("http://10.0.0.1/");
    ASSERT_FALSE(url_rule);
    struct Case {
        const char* what;
        std::string pdf, output;
        std::optional<std::string> url;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"unchosen destination", plain, at("unchosen.pdf"), std::nullopt,
         "write refused: this path was not approved via an OS save dialog in this session"},
        {"password-protected input", locked, out, std::nullopt, std::string(kPasswordProtectedSigning)},
        {"timestamp over plain http to another host", plain, out, "http://10.0.0.1/", url_rule.error()},
    };
    for (const Case& c : cases) {
        // A destination never chosen is refused before any choice is looked at.
        auto r = c.output == out ? sign(c.pdf, c.output, c.url) : sign_as_page(c.pdf, c.output, c.url);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.answer) << c.what;
        EXPECT_FALSE(fs::exists(c.output)) << c.what;
    }

    // A signed copy is a verified output: writing over it again needs a new choice in a save dialog.
    auto first = sign(plain, out);
    ASSERT_TRUE(first) << first.error();
    auto again = sign_as_page(plain, out);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), verified_output_refusal);
    auto chosen_again = sign(plain, out);
    EXPECT_TRUE(chosen_again) << chosen_again.error();
}

// Signing acts in the user's name: only on the document the user opened (or a copy Kivora produced), only
// right after the user chose in the save dialog where the signed copy goes, and only once the user said yes
// in the program's own box, which names both. Page script that sends its own bytes, or signs into a place
// chosen for something else, or twice for one choice, is refused before anything is written.
TEST_F(SignPdfCommand, OnlyTheUsersOwnDocumentIsSignedAndOnlyWhenTheUserSaysSo) {
    import_p256();
    const std::string page_made = kivora_testing::one_page_pdf("Text the page made up");
    const std::string mine = input;
    const std::string opened_path = opened(mine);
    struct Case {
        const char* what;
        std::string pdf;
        bool choose; // the output chosen in the save dialog just before
        std::string refusal;
    };
    const std::string not_chosen = "sign refused: choose where the signed copy goes in the save dialog first";
    const std::string not_native =
        "sign refused: only the document as it was opened, or a copy Kivora produced, can be signed; save "
        "the changes, open the saved copy and sign that";
    const std::vector<Case> cases = {
        {"the page's own bytes", page_made, true, not_native},
        {"the opened document with a byte added", mine + "%", true, not_native},
        {"the opened document, the place not chosen just now", mine, false, not_chosen},
    };
    const std::string out = approved("signed.pdf");
    for (const Case& c : cases) {
        if (c.choose) record_save_dialog_choice(*approved_write_paths(t.app), out);
        auto r = sign_as_page(c.pdf, out);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.refusal) << c.what;
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
    // A place chosen for another file does not serve.
    record_save_dialog_choice(*approved_write_paths(t.app), at("other.pdf"));
    auto elsewhere = sign_as_page(mine, out);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), not_chosen);

    // The user declines in the box, which names the document and the signed copy: nothing is written, and
    // the choice is spent.
    boxes->titles.clear();
    boxes->messages.clear();
    boxes->press = 1;
    record_save_dialog_choice(*approved_write_paths(t.app), out);
    auto declined = sign_as_page(mine, out);
    ASSERT_TRUE(declined) << declined.error();
    EXPECT_TRUE(std::get<JsonValue>(*declined).is_null());
    EXPECT_FALSE(fs::exists(out));
    ASSERT_EQ(boxes->titles, std::vector<std::string>{"Sign this document?"});
    EXPECT_NE(boxes->messages[0].find(opened_path), std::string::npos) << boxes->messages[0];
    EXPECT_NE(boxes->messages[0].find(out), std::string::npos) << boxes->messages[0];
    boxes->press = 0;
    auto spent = sign_as_page(mine, out);
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error(), not_chosen);

    // Chosen and confirmed: signed. The signed copy is a copy Kivora produced: what refuses to sign it again
    // is the signing's own rule, not its origin.
    record_save_dialog_choice(*approved_write_paths(t.app), out);
    auto signed_copy = sign_as_page(mine, out);
    ASSERT_TRUE(signed_copy) << signed_copy.error();
    judge_signed(out, read_text(out).size());
    const std::string again = approved("signed-again.pdf");
    auto countersigned = sign_as_page(read_text(out), again);
    ASSERT_FALSE(countersigned);
    EXPECT_EQ(countersigned.error(), redaction_core::signing::kAlreadySigned);
}

// A folder chosen in a folder dialog is no place chosen for a signed copy: nothing is signed into it, and a
// file of the user's that stood there is never replaced.
TEST_F(SignPdfCommand, InAChosenFolderTheUsersFilesAreNeverReplaced) {
    import_p256();
    fs::create_directory(dir_ / "chosen");
    record_save_dir_choice(*approved_write_paths(t.app), (dir_ / "chosen").string());
    const std::string users = "%PDF-1.4 the user's own file\n";
    const std::string mine = put("chosen/mine.pdf", users);
    opened(input);
    for (const fs::path& target : {fs::path(mine), dir_ / "chosen" / "signed.pdf"}) {
        auto r = sign_as_page(input, target.string());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "sign refused: choose where the signed copy goes in the save dialog first");
    }
    EXPECT_EQ(read_text(mine), users);
    EXPECT_FALSE(fs::exists(dir_ / "chosen" / "signed.pdf"));
}

} // namespace
} // namespace sign_pdf_command_test
