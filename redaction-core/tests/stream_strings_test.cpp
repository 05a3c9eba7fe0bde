/*
 * Pins down how strings are pulled out of raw content bytes, when such bytes count as text, and
 * when a stream's filter is a lone image codec. The first two tests feed tables of byte snippets
 * straight to the functions, with no PDF around them. The last one builds a small PDF in memory
 * and loads it, because a filter may be an indirect reference that needs the loaded document to
 * resolve.
 */
#include "redaction_core/detect/prior_scan/stream_strings.hpp"

#include "saprel/reader.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace stream_strings_test {

namespace {

using redaction_core::detect::extract_pdf_strings;
using redaction_core::detect::looks_like_text_stream;

TEST(ExtractPdfStrings, TokensEscapesAndArrays) {
    struct Case {
        std::string bytes;
        std::vector<std::string> strings;
        bool complete;
    };
    // Strings inside an outermost array are joined into one, whatever numbers stand between them,
    // so `[[(a)] (b)] (c)` gives "ab" and then "c". An odd count of hex digits is padded with 0:
    // `<414>` reads as 41 40, which is "A@". An octal escape takes at most three digits, so
    // `\0612` is "1" followed by a plain "2".
    const std::vector<Case> cases = {
        {"(a(b)c) Tj", {"a(b)c"}, true},
        {R"((\n\r\t\b\f\(\)\\\101\0612\q))", {"\n\r\t\b\f()\\A12q"}, true},
        {"(line\\\ncontinued\\\r\nhere)", {"linecontinuedhere"}, true},
        {"[(jane@) -20 (exam) <706C65> (.com)] TJ", {"jane@example.com"}, true},
        {"[(123-)-250(45-6789)] TJ", {"123-45-6789"}, true},
        {"[[(a)] (b)] (c)", {"ab", "c"}, true},
        {"<< /A <4a 41 4E> >>", {"JAN"}, true},
        {"<414>", {std::string("A@")}, true},
        {"<41x> (b)", {"b"}, false},
        {"(open", {}, false},
        {"(ends in \\", {}, false},
        {"<41", {}, false},
        {"] ] (x)", {"x"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out;
        // The return value tells whether the strings were well formed and closed, not whether one
        // was found: `<41x> (b)` returns false and still yields "b".
        EXPECT_EQ(extract_pdf_strings(c.bytes, out), c.complete) << c.bytes;
        EXPECT_EQ(out, c.strings) << c.bytes;
    }
}

TEST(LooksLikeTextStream, BothOperatorsNeeded) {
    struct Case {
        const char* bytes;
        bool text;
    };
    // BT and the show operator must each stand as a whole token, so `xBT`, `BTx` and `Tjx` do not
    // count. A delimiter can take the place of white space, which is why `BT[(a)]TJ` passes.
    const Case cases[] = {
        {"BT /F1 12 Tf (a) Tj ET", true},
        {"BT[(a)]TJ ET", true},
        {"BT /F1 1 Tf 0 2Tj", false}, // the show must follow white space or a closing delimiter
        {"BT [(a)] TJ", true},
        {"q BT<00>Tj\nET", true},
        {"BT (a)'", true},
        {"BT (a)\"", true},
        {"xBT (a) Tj", false},
        {"BTx (a) Tj", false},
        {"BT", false},
        {"(a) Tj", false},
        {"BT\n(a) Tjx", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looks_like_text_stream(c.bytes), c.text) << c.bytes;
}

TEST(IsImageCodecFilter, OneCodecNameDirectOrInAOneElementArray) {
    // Object 9 is a codec name, while object 8 is never added, so `8 0 R` covers a reference that
    // leads nowhere.
    const std::vector<std::pair<std::string, bool>> filters = {
        {"/DCTDecode", true}, {"[/JPXDecode]", true},  {"9 0 R", true},
        {"[9 0 R]", true},    {"/FlateDecode", false}, {"[/FlateDecode /DCTDecode]", false},
        {"[]", false},        {"8 0 R", false},        {"(DCTDecode)", false},
    };
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add_object(9, "/CCITTFaxDecode");
    // The nine filtered streams become objects 10 to 18 in table order, and the one without a
    // filter becomes 19. The checking loop starts again from 10, so both loops must walk the table
    // the same way.
    int number = 10;
    for (const auto& [filter, expected] : filters)
        b.add_stream(number++, "<< /Filter " + filter + " >>", "x");
    b.add_stream(number, "<< >>", "x");
    b.end_xref_table("<< /Root 1 0 R >>");
    const auto doc = saprel::load_document(
        saprel::ByteView(reinterpret_cast<const std::uint8_t*>(b.bytes().data()), b.bytes().size()), {});
    ASSERT_TRUE(doc);
    number = 10;
    for (const auto& [filter, expected] : filters) {
        const saprel::Stream* stream =
            doc->objects.at(saprel::ObjectId{static_cast<std::uint32_t>(number++), 0}).as_stream();
        ASSERT_NE(stream, nullptr) << filter;
        EXPECT_EQ(redaction_core::detect::is_image_codec_filter(*doc, stream->dict), expected) << filter;
    }
    const saprel::Stream* plain =
        doc->objects.at(saprel::ObjectId{static_cast<std::uint32_t>(number), 0}).as_stream();
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(redaction_core::detect::is_image_codec_filter(*doc, plain->dict));
}

} // namespace

} // namespace stream_strings_test
