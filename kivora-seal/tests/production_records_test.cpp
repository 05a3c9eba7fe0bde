// Reading and writing production manifest records: the front end's text with and without its optional
// members, the refusal texts and the order of faults, the integer, boolean and word forms, and the compact
// and indented writers checked byte for byte against Python's json module.
#include "production_fixture.hpp"

#include "base/json_writer.hpp"
#include "kivora_seal/production/sealed.hpp"

#include "../../testing/tests/run_tool.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace production_records_test {

namespace {

using namespace production_fixture;
using kivora_base::JsonValue;

JsonValue tree_of(const BatchManifest& m) {
    return batch_manifest_to_value(m);
}

// Throws when the name is absent, so a misspelt name in a test stops it instead of quietly editing
// nothing. The result refers into the object itself: assigning to it changes the tree in place and
// keeps the member's position, but fetch it again after members have been added to or removed from
// the same object.
JsonValue& member(JsonValue& object, std::string_view name) {
    for (auto& m : object.as_object())
        if (m.key == name) return m.value;
    throw std::runtime_error("no member " + std::string(name));
}

// Takes out every member with this key, repeats included. Unlike member(), it accepts a name that
// is not there and then changes nothing.
void remove_member(JsonValue& object, std::string_view name) {
    auto& members = object.as_object();
    std::erase_if(members, [&](const kivora_base::JsonMember& m) { return m.key == name; });
}

// The message of reading text, without its position; "ok" when it reads.
std::string read_message(const std::string& text) {
    auto read = batch_manifest_from_text(text);
    return read ? std::string("ok") : read.error().message;
}

TEST(ProductionRecords, CompactTextReadsBackAsTheSameRecords) {
    for (const BatchManifest& m : {full_manifest(), first_manifest()}) {
        const std::string text = batch_manifest_to_json(m);
        auto read = batch_manifest_from_text(text);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(*read, m);
        // Writing the records that were read must give back the same bytes, so a manifest can pass
        // through reading and writing repeatedly without its text drifting.
        EXPECT_EQ(batch_manifest_to_json(*read), text);
    }
}

TEST(ProductionRecords, AbsentOptionalMembersReadAsNoneAndAreWrittenAsNull) {
    BatchManifest m = full_manifest();
    m.files[2].source.sha256.reset();
    m.files[2].source.bytes.reset();
    m.files[2].source.pages.reset();
    m.files[0].output->audit_overall.reset();
    m.files[0].output->seal_public_key.reset();
    m.run.finished_at.reset();
    m.terms.mac.reset();
    m.matter_profile.reset();
    m.bates.reset();
    // The loop further down strips "bates" from every row of the tree, so the expected records
    // must hold no range either, or the comparison with what was read would fail.
    m.files[0].bates.reset();
    m.files[1].bates.reset();
    // Gives row 1 a reason without a count. The other two rows have none, so one manifest covers
    // both an absent reason and a reason whose own optional member is absent.
    m.files[1].reason = Reason{ReasonCode::cancelled, std::nullopt};
    JsonValue tree = tree_of(m);
    remove_member(member(tree, "run"), "finished_at");
    remove_member(member(tree, "run"), "resumes");
    remove_member(member(tree, "terms"), "mac");
    remove_member(tree, "matter_profile");
    remove_member(tree, "bates");
    // Taken after the removals at the top level: erasing "matter_profile" and "bates" moves the
    // members behind them, and a reference to "files" fetched earlier might no longer point at it.
    JsonValue& rows = member(tree, "files");
    for (JsonValue& row : rows.as_array()) {
        remove_member(row, "bates");
        // Row 2 has no output and rows 0 and 2 have no reason, so their nulls become absent
        // members here. Values that are set stay in, since dropping them would change the records.
        if (member(row, "output").is_null()) remove_member(row, "output");
        if (member(row, "reason").is_null()) remove_member(row, "reason");
    }
    remove_member(member(rows.as_array()[1], "reason"), "count");
    JsonValue& source = member(rows.as_array()[2], "source");
    remove_member(source, "sha256");
    remove_member(source, "bytes");
    remove_member(source, "pages");
    JsonValue& output = member(rows.as_array()[0], "output");
    remove_member(output, "audit_overall");
    remove_member(output, "seal_public_key");
    const std::string sent = kivora_base::write_json_compact(tree);
    auto read = batch_manifest_from_text(sent);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, m);
    const std::string written = batch_manifest_to_json(*read);
    // Each fragment includes a neighbour or a closing brace where the bare member would be
    // ambiguous. For example, "bates":null also occurs in rows, and the following "naming" ties
    // the match to the manifest's own numbering.
    for (const char* present :
         {"\"finished_at\":null", "\"resumes\":null}", "\"mac\":null", "\"matter_profile\":null",
          "\"bates\":null,\"naming\"", "\"code\":\"cancelled\",\"count\":null",
          "{\"name\":\"c.pdf\",\"sha256\":null,\"bytes\":null,\"pages\":null}",
          "\"all_passed\":true,\"audit_overall\":null", "\"seal_public_key\":null,"})
        EXPECT_NE(written.find(present), std::string::npos) << present;
    // The sealed reader wants every member.
    EXPECT_FALSE(parse_batch_manifest_text(sent));
    // The same records pass once their nulls are written out: to this reader a null member is
    // present, while a left-out one is a fault.
    EXPECT_TRUE(parse_batch_manifest_text(written));
}

