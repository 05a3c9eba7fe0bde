// Neighbouring lines keep their words: a glyph is removed by where its ink lies, not by the line band it
// stands in. For each kind of font a word whose ink stays 1 pt above or below a region keeps every glyph,
// a word whose descender enters the region by half a point loses that glyph alone, and the word under the
// region goes. Two renderers judge it: poppler (pdftoppm, with a font configuration of the test's own, so
// that substitutes come from one known font package) and MuPDF draw no inked pixel of the original page
// outside the boxes the layout computes, and none inside a region after the rewrite.

#include "font_fixtures.hpp"
#include "rewrite_pdf_support.hpp"

#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/inspect/region_proof.hpp"

#include "platform/child_process.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace rewrite_tight_ink_test {

using namespace rewrite_pdf;

namespace {

std::string program(const std::string& name) {
    const std::vector<std::uint8_t> bytes = font_test::fixture_bytes(name);
    return std::string(bytes.begin(), bytes.end());
}

std::string widths_500(int first, int last) {
    std::string widths;
    for (int c = first; c <= last; ++c) {
        widths += "500 ";
    }
    return widths;
}

// The letters of the fixture programs (make_font_programs.py): x on the baseline up to 500/1000 em, d up to
// 720, p down to -210.
constexpr const char* kSimpleEncoding = "/Encoding /WinAnsiEncoding";

// One font kind: the font dictionary (object 4) and the objects it needs (numbered from 7), and how far the
// ink of p reaches below the baseline and the ink of d above it, in em (for a substituted font, how far
// its removal boxes reach).
struct FontKind {
    std::string name;
    std::string font;
    std::vector<std::pair<std::string, std::string>> objects; // (dictionary, stream data or empty)
    double p_depth = 0.21;
    double d_height = 0.72;
    // What the rewrite removes: the word under region A, then what enters region B.
    std::string removed = "xdxp";
};

std::string descriptor(const std::string& file_key, int file_object, const std::string& font_bbox) {
    return "<< /Type /FontDescriptor /FontName /Fixture /Flags 32 /FontBBox " + font_bbox +
           " /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80" +
           (file_key.empty() ? std::string() : " /" + file_key + " " + std::to_string(file_object) + " 0 R") +
           " >>";
}

std::string simple_font(const std::string& subtype, const std::string& base_font) {
    return "<< /Type /Font /Subtype /" + subtype + " /BaseFont /" + base_font +
           " /FirstChar 32 /LastChar 126 /Widths [" + widths_500(32, 126) + "] " + kSimpleEncoding +
           " /FontDescriptor 7 0 R >>";
}

std::vector<FontKind> font_kinds() {
    std::vector<FontKind> kinds;
    const std::string ttf = program("ink.ttf");
    kinds.push_back({"embedded TrueType",
                     simple_font("TrueType", "Fixture"),
                     {{descriptor("FontFile2", 8, "[0 -210 500 720]"), ""},
                      {"<< /Length1 " + std::to_string(ttf.size()) + " >>", ttf}}});
    kinds.push_back({"embedded CFF",
                     simple_font("Type1", "Fixture"),
                     {{descriptor("FontFile3", 8, "[0 -210 500 720]"), ""},
                      {"<< /Subtype /Type1C >>", program("ink.cff")}}});
    std::istringstream lengths(program("ink.t1lengths"));
    std::string l1, l2, l3;
    lengths >> l1 >> l2 >> l3;
    kinds.push_back(
        {"embedded Type 1",
         simple_font("Type1", "Fixture"),
         {{descriptor("FontFile", 8, "[0 -210 500 720]"), ""},
          {"<< /Length1 " + l1 + " /Length2 " + l2 + " /Length3 " + l3 + " >>", program("ink.t1")}}});
    // Helvetica's own metrics: p reaches 207/1000 em down, d 718/1000 up.
    kinds.push_back({"standard 14 named only",
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                     {},
                     0.207,
                     0.718});
    // A font neither embedded nor standard, of a name no face stands for: a renderer draws a face of its
    // own choosing, so each glyph is bounded by what the faces renderers may draw for it reach (p about
    // 0.25 em down, d 0.79 em up) and a word counts as 1 pt away when those boxes are.
    kinds.push_back({"substituted",
                     simple_font("TrueType", "FixtureSans"),
                     {{descriptor("", 0, "[-100 -300 1100 900]"), ""}},
                     0.25,
                     0.79});
    // A Type 3 font whose procedures fill the same letters.
    auto proc = [](double x0, double y0, double x1, double y1) {
        char text[160];
        std::snprintf(text, sizeof text, "500 0 %g %g %g %g d1 %g %g %g %g re f", x0, y0, x1, y1, x0, y0,
                      x1 - x0, y1 - y0);
        return std::string(text);
    };
    kinds.push_back(
        {"Type 3",
         "<< /Type /Font /Subtype /Type3 /FontBBox [0 -210 500 720] /FontMatrix [0.001 0 0 0.001 0 0] "
         "/CharProcs << /x 7 0 R /d 8 0 R /p 9 0 R /space 10 0 R >> /Encoding << /Type /Encoding "
         "/Differences [32 /space 100 /d 112 /p 120 /x] >> /FirstChar 32 /LastChar 126 /Widths [" +
             widths_500(32, 126) + "] /Resources << >> >>",
         {{"<< >>", proc(60, 0, 440, 500)},
          {"<< >>", proc(60, 0, 440, 720)},
          {"<< >>", proc(60, -210, 440, 500)},
          {"<< >>", "500 0 d0"}}});
    return kinds;
}

constexpr double kSize = 10;
const Rect kRegionA{100, 500, 300, 520}; // the neighbours 1 pt above and below it
const Rect kRegionB{350, 500, 550, 520}; // a descender enters it by half a point

std::string show(double x, double baseline, const std::string& text) {
    char line[160];
    std::snprintf(line, sizeof line, "BT /F5 %g Tf %g %g Td (%s) Tj ET\n", kSize, x, baseline, text.c_str());
    return line;
}

// Over region A: "pxp" whose p ink ends `gap` above it, "dxd" whose d ink ends `gap` below it and "xdx"
// inside it; over region B: "xpx" whose p ink enters it by half a point.
std::string page_content(double p_depth, double d_height, double gap = 1.0) {
    return show(110, kRegionA.y1 + gap + p_depth * kSize, "pxp") +
           show(110, kRegionA.y0 - gap - d_height * kSize, "dxd") + show(110, 506, "xdx") +
           show(360, kRegionB.y1 - 0.5 + p_depth * kSize, "xpx");
}

std::string page_pdf_for(const FontKind& kind, const std::string& content) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F5 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4, kind.font);
    b.add_stream(5, "<< >>", content);
    int number = 7;
    for (const auto& [dict, data] : kind.objects) {
        if (dict.rfind("<< /Type /FontDescriptor", 0) == 0) {
            b.add_object(number++, dict);
        } else {
            b.add_stream(number++, dict, data);
        }
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// A fontconfig file that knows only the Liberation fonts (fonts-liberation2) and maps the standard
// families onto them, so that poppler's substitutes do not depend on what else the machine has.
std::string font_config(const ScratchDir& dir) {
    const fs::path cache = dir.path() / "fontconfig-cache";
    fs::create_directories(cache);
    std::string aliases;
    for (const auto& [family, with] :
         std::vector<std::pair<std::string, std::string>>{{"Helvetica", "Liberation Sans"},
                                                          {"Arial", "Liberation Sans"},
                                                          {"sans-serif", "Liberation Sans"},
                                                          {"Times", "Liberation Serif"},
                                                          {"serif", "Liberation Serif"},
                                                          {"Courier", "Liberation Mono"},
                                                          {"monospace", "Liberation Mono"}}) {
        aliases += "<alias binding=\"same\"><family>" + family + "</family><prefer><family>" + with +
                   "</family></prefer></alias>\n";
    }
    const fs::path conf =
        dir.file("fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                               "<fontconfig>\n<dir>/usr/share/fonts/truetype/liberation2</dir>\n"
                               "<cachedir>" +
                                   cache.string() + "</cachedir>\n" + aliases + "</fontconfig>\n");
    return conf.string();
}

// The page drawn at 288 dpi (four pixels a point) without anti-aliasing, by poppler (under the given font
// configuration) or MuPDF.
Gray draw(const ScratchDir& dir, const std::string& name, const std::string& pdf, bool mupdf,
          const std::string& fonts_conf) {
    return draw_grey(dir, name, dir.file(name + ".pdf", pdf), mupdf, fonts_conf, 288);
}

constexpr double kPixel = 0.25; // points, at 288 dpi

bool has_word(const std::vector<Word>& words, const std::string& text, const Rect* at = nullptr) {
    return std::any_of(words.begin(), words.end(), [&](const Word& w) {
        return w.text == text &&
               (at == nullptr || (std::abs(w.box.x0 - at->x0) < 0.01 && std::abs(w.box.y0 - at->y0) < 0.01 &&
                                  std::abs(w.box.x1 - at->x1) < 0.01 && std::abs(w.box.y1 - at->y1) < 0.01));
    });
}

const Word* find_word(const std::vector<Word>& words, const std::string& text) {
    for (const Word& w : words)
        if (w.text == text) return &w;
    return nullptr;
}

TEST(RewriteTightInk, NeighbouringLinesKeepTheirWordsAndEnteringInkIsRemoved) {
    for (const FontKind& kind : font_kinds()) {
        SCOPED_TRACE(kind.name);
        ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string conf = font_config(dir);
        const std::string pdf = page_pdf_for(kind, page_content(kind.p_depth, kind.d_height));

        // Every pixel either renderer inks lies in some glyph's removal box.
        const std::vector<Rect> boxes = glyph_ink_boxes(pdf);
        ASSERT_EQ(boxes.size(), 12U);
        for (const bool mupdf : {false, true}) {
            SCOPED_TRACE(mupdf ? "MuPDF" : "poppler");
            const Gray before = draw(dir, "before", pdf, mupdf, conf);
            EXPECT_GT(ink_inside(before, kRegionA, kPixel), 0);
            const Outside outside = ink_outside(before, boxes, kPixel);
            EXPECT_EQ(outside.count, 0) << "inked pixels outside the computed boxes, first " << outside.first;
        }

        const Rewritten rewritten = rewrite_first_page(pdf, {kRegionA, kRegionB});
        ASSERT_FALSE(rewritten.pdf.empty());
        EXPECT_TRUE(rewritten.output.kept_under_region.empty());
        std::string removed;
        for (const auto& g : rewritten.output.removed_glyphs) {
            removed += g.text.value_or("?");
        }
        EXPECT_EQ(removed, kind.removed) << "the word under region A and what enters region B";

        // pdftotext still reads the neighbours where they were; the word under the region is gone.
        const std::vector<Word> words_before = words_of(dir.file("before.pdf", pdf));
        const std::vector<Word> words_after = words_of(dir.file("after.pdf", rewritten.pdf));
        for (const char* kept : {"pxp", "dxd"}) {
            const Word* was = find_word(words_before, kept);
            ASSERT_NE(was, nullptr) << kept;
            EXPECT_TRUE(has_word(words_after, kept, &was->box)) << kept << " lost or moved";
        }
        EXPECT_FALSE(has_word(words_after, "xdx"));
        EXPECT_FALSE(has_word(words_after, "xpx"));
        for (const bool mupdf : {false, true}) {
            SCOPED_TRACE(mupdf ? "MuPDF" : "poppler");
            const Gray after = draw(dir, "after", rewritten.pdf, mupdf, conf);
            EXPECT_EQ(ink_inside(after, kRegionA, kPixel), 0);
            EXPECT_EQ(ink_inside(after, kRegionB, kPixel), 0);
        }
    }
}

// Removal follows the outline, not its box: a region that meets a glyph's box where the outline leaves
// the box empty (beside a curve, between the parts of a composite glyph) leaves the glyph in place, and
// one that meets the outline, or lies wholly inside its fill, removes it. The embedded TrueType fixture's
// o is a disc drawn with quadratic curves within 50..450 x 0..500 (1/1000 em), which its side bearing of 0
// places 50 units further left, and its e is that o with a mark over it at 220..320 x 600..720; both are
// drawn 40 pt tall with the pen at (100, 400), and both places of the outline count. The region
// proof of the rewritten page agrees with the rewrite, and both renderers judge it: a kept glyph drew no
// pixel inside the region to begin with, a removed glyph's region holds none afterwards.
TEST(RewriteTightInk, RemovalFollowsTheOutlineWithinItsBox) {
    struct Case {
        const char* name;
        const char* letter;
        Rect region;
        bool removed;
    };
    // Glyph units (u, v) lie at page (100 + 0.04 u, 400 + 0.04 v).
    const std::vector<Case> cases{
        // Past the upper right curve: the disc's nearest point is about 2 pt away where the program puts
        // it, and further where the side bearing does.
        {"beside the curve", "o", Rect{117.2, 419.2, 140, 440}, false},
        // A corner the fill reaches a point and a half into, wherever the o is drawn.
        {"into the curve", "o", Rect{112, 417.64, 140, 440}, true},
        // Well inside the fill: no piece of the outline meets the region.
        {"inside the fill", "o", Rect{108, 408, 112, 412}, true},
        // Between the disc (up to v 500) and the mark (from v 600) of the composite glyph.
        {"between the parts of a composite", "e", Rect{108, 420.8, 112, 423.2}, false},
        // Over the mark.
        {"over the composite's mark", "e", Rect{109.2, 425, 111.2, 427}, true},
    };
    const FontKind truetype = font_kinds().front();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string conf = font_config(dir);
        const std::string pdf =
            page_pdf_for(truetype, std::string("BT /F5 40 Tf 100 400 Td (") + c.letter + ") Tj ET\n");
        const std::vector<Rect> boxes = glyph_ink_boxes(pdf);
        ASSERT_EQ(boxes.size(), 1U);
        ASSERT_TRUE(content::rects_intersect(boxes.front(), c.region)) << "the case does not meet the box";

        const Rewritten rewritten = rewrite_first_page(pdf, {c.region});
        ASSERT_FALSE(rewritten.pdf.empty());
        EXPECT_TRUE(rewritten.output.kept_under_region.empty());
        EXPECT_EQ(rewritten.output.removed_glyphs.size(), c.removed ? 1U : 0U);

        auto doc = saprel::load_pdf_bounded(rewritten.pdf);
        ASSERT_TRUE(doc.has_value());
        const redaction_core::engine::RegionInput region{
            "PII", 0, c.region.x0, c.region.y0, c.region.x1 - c.region.x0, c.region.y1 - c.region.y0};
        const redaction_core::inspect::RegionProof proof =
            redaction_core::inspect::verify_regions(*doc, {&region, 1}, {});
        ASSERT_EQ(proof.reasons.size(), 1U);
        EXPECT_EQ(proof.reasons.front(), std::nullopt) << *proof.reasons.front();

        for (const bool mupdf : {false, true}) {
            SCOPED_TRACE(mupdf ? "MuPDF" : "poppler");
            const int before = ink_inside(draw(dir, "before", pdf, mupdf, conf), c.region, kPixel);
            if (c.removed) {
                EXPECT_GT(before, 0) << "the glyph draws nothing inside the region to begin with";
                EXPECT_EQ(ink_inside(draw(dir, "after", rewritten.pdf, mupdf, conf), c.region, kPixel), 0);
            } else {
                EXPECT_EQ(before, 0) << "the kept glyph draws inside the region";
            }
        }
    }
}

} // namespace

} // namespace rewrite_tight_ink_test
