// Reading version 2 audit reports: round trips of reports with and without every optional member, checked
// against Python's json module as an independent reader and writer; the refusal texts of the reading rules;
// the members that read null or absence as "none"; the key-only view; depth and size limits.
#include "audit_fixtures.hpp"
#include "base/json_writer.hpp"
#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_verify/audit_v2/read.hpp"

#include "../../testing/tests/run_tool.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace audit_v2_read_test {

namespace {

using namespace audit_fixtures;
using kivora_base::JsonValue;
using kivora_verify::audit_v2::read_audit_v2;
using kivora_verify::audit_v2::read_report_key;

// Gives the text in the exact form that the byte comparisons below expect, which is also what
// Python produces with sorted keys and an indentation of two.
std::string write(const AuditV2& r) {
    return write_audit_document(r.serialize());
}

// Uses two checks because each catches something different: comparing the structs finds a value
// the reader loses or changes, and comparing the bytes finds a second write that differs from the
// first.
TEST(AuditV2Read, WriteReadWriteGivesTheSameBytesWithAndWithoutOptionalMembers) {
    for (const AuditV2& report : {minimal_report(), full_report()}) {
        const std::string first = write(report);
        auto read = read_audit_v2(first);
        ASSERT_TRUE(read.has_value()) << read.error().text;
        EXPECT_EQ(*read, report);
        EXPECT_EQ(write(*read), first);
    }
    // The struct comparison cannot tell an absent member from a null one, so the text itself is
    // searched. "entity_profile" covers the three members that begin with it, and the reason_code
    // pattern includes the first letter of a value, so it matches "reviewed" from the full report
    // but not reason codes that begin with another letter.
    const std::string minimal = write(minimal_report());
    for (const char* absent : {"declared_labels", "session", "declared_ocr_layer", "matter_profile",
                               "\"key_scope\"", "decision_channel", "build_sha", "entity_profile",
                               "no_removed_text", "reason_code\": \"r", "\"detail\""})
        EXPECT_EQ(minimal.find(absent), std::string::npos) << absent;
    // These two are written even when they have no value, so a reader of the text sees an explicit
    // null.
    EXPECT_NE(minimal.find("\"qpdf_version\": null"), std::string::npos);
    EXPECT_NE(minimal.find("\"source_filename\": null"), std::string::npos);
}

// Python reads our documents and writes them back with sorted keys and two-space indentation: the bytes
// must be ours, so Python agrees on every value, on escaping and on the member order.
TEST(AuditV2Read, PythonReadsTheSameValuesAndWritesTheSameBytes) {
    kivora_testing_tests::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const auto script = dir.write("dump.py", "import json, sys\n"
                                             "out = []\n"
                                             "for name in sys.argv[1:]:\n"
                                             "    with open(name, encoding='utf-8') as f:\n"
                                             "        doc = json.load(f)\n"
                                             "    out.append(json.dumps(doc, sort_keys=True, indent=2, "
                                             "ensure_ascii=False))\n"
                                             "sys.stdout.write('\\0'.join(out))\n");
    const std::string docs[] = {write(minimal_report()), write(full_report())};
    const auto first = dir.write("minimal.json", docs[0]);
    const auto second = dir.write("full.json", docs[1]);
    const auto result =
        kivora_testing_tests::run_tool({"python3", script.string(), first.string(), second.string()});
    // An exit code of -1 is taken to mean that the tool could not be run, and the test is skipped.
    // Any other code except 0 is a failure, with the tool's output shown.
    if (result.exit_code == -1) GTEST_SKIP() << "python3 not available";
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // The separator is built as a one-character string because a plain "\0" literal would be
    // appended as an empty one. The match also means that our documents end without a newline,
    // since json.dumps adds none.
    EXPECT_EQ(result.output, docs[0] + std::string(1, '\0') + docs[1]);
}

TEST(AuditV2Read, MemberOrderInTheTextDoesNotMatter) {
    JsonValue tree = full_report().serialize();
    // Reverses the root members only; nested objects keep their order. The compact writer is used
    // next, so the reader also meets text without the usual layout.
    std::reverse(tree.as_object().begin(), tree.as_object().end());
    auto read = read_audit_v2(kivora_base::write_json_compact(tree));
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(*read, full_report());
}

// A case edits the tree and not the text, so the document stays well-formed JSON and the refusal
// must come from the reading rules.
struct Refusal {
    const char* name;
    bool full; // start from the full report (else the minimal one)
    std::function<void(JsonValue&)> edit;
    std::string message; // the message without its position
};

// The names stand in the declared order, which is also the order in which missing members are
// looked for. A new root member has to be added here at its declared place, or the unknown root
// member case fails.
const std::string kRootNames = "`schema`, `all_passed`, `metadata_scrubbed`, `region_count`, `page_count`, "
                               "`summary_by_reason`, `warnings`, `entries`, `signature`, `release_check`, "
                               "`created_at`, `provenance`, `document`, `declared_labels`, `session`, "
                               "`declared_ocr_layer`, `matter_profile`";

// Pins the exact wording for unknown, repeated, missing and mistyped members. Numbers have two
// kinds of refusal: an integer outside the range is an invalid value, as with -1 for u64 or
// 4294967296 for u32, whose largest value is 4294967295, while a floating point number is an
// invalid type even when it is whole, as with 2.0. For several optional members null is refused
// although absence is allowed.
TEST(AuditV2Read, RefusalsFollowTheReadingRules) {
    // The list of expected names has three forms: one name stands alone, two are joined by "or",
    // and three or more follow "one of". The names depend on the variant being read: a passed
    // verification accepts only result, so detail is unknown there, while a failed one requires
    // it.
    const std::vector<Refusal> cases = {
        {"unknown root member", false, [](JsonValue& t) { t.add_member("zzz", 1); },
         "unknown field `zzz`, expected one of " + kRootNames},
        {"unknown provenance member", false, [](JsonValue& t) { at(t, "provenance").add_member("os", "x"); },
         "unknown field `os`, expected one of `kivora_version`, `engine_version`, `qpdf_version`, "
         "`platform`, "
         "`decision_channel`, `build_sha`"},
        {"unknown member of the two-member layer", true,
         [](JsonValue& t) { at(t, "declared_ocr_layer").add_member("x", 1); },
         "unknown field `x`, expected `asserted` or `pages`"},
        {"unknown label member", true,
         [](JsonValue& t) { at(t, "declared_labels.0").add_member("font", "F1"); },
         "unknown field `font`, expected one of `entry`, `text`, `font_size`"},
        {"one-word enumeration", true, [](JsonValue& t) { at(t, "signature.key_scope") = "session"; },
         "unknown variant `session`, expected `one_time`"},
        {"check status in the wrong case", false,
         [](JsonValue& t) { at(t, "release_check.checks.0.status") = "Pass"; },
         "unknown variant `Pass`, expected one of `pass`, `acknowledged`, `review_required`, `unsafe`, "
         "`technical_fail`, `not_applicable`"},
        {"verification tag", true, [](JsonValue& t) { at(t, "entries.0.verification.result") = "maybe"; },
         "unknown variant `maybe`, expected `pass` or `fail`"},
        {"repeated member", false, [](JsonValue& t) { t.add_member("entries", JsonValue::array()); },
         "duplicate field `entries`"},
        {"first missing member in declared order", false,
         [](JsonValue& t) {
             // Removed in the opposite of declared order: document is the later of the two in the
             // list of root names, so the message has to name page_count.
             remove_member(t, "", "document");
             remove_member(t, "", "page_count");
         },
         "missing field `page_count`"},
        {"missing nested member", true, [](JsonValue& t) { remove_member(t, "declared_ocr_layer", "pages"); },
         "missing field `pages`"},
        {"check without evidence", false,
         [](JsonValue& t) { remove_member(t, "release_check.checks.0", "evidence"); },
         "missing field `evidence`"},
        {"profile without exclusions", true,
         [](JsonValue& t) { remove_member(t, "matter_profile", "exclusions_applied"); },
         "missing field `exclusions_applied`"},
        {"failed verification without detail", true,
         [](JsonValue& t) { remove_member(t, "entries.1.verification", "detail"); },
         "missing field `detail`"},
        {"passed verification with detail", true,
         [](JsonValue& t) { at(t, "entries.0.verification").add_member("detail", "x"); },
         "unknown field `detail`, expected `result`"},
        {"negative page", true, [](JsonValue& t) { at(t, "entries.0.page") = -1; },
         "invalid value: integer `-1`, expected u64"},
        {"page with a fraction", true, [](JsonValue& t) { at(t, "entries.0.page") = 2.0; },
         "invalid type: floating point `2.0`, expected u64"},
        {"evidence page below zero", true,
         [](JsonValue& t) { at(t, "release_check.checks.0.evidence.0.page") = -1; },
         "invalid value: integer `-1`, expected u64"},
        {"words below zero", true, [](JsonValue& t) { at(t, "declared_ocr_layer.pages.0.words") = -3; },
         "invalid value: integer `-3`, expected u64"},
        {"confidence with a fraction", true,
         [](JsonValue& t) { at(t, "declared_ocr_layer.asserted.min_confidence") = 100.0; },
         "invalid type: floating point `100.0`, expected u64"},
        {"32-bit version out of range", true,
         [](JsonValue& t) { at(t, "release_check.operator_decisions.0.check_version") = 4294967296ULL; },
         "invalid value: integer `4294967296`, expected u32"},
        {"matter profile null", true, [](JsonValue& t) { at(t, "matter_profile") = nullptr; },
         "invalid type: null, expected struct MatterProfileV2"},
        {"session null", true, [](JsonValue& t) { at(t, "session") = nullptr; },
         "invalid type: null, expected struct SessionRecord"},
        {"build_sha null", true, [](JsonValue& t) { at(t, "provenance.build_sha") = nullptr; },
         "invalid type: null, expected a string"},
        {"decision_channel null", true, [](JsonValue& t) { at(t, "provenance.decision_channel") = nullptr; },
         "invalid type: null, expected enum DecisionChannel"},
        {"lang_files null", true,
         [](JsonValue& t) { at(t, "declared_ocr_layer.asserted.lang_files") = nullptr; },
         "invalid type: null, expected a sequence"},
        {"entity_profile_sha256 null", true,
         [](JsonValue& t) { at(t, "release_check.entity_profile_sha256") = nullptr; },
         "invalid type: null, expected a string"},
        {"no_removed_text null", true, [](JsonValue& t) { at(t, "release_check.no_removed_text") = nullptr; },
         "invalid type: null, expected a boolean"},
        {"edited null", true, [](JsonValue& t) { at(t, "matter_profile.edited") = nullptr; },
         "invalid type: null, expected a boolean"},
        {"box coordinate null", true, [](JsonValue& t) { at(t, "entries.0.bbox.x") = nullptr; },
         "invalid type: null, expected f64"},
        {"summary as a list", false, [](JsonValue& t) { at(t, "summary_by_reason") = JsonValue::array(); },
         "invalid type: sequence, expected a map"},
        {"record given as a list", false,
         [](JsonValue& t) {
             // Four texts could fill the first four members of a signature by position. The reader
             // does not accept a list in place of a record.
             at(t, "signature") = JsonValue(kivora_base::JsonArray{"a", "b", "c", "d"});
         },
         "invalid type: sequence, expected struct Signature"},
        {"root not an object", false, [](JsonValue& t) { t = JsonValue(kivora_base::JsonArray{}); },
         "invalid type: sequence, expected struct AuditV2"},
        {"session step of another name", true,
         [](JsonValue& t) { at(t, "session.operations.5.op") = "sign"; },
         "unknown variant `sign`, expected one of `redact`, `verify_regions`, `inspect`, `detector_rescan`, "
         "`build_report`, `seal`"},
        {"session step missing a member of its kind", true,
         [](JsonValue& t) { remove_member(t, "session.operations.0", "label_count"); },
         "missing field `label_count`"},
        {"session step with a member of another kind", true,
         [](JsonValue& t) { at(t, "session.operations.4").add_member("result", "pass"); },
         "unknown field `result`, expected `op` or `at`"},
        {"session outcome", true,
         [](JsonValue& t) { at(t, "session.finalisation.removed_content") = "absent"; },
         "unknown variant `absent`, expected one of `not_found`, `found`, `not_established`"},
    };
    for (const Refusal& c : cases) {
        // Cases that edit entries, labels, the session or the OCR layer need the full report,
        // because at aborts on a path that the minimal report does not have.
        JsonValue tree = (c.full ? full_report() : minimal_report()).serialize();
        c.edit(tree);
        auto read = read_audit_v2(write_audit_document(tree));
        ASSERT_FALSE(read.has_value()) << c.name;
        // The message is compared without its position, so the cases do not depend on where the
        // writer puts a member.
        EXPECT_EQ(read.error().message, c.message) << c.name;
        const auto& e = read.error();
        EXPECT_GE(e.line, 1u) << c.name;
        // Checks that text is built from the other three fields and nothing else. Exact positions
        // are pinned in the next test.
        EXPECT_EQ(e.text, fmt::format("{} at line {} column {}", e.message, e.line, e.column)) << c.name;
    }
}

// The first fault in document order wins, whatever kind it is.
TEST(AuditV2Read, TheFirstFaultInTheTextIsReported) {
    // The wrong value is the sixteenth character, after the brace, the quoted name of twelve
    // characters, the colon and a space. The unknown member behind it is not reported.
    auto read = read_audit_v2(R"({"all_passed": 1, "zzz": 2})");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text, "invalid type: integer `1`, expected a boolean at line 1 column 16");
    // The same two faults in the opposite order. Now the unknown member is reported, so it is the
    // place in the text that decides and not the kind of fault.
    read = read_audit_v2("{\n  \"zzz\": 2,\n  \"all_passed\": 1\n}");
    ASSERT_FALSE(read.has_value());
    // The first 22 characters end at the "e" of "expected", which leaves the long list of root
    // names out of the comparison.
    EXPECT_EQ(read.error().message.substr(0, 22), "unknown field `zzz`, e");
    EXPECT_EQ(read.error().line, 2u);
}

