/*
 * Runs the commit_delivery command on real files under the fixture's folder and checks its answer,
 * its warnings and the names left on disk. A test records the user's path choice, registers a
 * pending delivery, either a small hand-made one or one staged by redact_pdf, and commits it by id
 * with a list of check outcomes. Once its arguments are accepted, the commit takes the delivery
 * out of the shared store, so anything a test needs from the delivery must be read before.
 * Refusals are told apart by their exact text, and outputs staged by redact_pdf are also read with
 * outside tools.
 */
#include "kivora_lib/delivery_commit.hpp"

#include "base/json_writer.hpp"
#include "kivora_audit/anchor_record.hpp"
#include "kivora_lib/message_box.hpp"
#include "kivora_lib/original_guard.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_lib/timestamp_commands.hpp"
#include "redaction_commands_fixture.hpp"
#include "replaced_folder.hpp"
#include "saprel/digest.hpp"
#include "stub_tsa_process.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace delivery_commit_test {

namespace {

using namespace kivora_lib;
using namespace redaction_commands_fixture;
using kivora_base::JsonValue;
using kivora_testing::run_tool_with;
using pending_delivery::PendingDelivery;
namespace fs = std::filesystem;

// Builds one check outcome in its object form. Without targets the member is left out, not written
// as 0, so the command's own handling of an absent count is what gets tested.
JsonValue outcome(std::string_view gate, bool passed, std::string sha,
                  std::optional<std::uint32_t> targets = {}) {
    JsonValue g = JsonValue::object();
    g.add_member("gate", JsonValue(std::string(gate)));
    g.add_member("passed", JsonValue(passed));
    g.add_member("bytes_sha256", JsonValue(std::move(sha)));
    if (targets) g.add_member("targets", JsonValue(static_cast<std::uint64_t>(*targets)));
    return g;
}

JsonValue list(std::initializer_list<JsonValue> items) {
    JsonValue out = JsonValue::array();
    for (const JsonValue& item : items)
        out.push_back(item);
    return out;
}

// Changes ASCII letters only: 'a' is 97 and becomes 65, 'A'. The digits of a hex digest stay as
// they are, so the result is the same digest in upper case.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

// Every name in folder, sorted (links and folders included, not followed).
std::vector<std::string> names_in(const fs::path& folder) {
    // Directory iteration has no fixed order, so the names are sorted to let tests compare the
    // whole list.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Adds an output folder and short forms for the steps of a commit: approve a path with out(),
// build a delivery with classical() or redact(), register it with hold() and publish it with
// commit(). A delivery from redact() is registered already and must not go through hold().
class CommitDelivery : public RedactionCommandsTest {
protected:
    void SetUp() override {
        RedactionCommandsTest::SetUp();
        fs::create_directory(out_dir());
    }
    fs::path out_dir() const { return dir_ / "out"; }
    // Each call counts as a new choice in a save dialog. It therefore approves the path for
    // writing and also frees a path that holds a verified output, so a test about a missing choice
    // has to build its path from out_dir() instead.
    std::string out(const std::string& name) {
        const std::string path = (out_dir() / name).string();
        record_save_dialog_choice(*approved_write_paths(t.app), path);
        return path;
    }

    // A password-protected delivery of the given bytes: the publisher checks only that they read back
    // equal, so the sidecar rules can be tried on small files.
    PendingDelivery classical(const std::string& path, std::string bytes = "%PDF-1.7 plain\n") {
        // The digest is taken from the same bytes that are staged, and both sidecar paths are
        // derived from the output path. No required checks and no timestamp server are set here; a
        // test that needs them sets them before hold().
        PendingDelivery d;
        d.report = kivora_seal::audit_v1::AuditReport{};
        d.summary.output_path = path;
        d.summary.audit_log_path = path + ".audit.json";
        d.summary.audit_html_path = path + ".audit.html";
        d.summary.audit_schema = "kivora.audit/v1";
        d.bytes.assign(bytes.begin(), bytes.end());
        d.bytes_sha256 = saprel::sha256_hex(bytes);
        const std::string report = "{\"schema\":\"kivora.audit/v1\"}";
        d.audit_json.assign(report.begin(), report.end());
        d.password_protected = true;
        d.output_path = path;
        return d;
    }
    // On failure the test is marked as failed and an empty id is returned, so the caller goes on
    // to a refused commit without reading a missing value.
    std::string hold(PendingDelivery d) {
        auto id = pending_delivery::register_pending_delivery(t.app, std::move(d));
        EXPECT_TRUE(id.has_value());
        return id.value_or("");
    }
    // The audit report a pending delivery holds, read without taking the delivery.
    std::string held_audit_json(const std::string& id) {
        auto store = t.app.states().get<pending_delivery::PendingDeliveries>();
        // The pointer from find() belongs to the store, so the text is copied out inside the
        // callback. An unknown id gives an empty string.
        return store->with([&](pending_delivery::PendingDeliveries& s) {
            const PendingDelivery* d = s.find(id);
            return d ? std::string(d->audit_json.begin(), d->audit_json.end()) : std::string();
        });
    }
    // When refuse is not given, refuseIfExists is left out of the arguments altogether, which is a
    // different request from an explicit false.
    CommandResult commit(const std::string& id, JsonValue gates, std::optional<bool> refuse = {}) {
        JsonValue a = JsonValue::object();
        a.add_member("deliveryId", JsonValue(id));
        a.add_member("gates", std::move(gates));
        if (refuse) a.add_member("refuseIfExists", JsonValue(*refuse));
        return invoke("commit_delivery", std::move(a));
    }
    // redact_pdf: the delivery id and the staged bytes' digest.
    std::pair<std::string, std::string> redact(JsonValue args) {
        // The digest is computed from the staged bytes themselves, not read from the answer, so a
        // later match with published_sha256 compares two separate sources. After a failed command
        // both parts are empty, which is why callers assert on the id first.
        auto r = invoke("redact_pdf", std::move(args));
        EXPECT_TRUE(r.has_value()) << r.error();
        if (!r) return {};
        const std::string id = std::get<JsonValue>(*r).find("delivery_id")->as_string();
        return {id, saprel::sha256_hex(bytes_of_delivery(id))};
    }
    // A missing member gives the string <absent>, which is not null, so an is_null() check passes
    // only when the member is there and holds null.
    static JsonValue member(const JsonValue& v, std::string_view key) {
        const JsonValue* m = v.find(key);
        return m ? *m : JsonValue(std::string("<absent>"));
    }
    static std::vector<std::string> warnings_of(const JsonValue& summary) {
        std::vector<std::string> out;
        for (const JsonValue& w : summary.find("warnings")->as_array())
            out.push_back(w.as_string());
        return out;
    }
};

// Each row breaks one or more rules and expects the refusal of the one that comes first. The tail
// of the test then shows the two opposite cases: arguments that cannot be read, which leave the
// delivery in place, and unusual but valid arguments, which publish.
TEST_F(CommitDelivery, ReCheckRulesRefuseInTheirOrderAndConsumeTheDelivery) {
    const std::string bytes = "%PDF-1.7 staged\n";
    const std::string sha = saprel::sha256_hex(bytes);
    struct Case {
        const char* what;
        // The next three fields are copied to the delivery and say what it needs; gates is what
        // the page reports. A row is refused where the two do not agree.
        std::vector<GateKind> required;
        std::uint32_t scanned = 0;
        std::uint32_t ocr_words = 0;
        JsonValue gates;
        std::string answer;
    };
    // A well-formed digest of the right length that does not match the staged bytes.
    const std::string other = std::string(64, '0');
    std::vector<Case> cases;
    // The wrong digest stands first in the list and the failed check second. The answer names the
    // failed check, so failures are looked for across the whole list before digests are compared.
    cases.push_back({"a failed check first, even before a wrong digest",
                     {GateKind::text_survivors},
                     0,
                     0,
                     list({outcome("pii_survivors", true, other), outcome("text_survivors", false, sha)}),
                     "refusing to publish: the TextSurvivors check did not pass — nothing was written"});
    // The delivery counts 0 scanned regions, but the required check raises the number needed to 1.
    // The outcome has no targets and counts as 0, and 0 is less than 1.
    cases.push_back(
        {"scanned regions need at least one target; none given counts as 0",
         {GateKind::scanned_reocr},
         0,
         0,
         list({outcome("scanned_reocr", true, sha)}),
         "refusing to publish: the ScannedReocr check reported 0 verification target(s) for 1 "
         "scanned redaction region(s) — a scanned redaction with nothing to verify against is not "
         "verified; nothing was written"});
    // With 3 regions the first outcome brings 2 targets and the second 9. The refusal reports 2,
    // so a repeated outcome neither adds to the first nor replaces it.
    cases.push_back(
        {"only the first scanned outcome counts",
         {GateKind::scanned_reocr},
         3,
         0,
         list({outcome("scanned_reocr", true, sha, 2), outcome("scanned_reocr", true, sha, 9)}),
         "refusing to publish: the ScannedReocr check reported 2 verification target(s) for 3 "
         "scanned redaction region(s) — a scanned redaction with nothing to verify against is not "
         "verified; nothing was written"});
    // The layer carries 4 words and the outcome confirms 3. The digest matches and the check
    // passed, which leaves the count as the only ground for refusal.
    cases.push_back(
        {"the layer's words must all be confirmed",
         {GateKind::ocr_layer_bound},
         0,
         4,
         list({outcome("ocr_layer_bound", true, sha, 3)}),
         "refusing to publish: the OcrLayerBound check confirmed 3 of the 4 recognised word(s) the "
         "layer carries — the searchable text is not proven to be what the report declares; "
         "nothing was written"});
    // The first outcome has the digest in upper case and is accepted; the second has a leading
    // space and is refused. Letter case is ignored in the comparison, but nothing is trimmed.
    cases.push_back(
        {"a digest with surrounding spaces is another digest",
         {},
         0,
         0,
         list({outcome("stamp_tally", true, upper(sha)), outcome("pii_survivors", true, " " + sha)}),
         "refusing to publish: the PiiSurvivors check was run on different bytes than the ones "
         "pending publication — nothing was written"});
    // Three checks are required and only the middle one is reported, so the answer lists the first
    // and the last. It uses names such as ScannedReocr, while the arguments use scanned_reocr.
    cases.push_back({"every unreported required check is named, in gate order",
                     {GateKind::scanned_reocr, GateKind::text_survivors, GateKind::stamp_tally},
                     0,
                     0,
                     list({outcome("text_survivors", true, sha)}),
                     "refusing to publish: required check(s) [ScannedReocr, StampTally] were not reported — "
                     "nothing was written"});
    for (Case& c : cases) {
        PendingDelivery d = classical(out("doc.pdf"), bytes);
        d.required_gates = c.required;
        d.scanned_regions = c.scanned;
        d.ocr_words = c.ocr_words;
        const std::string id = hold(std::move(d));
        // The row's gates are moved out here, which is why the loop takes the rows by non-const
        // reference; a row can be used once.
        auto r = commit(id, std::move(c.gates));
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.answer) << c.what;
        EXPECT_EQ(bytes_of_delivery(id), "error: " + std::string(pending_delivery::unknown_delivery))
            << c.what << ": a refused commit consumes the delivery";
        // The empty list would pass for a delivery with no required checks, so the answer shows
        // that the id itself is gone.
        auto again = commit(id, list({}));
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), pending_delivery::unknown_delivery);
    }
    // The output folder is still empty after two commits for each row, so no refusal left a
    // partial file or a sidecar behind.
    EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{});

    // Malformed arguments are refused before the delivery is taken.
    const std::string kept = hold(classical(out("doc.pdf"), bytes));
    // The name lacks its final s. It is refused while the arguments are read, and the message
    // lists the accepted names.
    auto unknown = commit(kept, list({outcome("text_survivor", true, sha)}));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_TRUE(unknown.error().starts_with(
        "invalid args `gates` for command `commit_delivery`: unknown variant `text_survivor`, expected one "
        "of "
        "`scanned_reocr`, `pii_survivors`, `text_survivors`, `stamp_tally`, `ocr_layer_bound`"))
        << unknown.error();
    // The staged bytes can still be read under the same id, so a page that sent a malformed
    // request can try again.
    EXPECT_EQ(bytes_of_delivery(kept), bytes);

    // Upper-case digests, repeated and unrequired checks, the array form with or without its targets.
    PendingDelivery d = classical(out("doc.pdf"), bytes);
    d.required_gates = {GateKind::scanned_reocr, GateKind::stamp_tally};
    d.scanned_regions = 2;
    // In the array form the position gives the meaning: check, passed, digest, then the optional
    // targets. This one has three items and stops before the targets.
    JsonValue short_form = list({JsonValue("stamp_tally"), JsonValue(true), JsonValue(sha)});
    JsonValue long_form =
        list({JsonValue("scanned_reocr"), JsonValue(true), JsonValue(upper(sha)), JsonValue(2u)});
    // Not among the required checks, and with a member the command does not know; neither may stop
    // the commit.
    JsonValue extra = outcome("pii_survivors", true, sha);
    extra.add_member("note", JsonValue("ignored"));
    auto r =
        commit(hold(std::move(d)), list({long_form, short_form, extra, outcome("stamp_tally", true, sha)}));
    ASSERT_TRUE(r.has_value()) << r.error();
    // The published digest is in lower case although one outcome gave it in upper case.
    EXPECT_EQ(member(std::get<JsonValue>(*r), "published_sha256").as_string(), sha);
}

