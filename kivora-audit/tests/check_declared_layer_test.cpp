// The recognised-text layer a carried report declares, read as the check reads it: the record forms the
// reader takes, what it refuses, and what it ignores.
#include "kivora_audit/check/declared_layer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace check_declared_layer_test {

namespace {

const std::string kDigest(64, 'a');

// Builds the asserted object as text. The extra part is spliced in before the closing brace, so it
// must start with a comma. Confidence is text too, which lets a test write 256 or -1 as easily as
// 60.
std::string assertion(const std::string& extra = "", const std::string& confidence = "60") {
    return R"({"engine":"tesseract","version":"5.3.0","lang":"eng+deu","min_confidence":)" + confidence +
           R"(,"render_scale":2,"candidate_sha256":")" + kDigest + "\"" + extra + "}";
}

std::string layer(const std::string& asserted, const std::string& pages) {
    return R"({"asserted":)" + asserted + R"(,"pages":)" + pages + "}";
}

// Parse errors and the reader's refusals share one error type, so a typo in a case's JSON also
// arrives here as an error; the refusal test tells them apart by a piece of the message.
std::expected<redaction_core::inspect::DeclaredOcrLayer, kivora_base::JsonError>
read(const std::string& text) {
    auto value = kivora_base::parse_json(text);
    if (!value) return std::unexpected(value.error());
    return kivora_seal::check::read_declared_ocr_layer(*value);
}

TEST(CheckDeclaredLayer, ReadsTheFormsTheReaderTakes) {
    const std::string page = R"({"page":0,"examined":true,"words":12,"text_sha256":")" + kDigest + "\"}";
    // A missing or null lang_files reads as an empty list, and an unknown member is ignored. A
    // reason may be null, a word, or an object whose single key is the word. The layer and its
    // pages may also be arrays read by position: in the page example 2 is the page number and the
    // final element is the reason.
    const struct {
        const char* name;
        std::string json;
    } cases[] = {
        {"objects", layer(assertion(), "[" + page + "]")},
        {"without lang_files", layer(assertion(), "[]")},
        {"lang_files null", layer(assertion(R"(,"lang_files":null)"), "[]")},
        {"min_confidence 255", layer(assertion("", "255"), "[]")},
        {"an extra member", layer(assertion(R"(,"newer":1)"), "[]")},
        {"reason null", layer(assertion(), R"([{"page":1,"examined":false,"reason":null}])")},
        {"reason as text", layer(assertion(), R"([{"page":1,"examined":false,"reason":"timeout"}])")},
        {"reason as a one-member object",
         layer(assertion(), R"([{"page":1,"examined":false,"reason":{"timeout":null}}])")},
        {"the layer as a two-element array", "[" + assertion() + ",[]]"},
        {"a page as an array", layer(assertion(), R"([[2,false,null,null,null,"cancelled"]])")},
    };
    for (const auto& c : cases) {
        auto read_layer = read(c.json);
        ASSERT_TRUE(read_layer) << c.name << ": " << read_layer.error().text;
        EXPECT_EQ(read_layer->asserted.engine, "tesseract") << c.name;
        EXPECT_TRUE(read_layer->asserted.lang_files.empty()) << c.name;
    }
    // 255 is the largest value accepted; the refusal cases take 256 and -1, the nearest values
    // outside the range on either side.
    EXPECT_EQ(read(layer(assertion("", "255"), "[]"))->asserted.min_confidence, 255);
    // The reason is kept as a numeric code, not as its word. This pins timeout to 3, so
    // renumbering the codes fails here.
    EXPECT_EQ(
        read(layer(assertion(), R"([{"page":1,"examined":false,"reason":"timeout"}])"))->pages[0].reason,
        std::optional<std::uint8_t>(3));
    // A null reason stays empty and is not turned into code 0.
    EXPECT_EQ(read(layer(assertion(), R"([{"page":1,"examined":false,"reason":null}])"))->pages[0].reason,
              std::nullopt);
    EXPECT_EQ(read(layer(assertion(R"(,"lang_files":[{"code":"deu","sha256":"x"}])"), "[]"))
                  ->asserted.lang_files[0]
                  .code,
              "deu");
}

TEST(CheckDeclaredLayer, RefusesWhatDoesNotRead) {
    // Complete except for the digest, so the missing field is the only thing to complain about.
    const std::string no_candidate =
        R"({"engine":"t","version":"1","lang":"eng","min_confidence":1,"render_scale":1.5})";
    // Extra data is treated differently by form: an unknown object member is ignored, but a third
    // element in the positional array is refused as trailing characters. A top-level null, string,
    // number or boolean fails on its type.
    const struct {
        const char* name;
        std::string json;
        const char* found; // a piece of the reader's message
    } cases[] = {
        {"no candidate_sha256", layer(no_candidate, "[]"), "missing field `candidate_sha256`"},
        {"min_confidence 256", layer(assertion("", "256"), "[]"), "256"},
        {"min_confidence -1", layer(assertion("", "-1"), "[]"), "-1"},
        {"an unknown reason", layer(assertion(), R"([{"page":1,"examined":false,"reason":"later"}])"),
         "unknown variant `later`"},
        {"a three-element array", "[" + assertion() + ",[],1]", "trailing characters"},
        {"null", "null", "invalid type"},
        {"a string", "\"layer\"", "invalid type"},
        {"a number", "7", "invalid type"},
        {"a boolean", "true", "invalid type"},
    };
    for (const auto& c : cases) {
        auto read_layer = read(c.json);
        // Has to stop the test on a layer that was read, because error() below may only be called
        // when there is no value.
        ASSERT_FALSE(read_layer) << c.name;
        EXPECT_NE(read_layer.error().text.find(c.found), std::string::npos)
            << c.name << ": " << read_layer.error().text;
    }
}

} // namespace

} // namespace check_declared_layer_test
