// Cover decisions on drawn pages, checked against what a renderer (poppler's pdftoppm) actually shows.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "paint_test_pages.hpp"
#include "redaction_core/content/paint_cover.hpp"
#include "redaction_core/content/paint_interpreter.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "render_oracle.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace paint_render_test {

namespace {

using namespace redaction_core::content;
using redaction_core::detect::load_page_resources;
using redaction_core::detect::PaintResourceContext;

using render_oracle::Raster;

class RenderedPage : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kivora-paint-render-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::optional<Raster> render(const std::string& pdf) { return render_oracle::render_gray(pdf, dir_); }

    std::filesystem::path dir_;
};

struct Analysis {
    std::vector<PaintRecord> records;
    bool incomplete = false;
};

Analysis analyse(const std::string& pdf) {
    paint_test::LoadedPage page = paint_test::load_page(pdf);
    PaintResourceContext context = load_page_resources(page.doc, page.page);
    Analysis a;
    a.records = collect_paint_operations(page.operations, context);
    a.incomplete = context.marked();
    return a;
}

bool hidden(const Analysis& a, const Rect& glyph, std::uint64_t show_index) {
    std::vector<std::uint64_t> key{show_index};
    for (const PaintRecord& r : a.records) {
        if (paint_covers_box(r, glyph, key)) {
            return true;
        }
    }
    return false;
}

const std::string kFont = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
// "HH" at 72 points from (100, 500): the ink of the first H lies within x 105-150, y 500-552.
const Rect kGlyph{100, 478.4, 152, 564.8};
const Rect kInk{105, 505, 150, 548};
const std::string kText = "BT /F1 72 Tf 100 500 Td (HH) Tj ET"; // the Tj is operation 3

TEST_F(RenderedPage, BlackTextIsVisibleOnItsOwn) {
    std::string pdf = paint_test::page_pdf(kText, "<< " + kFont + " >>");
    auto raster = render(pdf);
    ASSERT_TRUE(raster) << "pdftoppm failed";
    EXPECT_LT(raster->darkest(kInk), 64);
    EXPECT_FALSE(hidden(analyse(pdf), kGlyph, 3));
}

TEST_F(RenderedPage, WhiteTextUnderABlackBox) {
    std::string pdf =
        paint_test::page_pdf("1 g " + kText + " 0 g 90 470 200 110 re f", "<< " + kFont + " >>");
    auto raster = render(pdf);
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster->lightest(kGlyph), 0); // nothing of the text shows
    // Operations: 0 g, 1 BT, 2 Tf, 3 Td, 4 Tj, ...
    Analysis a = analyse(pdf);
    EXPECT_TRUE(hidden(a, kGlyph, 4));
    EXPECT_FALSE(a.incomplete);
}

TEST_F(RenderedPage, TextUnderATranslucentHighlight) {
    std::string pdf = paint_test::page_pdf(kText + " /GS1 gs 0.9 g 90 470 200 110 re f",
                                           "<< " + kFont + " /ExtGState << /GS1 << /ca 0.3 >> >> >>");
    auto raster = render(pdf);
    ASSERT_TRUE(raster);
    EXPECT_LT(raster->darkest(kInk), 128); // the text still shows through
    EXPECT_LT(raster->at(95, 475), 255);   // and the highlight was painted
    Analysis a = analyse(pdf);
    ASSERT_EQ(a.records.size(), 1u);
    EXPECT_TRUE(a.records[0].highlight);
    EXPECT_FALSE(hidden(a, kGlyph, 3));

    // The same fill, opaque: the renderer shows no text and the analysis agrees.
    std::string opaque = paint_test::page_pdf(kText + " 0.9 g 90 470 200 110 re f", "<< " + kFont + " >>");
    auto covered = render(opaque);
    ASSERT_TRUE(covered);
    EXPECT_GT(covered->darkest(kInk), 200);
    EXPECT_TRUE(hidden(analyse(opaque), kGlyph, 3));
}

TEST_F(RenderedPage, TextUnderAnImage) {
    // A 1 x 1 black image drawn over the text, scaled to 200 x 110 points. Images paint no record here:
    // the text walk's placement box decides, through the overlap share of the glyph box.
    std::vector<paint_test::ExtraObject> extra{paint_test::stream(
        5,
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
        std::string(1, '\0'))};
    std::string pdf = paint_test::page_pdf(kText + " q 200 0 0 110 90 470 cm /Im1 Do Q",
                                           "<< " + kFont + " /XObject << /Im1 5 0 R >> >>", extra);
    auto raster = render(pdf);
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster->lightest(kGlyph), 0);
    Analysis a = analyse(pdf);
    EXPECT_TRUE(a.records.empty());
    EXPECT_FALSE(a.incomplete);
    const Rect placement = transform_rect(Matrix{200, 0, 0, 110, 90, 470}, Rect{0, 0, 1, 1});
    EXPECT_GE(box_overlap_fraction(kGlyph, placement), 0.5);
}

TEST_F(RenderedPage, PaintClippedAwayHidesNothing) {
    // A black pentagon over the text, drawn under a clip far away: the renderer paints none of it.
    const std::string shape = "0 g 90 470 m 290 470 l 290 560 l 190 590 l 90 560 l h f";
    std::string pdf =
        paint_test::page_pdf(kText + " q 400 100 50 50 re W n " + shape + " Q", "<< " + kFont + " >>");
    auto raster = render(pdf);
    ASSERT_TRUE(raster);
    EXPECT_LT(raster->darkest(kInk), 64);
    EXPECT_EQ(raster->at(250, 480), 255);
    EXPECT_FALSE(hidden(analyse(pdf), kGlyph, 3));

    // Under a triangular clip that leaves only a corner of the glyph box, the text shows and is not hidden;
    // without the clip it is hidden.
    std::string corner = paint_test::page_pdf(kText + " q 90 470 m 120 470 l 90 500 l h W n " + shape + " Q",
                                              "<< " + kFont + " >>");
    auto corner_raster = render(corner);
    ASSERT_TRUE(corner_raster);
    EXPECT_LT(corner_raster->darkest(kInk), 64);
    EXPECT_FALSE(hidden(analyse(corner), kGlyph, 3));
    EXPECT_TRUE(hidden(analyse(paint_test::page_pdf(kText + " " + shape, "<< " + kFont + " >>")), kGlyph, 3));
}

} // namespace

} // namespace paint_render_test
