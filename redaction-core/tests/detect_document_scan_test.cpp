/*
 * Scans whole PDFs for personal data and checks that each planted address is reported under the
 * right surface, and that whatever could not be read is reported as a gap or a flag. One large
 * fixture carries an address on every surface and serves two tests: one compares the scan with
 * exact expected lists, the other compares its covered and visible verdicts with rendered pixels.
 * The remaining tests build small files for a single outcome each: nothing to find, a file that
 * cannot be loaded, a partly refused file, a raster page with enough text, and an address left in
 * an earlier revision.
 */
#include "redaction_core/detect/document_scan.hpp"

#include "detect_scan_support.hpp"
#include "render_oracle.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace detect_document_scan_test {

namespace {

namespace detect = redaction_core::detect;
using detect_scan_support::show;

// Builds a PDF hex string: the byte order mark FEFF, then a zero high byte and two hex digits per
// character, so 'i' (0x69) becomes 0069. This holds for ASCII input only; UTF-8 bytes above 0x7F
// would each turn into a separate wrong character.
std::string utf16be_hex(const std::string& ascii) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "<FEFF";
    // Unsigned, so that `c >> 4` stays within 0 to 15 and can index the digit table even for bytes
    // above 0x7F.
    for (unsigned char c : ascii) {
        out += "00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out + ">";
}

// Every surface at once: page 1 shows one e-mail, hides one under a black box and one under a translucent
// highlight annotation, lists an undrawn form with another; page 2 draws only an image. The catalog holds a
// form field, XMP and an attachment; /Info a UTF-16 author.
std::string every_surface_pdf() {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 50 0 R /AcroForm << /Fields [70 0 R] >> "
                    "/Names << /EmbeddedFiles << /Names [(notes.txt) 60 0 R] >> >> >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 >>");
    b.add_object(9, detect_scan_support::kHelvetica);
    b.add_object(10,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 9 0 R >> "
                 "/XObject << /Fm0 40 0 R >> >> /Contents 11 0 R /Annots [30 0 R] >>");
    // The black box spans y 590 to 620, so it covers only the line at 600; the lines at 700 and
    // 500 stay clear of it. It has to be painted after the line it hides.
    b.add_stream(11, "<< >>",
                 show("visible.person@example.com", 72, 700) + show("covered.person@example.com", 72, 600) +
                     "0 g 60 590 260 30 re f\n" + show("marked.person@example.com", 72, 500));
    b.add_object(12,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 20 0 R "
                 ">> >> /Contents 13 0 R >>");
    // Page 2 shows no text at all, which is what makes it count as image-only.
    b.add_stream(13, "<< >>", "q 200 0 0 200 100 300 cm /Im0 Do Q");
    b.add_stream(20,
                 "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 >>",
                 std::string("\x80", 1));
    // The rectangle lies over the line at y 500 and matches the 260 by 30 form. Without /CA 0.4
    // the yellow box would be opaque and that address would be reported as covered.
    b.add_object(30,
                 "<< /Type /Annot /Subtype /Highlight /Rect [60 490 320 520] /CA 0.4 /AP << /N 31 0 R >> >>");
    b.add_stream(31, "<< /Type /XObject /Subtype /Form /BBox [0 0 260 30] >>", "1 1 0 rg 0 0 260 30 re f");
    // The form brings its own font resources, and page 1 names it without drawing it. Its address
    // must therefore turn up as a finding, not as a page hit.
    b.add_stream(
        40, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 9 0 R >> >> >>",
        show("form.person@example.com"));
    b.add_stream(50, "<< /Type /Metadata /Subtype /XML >>",
                 "<x:xmpmeta><dc:creator>xmp.person@example.com</dc:creator></x:xmpmeta>");
    b.add_object(60, "<< /Type /Filespec /F (notes.txt) /EF << /F 61 0 R >> >>");
    b.add_stream(61, "<< /Type /EmbeddedFile >>", "contact: attach.person@example.com\n");
    b.add_object(70, "<< /T (name) /V (field.person@example.com) >>");
    // The title holds no address, so /Info contributes one finding, for the author alone.
    b.add_object(80, "<< /Author " + utf16be_hex("info.person@example.com") + " /Title (plain) >>");
    b.end_xref_table("<< /Root 1 0 R /Info 80 0 R >>");
    return b.bytes();
}