// The two functions must describe the same change, one on the JSON tree and one on the struct.
struct Reading {
    const char* name;
    std::function<void(JsonValue&)> edit;
    std::function<void(AuditV2&)> expect; // turns full_report() into what the edited text reads as
};

// The counterpart of the null refusals above. Whether null is allowed differs between members:
// key_scope and words may be null, while build_sha and lang_files may only be absent. For
// no_removed_text, absence and false both read as false, but null is refused.
TEST(AuditV2Read, NullAndAbsenceReadAsNoneWhereAllowed) {
    // Some cases show what the reader leaves unjudged: a min_confidence of 101 and a reason of
    // "slow" are kept as written. The summary is a map and not a record, so a repeated name is no
    // fault there and the later count, 7, replaces the 1.
    const std::vector<Reading> cases = {
        {"qpdf_version null", [](JsonValue& t) { at(t, "provenance.qpdf_version") = nullptr; },
         [](AuditV2& r) { r.provenance.qpdf_version.reset(); }},
        {"qpdf_version absent", [](JsonValue& t) { remove_member(t, "provenance", "qpdf_version"); },
         [](AuditV2& r) { r.provenance.qpdf_version.reset(); }},
        {"source_filename null", [](JsonValue& t) { at(t, "document.source_filename") = nullptr; },
         [](AuditV2& r) { r.document.source_filename.reset(); }},
        {"key_scope null", [](JsonValue& t) { at(t, "signature.key_scope") = nullptr; },
         [](AuditV2& r) { r.signature.key_scope.reset(); }},
        {"integer box coordinate", [](JsonValue& t) { at(t, "entries.0.bbox.x") = 3; },
         [](AuditV2& r) { r.entries[0].bbox.x = 3.0; }},
        {"no_removed_text absent", [](JsonValue& t) { remove_member(t, "release_check", "no_removed_text"); },
         [](AuditV2& r) { r.release_check.no_removed_text = false; }},
        {"no_removed_text false", [](JsonValue& t) { at(t, "release_check.no_removed_text") = false; },
         [](AuditV2& r) { r.release_check.no_removed_text = false; }},
        {"entity_profile_id null", [](JsonValue& t) { at(t, "release_check.entity_profile_id") = nullptr; },
         [](AuditV2& r) { r.release_check.entity_profile_id.reset(); }},
        {"evidence with only its code",
         [](JsonValue& t) {
             // This evidence starts as detector_match with page 3 and region 1. With both removed
             // only the code is left, and the two members read as none.
             remove_member(t, "release_check.checks.0.evidence.0", "page");
             remove_member(t, "release_check.checks.0.evidence.0", "region_index");
         },
         [](AuditV2& r) {
             r.release_check.checks[0].evidence[0] = {"detector_match", {}, {}};
         }},
        {"decision note null",
         [](JsonValue& t) { at(t, "release_check.operator_decisions.0.note") = nullptr; },
         [](AuditV2& r) { r.release_check.operator_decisions[0].note.reset(); }},
        {"lang_files absent",
         [](JsonValue& t) { remove_member(t, "declared_ocr_layer.asserted", "lang_files"); },
         [](AuditV2& r) { r.declared_ocr_layer->asserted.lang_files.clear(); }},
        {"lang_files empty",
         [](JsonValue& t) { at(t, "declared_ocr_layer.asserted.lang_files") = JsonValue::array(); },
         [](AuditV2& r) { r.declared_ocr_layer->asserted.lang_files.clear(); }},
        {"no declared pages", [](JsonValue& t) { at(t, "declared_ocr_layer.pages") = JsonValue::array(); },
         [](AuditV2& r) { r.declared_ocr_layer->pages.clear(); }},
        {"page with only page and examined",
         [](JsonValue& t) {
             // Page 0 of the full report has no reason to begin with, so removing these three
             // leaves only page and examined.
             for (const char* m : {"words", "text_sha256", "low_coverage"})
                 remove_member(t, "declared_ocr_layer.pages.0", m);
         },
         [](AuditV2& r) { r.declared_ocr_layer->pages[0] = {0, true, {}, {}, {}, {}}; }},
        {"words null", [](JsonValue& t) { at(t, "declared_ocr_layer.pages.0.words") = nullptr; },
         [](AuditV2& r) { r.declared_ocr_layer->pages[0].words.reset(); }},
        {"any reason text", [](JsonValue& t) { at(t, "declared_ocr_layer.pages.1.reason") = "slow"; },
         [](AuditV2& r) { r.declared_ocr_layer->pages[1].reason = "slow"; }},
        {"confidence above 100",
         [](JsonValue& t) { at(t, "declared_ocr_layer.asserted.min_confidence") = 101; },
         [](AuditV2& r) { r.declared_ocr_layer->asserted.min_confidence = 101; }},
        {"repeated summary name keeps the later value",
         [](JsonValue& t) { at(t, "summary_by_reason").add_member("MANUAL", 7); },
         [](AuditV2& r) { r.summary_by_reason["MANUAL"] = 7; }},
        {"optional members absent",
         [](JsonValue& t) {
             // The empty path addresses the root object, where these four members stand.
             for (const char* m : {"declared_labels", "session", "declared_ocr_layer", "matter_profile"})
                 remove_member(t, "", m);
         },
         [](AuditV2& r) {
             r.declared_labels.reset();
             r.session.reset();
             r.declared_ocr_layer.reset();
             r.matter_profile.reset();
         }},
    };
    // Both the tree and the expected report are built anew from full_report() for each case.
    // Comparing whole reports also shows that the edit changed nothing besides the member it
    // names.
    for (const Reading& c : cases) {
        JsonValue tree = full_report().serialize();
        c.edit(tree);
        auto read = read_audit_v2(write_audit_document(tree));
        ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().text;
        AuditV2 expected = full_report();
        c.expect(expected);
        EXPECT_EQ(*read, expected) << c.name;
    }
}

