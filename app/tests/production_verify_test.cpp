// Verifying a production manifest through the command: the verdict of every file that does not read as
// one, who sealed one that does, and the check of the outputs it records against the files beside it.
#include "production_commands_fixture.hpp"

#include "base/hex.hpp"
#include "kivora_lib/production/verify_manifest.hpp"
#include "kivora_seal/production/consistency.hpp"
#include "kivora_seal/seal_v2/mint.hpp"
#include "kivora_verify/seal_verify.hpp"

#include <openssl/sha.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

namespace production_verify_test {

namespace {

using namespace production_commands_fixture;
namespace kp = kivora_seal::production;
namespace kvp = kivora_verify::production;

// Computes the digest with OpenSSL directly, so the expected values do not rest on the code that
// checks the outputs.
std::string sha256_text(const Bytes& bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    ::SHA256(bytes.data(), bytes.size(), digest.data());
    return kivora_base::hex_lower(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

// Seals the text just as it stands. seal_with() starts from a BatchManifest, so it cannot produce
// the content needed here: JSON that is no manifest, and a version 1 document.
Bytes seal_any_json(const seal_v2::SealKeys& keys, const std::string& text) {
    const seal_v2::JsonSealVerifier verify = [](std::span<const std::uint8_t> b, seal_v2::SealSubject s) {
        return kivora_verify::verify_json_seal(b, s);
    };
    return seal_v2::seal_json_subject(keys, bytes_of(text), 2, verify).value();
}

class ManifestVerify : public Productions {
protected:
    // The outputs of full_manifest(): a.redacted.pdf and b.redacted.pdf, recorded with their true digests.
    BatchManifest recorded() {
        // The digests come from the same members that place_outputs() writes to disk, so manifest
        // and files agree until a test changes one of them.
        BatchManifest m = full_manifest();
        m.files[0].output->sha256 = sha256_text(output_a);
        m.files[1].output->sha256 = sha256_text(output_b);
        return m;
    }
    void place_outputs() {
        place("a.redacted.pdf", output_a);
        place("b.redacted.pdf", output_b);
    }
    std::string verify_file(const std::string& name) {
        const std::string path = folder_child(folder(), name);
        // Does what choosing the file in the open dialog would do. Without it the command refuses
        // the path before it looks at the content, as FilesThatCannotBeRead shows.
        record_open_dialog_choice(reads(), path);
        JsonValue args = JsonValue::object();
        args.add_member("path", JsonValue(path));
        return call("verify_batch_manifest", std::move(args));
    }
    JsonValue verify_value(const std::string& name) {
        const std::string answer = verify_file(name);
        // Throws the error text itself, so a failing test shows what the command answered instead
        // of a parse error.
        if (!answer.starts_with("ok:")) throw std::runtime_error(answer);
        return kivora_base::parse_json(answer.substr(3)).value();
    }

    const Bytes output_a = bytes_of("%PDF-1.7 first output");
    const Bytes output_b = bytes_of("%PDF-1.7 second output");
};

// A file that can be read but is no valid manifest is still a normal answer, with a verdict and a
// reason, and not a command error. Each case compares the complete JSON text, so the order of the
// members matters too.
TEST_F(ManifestVerify, FilesThatDoNotReadAsAManifestAnswerAVerdict) {
    Bytes edited = seal_with(keys, recorded());
    const std::string name_a = "\"a.redacted.pdf\"";
    const std::string text = std::string(edited.begin(), edited.end());
    // The + 1 skips the opening quote, so a.redacted.pdf becomes z.redacted.pdf. The JSON stays
    // well formed and of the same length, which leaves the seal as the thing that fails.
    edited[text.find(name_a) + 1] = 'z';
    auto edited_error = kvp::read_sealed_batch_manifest(edited);
    ASSERT_FALSE(edited_error);
    // The exact reason is taken from the reader, so the test holds the command to passing it on
    // unchanged.
    const auto* invalid = std::get_if<kp::BatchManifestError::SealInvalid>(&edited_error.error().kind);
    ASSERT_NE(invalid, nullptr);
    ASSERT_FALSE(invalid->reason.empty());

    BatchManifest contradicting = recorded();
    // One more produced file than the rows show. The seal over this text is good, so the verdict
    // has to come from the consistency check, whose message is expected as the reason.
    contradicting.totals.produced += 1;
    const std::string contradiction = kp::check_manifest_consistency(contradicting).error().message();
    const struct {
        const char* name;
        Bytes bytes;
        std::string verdict, reason;
    } cases[] = {
        {"plain JSON", bytes_of(sealed_manifest_text(recorded())), "not_sealed",
         "this file carries no Kivora seal, so nothing in it can be relied on"},
        {"edited after sealing", edited, "invalid", invalid->reason},
        {"sealed but no manifest", seal_any_json(keys, "{\"schema\":\"something else\"}\n"), "invalid",
         "the signed content is not an Kivora production manifest"},
        {"sealed but contradicting itself", seal_any_json(keys, sealed_manifest_text(contradicting)),
         "invalid", contradiction},
    };
    // The outputs are there on purpose: the answers must still report no outputs and zero counts,
    // because names from a file that is not accepted are not looked up.
    place_outputs();
    for (const auto& c : cases) {
        place("given.json", c.bytes);
        JsonValue expected = JsonValue::object();
        expected.add_member("verdict", JsonValue(c.verdict));
        expected.add_member("reason", JsonValue(c.reason));
        for (const char* member : {"fingerprint", "key_id", "one_time_key", "sealed_by_this_install"})
            expected.add_member(member, JsonValue(nullptr));
        expected.add_member("outputs_missing", JsonValue(std::uint64_t{0}));
        expected.add_member("outputs_differ", JsonValue(std::uint64_t{0}));
        expected.add_member("manifest", JsonValue(nullptr));
        expected.add_member("outputs", JsonValue::array());
        EXPECT_EQ(verify_file("given.json"), "ok:" + kivora_base::write_json_compact(expected)) << c.name;
    }
}

// Begins with the answer when all is in order, then breaks the outputs in one way after another.
// Verdict and outputs are separate results: the seal speaks for the manifest, and a missing or
// changed output does not make it invalid.
TEST_F(ManifestVerify, AValidManifestAndItsOutputs) {
    place("given.json", seal_with(keys, recorded()));
    place_outputs();
    const JsonValue answer = verify_value("given.json");
    auto sealed = kvp::read_sealed_batch_manifest(seal_with(keys, recorded()));
    EXPECT_EQ(answer.find("verdict")->as_string(), "valid");
    EXPECT_TRUE(answer.find("reason")->is_null());
    EXPECT_EQ(answer.find("key_id")->as_string(), own);
    EXPECT_EQ(answer.find("fingerprint")->as_string(), sealed->fingerprint);
    EXPECT_FALSE(answer.find("one_time_key")->as_bool());
    EXPECT_TRUE(answer.find("sealed_by_this_install")->as_bool());
    EXPECT_EQ(kivora_base::write_json_compact(*answer.find("manifest")),
              kivora_base::write_json_compact(kp::batch_manifest_to_value(recorded())));
    EXPECT_EQ(kivora_base::write_json_compact(*answer.find("outputs")),
              R"([{"index":0,"name":"a.redacted.pdf","present":true,"sha256_matches":true},)"
              R"({"index":1,"name":"b.redacted.pdf","present":true,"sha256_matches":true}])");

    // Each way an output can stop being the one recorded; the verdict stays valid.
    const auto out = [&](const char* name) { return dir_ / "out" / name; };
    // outputs holds "present,matches" for each output, joined by a bar. Other bytes under the name
    // count as differing, while a folder, a link or a FIFO counts as missing.
    const struct {
        const char* name;
        std::function<void()> change;
        std::string outputs;
        std::uint64_t missing, differ;
    } cases[] = {
        {"moved away", [&] { std::filesystem::remove(out("a.redacted.pdf")); }, "false,false|true,true", 1,
         0},
        {"other bytes", [&] { place("a.redacted.pdf", bytes_of("other")); }, "true,false|true,true", 0, 1},
        {"a folder",
         [&] {
             std::filesystem::remove(out("a.redacted.pdf"));
             std::filesystem::create_directory(out("a.redacted.pdf"));
         },
         "false,false|true,true", 1, 0},
        {"a link to the right file",
         [&] {
             // The link leads to exactly the recorded bytes and is still reported as missing: a
             // link is not followed, even where its target would match.
             place("elsewhere.pdf", output_a);
             std::filesystem::remove(out("a.redacted.pdf"));
             std::filesystem::create_symlink(out("elsewhere.pdf"), out("a.redacted.pdf"));
         },
         "false,false|true,true", 1, 0},
        {"a FIFO",
         [&] {
             std::filesystem::remove(out("a.redacted.pdf"));
             // A fatal assertion inside a lambda leaves just the lambda, so after a failure here
             // the checks of this case still run.
             ASSERT_EQ(::mkfifo(out("a.redacted.pdf").c_str(), 0600), 0);
         },
         "false,false|true,true", 1, 0},
        {"both gone",
         [&] {
             std::filesystem::remove(out("a.redacted.pdf"));
             std::filesystem::remove(out("b.redacted.pdf"));
         },
         "false,false|false,false", 2, 0},
    };
    for (const auto& c : cases) {
        // Has to come before place_outputs(): the last case may have left a folder, a link or a
        // FIFO under this name, and writing to it would fail, go through to the link's target, or
        // block. remove_all also clears a folder and removes a link itself, not its target.
        std::filesystem::remove_all(out("a.redacted.pdf"));
        place_outputs();
        c.change();
        // Meant for the FIFO, where a blocking open would wait for a writer that never comes.
        const auto started = std::chrono::steady_clock::now();
        const JsonValue v = verify_value("given.json");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
        std::string outputs;
        for (const JsonValue& o : v.find("outputs")->as_array())
            outputs += std::string(outputs.empty() ? "" : "|") +
                       (o.find("present")->as_bool() ? "true" : "false") + "," +
                       (o.find("sha256_matches")->as_bool() ? "true" : "false");
        EXPECT_EQ(v.find("verdict")->as_string(), "valid") << c.name;
        EXPECT_EQ(outputs, c.outputs) << c.name;
        EXPECT_EQ(kivora_base::write_json_compact(*v.find("outputs_missing")), std::to_string(c.missing))
            << c.name;
        EXPECT_EQ(kivora_base::write_json_compact(*v.find("outputs_differ")), std::to_string(c.differ))
            << c.name;
    }
}

// Shows that validity and authorship are answered apart: a manifest sealed by another installation
// or with one-time keys is valid too, and other members say who sealed it.
TEST_F(ManifestVerify, WhoSealedIt) {
    place_outputs();
    place("other.json", seal_with(other_keys(), recorded()));
    place("one-time.json", seal_with(keys, recorded(), true));
    JsonValue other = verify_value("other.json");
    EXPECT_EQ(other.find("verdict")->as_string(), "valid");
    EXPECT_FALSE(other.find("sealed_by_this_install")->as_bool());
    JsonValue one_time = verify_value("one-time.json");
    EXPECT_EQ(one_time.find("verdict")->as_string(), "valid");
    EXPECT_TRUE(one_time.find("one_time_key")->as_bool());
    // Sealing with one-time keys leaves the terms without a mac, although the manifest handed to
    // the sealer has one.
    EXPECT_TRUE(one_time.find("manifest")->find("terms")->find("mac")->is_null());

    // An installation that never stored a key: no answer about authorship, and still no key afterwards.
    ASSERT_TRUE(keystore.remove("app.kivora.signing-key", "seal-v2").value());
    const std::size_t calls_before = keystore.calls().size();
    other = verify_value("other.json");
    EXPECT_EQ(other.find("verdict")->as_string(), "valid");
    // Null and not false: with no key of its own to compare, the installation cannot say that the
    // manifest is someone else's.
    EXPECT_TRUE(other.find("sealed_by_this_install")->is_null());
    EXPECT_FALSE(keystore.contains("app.kivora.signing-key", "seal-v2"));
    const auto calls = keystore.calls();
    // Begins at the calls made since the count, because SetUp's own write of the seed is in the
    // list too. Verifying must not create a key as load_or_create_seal_key() would.
    for (std::size_t i = calls_before; i < calls.size(); ++i)
        EXPECT_NE(calls[i].operation, "write");
}

// A manifest an earlier version wrote: verified in its upgraded form, whose schema still says so; its
// folder is a production that cannot be continued.
TEST_F(ManifestVerify, AVersion1Manifest) {
    BatchManifest v1 = v1_manifest();
    v1.files[0].output->sha256 = sha256_text(output_a);
    v1.files[1].output->sha256 = sha256_text(output_b);
    // Sealed with this installation's own keys, so the refusal at the end of the test cannot be
    // put down to a foreign seal.
    const Bytes sealed =
        seal_any_json(keys, kivora_base::write_json_pretty(v1_document(v1, true, false)) + "\n");
    place("older.json", sealed);
    place_outputs();
    const JsonValue answer = verify_value("older.json");
    EXPECT_EQ(answer.find("verdict")->as_string(), "valid");
    EXPECT_TRUE(answer.find("sealed_by_this_install")->as_bool());
    const JsonValue& manifest = *answer.find("manifest");
    EXPECT_EQ(kivora_base::write_json_compact(manifest),
              kivora_base::write_json_compact(kp::batch_manifest_to_value(v1)));
    // The upgraded form keeps the old schema name, so a reader can still tell where it came from.
    // The checks below show what the upgrade fills in: null for the profile, the page numbers and
    // the audit result, and 0 for the exclusions.
    EXPECT_EQ(manifest.find("schema")->as_string(), "kivora.batch/v1");
    EXPECT_TRUE(manifest.find("matter_profile")->is_null());
    EXPECT_TRUE(manifest.find("bates")->is_null());
    EXPECT_EQ(kivora_base::write_json_compact(*manifest.find("terms")),
              R"({"count":3,"case_sensitive_terms":3,"whole_word_terms":0,"regex_terms":0,"substitutions":1,)"
              R"("exclusions":0,"mac":")" +
                  kMac + R"("})");
    for (const JsonValue& row : manifest.find("files")->as_array()) {
        EXPECT_TRUE(row.find("bates")->is_null());
        // Rows without an output carry null here and have no members to look at.
        if (const JsonValue* output = row.find("output"); !output->is_null()) {
            EXPECT_TRUE(output->find("audit_overall")->is_null());
            EXPECT_EQ(kivora_base::write_json_compact(*output->find("exclusions_applied")), "0");
        }
    }
    EXPECT_EQ(kivora_base::write_json_compact(*answer.find("outputs")),
              R"([{"index":0,"name":"a.redacted.pdf","present":true,"sha256_matches":true},)"
              R"({"index":1,"name":"b.redacted.pdf","present":true,"sha256_matches":true}])");

    // The same bytes that verified as valid above are refused as the current production of a
    // folder: verifying accepts version 1, continuing does not.
    place("production-manifest.json", sealed);
    EXPECT_EQ(read_folder(),
              "production-manifest.json in the output folder: it records an earlier production "
              "into this output folder that Kivora cannot continue, because an earlier version "
              "of Kivora made it");
}

// Unlike a file with a bad seal, a file that cannot be read at all gives a command error and no
// verdict.
TEST_F(ManifestVerify, FilesThatCannotBeRead) {
    // A file in a folder no dialog chose.
    std::ofstream(dir_ / "given.json") << "{}";
    JsonValue args = JsonValue::object();
    // Calls the command directly, because verify_file() would record the path as chosen and so
    // lift the refusal tested here.
    args.add_member("path", JsonValue(at("given.json")));
    EXPECT_EQ(call("verify_batch_manifest", std::move(args)), std::string(read_not_approved_refusal));

    // The path is approved but no file was ever placed there, so the gate lets it pass and the
    // error comes from the reading.
    record_open_dialog_choice(reads(), folder_child(folder(), "gone.json"));
    EXPECT_EQ(verify_file("gone.json"), "the file is no longer there");

    // One byte above the limit. The bytes are all spaces, so the size has to be refused before the
    // content is judged; otherwise the answer would be a verdict.
    Bytes huge(kvp::kMaxManifestFileBytes + 1, ' ');
    place("huge.json", huge);
    EXPECT_EQ(verify_file("huge.json"), "the production manifest is too large to be one Kivora wrote");
}

} // namespace

} // namespace production_verify_test