// Addresses on the pages go to `page_hits`, the hidden one included with its flag set; that one is
// repeated in `covered_text`, and the other surfaces go to `findings`.
TEST(DocumentScan, EverySurfaceFoundOnceUnderItsSurface) {
    auto scan = detect::scan_document_text(every_surface_pdf());
    ASSERT_TRUE(scan.has_value()) << scan.error().message;

    ASSERT_EQ(scan->page_hits.size(), 3u);
    EXPECT_EQ(scan->page_hits[0].text, "visible.person@example.com");
    EXPECT_FALSE(scan->page_hits[0].covered);
    EXPECT_EQ(scan->page_hits[1].text, "covered.person@example.com");
    EXPECT_TRUE(scan->page_hits[1].covered);
    EXPECT_EQ(scan->page_hits[2].text, "marked.person@example.com");
    EXPECT_FALSE(scan->page_hits[2].covered);

    ASSERT_EQ(scan->covered_text.size(), 1u);
    EXPECT_EQ(scan->covered_text[0].text, "covered.person@example.com");
    EXPECT_EQ(scan->covered_text[0].kind, "email");
    EXPECT_EQ(scan->covered_text[0].cover_code, 3);

    // The comparison is exact, so the order of the surfaces matters as well as their content, and
    // an address found twice would fail it. Page numbers inside surface names start at 1: "page1"
    // is the page with index 0.
    const std::vector<detect::PiiFinding> expected = {
        {"metadata:Author", "email", "info.person@example.com"},
        {"metadata:XMP", "email", "xmp.person@example.com"},
        {"form-field", "email", "field.person@example.com"},
        {"attachment:notes.txt", "email", "attach.person@example.com"},
        {"form-xobject:page1/Fm0", "email", "form.person@example.com"},
    };
    EXPECT_EQ(scan->findings, expected);
    // This index starts at 0, so 1 is the second page. The first page's three lines come to only
    // 77 characters, below the 100 in the message, but it draws no image and so is not listed.
    EXPECT_EQ(scan->image_only_pages, (std::vector<std::uint64_t>{1}));
    ASSERT_EQ(scan->coverage_gaps.size(), 1u);
    EXPECT_EQ(
        scan->coverage_gaps[0],
        "1 page(s) are effectively image-only (raster content, fewer than 100 extractable text characters) "
        "\u2014 this build never OCRs, so any text inside those images was not read");
    EXPECT_TRUE(scan->unscanned_pages.empty());
    EXPECT_TRUE(scan->unchecked_cover_pages.empty());
    EXPECT_TRUE(scan->unscanned_revisions.empty());
    EXPECT_EQ(scan->unreadable_streams, 0u);
    // Any of these flags would mean that some surface was read only in part, which must not happen
    // in a file where everything is readable.
    EXPECT_FALSE(scan->document_surfaces_unread || scan->structure_unstable || scan->xmp_incomplete ||
                 scan->attachment_incomplete || scan->attachment_tree_unreadable ||
                 scan->field_tree_too_deep || scan->cid_text_unmapped || scan->named_encoding_unverified);
}

// Supplies `dir_`, the folder handed to the renderer.
class DocumentScanRender : public kivora_testing::ChildFolderTest {
protected:
    DocumentScanRender() : ChildFolderTest("kivora-docscan") {}
};

// Checks the scan's verdicts against an independent renderer, so a wrong `covered` flag shows up
// even if the expected lists were written with the same mistake.
TEST_F(DocumentScanRender, CoveredAndVisibleAgreeWithRenderer) {
    const std::string pdf = every_surface_pdf();
    auto scan = detect::scan_document_text(pdf);
    ASSERT_TRUE(scan.has_value());
    auto raster = render_oracle::render_gray(pdf, dir_);
    if (!raster) {
        GTEST_SKIP() << "pdftoppm is not available";
    }
    for (const detect::PageHit& hit : scan->page_hits) {
        // The box is drawn in by one unit on every side, so that ink or a cover's edge right at
        // its border does not count.
        auto [dark, light] =
            raster->range(hit.x + 1, hit.y + 1, hit.x + hit.width - 1, hit.y + hit.height - 1);
        if (hit.covered) {
            // Under an opaque box the area is one flat tone, so darkest and lightest may differ by
            // 8 at most. Visible text must differ by at least 100, and that includes the line
            // under the translucent yellow highlight.
            EXPECT_LE(light - dark, 8) << hit.text << " is called covered but shows ink";
        } else {
            EXPECT_GE(light - dark, 100) << hit.text << " is called visible but shows none";
        }
    }
}

// Nineteen characters are far below the image-only threshold, but without raster content a short
// page is neither image-only nor a gap.
TEST(DocumentScan, CleanFileHasNoGapsOrFindings) {
    auto scan = detect::scan_document_text(detect_scan_support::pages_pdf({show("Nothing to see here")}));
    ASSERT_TRUE(scan.has_value());
    EXPECT_TRUE(scan->page_hits.empty() && scan->covered_text.empty() && scan->findings.empty());
    EXPECT_TRUE(scan->coverage_gaps.empty());
    EXPECT_TRUE(scan->image_only_pages.empty() && scan->unscanned_pages.empty());
}