// These refusals depend on paths and bytes, not on check outcomes. Each commit therefore reports a
// passed check with the delivery's recorded digest, so that the earlier rules are met and the
// expected one answers.
TEST_F(CommitDelivery, PathGatesAndTheStagedDigestRefuseBeforeAnythingIsWritten) {
    // The file is recorded both as opened and as chosen for saving. Write approval is thus given,
    // and the refusal can only come from the file being the user's original.
    const std::string opened = put("out/opened.pdf", "%PDF-1.4 the user's original\n");
    record_open_dialog_choice(*approved_read_paths(t.app), opened);
    record_save_dialog_choice(*approved_write_paths(t.app), opened);
    // Here the output path itself was not opened, but the sidecar path derived from it was: report
    // gives report.audit.json. The guard has to look at the sidecars as well as at the output.
    const std::string opened_base = (out_dir() / "report").string();
    put("out/report.audit.json", "{}");
    record_open_dialog_choice(*approved_read_paths(t.app), opened_base + ".audit.json");
    record_save_dialog_choice(*approved_write_paths(t.app), opened_base);
    struct Case {
        const char* what;
        PendingDelivery delivery;
        std::string answer;
    };
    std::vector<Case> cases;
    // The path is built from out_dir() because out() would approve it.
    cases.push_back({"not chosen in a save dialog", classical((out_dir() / "unapproved.pdf").string()),
                     std::string(write_not_approved_refusal)});
    cases.push_back({"the opened document", classical(opened), std::string(replaces_original_refusal)});
    cases.push_back(
        {"a sidecar over an opened file", classical(opened_base), std::string(replaces_original_refusal)});
    // The extra byte is added after the digest was recorded: 15 bytes were hashed and 16 are
    // staged. The reported digest still equals the recorded one, so only hashing the bytes again
    // can find the change.
    PendingDelivery changed = classical(out("changed.pdf"));
    changed.bytes.push_back('x');
    cases.push_back({"bytes changed after they were prepared", std::move(changed),
                     "internal error: pending bytes changed since they were prepared"});
    // Taken after the two opened files were put in place, so the comparison sees just what the
    // commits do.
    const auto before = names_in(out_dir());
    for (Case& c : cases) {
        // Copied first, because the delivery is moved into the store on the next line.
        const std::string sha = c.delivery.bytes_sha256;
        auto r = commit(hold(std::move(c.delivery)), list({outcome("stamp_tally", true, sha)}));
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.answer) << c.what;
        EXPECT_EQ(names_in(out_dir()), before) << c.what;
    }
}

