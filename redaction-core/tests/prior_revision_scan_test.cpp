/*
 * Checks the search of a PDF's earlier revisions for personal data that the final document no
 * longer shows, and the scan of a single revision object beneath it. The first kind of test grows
 * a file with PdfBuilder, where closing a cross-reference section ends one revision, and then
 * compares the findings and the numbers of the revisions left unscanned. One test has qpdf read
 * the earlier part of the file as an independent witness. The RevisionObjectScan tests build no
 * file: they pass a hand-made object to the scan, together with a Ctx that owns the state the scan
 * writes to.
 */
#include "redaction_core/detect/prior_scan/prior_revision_scan.hpp"

#include "detect_scan_support.hpp"
#include "redaction_core/qpdf.hpp"
#include "testing/child_folder_fixture.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace prior_revision_scan_test {

namespace {

namespace detect = redaction_core::detect;
using detect_scan_support::show;
using kivora_testing::PdfBuilder;

// These objects refer to each other by fixed numbers: catalog 1, page tree 2, page 3, content 4,
// font 5. A test that adds unrelated objects must use other numbers, or it replaces part of the
// page.
const char* const kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* const kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char* const kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 "
                          "0 R >> >> /Contents 4 0 R >>";

// The objects of a one-page document showing `text`, revision not yet closed.
PdfBuilder page_objects(const std::string& text) {
    PdfBuilder b;
    b.add_object(1, kCatalog);
    b.add_object(2, kPages);
    b.add_object(3, kPage);
    // Object 4 is the page's /Contents, so adding a stream 4 again in a later revision changes
    // what the page shows.
    b.add_stream(4, "<< >>", show(text));
    b.add_object(5, detect_scan_support::kHelvetica);
    return b;
}

// Revision 0: a page showing `first`; the caller adds updates.
PdfBuilder base_revision(const std::string& first,
                         const std::vector<std::pair<int, std::string>>& extra = {}) {
    PdfBuilder b = page_objects(first);
    for (const auto& [num, body] : extra) {
        b.add_object(num, body);
    }
    // This closes revision 0. Objects added afterwards belong to the next revision, even when they
    // reuse a number.
    b.end_xref_table("<< /Root 1 0 R >>");
    return b;
}

// Expected findings differ just in their text; the other two strings are fixed. The tests compare
// whole vectors, so the order of the texts given here is checked as well.
std::vector<detect::PiiFinding> prior(std::initializer_list<const char*> texts) {
    std::vector<detect::PiiFinding> out;
    for (const char* t : texts) {
        out.push_back({"prior-revision", "email", t});
    }
    return out;
}

// The address is on the page of the final document, so it does not count as a finding of a prior
// revision.
TEST(PriorRevisionScan, SingleRevisionHasNothing) {
    detect::PriorRevisionScan scan =
        detect::scan_prior_revisions(detect_scan_support::pages_pdf({show("a@b.com")}));
    EXPECT_TRUE(scan.findings.empty());
    EXPECT_TRUE(scan.unscanned_revisions.empty());
}

TEST(PriorRevisionScan, ReplacedContentAndFreedObject) {
    // Revision 0 shows one address and holds another in an unreferenced object; revision 1 replaces the
    // content and frees that object. The address still shown at the end is never reported.
    PdfBuilder b = base_revision("old.person@example.com and kept.person@example.com",
                                 {{7, "<< /Note (freed.person@example.com) >>"}});
    b.add_stream(4, "<< >>", show("kept.person@example.com"));
    b.delete_object(7);
    b.end_xref_table("<< /Root 1 0 R >>");
    detect::PriorRevisionScan scan = detect::scan_prior_revisions(b.bytes());
    // The address from content object 4 comes before the one from object 7. Revision 0 also held
    // the kept address, but the last content stream still shows it, so it is absent here.
    EXPECT_EQ(scan.findings, prior({"old.person@example.com", "freed.person@example.com"}));
    EXPECT_TRUE(scan.unscanned_revisions.empty());
}

// The base class supplies dir_, the folder where the test writes the prefix that qpdf reads.
class PriorRevisionOracle : public kivora_testing::ChildFolderTest {
protected:
    PriorRevisionOracle() : ChildFolderTest("kivora-prior") {}
};

TEST_F(PriorRevisionOracle, QpdfShowsWhatTheScanReports) {
    // The earlier revision's prefix, read by qpdf, holds both texts the scan reports.
    PdfBuilder b = base_revision("old.person@example.com", {{7, "<< /Note (freed.person@example.com) >>"}});
    // Taken before the update is added, this length marks the end of revision 0. Taken later, the
    // prefix would include the update, and qpdf would show the replaced content and the freed
    // object's absence instead.
    const std::size_t cut = b.bytes().size();
    b.add_stream(4, "<< >>", show("nothing"));
    b.delete_object(7);
    b.end_xref_table("<< /Root 1 0 R >>");
    const std::filesystem::path prefix = dir_ / "prefix.pdf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before qpdf opens it.
    std::ofstream(prefix, std::ios::binary) << b.bytes().substr(0, cut);
    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    // Without qpdf the whole test is skipped, including the scan's own expectation at the end.
    if (!std::filesystem::exists(settings.program)) {
        GTEST_SKIP() << "qpdf is not installed";
    }
    auto text = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
    auto freed = redaction_core::qpdf::run_qpdf_checked(settings, {"--show-object=7", prefix.string()});
    // With --filtered-stream-data qpdf prints the decoded stream data rather than the dictionary,
    // so the page's text can be searched for.
    auto content = redaction_core::qpdf::run_qpdf_checked(
        settings, {"--show-object=4", "--filtered-stream-data", prefix.string()});
    // This has to be an ASSERT, because both optionals are dereferenced right after it.
    ASSERT_TRUE(freed.has_value() && content.has_value());
    EXPECT_NE(text(*freed).find("freed.person@example.com"), std::string::npos);
    EXPECT_NE(text(*content).find("old.person@example.com"), std::string::npos);
    detect::PriorRevisionScan scan = detect::scan_prior_revisions(b.bytes());
    EXPECT_EQ(scan.findings, prior({"old.person@example.com", "freed.person@example.com"}));
}

TEST(PriorRevisionScan, SameAddressInThreeRevisionsReportedOnce) {
    PdfBuilder b = base_revision("x", {{7, "<< /Note (same.person@example.com) >>"}});
    for (int r = 0; r < 2; ++r) {
        // The changing /Rev makes object 7 differ in each revision, so the repeats cannot be
        // dropped as identical objects. The single finding has to come from recognising the
        // address itself.
        b.add_object(7, "<< /Note (same.person@example.com) /Rev " + std::to_string(r) + " >>");
        b.end_xref_table("<< /Root 1 0 R >>");
    }
    // The last revision drops the address. If it stayed, the final document would still hold it
    // and nothing would be reported.
    b.add_object(7, "<< /Note (gone) >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    detect::PriorRevisionScan scan = detect::scan_prior_revisions(b.bytes());
    EXPECT_EQ(scan.findings, prior({"same.person@example.com"}));
}

TEST(PriorRevisionScan, ChangedObjectStreamMember) {
    PdfBuilder b = page_objects("nothing");
    b.add_object_stream(10, {{11, "<< /Note (member.person@example.com) >>"},
                             {12, "<< /Same (stable.person@example.com) >>"}});
    // Members of an object stream can be located only through a cross-reference stream, so this
    // test cannot close its revisions with a plain table.
    b.end_xref_stream(20, "<< /Root 1 0 R >>");
    // The new stream carries both members again under a new container number: 11 with a changed
    // body, 12 with the same one.
    b.add_object_stream(30,
                        {{11, "<< /Note (replaced) >>"}, {12, "<< /Same (stable.person@example.com) >>"}});
    b.end_xref_stream(21, "<< /Root 1 0 R >>");
    detect::PriorRevisionScan scan = detect::scan_prior_revisions(b.bytes());
    // Member 12 equals the final document's object: it is left to the final document's own scans.
    EXPECT_EQ(scan.findings, prior({"member.person@example.com"}));
    EXPECT_TRUE(scan.unscanned_revisions.empty());
}

TEST(PriorRevisionScan, BrokenObjectStreamHeaderMarksRevision) {
    PdfBuilder b = page_objects("nothing");
    // The count text says 3 while the stream gets two members. The address sits in the stream's
    // own dictionary, outside the members, so it can still be found when the header cannot be
    // used.
    b.add_object_stream(10, {{11, "<< /A 1 >>"}, {12, "<< /B 2 >>"}},
                        {.n_text = "3", .extra_entries = "/Note (dict.person@example.com)"});
    b.end_xref_stream(20, "<< /Root 1 0 R >>");
    // Replacing object 10 leaves the broken stream in revision 0 alone, so that is the one
    // revision number expected below.
    b.add_object(10, "<< /Replaced true >>");
    b.end_xref_stream(21, "<< /Root 1 0 R >>");
    detect::PriorRevisionScan scan = detect::scan_prior_revisions(b.bytes());
    // A revision can be listed as unscanned and still yield findings: what could be read is
    // reported, and the mark says that it was not everything.
    EXPECT_EQ(scan.unscanned_revisions, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(scan.findings, prior({"dict.person@example.com"}));
}

TEST(PriorRevisionScan, OnlyTheNewest64RevisionsAreExamined) {
    PdfBuilder b = base_revision("x");
    for (int r = 1; r < 70; ++r) {
        b.add_object(7, "<< /Rev " + std::to_string(r) + " >>");
        b.end_xref_table("<< /Root 1 0 R >>");
    }
    detect::PriorRevisionScan scan = detect::scan_prior_revisions(b.bytes());
    // The base and 69 updates make revisions 0 to 69. The last is the final document, which leaves
    // 69 prior ones, 0 to 68. The newest 64 of these are 5 to 68, so 0 to 4 remain unscanned.
    EXPECT_EQ(scan.unscanned_revisions, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

TEST(PriorRevisionScan, TextStreamsOutsidePageContent) {
    // A form that draws a phone number: with /Resources it is interpreted and reported; the TJ pieces are
    // also found joined. Without /Resources the revision is unscanned.
    for (bool with_resources : {true, false}) {
        const std::string res = with_resources ? "/Resources << /Font << /F1 5 0 R >> >>" : "";
        PdfBuilder b = base_revision("x");
        b.add_stream(8, "<< /Type /XObject /Subtype /Form /BBox [0 0 9 9] " + res + " >>",
                     "BT /F1 9 Tf [(form.person) -20 (@example.com)] TJ ET");
        b.end_xref_table("<< /Root 1 0 R >>");
        // Emptying object 8 in revision 2 leaves the address in revision 1 alone, which makes it a
        // prior finding.
        b.add_stream(8, "<< /Type /XObject /Subtype /Form /BBox [0 0 9 9] >>", "");
        b.end_xref_table("<< /Root 1 0 R >>");
        detect::PriorRevisionScan scan = detect::scan_prior_revisions(b.bytes());
        // Neither TJ piece is an address by itself; (form.person) and (@example.com) must be
        // joined across the -20 adjustment. That is expected with and without /Resources, and only
        // the unscanned list differs.
        EXPECT_EQ(scan.findings, prior({"form.person@example.com"})) << with_resources;
        EXPECT_EQ(scan.unscanned_revisions.empty(), with_resources);
    }
}

// Owns the state that a RevisionScanContext points to. Each case makes a new one, so addresses
// already seen and a raised incomplete flag do not carry over to the next case.
struct Ctx {
    saprel::PdfDocument doc = saprel::new_document();
    std::unordered_set<saprel::ObjectId, saprel::ObjectIdHash> contents;
    detect::PiiSeenSet seen;
    std::vector<detect::PiiFinding> findings;
    bool incomplete = false;
    detect::RevisionScanContext context() {
        // The context holds pointers into this object, so the Ctx must outlive the scan that uses
        // it.
        return {&doc,      &contents,   &detect::load_pii_spec(), &seen,
                &findings, &incomplete, saprel::ObjectId{9, 0}};
    }
};

TEST(RevisionObjectScan, NestingDepthAndUtf16Alignment) {
    for (int levels : {64, 65}) {
        saprel::PdfObject value = saprel::PdfObject::string("deep.person@example.com");
        // Each pass wraps the value in one more array, so the string ends up `levels` arrays deep.
        // Depth 64 is still read and gives one finding; at 65 the scan gives none and raises
        // incomplete instead.
        for (int i = 0; i < levels; ++i) {
            value = saprel::PdfObject(saprel::Array{value});
        }
        Ctx c;
        detect::scan_revision_object(c.context(), value, 0);
        EXPECT_EQ(c.incomplete, levels == 65);
        EXPECT_EQ(c.findings.size(), levels == 65 ? 0u : 1u);
    }
    // UTF-16BE without a byte-order mark, starting at an odd offset.
    std::string data = "x";
    // The leading x takes offset 0, so the pairs 00 6F, 00 64 and so on start at offset 1. Pairs
    // taken from offset 0 would be 78 00, 6F 00, which are not these letters in big-endian order.
    for (char ch : std::string("odd.person@example.com")) {
        data += '\0';
        data += ch;
    }
    saprel::Stream stream;
    stream.content.assign(data.begin(), data.end());
    Ctx c;
    detect::scan_revision_object(c.context(), saprel::PdfObject(stream), 0);
    EXPECT_EQ(c.findings, prior({"odd.person@example.com"}));
    EXPECT_FALSE(c.incomplete);
}

TEST(RevisionObjectScan, ImageStreamsAndFilterShapes) {
    // A JPEG stream that does not decode: no condition, its string tokens are still searched.
    saprel::Stream jpeg;
    jpeg.dict.set("Filter", saprel::PdfObject::name("DCTDecode"));
    const std::string bytes = "\xFF\xD8 (jpeg.person@example.com) garbage";
    jpeg.content.assign(bytes.begin(), bytes.end());
    Ctx c;
    detect::scan_revision_object(c.context(), saprel::PdfObject(jpeg), 0);
    EXPECT_FALSE(c.incomplete);
    EXPECT_EQ(c.findings, prior({"jpeg.person@example.com"}));
    // A filter array with one predictor dictionary: readers disagree on the data.
    saprel::Stream mixed;
    mixed.dict.set("Filter", saprel::PdfObject(saprel::Array{saprel::PdfObject::name("FlateDecode"),
                                                             saprel::PdfObject::name("ASCIIHexDecode")}));
    saprel::Dictionary parms;
    parms.set("Predictor", saprel::PdfObject::integer(12));
    // There are two filters but one bare dictionary, so nothing says which filter the parameters
    // belong to.
    mixed.dict.set("DecodeParms", saprel::PdfObject(parms));
    // Marked as a hidden object stream, its data is never decoded: only the shape test can speak.
    mixed.dict.set("Type", saprel::PdfObject::name("KivoraObjStm"));
    Ctx m;
    detect::scan_revision_object(m.context(), saprel::PdfObject(mixed), 0);
    EXPECT_TRUE(m.incomplete);
    // Now the array has one entry for each filter, the dictionary for FlateDecode and an empty
    // object for ASCIIHexDecode. The pairing is clear, and the same stream no longer raises
    // incomplete.
    mixed.dict.set("DecodeParms",
                   saprel::PdfObject(saprel::Array{saprel::PdfObject(parms), saprel::PdfObject()}));
    Ctx agree;
    detect::scan_revision_object(agree.context(), saprel::PdfObject(mixed), 0);
    EXPECT_FALSE(agree.incomplete);
}

} // namespace

} // namespace prior_revision_scan_test
