// JPEG images the pipeline keeps compressed: what a JPEG carries beside its picture goes, the picture data
// stays byte for byte (libjpeg decodes the same samples from it), and any stream that cannot be kept so
// (DCT behind another filter, data libjpeg refuses, markers that cannot be followed) is left for a
// normalising run that decodes it.

#include "engine/pipeline_jpeg.hpp"

#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/analysis/cut_fingerprint.hpp"
#include "redaction_core/analysis/image_analysis.hpp"
#include "saprel/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_test_support.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pipeline_jpeg_test {

namespace {

namespace engine = redaction_core::engine;
using image_test::Bytes;
using image_test::dressed_jpeg;
using image_test::jpeg_of;
using image_test::text_of;

const std::string kSecret = "JPEGSECRET";

struct Picture {
    std::string name;
    unsigned width = 0;
    unsigned height = 0;
    int components = 1;
    bool progressive = false;
    int restart_rows = 0;
};

const Picture kPictures[] = {
    {"grey baseline", 40, 24, 1},
    {"rgb baseline", 40, 24, 3},
    {"rgb progressive", 40, 24, 3, true},
    {"grey with restart markers", 64, 48, 1, false, 1},
    {"cmyk (Adobe segment)", 24, 16, 4},
};

TEST(PipelineJpeg, DressedPicturesLoseEverythingButThePicture) {
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.name);
        const Bytes jpeg = jpeg_of(image_test::pattern_pixels(p.width, p.height, static_cast<unsigned>(p.components)),
                                   p.width, p.height, p.components, 90, p.progressive, p.restart_rows);
        const Bytes dressed = dressed_jpeg(jpeg, kSecret);
        ASSERT_NE(text_of(dressed).find(kSecret), std::string::npos);
        ASSERT_EQ(engine::jpeg_decode_failure(dressed), std::nullopt);

        const auto kept = engine::jpeg_picture_only(dressed);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(text_of(*kept).find(kSecret), std::string::npos);
        // libjpeg writes only the picture and a bare JFIF or Adobe segment: that is what is left.
        EXPECT_EQ(*kept, jpeg);
        EXPECT_EQ(engine::jpeg_picture_only(jpeg), jpeg);
        if (p.components == 4) continue; // the image path decodes grey and RGB only
        const auto before = engine::decode_jpeg_image(dressed, p.width, p.height);
        const auto after = engine::decode_jpeg_image(*kept, p.width, p.height);
        ASSERT_TRUE(before.has_value() && after.has_value());
        EXPECT_EQ(before->samples, after->samples);
    }
}

TEST(PipelineJpeg, UnclearMarkerSequencesAreNotKept) {
    const Bytes good = jpeg_of(image_test::pattern_pixels(16, 16, 1), 16, 16, 1);
    auto cut = [&](std::size_t keep) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep)); };
    auto with = [&](Bytes prefix, const Bytes& rest) {
        prefix.insert(prefix.end(), rest.begin(), rest.end());
        return prefix;
    };
    const Bytes after_soi(good.begin() + 2, good.end());
    struct Case {
        std::string name;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {"no SOI", Bytes(good.begin() + 2, good.end())},
        {"bytes before SOI", with({0x00}, good)},
        {"no EOI", cut(good.size() - 2)},
        {"cut inside the scan", cut(good.size() / 2)},
        {"a second SOI", with({0xFF, 0xD8, 0xFF, 0xD8}, after_soi)},
        {"a restart marker outside a scan", with({0xFF, 0xD8, 0xFF, 0xD0}, after_soi)},
        {"a JPGn marker", with({0xFF, 0xD8, 0xFF, 0xF0, 0x00, 0x02}, after_soi)},
        {"a segment running past the end", Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x40, 0x41}},
        {"a segment length under 2", Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xD9}},
        {"EOI before any frame or scan", Bytes{0xFF, 0xD8, 0xFF, 0xD9}},
        {"no marker where one is due", with({0xFF, 0xD8, 0x00}, after_soi)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(engine::jpeg_picture_only(c.data).has_value());
    }
}