// With refuseIfExists set, a name already taken beside the destination stops the whole commit,
// even when the output's own name is free. Each row takes one name and expects it to be the only
// one left afterwards.
TEST_F(CommitDelivery, RefuseIfExistsNeverReplacesTheOutputOrASidecar) {
    const std::string existing = "%PDF-1.4 earlier export\n";
    struct Case {
        const char* what;
        std::string occupied; // the name already taken beside the destination
        bool as_link;
        std::string answer; // "" : the publisher's refusal
    };
    const Case cases[] = {
        {"the destination itself", "doc.pdf", false, ""},
        {"an anchor sidecar, though no anchor is asked for", "doc.pdf.anchor.json", false,
         "refusing to publish: a sidecar from an earlier export already exists beside the destination and "
         "this "
         "output never replaces one (@)"},
        {"a dangling link as the page sidecar", "doc.pdf.audit.html", true,
         "refusing to publish: a sidecar from an earlier export already exists beside the destination and "
         "this "
         "output never replaces one (@)"},
    };
    for (const Case& c : cases) {
        // The folder starts empty for each row, since a name left by an earlier row could cause
        // the refusal in its place.
        fs::remove_all(out_dir());
        fs::create_directory(out_dir());
        const std::string taken = (out_dir() / c.occupied).string();
        // The link points to nothing, so a check that follows links would report the name as free.
        // The name must count as taken all the same.
        if (c.as_link)
            fs::create_symlink(at("nowhere"), taken);
        else
            put("out/" + c.occupied, existing);
        // Called after the name is taken, so the save choice is recorded with the folder in its
        // final state.
        const std::string path = out("doc.pdf");
        PendingDelivery d = classical(path);
        const std::string sha = d.bytes_sha256;
        auto r = commit(hold(std::move(d)), list({}), true);
        ASSERT_FALSE(r.has_value()) << c.what;
        if (c.answer.empty()) {
            EXPECT_EQ(r.error(),
                      "write output: refusing to publish: a file already exists at the destination "
                      "and this output never replaces one")
                << c.what;
        } else {
            // The row uses @ for the full path of the taken name, which is known only now.
            std::string answer = c.answer;
            answer.replace(answer.find('@'), 1, taken);
            EXPECT_EQ(r.error(), answer) << c.what;
        }
        // A dangling link is listed too, so this also shows that the link was neither removed nor
        // replaced.
        EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{c.occupied}) << c.what;
        // The link has no target to read, so contents are compared for the regular files only.
        if (!c.as_link) {
            EXPECT_EQ(read_text(taken), existing) << c.what << ": byte-identical";
        }
    }
}