const std::string kManifestNames =
    "`schema`, `run`, `source_dir`, `output_dir`, `terms`, `matter_profile`, `bates`, "
    "`naming`, `files`, `totals`";

// One case of the refusal table: edit changes the tree of a full manifest, and message is compared
// exactly with what reading the edited text reports, without the position.
struct Refusal {
    const char* name;
    std::function<void(JsonValue&)> edit;
    std::string message; // "ok" when the text reads
};

TEST(ProductionRecords, RefusalsFollowTheRecordConventions) {
    // Replaces the value of an existing member of run, so its place in the document stays the
    // same. The name is held as a view, which is sound here because the callers pass string
    // literals.
    const auto set_run = [](std::string_view name, JsonValue value) {
        return [name, value](JsonValue& t) { member(member(t, "run"), name) = value; };
    };
    // Wraps the digits in @@ marks so that the loop at the end of the test can find them and strip
    // the quotes. This lets a case use the exact spelling of a number, such as 1.0 or 1e3, which a
    // tree would not preserve.
    const auto number = [](const char* text) {
        return [text](JsonValue& t) {
            // Numbers that a tree cannot hold are put in as text and spliced below.
            member(member(t, "run"), "files_planned") = JsonValue(std::string("@@") + text + "@@");
        };
    };
    // The wording depends on the kind of fault. -1 is still an integer, so it is an invalid value,
    // whereas 1.0, and 18446744073709551616 (one above the largest u64), count as floating point
    // and are an invalid type. A word outside a list is an unknown variant, but a null or a number
    // in its place is an invalid type. Null is accepted for the profile and the numbering and
    // refused for naming, terms and totals.
    const Refusal cases[] = {
        {"capital member", [](JsonValue& t) { t.add_member("Schema", JsonValue(1)); },
         "unknown field `Schema`, expected one of " + kManifestNames},
        {"empty object", [](JsonValue& t) { t = JsonValue::object(); }, "missing field `schema`"},
        {"repeated id", [](JsonValue& t) { member(t, "run").add_member("id", JsonValue(kRunId)); },
         "duplicate field `id`"},
        {"status case", set_run("status", JsonValue("Complete")),
         "unknown variant `Complete`, expected one of `in_progress`, `complete`, `incomplete`, `cancelled`"},
        {"status blank", set_run("status", JsonValue(" complete")),
         "unknown variant ` complete`, expected one of `in_progress`, `complete`, `incomplete`, `cancelled`"},
        {"status empty", set_run("status", JsonValue("")),
         "unknown variant ``, expected one of `in_progress`, `complete`, `incomplete`, `cancelled`"},
        {"status null", set_run("status", JsonValue(nullptr)), "invalid type: null, expected enum RunStatus"},
        {"flag 0", set_run("one_time_key", JsonValue(0)), "invalid type: integer `0`, expected a boolean"},
        {"flag 1", set_run("one_time_key", JsonValue(1)), "invalid type: integer `1`, expected a boolean"},
        {"flag text", set_run("one_time_key", JsonValue("false")),
         "invalid type: string \"false\", expected a boolean"},
        {"u64 max", number("18446744073709551615"), "ok"},
        {"u64 zero", number("0"), "ok"},
        {"negative", number("-1"), "invalid value: integer `-1`, expected u64"},
        {"fraction", number("1.0"), "invalid type: floating point `1.0`, expected u64"},
        {"exponent", number("1e3"), "invalid type: floating point `1000.0`, expected u64"},
        {"above u64", number("18446744073709551616"),
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"digits as text", set_run("files_planned", JsonValue("3")),
         "invalid type: string \"3\", expected u64"},
        {"naming null", [](JsonValue& t) { member(t, "naming") = JsonValue(nullptr); },
         "invalid type: null, expected struct Naming"},
        {"terms null", [](JsonValue& t) { member(t, "terms") = JsonValue(nullptr); },
         "invalid type: null, expected struct Terms"},
        {"totals null", [](JsonValue& t) { member(t, "totals") = JsonValue(nullptr); },
         "invalid type: null, expected struct Totals"},
        {"run as array", [](JsonValue& t) { member(t, "run") = JsonValue::array(); },
         "invalid type: sequence, expected struct Run"},
        {"template null", [](JsonValue& t) { member(member(t, "naming"), "template") = JsonValue(nullptr); },
         "invalid type: null, expected a string"},
        {"profile and numbering null",
         [](JsonValue& t) {
             member(t, "matter_profile") = JsonValue(nullptr);
             member(t, "bates") = JsonValue(nullptr);
             // The rows lose their ranges together with the numbering, so the accepted text holds
             // no range that lacks a numbering to belong to.
             for (JsonValue& row : member(t, "files").as_array())
                 member(row, "bates") = JsonValue(nullptr);
         },
         "ok"},
        {"edited as text",
         [](JsonValue& t) { member(member(t, "matter_profile"), "edited") = JsonValue("true"); },
         "invalid type: string \"true\", expected a boolean"},
        {"corner in numbering",
         [](JsonValue& t) { member(t, "bates").add_member("corner", JsonValue("tl")); },
         "unknown field `corner`, expected one of `prefix`, `suffix`, `start`, `digits`"},
        {"source path member",
         [](JsonValue& t) {
             member(member(t, "files").as_array()[0], "source").add_member("path", JsonValue("/x"));
         },
         "unknown field `path`, expected one of `name`, `sha256`, `bytes`, `pages`"},
        {"disposition case",
         [](JsonValue& t) {
             member(member(t, "files").as_array()[0], "disposition") = JsonValue("Produced");
         },
         "unknown variant `Produced`, expected one of `produced`, `already_produced`, `no_occurrences`, "
         "`not_searchable`, `unresolved`, `skipped_encrypted`, `failed`, `cancelled`"},
        {"reason code unknown",
         [](JsonValue& t) {
             // The reason has a code and no count. Since an absent count reads as none, the
             // unknown code is the one fault in this text.
             JsonValue reason = JsonValue::object();
             reason.add_member("code", JsonValue("timeout"));
             member(member(t, "files").as_array()[2], "reason") = reason;
         },
         "unknown variant `timeout`, expected one of `pages_unreadable`, `pages_without_text`, "
         "`password_protected`, "
         "`plan_blockers`, `labels_unencodable`, `survivors_remaining`, `terms_unlocated`, "
         "`source_check_threw`, "
         "`survivor_check_threw`, `labels_short`, `read_failed`, `analyse_failed`, `prepare_failed`, "
         "`commit_failed`, `destination_exists`, `sidecar_exists`, `cancelled`, `pages_with_images`, "
         "`attachments_present`, `terms_in_annotations`, `terms_in_form_fields`, `terms_in_metadata`, "
         "`terms_in_outline`"},
        {"overall not_applicable",
         [](JsonValue& t) {
             member(member(member(t, "files").as_array()[0], "output"), "audit_overall") =
                 JsonValue("not_applicable");
         },
         "unknown variant `not_applicable`, expected one of `pass`, `pass_with_operator_decisions`, "
         "`review_required`, `unsafe`, `technical_fail`"},
        {"overall as boolean",
         [](JsonValue& t) {
             // A value of the wrong kind is reported by the name of the enum, while a wrong word,
             // as in the case above, is answered with the list of accepted words.
             member(member(member(t, "files").as_array()[0], "output"), "audit_overall") = JsonValue(true);
         },
         "invalid type: boolean `true`, expected enum OverallStatus"},
        {"output lacks sidecars_missing",
         [](JsonValue& t) {
             // This member is required even in the front end's text, unlike audit_overall and
             // seal_public_key of the same output, which may be left out.
             remove_member(member(member(t, "files").as_array()[0], "output"), "sidecars_missing");
         },
         "missing field `sidecars_missing`"},
        {"totals lacks needs_you", [](JsonValue& t) { remove_member(member(t, "totals"), "needs_you"); },
         "missing field `needs_you`"},
        {"repeated first",
         [](JsonValue& t) {
             // Row 0 already has first set to 1, so the repeat carries an equal value and is
             // refused all the same.
             member(member(t, "files").as_array()[0], "bates").add_member("first", JsonValue(1));
         },
         "duplicate field `first`"},
        {"first fault in document order",
         [](JsonValue& t) {
             // Two faults in one text: run stands before totals, so the extra member is reported
             // and the -1 in totals is not.
             member(t, "run").add_member("extra", JsonValue(1));
             member(member(t, "totals"), "files") = JsonValue(-1);
         },
         "unknown field `extra`, expected one of `id`, `started_at`, `finished_at`, `status`, `app_version`, "
         "`engine_commit`, `decision_channel`, `one_time_key`, `files_planned`, `resumes`"},
        {"absent members after sound ones",
         [](JsonValue& t) {
             // Absent members are looked for in the record's own order, so id is named although
             // status was removed first and is missing too.
             remove_member(member(t, "run"), "status");
             remove_member(member(t, "run"), "id");
         },
         "missing field `id`"},
        {"type fault before absent member",
         [](JsonValue& t) {
             // A member that is present is checked as it is read, and absent ones are noticed when
             // the object ends. The wrong type of status therefore comes out ahead of the missing
             // id.
             remove_member(member(t, "run"), "id");
             member(member(t, "run"), "status") = JsonValue(3);
         },
         "invalid type: integer `3`, expected enum RunStatus"},
    };
    for (const Refusal& c : cases) {
        // Every case starts from a new tree, so one edit cannot leak into the next.
        JsonValue tree = tree_of(full_manifest());
        c.edit(tree);
        std::string text = kivora_base::write_json_compact(tree);
        // Turns a marked string back into a bare number: "@@1e3@@" becomes 1e3. The opening quote
        // and marks take three characters, as do the closing ones, so the digits start at at + 3
        // and run for end - at - 3 characters. With at = 100, end is 106 and three characters are
        // kept. Texts without a mark pass unchanged.
        if (auto at = text.find("\"@@"); at != std::string::npos) {
            const auto end = text.find("@@\"", at);
            text = text.substr(0, at) + text.substr(at + 3, end - at - 3) + text.substr(end + 3);
        }
        EXPECT_EQ(read_message(text), c.message) << c.name;
    }
}