// The key view takes one text from the document and skips the rest, so it still works on a report
// that the full reader refuses. The last check on this tree confirms that the full reader does
// refuse it.
TEST(AuditV2Read, KeyOnlyViewReadsOnlyTheKey) {
    JsonValue tree = full_report().serialize();
    // An unknown member at the root and another one inside the signature: neither of them stops
    // the key view.
    tree.add_member("zzz", 1);
    at(tree, "signature").add_member("extra", JsonValue::object());
    at(tree, "entries") = 5; // skipped unread, whatever it is
    // Even a known neighbour of the key may have the wrong type, because this view does not read
    // it.
    at(tree, "signature.algorithm") = nullptr;
    auto key = read_report_key(write_audit_document(tree));
    ASSERT_TRUE(key.has_value()) << key.error().text;
    // The key is ab, one backslash, cd. The document holds the backslash in escaped form, so the
    // view has to undo the escape and not copy the raw text.
    EXPECT_EQ(*key, "ab\\cd");
    EXPECT_FALSE(read_audit_v2(write_audit_document(tree)).has_value());

    // Leniency ends at the members the view does read: signature and public_key must be present,
    // occur once and have the right type. The last case has a good key but a broken value after
    // it, which shows that the reader goes on to the end of the document and that skipped values
    // must still be valid JSON.
    const std::pair<std::string, std::string> refusals[] = {
        {R"({"schema": "kivora.audit/v2"})", "missing field `signature`"},
        {R"({"signature": {"algorithm": "ed25519"}})", "missing field `public_key`"},
        {R"({"signature": {"public_key": 7}})", "invalid type: integer `7`, expected a string"},
        {R"({"signature": {"public_key": "a"}, "signature": {"public_key": "b"}})",
         "duplicate field `signature`"},
        {R"({"signature": {"public_key": "a", "public_key": "b"}})", "duplicate field `public_key`"},
        {R"({"signature": ["a"]})", "invalid type: sequence, expected struct KeyOnlySignature"},
        {R"(["a"])", "invalid type: sequence, expected struct KeyOnly"},
        {R"({"signature": {"public_key": "a"}, "x": [})", "expected value"},
    };
    for (const auto& [text, message] : refusals) {
        auto r = read_report_key(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
    // A skipped member may repeat.
    EXPECT_TRUE(read_report_key(R"({"x": 1, "x": 2, "signature": {"public_key": "a"}})").has_value());
}

// nested(2) gives [[]], so the innermost list is empty and the depth equals the argument.
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// The value of x adds its own levels to that of the root: 1 + 126 = 127 is accepted, and 1 + 127 =
// 128 is refused. The signature object is closed before x begins and does not count towards this
// depth.
TEST(AuditV2Read, NestingDeeperThan127LevelsIsRefused) {
    // The root object is the first level.
    const std::string ok = R"({"signature": {"public_key": "k"}, "x": )" + nested(126) + "}";
    EXPECT_TRUE(read_report_key(ok).has_value());
    const std::string deep = R"({"signature": {"public_key": "k"}, "x": )" + nested(127) + "}";
    auto key = read_report_key(deep);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message, "recursion limit exceeded");
    // For the full reader x is also an unknown member, and its name stands before the deep value.
    // The expected message shows that the nesting limit is reported ahead of the rules about
    // members.
    auto report = read_audit_v2(deep);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().message, "recursion limit exceeded");
}

