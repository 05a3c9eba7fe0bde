/*
 * Checks how objects of an old PDF revision are recovered from its raw bytes. The calls build on
 * each other in a fixed order: find_object_headers finds the "number generation obj" places,
 * split_header_layers parts them so that repeated numbers land in different layers,
 * rebuild_revision_layer wraps the bytes in a new header and cross-reference table, and
 * load_revision_layer parses the result. layer_spans and repair_indirect_length then work on the
 * rebuilt buffer and the loaded objects together. Two tests compare the results with what qpdf
 * reports for the same bytes, and the last ones cover freed object numbers and the small number
 * readers.
 */
#include "redaction_core/detect/prior_scan/raw_revision.hpp"

#include "redaction_core/detect/prior_scan/find_bytes.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/reader.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace raw_revision_test {

namespace {

using namespace redaction_core::detect;
using kivora_testing::PdfBuilder;
using saprel::ObjectId;

// The revision slices of a file: each ends just behind a "%%EOF" and its end of line.
std::vector<std::string> revisions_of(const std::string& file) {
    // Each slice begins where the previous one ended, so offsets found in a later slice count from
    // that slice and not from the whole file. Bytes behind the last "%%EOF" are dropped.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at = file.find("%%EOF"); at != std::string::npos; at = file.find("%%EOF", at + 5)) {
        std::size_t end = at + 5;
        // Only a single '\n' is taken into the slice; after "\r\n" both bytes would open the next
        // slice.
        if (end < file.size() && file[end] == '\n') ++end;
        out.push_back(file.substr(start, end - start));
        start = end;
    }
    return out;
}

// Writes each header as start:number/generation@keyword and a space, where start is the offset of
// the object number and keyword that of "obj". "1 0 obj" gives "0:1/0@4 ", and no headers give an
// empty string.
std::string describe(const std::vector<ObjectHeader>& headers) {
    std::string out;
    for (const auto& h : headers) {
        out += std::to_string(h.start) + ":" + std::to_string(h.number) + "/" + std::to_string(h.generation) +
               "@" + std::to_string(h.keyword) + " ";
    }
    return out;
}

TEST(FindObjectHeaders, ShapesThatDoAndDoNotStartAHeader) {
    struct Case {
        std::string bytes;
        std::string headers;
    };
    // A number may follow a delimiter such as ")" or ">>" but not a letter, and "obj" must end as
    // a word, so "a5 0 obj" and "5 0 objx" give nothing. The number must fit 32 bits and the
    // generation 16, and a sign is refused. Comments count as white space: in "5 % a\n0 % b\nobj"
    // the keyword is found at 12. The "obj" inside "endobj" starts no header.
    const std::vector<Case> cases = {
        {"1 0 obj", "0:1/0@4 "},
        {"12  3\r\nobj<<>>", "0:12/3@7 "},
        {"(x)5 0 obj\n", "3:5/0@7 "},
        {"<<>>7 0 obj(", "4:7/0@8 "},
        {"a5 0 obj\n", ""},
        {"5 0 objx", ""},
        {"5 0obj\n", ""},
        {"5 65536 obj\n", ""},
        {"5 65535 obj\n", "0:5/65535@8 "},
        {"4294967295 0 obj\n", "0:4294967295/0@13 "},
        {"4294967296 0 obj\n", ""},
        {"+5 0 obj\n", ""},
        {"5 0 % note\nobj\n", "0:5/0@11 "},
        {"5 % note\n0 obj\n", "0:5/0@11 "},
        {"5 % a\n0 % b\nobj\n", "0:5/0@12 "},
        {"9 0 obj\n(a) endobj\n10 0 obj [1] endobj", "0:9/0@4 19:10/0@24 "},
        {"obj obj 3 obj", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(find_object_headers(c.bytes)), c.headers) << c.bytes;
}

// A cross-reference table can name one offset for an object number, so the second definition of 5
// needs a table of its own. The first object takes 19 bytes and the second 17, which puts the
// repeated header at 36 and its keyword at 40.
TEST(FindObjectHeaders, TwoDefinitionsOfOneNumberLandInTwoLayers) {
    const std::string bytes = "5 0 obj (a) endobj\n6 0 obj 1 endobj\n5 0 obj (b) endobj\n";
    const auto layers = split_header_layers(find_object_headers(bytes));
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(describe(layers[0]), "0:5/0@4 19:6/0@23 ");
    EXPECT_EQ(describe(layers[1]), "36:5/0@40 ");
    // Both layers are rebuilt from the same full bytes; only the table differs, and it alone
    // decides whether object 5 reads as (a) or (b).
    const auto first = load_revision_layer(rebuild_revision_layer(bytes, layers[0]));
    const auto second = load_revision_layer(rebuild_revision_layer(bytes, layers[1]));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->objects.at(ObjectId{5, 0}), saprel::PdfObject::string("a"));
    EXPECT_EQ(second->objects.at(ObjectId{5, 0}), saprel::PdfObject::string("b"));
}

