/*
 * Checks how an OCR text layer sent as JSON is read, converted into pages and judged by the
 * engine's assertion rule. The tests build a JSON document around the fragment under test, parse
 * it, pass it to read_ocr_layer and, for page cases, on to convert_layer_pages. Failures at each
 * stage become strings, so one table column can hold either a result or the refusal that replaced
 * it. Reading refuses wrong types and unknown variants, while conversion refuses fields that
 * contradict each other, and the tables keep the two apart.
 */
#include "kivora_lib/ocr_layer_input.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace ocr_layer_input_test {

using namespace kivora_lib;

namespace {

// 64 lowercase hex characters satisfy the engine's rule for the candidate digest; the same length
// in upper case is read but fails that rule.
const std::string digest(64, 'a');

// Arguments are pasted in as raw JSON, so a number can be spelled 60.0 or 300 to test its type and
// range. assertion_extra lands right after the digest and must bring its own leading comma. The
// trailing "extra" member is in every document, so each accepted case also shows that unknown
// top-level members are tolerated.
std::string layer(std::string pages, std::string assertion_extra = "", std::string min_confidence = "60",
                  std::string sha = digest) {
    return R"({"asserted":{"engine":"tesseract.js","version":"7.0.0","lang":"eng","min_confidence":)" +
           min_confidence + R"(,"render_scale":3,"candidate_sha256":")" + sha + "\"" + assertion_extra +
           R"(},"pages":)" + pages + R"(,"extra":[1,2]})";
}

// Parser and reader errors are both reduced to their text, which lets callers treat them as one
// kind of refusal.
std::expected<OcrLayerInput, std::string> read(const std::string& text) {
    auto parsed = kivora_base::parse_json(text);
    if (!parsed) return std::unexpected(parsed.error().text);
    auto read = read_ocr_layer(*parsed);
    if (!read) return std::unexpected(read.error().text);
    return std::move(*read);
}

// "read: <reader refusal>", "convert: <conversion refusal>", or the pages as converted.
std::string outcome(const std::string& text) {
    auto input = read(text);
    if (!input) return "read: " + input.error();
    auto pages = convert_layer_pages(input->pages);
    if (!pages) return "convert: " + pages.error();
    std::string out;
    // Only fields that are present are printed: an examined page 0 with one word and low coverage
    // gives "[0 words 1 low]", and an unexamined page 4 with a timeout gives "[4 reason 3]".
    for (const auto& p : *pages)
        out += "[" + std::to_string(p.page) + (p.words ? " words " + std::to_string(p.words->size()) : "") +
               (p.reason ? " reason " + std::to_string(*p.reason) : "") + (p.low_coverage ? " low" : "") +
               "]";
    return out;
}

