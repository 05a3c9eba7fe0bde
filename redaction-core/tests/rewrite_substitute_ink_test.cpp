// A font that is not embedded is drawn in a face of the renderer's choosing: MuPDF one of its built-in base
// fonts, poppler whatever fontconfig offers for the name (a metric-compatible face, or a face of other
// proportions where the machine has none). For each class of font (serif, sans, fixed pitch, bold, italic,
// a standard name, a name no face stands for) three lines of 12 pt text at single spacing are drawn in a
// font that names the class without embedding it, and a region over one word of the middle line (its
// pdftotext box) removes that word and nothing else: pdftotext and PyMuPDF still read both neighbours and
// the lines above and below whole and in place, and neither renderer draws any ink inside the region
// afterwards. Poppler draws under two font configurations made of the fonts the set-up script installs:
// the tests' own (Liberation for the standard families) and one with DejaVu alone, whose faces have other
// proportions than the font's widths.

#include "rewrite_pdf_support.hpp"

#include "redaction_core/font/base_encodings.hpp"
#include "redaction_core/font/standard_fonts.hpp"

#include "testing/test_paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace rewrite_substitute_ink_test {

using namespace rewrite_pdf;
namespace font = redaction_core::font;

namespace {

const char* const kPython = "/usr/bin/python3"; // Debian's interpreter, the one python3-fitz installs into

struct FontClass {
    const char* name;
    const char* subtype;
    const char* base_font;
    int flags;                  // descriptor /Flags; 0 writes no descriptor
    font::StandardFont metrics; // whose widths the font's /Widths carry
    double width_scale = 1.0;   // times those widths
};

const std::vector<FontClass>& font_classes() {
    static const std::vector<FontClass> classes{
        {"serif", "TrueType", "TimesNewRomanPSMT", 34, font::StandardFont::TimesRoman},
        {"sans", "TrueType", "ArialMT", 32, font::StandardFont::Helvetica},
        {"fixed pitch", "TrueType", "CourierNewPSMT", 35, font::StandardFont::Courier},
        {"bold", "TrueType", "TimesNewRomanPS-BoldMT", 34 | (1 << 18), font::StandardFont::TimesBold},
        {"italic", "TrueType", "Arial-ItalicMT", 32 | 64, font::StandardFont::HelveticaOblique},
        {"bold italic", "TrueType", "TimesNewRoman,BoldItalic", 98, font::StandardFont::TimesBoldItalic},
        {"standard name", "Type1", "Times-Roman", 0, font::StandardFont::TimesRoman},
        {"unknown name", "TrueType", "BookAntiqua", 34, font::StandardFont::TimesRoman},
    };
    return classes;
}

constexpr double kSize = 12;
constexpr double kLeading = 13.8; // single spacing of a 12 pt line in a word processor
const std::vector<std::string> kLines{"Counsel, judging quickly, typed the gypsy jury pages.",
                                      "The claim of Rosalind Whitfield brings the defendant here.",
                                      "Both lawyers had filed their late deeds in that hall."};
const char* const kTarget = "Rosalind";

const font::EncodingTable& win_ansi() {
    return *font::base_encoding_table("WinAnsiEncoding");
}

// A page showing `content` with /F1, a font of the class that is not embedded.
std::string font_pdf(const FontClass& c, const std::string& content) {
    std::string widths;
    for (int code = 32; code <= 255; ++code) {
        const auto m = font::standard_font_glyph_width(c.metrics, win_ansi()[static_cast<std::size_t>(code)]);
        widths += std::to_string(std::lround((m ? m->width : 0) * c.width_scale)) + " ";
    }
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4, std::string("<< /Type /Font /Subtype /") + c.subtype + " /BaseFont /" + c.base_font +
                        " /FirstChar 32 /LastChar 255 /Widths [" + widths + "] /Encoding /WinAnsiEncoding" +
                        (c.flags != 0 ? " /FontDescriptor 6 0 R" : "") + " >>");
    b.add_stream(5, "<< >>", content);
    if (c.flags != 0)
        b.add_object(6, std::string("<< /Type /FontDescriptor /FontName /") + c.base_font + " /Flags " +
                            std::to_string(c.flags) + " /FontBBox [-568 -216 2000 891] /ItalicAngle " +
                            ((c.flags & 64) ? "-12" : "0") +
                            " /Ascent 891 /Descent -216 /CapHeight 662 /StemV 80 >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// The words PyMuPDF reads, each with its box rounded to a tenth of a point.
std::multiset<std::string> pymupdf_words(const fs::path& pdf) {
    const ToolRun run =
        run_tool(kPython, {"-c",
                           "import sys, fitz\n"
                           "doc = fitz.open(sys.argv[1])\n"
                           "for w in doc[0].get_text('words'):\n"
                           "    print('%s %.1f %.1f %.1f %.1f' % (w[4], w[0], w[1], w[2], w[3]))\n",
                           pdf.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::multiset<std::string> words;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) words.insert(line);
    return words;
}

// A font configuration of a machine with DejaVu alone, as fontconfig's own rules set it up: the serif,
// sans-serif and monospace families (and the names fontconfig files under them) fall back to DejaVu Serif,
// Sans and Sans Mono, any other name to DejaVu Sans; every face has other proportions than the widths.
std::string dejavu_config(const ScratchDir& dir) {
    const fs::path cache = dir.path() / "fontconfig-cache";
    fs::create_directories(cache);
    std::string rules;
    for (const auto& [family, face] :
         std::vector<std::pair<std::string, std::string>>{{"Times", "DejaVu Serif"},
                                                          {"Times New Roman", "DejaVu Serif"},
                                                          {"serif", "DejaVu Serif"},
                                                          {"Helvetica", "DejaVu Sans"},
                                                          {"Arial", "DejaVu Sans"},
                                                          {"sans-serif", "DejaVu Sans"},
                                                          {"Courier", "DejaVu Sans Mono"},
                                                          {"Courier New", "DejaVu Sans Mono"},
                                                          {"monospace", "DejaVu Sans Mono"}})
        rules += "<match target=\"pattern\"><test name=\"family\"><string>" + family +
                 "</string></test><edit name=\"family\" mode=\"assign\" binding=\"same\"><string>" + face +
                 "</string></edit></match>\n";
    rules += "<match target=\"pattern\"><edit name=\"family\" mode=\"append_last\" binding=\"weak\">"
             "<string>DejaVu Sans</string></edit></match>\n";
    return dir
        .file("dejavu.conf",
              "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
              "<dir>/usr/share/fonts/truetype/dejavu</dir>\n<cachedir>" +
                  cache.string() + "</cachedir>\n" + rules + "</fontconfig>\n")
        .string();
}

constexpr double kPixel = 0.25; // points, at 288 dpi

// The page drawn at 288 dpi without anti-aliasing, by poppler under the given font configuration or by
// MuPDF (when `fonts_conf` is empty).
Gray draw(const ScratchDir& dir, const std::string& name, const fs::path& pdf, const std::string& fonts_conf) {
    return draw_grey(dir, name, pdf, fonts_conf.empty(), fonts_conf, 288);
}

TEST(RewriteSubstituteInk, ARegionOverOneWordTakesNoNeighbourInAnyClassOfFont) {
    const std::string pinned = std::string(kivora_testing::source_dir()) + "/testing/fonts/fonts.conf";
    for (const FontClass& c : font_classes()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        std::string text =
            "BT /F1 " + std::to_string(kSize) + " Tf " + std::to_string(kLeading) + " TL 72 700 Td\n";
        for (const std::string& line : kLines)
            text += "(" + line + ") Tj T*\n";
        const std::string pdf = font_pdf(c, text + "ET\n");
        const fs::path before_path = dir.file("before.pdf", pdf);
        const std::vector<Word> before = words_of(before_path);
        const Rect region = region_over(before, kTarget);

        const Rewritten rewritten = rewrite_first_page(pdf, {region});
        ASSERT_FALSE(rewritten.pdf.empty());
        EXPECT_TRUE(rewritten.output.kept_under_region.empty());
        // The word's letters go (a space that touches the region may go with them: it draws nothing).
        std::string removed;
        for (const auto& g : rewritten.output.removed_glyphs)
            if (g.text != " ") removed += g.text.value_or("?");
        EXPECT_EQ(removed, kTarget);
        const fs::path after_path = dir.file("after.pdf", rewritten.pdf);

        // pdftotext: every other word where it was, the target gone.
        const std::vector<Word> after = words_of(after_path);
        for (const Word& w : before) {
            if (w.text == kTarget) continue;
            EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                                    [&](const Word& a) {
                                        return a.text == w.text && std::abs(a.box.x0 - w.box.x0) < 0.01 &&
                                               std::abs(a.box.y0 - w.box.y0) < 0.01 &&
                                               std::abs(a.box.x1 - w.box.x1) < 0.01;
                                    }))
                << w.text << " lost or moved";
        }
        EXPECT_FALSE(
            std::any_of(after.begin(), after.end(), [](const Word& a) { return a.text == kTarget; }));

        // PyMuPDF: the same words in the same places, less the target.
        std::multiset<std::string> expected = pymupdf_words(before_path);
        ASSERT_EQ(expected.size(), before.size());
        for (auto it = expected.begin(); it != expected.end();)
            it = it->starts_with(std::string(kTarget) + " ") ? expected.erase(it) : std::next(it);
        EXPECT_EQ(pymupdf_words(after_path), expected);

        // The region holds ink of the word before, and none afterwards, in every drawing.
        for (const std::string& conf : {pinned, dejavu_config(dir), std::string()}) {
            SCOPED_TRACE(conf.empty() ? "MuPDF" : "poppler under " + conf);
            EXPECT_GT(ink_inside(draw(dir, "before", before_path, conf), region, kPixel), 0);
            EXPECT_EQ(ink_inside(draw(dir, "after", after_path, conf), region, kPixel), 0);
        }
    }
}

// Every pixel either renderer inks lies in the removal box of a glyph, for every glyph of the encoding in
// each class, and in fonts whose widths are narrower or wider than any face's (poppler draws a face at its
// own width or narrowed, MuPDF stretches its own to the width): a glyph whose ink lies inside a region
// meets it.
TEST(RewriteSubstituteInk, EveryGlyphDrawsInsideItsRemovalBox) {
    const std::string pinned = std::string(kivora_testing::source_dir()) + "/testing/fonts/fonts.conf";
    std::vector<FontClass> classes = font_classes();
    classes.push_back({"narrow widths", "TrueType", "ArialNarrow", 32, font::StandardFont::Helvetica, 0.8});
    classes.push_back({"wide widths", "TrueType", "Georgia", 34, font::StandardFont::TimesRoman, 1.4});
    classes.push_back({"narrow unknown italic", "TrueType", "Corbel-Italic", 96,
                       font::StandardFont::HelveticaOblique, 0.7});
    // Each code of the encoding that names a glyph, 24 pt, in cells of 40 pt.
    std::string content = "BT /F1 24 Tf 30 750 Td\n";
    int shown = 0;
    for (int code = 33; code <= 255; ++code) {
        if (win_ansi()[static_cast<std::size_t>(code)].empty()) continue;
        char cell[48];
        std::snprintf(cell, sizeof cell, "(\\%03o) Tj %s\n", code,
                      (++shown % 14 == 0) ? "-520 -40 Td" : "40 0 Td");
        content += cell;
    }
    content += "ET\n";
    for (const FontClass& c : classes) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string pdf = font_pdf(c, content);
        const fs::path path = dir.file("glyphs.pdf", pdf);
        const std::vector<Rect> boxes = glyph_ink_boxes(pdf);
        ASSERT_EQ(boxes.size(), static_cast<std::size_t>(shown));
        for (const std::string& conf : {pinned, dejavu_config(dir), std::string()}) {
            SCOPED_TRACE(conf.empty() ? "MuPDF" : "poppler under " + conf);
            const Outside outside = ink_outside(draw(dir, "glyphs", path, conf), boxes, kPixel);
            EXPECT_EQ(outside.count, 0) << "inked pixels outside the computed boxes, first " << outside.first;
        }
    }
}

} // namespace

} // namespace rewrite_substitute_ink_test
