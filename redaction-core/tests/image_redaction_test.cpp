// Pixel redaction checked against what poppler draws (pdftoppm) and extracts (pdfimages).

#include "redaction_core/engine/image_redaction.hpp"

#include <gtest/gtest.h>

#include "image_test_support.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace image_redaction_test {

namespace {

using namespace redaction_core::engine;
using image_test::Bytes;
using image_test::image_doc;
using image_test::text_of;
using redaction_core::content::Matrix;
using redaction_core::content::RegionRect;

constexpr saprel::ObjectId kImage{10, 0};
// image_doc places the image over (50, 50) - (150, 150): a 20 x 20 image has 5 points per pixel.
const Matrix kPlacement{100, 0, 0, 100, 50, 50};

struct KindCase {
    const char* label;
    std::string dict;
    std::string data;
    int components; // of what pdfimages extracts
};

std::vector<KindCase> kind_cases() {
    const std::string base = "/Type /XObject /Subtype /Image /Width 20 /Height 20 /BitsPerComponent 8 ";
    return {
        {"rgb", "<< " + base + "/ColorSpace /DeviceRGB >>", text_of(image_test::pattern_pixels(20, 20, 3)), 3},
        {"grey flate", "<< " + base + "/ColorSpace /DeviceGray /Filter /FlateDecode >>",
         text_of(image_test::zlib_of(image_test::pattern_pixels(20, 20, 1))), 1},
        {"cmyk", "<< " + base + "/ColorSpace /DeviceCMYK >>", text_of(image_test::pattern_pixels(20, 20, 4)), 3},
        {"jpeg rgb", "<< " + base + "/ColorSpace /DeviceRGB /Filter /DCTDecode >>",
         text_of(image_test::jpeg_of(image_test::block_pixels(20, 20, 3), 20, 20, 3)), 3},
        {"jpeg grey", "<< " + base + "/ColorSpace /DeviceGray /Filter /DCTDecode >>",
         text_of(image_test::jpeg_of(image_test::block_pixels(20, 20, 1), 20, 20, 1)), 1},
    };
}

TEST(ImageRedaction, RegionPixelsAreBlackAndTheRestUnchangedInRenderAndExtraction) {
    image_test::ToolDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(c.label);
        auto doc = image_doc(c.dict, c.data);
        const auto before = dir.render(dir.save(std::string("before-") + std::to_string(c.components) +
                                                    std::to_string(c.data.size()),
                                                doc));
        // Region 3 covers the image's left half (and beyond); region 5 misses the image.
        const std::vector<RegionRect> regions = {{3, {40, 40, 100, 200}}, {5, {0, 0, 20, 20}}};
        auto clears = redact_image(doc, kImage, "Im0", kPlacement, regions);
        ASSERT_TRUE(clears) << clears.error();
        ASSERT_EQ(clears->size(), 1u);
        EXPECT_EQ((*clears)[0], (PixelClear{"Im0", 3, {0, 0, 11, 20}}));

        const auto out = dir.save(std::string("after-") + std::to_string(c.components) +
                                      std::to_string(c.data.size()),
                                  doc);
        const auto after = dir.render(out);
        ASSERT_TRUE(before && after) << "pdftoppm failed";
        // Image pixels 0..10 are page columns 50..104; one pixel of edge tolerance on each side.
        for (int row = 51; row < 149; ++row) {
            for (int col = 51; col < 104; ++col) ASSERT_LE(after->at(col, row), 2) << col << "," << row;
            for (int col = 106; col < 200; ++col)
                ASSERT_NEAR(after->at(col, row), before->at(col, row), 2) << col << "," << row;
        }

        const auto images = dir.extract_images(out);
        ASSERT_EQ(images.size(), 1u);
        const image_test::Raster& img = images[0];
        ASSERT_EQ(img.width, 20);
        // pdfimages writes grey, RGB and CMYK images alike as RGB PPM.
        for (int row = 0; row < 20; ++row)
            for (int col = 0; col < 11; ++col)
                for (int ch = 0; ch < img.channels; ++ch) {
                    // One black throughout (poppler turns CMYK black into a dark grey, not 0).
                    ASSERT_EQ(img.at(col, row, ch), img.at(0, 0, ch)) << col << "," << row;
                    ASSERT_LE(img.at(col, row, ch), 40);
                }
        const auto* stream = (*saprel::lookup_object(doc, kImage))->as_stream();
        EXPECT_FALSE(stream->dict.contains("Filter"));
    }
}

