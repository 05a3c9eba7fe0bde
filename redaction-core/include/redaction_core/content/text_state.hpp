#pragma once
// The text state of one content-stream interpretation (the fields the text operators change) and the
// part of it that q/Q save, with the small steps shared by the text walk and the content rewriter.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/shared_font.hpp"

#include "saprel/object.hpp"

#include <span>

namespace redaction_core::content {

// The part of the text state that belongs to the graphics state: saved by q, restored by Q, recorded at
// each XObject placement and handed to a walk as its starting state. No matrices, no position slack.
struct TextStateSnapshot {
    SharedFont font; // shared, immutable: copying a state or snapshot does not copy the font tables
    double font_size = 0.0;
    double char_spacing = 0.0;
    double word_spacing = 0.0;
    double horizontal_scale = 1.0;
    double leading = 0.0;
    double rise = 0.0;
    // Set by a Tr whose only operand is the Integer 3 (glyphs drawn this way never report missing glyphs).
    bool render_mode_3 = false;
    // The text is not painted visibly (Tr 3, Tr 7, or an out-of-range or non-finite mode).
    bool invisible = false;
    // The glyph outlines may be stroked (Tr 1, 2, 5, 6, or an out-of-range or non-finite mode): the ink
    // then reaches past the glyph boxes by half the line width, which the walk does not track.
    bool stroking = false;
    // The stroke state, which a form placed here inherits (saved and restored with the text state): the
    // line width and miter limit (+inf once a graphics-state dictionary may have set them), and whether
    // line joins are round or bevel.
    double line_width = 1.0;
    double miter_limit = 10.0;
    bool joins_without_spikes = false;
};

struct TextState {
    SharedFont font; // shared, immutable: copying a state or snapshot does not copy the font tables
    Matrix text_matrix;
    Matrix line_matrix;
    double font_size = 0.0;
    double char_spacing = 0.0;
    double word_spacing = 0.0;
    double horizontal_scale = 1.0;
    double leading = 0.0;
    double rise = 0.0;
    // How far, in text-space units along the line, the next glyph's position may be off because earlier
    // glyphs of the line had no trusted width.
    double position_slack = 0.0;
    bool render_mode_3 = false;
    bool invisible = false;
    bool stroking = false;
    double line_width = 1.0;
    double miter_limit = 10.0;
    bool joins_without_spikes = false;
};

// Copies the font and the graphics-state fields (not the matrices, not the slack).
TextStateSnapshot snapshot_text_state(const TextState& state);

// A state that takes every field of the snapshot, with both matrices the identity and no slack.
TextState text_state_from_snapshot(const TextStateSnapshot& snapshot);
TextState text_state_from_snapshot(TextStateSnapshot&& snapshot);

// Q: the snapshot's fields replace the state's; the matrices and the slack keep their values.
void restore_text_state(TextState& state, TextStateSnapshot snapshot);

// T*: Tlm := [1 0 0 1 0 -leading] x Tlm, Tm := Tlm, slack := 0.
void text_next_line(TextState& state);

// Td tx ty: Tlm := [1 0 0 1 tx ty] x Tlm, Tm := Tlm, slack := 0.
void text_move_line(TextState& state, double tx, double ty);

// True when any Integer or Real operand is not finite, or truncated toward zero is 3 or 7 or lies outside
// 0..7. Other operands are skipped; an empty list gives false.
bool tr_operand_is_invisible(std::span<const saprel::PdfObject> operands);

// True when any Integer or Real operand is not finite, or truncated toward zero is 1, 2, 5 or 6 or lies
// outside 0..7. Other operands are skipped; an empty list gives false.
bool tr_operand_may_stroke(std::span<const saprel::PdfObject> operands);

// Tr: render_mode_3 becomes "exactly one operand, the Integer 3"; invisible and stroking become the
// verdicts of tr_operand_is_invisible and tr_operand_may_stroke when the last operand is a number, else
// each verdict OR its previous value.
void apply_text_render_mode(TextState& state, std::span<const saprel::PdfObject> operands);

} // namespace redaction_core::content
