// The edited document reaches qpdf's final write with its large plain images plain, or Flate-encoded when
// they are too large together: qpdf decodes and encodes every Flate stream again, so its output is the same
// byte for byte either way. Or the large plain images are encoded here for good, the other Flate streams
// handed plain, and qpdf keeps every Flate stream as handed: a file whose expansion is the same but for the
// /ID.

#include "engine/pipeline_handoff.hpp"

#include "redaction_core/engine/cut_originals.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/digest.hpp"
#include "saprel/document.hpp"
#include "saprel/writer.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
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

// A scan-like 640 x 480 grey page: white with some dark rows.
Bytes scan_page() {
    Bytes big(640 * 480, 0xFF);
    for (std::size_t row = 100; row < 140; ++row)
        for (std::size_t x = 50; x < 600; x += 3) big[row * 640 + x] = static_cast<std::uint8_t>(x % 251);
    return big;
}

// A cut image known by its samples only, as a JPEG original is.
engine::CutFingerprint cut_known_by_samples(const Bytes& samples, std::uint32_t width, std::uint32_t height) {
    engine::CutFingerprint cut;
    cut.image = true;
    cut.stored = "stored otherwise";
    cut.samples = saprel::sha256_hex(saprel::ByteView(samples));
    cut.width = width;
    cut.height = height;
    return cut;
}

// What zlib inflates the data to, or none when it is not one whole zlib stream that inflates through its
// end to at most `limit` bytes.
std::optional<Bytes> zlib_inflated(const Bytes& data, std::size_t limit) {
    Bytes out(limit + 1);
    uLongf size = static_cast<uLongf>(out.size());
    uLong used = static_cast<uLong>(data.size());
    if (uncompress2(out.data(), &size, data.data(), &used) != Z_OK || used != data.size() || size > limit)
        return std::nullopt;
    out.resize(size);
    return out;
}

// The /ID of a written file blanked: qpdf takes it from the file's bytes (and a word from the clock).
std::string without_id(const std::string& pdf) {
    return std::regex_replace(pdf, std::regex("/ID \\[<[0-9a-f]*><[0-9a-f]*>\\]"), "/ID []");
}

// qpdf's expansion of a file, as the verification searches it, without its /ID.
std::string expansion_of(const std::filesystem::path& file) {
    auto expanded = redaction_core::qpdf::qpdf_expand_to_stdout(redaction_core::qpdf::qpdf_settings_from_env(), file);
    EXPECT_TRUE(expanded.has_value());
    if (!expanded) return {};
    return without_id(std::string(reinterpret_cast<const char*>(expanded->bytes().data()), expanded->size()));
}

TEST(PipelineHandoff, LargePlainImagesAreEncodedHereAndQpdfKeepsEveryFlateStreamAsHanded) {
    const Bytes big = scan_page();
    const Bytes other = image_test::pattern_pixels(640, 480, 1);
    Bytes hidden = image_test::zlib_of(other);
    const std::string after_end = "TEXT HIDDEN AFTER THE END OF THE DATA";
    hidden.insert(hidden.end(), after_end.begin(), after_end.end());
    const std::vector<image_test::ExtraObject> objects = {
        {10, image_dict(640, 480), text_of(big)},
        {11, image_dict(16, 16), text_of(image_test::pattern_pixels(16, 16, 1))},
        // A Flate stream with data after its end, and one abbreviated: handed plain, as qpdf would decode them.
        {12, image_dict(640, 480, " /Filter /FlateDecode"), text_of(hidden)},
        {13, "<< /Filter /Fl >>", text_of(image_test::zlib_of(Bytes(5000, 'q')))},
    };
    const std::string pdf = image_test::one_page_pdf("q 100 0 0 100 50 50 cm /A Do /B Do /C Do Q",
                                                     "/A 10 0 R /B 11 0 R /C 12 0 R", objects);
    saprel::PdfDocument road = image_test::load(pdf);
    saprel::PdfDocument handed = image_test::load(pdf);

    const engine::FinalWriteHandoff handoff = engine::hand_over_for_final_write(handed);
    EXPECT_EQ(handoff.flate, redaction_core::qpdf::FinalFlate::KeepAsHanded);
    EXPECT_EQ(handoff.encoded, 1u);
    EXPECT_EQ(handoff.decoded, 2u);
    // The large image is zlib-format data that inflates, by zlib, through its end to exactly its samples;
    // the small one stays plain.
    const saprel::Stream& image = stream_of(handed, 10);
    EXPECT_EQ(image.dict.find("Filter")->as_name(), "FlateDecode");
    EXPECT_EQ(image.dict.find("Length")->as_integer(), static_cast<std::int64_t>(image.content.size()));
    EXPECT_LT(image.content.size(), big.size() / 10);
    const std::optional<Bytes> inflated = zlib_inflated(image.content, big.size());
    ASSERT_TRUE(inflated.has_value());
    EXPECT_TRUE(*inflated == big);
    EXPECT_EQ(stream_of(handed, 11), stream_of(road, 11));
    for (const std::uint32_t number : {12u, 13u}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(stream_of(handed, number).dict.find("Filter"), nullptr);
    }
    EXPECT_TRUE(stream_of(handed, 12).content == other);

    image_test::ToolDir dir;
    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    const std::filesystem::path road_in = dir.save("road.pdf", road);
    const std::filesystem::path handed_in = dir.save("handed.pdf", handed);
    ASSERT_TRUE(redaction_core::qpdf::qpdf_final_write(settings, road_in, dir.path() / "road-final.pdf", "1.7"));
    ASSERT_TRUE(redaction_core::qpdf::qpdf_final_write(settings, handed_in, dir.path() / "handed-final.pdf", "1.7",
                                                       redaction_core::qpdf::FinalFlate::KeepAsHanded));
    const std::string from_road = read_all(dir.path() / "road-final.pdf");
    const std::string from_handed = read_all(dir.path() / "handed-final.pdf");
    ASSERT_FALSE(from_road.empty());
    EXPECT_EQ(from_handed.find(after_end), std::string::npos);
    // qpdf decodes the encoded image as handed to exactly its samples.
    const auto decoded = redaction_core::qpdf::run_qpdf_checked(
        settings, {"--show-object=10", "--filtered-stream-data", "--decode-level=all", handed_in.string()});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == big);
    // What the verification searches is the same.
    const std::string expanded = expansion_of(dir.path() / "handed-final.pdf");
    ASSERT_FALSE(expanded.empty());
    EXPECT_TRUE(expanded == expansion_of(dir.path() / "road-final.pdf"));
    EXPECT_EQ(expanded.find(after_end), std::string::npos);
}