// Replacing is allowed here because the path was chosen in a save dialog. Trouble with a sidecar
// does not stop the output: it is published, and the warnings tell what was removed and what
// stayed.
TEST_F(CommitDelivery, ReplacingRemovesStaleSidecarsAndSaysWhatItCouldNot) {
    const std::string path = out("doc.pdf");
    put("out/doc.pdf", "%PDF-1.4 earlier export\n");
    put("out/doc.pdf.anchor.json", "{\"leaf_digest\":\"of another file\"}");
    // A folder where the audit log should go can be neither removed nor overwritten as a file.
    // This one obstacle gives two warnings, one from clearing old sidecars and one from writing
    // the new log.
    fs::create_directory(path + ".audit.json");
    PendingDelivery d = classical(path);
    const std::string sha = d.bytes_sha256;
    auto r = commit(hold(std::move(d)), list({outcome("stamp_tally", true, sha)}), false);
    ASSERT_TRUE(r.has_value()) << r.error();
    const JsonValue& summary = std::get<JsonValue>(*r);
    // The order is fixed by the comparison: first the audit log that could not be removed, then
    // the removed anchor, then the failed write. The delivery started with no warnings, so these
    // three are the full list.
    EXPECT_EQ(
        warnings_of(summary),
        (std::vector<std::string>{
            "a sidecar from an earlier export at " + path +
                ".audit.json could not be removed and may describe a different file: refusing to remove: "
                "existing path is not a regular file",
            "removed " + path +
                ".anchor.json: a timestamp sidecar left by an earlier export to this path, which "
                "described a different file",
            "audit log sidecar could not be written: refusing to write: existing path is not a regular "
            "file"}));
    EXPECT_EQ(read_text(path), "%PDF-1.7 plain\n");
    EXPECT_FALSE(fs::exists(path + ".anchor.json"));
    EXPECT_TRUE(fs::is_directory(path + ".audit.json"));
    // rfind with start 0 finds a match only at the very beginning, so this tests the prefix. The
    // page is written even though the audit log beside it could not be.
    EXPECT_EQ(read_text(path + ".audit.html").rfind("<!doctype html>", 0), 0u);
    // No timestamp server was set, so both members are null. False would mean that a timestamp was
    // asked for and not obtained.
    EXPECT_TRUE(member(summary, "anchor_path").is_null());
    EXPECT_TRUE(member(summary, "anchored").is_null());
    // The output is now a verified output of this session: it is not replaced without a new choice.
    auto again = commit(hold(classical(path)), list({}));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), verified_output_refusal);
}

