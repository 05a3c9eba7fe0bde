/*
 * Tests a PDF writer in two ways: by comparing the exact bytes it produces, and by handing its
 * files to qpdf and pdftotext as independent readers. A test adds objects to a builder and then
 * ends a cross-reference section, which records where those objects lie; adding more and ending
 * another section makes an incremental update. The shared fixture writes the bytes to a temporary
 * folder, runs a tool and judges its exit status and output. Two parameterised suites build on it,
 * one for sound layouts and one for files damaged on purpose.
 */
#include "testing/pdf_builder.hpp"

#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivora_testing::pdf_builder_test {
namespace {

using kivora_testing_tests::run_tool;
using kivora_testing_tests::TempDir;
using kivora_testing_tests::ToolResult;

// The one-page tests search the extracted text for the words in parentheses, so change both
// together.
constexpr const char* kHello = "BT /F1 24 Tf 72 700 Td (Hello builder) Tj ET";

class PdfBuilderTest : public ::testing::Test {
protected:
    // Calls reuse the name in.pdf, as text_of does, so the folder holds the file of the latest
    // call.
    ToolResult qpdf(const std::string& bytes, const std::string& option = "--check") {
        return run_tool({"qpdf", option, dir_.write("in.pdf", bytes).string()});
    }
    std::string text_of(const std::string& bytes) {
        const auto out = dir_.path() / "out.txt";
        const auto result = run_tool({"pdftotext", "-q", dir_.write("in.pdf", bytes).string(), out.string()});
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns
        // nothing. After a failure the function still goes on to read the output file.
        EXPECT_EQ(result.exit_code, 0) << result.output;
        std::ifstream in(out, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // qpdf exits 0 and prints no warning for a sound file.
    void expect_clean(const std::string& bytes) {
        const auto result = qpdf(bytes);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(result.output.find("WARNING"), std::string::npos) << result.output;
        // Asking for qpdf's closing sentence as well makes sure that the check ran to its end.
        EXPECT_NE(result.output.find("No syntax or stream encoding errors found"), std::string::npos)
            << result.output;
    }
    // qpdf recovers from a damaged file with warnings: exit status 3.
    void expect_damaged(const std::string& bytes) {
        const auto result = qpdf(bytes);
        // Status 2, which qpdf gives for errors, fails here too: the damage must be noticed and
        // still be recoverable.
        EXPECT_EQ(result.exit_code, 3) << result.output;
        EXPECT_NE(result.output.find("WARNING"), std::string::npos) << result.output;
    }

    // GoogleTest makes a new fixture object for each test, so no files carry over from one to the
    // next.
    TempDir dir_;
};

struct OnePageCase {
    // Becomes part of the test's name, so it must be unique in its suite and hold only letters,
    // digits and underscores.
    const char* name;
    OnePageOptions options;
};

class OnePageTest : public PdfBuilderTest, public ::testing::WithParamInterface<OnePageCase> {};

TEST_P(OnePageTest, QpdfAcceptsAndPdftotextReadsTheText) {
    const std::string pdf = one_page_pdf(kHello, GetParam().options);
    expect_clean(pdf);
    // qpdf checks syntax and stream encoding, not what the page says; extracting the text shows
    // that page, content and font are linked up.
    EXPECT_NE(text_of(pdf).find("Hello builder"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OnePageTest,
    ::testing::Values(OnePageCase{"table", {}}, OnePageCase{"table_deflate", {.deflate = true}},
                      OnePageCase{"xref_stream", {.xref_stream = true}},
                      OnePageCase{"object_streams", {.object_streams = true}},
                      OnePageCase{"object_streams_deflate", {.object_streams = true, .deflate = true}},
                      OnePageCase{"pdf14_no_binary_mark",
                                  {.header = {.version = "1.4", .binary_mark = false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PdfBuilderTest, HeaderAndClassicTableLayout) {
    PdfBuilder b({.version = "1.5", .binary_mark = true});
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add_object(4, "(gap before me)");
    b.end_xref_table("<< /Root 1 0 R >>");
    const std::string& pdf = b.bytes();
    // Searching backwards from position 0 can only match at the very start, so this is a test of
    // the prefix.
    EXPECT_EQ(pdf.rfind("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n", 0), 0u);
    const auto xref = pdf.find("xref\n");
    ASSERT_EQ(b.last_xref_offset(), xref);
    // One subsection 0..4, five 20-byte entries, number 3 a free entry linked from entry 0.
    EXPECT_EQ(pdf.substr(xref + 5, 4), "0 5\n");
    // The table starts after "xref\n" (5 bytes) and "0 5\n" (4 bytes). The header takes 9 + 6 = 15
    // bytes, where object 1 begins; that object is 49 bytes long, so object 2 is at 64, and its 52
    // bytes put object 4 at 116. Entry 0 points to the free number 3, and entry 3 points back to
    // 0, which closes the list. A change to an object's text above shifts these numbers.
    EXPECT_EQ(pdf.substr(xref + 9, 100), "0000000003 65535 f \n"
                                         "0000000015 00000 n \n"
                                         "0000000064 00000 n \n"
                                         "0000000000 00000 f \n"
                                         "0000000116 00000 n \n");
    EXPECT_EQ(b.offset_of(2), 64u);
    EXPECT_EQ(pdf.substr(64, 8), "2 0 obj\n");
    // The builder adds /Size to the dictionary it was given: the highest object number, 4, plus
    // one.
    EXPECT_NE(
        pdf.find("trailer\n<< /Root 1 0 R /Size 5 >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"),
        std::string::npos);
    expect_clean(pdf);
}

TEST_F(PdfBuilderTest, XrefStreamAndObjectStreamEntriesAsQpdfSeesThem) {
    PdfBuilder b;
    // The content stays outside the object stream because PDF does not allow a stream to be a
    // member of one.
    b.add_stream(5, "<< >>", kHello);
    b.add_object_stream(6, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>"}});
    b.end_xref_stream(7, "<< /Root 1 0 R >>");
    const auto shown = qpdf(b.bytes(), "--show-xref");
    ASSERT_EQ(shown.exit_code, 0) << shown.output;
    // Members are counted from 0, so object 2, the second in the list, has index 1.
    EXPECT_NE(shown.output.find("2/0: compressed; stream = 6, index = 1"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("5/0: uncompressed; offset = " + std::to_string(*b.offset_of(5))),
              std::string::npos)
        << shown.output;
    // The cross-reference stream is an object as well and lists itself, at the offset that
    // startxref gives.
    EXPECT_NE(shown.output.find("7/0: uncompressed; offset = " + std::to_string(*b.last_xref_offset())),
              std::string::npos)
        << shown.output;
    expect_clean(b.bytes());
}

TEST_F(PdfBuilderTest, IncrementalUpdatesChainWithPrev) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.add_stream(5, "<< >>", "BT /F1 24 Tf 72 700 Td (First revision) Tj ET");
    b.end_xref_table("<< /Root 1 0 R >>");
    // Kept now, because ending the next section moves last_xref_offset on.
    const auto first = *b.last_xref_offset();
    b.add_stream(5, "<< >>", "BT /F1 24 Tf 72 700 Td (Second revision) Tj ET");
    b.add_object(6, "(unused)");
    b.end_xref_table("<< /Root 1 0 R >>");
    const auto second = *b.last_xref_offset();
    // Only what changed since the last section is listed: two objects starting at number 5.
    EXPECT_NE(b.bytes().find("xref\n5 2\n"), std::string::npos);
    EXPECT_NE(b.bytes().find("/Size 7 /Prev " + std::to_string(first) + " >>"), std::string::npos);
    b.add_stream(5, "<< >>", "BT /F1 24 Tf 72 700 Td (Third revision) Tj ET");
    // The deleted number still takes an entry, marked free. With the rewritten 5 and the
    // cross-reference stream 7 it makes one run of three numbers, hence /Index [5 3] below.
    b.delete_object(6);
    b.end_xref_stream(7, "<< /Root 1 0 R >>");
    // The newest section is a stream while the one it points back to is a table, so the chain
    // mixes both kinds. /Size is 7 + 1.
    EXPECT_NE(b.bytes().find("/Size 8 /Prev " + std::to_string(second)), std::string::npos);
    EXPECT_NE(b.bytes().find("/Index [5 3]"), std::string::npos);
    expect_clean(b.bytes());
    const std::string text = text_of(b.bytes());
    EXPECT_NE(text.find("Third revision"), std::string::npos) << text;
    EXPECT_EQ(text.find("First revision"), std::string::npos) << text;
}

TEST_F(PdfBuilderTest, StreamLengthFilledInOverriddenOrOmitted) {
    PdfBuilder b;
    b.add_stream(1, "<< /Type /Test >>", "12345");
    b.add_stream(2, "<< >>", "12345", {.length_text = "9 0 R"});
    // With the length left out and no dictionary given, nothing is added, which leaves the empty
    // line expected below.
    b.add_stream(3, "", "12345", {.omit_length = true});
    b.add_stream(4, "<< >>", "aaaaaaaaaaaaaaaaaaaa", {.deflate = true});
    const std::string& pdf = b.bytes();
    EXPECT_NE(pdf.find("1 0 obj\n<< /Type /Test /Length 5 >>\nstream\n12345\nendstream\nendobj\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("2 0 obj\n<< /Length 9 0 R >>\nstream\n"), std::string::npos);
    EXPECT_NE(pdf.find("3 0 obj\n\nstream\n"), std::string::npos);
    // Compressing the same text here avoids fixing the compressor's exact bytes in the test.
    // /Length must count the compressed bytes, not the 20 of the text.
    const std::string compressed = deflate_bytes("aaaaaaaaaaaaaaaaaaaa");
    EXPECT_NE(pdf.find("<< /Length " + std::to_string(compressed.size()) +
                       " /Filter /FlateDecode >>\nstream\n" + compressed + "\nendstream"),
              std::string::npos);
}

TEST_F(PdfBuilderTest, WithEntriesInsertsBeforeTheFinalClose) {
    // The entry goes before the last ">>"; at the first one it would land inside the inner
    // dictionary of /A.
    EXPECT_EQ(with_entries("<< /A << /B 1 >> >>", "/C 2"), "<< /A << /B 1 >> /C 2 >>");
    // Entries without brackets, or none at all, are wrapped into a dictionary.
    EXPECT_EQ(with_entries("/A 1", "/C 2"), "<< /A 1 /C 2 >>");
    EXPECT_EQ(with_entries("<<>>", "/C 2"), "<< /C 2 >>");
    EXPECT_EQ(with_entries("", "/C 2"), "<< /C 2 >>");
}

// Each deliberate fault is one a reader must notice; qpdf, as an independent reader, recovers with warnings.
struct DamageCase {
    const char* name;
    // Passed on when the cross-reference section is ended, whichever kind it is.
    XrefOptions xref;
    // Passed on for the page's content stream, object 4.
    StreamOptions content;
    bool use_xref_stream = false;
};

class DamageTest : public PdfBuilderTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, QpdfReportsTheDamage) {
    // Without the row's options this is the same small document in each case, so the damage qpdf
    // reports comes from them.
    const auto& param = GetParam();
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.add_stream(4, "<< >>", "0 0 m 10 10 l S", param.content);
    if (param.use_xref_stream)
        b.end_xref_stream(5, "<< /Root 1 0 R >>", param.xref);
    else
        b.end_xref_table("<< /Root 1 0 R >>", param.xref);
    expect_damaged(b.bytes());
}

// The wrong values against the real ones: the content is 15 bytes long but declared as 3, the
// first subsection claims 9 entries where there are 5 (0 to 4), and startxref points to byte 12,
// ahead of any cross-reference section. The rows ending in true write a cross-reference stream
// instead of a table.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamageTest,
    ::testing::Values(DamageCase{"entry_offset", {.offset_overrides = {{2, 40}}}, {}},
                      DamageCase{"entry_offset_in_stream", {.offset_overrides = {{3, 7}}}, {}, true},
                      DamageCase{"stream_length", {}, {.length_text = "3"}},
                      DamageCase{"startxref", {.startxref = 12}, {}},
                      DamageCase{"missing_entry", {.omit = {3}}, {}},
                      DamageCase{"subsection_count", {.first_subsection_count = 9}, {}},
                      DamageCase{"xref_stream_length", {.length_text = "2"}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PdfBuilderTest, TailCanBeLeftOffOrFalsified) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    // The given texts replace the computed ones: /Size would be 2 for a single object. With the
    // end mark left off, the startxref number is the file's last line.
    b.end_xref_table("<< /Root 1 0 R >>", {.size_text = "99", .startxref = 5, .omit_eof = true});
    const std::string& pdf = b.bytes();
    EXPECT_NE(pdf.find("/Size 99"), std::string::npos);
    EXPECT_TRUE(pdf.ends_with("startxref\n5\n")) << pdf;

    PdfBuilder c;
    c.add_object(1, "<< /Type /Catalog >>");
    // Drops the keyword together with its number, so the end mark follows the trailer dictionary
    // directly.
    c.end_xref_table("<< /Root 1 0 R >>", {.omit_startxref = true});
    EXPECT_TRUE(c.bytes().ends_with(">>\n%%EOF\n"));
    EXPECT_EQ(c.bytes().find("startxref"), std::string::npos);
}

} // namespace
} // namespace kivora_testing::pdf_builder_test
