/*
 * Pins which PDF image XObjects can be read into plain 8-bit samples, and the reason given when
 * one cannot. A typical case builds a small document in memory with the image as object 10,
 * inspects it, and compares either the samples, size and colour kind or the error text. The filter
 * chain selects one of two paths: raw samples decoded under size limits for the stages, or a JPEG
 * whose frame must agree with the image dictionary. Further tests cover reading only the top rows
 * and mapping a page region to pixel columns and rows. The tests share constants and helpers but
 * no changing state.
 */
#include "redaction_core/analysis/image_analysis.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "image_test_support.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace image_analysis_test {

namespace {

using namespace redaction_core::engine;
using image_test::Bytes;
using image_test::image_doc;
using image_test::text_of;
using redaction_core::content::Matrix;
using redaction_core::content::PixelRect;
using redaction_core::content::Rect;
using redaction_core::content::region_pixel_rect;

// Number under which image_doc stores the image; the extra objects of a case must use other
// numbers.
constexpr saprel::ObjectId kImage{10, 0};

// Returns the error text, or the word "accepted" when the image is read, so that a case which
// wrongly succeeds fails with a readable comparison instead of reading an error that does not
// exist.
std::string refusal_of(const std::string& dict, const std::string& data, std::vector<image_test::ExtraObject> extra = {}) {
    const auto doc = image_doc(dict, data, std::move(extra));
    auto result = inspect_image_xobject(doc, kImage);
    return result ? std::string("accepted") : result.error();
}

// One image that must be refused. The dictionary is written out in full PDF syntax, and the
// expected text is compared as a whole, so a changed message breaks the case.
struct RefusalCase {
    const char* label;
    std::string dict;
    std::string data;
    std::string expected;
};

TEST(ImageAnalysis, RefusesWhatCannotBeClearedExactly) {
    // The shared entries describe 2 x 2 pixels of three components, which need 2 * 2 * 3 = 12
    // bytes. With twelve bytes supplied, the data length is right and a refusal comes from the
    // entry that the case adds.
    const std::string rgb = "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB ";
    // The letter x is byte 0x78, which is why the JPEG cases report a file starting with 0x78
    // 0x78.
    const std::string twelve(12, 'x');
    // Some cases also fix the order of the checks: the 1-bit image with /Decode is refused for
    // /Decode, not for its bit depth. The size product is guarded twice. 4294967295 * 4294967295
    // still fits in 64 bits, but times 4 it does not, so that case reports an overflow; width -1
    // becomes 4294967295 as an unsigned 32-bit number and is stopped by the byte ceiling instead.
    const std::vector<RefusalCase> cases = {
        {"stencil", "<< " + rgb + "/ImageMask true >>", twelve, "image mask (stencil)"},
        {"stencil through a reference", "<< " + rgb + "/ImageMask 20 0 R >>", twelve, "image mask (stencil)"},
        {"soft mask", "<< " + rgb + "/SMask 11 0 R >>", twelve, "image has a soft mask (/SMask)"},
        {"colour key", "<< " + rgb + "/Mask [0 0 0 0 0 0] >>", twelve,
         "image has a colour-key/stencil mask (/Mask)"},
        {"default decode", "<< " + rgb + "/Decode [0 1 0 1 0 1] >>", twelve, "image has a non-default /Decode array"},
        {"1-bit with decode", "<< " + rgb + "/BitsPerComponent 1 /Decode [1 0] >>", twelve,
         "image has a non-default /Decode array"},
        {"alternates", "<< " + rgb + "/Alternates [] >>", twelve, "image has an /Alternates alternate-image array"},
        {"16-bit", "<< " + rgb + "/BitsPerComponent 16 >>", twelve, "unsupported bits-per-component 16"},
        {"1-bit", "<< " + rgb + "/BitsPerComponent 1 >>", twelve, "unsupported bits-per-component 1"},
        {"1-bit through a reference", "<< " + rgb + "/BitsPerComponent 21 0 R >>", twelve,
         "unsupported bits-per-component 1"},
        {"no width", "<< /Subtype /Image /Height 2 /ColorSpace /DeviceRGB >>", twelve, "missing /Width"},
        {"width by reference", "<< /Subtype /Image /Width 21 0 R /Height 2 /ColorSpace /DeviceRGB >>", twelve,
         "missing /Width"},
        {"no height", "<< /Subtype /Image /Width 2 /ColorSpace /DeviceRGB >>", twelve, "missing /Height"},
        {"zero", "<< /Subtype /Image /Width 0 /Height 2 /ColorSpace /DeviceRGB >>", twelve, "zero-sized image"},
        {"JPX", "<< " + rgb + "/Filter /JPXDecode >>", twelve, "unsupported filter chain [\"JPXDecode\"]"},
        {"DCT with JBIG2", "<< " + rgb + "/Filter [/DCTDecode /JBIG2Decode] >>", twelve,
         "unsupported filter chain [\"DCTDecode\", \"JBIG2Decode\"]"},
        {"non-name filter element", "<< " + rgb + "/Filter [/FlateDecode 3] >>", twelve, "non-name in /Filter array"},
        {"filter number", "<< " + rgb + "/Filter 3 >>", twelve, "unrecognised /Filter"},
        {"no colour space", "<< /Subtype /Image /Width 2 /Height 2 >>", twelve, "missing /ColorSpace"},
        {"indexed", "<< /Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] >>", twelve,
         "indexed colour space"},
        {"lab", "<< /Width 2 /Height 2 /ColorSpace [/Lab << /WhitePoint [1 1 1] >>] >>", twelve, "Lab colour space"},
        {"separation", "<< /Width 2 /Height 2 /ColorSpace [/Separation /Spot /DeviceGray 22 0 R] >>", twelve,
         "unsupported colour-space array"},
        {"named space", "<< /Width 2 /Height 2 /ColorSpace /CS0 >>", twelve, "unsupported colour space /CS0"},
        {"ICC N 2", "<< /Width 2 /Height 2 /ColorSpace [/ICCBased 23 0 R] >>", twelve, "unsupported component count 2"},
        {"ICC missing", "<< /Width 2 /Height 2 /ColorSpace [/ICCBased 99 0 R] >>", twelve,
         "ICCBased profile reference did not resolve"},
        {"ICC not stream", "<< /Width 2 /Height 2 /ColorSpace [/ICCBased 21 0 R] >>", twelve,
         "ICCBased profile not a stream"},
        {"overflow", "<< /Width 4294967295 /Height 4294967295 /ColorSpace /DeviceCMYK >>", twelve,
         "image dimensions overflow: 4294967295x4294967295x4"},
        {"negative width", "<< /Width -1 /Height 1 /ColorSpace /DeviceGray >>", twelve,
         "declared image size 4294967295x1x1 = 4294967295 bytes exceeds the 268435456-byte decode ceiling"},
        {"short", "<< " + rgb + ">>", "short", "image data short: have 5, need 12"},
        {"LZW", "<< " + rgb + "/Filter /LZWDecode >>", twelve,
         "image data not decodable within bounds: a filter this build does not decode, or an unresolvable "
         "/Filter"},
        {"external", "<< " + rgb + "/F (data.bin) >>", twelve,
         "image data not decodable within bounds: data declared in an external file (/F)"},
        {"two Flate links", "<< " + rgb + "/Filter [/FlateDecode /FlateDecode] >>", twelve,
         "image data not decodable within bounds: a chain of several FlateDecode links"},
        {"Flate garbage", "<< " + rgb + "/Filter /FlateDecode >>", twelve,
         "image data not decodable within bounds: left compressed/encoded (a filter this build does not decode, "
         "or a /Filter entry it cannot resolve)"},
        {"JPEG garbage", "<< " + rgb + "/Filter /DCTDecode >>", twelve,
         "jpeg decode: Not a JPEG file: starts with 0x78 0x78"},
        {"Flate before DCT", "<< " + rgb + "/Filter [/FlateDecode /DCTDecode] >>", twelve,
         "jpeg decode: Not a JPEG file: starts with 0x78 0x78"},
    };
    // Targets for the indirect references in the cases. Object 21 serves three of them: as a bit
    // depth it is followed and read as 1, as a width it is not followed and counts as missing, and
    // as an ICC profile it fails because it is no stream. Object 99 is left out on purpose, to
    // give a profile reference that does not resolve.
    const std::vector<image_test::ExtraObject> extra = {
        {20, "true", std::nullopt},
        {21, "1", std::nullopt},
        {22, "<< /FunctionType 2 /Domain [0 1] /N 1 >>", std::nullopt},
        {23, "<< /N 2 >>", std::string("icc")},
    };
    for (const RefusalCase& c : cases) {
        EXPECT_EQ(refusal_of(c.dict, c.data, extra), c.expected) << c.label;
    }
    // A grey image one pixel row over 268,435,456 bytes is refused before any data is read; exactly at
    // the ceiling it gets as far as the data.
    EXPECT_EQ(refusal_of("<< /Width 16384 /Height 16385 /ColorSpace /DeviceGray >>", "x"),
              "declared image size 16384x16385x1 = 268451840 bytes exceeds the 268435456-byte decode ceiling");
    // 16384 * 16384 is 268435456, equal to the ceiling, so the limit itself is allowed. The single
    // byte of data then gives the shortage message, which proves that the size check was passed
    // without needing a buffer of that size here.
    EXPECT_EQ(refusal_of("<< /Width 16384 /Height 16384 /ColorSpace /DeviceGray >>", "x"),
              "image data short: have 1, need 268435456");
}

TEST(ImageAnalysis, ObjectErrors) {
    // Object 11 is a bare dictionary without stream data, to tell a wrong kind of object apart
    // from one that is absent.
    const auto doc = image_doc("<< /Width 1 /Height 1 /ColorSpace /DeviceGray >>", "x",
                               {{11, "<< /Width 1 >>", std::nullopt}});
    EXPECT_EQ(inspect_image_xobject(doc, {11, 0}).error(), "image object is not a stream");
    // Number 77 is not defined. Only the prefix is compared, because the rest of the message comes
    // from the lookup underneath.
    EXPECT_TRUE(inspect_image_xobject(doc, {77, 0}).error().starts_with("image object: "));
}

TEST(ImageAnalysis, DecodesRawSamplesThroughFilterChains) {
    const Bytes rgb = image_test::pattern_pixels(5, 3, 3);
    // Plain data with one extra byte per row: accepted and cut to the size.
    Bytes padded = rgb;
    // The 45 bytes of pixels grow to 48. Surplus data is tolerated while missing data is an error,
    // so the result must be exactly the first 45 bytes.
    padded.insert(padded.end(), 3, 0xEE);
    {
        const auto doc = image_doc("<< /Width 5 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                                   text_of(padded));
        auto a = inspect_image_xobject(doc, kImage);
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(a->samples, rgb);
        EXPECT_EQ(a->expected_bytes, 45u);
        EXPECT_EQ(a->kind, ColourKind::Rgb);
    }
    // Flate with a PNG predictor (Up filter on every row), grey, through an ICC profile with /N 1.
    const Bytes grey = image_test::pattern_pixels(6, 4, 1);
    // PNG prediction puts a filter byte before each row, here 2 for Up, and stores the difference
    // from the row above. The top row has nothing above it and is stored as it is. The cast keeps
    // the low 8 bits, so 10 below 20 is stored as 246, and adding 20 again modulo 256 restores 10.
    // Four rows of 1 + 6 bytes make 28 bytes before compression.
    Bytes predicted;
    for (unsigned y = 0; y < 4; ++y) {
        predicted.push_back(2);
        for (unsigned x = 0; x < 6; ++x)
            predicted.push_back(static_cast<std::uint8_t>(grey[y * 6 + x] - (y > 0 ? grey[(y - 1) * 6 + x] : 0)));
    }
    {
        // /Columns must equal the image width for the rows to line up. The colour space has no
        // name of its own to go by, so the kind Gray asserted below follows from /N 1 in the
        // profile.
        const auto doc = image_doc("<< /Width 6 /Height 4 /ColorSpace [/ICCBased 11 0 R] /Filter /FlateDecode "
                                   "/DecodeParms << /Predictor 12 /Columns 6 >> >>",
                                   text_of(image_test::zlib_of(predicted)), {{11, "<< /N 1 >>", "icc"}});
        auto a = inspect_image_xobject(doc, kImage);
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(a->samples, grey);
        EXPECT_EQ(a->kind, ColourKind::Gray);
    }
    // ASCIIHex over Flate, CMYK.
    const Bytes cmyk = image_test::pattern_pixels(3, 2, 4);
    // Filters are listed in decoding order, so the test encodes the other way round: compress
    // first, then write the result as hex digits. The > appended to the data is the end mark of
    // ASCIIHex.
    std::string hex;
    for (std::uint8_t byte : image_test::zlib_of(cmyk)) hex += fmt::format("{:02X}", byte);
    {
        const auto doc = image_doc("<< /Width 3 /Height 2 /ColorSpace /DeviceCMYK "
                                   "/Filter [/ASCIIHexDecode /FlateDecode] >>",
                                   hex + ">");
        auto a = inspect_image_xobject(doc, kImage);
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(a->samples, cmyk);
        EXPECT_EQ(a->kind, ColourKind::Cmyk);
    }
}

TEST(ImageAnalysis, RefusesDamagedOrOversizedFlateData) {
    const Bytes grey = image_test::pattern_pixels(64, 64, 1);
    Bytes truncated = image_test::zlib_of(grey);
    // Half of the compressed stream is dropped, so inflating runs out of input before the 64 * 64
    // = 4096 samples are complete. A partial image must not be returned as a result.
    truncated.resize(truncated.size() / 2);
    const std::string stopped = "image data not decodable within bounds: decoding stopped before finishing";
    EXPECT_TRUE(refusal_of("<< /Width 64 /Height 64 /ColorSpace /DeviceGray /Filter /FlateDecode >>",
                           text_of(truncated))
                    .starts_with(stopped));
    // A predictor this build does not apply, and a PNG row wider than the image allows.
    EXPECT_TRUE(refusal_of("<< /Width 64 /Height 64 /ColorSpace /DeviceGray /Filter /FlateDecode "
                           "/DecodeParms << /Predictor 3 >> >>",
                           text_of(image_test::zlib_of(grey)))
                    .starts_with(stopped));
    // The declared row length alone is enough for a refusal with a message of its own: 100000
    // columns against an image 4 pixels wide.
    EXPECT_EQ(refusal_of("<< /Width 4 /Height 4 /ColorSpace /DeviceGray /Filter /FlateDecode "
                         "/DecodeParms << /Predictor 12 /Columns 100000 >> >>",
                         text_of(image_test::zlib_of(grey))),
              "image data not decodable within bounds: PNG predictor /Columns exceeds the image");
    // A bomb: 1 MiB of zeros declared as a 64 x 64 image stops at the stage limit (about 74 KiB).
    const Bytes bomb = image_test::zlib_of(Bytes(1 << 20, 0));
    EXPECT_TRUE(refusal_of("<< /Width 64 /Height 64 /ColorSpace /DeviceGray /Filter /FlateDecode >>", text_of(bomb))
                    .starts_with(stopped));
}

// A reader that needs only the top rows: one plain FlateDecode stage is inflated down to those rows and
// no further; anything else is read whole, with the whole read's refusals.
TEST(ImageAnalysis, TopRowsAreInflatedOnlyAsFarAsNeeded) {
    const Bytes grey = image_test::pattern_pixels(64, 64, 1);
    const Bytes packed = image_test::zlib_of(grey);
    Bytes damaged_tail = packed;
    // Three quarters of the stream remain. Ten rows need only 640 of the 4096 samples, so they can
    // be finished before the cut, while a read of all 64 rows runs into it.
    damaged_tail.resize(damaged_tail.size() * 3 / 4);
    Bytes damaged_head = packed;
    // Forty bytes are too few for even the first ten rows, which forces the fallback to the whole
    // read and its error.
    damaged_head.resize(40);
    Bytes predicted;
    for (unsigned y = 0; y < 64; ++y) {
        // Filter byte 0 means that the row is stored unchanged, so the expected samples stay those
        // of the grey pattern and only the presence of a predictor differs.
        predicted.push_back(0);
        predicted.insert(predicted.end(), grey.begin() + y * 64, grey.begin() + (y + 1) * 64);
    }
    const std::string head = "<< /Width 64 /Height 64 /ColorSpace /DeviceGray ";
    const std::string flate = head + "/Filter /FlateDecode >>";
    const std::string stopped = "image data not decodable within bounds: decoding stopped before finishing";
    struct Case {
        const char* label;
        std::string dict;
        Bytes data;
        // What the callback answers when it is asked how many rows are wanted. It may exceed the
        // image height: 90 rows of a 64-row image give 64.
        std::uint32_t rows;
        std::uint32_t answered_rows; // 0: refused
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"plain Flate: the top rows", flate, packed, 10, 10, ""},
        {"plain Flate: no rows", flate, packed, 0, 0, ""},
        {"plain Flate as an array", head + "/Filter [/FlateDecode] >>", packed, 10, 10, ""},
        {"every row asked: read whole", flate, packed, 64, 64, ""},
        {"more rows than the image: read whole", flate, packed, 90, 64, ""},
        {"damage after the rows is not read", flate, damaged_tail, 10, 10, ""},
        {"damage after the rows, all rows asked", flate, damaged_tail, 64, 0, stopped},
        {"damage before the rows: the whole read refuses", flate, damaged_head, 10, 0,
         "image data not decodable within bounds"},
        {"a predictor: read whole", head + "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 64 >> >>",
         image_test::zlib_of(predicted), 10, 64, ""},
        {"unfiltered: read whole", head + ">>", grey, 10, 64, ""},
        {"hex over Flate: read whole", head + "/Filter [/ASCIIHexDecode /FlateDecode] >>", [&] {
             Bytes hex;
             for (std::uint8_t byte : packed)
                 for (char c : fmt::format("{:02X}", byte)) hex.push_back(static_cast<std::uint8_t>(c));
             hex.push_back('>');
             return hex;
         }(), 10, 64, ""},
        {"a mask is refused first", head + "/Filter /FlateDecode /SMask 11 0 R >>", packed, 10, 0,
         "image has a soft mask (/SMask)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto doc = image_doc(c.dict, text_of(c.data));
        std::pair<std::uint32_t, std::uint32_t> asked_for{};
        // The callback receives the declared width and height and returns the number of rows
        // needed. Recording its arguments shows that the caller learns the real size before it has
        // to choose.
        auto a = inspect_image_rows(doc, kImage, [&](std::uint32_t width, std::uint32_t height) {
            asked_for = {width, height};
            return c.rows;
        });
        // Zero rows alone do not mean a refusal. The case that asks for no rows expects success
        // with height 0 and no samples, so a refusal is recognised by its text as well.
        if (c.answered_rows == 0 && !c.refusal.empty()) {
            ASSERT_FALSE(a);
            EXPECT_TRUE(a.error().starts_with(c.refusal)) << a.error();
            // Asking for fewer rows must not change the reason: the partial read reports the same
            // error as the full one.
            EXPECT_EQ(a.error(), inspect_image_xobject(doc, kImage).error());
            continue;
        }
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(asked_for, std::make_pair(64u, 64u));
        EXPECT_EQ(a->width, 64u);
        EXPECT_EQ(a->height, c.answered_rows);
        // The byte count follows the rows returned, not the declared height: ten rows give 10 * 64
        // = 640, and a whole read gives 4096.
        EXPECT_EQ(a->expected_bytes, c.answered_rows * 64u);
        EXPECT_EQ(a->samples, Bytes(grey.begin(), grey.begin() + c.answered_rows * 64));
    }
    // A JPEG is decoded whole, and the rows asked for are still computed from its declared size.
    const Bytes rgb = image_test::block_pixels(32, 16, 3);
    const auto jpeg_doc = image_doc("<< /Width 32 /Height 16 /ColorSpace /DeviceRGB /Filter /DCTDecode >>",
                                    text_of(image_test::jpeg_of(rgb, 32, 16, 3)));
    bool asked = false;
    auto j = inspect_image_rows(jpeg_doc, kImage, [&](std::uint32_t, std::uint32_t) {
        asked = true;
        // Two rows are requested but all 16 come back, so a caller has to use the returned height
        // and not its own request.
        return 2u;
    });
    ASSERT_TRUE(j) << j.error();
    EXPECT_TRUE(asked);
    EXPECT_EQ(j->height, 16u);
    EXPECT_EQ(j->samples, inspect_image_xobject(jpeg_doc, kImage)->samples);
}

TEST(ImageAnalysis, StageLimitsFollowTheChainBackwards) {
    using saprel::FilterCode;
    using saprel::PredictorParms;
    // The lists run in decoding order, Ascii85 first and Flate last. The predictor describes rows
    // of 10 pixels with 3 components of 8 bits, which is 30 bytes a row plus one filter byte.
    // Limits are worked out from the final 1000 bytes back to the start, because what one stage
    // may produce depends on what the next may consume.
    const std::vector<FilterCode> codes = {FilterCode::Ascii85, FilterCode::Flate};
    const std::vector<PredictorParms> parms = {PredictorParms::none(), PredictorParms::png(3, 8, 10)};
    auto limits = image_stage_limits(codes, parms, 1000);
    ASSERT_TRUE(limits);
    // Flate, last: r = 30, h = ceil(1000 / 30) * 31 = 1054, m = 2 * 1054 + 65536.
    EXPECT_EQ((*limits)[1].inflate_cap, 1054u);
    EXPECT_EQ((*limits)[1].last_inflate_cap, 67644u);
    EXPECT_EQ((*limits)[1].decoded_cap, 1000u);
    // Its input: 2h + m / 8 + 65,536 + 1,024 = 2108 + 8455 + 66560.
    EXPECT_EQ((*limits)[0].decoded_cap, 77123u);
    // Hex text takes two digits for a byte, so going back through four such stages from 2^62 bytes
    // leaves the 64-bit range. The answer has to be an error, since a wrapped limit would be a
    // small and wrong number. The empty parameter list is accepted although there are four
    // filters.
    EXPECT_EQ(image_stage_limits(std::vector<FilterCode>(4, FilterCode::AsciiHex), {}, 1ull << 62).error(),
              "image decode cap overflow");
}

TEST(ImageAnalysis, ClassifiesFilters) {
    // A null pointer stands for an image without /Filter, whose data is already plain samples.
    EXPECT_TRUE(std::holds_alternative<RawImagePath>(*classify_image_filters(nullptr)));
    // The short names LZW and DCT count like the long ones. A chain ending in DCT takes the JPEG
    // path, and classifying it says nothing yet about whether the earlier filters can be decoded.
    const saprel::PdfObject lzw_dct(saprel::Array{saprel::PdfObject::name("LZW"), saprel::PdfObject::name("DCT")});
    EXPECT_TRUE(std::holds_alternative<JpegImagePath>(*classify_image_filters(&lzw_dct)));
    const saprel::PdfObject two_dct(
        saprel::Array{saprel::PdfObject::name("DCTDecode"), saprel::PdfObject::name("DCTDecode")});
    EXPECT_EQ(classify_image_filters(&two_dct).error(), "unsupported filter chain [\"DCTDecode\", \"DCTDecode\"]");
    // Classification gets only the object and no document, so it cannot follow a reference; the
    // caller has to resolve /Filter beforehand.
    const saprel::PdfObject by_ref = saprel::PdfObject::reference(4);
    EXPECT_EQ(classify_image_filters(&by_ref).error(), "unrecognised /Filter");
}

TEST(ImageAnalysis, DecodesJpegAndChecksItsFrame) {
    // Baseline and progressive files have different frame markers and scan layouts, but must give
    // the same size and nearly the same samples.
    for (const bool progressive : {false, true}) {
        const Bytes rgb = image_test::block_pixels(32, 16, 3);
        const std::string jpeg = text_of(image_test::jpeg_of(rgb, 32, 16, 3, 100, progressive));
        const auto doc = image_doc("<< /Width 32 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                   "/Filter /DCTDecode >>",
                                   jpeg);
        auto a = inspect_image_xobject(doc, kImage);
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(a->kind, ColourKind::Rgb);
        ASSERT_EQ(a->samples.size(), rgb.size());
        // JPEG is lossy, so samples may differ by up to 6 steps. The size is asserted first
        // because this loop indexes both buffers by the length of the original.
        for (std::size_t k = 0; k < rgb.size(); ++k) ASSERT_NEAR(a->samples[k], rgb[k], 6) << k;

        // One column of difference is enough for a refusal: samples laid out for 32 columns would
        // be misplaced when read as rows of 31.
        EXPECT_EQ(refusal_of("<< /Width 31 /Height 16 /ColorSpace /DeviceRGB /Filter /DCTDecode >>", jpeg),
                  "jpeg size 32x16 disagrees with dict 31x16");
    }
    const Bytes grey = image_test::block_pixels(16, 16, 1);
    const auto grey_doc = image_doc("<< /Width 16 /Height 16 /ColorSpace /DeviceGray /Filter /DCT >>",
                                    text_of(image_test::jpeg_of(grey, 16, 16, 1)));
    auto g = inspect_image_xobject(grey_doc, kImage);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->kind, ColourKind::Gray);
    EXPECT_EQ(g->samples.size(), 256u);

    const Bytes cmyk = image_test::block_pixels(16, 16, 4);
    // CMYK is accepted as raw samples earlier in these tests, but not from a JPEG, even when the
    // component count matches the dictionary.
    EXPECT_EQ(refusal_of("<< /Width 16 /Height 16 /ColorSpace /DeviceCMYK /Filter /DCTDecode >>",
                         text_of(image_test::jpeg_of(cmyk, 16, 16, 4))),
              "unsupported jpeg colour space CMYK");
}

TEST(ImageAnalysis, HostileJpegDataIsRefused) {
    const Bytes rgb = image_test::block_pixels(64, 64, 3);
    const Bytes jpeg = image_test::jpeg_of(rgb, 64, 64, 3);
    // Cut inside the header tables: no frame can be read.
    const Bytes header_only(jpeg.begin(), jpeg.begin() + 30);
    EXPECT_TRUE(decode_jpeg_image(header_only, 64, 64).error().starts_with("jpeg decode: ")) << decode_jpeg_image(header_only, 64, 64).error();
    EXPECT_TRUE(decode_jpeg_image({}, 64, 64).error().starts_with("jpeg decode: "));

    // A frame header declaring 20,000 x 20,000 pixels is refused before any sample buffer exists.
    Bytes huge = jpeg;
    // Finds the first frame header, marker FF C0 for baseline or FF C2 for progressive. After the
    // marker come two length bytes and one precision byte, so the height is at offsets 5 and 6 and
    // the width at 7 and 8, high byte first. 20000 is 0x4E20 and is written as 4E 20. The loop
    // bound keeps offset 8 inside the buffer.
    for (std::size_t k = 0; k + 9 < huge.size(); ++k) {
        if (huge[k] == 0xFF && (huge[k + 1] == 0xC0 || huge[k + 1] == 0xC2)) {
            huge[k + 5] = 20000 >> 8;
            huge[k + 6] = 20000 & 0xFF;
            huge[k + 7] = 20000 >> 8;
            huge[k + 8] = 20000 & 0xFF;
            break;
        }
    }
    // The expected size passed in is also 20000 x 20000, so the refusal comes from the limit and
    // not from a mismatch with the dictionary.
    EXPECT_EQ(decode_jpeg_image(huge, 20000, 20000).error(),
              "jpeg decode: image 20000x20000 exceeds the 16384x16384 limit");
}

// Readers lay JPEG samples out by the image dictionary (as many components as its /ColorSpace has, the
// colour transform its parameters name), whatever the frame holds: an image whose dictionary tells them
// otherwise than libjpeg decodes it is not read for a cut.
TEST(ImageAnalysis, JpegDrawnOtherwiseThanItDecodesIsRefused) {
    const Bytes grey = image_test::jpeg_of(image_test::block_pixels(16, 16, 1), 16, 16, 1);
    const Bytes rgb = image_test::jpeg_of(image_test::block_pixels(16, 16, 3), 16, 16, 3);
    // The dictionary is left open here; a case adds its colour space, and the closing brackets are
    // appended when the document is built.
    const std::string head = "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 "
                             "/Filter /DCTDecode ";
    struct Case {
        std::string name;
        std::string dict;
        Bytes data;
        std::string refusal; // empty: read
    };
    // A palette takes one index per pixel, so a grey JPEG with one component fits it and is read,
    // although the raw path refuses Indexed images. A Separation space also counts as one
    // component, which three-component data does not match. /Pattern gives no count to compare
    // with, and that is refused too.
    const std::vector<Case> cases = {
        {"grey as grey", "/ColorSpace /DeviceGray", grey, ""},
        {"rgb as rgb", "/ColorSpace /DeviceRGB", rgb, ""},
        {"grey through a palette", "/ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>]", grey, ""},
        {"grey as rgb", "/ColorSpace /DeviceRGB", grey, "jpeg has 1 colour component(s), its /ColorSpace 3"},
        {"rgb as grey", "/ColorSpace /DeviceGray", rgb, "jpeg has 3 colour component(s), its /ColorSpace 1"},
        {"rgb as one spot colour", "/ColorSpace [/Separation /Spot /DeviceCMYK 20 0 R]", rgb,
         "jpeg has 3 colour component(s), its /ColorSpace 1"},
        {"rgb in an unknown space", "/ColorSpace /Pattern", rgb,
         "jpeg has 3 colour component(s), its /ColorSpace an unknown number"},
        {"rgb with a colour transform", "/ColorSpace /DeviceRGB /DecodeParms << /ColorTransform 0 >>", rgb,
         "jpeg image has decode parameters (/DecodeParms)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const saprel::PdfDocument doc = image_test::image_doc(head + c.dict + " >>", image_test::text_of(c.data));
        const auto read = inspect_image_xobject(doc, saprel::ObjectId{10, 0});
        if (c.refusal.empty()) {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // called on a successful read.
            EXPECT_TRUE(read.has_value()) << read.error();
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.refusal);
        }
    }
}

// The placement maps the unit square of the image onto the page. The expected rectangle is left,
// top, right, bottom in pixels with exclusive right and bottom edges, and nullopt means that the
// region does not overlap the image.
struct PixelCase {
    Matrix placement;
    std::uint32_t w, h;
    Rect region;
    std::optional<PixelRect> expected;
};

TEST(RegionPixelRect, MapsRegionsOntoThePixelGrid) {
    // With 10 pixels across 100 units, a pixel covers 10 units. Page x 71 to 72 becomes (71 - 50)
    // / 10 = 2.1 to 2.2: the start rounds down to 2, the end rounds up to 3 and gains one spare
    // column, giving 4. Rows count downwards from y = 150, so a region whose lower edge is at 100
    // ends at row 5, plus one spare.
    const Matrix m{100, 0, 0, 100, 50, 50}; // a 100 x 100 box at (50, 50)
    const std::vector<PixelCase> cases = {
        // Left half of a 10 x 10 image: columns 0..5 (one extra), every row.
        {m, 10, 10, {0, 0, 100, 200}, PixelRect{0, 0, 6, 10}},
        // The top-right quarter: rows counted from the top.
        {m, 10, 10, {100, 100, 200, 200}, PixelRect{5, 0, 10, 6}},
        // A thin strip inside one pixel column still gives that column and the next.
        {m, 10, 10, {71, 0, 72, 200}, PixelRect{2, 0, 4, 10}},
        // Outside: left of, right of, below and above the image.
        {m, 10, 10, {0, 0, 50, 200}, std::nullopt},
        {m, 10, 10, {150, 0, 160, 200}, std::nullopt},
        {m, 10, 10, {0, 150, 200, 160}, std::nullopt},
        {m, 10, 10, {0, 0, 200, 50}, std::nullopt},
    };
    // The last four cases meet the box at x or y of 50 or 150 without entering it. Touching an
    // edge selects no pixels, and the spare column or row must not turn that into a hit.
    for (const PixelCase& c : cases) EXPECT_EQ(region_pixel_rect(c.placement, c.w, c.h, c.region), c.expected);
}

} // namespace

} // namespace image_analysis_test