TEST_F(CommitDelivery, AnUnreachableAuthorityStillPublishesAndSaysTheOutputIsNotTimestamped) {
    // Nothing listens on port 9 of the loopback host.
    const std::string url = "http://127.0.0.1:9/";
    const std::string path = out("doc.pdf");
    put("out/doc.pdf.anchor.json", "stale");
    PendingDelivery d = classical(path);
    // Asking for a timestamp is what separates this delivery from the others made by classical():
    // the commit now writes an anchor record whether or not the server answers.
    d.anchor_tsa_url = url;
    const std::string sha = d.bytes_sha256;
    auto r = commit(hold(std::move(d)), list({}));
    ASSERT_TRUE(r.has_value()) << r.error();
    const JsonValue& summary = std::get<JsonValue>(*r);
    const auto warnings = warnings_of(summary);
    // The anchor left from before is overwritten by this commit's record, so the reader has
    // nothing to be told about it; the one warning is about the failed request.
    ASSERT_EQ(warnings.size(), 1u) << "a stale anchor replaced by a new record is removed without a warning";
    EXPECT_TRUE(warnings[0].starts_with("NOT timestamped: TSA request failed: ")) << warnings[0];
    EXPECT_TRUE(
        warnings[0].ends_with(". The redaction is complete, verified and sealed — only the optional "
                              "timestamp proof is missing. Re-run with a connection to obtain one, or "
                              "untick Timestamp proof to stop asking."))
        << warnings[0];
    // False, not null: a timestamp was requested, and the record named in anchor_path says that
    // there is none.
    EXPECT_FALSE(member(summary, "anchored").as_bool());
    EXPECT_EQ(member(summary, "anchor_path").as_string(), path + ".anchor.json");
    // The record of a failed request still names the published file's digest and the server asked,
    // and it must parse like any other record.
    auto record = kivora_seal::anchor::parse_anchor_record(read_text(path + ".anchor.json"));
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->anchored);
    EXPECT_EQ(record->leaf_digest, sha);
    EXPECT_EQ(record->tsa.url, url);

    // The same sentence already in the answer is not repeated.
    record_save_dialog_choice(*approved_write_paths(t.app), path);
    // The first commit made this path a verified output, so without the new save choice just
    // recorded the second commit would be refused before it reached the timestamp step.
    PendingDelivery repeat = classical(path);
    repeat.anchor_tsa_url = url;
    // The summary already holds the sentence the commit is about to add. Comparing with the first
    // answer's list shows that there is still one copy.
    repeat.summary.warnings = {warnings[0]};
    auto second = commit(hold(std::move(repeat)), list({}));
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(warnings_of(std::get<JsonValue>(*second)), warnings);
}

