#pragma once
// The text walk of one parsed content stream: runs the text-state, matrix and q/Q operators, lays out
// every text-showing operation in page space and records every XObject placement (Do) with the
// transformation and text state in force there.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/content/shared_font.hpp"
#include "redaction_core/content/text_state.hpp"

#include "saprel/content.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace redaction_core::detect {

using content::Matrix;
using content::matrix_concat;
using content::Rect;
using content::SharedFont;
using content::TextShow;
using content::TextStateSnapshot;
using content::tr_operand_is_invisible;

// Font resource name (the name's bytes, no slash) -> loaded font.
using FontMap = std::unordered_map<std::string, SharedFont>;

// The font and size a graphics-state parameter dictionary selects through its /Font entry.
struct ExtGStateFont {
    SharedFont font;
    double size = 0.0;
};
// ExtGState resource name (bytes, no slash) -> the font it selects. A `gs` whose name is absent selects
// no font (the caller decides what an unresolved /Font means).
using ExtGStateFonts = std::unordered_map<std::string, ExtGStateFont>;

// One Do met by the walk.
struct XObjectPlacement {
    std::string name;           // the XObject resource name's bytes
    std::uint64_t op_index = 0; // index of the Do in the walked operations
    Rect bbox;                  // page-space box of the unit square under the CTM
    Matrix ctm;                 // the CTM in force at the Do
};

// Most glyph entries (shown codes and gaps) one walk lays out. Every entry costs about 150 bytes, so a
// 32 MiB content stream of bare string bytes would otherwise need some 5 GB; real pages stay far below.
inline constexpr std::size_t kMaxWalkGlyphs = 4194304;

struct TextWalk {
    std::vector<TextShow> shows;                     // in operation order
    std::vector<XObjectPlacement> placements;        // in operation order
    std::vector<TextStateSnapshot> placement_states; // entry k: the text state at placements[k]
    std::vector<XObjectPlacement> state_selections;  // each gs by name, with the CTM in force at it
    std::vector<std::string> pattern_selections;     // the pattern names scn and SCN select, in order
    // The walk stopped before the end of the operations because the next show could have passed
    // kMaxWalkGlyphs: the lists hold only what came before it. Callers must not treat such a walk as the
    // whole text of the stream.
    bool incomplete = false;
};

// The state a walk starts from when its caller has none: the default font, size 0, no spacing,
// horizontal scale 1, no leading or rise, both flags clear.
TextStateSnapshot default_text_state();

// Walks the operations once (stopping early, with `incomplete` set, only at the glyph limit). `ctm` is the
// CTM before the first operation (identity for a page, the placement matrix for a form); `start` the text
// state before it. Never fails: malformed numbers read as 0, an unknown font name selects the default font,
// an unmatched Q is ignored, shows that cannot be laid out are skipped.
TextWalk walk_text_operations(std::span<const saprel::ContentOperation> operations, const FontMap& fonts,
                              const Matrix& ctm, const TextStateSnapshot& start);
// The same walk in which a `gs` naming an entry of `gs_fonts` selects that font and size, as Tf would.
TextWalk walk_text_operations(std::span<const saprel::ContentOperation> operations, const FontMap& fonts,
                              const Matrix& ctm, const TextStateSnapshot& start, const ExtGStateFonts& gs_fonts);

// The walk from the identity CTM and the default text state, without the placement states.
struct DefaultTextWalk {
    std::vector<TextShow> shows;
    std::vector<XObjectPlacement> placements;
    bool incomplete = false;
};
DefaultTextWalk walk_text_default(std::span<const saprel::ContentOperation> operations, const FontMap& fonts);
DefaultTextWalk walk_text_default(std::span<const saprel::ContentOperation> operations, const FontMap& fonts,
                                  const ExtGStateFonts& gs_fonts);

} // namespace redaction_core::detect