TEST(RebuildRevisionLayer, ExactBytes) {
    // The 60 blanks hold no real objects: the table is written from the layer's offsets alone,
    // without looking at the bytes.
    const std::string bytes(60, ' ');
    const HeaderLayer layer = {{0, 3, 0, 4}, {40, 7, 0, 44}};
    // The new first line is 9 bytes long, so every offset moves by 9: 0 becomes 9 and 40 becomes
    // 49. The table starts at 9 + 60 + 1 = 70, counting the newline behind the bytes, and /Size is
    // the highest number plus one, 7 + 1 = 8.
    const std::string expected = "%PDF-1.7\n" + bytes + "\n" +
                                 "xref\n0 1\n0000000000 65535 f \n"
                                 "3 1\n0000000009 00000 n \n"
                                 "7 1\n0000000049 00000 n \n"
                                 "trailer\n<< /Size 8 >>\nstartxref\n70\n%%EOF\n";
    EXPECT_EQ(rebuild_revision_layer(bytes, layer).buffer, expected);
    // Here the highest number plus one would not fit 32 bits, so /Size stays at 4294967295 and
    // must not wrap to 0.
    EXPECT_NE(rebuild_revision_layer("", {{0, 4294967295u, 0, 11}}).buffer.find("<< /Size 4294967295 >>"),
              std::string::npos);
    // An empty layer still gets a trailer, with /Size 1 for the entry of object 0.
    EXPECT_NE(rebuild_revision_layer("", {}).buffer.find("<< /Size 1 >>"), std::string::npos);
}

// Runs qpdf on files in the test's own folder, to have a second reader to compare with.
class RawRevisionQpdf : public kivora_testing::ChildFolderTest {
protected:
    RawRevisionQpdf() : ChildFolderTest("kivora-raw-revision") {}

    // Every call overwrites the same file.pdf. A failed run comes back as the text "qpdf failed",
    // so the comparison in the test fails and shows why. With raw_data, qpdf writes the stream's
    // bytes without decoding them.
    std::string qpdf_show(const std::string& bytes, const std::string& object, bool raw_data = false) {
        const auto path = dir_ / "file.pdf";
        // The stream is a temporary, so it is closed and its bytes are written out at the end of
        // this statement, before qpdf opens the file.
        std::ofstream(path, std::ios::binary) << bytes;
        std::vector<std::string> args = {"--show-object=" + object};
        if (raw_data) args.push_back("--raw-stream-data");
        args.push_back(path.string());
        const auto out = redaction_core::qpdf::run_qpdf_checked(settings_, args);
        return out ? kivora_testing::text_of(*out) : "qpdf failed";
    }

    redaction_core::qpdf::QpdfSettings settings_ = redaction_core::qpdf::qpdf_settings_from_env();
};

