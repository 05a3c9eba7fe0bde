// The canonical form of version 2 audit documents and the words of the report's enumerations.
#include "kivora_audit/audit_v2/records.hpp"
#include "kivora_audit/audit_v2/write.hpp"

#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace audit_v2_write_test {

namespace {

using namespace kivora_seal::audit_v2;
using kivora_base::JsonValue;

// Members go in as b, a, c, é and come out in ascending byte order at both levels. Capital Z
// (0x5a) therefore precedes x and y in the inner object, and the non-ASCII key, starting with byte
// 0xc3, comes last. Empty containers stay on one line as [] and {}, and nothing follows the
// closing brace.
TEST(AuditV2Write, LayoutIsSortedTwoSpaceIndentedWithoutFinalNewline) {
    JsonValue tree = JsonValue::object();
    tree.add_member("b", JsonValue::array());
    JsonValue inner = JsonValue::object();
    inner.add_member("y", 1.5);
    // The quote, backslash, newline and control byte 0x1f must be escaped, while the two UTF-8
    // bytes of é pass through unchanged.
    inner.add_member("x", "q\"\\\n\x1f\xc3\xa9");
    // Array elements keep their order, unlike object members. The integer 1 is written as 1 but
    // the double 3.0 keeps its fraction, so the two number kinds stay distinguishable. NaN has no
    // JSON form and becomes null, the same as the real null after it.
    inner.add_member("Z", JsonValue(kivora_base::JsonArray{1, 3.0, std::nan(""), nullptr, true}));
    tree.add_member("a", inner);
    tree.add_member("c", JsonValue::object());
    tree.add_member("\xc3\xa9", -std::numeric_limits<double>::infinity());
    EXPECT_EQ(write_audit_document(tree), "{\n"
                                          "  \"a\": {\n"
                                          "    \"Z\": [\n"
                                          "      1,\n"
                                          "      3.0,\n"
                                          "      null,\n"
                                          "      null,\n"
                                          "      true\n"
                                          "    ],\n"
                                          "    \"x\": \"q\\\"\\\\\\n\\u001f\xc3\xa9\",\n"
                                          "    \"y\": 1.5\n"
                                          "  },\n"
                                          "  \"b\": [],\n"
                                          "  \"c\": {},\n"
                                          "  \"\xc3\xa9\": null\n"
                                          "}");
}

// Fills declared_labels, matter_profile, declared_ocr_layer and session, because the key-order
// test expects those keys at the root. The NaN in the entry's rectangle is what that test looks
// for as a null width.
AuditV2 sample() {
    AuditV2 r;
    r.entries.push_back({2, {1.0, 2.0, std::nan(""), 4.0}, "t", "MANUAL", Verification::passed()});
    r.region_count = 1;
    r.summary_by_reason = {{"MANUAL", 1}};
    r.declared_labels = std::vector<DeclaredLabelV2>{{0, "X", 9.0}};
    r.matter_profile = MatterProfileV2{"kivora.matter-profile/v1", "f", "e", false, 0};
    r.declared_ocr_layer = DeclaredOcrLayerV2{};
    r.session = kivora_seal::session_record::SessionRecord{};
    return r;
}

TEST(AuditV2Write, InsertionOrderDoesNotChangeTheBytes) {
    const JsonValue tree = sample().serialize();
    // Only the root's members are reversed; nested objects keep the order serialize gave them.
    JsonValue reversed = tree;
    std::reverse(reversed.as_object().begin(), reversed.as_object().end());
    const std::string doc = write_audit_document(tree);
    EXPECT_EQ(write_audit_document(reversed), doc);
    EXPECT_NE(doc.back(), '\n');

    // The root's members in ascending byte order, each on its own line at one level of indentation.
    std::vector<std::string> keys;
    std::size_t pos = 0;
    // The pattern is a newline, exactly two spaces and a quote, so it matches root members only:
    // deeper members have at least four spaces before the quote, and a newline inside a string
    // value is written as an escape.
    while ((pos = doc.find("\n  \"", pos)) != std::string::npos) {
        // Steps over the four matched characters to the first letter of the key, which then runs
        // to the next quote. Moving forward also keeps the next search from finding the same match
        // again.
        pos += 4;
        keys.push_back(doc.substr(pos, doc.find('"', pos) - pos));
    }
    const std::vector<std::string> expected = {
        "all_passed", "created_at", "declared_labels", "declared_ocr_layer",
        "document",   "entries",    "matter_profile",  "metadata_scrubbed",
        "page_count", "provenance", "region_count",    "release_check",
        "schema",     "session",    "signature",       "summary_by_reason",
        "warnings"};
    EXPECT_EQ(keys, expected);
    // The empty array closes on its own line, and as the last member it has no comma before the
    // root's brace.
    EXPECT_NE(doc.find("\n  \"warnings\": []\n}"), std::string::npos);
    EXPECT_NE(doc.find("\"width\": null"), std::string::npos);
    EXPECT_NE(doc.find("\"x\": 1.0,"), std::string::npos);
    EXPECT_NE(doc.find("\"font_size\": 9.0"), std::string::npos);
}

TEST(AuditV2Write, OcrLayerWritesOptionalMembersOnlyWhenSet) {
    DeclaredOcrLayerV2 layer;
    // The trailing {} leaves lang_files empty, which is what keeps its key out of the first
    // document. The infinite scale must still appear, as null, because that member is not an
    // optional one.
    layer.asserted = {"tesseract", "5.3.0", "eng", 60, std::numeric_limits<double>::infinity(), "c", {}};
    // An unexamined page with no word count, digest or coverage flag: the object expected below
    // holds just examined, page and reason, with no null placeholders.
    layer.pages.push_back({4, false, {}, {}, {}, std::string(word(OcrPageReason::malformed_rotate))});
    layer.pages.push_back({5, true, 10, "d", true, {}});
    const std::string doc = write_audit_document(layer.serialize());
    EXPECT_EQ(doc.find("lang_files"), std::string::npos);
    EXPECT_NE(doc.find("\"render_scale\": null"), std::string::npos);
    EXPECT_NE(doc.find("{\n      \"examined\": false,\n      \"page\": 4,\n      \"reason\": "
                       "\"malformed_rotate\"\n    }"),
              std::string::npos);

    // A single entry is enough to make the lang_files key appear, in its sorted place between lang
    // and min_confidence.
    layer.asserted.lang_files.push_back({"eng", "s"});
    const std::string with_files = write_audit_document(layer.serialize());
    std::vector<std::size_t> at;
    // The closing quote and colon are part of the search text, so looking for lang cannot stop at
    // lang_files.
    for (const char* key :
         {"candidate_sha256", "engine", "lang", "lang_files", "min_confidence", "render_scale", "version"})
        at.push_back(with_files.find(std::string("\"") + key + "\":"));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    // A missing key yields npos, the largest value of its type, so a missing last key would still
    // pass the sorted check. This count rules that out.
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0);
    // With each optional page member set, all six keys appear. The compact writer is told to sort
    // here, so the expected text is in byte order, not in the order of the initialiser.
    DeclaredOcrPageV2 full{5, true, 10, "d", true, std::string(word(OcrPageReason::unknown))};
    EXPECT_EQ(
        kivora_base::write_json_compact(full.serialize(), {kivora_base::JsonMemberOrder::sorted}),
        R"({"examined":true,"low_coverage":true,"page":5,"reason":"unknown","text_sha256":"d","words":10})");
}

