/*
 * Tests a strict check of page content that accepts or refuses the given bytes as a whole. The
 * operator table comes first, then the operand types of text-showing operators, then whole
 * snippets run through the lexer, and last its size limits. The lexer counts an operator's
 * operands but does not match their types to it: `[true null] Tj` passes there, while the separate
 * text-show check refuses an array for Tj.
 */
#include "redaction_core/strict_lex.hpp"
#include "redaction_core/text_show_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace redaction_core::strict_lex::strict_lex_test {
namespace {

using saprel::PdfObject;

TEST(OperatorArity, Table) {
    const std::pair<unsigned, std::vector<std::string_view>> fixed[] = {
        {0, {"b",  "B", "b*", "B*", "BT", "BX", "EMC", "ET", "EX", "f", "F",
             "f*", "h", "n",  "q",  "Q",  "s",  "S",   "T*", "W",  "W*"}},
        {1, {"'",  "BMC", "CS", "cs", "Do", "G",  "g",  "gs", "i",  "j",  "J",  "M",
             "MP", "ri",  "sh", "Tc", "Tj", "TJ", "TL", "Tr", "Ts", "Tw", "Tz", "w"}},
        {2, {"BDC", "d", "DP", "l", "m", "Td", "TD", "Tf"}},
        {3, {"\"", "RG", "rg"}},
        {4, {"K", "k", "re", "v", "y"}},
        {6, {"c", "cm", "Tm"}},
    };
    std::size_t total = 0;
    for (const auto& [count, names] : fixed) {
        for (const auto name : names) {
            EXPECT_EQ(operator_arity(name), (OperatorArity{OperatorArity::Kind::Fixed, count})) << name;
            ++total;
        }
    }
    // Guards the table itself: 21 + 24 + 8 + 3 + 5 + 3 names make 64, so a row that loses a name
    // fails here instead of being silently untested. Adding an operator to the table means raising
    // this number.
    EXPECT_EQ(total, 64u);
    for (const auto name : {"SC", "sc", "SCN", "scn"})
        EXPECT_EQ(operator_arity(name).kind, OperatorArity::Kind::Variable) << name;
    // Lookup is exact and case-sensitive, so neither `bt` nor `Tjx` borrows the arity of a known
    // name. Inline images and d0/d1 count as unrecognised too, and the lexer cases below refuse
    // content that uses them.
    for (const auto name : {"BI", "ID", "EI", "d0", "d1", "", "bt", "Tjx", "scnx", "null", "true"})
        EXPECT_EQ(operator_arity(name).kind, OperatorArity::Kind::Unrecognised) << name;
}

TEST(TextShow, OperandForms) {
    const PdfObject str = PdfObject::string("Hi");
    const PdfObject arr = PdfObject(saprel::Array{str, PdfObject::integer(-120)});
    const PdfObject one = PdfObject::integer(1);
    const PdfObject half = PdfObject::real(2.5f);
    struct Case {
        std::string_view op;
        std::vector<PdfObject> operands;
        bool ok;
    };
    // Count and type must both fit: the double-quote operator wants two numbers, integer or real,
    // and then a string. `Tf` gets operands that suit it and still fails, because it does not show
    // text.
    const Case cases[] = {
        {"Tj", {str}, true},
        {"'", {str}, true},
        {"TJ", {arr}, true},
        {"\"", {one, half, str}, true},
        {"\"", {str}, false},
        {"TJ", {str}, false},
        {"Tj", {arr}, false},
        {"Tj", {}, false},
        {"Tj", {one, str}, false},
        {"\"", {str, half, str}, false},
        {"\"", {one, PdfObject::name("x"), str}, false},
        {"Tf", {PdfObject::name("F1"), one}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_well_formed_text_show(c.op, c.operands), c.ok) << c.op << " with " << c.operands.size();
}

TEST(StrictLexer, Verdicts) {
    const std::string digits64(64, '1');
    struct Case {
        std::string text;
        bool ok;
    };
    // Several cases sit on either side of one rule: 64 digits pass and 65 fail, 32 nested arrays
    // pass and 33 fail. A comment must end in \n or \r\n, so a bare \r or the end of the input is
    // refused. Operands left without an operator also fail, as in `q 5`. Booleans pass inside an
    // array but not as bare operands.
    const Case cases[] = {
        {"q 1 0 0 1 10 20 cm BT /F1 12 Tf (Hi) Tj ET Q", true},
        {"/Span <</MCID 0>> BDC (x) Tj EMC", true},
        {"0.5 0 0 1 scn", true},
        {"scn", true},
        {"0.5 g", true},
        {"[true null] Tj", true},
        {"[1 [2 [3]]] Tw", true},
        {digits64 + " Tw", true},
        {"/A#41 Do", true},
        {"% note\n q Q", true},
        {"% note\r\n q Q", true},
        {"", true},
        {" \r\n\t", true},
        {"-.5 +5. 5 Td", false},
        {"-.5 5 Td", true},
        {"<48 69 7> Tj", true},
        {"((nested) \\) ) Tj", true},
        {"[(a) -20 (b)] TJ", true},
        {"1 0 0 cm", false},
        {"1 2 re", false},
        {"Tj", false},
        {"q 5", false},
        {"0.5 0.2 g", false},
        {"true Tj", false},
        {"BI /W 1 /H 1 ID x EI", false},
        {"0 0 d0", false},
        {"0 0 0 0 0 0 d1", false},
        {digits64 + "1 Tw", false},
        {"/A#4G Do", false},
        {"/A#4", false},
        {"% note\r q Q", false},
        {"q Q % note", false},
        {"q Q %", false},
        {std::string(33, '[') + std::string(33, ']') + " Tw", false},
        {std::string(32, '[') + std::string(32, ']') + " Tw", true},
        {"[1 2", false},
        {"<< /A 1 ]", false},
        {"[ >>", false},
        {"> Tw", false},
        {"{ }", false},
        {"(unclosed Tj", false},
        {"<48 Tj", false},
        {"<4G> Tj", false},
        {"<", false},
        {". Tw", false},
        {"+ Tw", false},
        {"1.2.3 Tw", false},
        {"1e5 Tw", false},
        {"[foo] Tw", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lex_content_strict(c.text), c.ok) << c.text;
}

TEST(StrictLexer, SizeAndTokenLimits) {
    // Exactly the byte limit is examined (here: accepted); one byte more is refused unread.
    std::string big(kMaxStrictLexBytes, ' ');
    // Replacing three spaces with three characters keeps the length exactly at the limit, so the
    // single space pushed below is what tips it over.
    big.replace(0, 3, "q Q");
    EXPECT_TRUE(lex_content_strict(big));
    big.push_back(' ');
    EXPECT_FALSE(lex_content_strict(big));

    std::string tokens;
    tokens.reserve(2 * kMaxStrictLexTokens + 2);
    // Each round adds two tokens in four bytes, so half the limit in rounds gives the full token
    // count and twice that many bytes. The size assertion below would fail if the limit were odd,
    // since the halving would then lose a token.
    for (std::uint64_t i = 0; i < kMaxStrictLexTokens / 2; ++i)
        tokens += "q Q\n";
    ASSERT_EQ(tokens.size(), 2 * kMaxStrictLexTokens);
    EXPECT_TRUE(lex_content_strict(tokens)); // exactly the token limit
    tokens += "q";
    EXPECT_FALSE(lex_content_strict(tokens));
}

} // namespace
} // namespace redaction_core::strict_lex::strict_lex_test