TEST(AuditV2Read, DocumentsOver16MiBAreRefusedBeforeParsing) {
    std::string doc = write(minimal_report());
    // Fills up to the limit exactly. The subtraction is unsigned, so the report has to be smaller
    // than the limit, which the minimal one is by far. Trailing spaces keep the JSON valid.
    doc.append(kAuditReportByteLimit - doc.size(), ' ');
    // Ties the named constant to 16 * 1024 * 1024, because the refusal text below spells the
    // number out.
    ASSERT_EQ(doc.size(), 16'777'216u);
    EXPECT_TRUE(read_audit_v2(doc).has_value());
    EXPECT_TRUE(read_report_key(doc).has_value());
    // The added character is whitespace too, so size is the only thing that can cause the refusal.
    doc.push_back(' ');
    // Both readers must give the same text. It has no line or column, unlike the refusals that
    // come from parsing.
    for (const auto& error : {read_audit_v2(doc).error(), read_report_key(doc).error()}) {
        EXPECT_EQ(error.text, "audit report exceeds 16777216-byte limit");
    }
    // The limit itself is allowed and the first size above it is refused. The check takes a plain
    // size, so it needs no document.
    EXPECT_FALSE(audit_report_size_refusal(16'777'216).has_value());
    EXPECT_EQ(audit_report_size_refusal(16'777'217), "audit report exceeds 16777216-byte limit");
}

} // namespace

