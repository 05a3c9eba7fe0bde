// Sealed production manifests: sealing gives the indented text, the seal region and the tail, the same
// content every time, and reads back; one-time keys drop the MAC; the strict reader refuses anything a
// writer would not have written, even under a valid seal; reading a manifest file refuses what is not a
// regular file (a FIFO at once) and what is too large; and who may continue a production.
#include "../../kivora-seal/tests/production_fixture.hpp"
#include "seal_fixture.hpp"

#include "kivora_seal/production/sealed.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_verify/production/manifest_file.hpp"
#include "kivora_verify/seal_verify.hpp"

#include "../../testing/tests/run_tool.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace production_manifest_file_test {

namespace {

using namespace production_fixture;
using kivora_verify::production::continuation_refusal;
using kivora_verify::production::NoManifestFile;
using kivora_verify::production::read_production_manifest;
using kivora_verify::production::read_sealed_batch_manifest;
using kivora_verify::production::read_verified_production_manifest;
using kivora_verify::production::remember_written_manifest;
using kivora_verify::production::seal_batch_manifest;
using kivora_verify::production::seal_batch_manifest_record;
using kivora_verify::production::VerifiedManifestFile;
namespace seal_v2 = kivora_seal::seal_v2;
using Bytes = std::vector<std::uint8_t>;

const seal_v2::SealKeys& keys() {
    return seal_fixture::keys();
}

// Takes the text road: the record is written as JSON and sealed from that. A refusal becomes an
// exception, so tests that need a good file stop there, while tests of refusals call
// seal_batch_manifest directly.
Bytes seal(const BatchManifest& m, bool one_time = false) {
    auto sealed = seal_batch_manifest(batch_manifest_to_json(m), SealerHandle{keys(), one_time});
    if (!sealed) throw std::runtime_error(sealed.error());
    return *sealed;
}

// Raw content sealed as a production manifest, without the manifest checks.
Bytes seal_raw(const std::string& content, std::uint64_t subject = 2) {
    // The callback verifies the seal for the given subject and does not look at the manifest's
    // shape. Malformed content can thus get a valid seal, and a later refusal has to come from the
    // reader. Subject 2 is the one manifests are read under.
    auto sealed = seal_v2::seal_json_subject(keys(), seal_fixture::to_bytes(content), subject,
                                             [](std::span<const std::uint8_t> b, seal_v2::SealSubject s) {
                                                 return kivora_verify::verify_json_seal(b, s);
                                             });
    if (!sealed) throw std::runtime_error(sealed.error());
    return *sealed;
}

// Folds success into the word ok, so the tables can hold accepted and refused content in one
// column and compare plain strings.
std::string read_error(const Bytes& bytes) {
    auto read = read_sealed_batch_manifest(bytes);
    return read ? std::string("ok") : read.error().message();
}

// One message covers every fault of shape: missing, extra or repeated members, a wrong container,
// trailing text or an unknown schema. Content of the right shape whose numbers disagree gets the
// other message, about contradicting itself.
const std::string kNotADocument = "the manifest is not an kivora.batch/v1 or kivora.batch/v2 document";

// Checks the layout piece by piece against sealed_manifest_text: the text itself, a region of
// 16384 bytes, then the tail line that closes the file.
TEST(ProductionSealing, SealedBytesAreTheIndentedTextTheRegionAndTheTail) {
    const BatchManifest m = full_manifest();
    const Bytes first = seal(m);
    const std::string content = sealed_manifest_text(m);
    // Stops the test if the file is too short, because the iterator arithmetic below would
    // otherwise run past its end.
    ASSERT_GT(first.size(), content.size() + 16384);
    EXPECT_EQ(std::string(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(content.size())),
              content);
    // The tail records the length of the content, which is also the offset where the seal region
    // starts. Content of 5000 bytes gives a tail of 29 bytes with its two newlines, and a file of
    // 5000 + 16384 + 29 = 21413 bytes.
    const std::string tail = "\n%%KIVORA-SEAL v2 " + std::to_string(content.size()) + " 16384\n";
    EXPECT_EQ(first.size(), content.size() + 16384 + tail.size());
    EXPECT_EQ(std::string(first.end() - static_cast<std::ptrdiff_t>(tail.size()), first.end()), tail);
    // Sealing twice gives the same content; the read-back is the manifest, with the seal's identity.
    const Bytes second = seal(m);
    // Compares just the content part, since the signatures in the region behind it differ from one
    // sealing to the next.
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(content.size()),
                           content.begin()));
    auto read = read_sealed_batch_manifest(first);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->manifest, m);
    EXPECT_EQ(read->key_id, seal_v2::seal_key_fingerprint_hex(keys()));
    EXPECT_EQ(read->fingerprint, seal_v2::format_seal_key_fingerprint(keys()));
    EXPECT_EQ(read->fingerprint.size(), 47u);
    // Every optional member absent seals and reads back as well.
    BatchManifest sparse = first_manifest();
    auto back = read_sealed_batch_manifest(seal(sparse));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->manifest, sparse);
}

