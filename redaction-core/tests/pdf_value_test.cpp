/*
 * Checks the scanner that steps over one PDF value in a byte string and reports where the value
 * ends. A table drives skip_pdf_value over single values, and further tests pin its bounds, the
 * whitespace and name readers, and the delimiter test. The last test chains these functions over
 * built file bytes: skip whitespace, read a key, skip its value, then continue from the returned
 * position. Positions are byte offsets from the start of the buffer and point just past what was
 * consumed.
 */
#include "redaction_core/pdf_value.hpp"

#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace redaction_core::pdf_value::pdf_value_test {
namespace {

using Kind = PdfValueScan::Kind;

struct ValueCase {
    std::string input;
    Kind kind;
    std::size_t position; // ignored for Malformed
    // Compared only for Kind::Number, so the other rows leave it out.
    std::uint64_t number = 0;
};

// Wraps inner in depth pairs of brackets, giving 2 * depth + inner.size() bytes: 16 levels around
// "5" make 33.
std::string nested_arrays(int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(PdfValue, SkipValue) {
    // Number means a plain unsigned integer that fits 64 bits; a reference, a signed negative, a
    // real or a larger integer is Skipped. In "12 0 Rx" the R runs into another regular character,
    // so there is no reference and the scan falls back to the first number, ending at 2. Nesting
    // is limited by the deepest value: "5" inside 17 arrays is Malformed, while 17 brackets with
    // nothing inside still pass at position 34.
    const ValueCase cases[] = {
        {"12 0 R", Kind::Skipped, 6},
        {"12 0 Rx", Kind::Number, 2, 12},
        {"12 0 R/", Kind::Skipped, 6},
        {"12 0 R]", Kind::Skipped, 6},
        {"12 %c\n 0 %c\r R", Kind::Skipped, 14},
        {"12 R", Kind::Number, 2, 12},
        {"12 0", Kind::Number, 2, 12},
        {"12 x R", Kind::Number, 2, 12},
        {"+7", Kind::Number, 2, 7},
        {"18446744073709551615 ", Kind::Number, 20, UINT64_MAX},
        {"18446744073709551616", Kind::Skipped, 20},
        {"99999999999999999999", Kind::Skipped, 20},
        {"-7", Kind::Skipped, 2},
        {"7.5 ", Kind::Skipped, 3},
        {"true]", Kind::Skipped, 4},
        {"null", Kind::Skipped, 4},
        {"+", Kind::Skipped, 1},
        {"++7", Kind::Skipped, 3},
        {"\xFF\xFE", Kind::Skipped, 2},
        {"(a (b) \\) c)x", Kind::Skipped, 12},
        {"((((((((()))))))))", Kind::Skipped, 18},
        {"(abc\\", Kind::Malformed, 0},
        {"(abc", Kind::Malformed, 0},
        {"/Name#20x[", Kind::Skipped, 9},
        {"<00 zz 11> ", Kind::Skipped, 10},
        {"<0011", Kind::Malformed, 0},
        {"<", Kind::Malformed, 0},
        {"<<>>", Kind::Skipped, 4},
        {"<< /A 1 /B [2 0 R (x)] /C << /D /E >> >>z", Kind::Skipped, 40},
        {"<</A>>", Kind::Malformed, 0},
        {"<< 1 2 >>", Kind::Malformed, 0},
        {"<< /A 1", Kind::Malformed, 0},
        {"[1 2 3]", Kind::Skipped, 7},
        {"[1 2", Kind::Malformed, 0},
        {"[)]", Kind::Malformed, 0},
        {nested_arrays(16, "5"), Kind::Skipped, 33},
        {nested_arrays(17, "5"), Kind::Malformed, 0},
        {nested_arrays(17, ""), Kind::Skipped, 34},
        {" 1", Kind::Malformed, 0},
        {")", Kind::Malformed, 0},
        {"}", Kind::Malformed, 0},
        {"%", Kind::Malformed, 0},
        {"", Kind::Malformed, 0},
    };
    for (const auto& c : cases) {
        const auto scan = skip_pdf_value(c.input, 0);
        EXPECT_EQ(scan.kind, c.kind) << c.input;
        if (c.kind != Kind::Malformed) {
            EXPECT_EQ(scan.position, c.position) << c.input;
        }
        if (c.kind == Kind::Number) {
            EXPECT_EQ(scan.number, c.number) << c.input;
        }
    }
}

TEST(PdfValue, NeverReadsPastTheGivenEnd) {
    // The slice ends inside a larger buffer: what lies beyond must not complete the value.
    const std::string buffer = "[1 2 3] 4 0 R";
    // The first six bytes are "[1 2 3", so the closing bracket lies just outside the view.
    EXPECT_EQ(skip_pdf_value(std::string_view(buffer).substr(0, 6), 0).kind, Kind::Malformed);
    // Twelve bytes stop right before the R. From offset 8 the scan sees "4 0 " and must answer the
    // number 4, ending at 9, instead of a reference.
    const auto number = skip_pdf_value(std::string_view(buffer).substr(0, 12), 8);
    EXPECT_EQ(number.kind, Kind::Number);
    EXPECT_EQ(number.position, 9u);
    // A start at or beyond the end is an ordinary Malformed result, so callers may pass a position
    // that has run off the buffer.
    EXPECT_EQ(skip_pdf_value(buffer, buffer.size()).kind, Kind::Malformed);
    EXPECT_EQ(skip_pdf_value(buffer, buffer.size() + 5).kind, Kind::Malformed);
    // With kMaxValueDepth as the third argument even the well-formed "[1]" is refused, because its
    // element would lie too deep.
    EXPECT_EQ(skip_pdf_value("[1]", 0, kMaxValueDepth).kind, Kind::Malformed);
}

TEST(PdfValue, WhitespaceAndComments) {
    EXPECT_EQ(skip_pdf_whitespace(" \t\r\n\f", 0), 5u);
    // The explicit length keeps the leading NUL, which counts as PDF whitespace; without it the
    // string would be empty.
    EXPECT_EQ(skip_pdf_whitespace(std::string("\0 x", 3), 0), 2u);
    EXPECT_EQ(skip_pdf_whitespace("  % comment\r\n/A", 0), 13u);
    // A comment with no line ending runs to the end of the input, here 14.
    EXPECT_EQ(skip_pdf_whitespace("x % at the end", 1), 14u);
    // A start beyond the end is clamped to the size, so the result is at most the buffer's length.
    EXPECT_EQ(skip_pdf_whitespace("abc", 7), 3u);
    EXPECT_EQ(skip_pdf_whitespace("/A", 0), 0u);
}

TEST(PdfValue, NamesAndDelimiters) {
    const auto name = read_pdf_name("/Name#20x[1]", 0);
    ASSERT_TRUE(name);
    // The name comes back raw, without its slash and with #20 left undecoded.
    EXPECT_EQ(name->name, "Name#20x");
    EXPECT_EQ(name->end, 9u);
    // A lone slash is a valid empty name, which differs from the nullopt given when no slash
    // stands at the position.
    const auto empty = read_pdf_name("/ /B", 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->name, "");
    EXPECT_EQ(empty->end, 1u);
    EXPECT_EQ(read_pdf_name("/AB", 1), std::nullopt);
    EXPECT_EQ(read_pdf_name("/AB", 3), std::nullopt);

    const std::string delimiters = "%()/<>[]{}";
    int count = 0;
    for (int b = 0; b < 256; ++b) {
        const bool expected = delimiters.find(static_cast<char>(b)) != std::string::npos;
        EXPECT_EQ(is_pdf_delimiter(static_cast<unsigned char>(b)), expected) << b;
        // Adds up the expected answers, not the function's, so the final 10 confirms that the list
        // above holds ten distinct bytes.
        count += expected;
    }
    EXPECT_EQ(count, 10);
}

// Walking a real trailer and an object tail in file bytes, as the signature and revision scans do.
TEST(PdfValue, WalksATrailerInFileBytes) {
    kivora_testing::PdfBuilder b;
    // The escaped parenthesis in the second string would end it too early if the scan ignored
    // backslashes.
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests [(a) 3 0 R (b\\)) 4 0 R] >> >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // No /Size is given here, so the one found below comes from the builder: 3 for objects 0 to 2.
    b.end_xref_table("<< /Root 1 0 R /ID [<00AA> <00BB>] % comment\n /Info 9 0 R >>");
    const std::string& pdf = b.bytes();

    // The 7 is the length of "trailer"; the result points at the opening "<<".
    const std::size_t dict = skip_pdf_whitespace(pdf, pdf.find("trailer") + 7);
    const auto trailer = skip_pdf_value(pdf, dict);
    ASSERT_EQ(trailer.kind, Kind::Skipped);
    EXPECT_EQ(pdf.substr(trailer.position, 11), "\nstartxref\n");

    // Find /Size among the trailer's keys and read its number.
    std::size_t p = dict + 2;
    std::optional<std::uint64_t> size;
    while (true) {
        p = skip_pdf_whitespace(pdf, p);
        const auto key = read_pdf_name(pdf, p);
        // At the closing ">>" there is no name to read, which ends the walk.
        if (!key) break;
        const auto value = skip_pdf_value(pdf, skip_pdf_whitespace(pdf, key->end));
        // Must come before p is advanced, since the position of a Malformed scan is not
        // meaningful.
        ASSERT_NE(value.kind, Kind::Malformed);
        if (key->name == "Size" && value.kind == Kind::Number) size = value.number;
        p = value.position;
    }
    EXPECT_EQ(size, 3u);

    const std::size_t object = skip_pdf_whitespace(pdf, pdf.find("1 0 obj") + 7);
    const auto catalog = skip_pdf_value(pdf, object);
    ASSERT_EQ(catalog.kind, Kind::Skipped);
    EXPECT_EQ(pdf.substr(catalog.position, 8), "\nendobj\n");
}

} // namespace
} // namespace redaction_core::pdf_value::pdf_value_test
