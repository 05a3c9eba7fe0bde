// JPEG data as scanners and cameras write it: an Exif segment of device, capture and resolution fields
// carries nothing of the document; any field that can hold a person's words, a place or another picture,
// and any segment of such a kind, does. The segments are written byte by byte in either byte order.
#include "redaction_core/inspect/jpeg_metadata.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/jpeg_segments.hpp"

namespace redaction_core::inspect::jpeg_metadata_test {
namespace {

using Bytes = kivora_testing::JpegBytes;
using Entry = kivora_testing::ExifEntry;
using kivora_testing::with_prefix;
using Tiff = kivora_testing::ExifTiff;
using kivora_testing::jpeg_segment;

Bytes text(const std::string& s) {
    return kivora_testing::exif_text(s);
}
Bytes segment(std::uint8_t marker, const Bytes& payload) {
    return jpeg_segment(marker, payload);
}

// JPEG data: start, a JFIF segment, the given segments, a table, a frame header, the first scan, the end.
Bytes jpeg(const std::vector<Bytes>& segments, bool jfif_thumbnail = false) {
    Bytes out = {0xFF, 0xD8};
    const Bytes jfif =
        segment(0xE0, with_prefix(std::string("JFIF\0", 5),
                                  {1, 1, 1, 0, 72, 0, 72, jfif_thumbnail ? std::uint8_t{1} : std::uint8_t{0},
                                   jfif_thumbnail ? std::uint8_t{1} : std::uint8_t{0}}));
    out.insert(out.end(), jfif.begin(), jfif.end());
    if (jfif_thumbnail) out.insert(out.end(), {0, 0, 0});
    for (const Bytes& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    const Bytes dqt = segment(0xDB, Bytes(65, 1));
    const Bytes sof = segment(0xC0, {8, 0, 2, 0, 2, 1, 1, 0x11, 0});
    const Bytes sos = segment(0xDA, {1, 1, 0, 0, 63, 0});
    for (const Bytes* s : {&dqt, &sof, &sos})
        out.insert(out.end(), s->begin(), s->end());
    out.insert(out.end(), {0x12, 0x34, 0xFF, 0xD9});
    return out;
}

Bytes exif(const Bytes& tiff) {
    return segment(0xE1, with_prefix(std::string("Exif\0\0", 6), tiff));
}

// The fields a flatbed scanner writes: device, firmware, resolution, when, the picture's size and colours;
// and those a camera adds: exposure, aperture, sensitivity, flash, focal length, the interoperability rule.
std::vector<std::vector<Entry>> device_fields(const Tiff& t) {
    return {
        {{0x010F, 2, 6, text("Canon")},
         {0x0110, 2, 16, text("CanoScan LiDE 4")},
         {0x0112, 3, 1, t.u16(1)},
         {0x011A, 5, 1, t.rational(300, 1)},
         {0x011B, 5, 1, t.rational(300, 1)},
         {0x0128, 3, 1, t.u16(2)},
         {0x0131, 2, 11, text("ScanGear 4")},
         {0x0132, 2, 20, text("2024:03:14 09:26:53")},
         {0x0213, 3, 1, t.u16(1)},
         {0x8769, 4, 1, {}}},
        {{0x829A, 5, 1, t.rational(1, 125)},
         {0x829D, 5, 1, t.rational(28, 10)},
         {0x8827, 3, 1, t.u16(200)},
         {0x9000, 7, 4, {'0', '2', '3', '1'}},
         {0x9003, 2, 20, text("2024:03:14 09:26:53")},
         {0x9010, 2, 7, text("+01:00")},
         {0x9101, 7, 4, {1, 2, 3, 0}},
         {0x9209, 3, 1, t.u16(0)},
         {0x920A, 5, 1, t.rational(50, 1)},
         {0x9290, 2, 3, text("42")},
         {0xA000, 7, 4, {'0', '1', '0', '0'}},
         {0xA001, 3, 1, t.u16(1)},
         {0xA002, 4, 1, {0x00, 0x10, 0, 0}},
         {0xA003, 4, 1, {0x00, 0x10, 0, 0}},
         {0xA005, 4, 1, {}},
         {0xA300, 7, 1, {3}}},
        {{0x0001, 2, 4, text("R98")}, {0x0002, 7, 4, {'0', '1', '0', '0'}}},
    };
}

TEST(JpegMetadata, DeviceFieldsPassAndEverythingElseIsFlagged) {
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        const Tiff t(little);
        const auto device = device_fields(t);
        // The device fields with one entry added to a directory (0 the first, 1 the Exif one), or one
        // directory more.
        const auto plus = [&](std::size_t directory, Entry e) {
            auto d = device;
            d[directory].push_back(std::move(e));
            return t.build(d);
        };
        const auto replaced = [&](std::size_t directory, std::size_t index, Entry e) {
            auto d = device;
            d[directory][index] = std::move(e);
            return t.build(d);
        };
        const Bytes name = text("Jonathan Quarrington");
        const auto n = static_cast<std::uint32_t>(name.size());
        struct Case {
            std::string name;
            Bytes data;
            bool flagged;
        };
        auto thumbnail = device;
        thumbnail.push_back({{0x0103, 3, 1, t.u16(6)}});
        auto gps = device;
        gps[0].push_back({0x8825, 4, 1, {}});
        gps.push_back({{0x0001, 2, 2, text("N")}});
        const std::vector<Case> cases = {
            {"no metadata", jpeg({}), false},
            {"device, capture and resolution fields", jpeg({exif(t.build(device))}), false},
            {"a colour profile and Adobe's transform",
             jpeg({exif(t.build(device)),
                   segment(0xE2, with_prefix(std::string("ICC_PROFILE\0", 12), {1, 1})),
                   segment(0xEE, with_prefix("Adobe", {0, 100, 0, 0, 0, 0, 1}))}),
             false},
            {"only the first directory", jpeg({exif(t.build({{device[0].begin(), device[0].end() - 1}}))}),
             false},
            // Words a person wrote.
            {"image description", jpeg({exif(plus(0, {0x010E, 2, n, name}))}), true},
            {"artist", jpeg({exif(plus(0, {0x013B, 2, n, name}))}), true},
            {"copyright", jpeg({exif(plus(0, {0x8298, 2, n, name}))}), true},
            {"Windows title", jpeg({exif(plus(0, {0x9C9B, 1, n, name}))}), true},
            {"user comment", jpeg({exif(plus(1, {0x9286, 7, n, name}))}), true},
            {"maker note", jpeg({exif(plus(1, {0x927C, 7, n, name}))}), true},
            {"owner's name", jpeg({exif(plus(1, {0xA430, 2, n, name}))}), true},
            {"body serial number", jpeg({exif(plus(1, {0xA431, 2, 9, text("12345678")}))}), true},
            // A place, another picture.
            {"GPS record", jpeg({exif(t.build(gps))}), true},
            {"thumbnail directory", jpeg({exif(t.build(thumbnail, 3))}), true},
            // Words in an allowed field of the wrong form, or where no entry points.
            {"a name in the date", jpeg({exif(replaced(0, 7, {0x0132, 2, 20, text("Quarrington 09:26:5")}))}),
             true},
            {"a name as a resolution", jpeg({exif(replaced(0, 3, {0x011A, 2, n, name}))}), true},
            {"a name as numbers", jpeg({exif(replaced(0, 3, {0x011A, 1, n, name}))}), true},
            {"a name in the version", jpeg({exif(replaced(1, 3, {0x9000, 7, 4, {'Q', 'u', 'a', 'r'}}))}),
             true},
            {"a name after the directories", jpeg({exif(t.build(device, 0, name))}), true},
            // Data that does not read.
            {"a value past the segment", jpeg({exif(replaced(0, 0, {0x010F, 2, 4000, text("Canon")}))}),
             true},
            {"a directory past the segment", jpeg({exif([&] {
                 Bytes b = t.build(device);
                 b.resize(20);
                 return b;
             }())}),
             true},
            {"an unknown field type", jpeg({exif(replaced(0, 2, {0x0112, 99, 1, t.u16(1)}))}), true},
            {"not TIFF", jpeg({exif(with_prefix("XX", t.build(device)))}), true},
            // Segments of other kinds.
            {"XMP",
             jpeg({segment(0xE1, with_prefix(std::string("http://ns.adobe.com/xap/1.0/\0", 29), name))}),
             true},
            {"extended XMP",
             jpeg(
                 {segment(0xE1, with_prefix(std::string("http://ns.adobe.com/xmp/extension/\0", 35), name))}),
             true},
            {"IPTC", jpeg({segment(0xED, with_prefix(std::string("Photoshop 3.0\0", 14), name))}), true},
            {"comment", jpeg({segment(0xFE, name)}), true},
            {"second picture", jpeg({segment(0xE2, with_prefix(std::string("MPF\0", 4), name))}), true},
            {"JFIF thumbnail", jpeg({}, true), true},
            {"unknown application segment", jpeg({segment(0xEC, with_prefix("Ducky", name))}), true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(jpeg_carries_metadata(c.data), c.flagged);
        }
    }
    EXPECT_FALSE(jpeg_carries_metadata(Bytes{'n', 'o', 't'}));
}

// Decoders skip fill bytes, stray bytes between segments and the markers that have no length (restart,
// temporary, a second start of image) and read the segments after them: so does the test.
TEST(JpegMetadata, SegmentsAfterWhatDecodersSkipAreRead) {
    const Bytes comment = segment(0xFE, text("Jonathan Quarrington"));
    const Tiff t(true);
    auto described = device_fields(t);
    described[0].push_back({0x010E, 2, 21, text("Jonathan Quarrington")});
    const Bytes description = exif(t.build(described));
    const Bytes device = exif(t.build(device_fields(t)));
    const std::vector<Bytes> skipped = {
        {0xFF, 0xFF, 0xFF}, {0xFF, 0xD0},       {0xFF, 0xD7}, {0xFF, 0x01},
        {0xFF, 0xD8},       {0x00, 0x12, 0x34}, {0xFF, 0x00},
    };
    for (const Bytes& before : skipped) {
        SCOPED_TRACE(testing::PrintToString(before));
        for (const Bytes* s : {&comment, &description}) {
            Bytes hidden = before;
            hidden.insert(hidden.end(), s->begin(), s->end());
            EXPECT_TRUE(jpeg_carries_metadata(jpeg({hidden})));
        }
        Bytes plain = before;
        plain.insert(plain.end(), device.begin(), device.end());
        EXPECT_FALSE(jpeg_carries_metadata(jpeg({plain})));
    }
}

} // namespace
} // namespace redaction_core::inspect::jpeg_metadata_test
