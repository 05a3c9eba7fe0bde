#pragma once
// The platform's font-table parser (FreeType) for compact font programs: whether a program is accepted,
// its glyph count, the glyph name of each glyph id and, for CID-keyed programs, the CID of each glyph;
// and the face wrapper every FreeType reader of the library opens programs with.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace redaction_core::font::detail {

// One FreeType library and face over a program held in memory (which must outlive it).
class FreeTypeFace {
public:
    FreeTypeFace() = default;
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;
    ~FreeTypeFace() {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }

    bool open(std::span<const std::uint8_t> program) {
        if (program.empty() || program.size() > 0x7FFFFFFF) return false;
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return false;
        }
        if (FT_New_Memory_Face(library_, program.data(), static_cast<FT_Long>(program.size()), 0, &face_) !=
            0) {
            face_ = nullptr;
            return false;
        }
        return true;
    }

    FT_Face face() const { return face_; }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

struct CompactProgramInfo {
    std::uint32_t glyph_count = 0;
    std::vector<std::optional<std::string>> glyph_names; // by glyph id; empty for CID-keyed programs
    std::optional<std::vector<std::uint32_t>> cids;      // by glyph id, CID-keyed programs only
};

// None when the parser refuses the bytes or they are not a bare CFF program.
std::optional<CompactProgramInfo> read_compact_program(std::span<const std::uint8_t> program);

} // namespace redaction_core::font::detail
