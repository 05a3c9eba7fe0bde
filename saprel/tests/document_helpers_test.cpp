// Name-tree pair matching and language-code skipping.
#include "saprel/document_helpers.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "saprel/parser.hpp"

namespace saprel::document_helpers_test {
namespace {

// The pairs of a /Names array as its callers split it: consecutive pairs, a trailing odd key alone.
std::vector<std::span<const PdfObject>> pairs_of(const Array& names) {
    std::vector<std::span<const PdfObject>> pairs;
    for (std::size_t i = 0; i < names.size(); i += 2)
        pairs.emplace_back(names.data() + i, std::min<std::size_t>(2, names.size() - i));
    return pairs;
}

TEST(NameTreePairMatches, PairsAndKeyForms) {
    auto parsed = parse_direct_object(as_bytes("[(a) 1 0 R (b)]"), 100);
    ASSERT_TRUE(parsed);
    auto pairs = pairs_of(*parsed->value.as_array());
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_TRUE(name_tree_pair_matches(pairs[0], "a"));
    EXPECT_FALSE(name_tree_pair_matches(pairs[0], "b"));
    EXPECT_FALSE(name_tree_pair_matches(pairs[1], "b")); // a one-object pair never matches

    const std::pair<std::string, bool> keys[] = {
        {"[<61756469742E6A736F6E> 1 0 R]", true}, // hexadecimal key, same bytes
        {"[(audit.json) 1 0 R]", true},
        {"[<FEFF00610075> 1 0 R]", false},   // UTF-16 with a byte-order mark
        {"[/audit.json 1 0 R]", false},      // a name, not a string
        {"[(audit.json) 1 0 R (x)]", false}, // three objects
    };
    for (const auto& [text, expected] : keys) {
        auto array = parse_direct_object(as_bytes(text), 100);
        ASSERT_TRUE(array) << text;
        EXPECT_EQ(name_tree_pair_matches(*array->value.as_array(), "audit.json"), expected) << text;
    }
    // Invalid UTF-8 compares after replacement by U+FFFD.
    const Array lossy{PdfObject::string("a\xFF"), PdfObject::null()};
    EXPECT_TRUE(name_tree_pair_matches(lossy, "a\xEF\xBF\xBD"));
}

TEST(NextNonEngLanguage, SkipsEng) {
    const std::vector<std::string> codes{"eng", "deu", "eng", "fra"};
    auto it = codes.begin();
    EXPECT_EQ(next_non_eng_language(it, codes.end()), "deu");
    EXPECT_EQ(next_non_eng_language(it, codes.end()), "fra");
    EXPECT_EQ(next_non_eng_language(it, codes.end()), std::nullopt);
    const std::vector<std::string_view> near{"ENG", "eng ", "en"};
    auto v = near.begin();
    EXPECT_EQ(next_non_eng_language(v, near.end()), "ENG");
}

} // namespace
} // namespace saprel::document_helpers_test
