#include "redaction_core/engine/cut_originals.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "image_test_support.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace cut_originals_test {

namespace {

using namespace redaction_core::engine;
using saprel::ObjectId;

const std::string kImage = "<< /Type /XObject /Subtype /Image /Width 12 /Height 1 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8 >>";
const std::string kPixels = "SECRETPIXELS";
const std::string kCleared("SE\0\0\0TPIXELS", 12); // the same image with three pixels cleared

// Page 3 draws /Im0 (object 10), page 5 draws what `page2_content` says from `page2_resources`; object 11
// is written by `extra` (a stream dictionary and its data, with or without deflate), and the catalog
// holds `catalog`.
struct Output {
    std::string page2_resources = "<< >>";
    std::string page2_content{};
    std::string extra_dict{};
    std::string extra_data{};
    bool deflate = false;
    std::string catalog{};
};

saprel::PdfDocument document(const Output& o, const std::string& original = kPixels) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + o.catalog + " >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources "
                    "<< /XObject << /Im0 10 0 R >> >> >>");
    b.add_stream(4, "<< >>", "q 120 0 0 10 0 0 cm /Im0 Do Q");
    b.add_object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R /Resources " +
                        o.page2_resources + " >>");
    b.add_stream(6, "<< >>", o.page2_content);
    b.add_stream(10, kImage, original);
    if (!o.extra_dict.empty()) b.add_stream(11, o.extra_dict, o.extra_data, {.deflate = o.deflate});
    b.end_xref_table("<< /Root 1 0 R >>");
    return image_test::load(b.bytes());
}

std::vector<RegionInput> one_region() {
    return {RegionInput{"", 0, 10, 0, 50, 10}};
}

TEST(CutOriginals, AnOriginalIsFingerprintedOnlyWhenItsCopyChanged) {
    const saprel::PdfDocument doc = document({.extra_dict = kImage, .extra_data = kPixels});
    const CutObject same{{10, 0}, ObjectId{11, 0}, 0};
    EXPECT_TRUE(fingerprint_cut_objects(doc, std::vector{same}).empty());

    const saprel::PdfDocument cleared = document({.extra_dict = kImage, .extra_data = kCleared});
    EXPECT_EQ(fingerprint_cut_objects(cleared, std::vector{same}).size(), 1u);
    // Removed whole: no copy to compare with; the same original for two regions counts once per region.
    const std::vector<CutObject> whole{
        {{10, 0}, std::nullopt, 0}, {{10, 0}, std::nullopt, 0}, {{10, 0}, std::nullopt, 1}};
    const std::vector<CutFingerprint> prints = fingerprint_cut_objects(doc, whole);
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(prints[0].region, 0u);
    EXPECT_EQ(prints[1].region, 1u);
    EXPECT_TRUE(prints[0].samples.has_value());
}

// Many cuts are fingerprinted together (over a few threads) as each is alone, in the order of the cuts: the
// originals differ in their pixels, every other copy is unchanged, two cuts share an original, one copy
// serves two cuts and one cut repeats.
TEST(CutOriginals, ManyCutsAreFingerprintedAsEachAlone) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    constexpr int kImages = 24;
    std::vector<CutObject> cuts;
    for (int i = 0; i < kImages; ++i) {
        std::string pixels = kPixels;
        pixels[0] = static_cast<char>('A' + i);
        const int original = 100 + i;
        const int copy = 200 + i;
        b.add_stream(original, kImage, pixels);
        if (i % 2 == 1) pixels[5] = '\0';
        b.add_stream(copy, kImage, pixels, {.deflate = i % 3 == 0});
        cuts.push_back(CutObject{{static_cast<std::uint32_t>(original), 0},
                                 ObjectId{static_cast<std::uint32_t>(copy), 0}, static_cast<std::uint64_t>(i)});
    }
    cuts.push_back(CutObject{{101, 0}, ObjectId{203, 0}, 30}); // a changed original, an unchanged copy's pixels
    cuts.push_back(CutObject{{103, 0}, std::nullopt, 31});     // removed whole
    cuts.push_back(cuts[5]);                                   // met again: counted once
    b.end_xref_table("<< /Root 1 0 R >>");
    const saprel::PdfDocument doc = image_test::load(b.bytes());

    std::vector<CutFingerprint> alone;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
        for (CutFingerprint& f : fingerprint_cut_objects(doc, std::vector{cuts[i]})) alone.push_back(std::move(f));
    const std::vector<CutFingerprint> together = fingerprint_cut_objects(doc, cuts);
    ASSERT_EQ(together.size(), alone.size());
    EXPECT_EQ(together.size(), static_cast<std::size_t>(kImages / 2 + 2));
    for (std::size_t i = 0; i < alone.size(); ++i) EXPECT_TRUE(together[i] == alone[i]) << i;
}

// An original rewritten after it was fingerprinted is fingerprinted again as it now stands, for each of its
// regions; one unchanged or gone adds nothing.
TEST(CutOriginals, OriginalsRewrittenSinceAreFingerprintedAgain) {
    saprel::PdfDocument doc = document({.extra_dict = kImage, .extra_data = kCleared});
    const std::vector<CutObject> cuts{{{10, 0}, ObjectId{11, 0}, 0}, {{10, 0}, ObjectId{11, 0}, 2}};
    CutPrints prints = fingerprint_cut_originals(doc, cuts);
    ASSERT_EQ(prints.fingerprints.size(), 2u);
    EXPECT_EQ(prints.originals, (std::vector<ObjectId>{{10, 0}, {10, 0}}));
    EXPECT_EQ(add_rewritten_originals(doc, prints), 0u);
    ASSERT_EQ(prints.fingerprints.size(), 2u);

    const std::string rewritten = "SECRETPIXELx";
    saprel::stream_set_content(*(*saprel::lookup_object_mut(doc, ObjectId{10, 0}))->as_stream(),
                               saprel::Bytes(rewritten.begin(), rewritten.end()));
    EXPECT_EQ(add_rewritten_originals(doc, prints), 2u);
    ASSERT_EQ(prints.fingerprints.size(), 4u);
    const std::vector<CutFingerprint> now = fingerprint_cut_objects(doc, std::vector{cuts[0]});
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(prints.fingerprints[2] == now[0]);
    EXPECT_EQ(prints.fingerprints[3].region, 2u);
    EXPECT_TRUE(same_content(prints.fingerprints[3], now[0]));
    EXPECT_FALSE(same_content(prints.fingerprints[0], now[0]));

    // Gone from the document: nothing to add.
    doc.objects.erase(ObjectId{10, 0});
    EXPECT_EQ(add_rewritten_originals(doc, prints), 0u);
}

