#pragma once
// Needles: the removed glyphs of one redaction turned into the texts that a label holding removed text
// would contain. Glyphs are joined into runs (same content stream, same showing operation or placed next
// to each other on one baseline), runs into segments (broken by glyphs without text and by drawings
// removed whole); every run gives a single needle, every window of two to four runs of a segment and
// every line of five or more runs a combination; so is a line's end joined to the next line's start, as
// readers join a word hyphenated or wrapped at the margin (across regions too). Every needle is normalised
// (label_text.hpp).
//
// Needles are removed text: they live in wiped buffers.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/secure_buffer.hpp"
#include "redaction_core/content/rewrite.hpp"

namespace redaction_core::labels {

// The most combinations a needle set holds (each distinct text once: repeated text does not count again);
// reaching it stops needle building.
inline constexpr std::size_t kMaxCombinations = 100000;

struct NeedleSet {
    // Normalised run texts in region order then run order; blank ones removed; may repeat.
    std::vector<kivora_base::SecureBytes> singles;
    // Normalised texts of joined runs; blank ones removed; bytewise ascending, each once.
    std::vector<kivora_base::SecureBytes> combinations;
    std::uint64_t textless_glyphs = 0; // text-show glyphs without Unicode text
    std::uint64_t whole_drawings = 0;  // records of drawings removed whole
    bool truncated = false;            // needle building stopped at kMaxCombinations
};

// None exactly when the list is empty. `glyphs` in the order the content rewriter removed them.
std::optional<NeedleSet> removed_text_needles(std::span<const content::RemovedGlyph> glyphs);

} // namespace redaction_core::labels