// The earlier revision's page content, replaced by an update, comes back from the rebuilt layer with the
// bytes qpdf shows for it in the earlier revision's prefix.
TEST_F(RawRevisionQpdf, RebuiltLayerShowsTheEarlierObject) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.add_stream(4, "<< >>", "BT (jane.doe@example.com) Tj ET");
    b.end_xref_table("<< /Root 1 0 R >>");
    // Object 4 is defined a second time behind the first "%%EOF", as an incremental update does;
    // the old text stays in the bytes before it.
    b.add_stream(4, "<< >>", "q Q");
    b.end_xref_table("<< /Root 1 0 R >>");
    const auto revisions = revisions_of(b.bytes());
    ASSERT_EQ(revisions.size(), 2u);

    const auto headers = find_object_headers(revisions[0]);
    const auto layers = split_header_layers(headers);
    // No number repeats inside the first revision, so its four headers fit in one layer.
    ASSERT_EQ(layers.size(), 1u);
    ASSERT_EQ(layers[0].size(), 4u);
    const RebuiltLayer rebuilt = rebuild_revision_layer(revisions[0], layers[0]);
    const auto loaded = load_revision_layer(rebuilt);
    ASSERT_TRUE(loaded);
    // This pointer leads into the loaded document, which must outlive it.
    const saprel::Stream* content = loaded->objects.at(ObjectId{4, 0}).as_stream();
    ASSERT_NE(content, nullptr);
    const std::string ours(content->content.begin(), content->content.end());
    EXPECT_EQ(ours, qpdf_show(revisions[0], "4", true));
    // Read as a whole, the file shows only the replacement, which proves that the old text above
    // came from the earlier revision.
    EXPECT_EQ(qpdf_show(b.bytes(), "4", true), "q Q");

    // The layer holds plain pointers to the headers, the rebuilt buffer and the loaded objects, so
    // all three must stay alive and unmoved while layer_spans uses it.
    const LoadedLayer layer{0, &layers[0], &rebuilt, &*loaded, nullptr};
    const auto spans = layer_spans(std::span(&layer, 1));
    EXPECT_TRUE(spans.uncovered.empty());
    ASSERT_EQ(spans.kept.size(), 4u);
    for (const ObjectSpan& span : spans.kept) {
        // Every span ends at its object's "endobj" (behind white space and, for the stream, "endstream").
        std::string_view rest = std::string_view(rebuilt.buffer).substr(span.end);
        // Span ends are offsets into the rebuilt buffer, 9 bytes further on than in the revision
        // itself; that is why the text is cut from rebuilt.buffer.
        while (!rest.empty() && (rest[0] == '\n' || rest[0] == ' '))
            rest.remove_prefix(1);
        // Nine is the length of "endstream". For the three objects that are not streams, this step
        // and the loop behind it change nothing.
        if (rest.starts_with("endstream")) rest.remove_prefix(9);
        while (!rest.empty() && rest[0] == '\n')
            rest.remove_prefix(1);
        EXPECT_TRUE(rest.starts_with("endobj")) << span.id.number;
    }
}