// The handle passed to sealing, not the record, decides whether the keys count as one-time. Both
// directions are tried, each with a record that claims the opposite of its handle.
TEST(ProductionSealing, OneTimeKeysDropTheMacAndInstallKeysNeedOne) {
    BatchManifest m = full_manifest();
    m.run.one_time_key = false;
    const Bytes sealed = seal(m, true);
    const std::string text(sealed.begin(), sealed.end());
    // The blank after the colon belongs to the indented layout, so these searches also depend on
    // sealing writing that form and not the compact one.
    EXPECT_NE(text.find("\"one_time_key\": true"), std::string::npos);
    EXPECT_NE(text.find("\"mac\": null"), std::string::npos);
    auto read = read_sealed_batch_manifest(sealed);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->manifest.run.one_time_key);
    EXPECT_FALSE(read->manifest.terms.mac);

    m.run.one_time_key = true; // whatever the text says, the keys decide
    m.terms.mac.reset();
    // Sealing sets the flag back to false because the handle holds install keys. The record is
    // then left without a MAC although such a manifest needs one, and the consistency check
    // refuses it.
    auto refused = seal_batch_manifest(batch_manifest_to_json(m), SealerHandle{keys(), false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the manifest contradicts itself: a manifest sealed with install keys has no term-list MAC");
}

// The refusals come in three layers: a readable manifest of an older schema, text that does not
// parse into a full manifest, and a full manifest whose numbers disagree.
TEST(ProductionSealing, RefusalsOfTheSealingStep) {
    BatchManifest v1 = full_manifest();
    v1.schema = "kivora.batch/v1";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {batch_manifest_to_json(v1), "this build seals only kivora.batch/v2 manifests"},
        {"{\"schema\":\"kivora.batch/v2\"}", "the batch manifest is malformed"},
        {"not json", "the batch manifest is malformed"},
        // The front end's sparse form: sealing reads strictly.
        {"{\"schema\":\"kivora.batch/v2\",\"run\":{}}", "the batch manifest is malformed"},
    };
    for (const auto& c : cases) {
        auto sealed = seal_batch_manifest(c.text, SealerHandle{keys(), false});
        ASSERT_FALSE(sealed) << c.text;
        EXPECT_EQ(sealed.error(), c.error) << c.text;
    }
    BatchManifest broken = full_manifest();
    // The rows are left as they were and the total is changed, so the text still parses and the
    // failure comes from comparing the totals with the rows.
    broken.totals.needs_you = 2;
    auto sealed = seal_batch_manifest(batch_manifest_to_json(broken), SealerHandle{keys(), false});
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), "the manifest contradicts itself: the totals do not match the file rows");
}

