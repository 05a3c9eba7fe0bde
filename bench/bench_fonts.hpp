#pragma once
// Fonts shared by the text benchmarks: built in memory, no font program needed.

#include "redaction_core/font/font.hpp"

#include <cstdint>
#include <string>

namespace kivora_bench {

// A simple font with trusted widths (500 + code) and one-character texts for the printable ASCII codes.
inline redaction_core::font::Font simple_text_font() {
    redaction_core::font::Font simple;
    simple.text_map.emplace();
    for (std::uint32_t c = 32; c < 127; ++c) {
        simple.widths[c] = 500 + c;
        (*simple.text_map)[c] = std::string(1, static_cast<char>(c));
    }
    return simple;
}

} // namespace kivora_bench