// qpdf's own cross-reference listing names the offset of every object it wrote outside an object stream:
// each is exactly one header found in the bytes, in qpdf's plain, QDF (with its comment lines) and
// object-stream outputs.
TEST_F(RawRevisionQpdf, HeadersMatchQpdfCrossReferenceOffsets) {
    const std::string source = kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
    const auto in = dir_ / "in.pdf";
    std::ofstream(in, std::ios::binary) << source;
    // The empty option list is qpdf's plain output. Each pass writes over out.pdf, so the bytes
    // and the listing must both be read before the next pass.
    for (const auto& options : std::vector<std::vector<std::string>>{
             {}, {"--qdf", "--object-streams=disable"}, {"--object-streams=generate"}}) {
        const auto out = dir_ / "out.pdf";
        std::vector<std::string> args = options;
        args.push_back(in.string());
        args.push_back(out.string());
        ASSERT_TRUE(redaction_core::qpdf::run_qpdf_checked(settings_, args));
        std::ifstream file(out, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const auto listing = redaction_core::qpdf::run_qpdf_checked(settings_, {"--show-xref", out.string()});
        ASSERT_TRUE(listing);
        // Sets make the comparison independent of order, as the listing goes by object number and
        // the scan by offset.
        std::set<std::tuple<std::uint64_t, std::uint32_t, std::uint16_t>> expected;
        std::istringstream lines(kivora_testing::text_of(*listing));
        for (std::string line; std::getline(lines, line);) {
            unsigned number = 0;
            unsigned generation = 0;
            unsigned long long offset = 0;
            // A line such as "1/0: uncompressed; offset = 15" fills all three values and adds (15,
            // 1, 0). A line for an object inside an object stream stops matching after two values
            // and is left out, since such an object has no header of its own in the bytes.
            if (std::sscanf(line.c_str(), "%u/%u: uncompressed; offset = %llu", &number, &generation,
                            &offset) == 3) {
                expected.emplace(offset, number, static_cast<std::uint16_t>(generation));
            }
        }
        // If the listing's wording no longer matched the pattern, the set would be empty; this
        // makes that show as a failure of its own.
        ASSERT_FALSE(expected.empty());
        std::set<std::tuple<std::uint64_t, std::uint32_t, std::uint16_t>> found;
        for (const ObjectHeader& h : find_object_headers(bytes))
            found.emplace(h.start, h.number, h.generation);
        EXPECT_EQ(found, expected) << (options.empty() ? "plain" : options[0]);
    }
}

TEST(HideObjectStreams, ObjectStreamsStayUnexpanded) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Objects 2 and 3 exist only inside stream 5, so the bytes hold just the headers of 1, 5 and
    // 6.
    b.add_object_stream(5, {{2, "<< /Type /Pages /Kids [] /Count 0 >>"}, {3, "(555-867-5309)"}});
    b.end_xref_stream(6, "<< /Root 1 0 R >>");
    const auto layers = split_header_layers(find_object_headers(b.bytes()));
    ASSERT_EQ(layers.size(), 1u);
    const auto loaded = load_revision_layer(rebuild_revision_layer(b.bytes(), layers[0]));
    ASSERT_TRUE(loaded);
    const saprel::Stream* stream = loaded->objects.at(ObjectId{5, 0}).as_stream();
    ASSERT_NE(stream, nullptr);
    // The changed type name keeps the loader from unpacking the stream. Object 3 is therefore
    // absent below, while stream 5 itself can still be read as an ordinary stream.
    EXPECT_EQ(stream->dict.find("Type")->as_name(), std::optional<std::string_view>("KivoraObjStm"));
    EXPECT_EQ(stream->dict.entries().front().first, "Type");
    EXPECT_FALSE(loaded->objects.contains(ObjectId{3, 0}));
    EXPECT_TRUE(loaded->objects.contains(ObjectId{6, 0}));

    // A bare name is not a stream dictionary, so it must stay as it is, even when it reads ObjStm.
    saprel::PdfObject plain = saprel::PdfObject::name("ObjStm");
    hide_object_streams(ObjectId{1, 0}, plain);
    EXPECT_EQ(plain.as_name(), std::optional<std::string_view>("ObjStm"));
}