// The JPEG with `segment` (marker, then payload) just after its SOI.
Bytes with_segment_after_soi(const Bytes& jpeg, std::uint8_t marker, const Bytes& payload) {
    Bytes out{0xFF, 0xD8, 0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
              static_cast<std::uint8_t>(payload.size() + 2)};
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes bytes_of(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Tables no scan reads are passed over by decoders without drawing anything from them: they are left out,
// as comments are. Line counts and restart intervals longer than their two bytes, quantisation tables
// defined twice and arithmetic coding conditions leave the picture for decoding.
TEST(PipelineJpeg, TablesNoScanReadsAreLeftOut) {
    const Bytes good = jpeg_of(image_test::pattern_pixels(16, 16, 1), 16, 16, 1);
    const Bytes progressive = jpeg_of(image_test::pattern_pixels(16, 16, 3), 16, 16, 3, 90, true);
    const Bytes secret(kSecret.begin(), kSecret.end());
    Bytes quantisation(64, 'x');
    std::copy(secret.begin(), secret.end(), quantisation.begin());
    Bytes counts(16, 0);
    counts[15] = static_cast<std::uint8_t>(secret.size());
    struct Case {
        std::string name;
        Bytes data;
        std::optional<Bytes> kept; // none: not kept
        bool libjpeg_decodes = true;
    };
    const std::vector<Case> cases = {
        {"a quantisation table no component names",
         with_segment_after_soi(good, 0xDB, bytes_of({{0x03}, quantisation})), good},
        {"a Huffman table no scan names", with_segment_after_soi(good, 0xC4, bytes_of({{0x13}, counts, secret})),
         good},
        {"a Huffman table defined again before any scan",
         with_segment_after_soi(good, 0xC4, bytes_of({{0x10}, counts, secret})), good},
        {"a progressive picture's AC table defined again before any scan",
         with_segment_after_soi(progressive, 0xC4, bytes_of({{0x11}, counts, secret})), progressive},
        {"a quantisation table defined twice", with_segment_after_soi(good, 0xDB, bytes_of({{0x00}, quantisation})),
         std::nullopt, false},
        {"a line count with more than its two bytes",
         with_segment_after_soi(good, 0xDC, bytes_of({{0x00, 0x10}, secret})), std::nullopt},
        {"a restart interval with more than its two bytes",
         with_segment_after_soi(good, 0xDD, bytes_of({{0x00, 0x00}, secret})), std::nullopt, false},
        {"arithmetic coding conditions", with_segment_after_soi(good, 0xCC, Bytes{0x00, 0x10}), std::nullopt,
         false},
        {"a table segment ending inside a table", with_segment_after_soi(good, 0xDB, bytes_of({{0x03}, secret})),
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.libjpeg_decodes) {
            EXPECT_EQ(engine::jpeg_decode_failure(c.data), std::nullopt);
        }
        // What is kept is the picture libjpeg wrote, before the table was added.
        EXPECT_EQ(engine::jpeg_picture_only(c.data), c.kept);
        saprel::PdfDocument doc = image_test::image_doc(
            "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceGray "
            "/Filter /DCTDecode >>",
            text_of(c.data));
        const engine::KeptJpegs kept = engine::keep_jpeg_streams(doc);
        if (!c.kept || !c.libjpeg_decodes) {
            EXPECT_EQ(kept, engine::KeptJpegs::NeedsDecoding);
            continue;
        }
        EXPECT_EQ(kept, engine::KeptJpegs::Ready);
        const saprel::Stream* stream = (*saprel::lookup_object(doc, saprel::ObjectId{10, 0}))->as_stream();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(text_of(stream->content).find(kSecret), std::string::npos);
    }
}

// The JFIF and Adobe fields no decoder draws from (versions, units, densities, flags) are written again as
// libjpeg writes them; the Adobe segment's colour transform stays.
TEST(PipelineJpeg, JfifAndAdobeFieldsAreWrittenAgain) {
    for (const int components : {1, 4}) {
        SCOPED_TRACE(components);
        const Bytes jpeg = jpeg_of(image_test::pattern_pixels(16, 16, static_cast<unsigned>(components)), 16, 16,
                                   components);
        Bytes marked = jpeg;
        const std::string name = "SMITH";
        for (std::size_t i = 2; i + 4 < marked.size() && marked[i] == 0xFF && marked[i + 1] != 0xDA;) {
            const std::size_t length = (std::size_t{marked[i + 2]} << 8) | marked[i + 3];
            // JFIF: units and densities; Adobe: version and flags.
            const std::size_t at = marked[i + 1] == 0xE0 ? i + 4 + 7 : marked[i + 1] == 0xEE ? i + 4 + 5 : 0;
            if (at != 0) std::copy(name.begin(), name.end(), marked.begin() + static_cast<std::ptrdiff_t>(at));
            i += 2 + length;
        }
        ASSERT_NE(text_of(marked).find(name), std::string::npos);
        ASSERT_EQ(engine::jpeg_decode_failure(marked), std::nullopt);
        const auto kept = engine::jpeg_picture_only(marked);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(*kept, jpeg);
    }
}

// One image stream, object 10, with the given filter and data.
saprel::PdfDocument image_with(const std::string& filter, const Bytes& data) {
    return image_test::image_doc("<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 "
                                 "/ColorSpace /DeviceGray /Filter " +
                                     filter + " >>",
                                 text_of(data));
}

// The JPEG with `secret` between its entropy-coded data and its end marker.
Bytes hidden_before_eoi(const Bytes& jpeg, const std::string& secret) {
    Bytes out(jpeg.begin(), jpeg.end() - 2);
    out.insert(out.end(), secret.begin(), secret.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

TEST(PipelineJpeg, StreamsAreKeptOnlyWhenClean) {
    const Bytes good = jpeg_of(image_test::pattern_pixels(16, 16, 1), 16, 16, 1);
    const Bytes dressed = dressed_jpeg(good, kSecret);
    struct Case {
        std::string name;
        std::string filter;
        Bytes data;
        engine::KeptJpegs expected;
    };
    const std::vector<Case> cases = {
        {"dressed", "/DCTDecode", dressed, engine::KeptJpegs::Ready},
        {"abbreviated, in an array", "[/DCT]", dressed, engine::KeptJpegs::Ready},
        {"behind Flate", "[/FlateDecode /DCTDecode]", image_test::zlib_of(good), engine::KeptJpegs::NeedsDecoding},
        {"a scan naming no frame component", "/DCTDecode", image_test::jpeg_with_scan_component(good, 99),
         engine::KeptJpegs::NeedsDecoding},
        {"cut short", "/DCTDecode", Bytes(good.begin(), good.end() - 2), engine::KeptJpegs::NeedsDecoding},
        {"not JPEG data", "/DCTDecode", Bytes{'x', 'x', 'x', 'x'}, engine::KeptJpegs::NeedsDecoding},
        // Bytes after the last scan's data and before the end marker: decoders pass over them with a
        // warning, so they would travel with the picture unseen.
        {"bytes hidden before the end marker", "/DCTDecode", hidden_before_eoi(good, kSecret),
         engine::KeptJpegs::NeedsDecoding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saprel::PdfDocument doc = image_with(c.filter, c.data);
        EXPECT_EQ(engine::keep_jpeg_streams(doc), c.expected);
        if (c.expected != engine::KeptJpegs::Ready) continue;
        const saprel::Stream* stream = (*saprel::lookup_object(doc, saprel::ObjectId{10, 0}))->as_stream();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->content, good);
        EXPECT_EQ(stream->dict.find("Length")->as_integer(), static_cast<std::int64_t>(good.size()));
    }
    // A document without JPEG data is ready as it is.
    saprel::PdfDocument plain = image_with("/FlateDecode", image_test::zlib_of(Bytes(256, 7)));
    EXPECT_EQ(engine::keep_jpeg_streams(plain), engine::KeptJpegs::Ready);
}

// Page 3 of a one-page document (media box 200 x 200) placing images 10.. as the content says.
saprel::PdfDocument page_placing(const std::string& content, const std::string& names,
                                 const std::vector<image_test::ExtraObject>& images) {
    return image_test::load(image_test::one_page_pdf(content, names, images));
}

std::string jpeg_dict(unsigned side, const std::string& extra = "") {
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " + std::to_string(side) +
           " /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /DCTDecode" + extra + " >>";
}

TEST(PipelineJpeg, OnlyImagesCutUnderARegionAreDecodedAhead) {
    const Bytes jpeg = jpeg_of(image_test::pattern_pixels(16, 16, 1), 16, 16, 1);
    const Bytes other = jpeg_of(image_test::block_pixels(16, 16, 1), 16, 16, 1);
    const std::vector<image_test::ExtraObject> images = {
        {10, jpeg_dict(16), text_of(jpeg)},
        {11, jpeg_dict(16), text_of(other)},
        {12, jpeg_dict(16, " /SMask 13 0 R"), text_of(jpeg)},
        {13, "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
         std::string(256, '\x80')},
    };
    const std::string names = "/A 10 0 R /B 11 0 R /M 12 0 R /R 13 0 R";
    // The region: x 0..60, y 0..60.
    const std::vector<redaction_core::content::RegionRect> region = {{0, {0, 0, 60, 60}}};
    struct Case {
        std::string name;
        std::string content;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"upright over the region", "q 50 0 0 50 10 10 cm /A Do Q", {10}},
        {"away from every region", "q 50 0 0 50 100 100 cm /A Do Q", {}},
        {"rotated over the region (removed whole, never decoded)", "q 0 50 -50 0 60 10 cm /A Do Q", {}},
        {"a masked JPEG (refused before decoding)", "q 50 0 0 50 10 10 cm /M Do Q", {}},
        {"a raw image over the region", "q 50 0 0 50 10 10 cm /R Do Q", {}},
        {"one in, one out", "q 50 0 0 50 10 10 cm /B Do Q q 50 0 0 50 120 120 cm /A Do Q", {11}},
        {"after a cm that moves it away", "q 1 0 0 1 100 100 cm q 50 0 0 50 10 10 cm /A Do Q Q", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const saprel::PdfDocument doc = page_placing(c.content, names, images);
        std::vector<std::uint32_t> found;
        for (const saprel::ObjectId id : engine::jpeg_images_to_cut(doc, saprel::ObjectId{3, 0}, region))
            found.push_back(id.number);
        EXPECT_EQ(found, c.expected);
    }
    // A page naming no JPEG image.
    const saprel::PdfDocument raw_only = page_placing("q 50 0 0 50 10 10 cm /R Do Q", "/R 13 0 R", images);
    EXPECT_TRUE(engine::jpeg_images_to_cut(raw_only, saprel::ObjectId{3, 0}, region).empty());
}

TEST(PipelineJpeg, TheCheckDecodesImagesToBeCutWholeAndHandsEachOnceForItsOwnBytes) {
    const Bytes jpeg = jpeg_of(image_test::pattern_pixels(16, 16, 1), 16, 16, 1);
    const Bytes other = jpeg_of(image_test::block_pixels(16, 16, 1), 16, 16, 1);
    const std::string names = "/A 10 0 R /B 11 0 R /C 12 0 R /D 13 0 R";
    const std::vector<image_test::ExtraObject> images = {
        {10, jpeg_dict(16), text_of(jpeg)},
        // Cleaned to `other` by the check.
        {11, jpeg_dict(16), text_of(dressed_jpeg(other, kSecret))},
        // A frame that disagrees with the dictionary: the data decodes, the analysis refuses it.
        {12, jpeg_dict(17), text_of(jpeg)},
        // Not asked for.
        {13, jpeg_dict(16), text_of(other)},
    };
    saprel::PdfDocument doc = page_placing("q 50 0 0 50 10 10 cm /A Do Q", names, images);
    engine::JpegDecodesAhead ahead;
    const std::vector<saprel::ObjectId> wanted = {{10, 0}, {11, 0}, {10, 0}, {12, 0}};
    ASSERT_EQ(engine::keep_jpeg_streams(doc, wanted, &ahead), engine::KeptJpegs::Ready);

    // Each answer is the decode of the same bytes made where it is asked for, refusals included.
    const auto direct = engine::decode_jpeg_image(jpeg, 16, 16);
    ASSERT_TRUE(direct.has_value());
    Bytes altered = jpeg;
    altered[altered.size() / 2] ^= 0x01;
    EXPECT_FALSE(ahead.take(jpeg, 16, 15).has_value());
    EXPECT_FALSE(ahead.take(altered, 16, 16).has_value());
    EXPECT_FALSE(ahead.take(Bytes(jpeg.begin(), jpeg.end() - 1), 16, 16).has_value());
    auto taken = ahead.take(jpeg, 16, 16);
    ASSERT_TRUE(taken.has_value() && taken->has_value());
    EXPECT_EQ((*taken)->samples, direct->samples);
    EXPECT_FALSE(ahead.take(jpeg, 16, 16).has_value()); // asked for twice, decoded and handed out once

    // The dressed image is held under its cleaned data, with the samples the cleaned data decodes to.
    EXPECT_FALSE(ahead.take(dressed_jpeg(other, kSecret), 16, 16).has_value());
    auto cleaned = ahead.take(other, 16, 16);
    ASSERT_TRUE(cleaned.has_value() && cleaned->has_value());
    EXPECT_EQ((*cleaned)->samples, engine::decode_jpeg_image(other, 16, 16)->samples);
    EXPECT_FALSE(ahead.take(other, 16, 16).has_value()); // object 13 was not asked for

    auto refused = ahead.take(jpeg, 17, 17);
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(refused->error(), engine::decode_jpeg_image(jpeg, 17, 17).error());

    // A document the check sends back to decoding hands nothing on.
    std::vector<image_test::ExtraObject> with_bad = images;
    with_bad.push_back({14, jpeg_dict(16), text_of(Bytes(jpeg.begin(), jpeg.end() - 2))});
    saprel::PdfDocument bad = page_placing("q 50 0 0 50 10 10 cm /A Do Q", names + " /E 14 0 R", with_bad);
    engine::JpegDecodesAhead none;
    EXPECT_EQ(engine::keep_jpeg_streams(bad, wanted, &none), engine::KeptJpegs::NeedsDecoding);
    EXPECT_FALSE(none.holds(jpeg, 16, 16));

    // The image analysis takes its decode from there, and decodes itself what is not held.
    saprel::PdfDocument fresh = page_placing("q 50 0 0 50 10 10 cm /A Do Q", names, images);
    engine::JpegDecodesAhead again;
    ASSERT_EQ(engine::keep_jpeg_streams(fresh, std::vector<saprel::ObjectId>{{10, 0}}, &again),
              engine::KeptJpegs::Ready);
    EXPECT_TRUE(again.holds(jpeg, 16, 16));
    const auto analysed = engine::inspect_image_xobject(fresh, saprel::ObjectId{10, 0}, &again);
    ASSERT_TRUE(analysed.has_value());
    EXPECT_EQ(analysed->samples, direct->samples);
    EXPECT_FALSE(again.holds(jpeg, 16, 16));
    const auto itself = engine::inspect_image_xobject(fresh, saprel::ObjectId{10, 0}, &again);
    ASSERT_TRUE(itself.has_value());
    EXPECT_EQ(itself->samples, direct->samples);
}

// The check hands the fingerprint of a cut original what it read from the samples it decoded whole: the
// same fingerprint a fresh decode gives, and only for the very bytes and size it read.
TEST(PipelineJpeg, FingerprintsTakeTheChecksSampleReadsOnlyForTheirOwnBytes) {
    const Bytes jpeg = jpeg_of(image_test::pattern_pixels(16, 16, 1), 16, 16, 1);
    const Bytes other = jpeg_of(image_test::block_pixels(16, 16, 1), 16, 16, 1);
    const std::string names = "/A 10 0 R /B 11 0 R";
    const std::vector<image_test::ExtraObject> images = {
        {10, jpeg_dict(16), text_of(jpeg)},
        {11, jpeg_dict(16), text_of(dressed_jpeg(other, kSecret))},
    };
    saprel::PdfDocument read = page_placing("q 50 0 0 50 10 10 cm /A Do Q", names, images);
    engine::JpegDecodesAhead ahead;
    engine::JpegSampleReads reads;
    const std::vector<saprel::ObjectId> wanted = {{10, 0}, {11, 0}};
    ASSERT_EQ(engine::keep_jpeg_streams(read, wanted, &ahead, &reads), engine::KeptJpegs::Ready);
    saprel::PdfDocument fresh = page_placing("q 50 0 0 50 10 10 cm /A Do Q", names, images);
    ASSERT_EQ(engine::keep_jpeg_streams(fresh), engine::KeptJpegs::Ready);
    for (const saprel::ObjectId id : wanted) {
        SCOPED_TRACE(id.number);
        const auto input = engine::jpeg_decode_input(read, id);
        ASSERT_TRUE(input.has_value());
        ASSERT_NE(reads.find(input->data, 16, 16), nullptr);
        const auto served = engine::fingerprint_stream(read, id, &reads);
        const auto decoded = engine::fingerprint_stream(fresh, id);
        ASSERT_TRUE(served.has_value() && decoded.has_value() && decoded->samples.has_value());
        EXPECT_EQ(*served, *decoded);
    }

    // A read held for some bytes and size answers for nothing else.
    engine::JpegSampleReads planted;
    planted.add(jpeg, 16, 16, engine::SampleRead{"planted", 16, 16, {}});
    const auto samples_of = [&](const Bytes& data, unsigned side) {
        const saprel::PdfDocument doc =
            page_placing("q 50 0 0 50 10 10 cm /A Do Q", "/A 10 0 R", {{10, jpeg_dict(side), text_of(data)}});
        return engine::fingerprint_stream(doc, {10, 0}, &planted)->samples;
    };
    EXPECT_EQ(samples_of(jpeg, 16), std::optional<std::string>("planted"));
    EXPECT_EQ(samples_of(other, 16), engine::fingerprint_stream(fresh, {11, 0})->samples);
    EXPECT_EQ(samples_of(jpeg, 17), std::nullopt); // the frame disagrees with the dictionary
    Bytes altered = jpeg;
    altered[altered.size() / 2] ^= 0x01;
    EXPECT_NE(samples_of(altered, 16), std::optional<std::string>("planted"));
}

} // namespace

} // namespace pipeline_jpeg_test
