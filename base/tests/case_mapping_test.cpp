#include "base/case_mapping.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Full mappings with their context: a capital sigma at the end of a word becomes the final sigma, a dotted
// capital I two characters, and nothing is folded (a sharp s stays one letter).
TEST(CaseMapping, UnicodeLower) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Hello WORLD 123", "hello world 123"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91",
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1"},
        {"\xCE\xA3", "\xCF\x83"},
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
        {"STRASSE \xE1\xBA\x9E", "strasse \xC3\x9F"},
        {"\xC7\x85", "\xC7\x86"},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}, // Deseret, outside the first plane
        {"A\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"},                      // an invalid byte becomes U+FFFD
        {"A\xC3", "a\xEF\xBF\xBD"}, // so does a cut sequence at the end
    };
    for (const auto& [text, lowered] : cases)
        EXPECT_EQ(kivora_base::unicode_lower(text), lowered) << text;
}

} // namespace