TEST(ProductionRecords, TextFaultsCarryTheirPositionAndTheTextMustBeOneValue) {
    const std::string good = batch_manifest_to_json(first_manifest());
    auto read = batch_manifest_from_text("{\n  \"schema\": 5\n}");
    ASSERT_FALSE(read);
    // Lines and columns count from 1: two spaces, the eight characters of "schema" with its
    // quotes, a colon and a space put the 5 in column 13.
    EXPECT_EQ(read.error().text, "invalid type: integer `5`, expected a string at line 2 column 13");
    EXPECT_EQ(read_message(" \n" + good + " \t\r\n"), "ok");
    EXPECT_EQ(read_message(good + " {}"), "trailing characters");
    EXPECT_EQ(read_message(good + "x"), "trailing characters");
    // Without its last character the text lacks the outermost closing brace, so the end comes
    // while an object is still open.
    EXPECT_EQ(read_message(good.substr(0, good.size() - 1)), "EOF while parsing an object");
    // Repeats are found after unescaping.
    std::string escaped = good;
    escaped.insert(escaped.find("\"started_at\""), "\"\\u0069d\":\"x\",");
    EXPECT_EQ(read_message(escaped), "duplicate field `id`");
    // Nesting: 127 levels read as JSON (and fail as a record), 128 do not.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(read_message(nested(127)), "invalid type: sequence, expected struct BatchManifest");
    // The depth fault is reported in place of the type fault, although the outermost bracket is
    // already the wrong type for a manifest.
    EXPECT_EQ(read_message(nested(128)), "recursion limit exceeded");
}

