// Covers of every kind over text, each beside a mark that lets the text show through. The covered-text
// check must list text under a cover exactly where a renderer shows nothing of it (pdftoppm draws the page
// the same with and without the word), while pdftotext still extracts it; a translucent or multiplied mark
// and a faint watermark over a line hide nothing and must leave the page unlisted.

#include "redaction_core/detect/covered_text.hpp"

#include "pdftotext_oracle.hpp"
#include "render_oracle.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/walks.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace detect_cover_kinds_test {

namespace {

namespace detect = redaction_core::detect;

constexpr std::string_view kWord = "Hidden words";

// A black axial shading across the box the text lies in.
const std::string kBlackShading =
    "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [60 0 260 0] /Function << "
    "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >> /Extend [true true] >>";

struct Case {
    const char* name;
    std::string after;     // drawn after the text
    std::string resources; // the page's resources besides its font
    bool hidden;
    std::string text_state = ""; // set before the text is shown
};

// One page: the word in Helvetica at (72, 700), then `after`; `word` may be left out.
std::string page_pdf(const Case& c, bool word) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
                 "<< /F1 5 0 R >> " +
                     c.resources + " >> >>");
    b.add_stream(4, "<< >>",
                 "q " + c.text_state + " BT /F1 12 Tf 72 700 Td (" + std::string(word ? kWord : "") +
                     ") Tj ET Q " + c.after);
    b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.add_stream(20,
                 "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 >>",
                 std::string(1, '\0'));
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

struct Listed {
    std::vector<detect::PageHit> hits;
    std::vector<std::uint64_t> unchecked;
    std::vector<std::uint64_t> unknown_glyph;
};

Listed check(const std::string& bytes) {
    auto doc = saprel::load_pdf_bounded(bytes);
    EXPECT_TRUE(doc.has_value());
    Listed out;
    if (!doc) return out;
    detect::check_covered_text(*doc, saprel::page_ids_with_fallback(*doc).ids, detect::load_pii_spec(),
                               out.hits, out.unchecked, &out.unknown_glyph);
    return out;
}

TEST(CoverKinds, ListedExactlyWhereTheRendererShowsNothingOfTheText) {
    const std::string image = "/XObject << /Im0 20 0 R >>";
    const auto gs = [](const std::string& entries) { return "/ExtGState << /G0 << " + entries + " >> >>"; };
    const Case cases[] = {
        // Covers that are not filled rectangles.
        {"black axial shading", "q 60 690 200 30 re W n /Sh0 sh Q",
         "/Shading << /Sh0 " + kBlackShading + " >>", true},
        {"box filled with a black shading pattern", "/Pattern cs /P0 scn 60 690 200 30 re f",
         "/Pattern << /P0 << /PatternType 2 /Shading " + kBlackShading + " >> >>", true},
        {"black image", "q 200 0 0 30 60 690 cm /Im0 Do Q", image, true},
        {"very thick line", "0 G 30 w 60 705 m 260 705 l S", "", true},
        {"thickly stroked rectangle", "0 G 40 w 80 700 160 10 re S", "", true},
        {"stroked text under a box", "0 g 60 690 200 30 re f", "", true, "0 G 3 w 1 Tr"},
        // Marks the text shows through.
        {"thin line across the text", "0 G 1 w 60 705 m 260 705 l S", "", false},
        {"yellow box at a third of its alpha", "/G0 gs 1 1 0 rg 60 690 200 30 re f", gs("/ca 0.35"), false},
        {"yellow box multiplied", "/G0 gs 1 1 0 rg 60 690 200 30 re f", gs("/BM /Multiply"), false},
        {"yellow box darkening", "/G0 gs 1 1 0 rg 60 690 200 30 re f", gs("/BM /Darken"), false},
        {"faint grey watermark across the line",
         "q /G0 gs 0.5 g BT /F1 120 Tf 1 0 0 1 40 660 Tm (DRAFT) Tj ET Q", gs("/ca 0.15"), false},
        {"faint black shading", "q /G0 gs 60 690 200 30 re W n /Sh0 sh Q",
         gs("/ca 0.3") + " /Shading << /Sh0 " + kBlackShading + " >>", false},
        {"faint thick line", "/G0 gs 0 G 30 w 60 705 m 260 705 l S", gs("/CA 0.3"), false},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora_cover_kinds_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string with = page_pdf(c, true);
        const auto drawn = render_oracle::render_gray(with, dir);
        const auto bare = render_oracle::render_gray(page_pdf(c, false), dir);
        ASSERT_TRUE(drawn && bare) << "pdftoppm did not render";
        EXPECT_EQ(drawn->pixels == bare->pixels, c.hidden) << "the renderer disagrees";
        const std::filesystem::path file = dir / "case.pdf";
        std::ofstream(file, std::ios::binary) << with;
        EXPECT_NE(kivora_oracle::run("pdftotext", {file.string(), "-"}).find(kWord), std::string::npos)
            << "pdftotext does not extract the word";
        const Listed got = check(with);
        EXPECT_TRUE(got.unchecked.empty());
        EXPECT_TRUE(got.unknown_glyph.empty());
        if (c.hidden) {
            ASSERT_EQ(got.hits.size(), 1u);
            EXPECT_EQ(got.hits[0].text, kWord);
            EXPECT_GE(got.hits[0].cover_code, 2);
        } else {
            EXPECT_TRUE(got.hits.empty());
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace

} // namespace detect_cover_kinds_test