TEST(OcrLayerInput, PagesFollowThePageRule) {
    // Page indexes in the input start at 0 but the refusal counts from 1, so input page 2 is
    // reported as page 3. The largest 64-bit index must therefore be reported as
    // 18446744073709551616, without wrapping to 0.
    const std::string mixed = "convert: text-layer page 3 mixes examined and unexamined fields";
    struct Case {
        std::string pages;
        std::string outcome;
    } cases[] = {
        {R"([{"page":2,"examined":true}])", mixed},
        {R"([{"page":2,"examined":true,"words":null}])", mixed},
        {R"([{"page":2,"examined":true,"words":[],"reason":"timeout"}])", mixed},
        {R"([{"page":2,"examined":false}])", mixed},
        {R"([{"page":2,"examined":false,"reason":"timeout","words":[]}])", mixed},
        {R"([{"page":2,"examined":false,"reason":"timeout","low_coverage":true}])", mixed},
        {R"([{"page":0,"examined":true,"words":[]}])", "[0 words 0]"},
        {R"([{"page":0,"examined":true,"words":[{"x":1,"y":2,"width":3,"height":4,"text":"Jo","conf":9}],)"
         R"("low_coverage":true,"note":"x"}])",
         "[0 words 1 low]"},
        {R"([{"page":4,"examined":false,"reason":"timeout","low_coverage":false}])", "[4 reason 3]"},
        {R"([{"page":4,"examined":false,"reason":{"render_failed":null}}])", "[4 reason 0]"},
        {R"([{"page":5,"examined":true,"words":[]},{"page":1,"examined":false,"reason":"unknown"},)"
         R"({"page":5,"examined":false,"reason":"cancelled"}])",
         "[5 words 0][1 reason 4][5 reason 2]"}, // neither sorted nor merged here
        {R"([{"page":18446744073709551615,"examined":false}])",
         "convert: text-layer page 18446744073709551616 mixes examined and unexamined fields"},
        {R"([{"page":0,"examined":false,"reason":"later"}])", "read: unknown variant `later`"},
        {R"([{"page":0,"examined":false,"reason":{"timeout":1}}])", "read: invalid type: map"},
        {R"([{"page":0,"examined":false,"reason":{"timeout":null,"cancelled":null}}])",
         "read: invalid type: map"},
        {R"([{"page":0,"examined":false,"reason":5}])", "read: invalid type: integer `5`"},
        {R"([{"page":1.0,"examined":true,"words":[]}])",
         "read: invalid type: floating point `1.0`, expected u64"},
        {R"([{"page":0,"examined":true,"words":[],"low_coverage":null}])", "read: invalid type: null"},
    };
    // Expected texts are matched as prefixes, so a row may give only the start of a longer
    // refusal.
    for (const Case& c : cases) {
        std::string got = outcome(layer(c.pages));
        EXPECT_TRUE(got.starts_with(c.outcome)) << c.pages << " -> " << got;
    }
}

// Reading checks type and range only: 300 does not fit a u8 and is refused, while 150 fits, is
// read, and then fails the engine's rule.
TEST(OcrLayerInput, TheAssertionIsReadAsSentAndJudgedByTheEngineRule) {
    const std::string page = R"([{"page":0,"examined":true,"words":[]}])";
    struct Case {
        std::string text;
        std::string read; // "ok" or the start of the refusal
        bool valid;       // the engine's assertion rule
    } cases[] = {
        {layer(page), "ok", true},
        {layer(page, R"(,"lang_files":[])"), "ok", true},
        {layer(page, R"(,"lang_files":null)"), "invalid type: null, expected a sequence", false},
        {layer(page, "", "300"), "invalid value: integer `300`, expected u8", false},
        {layer(page, "", "60.0"), "invalid type: floating point `60.0`, expected u8", false},
        {layer(page, "", "150"), "ok", false},
        {layer(page, "", "60", std::string(64, 'A')), "ok", false}, // upper case fails the rule only
        {layer(page, R"(,"unexpected":{"deep":[null]})"), "ok", true},
        {R"({"pages":[]})", "missing field `asserted`", false},
    };
    for (const Case& c : cases) {
        auto input = read(c.text);
        std::string got = input ? "ok" : input.error();
        EXPECT_TRUE(got.starts_with(c.read)) << c.text << " -> " << got;
        // A refused document has no assertion to judge, so the valid column counts only for rows
        // that are read.
        if (input) {
            EXPECT_EQ(redaction_core::validate_ocr_assertion(input->asserted), c.valid) << c.text;
        }
    }
    // The unknown member "x" inside a language file entry is dropped, leaving just the code and
    // the digest to compare.
    auto input = read(layer(page, R"(,"lang_files":[{"code":"deu","sha256":")" + digest + R"(","x":1}])"));
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->asserted.lang_files, (std::vector<redaction_core::OcrLangFileInput>{{"deu", digest}}));
    EXPECT_EQ(input->asserted.min_confidence, 60);
    EXPECT_EQ(input->asserted.render_scale, 3.0);
}

} // namespace

} // namespace ocr_layer_input_test
