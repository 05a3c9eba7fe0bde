// The JPEG metadata test of the check: whether a picture carries, before its first scan, a segment that
// may hold words or another picture. Read three ways:
//   - the input as JPEG data: data that does not open with a start-of-image marker carries nothing, and
//     the answer does not change when fill bytes or a marker without parameters (which decoders skip) are
//     put between the start-of-image marker and the next marker;
//   - the input as an Exif payload (a TIFF header and its directories) in an otherwise bare picture: the
//     picture carries metadata exactly when the payload holds more than the device fields;
//   - a payload that holds only device fields stops doing so when a word is added after it.
#include "redaction_core/inspect/jpeg_metadata.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using redaction_core::inspect::exif_holds_only_device_fields;
using redaction_core::inspect::jpeg_carries_metadata;

void check(bool ok) {
    if (!ok) std::abort();
}

using Bytes = std::vector<std::uint8_t>;

// Start of image, an Exif segment of the payload, start of scan.
Bytes picture_with_exif(std::span<const std::uint8_t> tiff) {
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1};
    const std::size_t length = 2 + 6 + tiff.size();
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
    for (char c : {'E', 'x', 'i', 'f', '\0', '\0'})
        out.push_back(static_cast<std::uint8_t>(c));
    out.insert(out.end(), tiff.begin(), tiff.end());
    for (std::uint8_t b : {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9})
        out.push_back(b);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    // As JPEG data.
    const bool carries = jpeg_carries_metadata(input);
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) check(!carries);
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        // Fill bytes, a restart marker and the temporary marker before a marker are skipped by decoders.
        const std::uint8_t inserted[][2] = {
            {0xFF, 0xFF}, {0xFF, static_cast<std::uint8_t>(0xD0 + size % 8)}, {0xFF, 0x01}};
        for (const auto& extra : inserted) {
            Bytes shifted(input.begin(), input.begin() + 2);
            shifted.insert(shifted.end(), extra, extra + 2);
            shifted.insert(shifted.end(), input.begin() + 2, input.end());
            check(jpeg_carries_metadata(shifted) == carries);
        }
    }

    // As an Exif payload.
    if (size + 8 <= 0xFFFF) {
        const bool device_only = exif_holds_only_device_fields(input);
        check(jpeg_carries_metadata(picture_with_exif(input)) == !device_only);
        if (device_only) {
            Bytes worded(input.begin(), input.end());
            for (char c : {'N', 'a', 'm', 'e'})
                worded.push_back(static_cast<std::uint8_t>(c));
            check(!exif_holds_only_device_fields(worded));
        }
    }
    return 0;
}