// Every content is sealed with seal_raw, so the seal holds in each case and the answer depends on
// the strict reader alone.
TEST(ProductionSealing, ReadingRefusesWhatAWriterWouldNotWrite) {
    const std::string good = sealed_manifest_text(full_manifest());
    // Changes the first occurrence and leaves the rest of a good manifest as it is. Throwing when
    // the text is absent matters: after a change of fixture or layout, the case would otherwise
    // run on the unchanged manifest.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const auto at = t.find(from);
        if (at == std::string::npos) throw std::runtime_error("fixture text lacks " + from);
        return t.replace(at, from.size(), to);
    };
    const struct {
        const char* name;
        std::string content;
        std::string error;
    } cases[] = {
        {"compact layout reads", batch_manifest_to_json(full_manifest()), "ok"},
        {"row lacks bates", replaced(",\n      \"bates\": null\n", "\n"), kNotADocument},
        {"escaped repeat in output",
         replaced("\"sealed\": true,", "\"sealed\": true, \"s\\u0065aled\": true,"), kNotADocument},
        {"extra member", replaced("\"digits\": 6", "\"digits\": 6, \"corner\": 1"), kNotADocument},
        {"record as array",
         replaced("\"naming\": {\n    \"template\": \"{name}.redacted\",\n    \"pinned_date\": "
                  "\"2024-03-01\"\n  }",
                  "\"naming\": [\"{name}.redacted\", \"2024-03-01\"]"),
         kNotADocument},
        {"trailing character", good + "x", kNotADocument},
        {"trailing blanks", good + " \t\r\n", "ok"},
        {"third schema", replaced("kivora.batch/v2", "kivora.batch/v3"), kNotADocument},
        {"contradiction", replaced("\"needs_you\": 0", "\"needs_you\": 1"),
         "the manifest contradicts itself: the totals do not match the file rows"},
        {"lone surrogate", replaced("\"Cases In\"", "\"\\ud800\""), kNotADocument},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_error(seal_raw(c.content)), c.error) << c.name;
}

// Separates content with no usable seal from content whose seal fails. The two give different
// errors, and the second also carries its own kind.
TEST(ProductionSealing, SealOutcomes) {
    const Bytes sealed = seal(full_manifest());
    EXPECT_EQ(read_error(seal_fixture::to_bytes(sealed_manifest_text(full_manifest()))),
              "the manifest carries no seal");
    // A version 1 line after the text is answered like no seal at all, not like an invalid one.
    const std::string v1_line =
        "\n%%KIVORA-SEAL v1 " + std::string(64, 'a') + " " + std::string(128, 'b') + "\n";
    EXPECT_EQ(read_error(seal_fixture::to_bytes(sealed_manifest_text(full_manifest()) + v1_line)),
              "the manifest carries no seal");
    Bytes changed = sealed;
    // Byte 10 lies inside the manifest text, so the flipped bit changes what was sealed while the
    // region and the tail stay intact.
    changed[10] ^= 1;
    auto read = read_sealed_batch_manifest(changed);
    ASSERT_FALSE(read);
    EXPECT_TRUE(std::holds_alternative<BatchManifestError::SealInvalid>(read.error().kind));
    // A detail follows the colon, so the beginning is compared and the whole message is printed on
    // failure.
    EXPECT_TRUE(read.error().message().starts_with("the manifest's seal is not valid: "))
        << read.error().message();
    // A check report's subject.
    auto report = read_sealed_batch_manifest(seal_raw(batch_manifest_to_json(full_manifest()), 1));
    // The content is a good manifest and its seal holds for subject 1. It is still refused, which
    // keeps something sealed for another purpose from being read as a production manifest.
    ASSERT_FALSE(report);
    EXPECT_TRUE(std::holds_alternative<BatchManifestError::SealInvalid>(report.error().kind));
}

// GoogleTest builds a new fixture object for each test, so each one gets its own folder. The
// helper at() only joins the path and creates nothing, which lets tests name files that are
// absent.
class ManifestFiles : public ::testing::Test {
protected:
    kivora_testing_tests::TempDir dir;
    std::string at(const std::string& name) const { return (dir.path() / name).string(); }
};

