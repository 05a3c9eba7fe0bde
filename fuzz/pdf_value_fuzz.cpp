// The raw value scanner walks untrusted file bytes; every position it returns must stay in the slice.
#include "redaction_core/pdf_value.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace redaction_core::pdf_value;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t p = skip_pdf_whitespace(bytes, 0);
    // Walk the input as a sequence of values, as a trailer scan does. A value that does not read may have
    // been scanned to the end of the input (an unclosed string): the walk steps one byte past it only a
    // few times, so that a run of such bytes costs a few passes over the input, not one per byte.
    constexpr int kRestarts = 16;
    int restarts = 0;
    while (p < bytes.size()) {
        const PdfValueScan scan = skip_pdf_value(bytes, p, 0);
        if (scan.kind == PdfValueScan::Kind::Malformed) {
            if (++restarts > kRestarts) break;
            ++p;
        } else {
            if (scan.position <= p || scan.position > bytes.size()) __builtin_trap();
            p = scan.position;
        }
        p = skip_pdf_whitespace(bytes, p);
    }
    if (const auto name = read_pdf_name(bytes, 0))
        if (name->end > bytes.size()) __builtin_trap();
    return 0;
}