// A passed verification has no detail key at all, instead of an empty or null one.
TEST(AuditV2Write, VerificationWritesDetailOnlyWhenFailed) {
    EXPECT_EQ(write_audit_document(Verification::passed().serialize()), "{\n  \"result\": \"pass\"\n}");
    EXPECT_EQ(write_audit_document(Verification::failed("why").serialize()),
              "{\n  \"detail\": \"why\",\n  \"result\": \"fail\"\n}");
}

TEST(AuditV2Words, WordsAreWrittenAndReadExactly) {
    EXPECT_EQ(serialize(FinalisationOutcome::not_found), JsonValue("not_found"));
    EXPECT_EQ(serialize(FinalisationOutcome::found), JsonValue("found"));
    EXPECT_EQ(serialize(FinalisationOutcome::not_established), JsonValue("not_established"));
    // The decision channels are spelled with a hyphen, while the other words checked here use
    // underscores; both spellings are part of the written format.
    EXPECT_EQ(word(DecisionChannel::human_desktop), "human-desktop");
    EXPECT_EQ(word(DecisionChannel::mcp_agent), "mcp-agent");
    EXPECT_EQ(word(OverallStatus::pass_with_operator_decisions), "pass_with_operator_decisions");
    EXPECT_EQ(from_word<CheckStatus>("not_applicable"), CheckStatus::not_applicable);
    // Matching is case-sensitive, and an unknown word gives an empty optional, not a default
    // status.
    EXPECT_EQ(from_word<CheckStatus>("Pass"), std::nullopt);

    // decode_word reports what from_word only signals by nullopt. The wording depends on how many
    // words the enumeration has: one is named alone, two are joined by "or", and more follow "one
    // of" as a list.
    const auto pass = decode_word<CheckStatus>(JsonValue("Pass"));
    ASSERT_FALSE(pass.has_value());
    EXPECT_EQ(pass.error().message, "unknown variant `Pass`, expected one of `pass`, `acknowledged`, "
                                    "`review_required`, `unsafe`, `technical_fail`, `not_applicable`");
    EXPECT_EQ(decode_word<KeyScope>(JsonValue("session")).error().message,
              "unknown variant `session`, expected `one_time`");
    EXPECT_EQ(decode_word<ReportMode>(JsonValue("x")).error().message,
              "unknown variant `x`, expected `release` or `presented`");
    // A value that is not text fails on its type before any word is compared, so the message names
    // the enumeration and not its words.
    EXPECT_EQ(decode_word<DecisionChannel>(JsonValue(nullptr)).error().message,
              "invalid type: null, expected enum DecisionChannel");
}

} // namespace

} // namespace audit_v2_write_test
