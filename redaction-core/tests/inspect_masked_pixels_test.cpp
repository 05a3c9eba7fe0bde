// Pixels an image holds where its mask lets nothing of it show: a soft mask of alpha 0, an explicit mask or
// a colour key over a picture. No reader shows them, yet they stay in the file for anyone to extract, so the
// inspection lists such an image among the parts of the file no reader shows. pdftoppm is the oracle of
// "shows nothing": the page draws the same as with every sample of the image one flat white.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "redaction_core/inspect/structure_inspections.hpp"
#include "render_oracle.hpp"
#include "saprel/bounded_load.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace inspect_masked_pixels_test {

namespace {

constexpr int kSide = 16;

// Grey samples of a kSide square: a picture of black and white squares two samples a side (as lettering
// gives edges), or one flat level.
std::string picture() {
    std::string s;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            s += ((x / 2 + y / 2) % 2 == 0) ? '\0' : '\xff';
    return s;
}
// The same squares in two close greys, as faint lettering on a tinted ground: too little contrast to make
// edges of a picture, yet readable once extracted.
std::string faint() {
    std::string s;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            s += ((x / 2 + y / 2) % 2 == 0) ? '\x64' : '\x8c';
    return s;
}
std::string flat(char level) {
    return std::string(kSide * kSide, level);
}

// One page drawing the image (object 20, grey samples `samples`, `mask` in its dictionary) 160 points a
// side; object 21 is a soft mask of `alpha`, object 22 a stencil of `stencil` bytes.
std::string page_pdf(const std::string& samples, const std::string& mask, const std::string& alpha,
                     const std::string& stencil) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << "
                    "/XObject << /Im1 20 0 R >> >> >>");
    b.add_stream(4, "<< >>", "q 160 0 0 160 100 500 cm /Im1 Do Q");
    const std::string size = "/Width " + std::to_string(kSide) + " /Height " + std::to_string(kSide);
    b.add_stream(20,
                 "<< /Type /XObject /Subtype /Image " + size +
                     " /ColorSpace /DeviceGray /BitsPerComponent 8 " + mask + " >>",
                 samples);
    b.add_stream(
        21, "<< /Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
        alpha);
    b.add_stream(22, "<< /Type /XObject /Subtype /Image " + size + " /ImageMask true /BitsPerComponent 1 >>",
                 stencil);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

bool listed(const std::string& pdf) {
    auto doc = saprel::load_pdf_bounded(pdf);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return false;
    const std::vector<std::string> surfaces = redaction_core::inspect::unread_surfaces(*doc);
    return std::any_of(surfaces.begin(), surfaces.end(),
                       [](const std::string& s) { return s.find("image object 20") != std::string::npos; });
}

TEST(InspectMaskedPixels, ListedExactlyWhereAPictureShowsNothing) {
    // Alpha 0 on the left half of every row, 255 on the right.
    std::string half;
    for (int y = 0; y < kSide; ++y)
        half += std::string(kSide / 2, '\0') + std::string(kSide / 2, '\xff');
    // The picture on the left half, white on the right.
    std::string left_picture = picture();
    for (int y = 0; y < kSide; ++y)
        std::fill_n(left_picture.begin() + y * kSide + kSide / 2, kSide / 2, '\xff');
    const std::string all_masked(kSide * kSide / 8, '\xff'); // stencil samples of 1 paint nothing
    const std::string none_masked(kSide * kSide / 8, '\0');
    struct Case {
        const char* name;
        std::string samples;
        std::string mask;
        std::string alpha = flat('\0');
        std::string stencil = std::string(kSide * kSide / 8, '\xff');
        bool hides_picture = false;
    };
    const Case cases[] = {
        {"picture under a soft mask of alpha 0", picture(), "/SMask 21 0 R", flat('\0'), all_masked, true},
        {"picture where half a soft mask is alpha 0", left_picture, "/SMask 21 0 R", half, all_masked, true},
        {"picture under an explicit mask that paints nothing", picture(), "/Mask 22 0 R", flat('\0'),
         all_masked, true},
        {"picture whose ink a colour key takes out", picture(), "/Mask [0 0]", flat('\0'), all_masked, true},
        // A mask that lets none of the image show hides whatever is there, faint as it may be.
        {"faint picture under a soft mask of alpha 0", faint(), "/SMask 21 0 R", flat('\0'), all_masked,
         true},
        {"faint picture under an explicit mask that paints nothing", faint(), "/Mask 22 0 R", flat('\0'),
         all_masked, true},
        {"faint picture whose every sample a colour key takes out", faint(), "/Mask [100 140]", flat('\0'),
         all_masked, true},
        // Controls: a mask over flat samples, or one that lets the picture show.
        {"flat samples under a soft mask of alpha 0", flat('\0'), "/SMask 21 0 R", flat('\0'), all_masked},
        {"picture under an opaque soft mask", picture(), "/SMask 21 0 R", flat('\xff'), all_masked},
        {"faint picture under an opaque soft mask", faint(), "/SMask 21 0 R", flat('\xff'), all_masked},
        {"faint picture whose darker squares a colour key takes out", faint(), "/Mask [100 100]", flat('\0'),
         all_masked},
        {"picture under an explicit mask that paints everywhere", picture(), "/Mask 22 0 R", flat('\0'),
         none_masked},
        {"picture whose white a colour key takes out", picture(), "/Mask [255 255]", flat('\0'), all_masked},
        {"white samples under an explicit mask that paints nothing", flat('\xff'), "/Mask 22 0 R", flat('\0'),
         all_masked},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora_masked_pixels_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = page_pdf(c.samples, c.mask, c.alpha, c.stencil);
        const auto drawn = render_oracle::render_gray(pdf, dir);
        const auto blank =
            render_oracle::render_gray(page_pdf(flat('\xff'), c.mask, c.alpha, c.stencil), dir);
        ASSERT_TRUE(drawn && blank) << "pdftoppm did not render";
        const bool picture_held = c.samples != flat('\0') && c.samples != flat('\xff');
        if (c.hides_picture) {
            EXPECT_EQ(drawn->pixels, blank->pixels) << "the renderer shows some of the picture";
        }
        if (picture_held && !c.hides_picture) {
            EXPECT_NE(drawn->pixels, blank->pixels) << "the renderer shows none";
        }
        EXPECT_EQ(listed(pdf), c.hides_picture);
    }
    std::filesystem::remove_all(dir);
}

} // namespace

} // namespace inspect_masked_pixels_test