// A file that cannot be loaded at all gives an error rather than an empty result, which would read
// as "nothing found".
TEST(DocumentScan, UnloadableFileFails) {
    auto scan = detect::scan_document_text("not a pdf at all");
    ASSERT_FALSE(scan.has_value());
    EXPECT_EQ(scan.error().kind, redaction_core::EngineErrorKind::Pdf);
}

TEST(DocumentScan, SecondLoadFailureLeavesNoteAndFlag) {
    // An LZW object stream: the object-graph check loads the file (the stream becomes a finding), the
    // bounded loader refuses it, so the information dictionary is never read.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.add_object(9, detect_scan_support::kHelvetica);
    b.add_object(10,
                 "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 9 0 R >> >> /Contents 11 0 R >>");
    b.add_stream(11, "<< >>", show("page.person@example.com"));
    b.add_object(80, "<< /Author (info.person@example.com) >>");
    // The refused stream holds only object 91, which nothing refers to. The page and /Info stay
    // ordinary objects, so the missing author address comes from the refused load, not from lost
    // data.
    b.add_object_stream(90, {{91, "<< /Unused true >>"}}, {.extra_entries = "/Filter /LZWDecode"});
    b.end_xref_stream(99, "<< /Root 1 0 R /Info 80 0 R >>");
    auto scan = detect::scan_document_text(b.bytes());
    ASSERT_TRUE(scan.has_value()) << scan.error().message;
    EXPECT_TRUE(scan->document_surfaces_unread);
    // The page text is still scanned: a refusal in the second load must not throw away what was
    // already found.
    ASSERT_EQ(scan->page_hits.size(), 1u);
    for (const detect::PiiFinding& f : scan->findings) {
        EXPECT_NE(f.surface.rfind("metadata:", 0), 0u) << f.surface;
    }
    const std::string prefix =
        "document information, form fields and attachments: refused to inflate an object stream: ";
    // Only the start of the note is compared, as the reason after the colon is the loader's own
    // wording. It must occur once, not once for each surface left unread.
    EXPECT_EQ(std::count_if(scan->coverage_gaps.begin(), scan->coverage_gaps.end(),
                            [&](const std::string& g) { return g.rfind(prefix, 0) == 0; }),
              1)
        << ::testing::PrintToString(scan->coverage_gaps);
}

// Five lines of 25 characters make 125, or 110 without the blanks, so the page passes the
// threshold of 100 either way.
TEST(DocumentScan, RasterPageWithEnoughTextIsNotImageOnly) {
    std::string text;
    for (int line = 0; line < 5; ++line) {
        text += show("Twenty five letters each.", 72, 700 - 20 * line);
    }
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.add_object(9, detect_scan_support::kHelvetica);
    b.add_object(
        10, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 9 0 R >> /XObject << /Im0 20 0 R >> "
            ">> /Contents 11 0 R >>");
    b.add_stream(11, "<< >>", text + "q 10 0 0 10 400 100 cm /Im0 Do Q");
    b.add_stream(20,
                 "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 >>",
                 std::string("\x80", 1));
    b.end_xref_table("<< /Root 1 0 R >>");
    auto scan = detect::scan_document_text(b.bytes());
    ASSERT_TRUE(scan.has_value());
    EXPECT_TRUE(scan->image_only_pages.empty());
    // The image may still contain text, so a gap remains, but with a different message from the
    // one for image-only pages.
    EXPECT_EQ(scan->coverage_gaps, (std::vector<std::string>{"text drawn as raster images (needs OCR)"}));
}

TEST(DocumentScanRevisions, EarlierRevisionFoundOnce) {
    // Revision 0 shows the address, revision 1 replaces the page content.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
    b.add_stream(4, "<< >>", show("old.person@example.com"));
    b.add_object(5, detect_scan_support::kHelvetica);
    b.end_xref_table("<< /Root 1 0 R >>");
    // Object 4 is written again after the first cross-reference table, which makes this an
    // incremental update: the old stream stays in the bytes, while the current page points to the
    // new one.
    b.add_stream(4, "<< >>", show("nothing here"));
    b.end_xref_table("<< /Root 1 0 R >>");
    auto scan = detect::scan_document_text(b.bytes());
    ASSERT_TRUE(scan.has_value());
    // Page, font and catalog are shared by both revisions, so only the replaced content may add a
    // finding. The current page no longer shows the address, hence no page hit.
    EXPECT_EQ(scan->findings,
              (std::vector<detect::PiiFinding>{{"prior-revision", "email", "old.person@example.com"}}));
    EXPECT_TRUE(scan->page_hits.empty());
    EXPECT_TRUE(scan->coverage_gaps.empty());
}

} // namespace

} // namespace detect_document_scan_test
