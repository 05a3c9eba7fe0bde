// The region proof against poppler, both ways:
// - pages rewritten under regions over words (hand-made text pages and a LibreOffice document) are proven
//   clean, and pdftotext -bbox and pdftoppm agree that nothing is left inside the regions;
// - pages built to hide something under a region (white text under a box, text under a translucent
//   highlight, clipped or invisible text, a glyph just inside the edge, images, a form, an annotation
//   appearance) are not proven, with the reason of what is there, and poppler sees that something is there.

#include "paint_test_pages.hpp"
#include "pdftotext_oracle.hpp"
#include "rewrite_pdf_support.hpp"

#include "redaction_core/inspect/page_geometry.hpp"
#include "redaction_core/inspect/region_proof.hpp"

#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace region_proof_oracle_test {

namespace {

using namespace rewrite_pdf;
using redaction_core::engine::RegionInput;
using redaction_core::inspect::RegionProof;

RegionInput region_of(const Rect& r, std::uint64_t page = 0) {
    return RegionInput{"", page, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
}

RegionProof prove(const std::string& pdf, const std::vector<Rect>& boxes) {
    auto doc = saprel::load_pdf_bounded(pdf);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return {};
    std::vector<RegionInput> regions;
    for (const Rect& r : boxes)
        regions.push_back(region_of(r));
    return redaction_core::inspect::verify_regions(*doc, regions, {});
}

// Pixels of the first page (72 dpi, so one pixel per point) inked inside the region.
int inked_inside(const Gray& image, const Rect& region) {
    int inked = 0;
    const double height = image.height;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rect px{static_cast<double>(x), height - y - 1, static_cast<double>(x + 1), height - y};
            if (content::rects_intersect(px, inset(region, 1.0)) && image.at(x, y) != 255) ++inked;
        }
    return inked;
}

// pdftotext's words of the first page, in PDF coordinates of that page.
std::vector<Word> first_page_words(const fs::path& pdf) {
    const auto pages = kivora_oracle::read_bbox_words(
        kivora_oracle::run("pdftotext", {"-bbox", "-enc", "UTF-8", "-f", "1", "-l", "1", pdf.string(), "-"}));
    std::vector<Word> out;
    if (pages.empty()) return out;
    for (const kivora_oracle::Word& w : pages.front())
        out.push_back(Word{w.text, w.box});
    return out;
}

// A word whose box's centre lies in the region. pdftotext's boxes span a band taller than the line pitch,
// so the boxes of the lines above and below, whose glyphs the rewrite keeps, reach into a region over a
// whole word's box.
bool word_inside(const std::vector<Word>& words, const Rect& region) {
    for (const Word& w : words) {
        const double x = (w.box.x0 + w.box.x1) / 2;
        const double y = (w.box.y0 + w.box.y1) / 2;
        if (x > region.x0 && x < region.x1 && y > region.y0 && y < region.y1) return true;
    }
    return false;
}

// Rewrites the page under regions over the target words, proves every region clean, and lets poppler
// confirm that no word and no ink is left inside them.
void expect_rewrite_proven(const std::string& original, const std::vector<Word>& before,
                           const std::vector<std::string>& targets) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<Rect> regions;
    for (const std::string& t : targets)
        regions.push_back(region_over(before, t));
    const Rewritten rewritten = rewrite_first_page(original, regions);
    ASSERT_FALSE(rewritten.pdf.empty());
    const RegionProof proof = prove(rewritten.pdf, regions);
    const std::vector<Word> after = first_page_words(dir.file("after.pdf", rewritten.pdf));
    const Gray image = render(dir, "after", rewritten.pdf);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        EXPECT_EQ(proof.reasons[i], std::nullopt) << *proof.reasons[i];
        EXPECT_FALSE(word_inside(after, regions[i]));
        EXPECT_EQ(inked_inside(image, regions[i]), 0);
    }
}

TEST(RegionProofOracle, RewrittenTextPagesAreProvenClean) {
    const std::string page = "BT /F1 12 Tf 72 700 Td (Alpha SECRET Bravo) Tj ET\n"
                             "BT /F1 12 Tf 72 660 Td [(Charlie ) -250 (HIDDEN) 120 ( Delta)] TJ ET\n"
                             "BT /F1 12 Tf 14 TL 72 630 Td (Echo) Tj (Foxtrot PRIVATE Golf) ' ET\n"
                             "BT /F1 12 Tf 16 TL 72 570 Td 2 1 (Hotel CLASSIFIED India) \" ET\n"
                             "BT /F1 12 Tf 0 1 -1 0 500 300 Tm (Juliet REDACT Kilo) Tj ET\n"
                             "q 1 0 0 1 0 -100 cm BT /F1 12 Tf 72 400 Td (Lima MASKED Mike) Tj ET Q\n"
                             "BT /F1 12 Tf 3 Tr 72 200 Td (Hidden layer INVISIBLE text) Tj ET";
    const std::string original = kivora_testing::one_page_pdf(page);
    ScratchDir dir;
    const std::vector<Word> before = first_page_words(dir.file("before.pdf", original));
    expect_rewrite_proven(original, before,
                          {"SECRET", "HIDDEN", "PRIVATE", "CLASSIFIED", "REDACT", "MASKED", "INVISIBLE"});
    // Before the rewrite the same regions are not proven.
    const RegionProof unproven =
        prove(original, {region_over(before, "SECRET"), region_over(before, "INVISIBLE")});
    for (const auto& reason : unproven.reasons) {
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->rfind("extractable text renders into the region (page content: ", 0), 0u)
            << *reason;
    }
}

