/*
 * Replays content-stream operations to find where text is shown and where XObjects are placed. The
 * Walker keeps the transformation matrix and text state as operators change them, and each show or
 * placement is recorded with the state in force at that moment, so operations must be fed in
 * stream order. Every record carries the index of its operation. The walk ends early, marked
 * incomplete, once the next show could exceed the glyph limit. The free functions set up the
 * starting state and run the Walker.
 */
#include "redaction_core/detect/text_walk.hpp"

#include "redaction_core/content/paint_operand.hpp"
#include "redaction_core/operator_table.hpp"

#include <limits>
#include <string_view>
#include <utility>

namespace redaction_core::detect {

namespace {

using content::TextState;
using Operands = std::span<const saprel::PdfObject>;

// What q saves: the CTM and the graphics-state part of the text state.
struct SavedState {
    Matrix ctm;
    TextStateSnapshot text;
};

// Most glyph entries the operands of one show can produce: every code takes at least one byte, every
// number one gap, and an ill-formed show one separator per operand.
std::size_t glyph_bound(Operands operands) {
    // For "[(ab) -20 (c)]" this gives 1 for the operand, 2 and 1 for the strings and 1 for the
    // number: 5.
    std::size_t bound = operands.size();
    for (const saprel::PdfObject& operand : operands) {
        if (const saprel::PdfString* s = operand.as_string()) {
            bound += s->bytes.size();
        } else if (const saprel::Array* elements = operand.as_array()) {
            for (const saprel::PdfObject& element : *elements) {
                const saprel::PdfString* es = element.as_string();
                bound += es != nullptr ? es->bytes.size() : 1;
            }
        }
    }
    return bound;
}

double num(Operands operands, std::size_t index) {
    return content::operand_as_f64(operands, index);
}

Matrix matrix_operands(Operands operands) {
    return Matrix{num(operands, 0), num(operands, 1), num(operands, 2),
                  num(operands, 3), num(operands, 4), num(operands, 5)};
}

void select_font(TextState& state, Operands operands, const FontMap& fonts) {
    if (!operands.empty()) {
        if (const auto name = operands[0].as_name()) {
            const auto it = fonts.find(std::string(*name));
            // An unknown font name selects the default font instead of keeping the previous one,
            // whose widths and encoding would be wrong for the codes that follow. A missing or
            // non-name operand leaves the font alone.
            state.font = it != fonts.end() ? it->second : content::shared_default_font();
        }
    }
    state.font_size = num(operands, 1);
}

// Holds references to both font maps, so they must outlive it; the matrix and text state are its
// own copies.
class Walker {
public:
    Walker(const FontMap& fonts, const ExtGStateFonts& gs_fonts, const Matrix& ctm,
           const TextStateSnapshot& start)
        : fonts_(fonts), gs_fonts_(gs_fonts), ctm_(ctm), state_(content::text_state_from_snapshot(start)) {}

    // False once the walk has stopped at the glyph limit.
    bool step(std::uint64_t index, const saprel::ContentOperation& operation) {
        const std::string_view op = operation.operator_;
        const Operands operands = operation.operands;
        // Has to come before the length test below, which would drop these three-letter operators.
        // Numeric colour operands are passed over.
        if (op == "scn" || op == "SCN") {
            for (const saprel::PdfObject& operand : operands)
                if (const auto name = operand.as_name()) walk_.pattern_selections.emplace_back(*name);
        }
        // The operators handled from here on have one or two characters, so longer ones can skip
        // the chain of comparisons.
        if (op.empty() || op.size() > 2) {
            return true;
        }
        if (op == "q") {
            stack_.push_back(SavedState{ctm_, content::snapshot_text_state(state_)});
        } else if (op == "Q") {
            // An unmatched Q is ignored and the current state stays in force.
            if (!stack_.empty()) {
                ctm_ = stack_.back().ctm;
                content::restore_text_state(state_, std::move(stack_.back().text));
                stack_.pop_back();
            }
        } else if (op == "cm") {
            // The new matrix goes first: points pass through it and then through the old CTM, as
            // PDF defines cm. Swapping the arguments would misplace everything after a scale or
            // rotation.
            ctm_ = matrix_concat(matrix_operands(operands), ctm_);
        } else if (op == "BT") {
            state_.text_matrix = Matrix::identity();
            state_.line_matrix = Matrix::identity();
            state_.position_slack = 0.0;
        } else if (op == "Tf") {
            select_font(state_, operands, fonts_);
        } else if (op == "gs") {
            record_selection(index, operands);
            select_ext_gstate_font(operands);
            // The dictionary may set the line width, miter limit or join, which the walk does not read.
            state_.line_width = std::numeric_limits<double>::infinity();
            state_.miter_limit = std::numeric_limits<double>::infinity();
            state_.joins_without_spikes = false;
        } else if (op == "w") {
            state_.line_width = num(operands, 0);
        } else if (op == "M") {
            state_.miter_limit = num(operands, 0);
        } else if (op == "j") {
            const double join = num(operands, 0);
            // Join 1 is round and 2 is bevel; only the miter join, 0, can stick out in a spike.
            state_.joins_without_spikes = join == 1.0 || join == 2.0;
        } else if (op == "Td") {
            content::text_move_line(state_, num(operands, 0), num(operands, 1));
        } else if (op == "TD") {
            // TD also sets the leading to the negated vertical move, so "0 -14 TD" leaves a
            // leading of 14 for later T* operators.
            state_.leading = -num(operands, 1);
            content::text_move_line(state_, num(operands, 0), num(operands, 1));
        } else if (op == "Tm") {
            state_.line_matrix = matrix_operands(operands);
            // Tm replaces both matrices rather than adding to them, and an exact position is known
            // again, so the slack returns to zero.
            state_.text_matrix = state_.line_matrix;
            state_.position_slack = 0.0;
        } else if (op == "T*") {
            content::text_next_line(state_);
        } else if (op == "TL") {
            state_.leading = num(operands, 0);
        } else if (op == "Tc") {
            state_.char_spacing = num(operands, 0);
        } else if (op == "Tw") {
            state_.word_spacing = num(operands, 0);
        } else if (op == "Tz") {
            // The operand is a percentage: 50 becomes a factor of 0.5.
            state_.horizontal_scale = num(operands, 0) / 100.0;
        } else if (op == "Ts") {
            state_.rise = num(operands, 0);
        } else if (op == "Tr") {
            content::apply_text_render_mode(state_, operands);
        } else if (strict_lex::is_text_show_operator(op)) {
            // Uses the upper bound, so an oversized show is refused before any of it is laid out.
            // The count holds only glyphs really produced, so the walk may stop a little short of
            // the limit; what was recorded earlier is kept.
            if (glyph_count_ + glyph_bound(operands) > kMaxWalkGlyphs) {
                walk_.incomplete = true;
                return false;
            }
            if (op == "\"") {
                // The double-quote operator carries its word and character spacing in front of the
                // string, and both stay in force afterwards.
                state_.word_spacing = num(operands, 0);
                state_.char_spacing = num(operands, 1);
            }
            if (op == "'" || op == "\"") {
                // Both quote operators move to the next line before showing, so this must precede
                // the layout.
                content::text_next_line(state_);
            }
            show(index, op, operands);
        } else if (op == "Do") {
            place(index, operands);
        }
        return true;
    }