TEST(RepairIndirectLength, LengthFromAnOlderRevision) {
    PdfBuilder older;
    older.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    older.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // 13 is the byte count of "(123-45-6789)", the data that the newer revision's stream holds.
    older.add_object(9, "13");
    older.end_xref_table("<< /Root 1 0 R >>");
    const auto prefix = saprel::load_document(
        saprel::ByteView(reinterpret_cast<const std::uint8_t*>(older.bytes().data()), older.bytes().size()),
        {});
    ASSERT_TRUE(prefix);

    struct Case {
        std::string data_and_tail;
        bool repaired;
    };
    // The 13 bytes must be followed by "endstream", with at most one line end between. In the last
    // case " x" comes first, so the length does not fit the data and is refused.
    const std::vector<Case> cases = {
        {"(123-45-6789)\nendstream", true},
        {"(123-45-6789)\r\nendstream", true},
        {"(123-45-6789)endstream", true},
        {"(123-45-6789) x\nendstream", false},
    };
    for (const Case& c : cases) {
        // /Length points to object 9, which this revision does not contain; only the older
        // document can supply the value.
        const std::string revision =
            "4 0 obj\n<< /Length 9 0 R >>\nstream\n" + c.data_and_tail + "\nendobj\n";
        const auto layers = split_header_layers(find_object_headers(revision));
        ASSERT_EQ(layers.size(), 1u);
        const RebuiltLayer rebuilt = rebuild_revision_layer(revision, layers[0]);
        const auto loaded = load_revision_layer(rebuilt);
        // Loading succeeds even though the length cannot be resolved yet, which is what lets the
        // repair run afterwards.
        ASSERT_TRUE(loaded);
        const auto repair = repair_indirect_length(rebuilt, *loaded, layers[0], &*prefix);
        EXPECT_EQ(repair.all_succeeded, c.repaired) << c.data_and_tail;
        if (c.repaired) {
            const saprel::Stream* stream = repair.repaired.at(ObjectId{4, 0}).as_stream();
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(std::string(stream->content.begin(), stream->content.end()), "(123-45-6789)");
            // The repaired dictionary holds the number itself in place of the reference, so it no
            // longer depends on the older revision.
            EXPECT_EQ(stream->dict.find("Length")->as_integer(), 13);
        }
        // Without an older document there is nowhere to look up object 9, so even the three good
        // cases fail.
        EXPECT_FALSE(repair_indirect_length(rebuilt, *loaded, layers[0], nullptr).all_succeeded);
    }
}

TEST(LayerSpans, HeaderInsideStreamDataIsCoveredNotUnreadable) {
    // The stream data is exactly 20 bytes, "8 0 obj )) endobj xx", and looks like an object
    // although ")) " is no valid value.
    const std::string revision =
        "4 0 obj\n<< /Length 20 >>\nstream\n8 0 obj )) endobj xx\nendstream\nendobj\n"
        "6 0 obj\n<< /A 1 >>\nendobj\n";
    const auto headers = find_object_headers(revision);
    // The byte scan knows nothing of streams and reports 4, 8 and 6. The numbers differ, so all
    // three share the first layer.
    ASSERT_EQ(headers.size(), 3u);
    const auto layers = split_header_layers(headers);
    const RebuiltLayer rebuilt = rebuild_revision_layer(revision, layers[0]);
    const auto loaded = load_revision_layer(rebuilt);
    ASSERT_TRUE(loaded);
    const LoadedLayer layer{0, &layers[0], &rebuilt, &*loaded, nullptr};
    const auto spans = layer_spans(std::span(&layer, 1));
    // Header 8 starts inside the span of object 4, so it is neither kept nor listed as uncovered.
    ASSERT_EQ(spans.kept.size(), 2u);
    EXPECT_EQ(spans.kept[0].id.number, 4u);
    EXPECT_EQ(spans.kept[1].id.number, 6u);
    EXPECT_TRUE(spans.uncovered.empty());
}