// Three kinds of answer are kept apart: no file is a success holding NoManifestFile, a readable
// file gives its bytes, and anything else at that path is an error.
TEST_F(ManifestFiles, ReadsRegularFilesWithinTheLimitOnly) {
    EXPECT_TRUE(std::holds_alternative<NoManifestFile>(*read_production_manifest(at("absent.json"))));
    EXPECT_TRUE(std::holds_alternative<NoManifestFile>(*read_production_manifest(at("no-folder/x.json"))));
    dir.write("m.json", "abc");
    auto bytes = read_production_manifest(at("m.json"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::get<Bytes>(*bytes), seal_fixture::to_bytes("abc"));

    std::filesystem::create_directory(dir.path() / "folder");
    // This link leads to a good regular file and is refused all the same, so links are not
    // followed. The dangling one must give the same error and not count as an absent file.
    std::filesystem::create_symlink(dir.path() / "m.json", dir.path() / "link.json");
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling.json");
    ASSERT_EQ(::mkfifo(at("fifo.json").c_str(), 0600), 0);
    for (const char* name : {"folder", "link.json", "dangling.json", "fifo.json"}) {
        const auto started = std::chrono::steady_clock::now();
        auto read = read_production_manifest(at(name));
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error(), "the production manifest is not a regular file") << name;
        // Opening a FIFO for reading normally waits for a writer, and none comes here. The time
        // limit holds the reader to answering without that wait.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << name;
    }

    // Sparse files at and beyond the limit.
    const auto sized = [&](const std::string& name, std::uintmax_t size) {
        // Growing an empty file with resize_file sets its size without writing data, so on file
        // systems with sparse files these large files take almost no space.
        dir.write(name, "");
        std::filesystem::resize_file(dir.path() / name, size);
        return at(name);
    };
    // The limit is 64 * 1024 * 1024 = 67108864 bytes and is inclusive: a file of exactly that size
    // is read whole, and one byte more is refused.
    auto limit = read_production_manifest(sized("limit.json", 67108864));
    ASSERT_TRUE(limit);
    EXPECT_EQ(std::get<Bytes>(*limit).size(), 67108864u);
    auto over = read_production_manifest(sized("over.json", 67108865));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "the production manifest is too large to be one Kivora wrote");

    ::chmod(at("m.json").c_str(), 0);
    // Root may read a file whatever its mode bits say, so the refusal can be expected only under
    // another user.
    if (::geteuid() != 0) {
        auto denied = read_production_manifest(at("m.json"));
        ASSERT_FALSE(denied);
        EXPECT_TRUE(denied.error().starts_with("could not read the production manifest: ")) << denied.error();
    }
}

TEST(ProductionSealing, SealingTheRecordIsSealingItsText) {
    // The record's road seals what the text road seals, and answers what the bytes read back as; its
    // refusals are the text road's.
    const BatchManifest m = full_manifest();
    auto from_record = seal_batch_manifest_record(m, SealerHandle{keys(), false});
    ASSERT_TRUE(from_record) << from_record.error();
    // Signatures differ from seal to seal; the content sealed and what it reads as do not.
    const Bytes by_text = seal(m);
    const std::string content = sealed_manifest_text(m);
    EXPECT_EQ(std::string(from_record->bytes.begin(), from_record->bytes.begin() + content.size()), content);
    EXPECT_EQ(std::string(by_text.begin(), by_text.begin() + content.size()), content);
    EXPECT_EQ(from_record->production.manifest, read_sealed_batch_manifest(by_text)->manifest);
    // Compares the production handed back with one read afresh from the returned bytes, so a
    // caller may use the record without reading the file again.
    EXPECT_EQ(from_record->production, *read_sealed_batch_manifest(from_record->bytes));

    BatchManifest v1 = full_manifest();
    v1.schema = "kivora.batch/v1";
    BatchManifest other = full_manifest();
    other.schema = "kivora.batch/v3";
    BatchManifest broken = full_manifest();
    broken.totals.needs_you = 2;
    // Covers an older schema, an unknown one and totals that disagree. The two roads are compared
    // with each other and not with fixed text, so a change of wording has to reach both.
    for (const BatchManifest& refused : {v1, other, broken}) {
        // This by_text hides the sealed bytes of the same name above and holds the text road's
        // refusal for this record.
        auto by_text = seal_batch_manifest(batch_manifest_to_json(refused), SealerHandle{keys(), false});
        auto by_record = seal_batch_manifest_record(refused, SealerHandle{keys(), false});
        ASSERT_FALSE(by_text);
        ASSERT_FALSE(by_record);
        EXPECT_EQ(by_record.error(), by_text.error()) << refused.schema;
    }
}

