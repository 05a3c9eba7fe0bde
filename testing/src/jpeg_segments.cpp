#include "testing/jpeg_segments.hpp"

namespace kivora_testing {

JpegBytes exif_text(const std::string& s) {
    JpegBytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

JpegBytes ExifTiff::build(const std::vector<std::vector<ExifEntry>>& directories, std::size_t next_of_first,
                          const JpegBytes& tail) const {
    std::vector<std::uint32_t> at;
    std::uint32_t offset = 8;
    for (const auto& d : directories) {
        at.push_back(offset);
        offset += 2 + 12 * static_cast<std::uint32_t>(d.size()) + 4;
    }
    JpegBytes out = little_ ? JpegBytes{'I', 'I', 42, 0} : JpegBytes{'M', 'M', 0, 42};
    put32(out, 8);
    JpegBytes values;
    std::size_t pointed = 1;
    for (std::size_t k = 0; k < directories.size(); ++k) {
        put16(out, static_cast<std::uint16_t>(directories[k].size()));
        for (const ExifEntry& e : directories[k]) {
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, e.count);
            if (e.value.empty()) {
                put32(out, at.at(pointed++));
            } else if (e.value.size() <= 4) {
                JpegBytes v = e.value;
                v.resize(4, 0);
                out.insert(out.end(), v.begin(), v.end());
            } else {
                put32(out, offset + static_cast<std::uint32_t>(values.size()));
                values.insert(values.end(), e.value.begin(), e.value.end());
            }
        }
        put32(out, k == 0 && next_of_first != 0 ? at.at(next_of_first) : 0);
    }
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

JpegBytes ExifTiff::u16(std::uint16_t v) const {
    JpegBytes b;
    put16(b, v);
    return b;
}

JpegBytes ExifTiff::rational(std::uint32_t numerator, std::uint32_t denominator) const {
    JpegBytes b;
    put32(b, numerator);
    put32(b, denominator);
    return b;
}

void ExifTiff::put16(JpegBytes& b, std::uint16_t v) const {
    if (little_) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
}

void ExifTiff::put32(JpegBytes& b, std::uint32_t v) const {
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<std::uint8_t>(little_ ? v >> (8 * k) : v >> (8 * (3 - k))));
}

JpegBytes jpeg_segment(std::uint8_t marker, const JpegBytes& payload) {
    const std::size_t length = payload.size() + 2;
    JpegBytes out = {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

JpegBytes with_prefix(const std::string& prefix, const JpegBytes& rest) {
    JpegBytes out(prefix.begin(), prefix.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

JpegBytes exif_segment(const JpegBytes& tiff) {
    return jpeg_segment(0xE1, with_prefix(std::string("Exif\0\0", 6), tiff));
}

std::string with_segments_after_start(const std::string& jpeg, const std::vector<JpegBytes>& segments) {
    std::string out = jpeg.substr(0, 2);
    for (const JpegBytes& s : segments)
        out.append(s.begin(), s.end());
    return out + jpeg.substr(2);
}

} // namespace kivora_testing
