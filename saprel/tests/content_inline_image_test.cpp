// Inline images written back into content streams: which ones the encoder writes, that our parsers read the
// written form back to the same operation, and that qpdf, poppler and MuPDF read a page holding it as they
// read the original page.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../testing/tests/run_tool.hpp"
#include "saprel/content.hpp"
#include "testing/bytes.hpp"
#include "testing/pdf_builder.hpp"

namespace saprel::content_inline_image_test {
namespace {

using kivora_testing_tests::run_tool;
using kivora_testing_tests::TempDir;

// Inputs whose inline image is written back, and the written form of the first one.
const std::vector<std::string>& writable_inputs() {
    static const std::vector<std::string> inputs = {
        // Abbreviated keys and colour space; binary data holding E, I, NUL and white space, never "EI".
        "q 50 0 0 50 72 600 cm BI /W 3 /H 2 /BPC 8 /CS /RGB ID \x01\xff"
        "E\x80" +
            std::string(1, '\0') +
            "xIE\r\xff\x7f\x10\xc0\xffQ\x09Z"
            "E EI Q 0 0 1 rg 10 10 40 40 re f",
        // /L given and agreeing, long names, the image as the last operation.
        "q 40 0 0 20 100 500 cm BI /Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /L 4 "
        "ID \x10\x50\x90\xd0 EI Q",
        // An image mask.
        "0 1 0 rg q 30 0 0 30 200 400 cm BI /W 8 /H 2 /IM true /BPC 1 ID \x5a\xa5 EI Q 5 5 20 20 re f",
        // Filtered data whose first filter ends inside it: ASCIIHex (">"), ASCII85 ("~>"), RunLength (128)
        // and Flate (the end of the zlib stream, here followed by a stray byte the decoder never reads).
        "q 40 0 0 20 100 500 cm BI /W 4 /H 2 /BPC 8 /CS /G /F /AHx ID 1050 90d0\n3070b0f0> EI Q",
        "q 40 0 0 20 100 500 cm BI /W 4 /H 2 /BPC 8 /CS /G /F [/A85] ID &5\\J80Q=8c~> EI Q",
        "q 40 0 0 20 100 500 cm BI /W 4 /H 2 /BPC 8 /CS /G /F /RL ID \x07\x10\x50\x90\xd0\x30\x70\xb0\xf0\x80 EI Q",
        "q 40 0 0 20 100 500 cm BI /W 4 /H 2 /BPC 8 /CS /G /Filter /FlateDecode ID "
            "x\x9c\x13\x08\x98p\xc1\xa0`\xc3\x07" + std::string(1, '\0') + "\x0e\x88\x04\x01Z EI Q",
        // The abbreviated grey colour space, unfiltered.
        "q 40 0 0 20 100 500 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x10\x50\x90\xd0 EI Q",
    };
    return inputs;
}

TEST(InlineImageWrite, WrittenFormsReadBackToTheSameOperations) {
    for (const std::string& input : writable_inputs()) {
        SCOPED_TRACE(input);
        auto first = decode_content(input);
        ASSERT_TRUE(first.has_value() && first->complete);
        auto bytes = encode_content(first->content);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        auto lenient = decode_content(ByteView(*bytes));
        ASSERT_TRUE(lenient.has_value());
        EXPECT_TRUE(lenient->complete);
        EXPECT_EQ(lenient->content, first->content);
        auto strict = decode_content_strict(ByteView(*bytes));
        ASSERT_TRUE(strict.has_value());
        EXPECT_EQ(*strict, first->content);
    }
    auto mask = decode_content(writable_inputs()[2]);
    ASSERT_TRUE(mask.has_value());
    auto bytes = encode_content(mask->content);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()),
              "0 1 0 rg\nq\n30 0 0 30 200 400 cm\nBI /W 8 /H 2 /IM true /BPC 1 /Length 2 ID "
              "\x5a\xa5\nEI\nQ\n5 5 20 20 re\nf");
}

PdfContent one_image(Dictionary dict, std::string data) {
    Stream image;
    image.dict = std::move(dict);
    image.content.assign(data.begin(), data.end());
    PdfContent content;
    content.operations.push_back(new_operation("BI", {PdfObject(std::move(image))}));
    return content;
}

Dictionary gray(std::int64_t width, std::vector<std::pair<std::string, PdfObject>> more = {}) {
    Dictionary d;
    d.set("W", PdfObject::integer(width));
    d.set("H", PdfObject::integer(1));
    d.set("BPC", PdfObject::integer(8));
    d.set("CS", PdfObject::name("DeviceGray"));
    for (auto& [key, value] : more)
        d.set(key, std::move(value));
    return d;
}

