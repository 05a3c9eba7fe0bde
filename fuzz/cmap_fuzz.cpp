// CMap programs (ToUnicode maps and embedded encoding CMaps) come straight from PDF files.
#include "redaction_core/font/tounicode.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace redaction_core::font;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const TextMap map = parse_tounicode(bytes);
    if (map.size() > kMaxTextMapEntries) __builtin_trap();
    (void)cmap_is_malformed(bytes);
    const CMapTokens tokens = tokenize_cmap(bytes);
    const auto ranges = read_code_space_ranges(tokens);
    if (ranges.size() > kMaxCodeSpaceRanges) __builtin_trap();
    for (const auto& r : ranges)
        if (r.low.size() != r.high.size() || r.low.empty() || r.low.size() > 4) __builtin_trap();
    return 0;
}