// Verified reads may answer from a remembered verification. Each step leaves a memory that would
// give the wrong answer if it were trusted over the file, and expects what a plain read of the
// current bytes gives.
TEST_F(ManifestFiles, VerifiedReadsJudgeTheBytesOnDisk) {
    BatchManifest other_run = full_manifest();
    other_run.run.id = kOtherRunId;
    const Bytes first = seal(full_manifest());
    Bytes tampered = first;
    // One flipped bit keeps the length the same, so the tampered file cannot be told from the good
    // one by its size.
    tampered[tampered.size() / 3] ^= 1;
    // Each call overwrites the same path, so whatever was remembered for that path is still there
    // to be tested against the new bytes.
    const auto write = [&](const Bytes& bytes) {
        dir.write("m.json", std::string(bytes.begin(), bytes.end()));
        return at("m.json");
    };
    // Flattens three layers into one string: a failure to read the file, the absence of the file,
    // and the judgement on its seal and content. A good file shows its run id and its row count,
    // enough to tell the runs used here apart.
    const auto verdict =
        [](const std::expected<kivora_verify::production::VerifiedManifestRead, std::string>& read)
        -> std::string {
        if (!read) return "error: " + read.error();
        const auto* file = std::get_if<VerifiedManifestFile>(&*read);
        if (file == nullptr) return "absent";
        if (!file->production) return "refused: " + file->production.error().message();
        return "run " + (*file->production)->manifest.run.id + ", " +
               std::to_string((*file->production)->manifest.files.size()) + " rows";
    };
    EXPECT_EQ(verdict(read_verified_production_manifest(at("m.json"))), "absent");

    // Read twice: the second read answers the first's production, with the bytes read again.
    const std::string path = write(first);
    const std::string good =
        "run " + full_manifest().run.id + ", " + std::to_string(full_manifest().files.size()) + " rows";
    for (int round = 0; round < 2; ++round) {
        auto read = read_verified_production_manifest(path);
        EXPECT_EQ(verdict(read), good) << round;
        EXPECT_EQ(std::get<VerifiedManifestFile>(*read).bytes, first);
        // Two dereferences are needed: the first opens the expected, the second follows the
        // pointer to the production. The values are compared, not the addresses.
        EXPECT_EQ(*(*std::get<VerifiedManifestFile>(*read).production), *read_sealed_batch_manifest(first));
    }

    // A verification remembered for other bytes than the file holds, the file's metadata matching
    // (remembered after the file was written): the bytes on disk are judged.
    write(tampered);
    // Called after the write, so that the memory is tied to the file now on disk while it holds
    // the bytes and the production of the good one.
    remember_written_manifest(path, first, *read_sealed_batch_manifest(first));
    EXPECT_EQ(verdict(read_verified_production_manifest(path)), "refused: " + read_error(tampered));
    write(seal(other_run));
    // This time the file on disk is valid too, but of another run. A stale memory would give no
    // error here, just the wrong production, which is why the whole record is compared below.
    remember_written_manifest(path, first, *read_sealed_batch_manifest(first));
    auto other = read_verified_production_manifest(path);
    ASSERT_TRUE(other);
    // The expected side is sealed anew and has a different signature. The two are still equal
    // because a production holds the manifest and the key's identity, not the signature.
    EXPECT_EQ(*(*std::get<VerifiedManifestFile>(*other).production),
              *read_sealed_batch_manifest(seal(other_run)));

    // The file changed in place, its modification time put back: judged again.
    write(first);
    // This read has to succeed first, so that a verification of the good bytes can be remembered
    // before the file changes.
    ASSERT_EQ(verdict(read_verified_production_manifest(path)), good);
    const auto time = std::filesystem::last_write_time(path);
    write(tampered);
    // Size and modification time now both match the good file, so metadata alone cannot reveal the
    // change.
    std::filesystem::last_write_time(path, time);
    EXPECT_EQ(verdict(read_verified_production_manifest(path)), "refused: " + read_error(tampered));
    // Failures of the file itself are read_production_manifest's.
    std::filesystem::remove(path);
    // A folder now stands where a good manifest was read before. The answer has to be the file
    // error, not the production remembered for this path.
    std::filesystem::create_directory(path);
    EXPECT_EQ(verdict(read_verified_production_manifest(path)),
              "error: the production manifest is not a regular file");
}

