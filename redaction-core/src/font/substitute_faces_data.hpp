#pragma once
// The faces renderers draw for a text font that is not embedded, measured by
// tools/gen_substitute_faces.py.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace redaction_core::font::data {

// The faces of each class, in this order: MuPDF's built-in base font, the URW base font of ghostscript
// (poppler's first choice for a standard name), Liberation and DejaVu (what fontconfig offers).
inline constexpr std::size_t kSubstituteFaceCount = 4;
inline constexpr std::size_t kBuiltinFace = 0;

// One face's glyph: advance and ink box in 1/1000 em, rounded outward; advance -1 where the face has no
// glyph of the name.
struct FaceInk {
    std::int16_t advance;
    std::int16_t x0;
    std::int16_t y0;
    std::int16_t x1;
    std::int16_t y1;
};

struct FaceGlyph {
    std::string_view name;
    std::array<FaceInk, kSubstituteFaceCount> faces;
};

struct SubstituteFaces {
    std::span<const FaceGlyph> glyphs;                        // sorted bytewise by name
    std::array<std::int16_t, kSubstituteFaceCount> m_advance; // each face's advance of "m", -1 if none
};

// Indexed by family (0 serif, 1 sans, 2 fixed pitch) x 4 + bold + 2 x italic.
extern const SubstituteFaces kSubstituteFaces[12];

} // namespace redaction_core::font::data
