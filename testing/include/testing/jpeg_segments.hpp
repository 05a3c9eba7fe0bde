#pragma once
// JPEG segments written byte by byte for tests: Exif structures (TIFF directories in either byte order),
// application segments, and JPEG data with segments put in after its start.

#include <cstdint>
#include <string>
#include <vector>

namespace kivora_testing {

using JpegBytes = std::vector<std::uint8_t>;

struct ExifEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    JpegBytes value; // in the entry when it fits in four bytes, after the directories otherwise
};

// The text and its closing NUL.
JpegBytes exif_text(const std::string& s);

// A TIFF structure of directories in one byte order.
class ExifTiff {
public:
    explicit ExifTiff(bool little) : little_(little) {}

    // The first directory at offset 8, each next one after it, the values that do not fit in their entry
    // after the last, then `tail`. An entry whose value is empty points at the next directory in the list
    // not yet pointed at; `next_of_first` is the index of the directory that follows the first one (a
    // thumbnail's), 0 for none.
    JpegBytes build(const std::vector<std::vector<ExifEntry>>& directories, std::size_t next_of_first = 0,
                    const JpegBytes& tail = {}) const;

    JpegBytes u16(std::uint16_t v) const;
    JpegBytes rational(std::uint32_t numerator, std::uint32_t denominator) const;

private:
    bool little_;
    void put16(JpegBytes& b, std::uint16_t v) const;
    void put32(JpegBytes& b, std::uint32_t v) const;
};

// The segment of the marker (0xFF, marker, length) holding the payload.
JpegBytes jpeg_segment(std::uint8_t marker, const JpegBytes& payload);

// The prefix's bytes (NULs included), then the rest.
JpegBytes with_prefix(const std::string& prefix, const JpegBytes& rest);

// An Exif application segment of the TIFF structure.
JpegBytes exif_segment(const JpegBytes& tiff);

// The JPEG data with the segments put in right after its start marker.
std::string with_segments_after_start(const std::string& jpeg, const std::vector<JpegBytes>& segments);

} // namespace kivora_testing