// The number is padded with zeros to the width in digits and set between prefix and suffix: 42 at
// width 6 gives 000042. The start of the numbering plays no part, and twelve nines fill a width of
// 12 with no padding.
TEST(ProductionRecords, BatesLabels) {
    EXPECT_EQ(bates_label(BatesNumbering{"", "", 1, 6}, 42), "000042");
    EXPECT_EQ(bates_label(BatesNumbering{"ABC-", "-X", 1, 6}, 42), "ABC-000042-X");
    EXPECT_EQ(bates_label(BatesNumbering{"", "", 0, 1}, 0), "0");
    EXPECT_EQ(bates_label(BatesNumbering{"P", "", 0, 12}, 999999999999), "P999999999999");
}

TEST(ProductionRecords, EqualityComparesEveryMember) {
    BatchManifest a = full_manifest();
    BatchManifest b = a;
    // Differs from the original in the case of one letter, so the comparison has to be exact.
    b.naming.template_ = "{Name}.redacted";
    EXPECT_NE(a, b);
    b = a;
    // All other terms are equal, so this pair differs just in whether a mac is held. Equality must
    // tell a present value from an absent one.
    b.terms.mac = "";
    Terms none = a.terms;
    none.mac.reset();
    EXPECT_NE(b.terms, none);
}