// The result has three forms: an error for something that is not a regular file, true for a file
// that was removed, and false when there was nothing to remove.
TEST_F(CommitDelivery, StaleSidecarRemovalTouchesOnlyRegularFiles) {
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    // The link leads to a regular file, but the link itself is judged. Following it would remove
    // or accept something outside the export.
    fs::create_symlink(put("target", "kept"), at("link"));
    put("file", "stale");
    auto fifo = remove_stale_sidecar(at("fifo"));
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error(), "refusing to remove: existing path is not a regular file");
    auto link = remove_stale_sidecar(at("link"));
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(read_text(at("target")), "kept");
    // The order of these calls matters. The first removes the file, the second finds it gone, and
    // the third asks for a name below it, where even the parent is missing; both of the latter
    // count as nothing to remove, not as errors.
    EXPECT_EQ(remove_stale_sidecar(at("file")), true);
    EXPECT_EQ(remove_stale_sidecar(at("file")), false);
    EXPECT_EQ(remove_stale_sidecar(at("file") + "/below"), false);
}

// Follows one output from redaction through sealing, publishing and timestamping to offline
// verification. The stub authority runs as a process of its own and has to be up before its
// address can be used and until the commit has finished.
TEST_F(CommitDelivery, ASealedOutputLandsWithItsReportPageAndTimestamp) {
    kivora_test::StubTsaProcess stub;
    stub.start();
    ASSERT_FALSE(stub.port().empty()) << "the stub authority did not start";
    // A server other than the default is used only once the user said yes in the program's box.
    auto boxes = std::make_shared<kivora_test::PressingBoxes>(); // presses "Use this server"
    t.app.states().manage<MessageBoxServiceState>(MessageBoxServiceState{boxes});
    ASSERT_EQ(confirm_timestamp_server(t.app, stub.url("good")), true);
    const std::string path = out("sealed.pdf");
    // The server address given here has to be the one just confirmed in the box; it is carried
    // from the redaction request to the commit by the pending delivery.
    JsonValue args = one_region_request(path);
    args.add_member("anchorTsaUrl", JsonValue(stub.url("good")));
    auto [id, sha] = redact(std::move(args));
    ASSERT_FALSE(id.empty());
    // Read now, because the commit takes the delivery and its report can no longer be looked up by
    // id afterwards.
    const std::string audit_json = held_audit_json(id);
    // The folder is empty, so refuseIfExists has nothing to refuse; the test shows that the
    // commit's own sidecars do not set it off.
    auto r = commit(id, list({outcome("pii_survivors", true, sha)}), true);
    stub.stop();
    ASSERT_TRUE(r.has_value()) << r.error();
    const JsonValue& summary = std::get<JsonValue>(*r);

    // The file as independent tools see it.
    const std::string digest = run_tool_with("sha256sum", {path}).out.substr(0, 64);
    EXPECT_EQ(member(summary, "published_sha256").as_string(), digest);
    // The staged bytes reach the disk unchanged. Sealing must therefore be finished before
    // redact_pdf answers, or the digest reported for the checks would not fit the file.
    EXPECT_EQ(digest, sha);
    const auto checked = run_tool_with("qpdf", {"--check", path});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    // Both the report and the seal travel inside the PDF as attachments, so they stay with it when
    // the sidecars are lost.
    const std::string attachments = run_tool_with("pdfdetach", {"-list", path}).out;
    EXPECT_NE(attachments.find("kivora-audit.json"), std::string::npos) << attachments;
    EXPECT_NE(attachments.find("kivora-seal.env"), std::string::npos) << attachments;
    // The sidecar and the embedded attachment are compared with the same held text, byte for byte,
    // so the two copies cannot tell different stories.
    EXPECT_EQ(read_text(path + ".audit.json"), audit_json);
    EXPECT_EQ(run_tool_with("qpdf", {"--show-attachment=kivora-audit.json", path}).out, audit_json);
    // Looks at the text that can be extracted, since a word that is merely covered would still
    // come out of pdftotext.
    EXPECT_EQ(run_tool_with("pdftotext", {path, "-"}).out.find("Secret"), std::string::npos);

    // The page: Safe to Send, self-contained.
    const std::string page = read_text(path + ".audit.html");
    EXPECT_NE(page.find("Safe to Send"), std::string::npos);
    // The page must carry no script.
    EXPECT_EQ(page.find("<script"), std::string::npos);

    // The anchor: the published file's digest, time-stamped by an authority outside the pinned roots.
    auto record = kivora_seal::anchor::parse_anchor_record(read_text(path + ".anchor.json"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->leaf_digest, digest);
    EXPECT_TRUE(record->anchored);
    EXPECT_TRUE(member(summary, "anchored").as_bool());
    EXPECT_EQ(member(summary, "anchor_path").as_string(), path + ".anchor.json");
    // An authority that is not pinned still gives anchored true; the doubt about it appears as
    // this one warning and does not change the overall result below.
    EXPECT_EQ(warnings_of(summary),
              (std::vector<std::string>{"timestamp from unpinned TSA — valid but authority "
                                        "is unknown; verify TSA is trusted"}));
    EXPECT_EQ(member(summary, "audit_v2_overall").as_string(), "pass");
    EXPECT_TRUE(member(summary, "all_passed").as_bool());
    // The full list of names also shows that no temporary file was left in the output folder.
    EXPECT_EQ(names_in(out_dir()),
              (std::vector<std::string>{"sealed.pdf", "sealed.pdf.anchor.json", "sealed.pdf.audit.html",
                                        "sealed.pdf.audit.json"}));

    // The anchor verifies offline against the file.
    register_timestamp_commands(commands);
    // The check gets the file's bytes and the record's text as they are on disk and no server
    // address; the stub has been stopped by now.
    JsonValue verify = JsonValue::object();
    verify.add_member("pdf", bytes_arg(read_text(path)));
    verify.add_member("anchorJson", JsonValue(read_text(path + ".anchor.json")));
    auto verified = invoke("verify_anchor", std::move(verify));
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_TRUE(member(std::get<JsonValue>(*verified), "anchor_valid").as_bool());

    // The usage log has the issued output; a new export to the same file needs a new choice.
    EXPECT_NE(read_text((dir_ / "home" / ".kivora" / "funnel.jsonl").string()).find("\"certificate_issued\""),
              std::string::npos);
    // Staging a second redaction for the same path works; it is the commit that refuses it,
    // because no new save choice was recorded since the first one was published.
    auto [again_id, again_sha] = redact(one_region_request(path));
    auto again = commit(again_id, list({}));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), verified_output_refusal);
    // The refused second delivery has to be cleaned up as well, so this comes after it.
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