TEST(FreedObjectNumbers, ClassicTablesAndStreams) {
    // The table covers objects 0 to 2, and the entries marked "f" are those of 0 and 2.
    const auto classic = freed_object_numbers("xref\n0 3\n0000000000 65535 f \n0000000010 00000 n \n"
                                              "0000000000 00001 f \ntrailer\n<< >>\nstartxref\n0\n%%EOF\n");
    EXPECT_EQ(classic.numbers, (std::unordered_set<std::uint32_t>{0, 2}));
    EXPECT_TRUE(classic.complete);

    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add_object(7, "(old)");
    b.end_xref_stream(3, "<< /Root 1 0 R >>");
    b.delete_object(7);
    b.end_xref_stream(4, "<< /Root 1 0 R >>");
    const auto revisions = revisions_of(b.bytes());
    ASSERT_EQ(revisions.size(), 2u);
    // Only the update's bytes are passed, so object 7 is reported as freed there, while object 1,
    // which the update leaves alone, is not.
    const auto update = freed_object_numbers(revisions[1]);
    EXPECT_TRUE(update.complete);
    EXPECT_TRUE(update.numbers.contains(7));
    EXPECT_FALSE(update.numbers.contains(1));

    // Builds a cross-reference stream over the same six zero bytes with other field widths, so
    // that only /W decides how they are read.
    const auto stream_with = [](const std::string& w) {
        const std::string data(6, '\0');
        return "3 0 obj\n<< /Type /XRef /Size 2 /W " + w + " /Length 6 >>\nstream\n" + data +
               "\nendstream\nendobj\n";
    };
    // A first field of width 0 means the type is left out and defaults to 1, in use. Two entries
    // of 3 bytes use up the data, and none is free.
    const auto no_type = freed_object_numbers(stream_with("[0 2 1]"));
    EXPECT_TRUE(no_type.complete);
    EXPECT_TRUE(no_type.numbers.empty());
    // These widths ask for 12 bytes an entry, where the data holds 6, so the answer must be marked
    // as not complete.
    EXPECT_FALSE(freed_object_numbers(stream_with("[1 2 9]")).complete);
    // Two entries of three zero bytes: both free.
    const auto zeros = freed_object_numbers(stream_with("[1 1 1]"));
    EXPECT_EQ(zeros.numbers, (std::unordered_set<std::uint32_t>{0, 1}));
    // Too short for /Size 3: complete becomes false.
    EXPECT_FALSE(freed_object_numbers(stream_with("[1 2 1] /Index [0 3]")).complete);
}

TEST(RawRevisionNumbers, DecimalAndListReaders) {
    // The two numbers bound a half-open range of the text, so (1, 1) is empty and fails. A leading
    // plus is accepted, a minus is not, and a value above 32 bits fails and does not wrap.
    EXPECT_EQ(parse_decimal_u32("+12", 0, 3), 12u);
    EXPECT_EQ(parse_decimal_u32("4294967295", 0, 10), 4294967295u);
    EXPECT_FALSE(parse_decimal_u32("4294967296", 0, 10));
    EXPECT_FALSE(parse_decimal_u32("+", 0, 1));
    EXPECT_FALSE(parse_decimal_u32("-1", 0, 2));
    EXPECT_FALSE(parse_decimal_u32("12", 1, 1));
    EXPECT_EQ(parse_whitespace_u64s(" 1\n+2\t3 "), (std::vector<std::uint64_t>{1, 2, 3}));
    // Blank text is a valid empty list, whereas one bad word, as in the next check, fails the
    // whole list.
    EXPECT_EQ(parse_whitespace_u64s("  "), std::vector<std::uint64_t>{});
    EXPECT_FALSE(parse_whitespace_u64s("1 x"));
    EXPECT_EQ(parse_whitespace_u64s("2 0\n3 74\n%% Object stream: object 2, index 0\n"),
              (std::vector<std::uint64_t>{2, 0, 3, 74}));
    // A "%" ends the number before it and hides the rest up to the line end, which may be a lone
    // '\r': 3 and 4 are skipped and 5 is read.
    EXPECT_EQ(parse_whitespace_u64s("1 2%3 4\r5"), (std::vector<std::uint64_t>{1, 2, 5}));
    EXPECT_FALSE(parse_whitespace_u64s("18446744073709551616"));
    // An empty pattern matches at offset 0; one longer than the text is simply not found.
    EXPECT_EQ(find_bytes("abc", ""), 0u);
    EXPECT_EQ(find_bytes("abcabc", "ca"), 2u);
    EXPECT_FALSE(find_bytes("ab", "abc"));
}

} // namespace

} // namespace raw_revision_test
