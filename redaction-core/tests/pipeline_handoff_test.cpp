// The edited document reaches qpdf's final write with its large plain images plain, or Flate-encoded when
// they are too large together: qpdf decodes and encodes every Flate stream again, so its output is the same
// byte for byte either way.

#include "engine/pipeline_handoff.hpp"

#include "redaction_core/qpdf.hpp"
#include "saprel/document.hpp"
#include "saprel/writer.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_test_support.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pipeline_handoff_test {

namespace {

namespace engine = redaction_core::engine;
using image_test::Bytes;
using image_test::text_of;

std::string image_dict(unsigned width, unsigned height, const std::string& extra = "") {
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
           std::to_string(height) + " /BitsPerComponent 8 /ColorSpace /DeviceGray" + extra + " >>";
}

const saprel::Stream& stream_of(const saprel::PdfDocument& doc, std::uint32_t number) {
    return *(*saprel::lookup_object(doc, saprel::ObjectId{number, 0}))->as_stream();
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PipelineHandoff, LargePlainImagesOverTheBudgetAreEncodedAndQpdfWritesTheSameFile) {
    // 640 x 480 grey: over the threshold; a scan-like page, mostly white with some dark rows.
    Bytes big(640 * 480, 0xFF);
    for (std::size_t row = 100; row < 140; ++row)
        for (std::size_t x = 50; x < 600; x += 3) big[row * 640 + x] = static_cast<std::uint8_t>(x % 251);
    const Bytes small = image_test::pattern_pixels(16, 16, 1);
    const Bytes metadata(300 * 1024, 'm');
    const std::vector<image_test::ExtraObject> objects = {
        {10, image_dict(640, 480), text_of(big)},
        {11, image_dict(16, 16), text_of(small)},
        // Not images, or not plain: left as they are.
        {12, "<< /Type /Metadata /Subtype /XML >>", text_of(metadata)},
        {13, image_dict(640, 480, " /Filter /FlateDecode"), text_of(image_test::zlib_of(big))},
        {14, image_dict(640, 480, " /DecodeParms << /Predictor 1 >>"), text_of(big)},
    };
    const std::string pdf = image_test::one_page_pdf("q 100 0 0 100 50 50 cm /A Do /B Do Q",
                                                     "/A 10 0 R /B 11 0 R /C 13 0 R /D 14 0 R", objects);
    saprel::PdfDocument plain = image_test::load(pdf);
    saprel::PdfDocument encoded = image_test::load(pdf);

    // Within the budget nothing is encoded; over it (here, any bytes at all) the large plain image is.
    EXPECT_EQ(engine::encode_plain_images_for_final_write(encoded), 0u);
    EXPECT_EQ(stream_of(encoded, 10), stream_of(plain, 10));
    EXPECT_EQ(engine::encode_plain_images_for_final_write(encoded, 0), 1u);
    const saprel::Stream& image = stream_of(encoded, 10);
    EXPECT_EQ(image.dict.find("Filter")->as_name(), "FlateDecode");
    EXPECT_EQ(image.dict.find("Length")->as_integer(), static_cast<std::int64_t>(image.content.size()));
    EXPECT_LT(image.content.size(), big.size() / 10);
    Bytes back(big.size());
    uLongf back_size = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(back.data(), &back_size, image.content.data(), static_cast<uLong>(image.content.size())),
              Z_OK);
    EXPECT_EQ(back_size, big.size());
    EXPECT_EQ(back, big);
    for (const std::uint32_t number : {11u, 12u, 13u, 14u}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(stream_of(encoded, number), stream_of(plain, number));
    }

    // qpdf's final write of either gives the same file.
    image_test::ToolDir dir;
    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    const std::filesystem::path plain_in = dir.save("plain.pdf", plain);
    const std::filesystem::path encoded_in = dir.save("encoded.pdf", encoded);
    ASSERT_FALSE(plain_in.empty());
    ASSERT_FALSE(encoded_in.empty());
    EXPECT_LT(std::filesystem::file_size(encoded_in), std::filesystem::file_size(plain_in));
    ASSERT_TRUE(redaction_core::qpdf::qpdf_final_write(settings, plain_in, dir.path() / "plain-final.pdf", "1.7"));
    ASSERT_TRUE(
        redaction_core::qpdf::qpdf_final_write(settings, encoded_in, dir.path() / "encoded-final.pdf", "1.7"));
    const std::string from_plain = read_all(dir.path() / "plain-final.pdf");
    ASSERT_FALSE(from_plain.empty());
    EXPECT_TRUE(from_plain == read_all(dir.path() / "encoded-final.pdf"));
}

} // namespace

} // namespace pipeline_handoff_test
