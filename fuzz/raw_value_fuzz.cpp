// The raw value reader reads trailers and dictionaries straight from untrusted file bytes: it must stay
// inside the bytes, always move forward on success, and give values that convert back to objects.
#include "redaction_core/inflate/raw_value.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace redaction_core::inflate;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    RawCursor cursor{bytes, 0};
    // A value that does not read may have been read to the end of the input (an unclosed string): the walk
    // steps one byte past it only a few times, so that a run of such bytes costs a few passes over the
    // input, not one per byte.
    constexpr int kRestarts = 16;
    int restarts = 0;
    while (!cursor.at_end()) {
        const std::uint64_t before = cursor.position;
        const auto value = parse_raw_value(cursor, 0);
        if (!value) {
            if (++restarts > kRestarts) break;
            cursor.position = before + 1;
            continue;
        }
        if (cursor.position <= before || cursor.position > bytes.size()) __builtin_trap();
        (void)json_to_pdf_object(*value);
    }
    RawCursor numbers{bytes, 0};
    while (read_unsigned(numbers)) {
    }
    (void)parse_reference_text(bytes);
    (void)parse_integer_text(bytes);
    return 0;
}
