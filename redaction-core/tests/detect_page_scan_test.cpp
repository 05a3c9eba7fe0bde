/*
 * Small PDFs are built in memory, loaded into a saprel document and passed to the page scan or to
 * the form, appearance and form-field scans, whose hits, page lists and counters are then compared
 * with exact values. Some tests change resource dictionaries after loading, and this has to happen
 * before the scan is called. The XObject tests share one scan state between calls, so what an
 * earlier call visited affects a later one. Many cases set a limit or a broken input against a
 * readable one, to pin down what gets reported when a page, font, form or field cannot be followed
 * to its end.
 */
#include "redaction_core/detect/document_readers.hpp"
#include "redaction_core/detect/page_scan.hpp"
#include "redaction_core/detect/xobject_scan.hpp"

#include "detect_scan_support.hpp"
#include "saprel/walks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace detect_page_scan_test {

namespace {

namespace detect = redaction_core::detect;
using detect_scan_support::load;
using detect_scan_support::Obj;
using detect_scan_support::pages_pdf;
using detect_scan_support::show;

const detect::PiiPatternSet& patterns() {
    return detect::load_pii_spec();
}

// The address is 20 characters long, and the text counts expected below (20 for one address, 40
// for two of this length) depend on that.
const char* const kMail = "jane.doe@example.com";

TEST(PageScan, MatchBoxCoverAndRasterAccount) {
    // Page 0: a plain e-mail. Page 1: an e-mail under a later black box. Page 2: an image after the text
    // whose unit square covers the match box. Page 3: the image before the text. Page 4: no text, one image.
    const std::string img = "/XObject << /Im0 20 0 R >>";
    // The matrix maps the image's unit square to x 60 to 360 and y 690 to 720, the same area the
    // black box fills on page 1.
    const std::string image_over = "q 300 0 0 30 60 690 cm /Im0 Do Q\n";
    std::vector<Obj> extra = {{20,
                               "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                               "/BitsPerComponent 8 >>",
                               std::string("\x80", 1)}};
    const std::string bytes = pages_pdf({show(kMail), show(kMail) + "0 g 60 690 300 30 re f\n",
                                         show(kMail) + image_over, image_over + show(kMail), image_over},
                                        extra, "", "");
    saprel::PdfDocument doc = load(bytes);
    // Resources of each page are direct, so add the image to every page's dictionary in memory.
    for (int p = 10; p <= 18; p += 2) {
        // Pages 0 to 4 are objects 10, 12, 14, 16 and 18, hence the loop's step of two.
        auto dict = saprel::lookup_dictionary_mut(doc, saprel::ObjectId{static_cast<std::uint32_t>(p), 0});
        ASSERT_TRUE(dict.has_value());
        saprel::Dictionary* res = (*dict)->find("Resources")->as_dictionary();
        // Pages 0 and 1 receive the image name too but never draw it. They must stay out of
        // raster_pages, which shows that listing an image in the resources is not enough.
        saprel::Dictionary xo;
        xo.set("Im0", saprel::PdfObject::reference(20));
        res->set("XObject", saprel::PdfObject(std::move(xo)));
    }
    const detect::PageScan scan = detect::scan_pages(doc, patterns());
    // Five pages give four hits because page 4 draws no text. Hit i therefore belongs to page i,
    // which the loop relies on.
    ASSERT_EQ(scan.hits.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(scan.hits[i].kind, "email");
        EXPECT_EQ(scan.hits[i].text, kMail);
        EXPECT_EQ(scan.hits[i].page, i);
        // The code stays unset even for hits 1 and 2, which are covered: the page scan reports a
        // cover through the covered flag alone.
        EXPECT_EQ(scan.hits[i].cover_code, detect::kNoCoverCode);
        EXPECT_NEAR(scan.hits[i].x, 72.0, 0.5);
        EXPECT_GT(scan.hits[i].width, 50.0);
    }
    EXPECT_FALSE(scan.hits[0].covered);
    EXPECT_TRUE(scan.hits[1].covered);
    EXPECT_TRUE(scan.hits[2].covered);
    // Page 3 draws the same image in the same place as page 2, but before the text, so only the
    // drawing order separates the two results.
    EXPECT_FALSE(scan.hits[3].covered);
    EXPECT_TRUE(scan.unscanned_pages.empty());
    EXPECT_EQ(scan.raster_pages, (std::vector<std::uint64_t>{2, 3, 4}));
    // Text is counted in characters, so the one address on page 2 gives 20.
    EXPECT_EQ(scan.raster_page_text.at(2), 20u);
    // A raster page without text still needs an entry holding zero; at() would throw if the page
    // were left out.
    EXPECT_EQ(scan.raster_page_text.at(4), 0u);
    EXPECT_FALSE(scan.unmapped_text);
    EXPECT_FALSE(scan.unverified_fonts);
}

TEST(PageScan, UnreadablePagesAndFonts) {
    // Page 1's content does not parse; page 2 names a font whose /Font entry does not resolve.
    std::vector<Obj> extra = {{30, "<< /Type /Page /Parent 2 0 R /Resources << /Font 99 0 R >> "
                                   "/Contents 31 0 R >>"},
                              {31, "<< >>", show(kMail)}};
    // The file is assembled by hand because its pages need different resources: page 2 points
    // /Font at object 99, which is never added.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R 30 0 R] /Count 3 >>");
    b.add_object(9, detect_scan_support::kHelvetica);
    b.add_object(10,
                 "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 9 0 R >> >> /Contents 11 0 R >>");
    b.add_stream(11, "<< >>", show(kMail));
    b.add_object(12,
                 "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 9 0 R >> >> /Contents 13 0 R >>");
    // The address is shown before the stray closing tokens, so a scan that kept what it read up to
    // the failure would report it. The loop over the hits requires that nothing is reported for
    // this page.
    b.add_stream(13, "<< >>", "BT /F1 12 Tf (" + std::string(kMail) + ") Tj ET ) ] >> <<");
    b.add_object(30, extra[0].body);
    b.add_stream(31, "<< >>", *extra[1].data);
    b.end_xref_table("<< /Root 1 0 R >>");
    saprel::PdfDocument doc = load(b.bytes());
    const detect::PageScan scan = detect::scan_pages(doc, patterns());
    // Page 2 is absent here: a font that cannot be resolved sets unverified_fonts but does not
    // make the page unscanned.
    EXPECT_EQ(scan.unscanned_pages, (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(scan.unverified_fonts);
    for (const detect::PageHit& h : scan.hits) {
        EXPECT_NE(h.page, 1u);
    }
}

TEST(PageScan, RasterTestFollowsForms) {
    // A page whose only Do draws a form that only shows text does not draw images; five nested forms do.
    auto chain = [](int depth) {
        // Builds forms 40, 41 and so on, each showing text and drawing the next one as /Fx from
        // its own resources. The last form has no resources and draws nothing further, so no image
        // occurs at any depth.
        std::vector<Obj> objs;
        for (int i = 0; i < depth; ++i) {
            const int num = 40 + i;
            std::string body = "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100]";
            std::string data = "BT /F1 12 Tf (x) Tj ET";
            if (i + 1 < depth) {
                body += " /Resources << /XObject << /Fx 0 R >> >>";
                // The placeholder "/Fx 0 R" is 7 characters long and occurs once. For form 40 it
                // becomes "/Fx 41 0 R"; a change to the placeholder text must change the length as
                // well.
                body.replace(body.find("/Fx 0 R"), 7, "/Fx " + std::to_string(num + 1) + " 0 R");
                data += " /Fx Do";
            }
            objs.push_back({num, body + " >>", data});
        }
        return objs;
    };
    // Since the chain holds no image, the true at depth 5 comes from the nesting limit: a page
    // whose forms go too deep to follow counts as drawing images.
    for (const auto& [depth, expected] :
         std::vector<std::pair<int, bool>>{{1, false}, {4, false}, {5, true}}) {
        saprel::PdfDocument doc = load(pages_pdf({"/Fx Do"}, chain(depth), "", ""));
        auto page = saprel::lookup_dictionary_mut(doc, saprel::ObjectId{10, 0});
        saprel::Dictionary xo;
        xo.set("Fx", saprel::PdfObject::reference(40));
        (*page)->find("Resources")->as_dictionary()->set("XObject", saprel::PdfObject(std::move(xo)));
        const detect::PageScan scan = detect::scan_pages(doc, patterns());
        EXPECT_EQ(!scan.raster_pages.empty(), expected) << depth;
    }
    // A text-only page and an unknown XObject name.
    saprel::PdfDocument plain = load(pages_pdf({show("hello"), "/Nope Do"}));
    // Page 1 is listed although /Nope resolves to nothing, so an unknown name counts as a possible
    // image. Page 0, with text only, is not listed.
    EXPECT_EQ(detect::scan_pages(plain, patterns()).raster_pages, (std::vector<std::uint64_t>{1}));
}

TEST(PageScan, IncompletePageTreeListsPagesFoundFirst) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The last kid is the page tree node itself. This loop is what makes the page list incomplete.
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R 14 0 R 2 0 R] /Count 4 >>");
    b.add_object(9, detect_scan_support::kHelvetica);
    for (int p = 10; p <= 14; p += 2) {
        b.add_object(p, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 9 0 R >> >> /Contents " +
                            std::to_string(p + 1) + " 0 R >>");
        b.add_stream(p + 1, "<< >>", show("x"));
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    saprel::PdfDocument doc = load(b.bytes());
    const detect::PageScan scan = detect::scan_pages(doc, patterns());
    ASSERT_FALSE(scan.unscanned_pages.empty());
    const saprel::PageList list = saprel::page_ids_with_fallback(doc);
    ASSERT_TRUE(list.incomplete);
    // Page indexes start at 0, so the number of pages found is the first index after them: with
    // three pages found, the entry is 3. It stands for the pages that could not be listed.
    EXPECT_EQ(scan.unscanned_pages.front(), list.ids.size());
}

TEST(PageScan, RectUnion) {
    using R = redaction_core::content::Rect;
    EXPECT_FALSE(detect::rect_union({}).has_value());
    const double nan = std::nan("");
    // The second box has NaN in both y values but usable x values, and the third has no width.
    std::vector<R> boxes = {{1, 2, 3, 4}, {0, nan, 5, nan}, {2, 1, 2, 9}};
    const R u = *detect::rect_union(boxes);
    // Each coordinate is joined on its own and NaN is skipped: x runs from min(1, 0, 2) = 0 to
    // max(3, 5, 2) = 5, y from min(2, 1) = 1 to max(4, 9) = 9. A box with a NaN still widens the
    // other axis.
    EXPECT_EQ(u, (R{0, 1, 5, 9}));
}

TEST(DocumentReaders, TextStringsAndEofMarkers) {
    // FE FF marks big-endian UTF-16. The length is given explicitly because the bytes contain
    // zeros, at which a plain literal would be cut off.
    EXPECT_EQ(detect::decode_text_string(std::string("\xFE\xFF\x00\x41\x00\x42", 6)), "AB");
    // D800 is a high surrogate with no partner, so it decodes to the replacement character U+FFFD,
    // written here as its three UTF-8 bytes.
    EXPECT_EQ(detect::decode_text_string(std::string("\xFE\xFF\xD8\x00", 4)), "\xEF\xBF\xBD");
    EXPECT_EQ(detect::decode_text_string("AB"), "AB");
    EXPECT_EQ(detect::decode_text_string("\xFE\xFF"), "");
    // The odd byte left after the last full pair is dropped, and the text before it is kept.
    EXPECT_EQ(detect::decode_text_string(std::string("\xFE\xFF\x00\x41\x00", 5)), "A");
    // Offsets point just past each marker: the first ends at 5, the newline takes one byte, and
    // the second runs from 6 to 11.
    EXPECT_EQ(detect::find_eof_markers("%%EOF\n%%EOF"), (std::vector<std::uint64_t>{5, 11}));
    EXPECT_TRUE(detect::find_eof_markers("%%EO").empty());
    // The first marker starts at the second percent sign and ends at 6. A search that skipped all
    // the matched percent signs after failing at offset 0 would miss it.
    EXPECT_EQ(detect::find_eof_markers("%%%EOF%%EOF"), (std::vector<std::uint64_t>{6, 11}));
}

// The XObject, appearance and form-field scans over one document.
struct XScan {
    // The document must be declared before the state, because members are initialised in
    // declaration order and the state is built from the document.
    saprel::PdfDocument doc;
    detect::XObjectScanState state;
    explicit XScan(const std::string& bytes) : doc(load(bytes)), state(doc, patterns()) {}
};

TEST(XObjectScan, SharedFormScannedOnceWithItsLabel) {
    // Both pages list form 40 (not drawn) in their resources; form 41 nests inside it.
    std::vector<Obj> extra = {
        {40,
         "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 9 0 R >> "
         "/XObject << /Inner 41 0 R >> >> >>",
         show(kMail)},
        {41, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 9 0 R >> >> >>",
         show("john.roe@example.org")}};
    XScan x(pages_pdf({"", ""}, extra));
    for (std::uint64_t page = 0; page < 2; ++page) {
        saprel::Dictionary res;
        saprel::Dictionary xo;
        xo.set("Fm0", saprel::PdfObject::reference(40));
        res.set("XObject", saprel::PdfObject(std::move(xo)));
        detect::scan_resource_forms(x.state, res, page, 0);
    }
    // Two calls reach the same two forms, yet each form gives one finding: the second page adds
    // nothing.
    ASSERT_EQ(x.state.findings.size(), 2u);
    // The label carries the first page that reached the form, counted from 1, and the form's
    // resource name. The nested form is labelled with its own name, Inner, not with a path through
    // Fm0.
    EXPECT_EQ(x.state.findings[0], (detect::PiiFinding{"form-xobject:page1/Fm0", "email", kMail}));
    EXPECT_EQ(x.state.findings[1].surface, "form-xobject:page1/Inner");
    EXPECT_EQ(x.state.forms_scanned, 2u);
    // Both addresses have 20 characters, and the nested form's text is added to the page it was
    // reached from.
    EXPECT_EQ(x.state.text_units.at(0), 40u);
    EXPECT_EQ(x.state.unreadable_streams, 0u);
}

TEST(XObjectScan, FormWithoutResourcesUsesPageFontsAndIsCounted) {
    // The form has no /Resources and its content never selects a font with Tf, but its text must
    // still be found.
    std::vector<Obj> extra = {{40, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>",
                               "BT 72 700 Td (" + std::string(kMail) + ") Tj ET"}};
    XScan x(pages_pdf({""}, extra));
    // This is a copy of the page's resources, which supply the fonts. Adding the form to it leaves
    // the loaded page as it was.
    saprel::Dictionary res = *saprel::lookup_dictionary(x.doc, saprel::ObjectId{10, 0})
                                  .value()
                                  ->find("Resources")
                                  ->as_dictionary();
    saprel::Dictionary xo;
    xo.set("Fm0", saprel::PdfObject::reference(40));
    res.set("XObject", saprel::PdfObject(std::move(xo)));
    detect::scan_resource_forms(x.state, res, 0, 0);
    EXPECT_EQ(x.state.forms_using_page_font, 1u);
    ASSERT_EQ(x.state.findings.size(), 1u);
}

TEST(XObjectScan, ResourceNestingTooDeepIsCounted) {
    // Six levels of forms, each listing the next: the sixth level is not scanned.
    std::vector<Obj> extra;
    // Forms 40 to 45, where form 40 + i lists form 41 + i and the last lists none.
    for (int i = 0; i < 6; ++i) {
        std::string res =
            i + 1 < 6 ? "/Resources << /XObject << /N " + std::to_string(41 + i) + " 0 R >> >>" : "";
        extra.push_back({40 + i, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] " + res + " >>", ""});
    }
    XScan x(pages_pdf({""}, extra));
    saprel::Dictionary res;
    saprel::Dictionary xo;
    xo.set("F", saprel::PdfObject::reference(40));
    res.set("XObject", saprel::PdfObject(std::move(xo)));
    detect::scan_resource_forms(x.state, res, 0, 0);
    // Forms 40 to 44 are scanned. Form 45 is readable but lies past the limit, so it is counted
    // with the unreadable streams instead of being dropped silently.
    EXPECT_EQ(x.state.forms_scanned, 5u);
    EXPECT_EQ(x.state.unreadable_streams, 1u);
}

TEST(XObjectScan, AppearanceStatesAndUnreadableStreams) {
    std::vector<Obj> extra = {
        {40, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 9 0 R >> >> >>",
         show(kMail)},
        {41, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 9 0 R >> >> >>",
         show("555-12-3456 john.roe@example.org")},
        {42, "<< /Subtype /Form /Filter /FlateDecode >>", "not zlib"}};
    XScan x(pages_pdf({""}, extra));
    // /N is a dictionary of named states and /D points straight at a stream, so both shapes of an
    // appearance entry are followed.
    saprel::Dictionary states;
    states.set("On", saprel::PdfObject::reference(40));
    states.set("Off", saprel::PdfObject::reference(41));
    saprel::Dictionary ap;
    ap.set("N", saprel::PdfObject(std::move(states)));
    ap.set("D", saprel::PdfObject::reference(42));
    detect::scan_appearance(x.state, saprel::PdfObject(ap), 2);
    // The stream that fails to inflate is included in this count as well as in unreadable_streams.
    EXPECT_EQ(x.state.appearances_scanned, 3u);
    ASSERT_GE(x.state.findings.size(), 2u);
    for (const detect::PiiFinding& f : x.state.findings) {
        // The label comes from the page index 2 passed in, counted from 1; the document itself has
        // just one page.
        EXPECT_EQ(f.surface, "annotation:page3");
    }
    EXPECT_EQ(x.state.unreadable_streams, 1u);
    // Scanned again: every stream is in the visited set.
    detect::scan_appearance(x.state, saprel::PdfObject(ap), 2);
    EXPECT_EQ(x.state.appearances_scanned, 3u);
}

TEST(XObjectScan, FieldTreeTooDeepLeavesOneNote) {
    // Two branches, each 18 levels deep, the deepest field holding an e-mail; a self-reference in /Kids.
    std::vector<Obj> extra;
    for (int level = 0; level < 18; ++level) {
        for (int branch = 0; branch < 2; ++branch) {
            // Level 0 holds objects 100 and 101, level 17 holds 134 and 135. Adding 2 reaches the
            // next level of the same branch.
            const int num = 100 + level * 2 + branch;
            std::string kids =
                level + 1 < 18 ? "/Kids [" + std::to_string(num + 2) + " 0 R " + std::to_string(num) + " 0 R]"
                               : "/V (" + std::string(kMail) + ")";
            extra.push_back({num, "<< /T (f) " + kids + " >>"});
        }
    }
    // The value is a hex string starting with the FEFF mark, so it has to be decoded from UTF-16
    // before the address can match.
    extra.push_back(
        {50, "<< /T (top) /V <FEFF006A002E0072006F00650040006500780061006D0070006C0065002E006F00720067> "
             "/Kids [100 0 R 101 0 R] >>"});
    XScan x(pages_pdf({""}, extra));
    std::vector<detect::PiiFinding> findings;
    detect::PiiSeenSet seen;
    std::vector<std::string> notes;
    detect::scan_form_field(x.doc, *saprel::lookup_dictionary(x.doc, saprel::ObjectId{50, 0}).value(), 0,
                            patterns(), seen, findings, notes);
    // Both branches run past the depth limit, and the self-references do so again, but the note
    // must appear once.
    EXPECT_EQ(notes, (std::vector<std::string>{std::string(detect::kFieldTreeTooDeepNote)}));
    // Only the top field's value is found; the addresses at the deepest level lie beyond the
    // limit.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0], (detect::PiiFinding{"form-field", "email", "j.roe@example.org"}));
}

TEST(XObjectScan, FieldTextsReadersShowAreScanned) {
    // Each row puts the address in one place of a field; only the partial name /T is not scanned.
    const std::string mail = std::string("(") + kMail + ")";
    struct Row {
        const char* where;
        std::string field;
        bool found;
    };
    // Object 60 holds the address as a bare string and object 61 a dictionary with a rollover
    // caption, for the rows that use references.
    const std::vector<Row> rows = {
        {"value", "/FT /Tx /V " + mail, true},
        {"value by reference", "/FT /Tx /V 60 0 R", true},
        {"multiple selection", "/FT /Ch /V [(x) " + mail + "]", true},
        {"default value", "/FT /Tx /DV " + mail, true},
        {"default selection", "/FT /Ch /DV [" + mail + "]", true},
        {"option", "/FT /Ch /Opt [(x) " + mail + "]", true},
        {"option pair", "/FT /Ch /Opt [[(e1) " + mail + "]]", true},
        {"tooltip", "/FT /Tx /TU " + mail, true},
        {"caption", "/FT /Btn /MK << /CA " + mail + " >>", true},
        {"rollover caption by reference", "/FT /Btn /MK 61 0 R", true},
        {"partial name", "/FT /Tx /T " + mail, false},
        {"nested deeper than an option pair", "/FT /Ch /Opt [[[" + mail + "]]]", false},
    };
    for (const Row& row : rows) {
        XScan x(pages_pdf({""}, {{50, "<< " + row.field + " >>"},
                                 {60, mail},
                                 {61, "<< /RC " + mail + " >>"}}));
        std::vector<detect::PiiFinding> findings;
        // Each row starts with an empty seen set, because all rows use the same address and a set
        // shared between them could hide a repeat.
        detect::PiiSeenSet seen;
        std::vector<std::string> notes;
        detect::scan_form_field(x.doc, *saprel::lookup_dictionary(x.doc, saprel::ObjectId{50, 0}).value(), 0,
                                patterns(), seen, findings, notes);
        if (row.found) {
            // Comparing the whole vector also requires that the address is reported exactly once.
            EXPECT_EQ(findings, (std::vector<detect::PiiFinding>{{"form-field", "email", kMail}})) << row.where;
        } else {
            EXPECT_TRUE(findings.empty()) << row.where;
        }
    }
}

} // namespace

} // namespace detect_page_scan_test