class RegionProofLibreOffice : public kivora_oracle::LibreOfficeOracle {};

TEST_F(RegionProofLibreOffice, RewrittenWordsAreProvenClean) {
    const fs::path pdf = make_pdf(kivora_oracle::kLibreOfficeHtml);
    std::ifstream in(pdf, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(original.empty());
    const std::vector<Word> before = first_page_words(pdf);
    expect_rewrite_proven(original, before,
                          {"Jane", "4111-1111-1111-1111,", "ligatures:", "Zürich", "Justified"});
}

struct BadPage {
    const char* name;
    std::string pdf;
    Rect region;
    const char* reason_prefix;
    bool text_oracle; // pdftotext finds a word there; otherwise pdftoppm finds ink there
};

std::string image_pdf(const std::string& content, const std::string& samples, int w, int h) {
    return paint_test::page_pdf(
        content, "<< /XObject << /Im0 5 0 R >> >>",
        {paint_test::stream(5,
                            "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                                std::to_string(h) + " /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
                            samples)});
}

TEST(RegionProofOracle, HiddenContentIsNotProvenAndPopplerSeesIt) {
    const std::string hello = "BT /F1 12 Tf 100 700 Td (Hello) Tj ET";
    const Rect over_hello{98, 695, 135, 712};
    const std::string helvetica = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                                  "/ExtGState << /Half << /CA 0.3 /ca 0.3 >> >> >>";
    // The grey gradient image, 4 x 4, placed at (100, 500) 100 points wide.
    std::string grey;
    for (int i = 0; i < 16; ++i)
        grey.push_back(static_cast<char>(40 + 10 * i));
    const std::vector<BadPage> pages = {
        {"white text under a box",
         paint_test::page_pdf("1 g " + hello + " q 0 g 98 695 37 17 re f Q", helvetica), over_hello,
         "extractable text renders into the region (page content: Tj @op 4)", true},
        {"text under a translucent highlight",
         paint_test::page_pdf(hello + " q /Half gs 1 1 0 rg 98 695 37 17 re f Q", helvetica), over_hello,
         "extractable text renders into the region (page content: Tj @op 3)", true},
        {"text clipped away", paint_test::page_pdf("q 0 0 1 1 re W n " + hello + " Q", helvetica), over_hello,
         "extractable text renders into the region (page content: Tj @op 7)", true},
        {"text in render mode 3", paint_test::page_pdf("3 Tr " + hello, helvetica), over_hello,
         "extractable text renders into the region (page content: Tj @op 4)", true},
        {"image with original pixels", image_pdf("q 100 0 0 100 100 500 cm /Im0 Do Q", grey, 4, 4),
         Rect{120, 520, 160, 560},
         "image still renders recoverable content into the region (page content: Do /Im0 @op 2)", false},
        {"image rotated 90 degrees", image_pdf("q 0 100 -100 0 200 500 cm /Im0 Do Q", grey, 4, 4),
         Rect{120, 520, 160, 560},
         "image still renders recoverable content into the region (page content: Do /Im0 @op 2)", false},
        {"form drawing into the region",
         paint_test::page_pdf(
             "/Fm0 Do", "<< /XObject << /Fm0 5 0 R >> >>",
             {paint_test::stream(5, "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>",
                                 "0 0 1 rg 300 300 40 40 re f")}),
         Rect{310, 310, 330, 330},
         "a vector path paints into the region and is not the recorded sanitization fill "
         "for it (form /Fm0: f @op 2)",
         false},
        {"annotation appearance over the region",
         paint_test::page_pdf(
             "n", "<< >>",
             {paint_test::object(5, "<< /Type /Annot /Subtype /Square /Rect [300 300 340 340] /AP << "
                                    "/N 6 0 R >> >>"),
              paint_test::stream(6, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>",
                                 "1 0 0 rg 0 0 10 10 re f")},
             "/Annots [5 0 R]"),
         Rect{310, 310, 330, 330},
         "a vector path paints into the region and is not the recorded sanitization fill "
         "for it (annotation appearance: f @op 2)",
         false},
    };
    ScratchDir dir;
    for (const BadPage& p : pages) {
        SCOPED_TRACE(p.name);
        const RegionProof proof = prove(p.pdf, {p.region});
        ASSERT_TRUE(proof.reasons[0]);
        EXPECT_EQ(proof.reasons[0]->rfind(p.reason_prefix, 0), 0u) << *proof.reasons[0];
        if (p.text_oracle) {
            EXPECT_TRUE(word_inside(first_page_words(dir.file("bad.pdf", p.pdf)), p.region));
        } else {
            EXPECT_GT(inked_inside(render(dir, "bad", p.pdf), p.region), 0);
        }
    }

    // A glyph whose box reaches 0.01 point into the region.
    const std::string edge_pdf = paint_test::page_pdf(hello, helvetica);
    auto doc = saprel::load_pdf_bounded(edge_pdf);
    ASSERT_TRUE(doc);
    const auto marks =
        redaction_core::inspect::verify_page_content(*doc, {3, 0}, saprel::page_content_ids(*doc, {3, 0}));
    ASSERT_TRUE(marks);
    const Rect last = marks->back().bbox;
    const RegionProof edge = prove(edge_pdf, {Rect{last.x1 - 0.01, last.y0, last.x1 + 20, last.y1}});
    ASSERT_TRUE(edge.reasons[0]);
    EXPECT_EQ(*edge.reasons[0], "extractable text renders into the region (page content: Tj @op 3)");
}

} // namespace

} // namespace region_proof_oracle_test
