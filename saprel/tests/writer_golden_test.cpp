// The writer's exact output for a fixed set of loaded files, held as SHA-256 digests: builder layouts
// (classic table, cross-reference stream, object streams, an incremental update, a file with every
// value form, dictionary keys of every form, the load benchmark's layouts) and qpdf's rewrites of them (object streams generated or disabled, linearized). Each file
// is loaded through the bounded entry and written once with a classic table and once with a
// cross-reference stream. A changed digest means the object model or the writer changed what is written.
//
// qpdf's rewrites depend on the installed qpdf: the digest of each rewrite is recorded too, and a file
// qpdf now writes differently is skipped rather than failed.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../../testing/tests/run_tool.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/digest.hpp"
#include "saprel/writer.hpp"
#include "testing/pdf_builder.hpp"

#include "../../bench/large_pdf.hpp"

namespace saprel::writer_golden_test {
namespace {

using kivora_testing_tests::run_tool;
using kivora_testing_tests::TempDir;

// Every value form the parser knows, in dictionaries, arrays and streams, across two revisions.
std::string every_value_form_pdf() {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(
        3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.5 792] /Contents 4 0 R "
           "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    b.add_stream(4, "<< >>", "BT /F1 12 Tf 72 700 Td (Hello \\(world\\)) Tj ET");
    b.add_object(5, "7", 0);
    b.add_object(
        6,
        "<< /Reals [0.25 -.5 3. 1234567.5 -0.0 0.000001 123456789012.0 "
        "16777217.0] /Ints [0 -1 9223372036854775807 -9223372036854775808] "
        "/Strings [(a\\nb\\r\\t\\b\\f\\\\ \\( \\) \\053 \xE9) <00ff10> () <> (line\r\nbreak)] "
        "/Names [/A#20B /A#2Fslash /plain /] /Nested [[[1 [2 [3]]]] << /In << /Deep [null true false] >> >>] "
        "/Empty [] /EmptyDict << >> /Ref 5 0 R /Len 9 0 R /Gen 8 2 R >>");
    b.add_object(8, "(generation two)", 2);
    b.add_object(9, "12");
    b.add_stream(10, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 9 0 R >>", "0 0 m 1 1 l",
                 {.omit_length = true});
    b.end_xref_table("<< /Root 1 0 R /Info 11 0 R >>");
    b.add_object(11, "<< /Title (caf\xE9) /Producer <FEFF0041> >>");
    b.add_stream(4, "<< >>", "q 1 0 0 1 5 5 cm Q", {.deflate = true});
    b.delete_object(9);
    b.end_xref_table("<< /Root 1 0 R /Info 11 0 R >>");
    return b.bytes();
}

// Dictionary keys of every length and form: seven and eight bytes, long keys PDF files use often and
// others, escaped and NUL bytes, repeated keys (the later value in the earlier place), dictionaries large
// enough for a hashed index, nested in object-stream members and direct objects.
std::string key_forms_pdf() {
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "/K" + std::to_string(i * 7919 % 1000) + " " + std::to_string(i) + " ";
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 5 0 R /StructTreeRoot 6 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /StructParents 0 "
                    "/Resources << /ExtGState << /GS1 << /Type /ExtGState /CA 0.5 >> >> >> >>");
    b.add_stream(4, "<< /DecodeParms << /Predictor 12 /Columns 5 >> >>", "0 0 m 5 5 l S");
    b.add_object_stream(
        7, {{5, "<< /Seven77 1 /Eight888 2 /ABCDEFGHIJKLMNOPQRSTUVWXYZ 3 /A#20B#2F 4 /N#00ul 5 /Seven77 6 "
                "/ParentTreeNextKey 7 /BitsPerComponent 8 /Dup [1] /Dup [2 3] " +
                many + ">>"},
            {6, "<< /Type /StructTreeRoot /K [<< /S /P /Pg 3 0 R /K 0 /ActualText (x) /Alt (y) >>] "
                "/ParentTree << /Nums [0 [8 0 R]] >> /ParentTreeNextKey 1 /RoleMap << /Custom /P >> >>"},
            {8, "<< /Type /StructElem /S /Span /P 6 0 R /Lang (en-GB) /E (expansion) " + many + ">>"}});
    b.end_xref_stream(9, "<< /Root 1 0 R >>");
    return b.bytes();
}

std::string incremental_stream_pdf() {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    b.add_stream(4, "<< >>", "0 0 m 10 10 l S");
    b.end_xref_table("<< /Root 1 0 R /Info 5 0 R >>");
    b.add_object(5, "<< /Title (caf\xE9 \\(x\\)) /Real 0.25 /Neg -3 /Hex <00FF> /N /A#20B >>");
    b.add_stream(4, "<< >>", "q 1 0 0 1 5 5 cm Q", {.deflate = true});
    b.end_xref_stream(6, "<< /Root 1 0 R /Info 5 0 R >>");
    return b.bytes();
}

// qpdf's rewrite of `input` with the given options (a fixed /ID), or nothing when qpdf fails.
std::optional<std::string> qpdf_rewrite(const std::string& input, const std::vector<std::string>& options) {
    TempDir dir;
    const auto in = dir.write("in.pdf", input);
    const auto out = dir.path() / "out.pdf";
    std::vector<std::string> argv{"qpdf", "--static-id"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(in.string());
    argv.push_back(out.string());
    const auto run = run_tool(argv);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    std::ifstream file(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What the writer makes of a loaded file, with the given cross-reference form.
std::string written(const std::string& input, XrefKind kind) {
    auto doc = load_pdf_bounded(input);
    if (!doc) return "load failed: " + doc.error().message();
    doc->reference_table.kind = kind;
    Bytes out;
    if (auto saved = save_document(*doc, out); !saved) return "save failed: " + saved.error().message;
    return std::string(out.begin(), out.end());
}

struct Golden {
    std::string name;
    std::vector<std::string> qpdf_options; // empty: the builder's bytes themselves
    std::string source;                    // the builder input's name
    std::string input_digest;              // of the file as loaded (qpdf's output for rewrites)
    std::string classic_digest;            // written with a classic table
    std::string stream_digest;             // written with a cross-reference stream
};

TEST(WriterGolden, LoadedFilesWriteTheRecordedBytes) {
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"one page classic", kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Hello) Tj ET")},
        {"one page xref stream",
         kivora_testing::one_page_pdf("BT ET", {.xref_stream = true, .deflate = true})},
        {"one page object streams", kivora_testing::one_page_pdf("BT (x) Tj ET", {.object_streams = true})},
        {"incremental", incremental_stream_pdf()},
        {"every value form", every_value_form_pdf()},
        {"key forms", key_forms_pdf()},
        {"benchmark layout", kivora_bench::generate_large_pdf(3)},
        {"paragraph pages", kivora_bench::generate_paragraph_pages(3)},
    };
    // clang-format off
    const std::vector<Golden> table = {
#include "writer_golden_table.inc"
    };
    // clang-format on
    ASSERT_FALSE(table.empty());
    for (const Golden& g : table) {
        SCOPED_TRACE(g.name);
        std::string input;
        for (const auto& [name, bytes] : sources) {
            if (name == g.source) input = bytes;
        }
        ASSERT_FALSE(input.empty()) << "no source named " << g.source;
        if (!g.qpdf_options.empty()) {
            auto rewritten = qpdf_rewrite(input, g.qpdf_options);
            ASSERT_TRUE(rewritten.has_value()) << "qpdf failed";
            if (sha256_hex(*rewritten) != g.input_digest) {
                std::cout << "[ skipped ] " << g.name << ": qpdf wrote other bytes than when recorded\n";
                continue;
            }
            input = std::move(*rewritten);
        } else {
            EXPECT_EQ(sha256_hex(input), g.input_digest) << "the builder's output changed";
        }
        const std::string classic = written(input, XrefKind::CrossReferenceTable);
        const std::string stream = written(input, XrefKind::CrossReferenceStream);
        ASSERT_EQ(classic.substr(0, 5), "%PDF-") << classic;
        ASSERT_EQ(stream.substr(0, 5), "%PDF-") << stream;
        EXPECT_EQ(sha256_hex(classic), g.classic_digest) << classic.substr(0, 200);
        EXPECT_EQ(sha256_hex(stream), g.stream_digest) << stream.substr(0, 200);
    }
}

} // namespace
} // namespace saprel::writer_golden_test