namespace {

// Opened in binary mode so that line endings reach the reader unchanged. A file that cannot be
// opened gives an empty string and no error, which is why the valid reports are checked for being
// non-empty first.
std::string corpus_file(const char* name) {
    std::ifstream in(std::string(KIVORA_SOURCE_DIR) + "/fuzz/corpus/audit_v2_reader/" + name,
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The seed reports were written by Python's json module: the valid ones read, the broken ones fail.
TEST(AuditV2Read, ReportsWrittenByPythonRead) {
    // Compares values after a second read instead of bytes, because a seed's layout need not be
    // ours: the compact one has no indentation to match.
    for (const char* name : {"minimal.json", "full.json", "full_compact.json"}) {
        const std::string bytes = corpus_file(name);
        ASSERT_FALSE(bytes.empty()) << name;
        auto read = read_audit_v2(bytes);
        ASSERT_TRUE(read.has_value()) << name << ": " << read.error().text;
        auto again = read_audit_v2(write(*read));
        ASSERT_TRUE(again.has_value()) << name;
        EXPECT_EQ(*again, *read) << name;
    }
    // Makes sure that the full seed really contains the four optional root members. Without this
    // check the loop above would still pass if the seed lost them.
    const auto full = read_audit_v2(corpus_file("full.json"));
    ASSERT_TRUE(full.has_value());
    EXPECT_TRUE(full->session.has_value() && full->declared_ocr_layer && full->matter_profile &&
                full->declared_labels);
    EXPECT_EQ(full->entries.at(0).bbox.x, 1.0);
    // Only the beginning of each message is given, since several go on with a list of expected
    // names. The version 1 report is refused for a member that version 2 does not know, so the two
    // formats are told apart here even without the dispatch by schema.
    for (const auto& [name, message] : std::initializer_list<std::pair<const char*, const char*>>{
             {"extra_member.json", "unknown field `zzz`"},
             {"duplicate_member.json", "duplicate field `entries`"},
             {"null_profile.json", "invalid type: null"},
             {"negative_page.json", "invalid value: integer `-1`"},
             {"unknown_word.json", "unknown variant `Pass`"},
             {"v1.json", "unknown field `output_sha256`"},
         }) {
        auto read = read_audit_v2(corpus_file(name));
        ASSERT_FALSE(read.has_value()) << name;
        EXPECT_TRUE(read.error().message.starts_with(message)) << name << ": " << read.error().text;
    }
}

} // namespace

} // namespace audit_v2_read_test