// Every image some reader could end elsewhere than where its data ends is refused.
TEST(InlineImageWrite, ImagesReadersCouldEndElsewhereAreRefused) {
    struct Case {
        std::string name;
        PdfContent content;
    };
    std::vector<Case> cases = {
        {"no operand", PdfContent{{new_operation("BI", {})}}},
        {"two operands", PdfContent{{new_operation("BI", {PdfObject(Stream{}), PdfObject(Stream{})})}}},
        {"ASCIIHex without its end",
         one_image(gray(2, {{"F", PdfObject::name("AHx")}, {"L", PdfObject::integer(4)}}), "6162")},
        {"ASCIIHex with /L disagreeing",
         one_image(gray(2, {{"F", PdfObject::name("AHx")}, {"L", PdfObject::integer(4)}}), "6162>")},
        {"ASCII85 without its end",
         one_image(gray(2, {{"F", PdfObject::name("A85")}, {"L", PdfObject::integer(5)}}), "@:E_~")},
        {"Flate in an array, cut short",
         one_image(gray(2, {{"Filter", PdfObject(Array{PdfObject::name("Fl")})}}), std::string("x\x9c", 2))},
        {"RunLength without its end", one_image(gray(2, {{"F", PdfObject::name("RL")}}), "\x01" "ab")},
        {"LZW", one_image(gray(2, {{"F", PdfObject::name("LZW")}}), "\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01")},
        {"DCT", one_image(gray(2, {{"F", PdfObject::name("DCT")}}), "\xff\xd8\xff\xd9")},
        {"a filter that is no name", one_image(gray(2, {{"F", PdfObject::integer(1)}}), "ab>")},
        {"ASCIIHex data holding EI", one_image(gray(2, {{"F", PdfObject::name("AHx")}}), "6162 EI>")},
        {"no length known", one_image(gray(2, {{"CS", PdfObject::name("Indexed")}}), "ab")},
        {"data longer than described", one_image(gray(2), "abc")},
        {"/L disagrees", one_image(gray(3, {{"L", PdfObject::integer(5)}}), "abc")},
        {"/Length disagrees", one_image(gray(3, {{"Length", PdfObject::integer(2)}}), "abc")},
        {"/L not a number", one_image(gray(3, {{"L", PdfObject::name("x")}}), "abc")},
        {"empty data", one_image(gray(0), "")},
        {"white space first", one_image(gray(3), " bc")},
        {"EI first", one_image(gray(3), "EIx")},
        {"space EI space", one_image(gray(6), "a EI b")},
        {"NUL EI", one_image(gray(4), std::string("a\0EI", 4))},
        {"form feed EI at the end", one_image(gray(3), "\fEI")},
        {"tab EI delimiter", one_image(gray(5), "\tEI/a")},
        {"EI inside", one_image(gray(4), "aEIb")},
        {"EI at the end", one_image(gray(3), "xEI")},
        {"width under both names", one_image(gray(3, {{"Width", PdfObject::integer(4)}}), "abc")},
        {"mask under both names",
         one_image(gray(3, {{"IM", PdfObject::boolean(false)}, {"ImageMask", PdfObject::boolean(true)}}),
                   "abc")},
        {"stream in the entries", one_image(gray(2, {{"DP", PdfObject(Stream{})}}), "ab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = encode_content(c.content);
        ASSERT_FALSE(bytes.has_value());
        if (c.name == "stream in the entries") {
            EXPECT_TRUE(bytes.error().is<PdfError::InvalidStream>());
        } else {
            EXPECT_TRUE(bytes.error().message().starts_with(
                "invalid inline image: an inline image cannot be written back into a content stream"))
                << bytes.error().message();
        }
        EXPECT_FALSE(check_inline_image(c.content.operations.front()).has_value());
    }
    // Images the parser read by a scan keep their data as readers see it; those whose filter does not end
    // inside it, or that do not begin right after one byte behind "ID", cannot be written.
    for (const std::string input : {"BI /W 2 /H 1 /BPC 8 /CS /DeviceGray /F /A85 /L 5 ID @:E_~ EI\n",
                                    "BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx ID  6162> EI\n",
                                    "BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx ID6162> EI\n"}) {
        auto decoded = decode_content(input);
        ASSERT_TRUE(decoded.has_value()) << input;
        EXPECT_FALSE(encode_content(decoded->content).has_value()) << input;
    }
    // The same parse with data the scan would cut is refused too.
    auto cut = decode_content("BI /W 6 /H 1 /BPC 8 /CS /DeviceGray ID a EI b EI\n");
    ASSERT_TRUE(cut.has_value());
    ASSERT_EQ(cut->content.operations.front().operands.size(), 1u);
    EXPECT_FALSE(encode_content(cut->content).has_value());
}

using kivora_testing::read_file;

// A page holding the written form is one qpdf accepts and one poppler and MuPDF draw pixel for pixel as
// the original.
TEST(InlineImageWrite, OtherReadersReadTheWrittenPageAsTheOriginal) {
    for (const std::string& input : writable_inputs()) {
        SCOPED_TRACE(input);
        auto decoded = decode_content(input);
        ASSERT_TRUE(decoded.has_value());
        auto bytes = encode_content(decoded->content);
        ASSERT_TRUE(bytes.has_value());
        TempDir dir;
        const auto original = dir.write("original.pdf", kivora_testing::one_page_pdf(input));
        const auto written =
            dir.write("written.pdf", kivora_testing::one_page_pdf(std::string(bytes->begin(), bytes->end())));

        auto checked = run_tool({"qpdf", "--check", written.string()});
        EXPECT_EQ(checked.exit_code, 0) << checked.output;
        EXPECT_EQ(checked.output.find("WARNING"), std::string::npos) << checked.output;

        std::vector<std::string> images;
        for (const auto& file : {original, written}) {
            const std::string stem = (dir.path() / file.stem()).string();
            ASSERT_EQ(run_tool({"pdftoppm", "-r", "18", "-singlefile", file.string(), stem + "-p"}).exit_code,
                      0);
            images.push_back(read_file(stem + "-p.ppm"));
            auto drawn = run_tool({"mutool", "draw", "-q", "-r", "18", "-o", stem + "-m.ppm", file.string()});
            ASSERT_EQ(drawn.exit_code, 0) << drawn.output;
            images.push_back(read_file(stem + "-m.ppm"));
        }
        ASSERT_FALSE(images[0].empty());
        ASSERT_FALSE(images[1].empty());
        EXPECT_TRUE(images[0] == images[2]) << "poppler draws the written page otherwise";
        EXPECT_TRUE(images[1] == images[3]) << "MuPDF draws the written page otherwise";
        // The image draws something: the page is not blank.
        EXPECT_NE(images[0].find_first_not_of('\xff', images[0].find("255\n") + 4), std::string::npos);
    }
}

} // namespace
} // namespace saprel::content_inline_image_test
