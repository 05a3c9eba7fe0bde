#include "redaction_core/content/text_state.hpp"

#include <cmath>
#include <utility>

namespace redaction_core::content {

namespace {

// The fields q saves, taken from a snapshot (its font moved when the snapshot is an rvalue).
template <class Snapshot> void assign_snapshot(TextState& state, Snapshot&& snapshot) {
    state.font = std::forward<Snapshot>(snapshot).font;
    state.font_size = snapshot.font_size;
    state.char_spacing = snapshot.char_spacing;
    state.word_spacing = snapshot.word_spacing;
    state.horizontal_scale = snapshot.horizontal_scale;
    state.leading = snapshot.leading;
    state.rise = snapshot.rise;
    state.render_mode_3 = snapshot.render_mode_3;
    state.invisible = snapshot.invisible;
    state.stroking = snapshot.stroking;
    state.line_width = snapshot.line_width;
    state.miter_limit = snapshot.miter_limit;
    state.joins_without_spikes = snapshot.joins_without_spikes;
}

std::optional<double> numeric_value(const saprel::PdfObject& operand) {
    if (const auto i = operand.as_integer()) {
        return static_cast<double>(*i);
    }
    if (const auto r = operand.as_real()) {
        return static_cast<double>(*r);
    }
    return std::nullopt;
}

// True when any numeric operand is not finite or, cut to a whole number, is a mode `matches` accepts.
template <class Matches> bool any_render_mode(std::span<const saprel::PdfObject> operands, Matches matches) {
    for (const saprel::PdfObject& operand : operands) {
        const std::optional<double> value = numeric_value(operand);
        if (!value) {
            continue;
        }
        if (!std::isfinite(*value) || matches(std::trunc(*value))) {
            return true;
        }
    }
    return false;
}

} // namespace

TextStateSnapshot snapshot_text_state(const TextState& state) {
    return TextStateSnapshot{state.font,
                             state.font_size,
                             state.char_spacing,
                             state.word_spacing,
                             state.horizontal_scale,
                             state.leading,
                             state.rise,
                             state.render_mode_3,
                             state.invisible,
                             state.stroking,
                             state.line_width,
                             state.miter_limit,
                             state.joins_without_spikes};
}

TextState text_state_from_snapshot(const TextStateSnapshot& snapshot) {
    TextState state;
    assign_snapshot(state, snapshot);
    return state;
}

TextState text_state_from_snapshot(TextStateSnapshot&& snapshot) {
    TextState state;
    assign_snapshot(state, std::move(snapshot));
    return state;
}

void restore_text_state(TextState& state, TextStateSnapshot snapshot) {
    assign_snapshot(state, std::move(snapshot));
}

void text_move_line(TextState& state, double tx, double ty) {
    state.line_matrix = matrix_concat(Matrix::translation(tx, ty), state.line_matrix);
    state.text_matrix = state.line_matrix;
    state.position_slack = 0.0;
}

void text_next_line(TextState& state) {
    text_move_line(state, 0.0, -state.leading);
}

bool tr_operand_is_invisible(std::span<const saprel::PdfObject> operands) {
    return any_render_mode(
        operands, [](double mode) { return mode == 3.0 || mode == 7.0 || mode < 0.0 || mode > 7.0; });
}

bool tr_operand_may_stroke(std::span<const saprel::PdfObject> operands) {
    return any_render_mode(operands, [](double mode) {
        return mode == 1.0 || mode == 2.0 || mode == 5.0 || mode == 6.0 || mode < 0.0 || mode > 7.0;
    });
}

void apply_text_render_mode(TextState& state, std::span<const saprel::PdfObject> operands) {
    state.render_mode_3 = operands.size() == 1 && operands[0].as_integer() == std::optional<std::int64_t>(3);
    const bool verdict = tr_operand_is_invisible(operands);
    const bool stroke_verdict = tr_operand_may_stroke(operands);
    const bool last_is_number = !operands.empty() && numeric_value(operands.back()).has_value();
    state.invisible = last_is_number ? verdict : (verdict || state.invisible);
    state.stroking = last_is_number ? stroke_verdict : (stroke_verdict || state.stroking);
}

} // namespace redaction_core::content