    // Callable only on an rvalue, because it moves the result out and leaves the Walker spent.
    TextWalk finish() && { return std::move(walk_); }

private:
    void select_ext_gstate_font(Operands operands) {
        const auto name = operands.empty() ? std::nullopt : operands[0].as_name();
        if (!name) {
            return;
        }
        // A name without an entry keeps the current font and size, as a graphics-state dictionary
        // need not set a font.
        if (const auto it = gs_fonts_.find(std::string(*name)); it != gs_fonts_.end()) {
            state_.font = it->second.font;
            state_.font_size = it->second.size;
        }
    }

    void record_selection(std::uint64_t index, Operands operands) {
        const auto name = operands.empty() ? std::nullopt : operands[0].as_name();
        if (name)
            walk_.state_selections.push_back(XObjectPlacement{
                std::string(*name), index, content::transform_rect(ctm_, Rect{0.0, 0.0, 1.0, 1.0}), ctm_});
    }

    void show(std::uint64_t index, std::string_view op, Operands operands) {
        // A show that yields no layout adds neither glyphs nor a record.
        if (auto laid_out = content::layout_text_show(state_, ctm_, op, operands)) {
            // Read the count before the layout is moved into push_text_show.
            glyph_count_ += laid_out->glyphs.size();
            content::push_text_show(walk_.shows, state_, index, op, std::move(*laid_out), ctm_);
        }
    }

    void place(std::uint64_t index, Operands operands) {
        if (operands.empty()) {
            return;
        }
        const auto name = operands[0].as_name();
        if (!name) {
            return;
        }
        // An image fills the unit square of user space, so the transformed square is its extent on
        // the page; the matrix is kept as well for content with its own coordinate space.
        walk_.placements.push_back(XObjectPlacement{
            std::string(*name), index, content::transform_rect(ctm_, Rect{0.0, 0.0, 1.0, 1.0}), ctm_});
        // Stays parallel to placements: entry i is the text state at placement i, so the two must
        // always be pushed together.
        walk_.placement_states.push_back(content::snapshot_text_state(state_));
    }

    const FontMap& fonts_;
    const ExtGStateFonts& gs_fonts_;
    Matrix ctm_;
    TextState state_;
    std::vector<SavedState> stack_;
    std::size_t glyph_count_ = 0;
    TextWalk walk_;
};

} // namespace

// The values are given by position, so they must follow the order in which TextStateSnapshot takes
// them.
TextStateSnapshot default_text_state() {
    return TextStateSnapshot{
        content::shared_default_font(), 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, false, false, false};
}

TextWalk walk_text_operations(std::span<const saprel::ContentOperation> operations, const FontMap& fonts,
                              const Matrix& ctm, const TextStateSnapshot& start) {
    // The temporary empty map lives until the call returns, which is as long as the Walker refers
    // to it.
    return walk_text_operations(operations, fonts, ctm, start, ExtGStateFonts{});
}

TextWalk walk_text_operations(std::span<const saprel::ContentOperation> operations, const FontMap& fonts,
                              const Matrix& ctm, const TextStateSnapshot& start, const ExtGStateFonts& gs_fonts) {
    Walker walker(fonts, gs_fonts, ctm, start);
    for (std::size_t i = 0; i < operations.size(); ++i) {
        if (!walker.step(i, operations[i])) {
            break;
        }
    }
    return std::move(walker).finish();
}

DefaultTextWalk walk_text_default(std::span<const saprel::ContentOperation> operations,
                                  const FontMap& fonts) {
    return walk_text_default(operations, fonts, ExtGStateFonts{});
}

// Walks from the identity matrix and default state, and passes on only shows, placements and the
// incomplete flag; the selections and placement states are dropped.
DefaultTextWalk walk_text_default(std::span<const saprel::ContentOperation> operations, const FontMap& fonts,
                                  const ExtGStateFonts& gs_fonts) {
    TextWalk walk =
        walk_text_operations(operations, fonts, Matrix::identity(), default_text_state(), gs_fonts);
    return DefaultTextWalk{std::move(walk.shows), std::move(walk.placements), walk.incomplete};
}

} // namespace redaction_core::detect
