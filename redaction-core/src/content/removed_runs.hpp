#pragma once
// The text pass of the content rewriter writes a show that lost glyphs as its kept glyphs, with the
// displacements between them, and the advance of the removed glyphs before the first and after the last
// kept glyph. A run of removed glyphs may span several shows and the operators that place them (one Td, Tm
// or TJ element a glyph): the displacements of the run are merged into one move, so that the output keeps
// the run's total advance and not one advance a glyph, while every kept glyph stays where it was.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "redaction_core/content/glyph_layout.hpp"
#include "saprel/content.hpp"

namespace redaction_core::content::rewrite_detail {

// A show that lost glyphs under a region.
struct RewrittenShow {
    saprel::Array middle;       // the kept glyphs and the displacements between them
    double lead = 0.0;          // text-space advance of the removed glyphs before the first kept glyph (all,
                                // when none is kept)
    double trail = 0.0;         // and after the last kept glyph
    bool lead_removed = false;  // a removed glyph lies before the first kept glyph
    bool trail_removed = false; // and after the last
    bool keeps_glyph = false;
    bool vertical = false;
    double font_size = 0.0;
    double horizontal_scale = 1.0;
};

// The TJ number that moves the pen of such a show by `advance`; none when it cannot be written (a size
// or scale of 0, or a number that is not finite). Nothing is written for an advance of 0.
struct Adjustment {
    bool writable = true;
    std::optional<float> number;
};
Adjustment adjustment_number(double advance, bool vertical, double font_size, double horizontal_scale);

// The operations that replace text shows and text-positioning operators: every show of `rewritten`, and
// around each run of removed glyphs between two kept glyphs of a text object its shows and positioning
// operators, written as one move before the next kept glyph (none when the text object ends first). The
// positioning operators after a merged run are written so that the line starts where they did. `shows`
// gives the shows of the walk by operation index; `initial_leading` is TL at the start. Without
// `merge_runs` each show is written on its own.
std::unordered_map<std::uint64_t, std::vector<saprel::ContentOperation>>
write_rewritten_shows(std::span<const saprel::ContentOperation> operations,
                      const std::unordered_map<std::uint64_t, RewrittenShow>& rewritten,
                      const std::unordered_map<std::uint64_t, const TextShow*>& shows, double initial_leading,
                      bool merge_runs);

} // namespace redaction_core::content::rewrite_detail
