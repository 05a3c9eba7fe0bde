/*
 * Checks the small helpers that turn values into PDF text: number formatting, string literals and
 * Helvetica widths. Fixed tables pin exact spellings and widths. The round trip then writes fixed
 * and seeded random numbers through format_pdf_number and reads them back twice, as content
 * operands with the project's parser and as an array through qpdf, comparing both with the rounded
 * value.
 */
#include "redaction_core/analysis/drawn_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/json.hpp"
#include "qpdf_test_support.hpp"
#include "redaction_core/analysis/records.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/content.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_drawn_text_test {

namespace {

using namespace redaction_core::engine;

TEST(DrawnText, FormatPdfNumber) {
    // Output has at most four decimals, no trailing zeros and no exponent: 2.50004 rounds to
    // 2.5000 and is written as 2.5. A negative value that rounds to zero loses its sign, and NaN
    // and the infinities become 0, because PDF has no spelling for them.
    const std::pair<double, std::string> cases[] = {
        {12, "12"},
        {0.5, "0.5"},
        {1.23456, "1.2346"},
        {-0.00001, "0"},
        {1000, "1000"},
        {2.50004, "2.5"},
        {-0.0, "0"},
        {1e-7, "0"},
        {0.00005, "0.0001"},
        {-0.00005, "-0.0001"},
        {-12.5, "-12.5"},
        {9007199254740992.0, "9007199254740992"},
        {1e22, "10000000000000000000000"},
        {std::nan(""), "0"},
        {INFINITY, "0"},
        {-INFINITY, "0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(format_pdf_number(value), text) << value;
}

TEST(DrawnText, WritePdfLiteralEscapesOnlyParenthesesAndBackslash) {
    // The starting x shows that the literal is appended and earlier output is kept.
    std::string out = "x";
    write_pdf_literal(out, "a(\\");
    EXPECT_EQ(out, "x(a\\(\\\\)");
    out.clear();
    // The length is given because the text contains a zero byte, which would end a plain C string.
    // Six bytes become nine: two enclosing parentheses and one backslash, with control bytes
    // passed on raw.
    write_pdf_literal(out, std::string("\n\r\t\x00\xff)", 6));
    EXPECT_EQ(out, std::string("(\n\r\t\x00\xff\\))", 9));
}

TEST(DrawnText, HelveticaTextWidth) {
    // Four times 667, in thousandths of the font size.
    EXPECT_EQ(helvetica_text_width("AAAA"), 2668);
    // With nothing to add up the result is negative zero. An equality check cannot tell it from
    // zero, so the sign bit is tested.
    EXPECT_TRUE(std::signbit(helvetica_text_width("")));
    EXPECT_TRUE(std::signbit(helvetica_text_width("\x01\x1f")));
    EXPECT_EQ(helvetica_text_width("\x7f"), helvetica_text_width("\x95")); // bullet
    EXPECT_EQ(helvetica_text_width("\xad"), helvetica_text_width("-"));    // hyphen
    EXPECT_EQ(helvetica_text_width("\xa0"), helvetica_text_width(" "));    // space
    EXPECT_EQ(helvetica_text_width("a\x81"), helvetica_text_width("a\x95"));
}

// qpdf (an independent reader) and our own parser read every written number as the value it stands for.
class FormatPdfNumberRoundTrip : public qpdf_test::QpdfFixture {};

TEST_F(FormatPdfNumberRoundTrip, QpdfAndOurParserReadTheRoundedValue) {
    std::vector<double> values = {1e-7,     9007199254740992.0, -0.0, 0.00005,
                                  -0.00005, 123456789.98765,    0.1,  -3};
    // A fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> small(-2000, 2000);
    std::uniform_int_distribution<int> exponent(-8, 14);
    for (int i = 0; i < 200; ++i) {
        const double sign = (i % 2 == 0) ? 1 : -1;
        // The first hundred values are spread evenly between -2000 and 2000. The rest are scaled
        // by a power of two from -8 to 14, with alternating sign, to reach small fractions and
        // numbers in the millions.
        values.push_back(i < 100 ? small(random)
                                 : sign * std::ldexp(std::fabs(small(random)), exponent(random)));
    }
    std::string array = "[";
    std::string content;
    for (const double v : values) {
        const std::string text = format_pdf_number(v);
        EXPECT_EQ(text.find_first_not_of("-0123456789."), std::string::npos) << text;
        array += text + " ";
        content += text + " ";
    }
    array += "]";
    // An operator ends the operand list, so the parser yields one operation holding all the
    // numbers.
    content += "n";

    // Our parser: the content holds exactly these operands, integers as integers.
    auto parsed = saprel::decode_content_strict(content);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->operations.size(), 1u);
    const auto& operands = parsed->operations[0].operands;
    ASSERT_EQ(operands.size(), values.size());

    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add_object(3, array);
    b.end_xref_table("<< /Root 1 0 R >>");
    const auto in = write_file("numbers.pdf", b.bytes());
    auto out = redaction_core::qpdf::run_qpdf_checked(redaction_core::qpdf::qpdf_settings_from_env(),
                                                      {"--json=2", "--json-key=qpdf", in.string()});
    ASSERT_TRUE(out);
    auto json = kivora_base::parse_json(qpdf_test::text_of(*out));
    ASSERT_TRUE(json);
    const auto* read = json->find("qpdf")->as_array()[1].find("obj:3 0 R")->find("value");
    ASSERT_TRUE(read && read->is_array());
    ASSERT_EQ(read->as_array().size(), values.size());

    for (std::size_t i = 0; i < values.size(); ++i) {
        // From 2^53 upwards a double has no fraction left to round, so the value itself is
        // expected.
        const double expected =
            std::fabs(values[i]) < 9007199254740992.0 ? round_to_4_decimals(values[i]) : values[i];
        const double by_qpdf = read->as_array()[i].as_number().as_double();
        EXPECT_EQ(by_qpdf, expected + 0.0) << format_pdf_number(values[i]);
        const auto& ours = operands[i];
        if (const auto integer = ours.as_integer()) {
            EXPECT_EQ(static_cast<double>(*integer), expected + 0.0) << format_pdf_number(values[i]);
        } else {
            ASSERT_TRUE(ours.as_real()) << format_pdf_number(values[i]);
            // The parser's reals are compared as float, so the expected value is narrowed in the
            // same way first.
            EXPECT_EQ(*ours.as_real(), static_cast<float>(expected)) << format_pdf_number(values[i]);
        }
    }
}

} // namespace

} // namespace engine_drawn_text_test
