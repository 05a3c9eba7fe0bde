#pragma once
// The platform's font-table parser (FreeType) for compact font programs: whether a program is accepted,
// its glyph count, the glyph name of each glyph id and, for CID-keyed programs, the CID of each glyph.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace redaction_core::font::detail {

struct CompactProgramInfo {
    std::uint32_t glyph_count = 0;
    std::vector<std::optional<std::string>> glyph_names; // by glyph id; empty for CID-keyed programs
    std::optional<std::vector<std::uint32_t>> cids;      // by glyph id, CID-keyed programs only
};

// None when the parser refuses the bytes or they are not a bare CFF program.
std::optional<CompactProgramInfo> read_compact_program(std::span<const std::uint8_t> program);

} // namespace redaction_core::font::detail
