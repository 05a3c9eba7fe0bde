#pragma once
// Needles: the removed glyphs of one redaction turned into the texts that a label holding removed text
// would contain. Glyphs are joined into runs (same content stream, same showing operation or placed next
// to each other on one baseline), runs into segments (broken by glyphs without text and by drawings
// removed whole); every run gives a single needle, every window of two to four runs of a segment and
// every line of five or more runs a combination; so is a line's end joined to the next line's start, as
// readers join a word hyphenated or wrapped at the margin (across regions too). Every needle is normalised
// (label_text.hpp).
// A window or line whose letters and digits hold those of one of its own runs (three or more of them) is
// found in a label wherever that run is (label_matcher.hpp): it is not kept as a combination, only the words
// it spells (the ones across its joins among them) are.
//
// Needles are removed text: they live in wiped buffers.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/secure_buffer.hpp"
#include "redaction_core/content/rewrite.hpp"

namespace redaction_core::labels {

// The most combinations a needle set holds (each distinct text once: repeated text does not count again,
// nor does a window or line left out for a run it holds); reaching it stops needle building.
inline constexpr std::size_t kMaxCombinations = 100000;

struct NeedleSet {
    // Normalised run texts in region order then run order; blank ones removed; may repeat.
    std::vector<kivora_base::SecureBytes> singles;
    // Normalised texts of joined runs; blank ones removed; bytewise ascending, each once.
    std::vector<kivora_base::SecureBytes> combinations;
    // The words (runs of three or more letters and digits, normalised) of the windows and lines not kept
    // as combinations; each once.
    std::vector<kivora_base::SecureBytes> join_words;
    std::uint64_t textless_glyphs = 0; // text-show glyphs without Unicode text
    std::uint64_t whole_drawings = 0;  // records of drawings removed whole
    bool truncated = false;            // needle building stopped at kMaxCombinations
};

// None exactly when the list is empty. `glyphs` in the order the content rewriter removed them.
std::optional<NeedleSet> removed_text_needles(std::span<const content::RemovedGlyph> glyphs);

} // namespace redaction_core::labels
