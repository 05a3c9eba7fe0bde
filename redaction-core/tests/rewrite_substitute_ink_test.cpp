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

std::string font_pdf(const FontClass& c) {
    const font::EncodingTable& names = *font::base_encoding_table("WinAnsiEncoding");
    std::string widths;
    for (int code = 32; code <= 126; ++code) {
        const auto m = font::standard_font_glyph_width(c.metrics, names[static_cast<std::size_t>(code)]);
        widths += std::to_string(m ? m->width : 0) + " ";
    }
    std::string content =
        "BT /F1 " + std::to_string(kSize) + " Tf " + std::to_string(kLeading) + " TL 72 700 Td\n";
    for (const std::string& line : kLines)
        content += "(" + line + ") Tj T*\n";
    content += "ET\n";
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4, std::string("<< /Type /Font /Subtype /") + c.subtype + " /BaseFont /" + c.base_font +
                        " /FirstChar 32 /LastChar 126 /Widths [" + widths + "] /Encoding /WinAnsiEncoding" +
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

// A font configuration of DejaVu alone: every name falls back to a face of other proportions.
std::string dejavu_config(const ScratchDir& dir) {
    const fs::path cache = dir.path() / "fontconfig-cache";
    fs::create_directories(cache);
    return dir
        .file("dejavu.conf",
              "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
              "<dir>/usr/share/fonts/truetype/dejavu</dir>\n<cachedir>" +
                  cache.string() + "</cachedir>\n</fontconfig>\n")
        .string();
}

// The page drawn at 288 dpi without anti-aliasing, by poppler under the given font configuration or by
// MuPDF (when `fonts_conf` is empty).
Gray draw(const ScratchDir& dir, const std::string& name, const fs::path& pdf,
          const std::string& fonts_conf) {
    kivora_platform::ChildOptions options;
    std::string out;
    if (fonts_conf.empty()) {
        out = (dir.path() / (name + "-mupdf.pgm")).string();
        options.program = "mutool";
        options.args = {"draw", "-q", "-A", "0", "-r", "288", "-c", "gray", "-o", out, pdf.string(), "1"};
    } else {
        const std::string prefix = (dir.path() / name).string();
        out = prefix + ".pgm";
        options.program = "pdftoppm";
        options.args = {"-r",        "288", "-gray",       "-aa",        "no",
                        "-aaVector", "no",  "-singlefile", pdf.string(), prefix};
    }
    std::vector<std::string> environment = kivora_platform::minimal_child_environment();
    environment.push_back("FONTCONFIG_FILE=" + (fonts_conf.empty() ? std::string("/dev/null") : fonts_conf));
    options.environment = environment;
    options.time_limit = std::chrono::seconds(120);
    const auto run = kivora_platform::run_child(options);
    EXPECT_TRUE(run && run->end == kivora_platform::ChildEnd::Exited && run->exit_code == 0)
        << options.program;
    return read_pgm(out);
}

// Inked pixels (a quarter point each) wholly inside the region.
int ink_inside(const Gray& image, const Rect& region) {
    int inside = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const double x0 = x * 0.25, x1 = x0 + 0.25, y1 = kPageHeight - y * 0.25, y0 = y1 - 0.25;
            if (image.at(x, y) != 255 && x0 >= region.x0 && x1 <= region.x1 && y0 >= region.y0 &&
                y1 <= region.y1)
                ++inside;
        }
    return inside;
}

TEST(RewriteSubstituteInk, ARegionOverOneWordTakesNoNeighbourInAnyClassOfFont) {
    const std::string pinned = std::string(kivora_testing::source_dir()) + "/testing/fonts/fonts.conf";
    for (const FontClass& c : font_classes()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string pdf = font_pdf(c);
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
            EXPECT_GT(ink_inside(draw(dir, "before", before_path, conf), region), 0);
            EXPECT_EQ(ink_inside(draw(dir, "after", after_path, conf), region), 0);
        }
    }
}

} // namespace

} // namespace rewrite_substitute_ink_test
