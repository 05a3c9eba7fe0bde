/*
 * Pins the JSON form of an anchor record in both directions. Records are built, serialized and
 * compared with expected text, then parsed back and compared with the original, so writer and
 * reader have to agree. A table of hand-written inputs then fixes which shapes the reader accepts
 * and the wording of its errors.
 */
#include "kivora_audit/anchor_record.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace anchor_record_test {

using namespace kivora_seal::anchor;

namespace {

// Serves as leaf digest and as anchored root: with an empty Merkle path there is nothing to hash
// in between, so the two are equal.
const std::string leaf = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(AnchorRecord, AnUnanchoredRecordIsWrittenByteForByte) {
    AnchorRecord record = build_unanchored_record(leaf, "https://tsa.example/", "2026-01-02T03:04:05Z",
                                                  "TSA request timed out");
    EXPECT_FALSE(record.anchored);
    EXPECT_EQ(record.anchored_root, record.leaf_digest);
    // Absent values are written as null rather than left out, the empty path stays on one line as
    // [], and no newline follows the closing brace.
    const std::string expected = "{\n"
                                 "  \"schema\": \"kivora.anchor/v1\",\n"
                                 "  \"requested_at\": \"2026-01-02T03:04:05Z\",\n"
                                 "  \"digest_algorithm\": \"sha256\",\n"
                                 "  \"leaf_digest\": \"" +
                                 leaf +
                                 "\",\n"
                                 "  \"merkle_path\": [],\n"
                                 "  \"anchored_root\": \"" +
                                 leaf +
                                 "\",\n"
                                 "  \"anchored\": false,\n"
                                 "  \"tsa\": {\n"
                                 "    \"url\": \"https://tsa.example/\",\n"
                                 "    \"policy_oid\": null\n"
                                 "  },\n"
                                 "  \"token_der_base64\": null,\n"
                                 "  \"tst_gen_time\": null,\n"
                                 "  \"verified_at_generation\": null,\n"
                                 "  \"error\": \"TSA request timed out\"\n"
                                 "}";
    auto text = record.serialize();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, expected);
    EXPECT_EQ(parse_anchor_record(*text), record);
}

TEST(AnchorRecord, AFullRecordReadsBackEqualAndNestsItsLists) {
    AnchorRecord record;
    record.requested_at = "2026-01-02T03:04:05Z";
    record.leaf_digest = leaf;
    record.anchored_root = leaf;
    // One step is enough to show the nesting: a filled list breaks over lines and indents its
    // members by two more spaces, unlike the empty list in the test above.
    record.merkle_path = {{"00ff", StepPosition::right}};
    record.anchored = true;
    record.tsa = {"http://127.0.0.1:1/", "1.2.3.4"};
    record.token_der_base64 = "AAEC";
    // The single fraction digit has to survive the round trip as text, since the final comparison
    // is on the whole record.
    record.tst_gen_time = "2026-01-02T03:04:05.5Z";
    // The quotation marks inside the warning check escaping on the way out and unescaping on the
    // way back.
    record.verified_at_generation = GenerationChecks{true, true, false, {"a \"quoted\" warning"}};
    auto text = record.serialize();
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("  \"merkle_path\": [\n    {\n      \"sibling\": \"00ff\",\n"
                         "      \"position\": \"right\"\n    }\n  ],\n"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("    \"warnings\": [\n      \"a \\\"quoted\\\" warning\"\n    ]\n  },\n"),
              std::string::npos)
        << *text;
    EXPECT_EQ(text->back(), '}');
    EXPECT_EQ(parse_anchor_record(*text), record);
}

// The reader takes a record either as an object with named fields or as an array in field order.
// The object form tolerates unknown fields and leaves out optional ones, while the array form
// needs its full length: eight values are refused where twelve are expected. The same holds for
// the nested types.
TEST(AnchorRecord, ReadingRules) {
    // Has no braces and no tsa field, so each object case closes it in its own way, and closing it
    // at once gives the case for the missing field.
    const std::string base = R"("schema":"s","requested_at":"r","digest_algorithm":"d","leaf_digest":"L",)"
                             R"("merkle_path":[],"anchored_root":"R","anchored":false)";
    struct Case {
        std::string text;
        const char* fault; // nullptr: read
    } cases[] = {
        {"{" + base + R"(,"tsa":{"url":"u"}})", nullptr},
        {"{" + base + R"(,"tsa":{"url":"u","policy_oid":null},"extra":1,"error":null})", nullptr},
        {"{" + base + "}", "missing field `tsa`"},
        {"{" + base + R"(,"tsa":{}})", "missing field `url`"},
        {"{" + base + R"(,"tsa":{"url":"u"},"verified_at_generation":{"warnings":[]}})",
         "missing field `message_imprint_matches`"},
        {"{" + base + R"(,"tsa":["u"]})", "invalid length 1, expected struct TsaInfo with 2 elements"},
        {R"(["s","r","d","L",[],"R",false,["u",null]])",
         "invalid length 8, expected struct AnchorRecord with 12 elements"},
        {R"(["s","r","d","L",[["ab","left"]],"R",false,["u",null],null,null,[true,true,false,[]],null])",
         nullptr},
        {R"(["s","r","d","L",[["ab"]],"R",false,["u",null],null,null,null,null])",
         "invalid length 1, expected struct MerkleStep with 2 elements"},
        {R"(["s","r","d","L",[],"R",false,["u",null],null,null,[true,true,false],null])",
         "invalid length 3, expected struct GenerationChecks with 4 elements"},
        {"{" + base + R"(,"tsa":{"url":"u"},"merkle_path":[{"sibling":"a","position":"up"}]})",
         "duplicate field"},
    };
    // The last case repeats merkle_path, which base already holds, so the reader reports the
    // duplicate and not the bad position inside it.
    for (const Case& c : cases) {
        auto read = parse_anchor_record(c.text);
        if (c.fault == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(read.has_value()) << c.text << "\n" << read.error().text;
        } else {
            // Has to stop the test on failure, because the next line reads the error.
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_NE(read.error().text.find(c.fault), std::string::npos) << read.error().text;
        }
    }
    // Cuts base off before its own merkle_path and writes the remaining fields again. The key then
    // occurs once, and the unknown position is what the reader reports.
    const std::string bad_position =
        "{" + base.substr(0, base.find("\"merkle_path\"")) +
        R"("merkle_path":[{"sibling":"a","position":"up"}],"anchored_root":"R","anchored":false,"tsa":{"url":"u"}})";
    auto read = parse_anchor_record(bad_position);
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().text.find("unknown variant `up`, expected `left` or `right`"), std::string::npos)
        << read.error().text;
}

} // namespace

} // namespace anchor_record_test