// Python reads our compact text and writes it compact and indented: both must be our bytes.
TEST(ProductionRecords, PythonWritesTheSameCompactAndSealedBytes) {
    BatchManifest m = full_manifest();
    // Collects the characters on which JSON writers tend to differ. With ensure_ascii=False,
    // Python escapes the quote, the backslash and control characters below 0x20, and writes DEL,
    // the slash, accented letters, the emoji and U+2028 as they are. The space after \x01 matters
    // in C++: without it the d and e of "del" would be read as more hex digits.
    m.source_dir =
        "Quote \" back \\ ctl \x01 del \x7F slash / \xC3\xA9 \xF0\x9F\x93\x84 \xE2\x80\xA8 tab\t nl\n";
    m.files[0].source.name = "r\xC3\xA9sum\xC3\xA9 \b\f\r.pdf";
    m.bates->prefix = "";
    m.bates->start = 0;
    // The largest u64. Python's integers have no upper limit and keep every digit, whereas a trip
    // through a double would round it up to 18446744073709551616.
    m.files[0].source.bytes = 18446744073709551615ULL;
    BatchManifest first = first_manifest();
    kivora_testing_tests::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The script writes bytes through stdout.buffer, so neither the locale's encoding nor newline
    // translation can alter them. A NUL can separate the texts because JSON escapes control
    // characters inside strings. Just the indented form gets a final newline, as the sealed text
    // has one.
    const auto script =
        dir.write("dump.py", "import json, sys\n"
                             "out = []\n"
                             "for name in sys.argv[1:]:\n"
                             "    with open(name, encoding='utf-8') as f:\n"
                             "        doc = json.load(f)\n"
                             "    out.append(json.dumps(doc, separators=(',', ':'), ensure_ascii=False))\n"
                             "    out.append(json.dumps(doc, indent=2, ensure_ascii=False) + '\\n')\n"
                             "sys.stdout.buffer.write('\\0'.join(out).encode('utf-8'))\n");
    const auto a = dir.write("a.json", batch_manifest_to_json(m));
    const auto b = dir.write("b.json", batch_manifest_to_json(first));
    const auto result = kivora_testing_tests::run_tool({"python3", script.string(), a.string(), b.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Built by length because a "\0" literal would convert to an empty string and the separators
    // would vanish.
    const std::string nul(1, '\0');
    EXPECT_EQ(result.output, batch_manifest_to_json(m) + nul + sealed_manifest_text(m) + nul +
                                 batch_manifest_to_json(first) + nul + sealed_manifest_text(first));
    const std::string first_text = sealed_manifest_text(first);
    // An empty list stays on one line as [], with no line break between the brackets.
    EXPECT_NE(first_text.find("\n  \"files\": [],\n"), std::string::npos);
    EXPECT_EQ(first_text.substr(first_text.size() - 2), "}\n");
}

// A run's writes through kept row texts, rows added, changed, dropped and holding every kind of character:
// every sealed text is Python's indented text of the same manifest.
TEST(ProductionRecords, KeptRowTextsWriteTheSameSealedBytes) {
    const BatchManifest full = full_manifest();
    // The order matters, since each write meets the row texts kept from the one before: no rows,
    // one, three, two of them changed, the first one dropped, the full set again, then none.
    std::vector<BatchManifest> writes;
    writes.push_back(first_manifest());
    BatchManifest growing = full;
    growing.files.resize(1);
    writes.push_back(growing);
    writes.push_back(full);
    BatchManifest changed = full;
    changed.files[1].source.name = "Quote \" back \\ ctl \x01 del \x7F \xE2\x80\xA8 tab\t nl\n";
    changed.files[0].output.reset();
    changed.run.status = RunStatus::complete;
    writes.push_back(changed);
    BatchManifest fewer = changed;
    // The remaining rows move up one place, so a text kept for a position no longer belongs to the
    // row now standing there.
    fewer.files.erase(fewer.files.begin());
    writes.push_back(fewer);
    writes.push_back(full);
    writes.push_back(first_manifest());

    kivora_testing_tests::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const auto script = dir.write(
        "dump.py", "import json, sys\n"
                   "out = []\n"
                   "for name in sys.argv[1:]:\n"
                   "    with open(name, encoding='utf-8') as f:\n"
                   "        out.append(json.dumps(json.load(f), indent=2, ensure_ascii=False) + '\\n')\n"
                   "sys.stdout.buffer.write('\\0'.join(out).encode('utf-8'))\n");
    std::vector<std::string> command = {"python3", script.string()};
    // One object serves all the writes. A new one for each write would have nothing kept to reuse.
    KeptRowTexts kept;
    std::string ours;
    for (std::size_t k = 0; k < writes.size(); ++k) {
        // Python is given the compact text, which is written without the kept rows, so the
        // expected bytes do not depend on what is being tested. The files are passed in the order
        // in which our texts are joined.
        command.push_back(
            dir.write("m" + std::to_string(k) + ".json", batch_manifest_to_json(writes[k])).string());
        ours += (k == 0 ? "" : std::string(1, '\0')) + kept.sealed_text(writes[k]);
    }
    const auto result = kivora_testing_tests::run_tool(command);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, ours);
}

// A manifest of n rows: full_manifest()'s rows over and over, numbered in order.
BatchManifest with_rows(std::size_t n) {
    BatchManifest m = full_manifest();
    // Copied before the list is cleared, because the new rows are made from it. With n = 5 the
    // kinds run 0, 1, 2, 0, 1 while index runs 0 to 4. The totals stay as full_manifest() has
    // them.
    const std::vector<FileRow> kinds = m.files;
    m.files.clear();
    for (std::size_t k = 0; k < n; ++k) {
        FileRow row = kinds[k % kinds.size()];
        row.index = k;
        m.files.push_back(std::move(row));
    }
    return m;
}

// A manifest's text in one layout, and where in such a text a row begins and the list of rows ends.
struct Layout {
    const char* name;
    std::function<std::string(const BatchManifest&)> text;
    // Starts at the row's opening brace, so text inserted at a match lands before the row and text
    // inserted one character later becomes its first member.
    std::string row_start;
    std::string list_end;
};

// Rows count from 0, and each further search starts one character past the previous match. A
// missing row throws, so no case is built from a wrong position.
std::size_t row_at(const std::string& text, const Layout& layout, std::size_t k) {
    std::size_t at = text.find(layout.row_start);
    for (std::size_t i = 0; i < k && at != std::string::npos; ++i)
        at = text.find(layout.row_start, at + 1);
    if (at == std::string::npos) throw std::runtime_error("no row " + std::to_string(k));
    return at;
}

std::string inserted(std::string text, std::size_t at, std::string_view what) {
    return text.insert(at, what);
}

// Brings a read to one string, either the manifest's compact text or its fault, so that a single
// comparison covers both. The readers have different error types, one with a text member and one
// with a message() function. The if constexpr compiles just the branch that fits.
template <class Result> std::string outcome(const Result& read) {
    if (read) return batch_manifest_to_json(*read);
    if constexpr (std::is_same_v<std::decay_t<decltype(read.error())>, kivora_base::JsonError>)
        return "fault: " + read.error().text;
    else
        return "fault: " + read.error().message();
}

// A run's texts read through kept rows, one after another: rows added, a kept row changed, a list that ends
// right after the kept rows (a trailing comma), white space and faults after the kept rows, a repeated
// member in a new row, a changed head, fewer rows. Every read answers what reading the whole text answers,
// faults with their positions included, in both readers and in the compact and the indented layout.
TEST(ProductionRecords, KeptRowReadsReadEveryTextAsAWholeRead) {
    const Layout layouts[] = {
        {"compact", [](const BatchManifest& m) { return batch_manifest_to_json(m); }, "{\"index\":",
         "],\"totals\""},
        {"indented", [](const BatchManifest& m) { return sealed_manifest_text(m); }, "{\n      \"index\"",
         "\n  ],\n  \"totals\""},
    };
    for (const Layout& layout : layouts) {
        const auto text = [&](std::size_t rows) { return layout.text(with_rows(rows)); };
        const std::string space = " \n\t";
        // White space before row 6, as a front end might write it.
        const auto spaced = [&](std::size_t rows) {
            // Needs at least seven rows, as row_at() throws when there is no row 6.
            const std::string t = text(rows);
            return inserted(t, row_at(t, layout, 6), space);
        };
        BatchManifest changed = with_rows(5);
        // The four rows read just before leave rows 0 to 2 kept, so row 1 is one of them and its
        // kept form must not be used for this text.
        changed.files[1].source.name = "changed.pdf";
        BatchManifest other_head = with_rows(11);
        // One character longer than "Cases In" and placed before the list, so every row starts one
        // byte later than in the earlier texts.
        other_head.source_dir = "Elsewhere";
        const std::string six = text(6);
        const std::string nine = spaced(9);
        const std::string ten = spaced(10);
        // The cases form a sequence, and each relies on the rows kept from the one before. Six
        // rows leave five kept, and the next text ends its list right behind those five, with the
        // comma still there. A fault leaves nothing kept, so a sound text follows to fill the rows
        // again. After eight rows the first seven are kept, so from then on the white space before
        // row 6 lies inside the kept stretch.
        const struct {
            const char* name;
            std::string text;
        } cases[] = {
            {"no rows", text(0)},
            {"one row", text(1)},
            {"two rows", text(2)},
            {"three rows", text(3)},
            {"four rows", text(4)},
            {"a kept row changed", layout.text(changed)},
            {"five rows", text(5)},
            {"six rows", six},
            {"the list ends right after the kept rows",
             six.substr(0, row_at(six, layout, 5)) + six.substr(six.find(layout.list_end))},
            {"six rows again", six},
            {"seven rows, white space before a new row", spaced(7)},
            {"eight rows, the same white space", spaced(8)},
            {"nine rows, a fault after the kept rows",
             inserted(nine, nine.find('{', nine.rfind("\"totals\":")) + 1, "\"extra\": 1,")},
            {"nine rows", nine},
            {"ten rows, a repeated member in a new row",
             inserted(ten, row_at(ten, layout, 9) + 1, "\"index\": 0,")},
            {"ten rows", ten},
            {"eleven rows, another head", layout.text(other_head)},
            {"twelve rows", text(12)},
            {"thirteen rows", text(13)},
            {"fewer rows", text(4)},
            {"five rows at last", text(5)},
            {"the same text twice", text(5)},
        };
        // Each way of reading has its own object that lives through all cases of a layout, so its
        // kept rows come from its own earlier reads.
        KeptRowReads from_text;
        KeptRowReads sealed;
        KeptRowReads compared;
        for (const auto& c : cases) {
            // Compared with a manifest that differs in its first row, in its last row, in its head, and
            // with the manifest the text reads as.
            const auto whole_read = parse_batch_manifest_text(c.text);
            if (whole_read) {
                std::vector<BatchManifest> others(3, *whole_read);
                others[0].source_dir += "x";
                // Without rows, the second and third manifests stay equal to the one read. This is
                // why the expected answer below is computed and not simply false.
                if (!whole_read->files.empty()) {
                    others[1].files.front().index += 100;
                    others[2].files.back().source.name += "x";
                }
                using Answer = std::expected<bool, BatchManifestError>;
                for (const BatchManifest& other : others)
                    EXPECT_EQ(compared.sealed_manifest_is(c.text, other), Answer(other == *whole_read))
                        << layout.name << ": " << c.name;
                // Asked last, after three answers about other manifests, so those comparisons must
                // not have disturbed what is kept.
                EXPECT_EQ(compared.sealed_manifest_is(c.text, *whole_read), Answer(true))
                    << layout.name << ": " << c.name;
            } else {
                // A text that does not read must give its fault, not the answer "different",
                // whatever manifest it is compared with.
                const auto read = compared.sealed_manifest_is(c.text, BatchManifest{});
                ASSERT_FALSE(read.has_value()) << layout.name << ": " << c.name;
                EXPECT_EQ(read.error().message(), whole_read.error().message()) << layout.name << ": " << c.name;
            }
            EXPECT_EQ(outcome(from_text.manifest_from_text(c.text)), outcome(batch_manifest_from_text(c.text)))
                << layout.name << ": " << c.name;
            EXPECT_EQ(outcome(sealed.sealed_manifest(c.text)), outcome(parse_batch_manifest_text(c.text)))
                << layout.name << ": " << c.name;
            // Both keep the rows before the last one of every text that read.
            const auto rows = batch_manifest_from_text(c.text);
            // Six rows leave five kept; one row, no rows or a fault leave none. The test for two
            // rows also stops size() - 1 from wrapping round on an empty list.
            const std::size_t kept = rows && rows->files.size() >= 2 ? rows->files.size() - 1 : 0;
            EXPECT_EQ(from_text.kept_rows(), kept) << layout.name << ": " << c.name;
            EXPECT_EQ(sealed.kept_rows(), kept) << layout.name << ": " << c.name;
        }
    }
}

} // namespace

} // namespace production_records_test