// Where a Flate stream cannot be handed plain exactly as qpdf's recompression would decode it, or no large
// plain image is there to encode, nothing changes and qpdf recompresses.
TEST(PipelineHandoff, QpdfRecompressesWhenAFlateStreamCannotBeHandedPlain) {
    const Bytes big = scan_page();
    const std::string zipped = text_of(image_test::zlib_of(Bytes(5000, 'q')));
    struct Case {
        std::string name;
        std::string dict;
        std::string data;
        bool large_image = true;
    };
    const std::vector<Case> cases = {
        {"parameters", "<< /Filter /FlateDecode /DecodeParms << /Predictor 1 >> >>", zipped},
        {"abbreviated parameters", "<< /Filter /FlateDecode /DP << /Predictor 1 >> >>", zipped},
        {"external file", "<< /Filter /FlateDecode /F (data.bin) >>", zipped},
        {"referenced filter", "<< /Filter 21 0 R >>", zipped},
        {"damaged data", "<< /Filter /FlateDecode >>", zipped.substr(0, zipped.size() / 2) + "garbage"},
        {"not zlib data", "<< /Filter /FlateDecode >>", "plain words, not zlib"},
        {"empty data", "<< /Filter /FlateDecode >>", ""},
        {"no large plain image", "<< /Filter /FlateDecode >>", zipped, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<image_test::ExtraObject> objects = {{20, c.dict, c.data}, {21, "/FlateDecode", std::nullopt}};
        if (c.large_image) objects.push_back({10, image_dict(640, 480), text_of(big)});
        const std::string pdf = image_test::one_page_pdf("q 100 0 0 100 50 50 cm /A Do Q", "/A 10 0 R", objects);
        const saprel::PdfDocument before = image_test::load(pdf);
        saprel::PdfDocument handed = image_test::load(pdf);
        const engine::FinalWriteHandoff handoff = engine::hand_over_for_final_write(handed);
        EXPECT_EQ(handoff.flate, redaction_core::qpdf::FinalFlate::Recompress);
        EXPECT_EQ(handoff.encoded, 0u);
        EXPECT_EQ(handoff.decoded, 0u);
        EXPECT_EQ(stream_of(handed, 20), stream_of(before, 20));
        if (c.large_image) {
            EXPECT_EQ(stream_of(handed, 10), stream_of(before, 10));
        }
    }
    // Over the budget the large plain image is still encoded for the working folder, for qpdf to recompress.
    const std::string pdf = image_test::one_page_pdf(
        "q 100 0 0 100 50 50 cm /A Do Q", "/A 10 0 R",
        {{10, image_dict(640, 480), text_of(big)}, {20, "<< /Filter /FlateDecode /DP << >> >>", zipped}});
    saprel::PdfDocument handed = image_test::load(pdf);
    const engine::FinalWriteHandoff handoff = engine::hand_over_for_final_write(handed, 0);
    EXPECT_EQ(handoff.flate, redaction_core::qpdf::FinalFlate::Recompress);
    EXPECT_EQ(handoff.encoded, 1u);
    EXPECT_NE(stream_of(handed, 20).dict.find("DP"), nullptr);
}

// What an image encoded here for good reads as is noted under its encoded data and shape: the search of cut
// content takes it from there instead of inflating the image again, with the answer a fresh read gives.
// Data rewritten after the encoding, or a shape read otherwise, is read again, never served as noted.
TEST(PipelineHandoff, TheSamplesOfImagesEncodedHereAreKnownOnlyForTheirVeryDataAndShape) {
    const Bytes big = scan_page();
    const std::vector<image_test::ExtraObject> objects = {{10, image_dict(640, 480), text_of(big)}};
    const std::string pdf = image_test::one_page_pdf("q 100 0 0 100 50 50 cm /A Do Q", "/A 10 0 R", objects);
    // A cut image known by its samples only (as a JPEG original is), whose samples the page's image holds.
    const std::vector<engine::CutFingerprint> prints = {cut_known_by_samples(big, 640, 480)};
    const std::vector<engine::RegionInput> regions = {engine::RegionInput{"", 0, 10, 0, 50, 10}};

    struct Case {
        const char* name;
        std::function<void(saprel::Stream&)> after; // what happens to the image once it is encoded
        bool found;
    };
    const Case cases[] = {
        {"as encoded", [](saprel::Stream&) {}, true},
        {"its data rewritten",
         [](saprel::Stream& image) {
             saprel::stream_set_content(image, image_test::zlib_of(image_test::pattern_pixels(640, 480, 1)));
         },
         false},
        // Three bytes a pixel: the same data no longer holds the whole picture.
        {"read in colour",
         [](saprel::Stream& image) { saprel::dict_set_name(image.dict, "ColorSpace", "DeviceRGB"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saprel::PdfDocument handed = image_test::load(pdf);
        engine::FinalWriteHandoff handoff = engine::hand_over_for_final_write(handed);
        ASSERT_EQ(handoff.encoded, 1u);
        EXPECT_EQ(handoff.reads.size(), 1u);
        for (auto& [id, object] : handed.objects)
            if (id.number == 10) c.after(*object.as_stream());
        const auto survivors = [&](saprel::PdfDocument& doc, const engine::EncodedImageReads* encoded) {
            const std::uint64_t before = engine::image_decode_work();
            const engine::CutSurvivors found = engine::find_cut_survivors(doc, prints, regions, encoded);
            return std::pair{found.found, engine::image_decode_work() - before};
        };
        const auto [without, decoded] = survivors(handed, nullptr);
        const auto [with, decoded_with] = survivors(handed, &handoff.reads);
        EXPECT_EQ(without, std::vector<bool>{c.found});
        EXPECT_EQ(with, without);
        EXPECT_EQ(decoded, 1u);
        EXPECT_EQ(decoded_with, std::string_view(c.name) == "as encoded" ? 0u : 1u);
    }
}

// Given the matcher the output's cut content is searched with, only the images whose samples it reads (of a
// cut image's size) are noted: the search still decodes none of them, and another image is not read here.
TEST(PipelineHandoff, OnlyImagesTheSearchOfCutContentReadsAreNoted) {
    const Bytes big = scan_page();
    const Bytes other = image_test::pattern_pixels(600, 480, 1);
    const std::string pdf = image_test::one_page_pdf(
        "q 100 0 0 100 50 50 cm /A Do /B Do Q", "/A 10 0 R /B 11 0 R",
        {{10, image_dict(640, 480), text_of(big)}, {11, image_dict(600, 480), text_of(other)}});
    const std::vector<engine::CutFingerprint> prints = {cut_known_by_samples(big, 640, 480)};
    const engine::FingerprintMatcher lookups(prints);

    saprel::PdfDocument handed = image_test::load(pdf);
    const std::uint64_t before_handoff = engine::image_decode_work();
    const engine::FinalWriteHandoff handoff =
        engine::hand_over_for_final_write(handed, engine::kHandoffPlainBudget, &lookups);
    EXPECT_EQ(engine::image_decode_work() - before_handoff, 1u);
    ASSERT_EQ(handoff.encoded, 2u);
    EXPECT_EQ(handoff.reads.size(), 1u);
    const std::vector<engine::RegionInput> regions = {engine::RegionInput{"", 0, 10, 0, 50, 10}};
    const std::uint64_t before = engine::image_decode_work();
    const engine::CutSurvivors found = engine::find_cut_survivors(handed, prints, regions, &handoff.reads);
    EXPECT_EQ(engine::image_decode_work() - before, 0u);
    EXPECT_EQ(found.found, std::vector<bool>{true});
}

} // namespace

} // namespace pipeline_handoff_test