// The output still holds object 10 as page 1 draws it, so the fingerprints are taken from a document whose
// original differs; object 11 of each output then holds the original's content, or not.
TEST(CutOriginals, WhatTheOutputStillHoldsFailsItsRegionUnlessAPageDrawsIt) {
    const saprel::PdfDocument before = document({}, kPixels);
    const std::vector<CutFingerprint> prints =
        fingerprint_cut_objects(before, std::vector{CutObject{{10, 0}, std::nullopt, 0}});
    ASSERT_EQ(prints.size(), 1u);
    const std::string other_image = "<< /Type /XObject /Subtype /Image /Width 4 /Height 3 "
                                    "/ColorSpace /DeviceGray /BitsPerComponent 8 >>";
    struct Row {
        const char* what;
        Output output;
        bool fails;
        const char* note; // the start of the note, when a page still draws it
    };
    const Row rows[] = {
        {"no object holds it", {.extra_dict = kImage, .extra_data = "OTHERPIXELS!"}, false, nullptr},
        {"named on page 2, never drawn",
         {.page2_resources = "<< /XObject << /ImC 11 0 R >> >>",
          .page2_content = "0 0 m 10 10 l S",
          .extra_dict = kImage,
          .extra_data = kPixels},
         true,
         nullptr},
        {"held by the catalog, compressed",
         {.extra_dict = kImage, .extra_data = kPixels, .deflate = true, .catalog = "/Extra 11 0 R"},
         true,
         nullptr},
        {"the same bytes as another image",
         {.extra_dict = other_image, .extra_data = kPixels, .catalog = "/Extra 11 0 R"},
         true,
         nullptr},
        {"drawn by page 2",
         {.page2_resources = "<< /XObject << /ImC 11 0 R >> >>",
          .page2_content = "q 120 0 0 10 0 50 cm /ImC Do Q",
          .extra_dict = kImage,
          .extra_data = kPixels},
         false,
         "region 1 (page 1): the image or form content it removed is also drawn on page 2, away"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        saprel::PdfDocument output = document(row.output, kCleared);
        const std::vector<RegionInput> regions = one_region();
        const CutSurvivors found = find_cut_survivors(output, prints, regions);
        ASSERT_EQ(found.reasons.size(), 1u);
        EXPECT_EQ(found.reasons[0].has_value(), row.fails);
        if (row.note) {
            ASSERT_EQ(found.notes.size(), 1u);
            EXPECT_TRUE(found.notes[0].starts_with(row.note)) << found.notes[0];
        } else {
            EXPECT_TRUE(found.notes.empty());
        }
    }
}

// zlib data holding `data` in stored (uncompressed) blocks: the same data as deflate_bytes gives, stored
// another way.
std::string stored_deflate(const std::string& data) {
    std::string out = "\x78\x01";
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char c : data) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t at = 0; at < data.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        out += static_cast<char>(at + n >= data.size() ? 1 : 0);
        for (const std::uint16_t v : {static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(~n)}) {
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>(v >> 8);
        }
        out.append(data, at, n);
        if (n == 0) break;
    }
    const std::uint32_t adler = (b << 16) | a;
    for (const int shift : {24, 16, 8, 0}) out += static_cast<char>((adler >> shift) & 0xFF);
    return out;
}

// An original decoding to more than the compared length is matched by the digest of that much of it, so a
// copy stored another way is still found; one differing inside that length is not.
TEST(CutOriginals, AnOriginalDecodingBeyondTheLimitIsComparedByItsFirstPart) {
    std::string large(kFingerprintDecodedLimit + 100, 'a');
    const std::string once = kivora_testing::deflate_bytes(large);
    const std::string stored = stored_deflate(large);
    large[1000] = 'b';
    const std::string other = stored_deflate(large);
    auto output = [&](const std::string& original, const std::string& held) {
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 11 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
        const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter ";
        if (!original.empty()) b.add_stream(10, form + "/FlateDecode >>", original);
        b.add_stream(11, form + "/FlateDecode >>", held);
        b.end_xref_table("<< /Root 1 0 R >>");
        return image_test::load(b.bytes());
    };
    const std::vector<CutFingerprint> prints =
        fingerprint_cut_objects(output(once, stored), std::vector{CutObject{{10, 0}, std::nullopt, 0}});
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_FALSE(prints[0].decoded.has_value());
    ASSERT_TRUE(prints[0].decoded_prefix.has_value());
    const std::vector<RegionInput> regions = one_region();
    for (const auto& [held, fails] : {std::pair{stored, true}, std::pair{other, false}}) {
        saprel::PdfDocument written = output("", held);
        const CutSurvivors found = find_cut_survivors(written, prints, regions);
        ASSERT_EQ(found.reasons.size(), 1u);
        EXPECT_EQ(found.reasons[0].has_value(), fails);
    }
}

} // namespace

} // namespace cut_originals_test
