// Writing an output folder's production manifest through the command: the order of its refusals, what it
// sets itself, rewrites and continuations of the standing manifest, one-time keys, and overlapping calls.
#include "production_commands_fixture.hpp"
#include "replaced_folder.hpp"
#include "store_test_support.hpp"

#include "kivora_lib/delivery_commit.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_lib/production/build_revision.hpp"
#include "kivora_lib/production/write_manifest.hpp"
#include "kivora_seal/production/consistency.hpp"
#include "kivora_seal/production/terms_mac.hpp"
#include "saprel/digest.hpp"

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace production_write_test {

namespace {

using namespace production_commands_fixture;
namespace kp = kivora_seal::production;
namespace kvp = kivora_verify::production;
namespace fs = std::filesystem;

// The terms first_manifest() counts: three terms, one case-sensitive, one whole-word, one labelled.
const std::vector<kp::RunTerm> kTerms = {
    {"Alpha", "", true, false, false}, {"alpha", "", false, true, false}, {"Beta", "B", false, false, false}};

JsonValue terms_value(const std::vector<kp::RunTerm>& terms) {
    JsonValue list = JsonValue::array();
    for (const kp::RunTerm& t : terms) {
        JsonValue v = JsonValue::object();
        v.add_member("text", JsonValue(t.text));
        v.add_member("label", JsonValue(t.label));
        v.add_member("case_sensitive", JsonValue(t.case_sensitive));
        v.add_member("whole_word", JsonValue(t.whole_word));
        v.add_member("regex", JsonValue(t.regex));
        list.push_back(std::move(v));
    }
    return list;
}

// A run in progress with the given number of rows, none numbered; row i's files are named name(i).
template <class Name = std::string (*)(std::size_t)>
BatchManifest in_progress(
    std::size_t rows, const std::string& id = kRunId,
    Name name = [](std::size_t i) { return fmt::format("f{}", i); }) {
    BatchManifest m = first_manifest();
    m.run.id = id;
    m.run.files_planned = std::max<std::uint64_t>(m.run.files_planned, rows);
    for (std::size_t i = 0; i < rows; ++i) {
        FileRow row = produced_row(i, name(i), 1, 2);
        row.bates.reset();
        row.output->exclusions_applied = 0;
        m.files.push_back(std::move(row));
    }
    m.totals = kp::compute_batch_totals(m.files);
    return m;
}

class ManifestWrites : public Productions {
protected:
    std::string manifest_path() const { return folder_child(folder(), kCurrentManifestName); }

    // Writes the text as the page sends it. The outputs its rows record are taken as published and
    // checked by this session (as a committed delivery is), unless vouch is false.
    std::string write_text(const std::string& text, const std::vector<kp::RunTerm>& terms = kTerms,
                           const std::vector<std::string>& exclusions = {}, bool vouch = true) {
        if (auto rows = kp::batch_manifest_from_text(text); rows && vouch)
            for (const FileRow& row : rows->files)
                if (row.output)
                    vouch_for_output(writes(), folder_child(folder(), row.output->name), row.output->sha256);
        // The list the user started the run with (batch_terms_mac answered it for the click on Start).
        record_started_term_list(t.app, kp::compute_terms_mac(keys, terms, exclusions));
        JsonValue args = JsonValue::object();
        args.add_member("outputDir", JsonValue(folder()));
        args.add_member("manifestJson", JsonValue(text));
        args.add_member("terms", terms_value(terms));
        JsonValue list = JsonValue::array();
        for (const std::string& e : exclusions)
            list.push_back(JsonValue(e));
        args.add_member("exclusions", std::move(list));
        return call("write_batch_manifest", std::move(args));
    }
    std::string write(const BatchManifest& m) { return write_text(batch_manifest_to_json(m)); }

    Bytes file_bytes(const std::string& name) const {
        std::ifstream in(dir_ / "out" / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The manifest standing in the folder, read back through the seal verifier.
    kp::SealedProduction standing() const {
        auto read = kvp::read_sealed_batch_manifest(file_bytes(std::string(kCurrentManifestName)));
        if (!read) throw std::runtime_error(read.error().message());
        return std::move(*read);
    }
    std::string published() const { return "ok:\"" + manifest_path() + "\""; }
};

TEST_F(ManifestWrites, RefusalsBeforeTheKeysAreLoaded) {
    const std::string good = batch_manifest_to_json(in_progress(0));
    std::vector<kp::RunTerm> no_label = kTerms;
    no_label[2].label.clear();
    std::vector<kp::RunTerm> regex = kTerms;
    regex[0].regex = true;
    std::vector<kp::RunTerm> repeated = kTerms;
    repeated[1] = {"Alpha", "", false, true, false};
    BatchManifest one_exclusion = in_progress(0);
    one_exclusion.terms.exclusions = 1;
    BatchManifest two_exclusions = in_progress(0);
    two_exclusions.terms.exclusions = 2;
    const struct {
        const char* name;
        std::string text;
        std::vector<kp::RunTerm> terms;
        std::vector<std::string> exclusions;
        std::string answer;
    } cases[] = {
        {"empty text", "", kTerms, {}, "the batch manifest is malformed: "},
        {"white space only", " \n ", kTerms, {}, "the batch manifest is malformed: "},
        {"something after the manifest", good + " {}", kTerms, {}, "the batch manifest is malformed: "},
        {"a term too few",
         good,
         {kTerms[0], kTerms[2]},
         {},
         "the batch manifest's term count does not match the run's terms"},
        {"a regular expression more",
         good,
         regex,
         {},
         "the batch manifest's term options do not match the run's terms"},
        {"a label fewer",
         good,
         no_label,
         {},
         "the batch manifest's label count does not match the run's labels"},
        {"an exclusion more",
         good,
         kTerms,
         {"x"},
         "the batch manifest's exclusion count does not match the run's"},
        {"a term repeated with other options",
         good,
         repeated,
         {},
         "the run's terms or exclusions repeat a string"},
        {"an exclusion repeated",
         batch_manifest_to_json(two_exclusions),
         kTerms,
         {"Mr X", "Mr X"},
         "the run's terms or exclusions repeat a string"},
    };
    const auto calls_before = keystore.calls().size();
    for (const auto& c : cases) {
        const std::string answer = write_text(c.text, c.terms, c.exclusions);
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.name << ": " << answer;
        if (c.answer.ends_with(": ")) {
            EXPECT_NE(answer.find(" at line "), std::string::npos) << c.name;
        }
    }
    EXPECT_EQ(keystore.calls().size(), calls_before) << "no refusal before the keys may touch the keystore";
    EXPECT_FALSE(std::filesystem::exists(manifest_path()));

    // A term that is also an exclusion is no repeat; neither are two spellings of one word.
    EXPECT_EQ(write_text(batch_manifest_to_json(one_exclusion), kTerms, {"Alpha"}), published());

    // A folder no dialog chose is refused by the write gate, before the text is even read.
    JsonValue args = JsonValue::object();
    args.add_member("outputDir", JsonValue(at("data")));
    args.add_member("manifestJson", JsonValue(""));
    args.add_member("terms", JsonValue::array());
    args.add_member("exclusions", JsonValue::array());
    EXPECT_EQ(call("write_batch_manifest", std::move(args)), std::string(write_not_approved_refusal));
}

// The page may send any text: the installation seals a row recording an output only for a file this side
// published and checked itself with the bytes the row gives, or a row it sealed before, kept in its place.
TEST_F(ManifestWrites, OnlyOutputsThisSidePublishedAreRecorded) {
    // A file of the user's that stood in the chosen folder before the run, under an output's name.
    place("f0.redacted.pdf", bytes_of("%PDF-1.7 the user's own unredacted document"));
    // Rows as this installation's own run writes them (its outputs sealed with its key).
    const auto own_rows = [&](BatchManifest m) {
        for (FileRow& row : m.files)
            row.output->seal_public_key = own;
        return m;
    };
    const BatchManifest forged = own_rows(in_progress(1));
    const std::string forged_name = forged.files[0].output->name;
    const std::string refusal = "the batch manifest records " + forged_name +
                                " as an output, but Kivora did not publish and verify that file with these "
                                "bytes; nothing was sealed";
    const std::string row_path = folder_child(folder(), forged_name);
    const struct {
        const char* name;
        std::function<void()> before;
        std::string answer;
    } cases[] = {
        {"never published here", [] {}, refusal},
        {"published with other bytes", [&] { vouch_for_output(writes(), row_path, hex64('9')); }, refusal},
        {"published there under another folder's name",
         [&] { vouch_for_output(writes(), at("data/" + forged_name), forged.files[0].output->sha256); },
         refusal},
        {"published with these bytes (the digest in capitals)",
         [&] {
             std::string upper = forged.files[0].output->sha256;
             for (char& c : upper)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             vouch_for_output(writes(), folder() + "//" + forged_name, upper);
         },
         published()},
    };
    for (const auto& c : cases) {
        c.before();
        EXPECT_EQ(write_text(batch_manifest_to_json(forged), kTerms, {}, false), c.answer) << c.name;
    }
    // The run's later writes keep the row sealed before without the session vouching again (as after a
    // restart), and a row added is judged again.
    writes().vouched.with([](auto& vouched) { vouched.clear(); });
    BatchManifest two = own_rows(in_progress(2));
    EXPECT_EQ(write_text(batch_manifest_to_json(two), kTerms, {}, false),
              "the batch manifest records " + two.files[1].output->name +
                  " as an output, but Kivora did not publish and verify that file with these bytes; nothing "
                  "was sealed");
    EXPECT_EQ(standing().manifest.files.size(), 1u);
    // Reading the folder's productions admits the recorded output only while it holds the recorded bytes.
    EXPECT_FALSE(check_read_allowed(reads(), writes(), row_path).has_value());
    ASSERT_EQ(read_folder().substr(0, 3), "ok:");
    EXPECT_FALSE(check_read_allowed(reads(), writes(), row_path).has_value())
        << "a user's file under a recorded name is not the output the record describes";
}

// A row for an output this side published states what this side recorded when it published it: the verdict
// of the output's report, its seal, its report's schema and the number of removals. A row that says otherwise
// (the page's "all passed, 3 removed" for an output whose report failed) is refused; the true row is sealed.
TEST_F(ManifestWrites, ARowStatesWhatThisSidePublished) {
    kivora_test::EnvGuard env{"HOME"};
    ::setenv("HOME", at("home").c_str(), 1); // the usage log goes there
    register_commit_delivery(commands);
    const std::string name = "f0.redacted.pdf";
    const std::string path = folder_child(folder(), name);
    // A password-protected output (its report beside it, unsealed) whose report did not pass.
    pending_delivery::PendingDelivery d;
    d.report = kivora_seal::audit_v1::AuditReport{};
    d.summary.output_path = path;
    d.summary.audit_log_path = path + ".audit.json";
    d.summary.audit_html_path = path + ".audit.html";
    d.summary.audit_schema = "kivora.audit/v1";
    d.summary.input_sha256 = hex64('1');
    d.summary.all_passed = false;
    const std::string pdf = "%PDF-1.7 plain\n";
    d.bytes.assign(pdf.begin(), pdf.end());
    d.bytes_sha256 = saprel::sha256_hex(pdf);
    const std::string report = "{\"schema\":\"kivora.audit/v1\"}";
    d.audit_json.assign(report.begin(), report.end());
    d.password_protected = true;
    d.output_path = path;
    const std::string sha = d.bytes_sha256;
    auto id = pending_delivery::register_pending_delivery(t.app, std::move(d));
    ASSERT_TRUE(id);
    JsonValue commit = JsonValue::object();
    commit.add_member("deliveryId", JsonValue(*id));
    commit.add_member("gates", JsonValue::array());
    const std::string committed = call("commit_delivery", std::move(commit));
    ASSERT_EQ(committed.substr(0, 3), "ok:") << committed;
    ASSERT_NE(committed.find("\"all_passed\":false"), std::string::npos) << committed;

    // The row as the commit's answer states it.
    BatchManifest truth = in_progress(1);
    kp::Output& out = *truth.files[0].output;
    out.sha256 = sha;
    out.sealed = false;
    out.all_passed = false;
    out.audit_overall.reset();
    out.audit_schema = "kivora.audit/v1";
    out.seal_public_key.reset();
    out.occurrences_removed = 0;
    truth.files[0].source.sha256 = hex64('1');
    truth.totals = kp::compute_batch_totals(truth.files);
    const auto refusal = [&](const std::string& what) {
        return "the batch manifest's row for " + name + " states " + what +
               " otherwise than Kivora recorded when it produced that file; nothing was sealed";
    };
    const struct {
        const char* name;
        std::function<void(FileRow&)> change;
        std::string answer;
    } cases[] = {
        {"all passed", [](FileRow& r) { r.output->all_passed = true; }, refusal("the verdict of its report")},
        {"an overall pass",
         [](FileRow& r) {
             r.output->all_passed = true;
             r.output->audit_overall = kp::OverallStatus::pass;
         },
         refusal("the verdict of its report")},
        {"sealed", [](FileRow& r) { r.output->sealed = true; }, refusal("its seal")},
        {"three removed", [](FileRow& r) { r.output->occurrences_removed = 3; },
         refusal("the number of occurrences removed")},
    };
    for (const auto& c : cases) {
        BatchManifest forged = truth;
        c.change(forged.files[0]);
        forged.totals = kp::compute_batch_totals(forged.files);
        EXPECT_EQ(write_text(batch_manifest_to_json(forged), kTerms, {}, false), c.answer) << c.name;
    }
    EXPECT_EQ(write_text(batch_manifest_to_json(truth), kTerms, {}, false), published());
    EXPECT_FALSE(standing().manifest.files[0].output->all_passed);
}

TEST_F(ManifestWrites, TheCommandSetsTheBuildAndTheMac) {
    BatchManifest sent = in_progress(0);
    sent.terms.mac = hex64('d'); // well-formed, and still replaced
    sent.run.app_version = "";
    sent.run.engine_commit = "";
    EXPECT_EQ(write(sent), published());
    const kp::SealedProduction read = standing();
    EXPECT_EQ(read.key_id, own);
    EXPECT_EQ(read.manifest.run.app_version, t.app.context().product.version.text());
    EXPECT_EQ(read.manifest.run.engine_commit, std::string(engine_commit()));
    EXPECT_EQ(read.manifest.run.engine_commit.size(), 40u);
    EXPECT_EQ(read.manifest.run.engine_commit.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(read.manifest.terms.mac, kp::compute_terms_mac(keys, kTerms, {}));
    EXPECT_FALSE(read.manifest.run.one_time_key);
    // The session that wrote the record may read it back, as the run's verification does.
    EXPECT_TRUE(check_read_allowed(reads(), writes(), manifest_path()).has_value());
}

TEST_F(ManifestWrites, RewritesOfOneRun) {
    const auto of_three = [](std::size_t rows) {
        BatchManifest m = in_progress(rows);
        m.run.files_planned = 3;
        return m;
    };
    ASSERT_EQ(write(of_three(0)), published());
    ASSERT_EQ(write(of_three(2)), published());
    EXPECT_EQ(standing().manifest.files.size(), 2u);
    // Fewer rows, or a changed row, are refused and leave the file as it was; so is a run that changed.
    const Bytes before = file_bytes(std::string(kCurrentManifestName));
    BatchManifest changed = of_three(2);
    changed.files[1].source.bytes = 7;
    EXPECT_EQ(write(of_three(1)), "a rewrite of the production manifest may only add rows");
    EXPECT_EQ(write(changed), "a rewrite of the production manifest may only add rows");
    EXPECT_EQ(write(in_progress(3)), "a rewrite of the production manifest changed what the run is");
    EXPECT_EQ(file_bytes(std::string(kCurrentManifestName)), before);

    BatchManifest final_manifest = of_three(3);
    final_manifest.run.status = RunStatus::complete;
    final_manifest.run.finished_at = "2024-03-01T10:00:00.000Z";
    ASSERT_EQ(write(final_manifest), published());
    EXPECT_EQ(write(final_manifest), "this run's production manifest is already final");

    // A run that neither continues the standing one nor is it.
    EXPECT_EQ(write(in_progress(0, kOtherRunId)),
              "production-manifest.json in the output folder belongs to another run; a batch never replaces "
              "it");
}

// The later writes of a run read again only the rows its last text did not hold, but every text is judged
// whole: earlier rows changed, an earlier row spelt with other white space, a list that ends right after the
// earlier rows. Whatever was published reads back, without anything kept, as the run's rows.
TEST_F(ManifestWrites, EveryTextOfARunIsJudgedWhole) {
    for (std::size_t rows = 0; rows <= 4; ++rows)
        ASSERT_EQ(write(in_progress(rows)), published()) << rows;
    const Bytes before = file_bytes(std::string(kCurrentManifestName));
    const std::string five = batch_manifest_to_json(in_progress(5));
    const std::size_t row_four = five.find("{\"index\":4");
    ASSERT_NE(row_four, std::string::npos);
    const std::string cut = five.substr(0, row_four) + five.substr(five.find("],\"totals\""));
    const auto whole = kp::batch_manifest_from_text(cut);
    ASSERT_FALSE(whole.has_value());
    const struct {
        const char* name;
        std::function<void(BatchManifest&)> change;
    } changes[] = {
        {"an earlier row's source", [](BatchManifest& m) { m.files[1].source.bytes = 7; }},
        {"the first row's output", [](BatchManifest& m) { m.files[0].output->name = "g0.redacted.pdf"; }},
        {"the last earlier row's disposition",
         [](BatchManifest& m) {
             m.files[3].disposition = Disposition::no_occurrences;
             m.files[3].output.reset();
             m.totals = kp::compute_batch_totals(m.files);
         }},
    };
    for (const auto& c : changes) {
        BatchManifest changed = in_progress(5);
        c.change(changed);
        EXPECT_EQ(write(changed), "a rewrite of the production manifest may only add rows") << c.name;
        EXPECT_EQ(write_text(cut), "the batch manifest is malformed: " + whole.error().text) << c.name;
        EXPECT_EQ(file_bytes(std::string(kCurrentManifestName)), before) << c.name;
    }
    const std::string spaced =
        five.substr(0, five.find("{\"index\":1")) + " \n " + five.substr(five.find("{\"index\":1"));
    ASSERT_EQ(write_text(spaced), published());
    ASSERT_EQ(write(in_progress(6)), published());
    BatchManifest expected = in_progress(6);
    const kp::SealedProduction read = standing();
    EXPECT_EQ(read.manifest.files, expected.files);
    EXPECT_EQ(read.manifest.totals, expected.totals);
}

TEST_F(ManifestWrites, OneTimeKeysWhenTheKeychainFails) {
    keystore.fail_with("the keyring is locked");
    BatchManifest sent = in_progress(0);
    sent.terms.mac = hex64('d');
    ASSERT_EQ(write(sent), published());
    EXPECT_TRUE(standing().manifest.run.one_time_key);
    EXPECT_EQ(standing().manifest.terms.mac, std::nullopt);
    EXPECT_NE(standing().key_id, own);
    // A rewrite under one-time keys again: fresh keys, the same run.
    ASSERT_EQ(write(in_progress(1)), published());
    EXPECT_EQ(standing().manifest.files.size(), 1u);
    // Once the keychain answers again the run's record cannot change sides.
    keystore.fail_with("");
    EXPECT_EQ(write(in_progress(2)).substr(0, 48), "this install's seal keys became unavailable (or ");
}

// The installation's keys are kept between the writes of a run, but every write still reads the stored
// seed: a seed replaced or damaged part-way through the run is seen by the very next write.
TEST_F(ManifestWrites, TheStoredSealKeyIsReadAgainByEveryWriteOfARun) {
    ASSERT_EQ(write(in_progress(0)), published());
    ASSERT_EQ(write(in_progress(1)), published());
    const Bytes before = file_bytes(std::string(kCurrentManifestName));
    struct Case {
        std::string stored;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {std::string(64, '8'), "a rewrite of the production manifest changed what the run is"},
        {"not a seed", "this install's seal keys became unavailable (or available) part-way through the run, "
                       "so its record cannot be rewritten; run it again into a new output folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(keystore.write("app.kivora.signing-key", "seal-v2", bytes_of(c.stored)));
        EXPECT_EQ(write(in_progress(2)), c.answer);
        EXPECT_EQ(file_bytes(std::string(kCurrentManifestName)), before);
    }
    // The run's own seed back: the run goes on, sealed with the installation's keys.
    ASSERT_TRUE(keystore.write("app.kivora.signing-key", "seal-v2", bytes_of(std::string(64, '7'))));
    ASSERT_EQ(write(in_progress(2)), published());
    EXPECT_EQ(standing().key_id, own);
    EXPECT_EQ(standing().manifest.files.size(), 2u);
}

TEST_F(ManifestWrites, StandingManifestsThatDoNotVerify) {
    const Bytes unsealed = bytes_of(sealed_manifest_text(in_progress(0)));
    Bytes tampered = seal_with(keys, in_progress(0));
    tampered[tampered.size() / 3] ^= 1;
    for (const Bytes& bytes : {unsealed, tampered}) {
        place(std::string(kCurrentManifestName), bytes);
        EXPECT_EQ(write(in_progress(1)),
                  "production-manifest.json in the output folder does not verify; a batch never replaces it");
        EXPECT_EQ(file_bytes(std::string(kCurrentManifestName)), bytes);
    }
}

TEST_F(ManifestWrites, AContinuationKeepsTheStandingManifest) {
    BatchManifest earlier = in_progress(1);
    earlier.run.status = RunStatus::complete;
    earlier.run.files_planned = 1;
    earlier.run.finished_at = "2024-03-01T10:00:00.000Z";
    earlier.terms.mac = kp::compute_terms_mac(keys, kTerms, {});
    earlier.files[0].output->seal_public_key = own;
    const Bytes standing_bytes = seal_with(keys, earlier);
    BatchManifest next = in_progress(0, kOtherRunId);
    next.run.resumes = kRunId;
    const std::string kept = kept_manifest_name(kRunId);

    // The kept name holds another file: refused, nothing replaced.
    place(std::string(kCurrentManifestName), standing_bytes);
    place(kept, bytes_of("something else"));
    EXPECT_EQ(write(next),
              folder_child(folder(), kept) + " already exists and differs from the manifest it would keep");
    EXPECT_EQ(file_bytes(std::string(kCurrentManifestName)), standing_bytes);

    // No file there: the standing bytes are kept under the run id, then replaced.
    std::filesystem::remove(dir_ / "out" / kept);
    ASSERT_EQ(write(next), published());
    EXPECT_EQ(file_bytes(kept), standing_bytes);
    EXPECT_EQ(standing().manifest.run.id, kOtherRunId);

    // An earlier attempt already kept it byte for byte: the write goes on.
    place(std::string(kCurrentManifestName), standing_bytes);
    ASSERT_EQ(write(next), published());
    EXPECT_EQ(file_bytes(kept), standing_bytes);

    // Under one-time keys this installation cannot vouch for the production it would continue.
    place(std::string(kCurrentManifestName), standing_bytes);
    keystore.fail_with("the keyring is locked");
    const std::string refused = write(next);
    EXPECT_TRUE(refused.starts_with("production-manifest.json: it records an earlier production into this "
                                    "output folder that Kivora cannot continue right now"))
        << refused;
    EXPECT_EQ(file_bytes(std::string(kCurrentManifestName)), standing_bytes);
}

TEST_F(ManifestWrites, AManifestChangedBetweenWritesIsJudgedAgain) {
    // A write need not verify again the manifest the last write published, but only while the file still
    // holds those bytes: whatever happened to it in between, the next write judges what is there.
    const std::string name(kCurrentManifestName);
    const std::filesystem::path file = dir_ / "out" / name;
    // The manifest written, sealed again with a row the run never wrote.
    const auto altered = [&] {
        BatchManifest m = standing().manifest;
        m.files[1].source.bytes = 7;
        return seal_with(keys, m);
    };
    const auto flipped = [](Bytes bytes) {
        bytes[bytes.size() / 3] ^= 1;
        return bytes;
    };
    const auto renamed_over = [&](const Bytes& bytes) {
        place("replacement", bytes);
        std::filesystem::rename(dir_ / "out" / "replacement", file);
    };
    const std::string does_not_verify =
        "production-manifest.json in the output folder does not verify; a batch never replaces it";
    const struct {
        const char* name;
        std::function<void(const Bytes&)> change;
        std::string answer;
    } cases[] = {
        {"one byte changed in place, its time put back",
         [&](const Bytes& written) {
             const auto time = std::filesystem::last_write_time(file);
             place(name, flipped(written));
             std::filesystem::last_write_time(file, time);
         },
         does_not_verify},
        {"a changed copy renamed over it", [&](const Bytes& written) { renamed_over(flipped(written)); },
         does_not_verify},
        {"another sealed manifest of the run, in place", [&](const Bytes&) { place(name, altered()); },
         "a rewrite of the production manifest may only add rows"},
        {"another sealed manifest of the run, renamed over it",
         [&](const Bytes&) { renamed_over(altered()); },
         "a rewrite of the production manifest may only add rows"},
        {"its own bytes, renamed over it", [&](const Bytes& written) { renamed_over(written); }, published()},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        ASSERT_EQ(write(in_progress(0)), published()) << c.name;
        ASSERT_EQ(write(in_progress(2)), published()) << c.name;
        const Bytes written = file_bytes(name);
        c.change(written);
        const Bytes changed = file_bytes(name);
        EXPECT_EQ(write(in_progress(3)), c.answer) << c.name;
        if (c.answer != published()) {
            EXPECT_EQ(file_bytes(name), changed) << c.name;
            // The manifest put back as it was written: the run goes on.
            place(name, written);
            EXPECT_EQ(write(in_progress(3)), published()) << c.name;
        }
        EXPECT_EQ(standing().manifest.files.size(), 3u) << c.name;
    }
}

TEST_F(ManifestWrites, OverlappingWritesKeepEveryRow) {
    // Writers of one run, each with one row more than the next; whichever order they run in, a writer
    // with fewer rows than the manifest it finds is refused, so the longest manifest stands at the end.
    constexpr std::size_t writers = 6;
    for (int round = 0; round < 3; ++round) {
        std::filesystem::remove(dir_ / "out" / std::string(kCurrentManifestName));
        ASSERT_EQ(write(in_progress(0)), published());
        std::vector<std::string> answers(writers);
        std::vector<std::thread> threads;
        for (std::size_t w = 0; w < writers; ++w)
            threads.emplace_back([&, w] { answers[w] = write(in_progress(writers - w)); });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(answers[0], published());
        for (const std::string& answer : answers)
            EXPECT_TRUE(answer == published() ||
                        answer == "a rewrite of the production manifest may only add rows")
                << answer;
        EXPECT_EQ(standing().manifest.files.size(), writers) << "round " << round;
    }
}

// The output folder is moved away and replaced by another folder, then by a link to one, between choosing
// it and writing the manifest: the write names the reason and nothing lands anywhere.
TEST_F(ManifestWrites, AChosenFolderMovedAwayAndReplacedTakesNothing) {
    fs::create_directory(dir_ / "elsewhere");
    kivora_test::with_folder_replaced(dir_ / "out", dir_ / "elsewhere", [&] {
        EXPECT_EQ(write(in_progress(1)),
                  "cannot resolve destination directory: " + std::string(folder_replaced_reason));
    });
    EXPECT_EQ(write(in_progress(1)), published());
}

TEST_F(ManifestWrites, TooLargeToReadBackIsNeverPublished) {
    BatchManifest first = in_progress(0);
    first.run.files_planned = 100;
    ASSERT_EQ(write(first), published());
    const Bytes before = file_bytes(std::string(kCurrentManifestName));
    // Rows with names long enough to pass 64 MiB once written out.
    const BatchManifest big =
        in_progress(100, kRunId, [](std::size_t i) { return fmt::format("{:0>240000}", i); });
    // Sealing 64 MiB takes longer than a command answer is awaited here: the writer is called directly.
    const ManifestWriteRequest request{folder(), batch_manifest_to_json(big), kTerms, {}};
    for (const FileRow& row : big.files)
        vouch_for_output(writes(), folder_child(folder(), row.output->name), row.output->sha256);
    const SealKeySource source{keystore, std::filesystem::path(at("data")) / "app.kivora"};
    const auto written =
        write_batch_manifest(writes(), source, BuildIdentity{"1.0.0", std::string(40, 'a')}, request);
    const std::string answer = written ? *written : written.error();
    EXPECT_EQ(answer, std::string(kManifestTooLarge));
    EXPECT_EQ(file_bytes(std::string(kCurrentManifestName)), before);
}

} // namespace

} // namespace production_write_test