TEST(ImageRedaction, RefusalsLeaveTheObjectUnchanged) {
    const std::string rgb = "<< /Subtype /Image /Width 20 /Height 20 /ColorSpace /DeviceRGB >>";
    const std::string data = text_of(image_test::pattern_pixels(20, 20, 3));
    const std::vector<RegionRect> region = {{0, {40, 40, 100, 200}}};
    struct Case {
        std::string dict;
        Matrix placement;
        std::vector<RegionRect> regions;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {rgb, Matrix{0, 100, -100, 0, 150, 50}, region, "image placement is rotated, skewed or flipped"},
        {rgb, Matrix{100, 0, 0, -100, 50, 150}, region, "image placement is rotated, skewed or flipped"},
        {rgb, Matrix{100, 0.5, 0, 100, 50, 50}, region, "image placement is rotated, skewed or flipped"},
        // Sharing only the image's right edge: touching, yet no pixel.
        {rgb, kPlacement, {{0, {150, 60, 170, 90}}}, "region did not cover any image pixels"},
        {"<< /Width 20 /Height 20 /ColorSpace [/Indexed /DeviceRGB 0 <000000>] >>", kPlacement, region,
         "indexed colour space"},
    };
    for (const Case& c : cases) {
        auto doc = image_doc(c.dict, data);
        const saprel::PdfObject original = **saprel::lookup_object(doc, kImage);
        auto result = redact_image(doc, kImage, "Im0", c.placement, c.regions);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_EQ(**saprel::lookup_object(doc, kImage), original);
    }
}

TEST(ImageRedaction, ColourSpaceKeptWhenItMatchesTheSamples) {
    const std::vector<RegionRect> region = {{0, {40, 40, 100, 200}}};
    // An ICC profile with three components stays.
    auto icc = image_doc("<< /Width 20 /Height 20 /ColorSpace [/ICCBased 11 0 R] /Filter /FlateDecode "
                         "/DecodeParms << /Predictor 1 >> /Interpolate true >>",
                         text_of(image_test::zlib_of(image_test::pattern_pixels(20, 20, 3))),
                         {{11, "<< /N 3 >>", "icc"}});
    ASSERT_TRUE(redact_image(icc, kImage, "Im0", kPlacement, region));
    const auto& dict = (*saprel::lookup_object(icc, kImage))->as_stream()->dict;
    EXPECT_TRUE(dict.find("ColorSpace")->as_array());
    EXPECT_FALSE(dict.contains("DecodeParms"));
    EXPECT_TRUE(dict.contains("Interpolate"));
    EXPECT_EQ((*saprel::lookup_object(icc, kImage))->as_stream()->content.size(), 1200u);

    // A JPEG whose dictionary says grey but whose frame holds RGB: readers lay its samples out as grey,
    // three to a pixel, so the region does not cover what the RGB picture holds there. It is not cut (the
    // caller removes it whole) and stays as it was.
    const Bytes rgb_jpeg = image_test::jpeg_of(image_test::block_pixels(20, 20, 3), 20, 20, 3);
    auto jpeg = image_doc("<< /Width 20 /Height 20 /ColorSpace /DeviceGray /Filter /DCTDecode >>", text_of(rgb_jpeg));
    EXPECT_FALSE(redact_image(jpeg, kImage, "Im0", kPlacement, region));
    const saprel::Stream& kept = *(*saprel::lookup_object(jpeg, kImage))->as_stream();
    EXPECT_EQ(kept.dict.find("ColorSpace")->as_name(), std::optional<std::string_view>("DeviceGray"));
    EXPECT_EQ(kept.content, rgb_jpeg);
}

} // namespace

} // namespace image_redaction_test
