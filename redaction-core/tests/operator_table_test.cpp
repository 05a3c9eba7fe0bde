// The operator table, the ill-formed-operand rule and the one character-class table, checked against the
// readers that use them.

#include "redaction_core/operator_table.hpp"
#include "redaction_core/pdf_value.hpp"
#include "redaction_core/strict_lex.hpp"

#include "saprel/char_class.hpp"
#include "saprel/content.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace operator_table_test {

namespace {

namespace sl = redaction_core::strict_lex;
using saprel::PdfObject;

std::vector<PdfObject> operands_of(const std::string& text) {
    auto parsed = saprel::decode_content_strict(text + " Tz");
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? std::vector<PdfObject>(parsed->operations.front().operands.begin(),
                                           parsed->operations.front().operands.end())
                  : std::vector<PdfObject>{};
}

TEST(OperatorTable, ClassesAndArities) {
    EXPECT_EQ(sl::operator_info("cm").kind, sl::OperatorClass::Transform);
    EXPECT_EQ(sl::operator_info("cm").arity, (sl::OperatorArity{sl::OperatorArity::Kind::Fixed, 6}));
    EXPECT_EQ(sl::operator_info("re").kind, sl::OperatorClass::PathConstruction);
    EXPECT_EQ(sl::operator_info("Tf").kind, sl::OperatorClass::TextState);
    EXPECT_EQ(sl::operator_info("BI").kind, sl::OperatorClass::Unrecognised);
    for (const char* show : {"Tj", "TJ", "'", "\""})
        EXPECT_TRUE(sl::is_text_show_operator(show)) << show;
    EXPECT_FALSE(sl::is_text_show_operator("Tf"));
    for (const char* mark : {"f", "F", "f*", "S", "s", "B", "B*", "b", "b*", "sh", "Do", "BI", "Tj"})
        EXPECT_TRUE(sl::is_marking_operator(mark)) << mark;
    for (const char* other : {"n", "W", "re", "cm", "q", "gs", "Tf"})
        EXPECT_FALSE(sl::is_marking_operator(other)) << other;
}

// Operands that are not exactly the finite numbers (or names) an operator asks for.
TEST(OperatorTable, IllFormedOperands) {
    const std::string huge = "1000000000000000000000000000000000000000.0";
    struct Case {
        std::string op;
        std::string operands;
        bool ill_formed;
    };
    const std::vector<Case> cases = {
        {"Td", "72 650", false},
        {"Td", "null 72 650", true},
        {"Td", "72", true},
        {"Tc", "/X 25", true},
        {"Tc", "2.5", false},
        {"re", "0 0 10 10", false},
        {"re", "0 0 10 10 5", true},
        {"re", "null 0 10 10", true},
        {"Tz", "/N 100", true},
        {"Tm", "true 1 0 0 1 0 0", true},
        {"Tm", "1 0 0 1 0 0", false},
        {"Tf", "/F1 12", false},
        {"Tf", "/F1 12 24", true},
        {"Tf", "12 /F1", true},
        {"Ts", "9 20", true},
        {"cm", "5 1 0 0 1 72 650", true},
        {"w", "1 2", true},
        {"w", huge, true},
        {"Td", huge + " 0", true},
        {"gs", "/G", false},
        {"gs", "1", true},
        {"Tj", "(a)", false},
        {"Tj", "(a) (b)", true},
        {"TJ", "[(a) " + huge + " (b)]", true},
        {"TJ", "[(a) -250 (b)]", false},
        {"\"", "1 2 (a)", false},
        {"\"", huge + " 2 (a)", true},
        {"rg", "/X", false},
        {"q", "1", false},
        {"Do", "/Im", false},
        {"Do", "1", true},
    };
    for (const Case& c : cases) {
        const std::vector<PdfObject> operands = operands_of(c.operands);
        EXPECT_EQ(sl::has_ill_formed_operands(c.op, operands), c.ill_formed) << c.operands << " " << c.op;
    }
}

// Every reader splits the same bytes the same way: a white-space byte separates two numbers for the
// content parser, the strict lexer and the value scanner alike, and a regular byte joins them.
TEST(CharacterClasses, EveryReaderAgrees) {
    int white = 0;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        if (saprel::is_pdf_delimiter(byte)) {
            EXPECT_FALSE(saprel::is_pdf_white_space(byte));
            EXPECT_TRUE(redaction_core::pdf_value::is_pdf_delimiter(byte));
            continue;
        }
        EXPECT_FALSE(redaction_core::pdf_value::is_pdf_delimiter(byte));
        const bool is_white = saprel::is_pdf_white_space(byte);
        white += is_white ? 1 : 0;
        if (!is_white && !(b >= 'a' && b <= 'z')) continue; // digits, signs and points make other numbers
        const std::string bytes = std::string("1") + static_cast<char>(b) + "2 Td";
        auto parsed = saprel::decode_content_strict(bytes);
        const bool two_operands =
            parsed && parsed->operations.size() == 1 && parsed->operations.front().operands.size() == 2;
        EXPECT_EQ(two_operands, is_white) << "byte " << b;
        EXPECT_EQ(sl::lex_content_strict(bytes), is_white) << "byte " << b;
        EXPECT_EQ(redaction_core::pdf_value::skip_pdf_whitespace(bytes, 1), is_white ? 2u : 1u)
            << "byte " << b;
    }
    EXPECT_EQ(white, 6); // NUL TAB LF FF CR SPACE
}

// The digit classes are the C library's in the "C" locale (octal: its digits below 8), for every byte,
// including those at and above 0x80 that a signed char would make negative.
TEST(CharacterClasses, DigitsAreTheCLocaleOnes) {
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const bool digit = std::isdigit(b) != 0;
        EXPECT_EQ(saprel::is_ascii_digit(byte), digit) << "byte " << b;
        EXPECT_EQ(saprel::is_octal_digit(byte), digit && b < '8') << "byte " << b;
        EXPECT_EQ(saprel::is_hex_digit(byte), std::isxdigit(b) != 0) << "byte " << b;
        // A char argument reaches the same class as its byte.
        EXPECT_EQ(saprel::is_hex_digit(static_cast<char>(b)), saprel::is_hex_digit(byte)) << "byte " << b;
        EXPECT_EQ(saprel::is_pdf_white_space(static_cast<char>(b)), saprel::is_pdf_white_space(byte))
            << "byte " << b;
    }
}

} // namespace

} // namespace operator_table_test
