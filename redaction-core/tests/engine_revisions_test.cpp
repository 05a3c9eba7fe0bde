/*
 * Checks that scan_revisions accepts a PDF only when its bytes show a single revision, and
 * otherwise gives a fixed message and a flag saying whether an earlier revision was found.
 * PdfBuilder writes the inputs: each call that ends a cross-reference section closes one revision,
 * so adding objects and ending another section makes an incremental update. One test bounds the
 * work spent on unclosed strings, one compares exact messages over a table of files, and a fixture
 * feeds real qpdf output to the scan.
 */
#include "redaction_core/analysis/revisions.hpp"

#include "redaction_core/detect/prior_scan/prior_revision_scan.hpp"
#include "redaction_core/objstm_check/object_graph_check.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/scan_work.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_revisions_test {

namespace {

using kivora_testing::PdfBuilder;
using kivora_testing::XrefOptions;
using redaction_core::engine::scan_revisions;

// Uses objects 1 to 4. The tests below rely on that: they write object 4 again to make an update
// and give 5 to a cross-reference stream.
void add_page(PdfBuilder& b) {
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.add_stream(4, "<< >>", "BT ET");
}

std::string single_classic() {
    PdfBuilder b;
    add_page(b);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// A complete file whose tail is replaced by the given bytes.
std::string with_tail(std::string_view tail) {
    PdfBuilder b;
    add_page(b);
    // The startxref line and the %%EOF marker are both left out, so the tail passed in is the only
    // one in the file and can be malformed at will.
    b.end_xref_table("<< /Root 1 0 R >>", {.omit_startxref = true, .omit_eof = true});
    return b.bytes() + std::string(tail);
}

struct Case {
    std::string name;
    std::string bytes;
    std::string message; // empty: success
    // Compared only when a message is expected; a success carries no such flag.
    bool revisions_found = false;
};

// Returns an empty string when the case behaves as expected, and otherwise a description of each
// mismatch, so that a failed comparison with "" prints what went wrong.
std::string check_case(const Case& c) {
    const auto result = scan_revisions(c.bytes);
    if (c.message.empty()) return result ? "" : "unexpected failure: " + result.error().message;
    if (result) return "unexpected success";
    std::string problems;
    if (result.error().message != c.message) problems += "message: " + result.error().message + "\n";
    if (result.error().revisions_found != c.revisions_found) problems += "revisions_found differs\n";
    return problems;
}

// A file of many object headers that each open a string that never closes, all listed in its
// cross-reference table, then updated once so that its earlier revision is scanned too. Loading it (every
// object body), checking its object graph and scanning its revisions step over the unclosed strings a few
// times over the file, not once per string: four times the headers cost about four times the work, where
// rereading to the end of the file for each string would cost sixteen.
TEST(ScanRevisions, UnclosedStringsCostWorkLinearInTheFile) {
    const auto file = [](int count) {
        PdfBuilder b;
        add_page(b);
        for (int k = 0; k < count; ++k)
            b.add_object(10 + k, "(unclosed " + std::to_string(k) + " ");
        b.end_xref_table("<< /Root 1 0 R >>");
        // A second section after the unclosed strings makes everything before it an earlier
        // revision, which gives the prior revision scan something to read.
        b.add_object(5, "(x)");
        b.end_xref_table("<< /Root 1 0 R >>");
        return b.bytes();
    };
    const auto work = [](const std::string& bytes) {
        // The counter keeps running across calls, so the cost of one file is the difference
        // between two readings. The results of the scans are dropped, because only their cost
        // matters here.
        const std::uint64_t before = saprel::unclosed_string_work();
        auto loaded = saprel::load_pdf_bounded(bytes);
        if (loaded) {
            // Every object, read now if its reading was put off.
            const saprel::ObjectMap copy = loaded->objects;
            EXPECT_TRUE(copy == loaded->objects);
        }
        (void)scan_revisions(bytes);
        (void)redaction_core::detect::scan_prior_revisions(bytes);
        (void)redaction_core::objstm_check::check_object_graph(saprel::as_bytes(bytes));
        return saprel::unclosed_string_work() - before;
    };
    const std::uint64_t small = work(file(600));
    const std::uint64_t large = work(file(2400));
    // If the counter never moved, 0 <= 0 would pass the next check without proving anything.
    EXPECT_GT(small, 0u);
    // Four times the headers should cost about 4 times the work, and rereading would cost about
    // 16. The factor 6 leaves room for fixed costs and still tells the two apart.
    EXPECT_LE(large, small * 6) << "work for 600 headers: " << small << ", for 2400: " << large;
}

// The messages are compared whole, so changing a word in the scan means changing it here. Offsets
// that appear in messages are computed from the built files, not written as numbers, and follow
// any change in the builder's output.
TEST(ScanRevisions, FixedTextsAndRevisionFlag) {
    const std::string single = single_classic();
    // The search includes the line break before the word, so it cannot stop inside "startxref";
    // adding 1 steps over that break to the table itself.
    const std::string xref_offset = std::to_string(single.find("\nxref\n") + 1);
    // Object 4 is a real stream but not a cross-reference stream, so an offset to it gets past the
    // search for the stream keyword and fails on the missing /Type /XRef.
    const std::string stream_offset = std::to_string(single.find("4 0 obj"));

    PdfBuilder updated;
    add_page(updated);
    updated.end_xref_table("<< /Root 1 0 R >>");
    updated.add_stream(4, "<< >>", "q Q");
    updated.end_xref_table("<< /Root 1 0 R >>");

    // The same update as above, closed by a cross-reference stream, so /Prev is found in a stream
    // dictionary and not in a trailer.
    PdfBuilder stream_update;
    add_page(stream_update);
    stream_update.end_xref_table("<< /Root 1 0 R >>");
    stream_update.add_stream(4, "<< >>", "q Q");
    stream_update.end_xref_stream(5, "<< /Root 1 0 R >>");

    PdfBuilder single_stream;
    add_page(single_stream);
    single_stream.end_xref_stream(5, "<< /Root 1 0 R >>");

    PdfBuilder hybrid;
    add_page(hybrid);
    // The file has no cross-reference stream at all, so the refusal rests on the /XRefStm key in
    // the trailer alone.
    hybrid.end_xref_table("<< /Root 1 0 R /XRefStm 9 >>");

    // The update's trailer leaves out /Prev: only the surviving first frame tells.
    PdfBuilder unlinked;
    add_page(unlinked);
    unlinked.end_xref_table("<< /Root 1 0 R >>");
    unlinked.add_stream(4, "<< >>", "q Q");
    unlinked.end_xref_table("<< /Root 1 0 R >>", {.omit_prev = true});

    PdfBuilder keyword_in_stream;
    keyword_in_stream.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    keyword_in_stream.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // None of these three keywords is followed by both an offset and %%EOF, so they must not count
    // as revision terminators although the raw bytes hold the word.
    keyword_in_stream.add_stream(3, "<< >>", "startxref here\nstartxref 12 no eof\nstartxref");
    keyword_in_stream.end_xref_table("<< /Root 1 0 R >>");

    // No "stream" anywhere after object 1.
    PdfBuilder streamless;
    streamless.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    streamless.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    streamless.end_xref_table("<< /Root 1 0 R >>", {.omit_startxref = true, .omit_eof = true});
    const std::string object_offset = std::to_string(streamless.bytes().find("1 0 obj"));

    // Kept in a variable because the expected message quotes the size of this very file.
    const std::string past_end = with_tail("startxref\n99999\n%%EOF\n");
    const std::string no_eof =
        "no %%EOF at end of file (truncated file or trailing junk after the final EOF marker)";
    const std::string no_space = "malformed startxref tail: no whitespace between startxref and its offset";
    const std::string no_keyword =
        "malformed startxref tail: startxref keyword missing before the final %%EOF";

    // Bytes before the header: offsets count from the header, as readers count them.
    const std::string junk = "Mail-Header: x\r\n\x01\x02junk before the header\r\n";
    PdfBuilder counted_from_start;
    // The body is the same as in single, so the table offset found there holds here too. Adding
    // the length of the junk makes the written offset right from the start of the file and wrong
    // from the header.
    add_page(counted_from_start);
    counted_from_start.end_xref_table("<< /Root 1 0 R >>",
                                      {.startxref = single.find("\nxref\n") + 1 + junk.size()});
    // After 1020 spaces the five bytes of "%PDF-" take positions 1020 to 1024 counted from 0, so
    // the last one falls just outside the first 1024 bytes.
    const std::string late_header = std::string(1020, ' ') + single;

    // Several cases sit right at a limit. A seal token may have 8 characters but not 9. Twenty
    // nines pass the 20-digit limit but exceed 18446744073709551615, the largest 64-bit value,
    // while 23 digits are refused by length although their value is only 123. In "no trailer" the
    // offset 9 is the length of the header line. In "no terminator" the digits run straight into
    // %%EOF: the tail still yields an offset, but no terminator is counted.
    const std::vector<Case> cases = {
        {"single classic", single, ""},
        {"bytes before the header", junk + single, ""},
        {"bytes before a single xref stream", junk + single_stream.bytes(), ""},
        {"bytes before an update", junk + updated.bytes(),
         "trailer carries /Prev — a prior incremental revision survived", true},
        {"offset counted from the start of the file", junk + counted_from_start.bytes(),
         "the startxref offset counts from the start of the file, not from the %PDF- header after " +
             std::to_string(junk.size()) +
             " bytes before it, so readers differ on where the cross-reference data is"},
        {"header past the first 1024 bytes", late_header,
         "the %PDF- header does not start within the file's first 1024 bytes, so readers differ on where "
         "its offsets count from"},
        {"single xref stream", single_stream.bytes(), ""},
        {"keyword inside stream", keyword_in_stream.bytes(), ""},
        {"trailing white space", single + "  \r\n\t\n\f", ""},
        {"seal tail cut", single + "%%KIVORA-SEAL 2 c2lnbmF0dXJl\n", ""},
        {"seal token of eight", single + "%%KIVORA-SEAL 1.2.3.45 x", ""},
        {"no header", single.substr(1), "file does not start with the %PDF- header"},
        {"short", "%PDF", "file does not start with the %PDF- header"},
        {"trailing junk", single + "x\n", no_eof},
        {"seal token of nine", single + "%%KIVORA-SEAL 123456789 x\n", no_eof},
        {"seal token without space", single + "%%KIVORA-SEAL 2\n", no_eof},
        {"only header", "%PDF-   \n", no_eof},
        {"no digits", with_tail("startxref\n%%EOF\n"),
         "malformed startxref tail: no offset digits before the final %%EOF"},
        {"23 digits", with_tail("startxref\n00000000000000000000123\n%%EOF\n"),
         "malformed startxref tail: startxref offset exceeds 20 digits"},
        {"no white space", with_tail("startxref" + xref_offset + "\n%%EOF\n"), no_space},
        {"digits against header", "%PDF-1\n%%EOF", no_space},
        {"keyword misspelt", with_tail("startxraf\n" + xref_offset + "\n%%EOF\n"), no_keyword},
        {"only white space before", "%PDF-\n 12\n%%EOF", no_keyword},
        {"twenty nines", with_tail("startxref\n99999999999999999999\n%%EOF\n"),
         "malformed startxref tail: startxref offset overflows usize"},
        {"offset past end", past_end,
         "startxref offset 99999 points past end of file (" + std::to_string(past_end.size()) + " bytes)"},
        {"not xref", with_tail("startxref\n3\n%%EOF\n"),
         "startxref offset 3 does not point at an xref table or xref stream"},
        {"no trailer", "%PDF-1.7\nxref\n0 1\n0000000000 65535 f \nstartxref\n9\n%%EOF\n",
         "classic xref section has no trailer"},
        {"trailer prev", updated.bytes(), "trailer carries /Prev — a prior incremental revision survived",
         true},
        {"hybrid", hybrid.bytes(),
         "trailer carries /XRefStm — hybrid-reference file, cannot prove single revision"},
        {"no stream keyword", streamless.bytes() + "startxref\n" + object_offset + "\n%%EOF\n",
         "object at startxref offset " + object_offset + " has no stream keyword"},
        {"lacks xref type", with_tail("startxref\n" + stream_offset + "\n%%EOF\n"),
         "startxref does not point at an xref structure (object at offset " + stream_offset +
             " lacks /Type /XRef)"},
        {"xref stream prev", stream_update.bytes(),
         "xref stream carries /Prev — a prior incremental revision survived", true},
        {"no terminator", with_tail("startxref\n" + xref_offset + "%%EOF\n"),
         "no valid revision terminator found in file"},
        {"two terminators", unlinked.bytes(), "2 revision terminators found — incremental revisions survived",
         true},
    };
    // A failing case does not stop the loop, so one run reports every case that differs, by name.
    for (const Case& c : cases)
        EXPECT_EQ(check_case(c), "") << c.name;
}

class ScanRevisionsQpdf : public kivora_testing::ChildFolderTest {
protected:
    ScanRevisionsQpdf() : ChildFolderTest("kivora-revisions") {}

    // Puts the options before the input and output paths and returns the bytes qpdf wrote. The
    // same two file names are used on each call, so a later call replaces the files of the one
    // before.
    std::string rewrite(const std::string& input, const std::vector<std::string>& options) {
        const auto in = dir_ / "in.pdf";
        const auto out = dir_ / "out.pdf";
        // The stream is a temporary that closes at the end of this statement, so all bytes are on
        // disk before qpdf opens the file.
        std::ofstream(in, std::ios::binary) << input;
        std::vector<std::string> args = options;
        args.push_back(in.string());
        args.push_back(out.string());
        const auto run = redaction_core::qpdf::run_qpdf_checked(settings_, args);
        EXPECT_TRUE(run.has_value());
        // Binary mode keeps the bytes as written; translated line ends would move the offsets that
        // the scan checks.
        std::ifstream file(out, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    redaction_core::qpdf::QpdfSettings settings_ = redaction_core::qpdf::qpdf_settings_from_env();
};

// qpdf writes every object once with one cross-reference section: whatever the input held, its output
// is one revision, in all three of its cross-reference shapes.
TEST_F(ScanRevisionsQpdf, QpdfOutputIsOneRevision) {
    // The input has a classic table followed by an update with a cross-reference stream, so it
    // holds two revisions in two different shapes.
    PdfBuilder b;
    add_page(b);
    b.end_xref_table("<< /Root 1 0 R >>");
    b.add_stream(4, "<< >>", "BT /F1 12 Tf (later) Tj ET");
    b.end_xref_stream(5, "<< /Root 1 0 R >>");
    const std::string two = b.bytes();
    // Confirms that the input really has an earlier revision, without which the loop below would
    // prove nothing. The assertion also comes first because the next line reads the error, which
    // exists only on failure.
    ASSERT_FALSE(scan_revisions(two));
    EXPECT_TRUE(scan_revisions(two).error().revisions_found);

    // With no options qpdf chooses the layout itself, generated object streams need a
    // cross-reference stream, and disabling them gives a classic table.
    for (const auto& options : std::vector<std::vector<std::string>>{
             {}, {"--object-streams=generate"}, {"--object-streams=disable", "--qdf"}}) {
        const std::string out = rewrite(two, options);
        // Stops on missing output here, so that a failed qpdf run is not mistaken for a result of
        // the scan.
        ASSERT_FALSE(out.empty());
        const auto result = scan_revisions(out);
        // The streamed message is evaluated only when the check fails, so error() is not read from
        // a successful result.
        EXPECT_TRUE(result) << (options.empty() ? "" : options[0]) << ": " << result.error().message;
    }
}

} // namespace

} // namespace engine_revisions_test