// A password-protected output is encrypted and carries no seal, so its report is found only beside
// it and the page has to say that the seal is missing.
TEST_F(CommitDelivery, APasswordProtectedOutputLandsEncryptedWithItsReportBeside) {
    const std::string path = out("locked.pdf");
    JsonValue args = one_region_request(path);
    args.add_member("encryptPassword", JsonValue("pw"));
    auto [id, sha] = redact(std::move(args));
    ASSERT_FALSE(id.empty());
    const std::string audit_json = held_audit_json(id);
    // No check outcomes are reported at all, and the commit still succeeds.
    auto r = commit(id, list({}));
    ASSERT_TRUE(r.has_value()) << r.error();
    const JsonValue& summary = std::get<JsonValue>(*r);
    // The digest of the staged bytes equals the published one, so encryption was already done by
    // redact_pdf. The commit writes what it was given and needs no password.
    EXPECT_EQ(member(summary, "published_sha256").as_string(), sha);
    EXPECT_EQ(read_text(path + ".audit.json"), audit_json);
    const auto shown = run_tool_with("qpdf", {"--password=pw", "--check", path});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    // AESv3 is the name qpdf prints for AES with a 256-bit key.
    EXPECT_NE(run_tool_with("qpdf", {"--password=pw", "--show-encryption", path}).out.find("AESv3"),
              std::string::npos);
    const std::string page = read_text(path + ".audit.html");
    EXPECT_NE(page.find("not sealed"), std::string::npos) << "the page says the output carries no seal";
    // No timestamp was asked for, so the value is null, not false.
    EXPECT_TRUE(member(summary, "anchored").is_null());
}

// Paths are compared exactly as written. If letter case were folded, the second export would be
// refused as a verified output, or a new choice for one file would free the other.
TEST_F(CommitDelivery, OutputsWhosePathsDifferOnlyInLetterCaseAreTwoVerifiedOutputs) {
    std::map<std::string, std::string> published;
    for (const std::string name : {"Case.pdf", "case.pdf"}) {
        // Each name is approved just before its own export, so the second choice is made when the
        // first file is already a verified output.
        const std::string path = out(name);
        auto [id, sha] = redact(one_region_request(path));
        ASSERT_FALSE(id.empty());
        // refuseIfExists is set, so the second commit succeeds only if the first file does not
        // count as standing at its path.
        auto r = commit(id, list({}), true);
        ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
        published[path] = sha;
    }
    // Both files are checked after both commits; checking inside the first loop would miss a
    // second export that overwrote the first.
    for (const auto& [path, sha] : published) {
        EXPECT_EQ(run_tool_with("sha256sum", {path}).out.substr(0, 64), sha) << path;
        EXPECT_EQ(run_tool_with("qpdf", {"--check", path}).exit_code, 0) << path;
    }
    // Choosing one of them again frees only that one.
    const std::string lower = (out_dir() / "case.pdf").string();
    const std::string mixed = (out_dir() / "Case.pdf").string();
    ApprovedWritePaths& write = *approved_write_paths(t.app);
    // Neither path may be replaced at this point. The two checks give the starting state, without
    // which the success after the new choice would prove nothing.
    EXPECT_FALSE(guard_verified_output(write, lower).has_value());
    EXPECT_FALSE(guard_verified_output(write, mixed).has_value());
    record_save_dialog_choice(write, lower);
    EXPECT_TRUE(guard_verified_output(write, lower).has_value());
    auto still = guard_verified_output(write, mixed);
    ASSERT_FALSE(still.has_value()) << "the other output is still a verified output";
    EXPECT_EQ(still.error(), verified_output_refusal);
    // The guard covers the sidecars of a verified output too, so its audit log cannot be replaced
    // by exporting to that name.
    EXPECT_FALSE(guard_verified_output(write, mixed + ".audit.json").has_value());
}

