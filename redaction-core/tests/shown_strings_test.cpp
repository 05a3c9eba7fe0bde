#include "redaction_core/inspect/shown_strings.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace shown_strings_test {

namespace {

using redaction_core::inspect::shown_strings;

TEST(ShownStrings, OnlyTheStringsOfTextShowingOperatorsAreShown) {
    struct Row {
        const char* content;
        std::optional<std::vector<std::string>> shown; // the strings as read, or none
    };
    const Row rows[] = {
        {"BT /F1 12 Tf (Alpha) Tj ET", std::vector<std::string>{"Alpha"}},
        {"BT [(Al) -20 <7068 61> 5 (\\(\\)\\101)] TJ ET", std::vector<std::string>{"Al", "pha", "()A"}},
        {"BT 1 2 (one) \" (two) ' ET", std::vector<std::string>{"one", "two"}},
        // A comment, a marked-content property list, and another operator's string operand are no shown
        // strings; a string inside a comment is no string at all.
        {"% (Secret) Tj\n/Span << /ActualText (Secret) >> BDC (x) Tj EMC /P0 (Secret) DP",
         std::vector<std::string>{"x"}},
        {"(a (nested) b) Tj <4>Tj", std::vector<std::string>{"a (nested) b", "@"}},
        // A dictionary's values are drawn by no text-showing operator, a repeated key's included (the
        // content parser keeps one value of a repeated key).
        {"<< /a (x) /a (x) >> Tj", std::vector<std::string>{}},
        {"<< /a (Secret) >> (x) Tj", std::vector<std::string>{"x"}},
        {"[<< /a [(Secret)] >> (y)] TJ", std::vector<std::string>{"y"}},
        // What cannot be read token by token without doubt.
        {"BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI (x) Tj", std::nullopt},
        {"(unclosed Tj", std::nullopt},
        {"<4G> Tj", std::nullopt},
        {"[(a) Tj", std::nullopt},
        {"(a)) Tj", std::nullopt},
        {"<< /A 1 > Tj", std::nullopt},
        {"[(a) >> Tj", std::nullopt},
        {"<< /A [(a) >> ] Tj", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content);
        const auto found = shown_strings(row.content);
        ASSERT_EQ(found.has_value(), row.shown.has_value());
        if (!found) continue;
        std::vector<std::string> bytes;
        for (const auto& s : *found)
            bytes.push_back(s.bytes);
        EXPECT_EQ(bytes, *row.shown);
    }
}

TEST(ShownStrings, SpansCoverTheStringsAsWritten) {
    const std::string content = "BT (Se\\143ret) Tj <53 65> Tj ET";
    const auto found = shown_strings(content);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ(content.substr((*found)[0].begin, (*found)[0].end - (*found)[0].begin), "(Se\\143ret)");
    EXPECT_EQ((*found)[0].bytes, "Secret");
    EXPECT_EQ(content.substr((*found)[1].begin, (*found)[1].end - (*found)[1].begin), "<53 65>");
}

} // namespace

} // namespace shown_strings_test
