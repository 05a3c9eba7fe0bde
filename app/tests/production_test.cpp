// The folder-run commands that read productions and the rules by which a new manifest may replace the
// one in an output folder: rewrites, continuations, the chain of kept manifests and the Bates numbers
// they gave out, also for rows a continuing run adds in a later rewrite.
#include "production_commands_fixture.hpp"
#include "test_support.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/production/commands.hpp"
#include "kivora_lib/production/continuation.hpp"
#include "kivora_seal/production/sealed.hpp"
#include "kivora_seal/production/terms_mac.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "kivora_verify/production/manifest_file.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "platform/memory_keystore.hpp"
#include "saprel/digest.hpp"
#include "testing/child_folder_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace production_test {

namespace {

using namespace production_commands_fixture;
using production_commands_fixture::production;

// Follows one term list through the command: refused without a click, answered after one, answered
// again without a new one, and refused as soon as the list differs. Bad arguments and a locked
// keystore come last, because the keystore stays failing from then on.
TEST_F(Productions, TermsMacCommand) {
    JsonValue terms =
        kivora_base::parse_json(
            R"([{"text":"aa","label":"X","case_sensitive":true,"whole_word":false,"regex":false}])")
            .value();
    JsonValue args = JsonValue::object();
    args.add_member("terms", terms);
    args.add_member("exclusions", JsonValue(kivora_base::JsonArray{JsonValue("Mr aa")}));
    // A new list is answered only for the user's click (on Start), and then again without one.
    const std::string no_click = std::string(no_user_action_refusal);
    EXPECT_EQ(call("batch_terms_mac", args), no_click);
    note_user_action(t.app);
    const std::string first = call("batch_terms_mac", args);
    // The same list as the JSON above. The expected value is computed with the fixture's keys, so
    // the command passes only if it took its keys from this keystore and read each flag into the
    // right place.
    const std::vector<kivora_seal::production::RunTerm> list = {{"aa", "X", true, false, false}};
    const std::vector<std::string> exclusions = {"Mr aa"};
    EXPECT_EQ(first, "ok:\"" + kivora_seal::production::compute_terms_mac(keys, list, exclusions) + "\"");
    EXPECT_EQ(call("batch_terms_mac", args), first);
    // Members keep the order in which they were added, so index 1 is the exclusions. Changing
    // these alone already makes a new list, and the one click noted above does not cover it.
    JsonValue other = args;
    other.as_object()[1].value = JsonValue(kivora_base::JsonArray{JsonValue("Mrs aa")});
    EXPECT_EQ(call("batch_terms_mac", other), no_click);

    JsonValue bad =
        kivora_base::parse_json(
            R"({"terms":[{"text":"aa","label":"","case_sensitive":true,"whole_word":false}],"exclusions":[]})")
            .value();
    // Counted before the call, to show that arguments which do not parse are refused without the
    // keystore being touched.
    const auto calls_before = keystore.calls().size();
    EXPECT_EQ(call("batch_terms_mac", bad),
              "invalid args `terms` for command `batch_terms_mac`: missing field `regex`");
    EXPECT_EQ(keystore.calls().size(), calls_before);

    // A keystore that cannot be read gives null, not an error, even for a list answered a moment
    // ago: the earlier answer is not handed out again.
    keystore.fail_with("the keyring is locked");
    EXPECT_EQ(call("batch_terms_mac", args), "ok:null");
}

TEST_F(Productions, ReadingTheCurrentManifest) {
    // A kept manifest alone does not make a current production: without production-manifest.json
    // the answer is null, though run 7 is sealed with this installation's own keys.
    place(kept_manifest_name(run_id(7)), seal_with(keys, production(7, std::nullopt, own)));
    EXPECT_EQ(read_folder(), "ok:null");

    const BatchManifest latest = production(1, std::nullopt, own);
    place("production-manifest.json", seal_with(keys, latest));
    const std::string answer = read_folder();
    // seal_with() returns the stored bytes for the same keys and text, so this reads exactly what
    // was placed and the whole answer can be compared as text.
    auto sealed = kivora_verify::production::read_sealed_batch_manifest(seal_with(keys, latest));
    JsonValue expected = JsonValue::object();
    expected.add_member("latest", kivora_verify::production::sealed_production_to_value(*sealed));
    expected.add_member("earlier", JsonValue::array());
    EXPECT_EQ(answer, "ok:" + kivora_base::write_json_compact(expected));

    // The file has not changed; what is missing is the key to compare it with. The refusal
    // therefore says "right now" and tells the user what to unlock, unlike the lasting refusals in
    // the next test.
    keystore.fail_with("the keyring is locked");
    EXPECT_EQ(read_folder(),
              "production-manifest.json in the output folder: it records an earlier production into "
              "this output folder that Kivora cannot continue right now, because this copy of Kivora "
              "could not read its own signing keys from the system keychain. If the keychain is locked "
              "or access was refused, unlock it or allow Kivora, then choose the folder again");
}

TEST_F(Productions, CurrentManifestsThatCannotBeUsed) {
    const std::string prefix =
        "production-manifest.json in the output folder: it records an earlier production into "
        "this output folder that Kivora cannot continue";
    // The manifest itself will be sealed with the right keys, so that the refusal can come only
    // from the one output that names no key.
    BatchManifest unsealed_output = production(1, std::nullopt, own);
    unsealed_output.files[0].output->seal_public_key.reset();
    const struct {
        const char* name;
        Bytes bytes;
        std::string answer;
    } cases[] = {
        {"unsealed", bytes_of(sealed_manifest_text(production(1, std::nullopt, own))),
         "production-manifest.json in the output folder cannot be trusted, so Kivora will not use it (the "
         "manifest "
         "carries no seal)"},
        {"one-time keys", seal_with(keys, production(1, std::nullopt, own), true),
         prefix + ", because it was sealed with temporary keys (one-time keys)"},
        {"another installation", seal_with(other_keys(), production(1, std::nullopt, own)),
         prefix + ", because it was sealed by another copy of Kivora, not this one"},
        {"an output without seal key", seal_with(keys, unsealed_output),
         prefix +
             ", because at least one of its outputs was not sealed with this copy of Kivora's keys: it was "
             "sealed with temporary keys (one-time keys), which happens when the system keychain could not "
             "be "
             "read, or with another copy's keys, or it was not sealed at all"},
    };
    // Each case overwrites the file of the one before. The one-time case uses this installation's
    // own keys with just the flag set, so matching keys are not enough to continue a production.
    for (const auto& c : cases) {
        place("production-manifest.json", c.bytes);
        EXPECT_EQ(read_folder(), c.answer) << c.name;
    }
    // mkfifo fails if the name exists, so the last case's file has to go first.
    std::filesystem::remove(dir_ / "out" / "production-manifest.json");
    ASSERT_EQ(::mkfifo((dir_ / "out" / "production-manifest.json").c_str(), 0600), 0);
    // A plain blocking open of a FIFO that nobody writes to would wait for ever. The time limit
    // shows that the command finds out the file type without such a wait.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(read_folder(), "the production manifest is not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A folder no dialog chose.
    JsonValue args = JsonValue::object();
    // This path was never recorded as a choice in a dialog, so the read gate refuses it whatever
    // it holds.
    args.add_member("outputDir", at("data"));
    EXPECT_EQ(call("read_batch_manifest", std::move(args)), std::string(read_not_approved_refusal));
}

// After a restart nothing in the output folder was written by this session: reading the chosen folder's
// productions lets the page read back the outputs they record, and nothing else.
TEST_F(Productions, TheOutputsOfTheFoldersOwnProductionsMayBeReadBack) {
    // Each output recorded with the digest of the bytes placed under its name (its name's text).
    const auto recorded = [](BatchManifest m) {
        for (FileRow& row : m.files)
            if (row.output) row.output->sha256 = saprel::sha256_hex(std::string_view(row.output->name));
        return m;
    };
    // Run 2 resumes 1 and 1 resumes 0, but the manifest of run 0 is sealed with other keys. The
    // chain therefore ends at run 1, and the output of run 0 stays unreadable although its bytes
    // match the digest.
    BatchManifest earlier = production(1, run_id(0), own);
    earlier.files[0].output->name = "first.redacted.pdf";
    earlier.files[1].output->name = "changed.redacted.pdf";
    BatchManifest foreign = production(0, std::nullopt, own);
    foreign.files[0].output->name = "foreign.redacted.pdf";
    place("production-manifest.json", seal_with(keys, recorded(production(2, run_id(1), own))));
    place_kept(recorded(earlier));
    place_kept(recorded(foreign), &other_keys());
    for (const char* name : {"a.redacted.pdf", "b.redacted.pdf", "first.redacted.pdf", "foreign.redacted.pdf",
                             "a.redacted.pdf.audit.json", "stray.pdf"})
        place(name, bytes_of(std::string(name)));
    place("changed.redacted.pdf", bytes_of("other bytes than the ones recorded"));
    const auto readable = [&](const std::string& name) {
        return check_read_allowed(reads(), writes(), folder_child(folder(), name)).has_value();
    };
    EXPECT_FALSE(readable("a.redacted.pdf")) << "nothing is readable before the productions are read";
    // This call does more than compare: reading the productions is what admits their outputs for
    // reading. It is a fatal assertion because the cases below mean nothing if the chain is not
    // the expected one.
    ASSERT_EQ(chain_ids(own), run_id(2) + ": " + run_id(1));
    const struct {
        const char* name;
        bool readable;
    } cases[] = {
        {"a.redacted.pdf", true},             // the latest production's output
        {"b.redacted.pdf", true},             // carried by it
        {"first.redacted.pdf", true},         // an earlier production's output
        {"changed.redacted.pdf", false},      // recorded, but the file there holds other bytes now
        {"foreign.redacted.pdf", false},      // recorded only by a manifest another installation sealed
        {"a.redacted.pdf.audit.json", false}, // beside an output, recorded by none
        {"stray.pdf", false},                 // lies in the folder
        {"production-manifest.json", false},  // read natively only
    };
    for (const auto& c : cases)
        EXPECT_EQ(readable(c.name), c.readable) << c.name;
    // Only files of a folder chosen for output: the same manifest read from another folder admits nothing.
    EXPECT_FALSE(check_read_allowed(reads(), writes(), at("a.redacted.pdf")).has_value());
}

// Runs 0 to 69 each resume the one before, and 69 is the current one, which leaves 69 earlier
// runs, more than the answer holds.
TEST_F(Productions, SeventyResumedRunsAnswerTheSixtyFourNearest) {
    for (int k = 0; k < 70; ++k) {
        BatchManifest m = production(k, k == 0 ? std::nullopt : std::optional(run_id(k - 1)), own);
        if (k == 69)
            place("production-manifest.json", seal_with(keys, m));
        else
            place_kept(m);
    }
    std::string expected = run_id(69) + ":";
    // From 68 down to 5 makes 64 ids, nearest first. Runs 4 to 0 are left out without an error.
    for (int k = 68; k >= 5; --k)
        expected += " " + run_id(k);
    EXPECT_EQ(chain_ids(own), expected);
}

// The reading side shows what it can: a link that cannot be followed ends the list and gives no
// error. The write path in ChainOnTheWritePath refuses instead. Each step below replaces one kept
// file and leaves the others as they were.
TEST_F(Productions, ChainsEndSilentlyAtCyclesAndBadLinks) {
    // 3 resumes 2, 2 resumes 1, 1 resumes 2 (a cycle).
    place("production-manifest.json", seal_with(keys, production(3, run_id(2), own)));
    place_kept(production(2, run_id(1), own));
    place_kept(production(1, run_id(2), own));
    // The walk goes 3, 2, 1 and would come to 2 again; a run already listed ends it, so no id
    // appears twice.
    EXPECT_EQ(chain_ids(own), run_id(3) + ": " + run_id(2) + " " + run_id(1));
    // 1 resumes the current run.
    place_kept(production(1, run_id(3), own));
    // The current run counts as visited too, so the link from 1 back to 3 ends the chain just as
    // the one to 2 did.
    EXPECT_EQ(chain_ids(own), run_id(3) + ": " + run_id(2) + " " + run_id(1));
    // 1 kept under 1's name but recording run 4.
    place(kept_manifest_name(run_id(1)), seal_with(keys, production(4, std::nullopt, own)));
    // The file name alone proves nothing: the run id inside has to be the one the link asked for,
    // so 1 drops out and run 4 does not take its place.
    EXPECT_EQ(chain_ids(own), run_id(3) + ": " + run_id(2));
    // 2 sealed by another installation.
    place_kept(production(2, run_id(1), own), &other_keys());
    // A manifest that cannot be used also cuts off what lies behind it, since the link to the next
    // run is read from it.
    EXPECT_EQ(chain_ids(own), run_id(3) + ":");
    std::filesystem::remove(dir_ / "out" / kept_manifest_name(run_id(2)));
    EXPECT_EQ(chain_ids(own), run_id(3) + ":");
}

// Rewrites and continuations.

TEST(ProductionRewrite, RewriteRefusals) {
    // The standing manifest of run 1, still in progress: no finish time and one row short of
    // production(1). With files_planned at 3 it agrees with the complete manifest that the second
    // case puts in its place.
    const BatchManifest s = [] {
        BatchManifest m = production(1, std::nullopt, kKeyId);
        m.run.status = RunStatus::in_progress;
        m.run.finished_at.reset();
        m.files.pop_back();
        m.run.files_planned = 3;
        return m;
    }();
    const std::string only_add = "a rewrite of the production manifest may only add rows";
    const std::string changed = "a rewrite of the production manifest changed what the run is";
    const struct {
        const char* name;
        std::function<void(BatchManifest&)> edit;
        std::optional<std::string> refusal;
    } cases[] = {
        {"same", [](BatchManifest&) {}, std::nullopt},
        {"final and one more row",
         [](BatchManifest& n) {
             n = production(1, std::nullopt, kKeyId);
             // The program that finishes a run may differ from the one that began it: these two
             // fields can change where started_at or files_planned cannot.
             n.run.app_version = "9.9.9";
             n.run.engine_commit = std::string(40, '0');
         },
         std::nullopt},
        {"fewer rows", [](BatchManifest& n) { n.files.pop_back(); }, only_add},
        {"an earlier row changed",
         [](BatchManifest& n) {
             // The standing row has 101 to 105. Rows already written are fixed, so a change inside
             // one is refused in the same words as a missing row.
             n.files[0].bates = BatesRange{1, 4};
         },
         only_add},
        {"started_at", [](BatchManifest& n) { n.run.started_at = "2024-03-01T09:00:01Z"; }, changed},
        {"files_planned", [](BatchManifest& n) { n.run.files_planned = 4; }, changed},
        {"template case", [](BatchManifest& n) { n.naming.template_ = "{Name}.redacted"; }, changed},
        {"another mac", [](BatchManifest& n) { n.terms.mac = hex64('9'); }, changed},
        {"mac on one side only", [](BatchManifest& n) { n.terms.mac.reset(); },
         "this install's seal keys became unavailable (or available) part-way through the run, so its record "
         "cannot "
         "be rewritten; run it again into a new output folder"},
        {"another run", [](BatchManifest& n) { n.run.id = run_id(2); },
         "production-manifest.json in the output folder belongs to another run; a batch never replaces it"},
        {"another run resuming a third",
         [](BatchManifest& n) {
             // The standing manifest is run 1, so resuming run 3 gives no right to replace it. In
             // the next case the new run resumes run 1 itself and is let through.
             n.run.id = run_id(2);
             n.run.resumes = run_id(3);
         },
         "production-manifest.json in the output folder belongs to another run; a batch never replaces it"},
        {"a continuation",
         [](BatchManifest& n) {
             n.run.id = run_id(2);
             n.run.resumes = run_id(1);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh copy of s, so no edit carries over to the next.
        BatchManifest n = s;
        c.edit(n);
        EXPECT_EQ(rewrite_refusal(s, n), c.refusal) << c.name;
    }
    BatchManifest final_s = production(1, std::nullopt, kKeyId);
    // Even an identical manifest is refused once the standing one is final, whereas the case
    // "same" passes because s is still in progress.
    EXPECT_EQ(rewrite_refusal(final_s, final_s), "this run's production manifest is already final");
}

TEST(ProductionRewrite, BatesContinuation) {
    const BatchManifest s = production(1, std::nullopt, kKeyId);  // gave out 101 to 109
    const BatchManifest c0 = production(0, std::nullopt, kKeyId); // gave out 1 to 9
    // Builds run 2 as the continuation of run 1, with the case's rows in place of its own. The
    // numbering settings stay those of production(), so the cases differ in their rows alone.
    const auto continuing = [&](std::vector<FileRow> rows) {
        BatchManifest n = production(2, run_id(1), kKeyId);
        n.files = std::move(rows);
        return n;
    };
    // An output taken over from run 1 with its recorded range, 101 to 105. It lies below the
    // highest number given out, yet is allowed because it is not a new output.
    FileRow carried = s.files[0];
    carried.disposition = Disposition::already_produced;
    const std::string reuse = "a new output would reuse a Bates number the earlier run gave out";
    const std::string not_recorded =
        "a carried output is not recorded in the earlier production, so its Bates range cannot be checked";
    const struct {
        const char* name;
        std::vector<FileRow> rows;
        std::optional<std::string> refusal;
    } cases[] = {
        {"after the highest", {produced_row(0, "n", 110, 112)}, std::nullopt},
        {"reusing the highest", {produced_row(0, "n", 109, 112)}, reuse},
        {"below, in a gap", {produced_row(0, "n", 50, 52)}, reuse},
        {"a carried output as recorded", {carried, produced_row(1, "n", 110, 110)}, std::nullopt},
        {"a carried output with another range",
         {[&] {
             // The end is 104 where run 1 recorded 105, so the row no longer agrees with the
             // record.
             FileRow r = carried;
             r.bates = BatesRange{101, 104};
             return r;
         }()},
         "a carried output's Bates range differs from the one recorded"},
        {"a carried output only the chain records",
         {[&] {
             // Under this name s records no output, so there is nothing to compare the range 101
             // to 105 with, and the row is refused.
             FileRow r = carried;
             r.output->name = "only-in-chain.pdf";
             return r;
         }()},
         not_recorded},
        {"a carried row without range",
         {[&] {
             // Just as unknown by name, but without a range there is nothing to check, so the row
             // passes.
             FileRow r = carried;
             r.bates.reset();
             r.output->name = "unknown.pdf";
             return r;
         }()},
         std::nullopt},
    };
    const std::vector<BatchManifest> chain = {c0};
    for (const auto& c : cases)
        EXPECT_EQ(bates_continuation_refusal(s, chain, continuing(c.rows)), c.refusal) << c.name;

    BatchManifest other_numbering = continuing({});
    // There are no rows here, so the refusal comes from the numbering settings alone, before any
    // number could clash.
    other_numbering.bates->digits = 7;
    const std::string differently =
        "the earlier production into this folder numbered its pages differently (or not "
        "at all), so this run cannot continue its Bates sequence";
    EXPECT_EQ(bates_continuation_refusal(s, chain, other_numbering), differently);
    BatchManifest unnumbered = continuing({});
    unnumbered.bates.reset();
    EXPECT_EQ(bates_continuation_refusal(s, chain, unnumbered), differently);
    // If neither side numbers its pages there is no sequence to continue, and nothing to refuse.
    BatchManifest s_unnumbered = first_manifest();
    EXPECT_EQ(bates_continuation_refusal(s_unnumbered, {}, unnumbered), std::nullopt);
    // Nothing given out yet: any start.
    BatchManifest s_empty = s;
    for (FileRow& r : s_empty.files)
        r.bates.reset(), r.output.reset(), r.disposition = Disposition::no_occurrences;
    EXPECT_EQ(bates_continuation_refusal(s_empty, {}, continuing({produced_row(0, "n", 1, 2)})),
              std::nullopt);
}

TEST_F(Productions, ChainOnTheWritePath) {
    const BatchManifest s = production(3, run_id(2), own);
    place_kept(production(2, run_id(1), own));
    place_kept(production(1, std::nullopt, own));
    // s is handed over from memory and never placed; the files read are those of runs 2 and 1,
    // nearest first.
    auto chain = read_production_chain(writes(), folder(), s, run_id(4), own);
    ASSERT_TRUE(chain) << chain.error();
    ASSERT_EQ(chain->size(), 2u);
    EXPECT_EQ((*chain)[1].run.id, run_id(1));
    // A standing manifest without numbering reads nothing.
    BatchManifest plain = s;
    plain.bates.reset();
    EXPECT_EQ(read_production_chain(writes(), folder(), plain, run_id(4), own)->size(), 0u);

    // Each step below spoils or restores the manifest of run 1 and asks again. A gap is an error
    // here, because numbers given out by a run that cannot be read could otherwise be used twice.
    const auto refusal = [&](const std::optional<std::string>& key) {
        auto c = read_production_chain(writes(), folder(), s, run_id(4), key);
        return c ? std::string("ok") : c.error();
    };
    const std::string unreadable = std::string(kChainUnreadable);
    // Sealed with fresh keys: not this installation's.
    place_kept(production(1, std::nullopt, own), &other_keys());
    EXPECT_EQ(refusal(own), unreadable);
    // Numbered differently.
    BatchManifest seven = production(1, std::nullopt, own);
    seven.bates->digits = 7;
    place_kept(seven);
    EXPECT_EQ(refusal(own), unreadable);
    // Missing.
    std::filesystem::remove(dir_ / "out" / kept_manifest_name(run_id(1)));
    EXPECT_EQ(refusal(own), unreadable);
    // With the file back the same call succeeds, so the refusals before came from that one
    // manifest.
    place_kept(production(1, std::nullopt, own));
    EXPECT_EQ(refusal(own), "ok");
    // Without a fingerprint no kept manifest can be recognised as this installation's, so the
    // chain counts as unreadable although the files are in order.
    EXPECT_EQ(refusal(std::nullopt), unreadable);
    // A folder the write gate does not know.
    auto gated = read_production_chain(writes(), at("data"), s, run_id(4), own);
    ASSERT_FALSE(gated);
    EXPECT_EQ(gated.error(), std::string(write_not_approved_refusal));
}

// A continuing run's first write has no rows; the rows it adds later are held to the earlier numbers.
TEST_F(Productions, RowsAddedByAContinuingRunAreCheckedAgainstTheKeptProductions) {
    place_kept(production(1, std::nullopt, own)); // gave out 101 to 109
    // The manifest as a continuing run first writes it: in progress, without rows, and with totals
    // cleared to match.
    BatchManifest standing = production(2, run_id(1), own);
    standing.run.status = RunStatus::in_progress;
    standing.run.finished_at.reset();
    standing.files.clear();
    standing.totals = Totals{};
    BatchManifest fresh = standing;
    fresh.files.push_back(produced_row(0, "n", 105, 110));
    // By itself rewrite_refusal() accepts the new row, since the run is the same and a row was
    // only added. That 105 to 110 runs into the earlier 101 to 109 is found by the check below,
    // which reads the kept manifests.
    EXPECT_EQ(rewrite_refusal(standing, fresh), std::nullopt);
    EXPECT_EQ(continuing_rewrite_refusal(writes(), folder(), standing, fresh, own),
              "a new output would reuse a Bates number the earlier run gave out");
    fresh.files[0].bates = BatesRange{110, 112};
    EXPECT_EQ(continuing_rewrite_refusal(writes(), folder(), standing, fresh, own), std::nullopt);
    // The rows already standing are not checked again; the kept manifest must still be there and ours.
    standing.files = fresh.files;
    fresh.files.push_back(produced_row(1, "m", 113, 113));
    EXPECT_EQ(continuing_rewrite_refusal(writes(), folder(), standing, fresh, own), std::nullopt);
    place_kept(production(1, std::nullopt, own), &other_keys());
    EXPECT_EQ(continuing_rewrite_refusal(writes(), folder(), standing, fresh, own),
              std::string(kChainUnreadable));
    // A run that resumes nothing, or numbers nothing, is not affected.
    fresh.run.resumes.reset();
    standing.run.resumes.reset();
    EXPECT_EQ(continuing_rewrite_refusal(writes(), folder(), standing, fresh, own), std::nullopt);
}

} // namespace

} // namespace production_test