// In a folder chosen in a folder dialog the page may ask to replace (refuseIfExists false), but what stood
// there before (the user's own files) is neither replaced nor removed: only a path chosen in a save dialog
// is.
TEST_F(CommitDelivery, InAChosenFolderTheUsersFilesAreNeverReplaced) {
    // Choosing a folder approves new names inside it but gives no leave to replace. It is recorded
    // once, before the loop, and holds for all the rows.
    record_save_dir_choice(*approved_write_paths(t.app), out_dir().string());
    const std::string users = "%PDF-1.4 the user's own file\n";
    const struct {
        const char* what;
        std::string occupied;
        std::string answer; // @ stands for the occupied path
    } cases[] = {
        {"the output's name", "doc.pdf",
         "write output: refusing to publish: a file already exists at the destination and this output never "
         "replaces one"},
        {"a sidecar's name", "doc.pdf.audit.json",
         "refusing to publish: a sidecar from an earlier export already exists beside the destination and "
         "this output never replaces one (@)"},
        {"the anchor's name", "doc.pdf.anchor.json",
         "refusing to publish: a sidecar from an earlier export already exists beside the destination and "
         "this output never replaces one (@)"},
    };
    for (const auto& c : cases) {
        // The chosen folder itself stays (it is held since it was chosen); only what is in it changes.
        for (const auto& entry : fs::directory_iterator(out_dir()))
            fs::remove_all(entry.path());
        // The same user text stands under a different name in each row, and it must come through
        // unchanged.
        put("out/" + c.occupied, users);
        // Built without out(), which would record a save dialog choice for this very path and with
        // it the right to replace.
        const std::string path = (out_dir() / "doc.pdf").string();
        PendingDelivery d = classical(path);
        const std::string sha = d.bytes_sha256;
        // The page asks for replacement with false and is refused all the same, with the text used
        // when refuseIfExists is set; the way the path was chosen outweighs the argument.
        auto r = commit(hold(std::move(d)), list({outcome("stamp_tally", true, sha)}), false);
        ASSERT_FALSE(r.has_value()) << c.what;
        std::string answer = c.answer;
        // The first row has no @ because the publisher's own refusal does not name a path, so the
        // search result has to be tested before replacing.
        if (auto at = answer.find('@'); at != std::string::npos)
            answer.replace(at, 1, (out_dir() / c.occupied).string());
        EXPECT_EQ(r.error(), answer) << c.what;
        // The user's file is still the only name, so the output was held back as well when just a
        // sidecar's name was taken.
        EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{c.occupied}) << c.what;
        EXPECT_EQ(read_text((out_dir() / c.occupied).string()), users) << c.what;
    }
}

// The output folder chosen in a folder dialog is moved away and replaced by another folder, then by a link
// to one, before the commit: the commit names the reason and nothing lands anywhere. Put back, it is the
// chosen folder again.
TEST_F(CommitDelivery, AChosenFolderMovedAwayAndReplacedTakesNothing) {
    // The folder is recorded as it is now. The commits below use the same path text throughout, so
    // what changes between refusal and success is the folder that the text leads to.
    record_save_dir_choice(*approved_write_paths(t.app), out_dir().string());
    fs::create_directory(dir_ / "elsewhere");
    const std::string path = (out_dir() / "a.pdf").string();
    // The callback makes its commits while something else stands at the chosen path.
    kivora_test::with_folder_replaced(out_dir(), dir_ / "elsewhere", [&] {
        // Both settings must give the same refusal, since the destination folder is rejected
        // whether or not replacing is allowed. Each pass holds a new delivery, because the refused
        // commit has used up the previous one.
        for (bool refuse_if_exists : {false, true}) {
            auto r = commit(hold(classical(path)), list({}), refuse_if_exists);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), "write output: cannot resolve destination directory: " +
                                     std::string(folder_replaced_reason));
        }
    });
    // The approval outlives the refusals: with the original folder back in place no new choice is
    // needed.
    auto r = commit(hold(classical(path)), list({}), true);
    ASSERT_TRUE(r.has_value()) << r.error();
    // No anchor is listed because no timestamp was asked for. The names are those of this last
    // commit alone, so the refused ones left nothing in the chosen folder.
    EXPECT_EQ(names_in(out_dir()),
              (std::vector<std::string>{"a.pdf", "a.pdf.audit.html", "a.pdf.audit.json"}));
}

} // namespace

} // namespace delivery_commit_test
