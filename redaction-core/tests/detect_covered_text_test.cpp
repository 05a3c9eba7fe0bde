/*
 * Runs the covered-text check on small PDFs built in memory and compares the text runs it lists,
 * their cover codes and the pages it could not check. Most tests go through `check`, which loads
 * the bytes, collects the page ids and hands both result lists to the detector. Covers come either
 * from the page's own content or from an annotation's appearance stream, so paint order, opacity
 * and placement decide what is listed. The last test skips the PDF and feeds runs straight to the
 * function that turns them into hits.
 */
#include "redaction_core/detect/covered_text.hpp"

#include "detect_scan_support.hpp"
#include "saprel/walks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace detect_covered_text_test {

namespace {

namespace detect = redaction_core::detect;
using detect_scan_support::load;
using detect_scan_support::Obj;
using detect_scan_support::pages_pdf;
using detect_scan_support::show;

struct Covered {
    std::vector<detect::PageHit> hits;
    // Zero-based indexes of pages the check gave up on; no hits from such a page does not mean
    // that nothing is covered there.
    std::vector<std::uint64_t> unchecked;
};

Covered check(const std::string& bytes) {
    saprel::PdfDocument doc = load(bytes);
    Covered c;
    const saprel::PageList pages = saprel::page_ids_with_fallback(doc);
    detect::check_covered_text(doc, pages.ids, detect::load_pii_spec(), c.hits, c.unchecked);
    return c;
}

// Size outranks colour: the 612 by 392 box is black like the first one, yet gets code 0 instead of
// 3. Only paint after the text hides it, so the box drawn first gives no hit, and neither does a
// single letter. Two lines under one box stay two runs, in the order they are drawn.
TEST(CoveredText, CoverCodesOrderAndRuns) {
    struct Case {
        std::string name;
        std::string content;
        std::vector<std::pair<std::string, int>> expected; // text, cover code
        // Text that matches no PII pattern is still listed, as plain "text"; only the ssn row
        // expects another kind.
        std::string kind = "text";
    };
    const std::vector<Case> cases = {
        {"black box", show("Jane Roe") + "0 g 60 690 200 30 re f", {{"Jane Roe", 3}}},
        {"white box", show("Jane Roe") + "1 g 60 690 200 30 re f", {{"Jane Roe", 1}}},
        {"grey box", show("Jane Roe") + "0.5 g 60 690 200 30 re f", {{"Jane Roe", 2}}},
        {"page-sized box", show("Jane Roe") + "0 g 0 400 612 392 re f", {{"Jane Roe", 0}}},
        {"box drawn first", "0 g 60 690 200 30 re f " + show("Jane Roe"), {}},
        {"one letter", show("J") + "0 g 60 690 200 30 re f", {}},
        {"two lines",
         show("Jane Roe") + show("Main Street", 72, 680) + "0 g 60 670 200 50 re f",
         {{"Jane Roe", 3}, {"Main Street", 3}}},
        {"ssn", show("123-45-6789") + "0 g 60 690 200 30 re f", {{"123-45-6789", 3}}, "ssn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Covered got = check(pages_pdf({c.content}));
        EXPECT_TRUE(got.unchecked.empty());
        // Must stop the case on a mismatch, since the loop below indexes `expected` by the
        // position of the hit.
        ASSERT_EQ(got.hits.size(), c.expected.size());
        for (std::size_t i = 0; i < got.hits.size(); ++i) {
            EXPECT_EQ(got.hits[i].text, c.expected[i].first);
            EXPECT_EQ(got.hits[i].cover_code, c.expected[i].second);
            EXPECT_EQ(got.hits[i].kind, c.kind);
            EXPECT_TRUE(got.hits[i].covered);
            EXPECT_EQ(got.hits[i].page, 0u);
            EXPECT_NEAR(got.hits[i].x, 72.0, 0.5);
        }
    }
}

// A page with the text and one annotation whose appearance is an opaque black box over it.
std::string annotated(const std::string& annot_extra, int count = 1) {
    std::string annots;
    // The same object 30 is listed `count` times, so repeated references count toward the
    // annotation limit.
    for (int i = 0; i < count; ++i) {
        annots += "30 0 R ";
    }
    // /Rect is 260 - 60 = 200 wide and 720 - 690 = 30 high, the size of the form's /BBox, so the
    // appearance is only moved, not scaled.
    std::vector<Obj> extra = {
        {30, "<< /Type /Annot /Subtype /Highlight /Rect [60 690 260 720] /AP << /N 31 0 R >> " + annot_extra +
                 " >>"},
        {31, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] >>", "0 g 0 0 200 30 re f"}};
    return pages_pdf({show("Jane Roe")}, extra, "/Annots [" + annots + "]");
}

TEST(CoveredText, AnnotationAppearances) {
    Covered opaque = check(annotated(""));
    ASSERT_EQ(opaque.hits.size(), 1u);
    EXPECT_EQ(opaque.hits[0].cover_code, 3);
    EXPECT_TRUE(opaque.unchecked.empty());

    // At 0.4 opacity the text shows through. Flag values 2 (hidden) and 32 (no view) keep the
    // annotation off the screen, so its box covers nothing.
    EXPECT_TRUE(check(annotated("/CA 0.4")).hits.empty());
    EXPECT_EQ(check(annotated("/CA 1")).hits.size(), 1u);
    EXPECT_TRUE(check(annotated("/F 2")).hits.empty());
    EXPECT_TRUE(check(annotated("/F 32")).hits.empty());

    // One annotation past the limit of 512 leaves page 0 unchecked and drops the hit, although the
    // first annotation alone would cover the text.
    Covered many = check(annotated("", 513));
    EXPECT_TRUE(many.hits.empty());
    EXPECT_EQ(many.unchecked, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(check(annotated("", 512)).hits.size(), 1u);
}

TEST(CoveredText, AppearanceFittedToRect) {
    // The appearance's /BBox is 10 x 10; /Rect stretches it over the text. Drawn elsewhere, it covers
    // nothing.
    std::vector<Obj> extra = {
        {30,
         "<< /Type /Annot /Subtype /Square /Rect [60 690 260 720] /AP << /N << /On 31 0 R >> >> /AS /On >>"},
        {31, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>", "0 g 0 0 10 10 re f"},
        {32, "<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /AP << /N 31 0 R >> >>"}};
    // The 10 by 10 box is scaled 20 times across and 3 times up to fill 200 by 30. Its /N is a
    // dictionary of states, so the form is reached only through /AS /On.
    Covered fitted = check(pages_pdf({show("Jane Roe")}, extra, "/Annots [30 0 R]"));
    ASSERT_EQ(fitted.hits.size(), 1u);
    EXPECT_TRUE(check(pages_pdf({show("Jane Roe")}, extra, "/Annots [32 0 R]")).hits.empty());
    // An appearance that cannot be placed (no /Rect) leaves the page unchecked.
    extra.push_back({33, "<< /Type /Annot /Subtype /Square /AP << /N 31 0 R >> >>"});
    EXPECT_EQ(check(pages_pdf({show("Jane Roe")}, extra, "/Annots [33 0 R]")).unchecked,
              (std::vector<std::uint64_t>{0}));
}

TEST(CoveredText, UnreadableContentListedOnce) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    // Objects 5 and 6 are never added, so the page has several things wrong at once: broken
    // content and two annotations that lead nowhere. It must still be listed a single time.
    b.add_object(10, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R /Annots [5 0 R 6 0 R] >>");
    b.add_stream(11, "<< >>", "BT (a) Tj ET ) ] >> <<");
    b.end_xref_table("<< /Root 1 0 R >>");
    Covered c = check(b.bytes());
    EXPECT_EQ(c.unchecked, (std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(c.hits.empty());
}

// Trimming comes before the length test: "  a " shrinks to one letter and gives no hit, but the
// run is emptied all the same, which lets the caller reuse it.
TEST(CoveredText, FlushRun) {
    std::vector<detect::PageHit> out;
    detect::CoveredRun run;
    run.bytes = "  a ";
    run.boxes = {{0, 0, 1, 1}};
    detect::flush_covered_run(run, 4, out, detect::load_pii_spec());
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(run.bytes.empty() && run.boxes.empty() && run.code == detect::kNoCoverCode);
    run.bytes = " jane@example.com\n";
    // Boxes are corner pairs, not sizes: (0,0)-(1,1) joined with (1,0)-(3,2) gives x 0, y 0, width
    // 3, height 2. The code is still kNoCoverCode here, and the hit comes out with 2.
    run.boxes = {{0, 0, 1, 1}, {1, 0, 3, 2}};
    detect::flush_covered_run(run, 4, out, detect::load_pii_spec());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (detect::PageHit{"email", "jane@example.com", 4, 0, 0, 3, 2, true, 2}));
}

} // namespace

} // namespace detect_covered_text_test