// When several reasons apply, the first in a fixed order is reported: unreadable own keys, version
// 1, one-time keys, a foreign key id, then an output without this installation's seal key. Cases
// that set two reasons at once pin that order.
TEST(ProductionContinuation, RefusalsInTheirOrder) {
    const std::string own = seal_v2::seal_key_fingerprint_hex(keys());
    // Starts from a production that can be continued, sealed under this installation's key with
    // every output carrying that key, and lets the case spoil it. Rows without output have no seal
    // key to set and are passed over.
    const auto production = [&](const std::function<void(SealedProduction&)>& edit) {
        SealedProduction p{full_manifest(), "", own};
        for (FileRow& row : p.manifest.files)
            if (row.output) row.output->seal_public_key = own;
        edit(p);
        return p;
    };
    const std::string prefix =
        "it records an earlier production into this output folder that Kivora cannot continue";
    const struct {
        const char* name;
        std::function<void(SealedProduction&)> edit;
        // No value stands for own keys that could not be read. An empty refusal means that the
        // production may be continued.
        std::optional<std::string> own;
        std::optional<std::string> refusal;
    } cases[] = {
        {"continuable", [](SealedProduction&) {}, own, std::nullopt},
        {"rows without output are not looked at",
         [](SealedProduction& p) { p.manifest.files.back().source.name = "x"; }, own, std::nullopt},
        {"keychain unreadable wins",
         [](SealedProduction& p) {
             p.manifest.schema = "kivora.batch/v1";
             p.manifest.run.one_time_key = true;
         },
         std::nullopt,
         prefix +
             " right now, because this copy of Kivora could not read its own signing keys from the system "
             "keychain. If the keychain is locked or access was refused, unlock it or allow Kivora, then "
             "choose "
             "the folder again"},
        {"version 1",
         [](SealedProduction& p) {
             p.manifest.schema = "kivora.batch/v1";
             p.manifest.run.one_time_key = true;
         },
         own, prefix + ", because an earlier version of Kivora made it"},
        {"one-time keys",
         [](SealedProduction& p) {
             p.manifest.run.one_time_key = true;
             p.key_id = "other";
         },
         own, prefix + ", because it was sealed with temporary keys (one-time keys)"},
        {"another installation", [](SealedProduction& p) { p.key_id = std::string(96, 'd'); }, own,
         prefix + ", because it was sealed by another copy of Kivora, not this one"},
        {"an output without seal key",
         [](SealedProduction& p) { p.manifest.files[1].output->seal_public_key.reset(); }, own,
         prefix +
             ", because at least one of its outputs was not sealed with this copy of Kivora's keys: it was "
             "sealed with temporary keys (one-time keys), which happens when the system keychain could not "
             "be "
             "read, or with another copy's keys, or it was not sealed at all"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(continuation_refusal(production(c.edit), c.own), c.refusal) << c.name;
}

} // namespace

} // namespace production_manifest_file_test
