#include "redaction_core/content/glyph_layout.hpp"

#include "base/utf.hpp"

#include "redaction_core/content/paint_operand.hpp"
#include "redaction_core/text_show_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace redaction_core::content {

namespace {

std::uint32_t big_endian_value(std::string_view code) {
    std::uint32_t value = 0;
    for (const char c : code) {
        value = (value << 8) | static_cast<std::uint8_t>(c);
    }
    return value;
}

// Length of the code that starts at `bytes` under the font's code-space ranges (composite fonts).
std::size_t composite_code_length(const font::Font& font, std::string_view bytes) {
    for (const font::CodeSpaceRange& range : font.code_space_ranges) {
        const std::size_t n = range.low.size();
        if (n == 0 || n > 4 || range.high.size() != n || bytes.size() < n) {
            continue;
        }
        bool inside = true;
        for (std::size_t i = 0; i < n && inside; ++i) {
            const auto b = static_cast<std::uint8_t>(bytes[i]);
            inside =
                b >= static_cast<std::uint8_t>(range.low[i]) && b <= static_cast<std::uint8_t>(range.high[i]);
        }
        if (inside) {
            return n;
        }
    }
    return 1;
}

// The pen movement of a code: along the line, scaled by Th; in vertical writing down the page by the
// code's vertical displacement, unscaled (character and word spacing apply in both).
double code_advance(const TextState& state, std::string_view code, std::uint32_t value) {
    const font::Font& font = *state.font;
    double w = 0.0;
    if (font.vertical) {
        w = font::vertical_metric(font, value).w1y;
    } else {
        const auto width_it = font.widths.find(value);
        w = width_it != font.widths.end() ? width_it->second : font.default_width;
    }
    double inner = (w / font.units_per_em) * state.font_size + state.char_spacing;
    if (code.size() == 1 && code[0] == ' ') {
        inner += state.word_spacing;
    }
    return font.vertical ? inner : inner * state.horizontal_scale;
}

bool missing_glyph_listed(const font::Font& font, std::string_view code) {
    if (!font.missing_glyphs) {
        return false;
    }
    const font::MissingGlyphs& missing = *font.missing_glyphs;
    if (font.composite) {
        const auto* set = std::get_if<font::MissingGlyphs::CodeSet>(&missing.codes);
        if (set == nullptr || code.empty() || code.size() > 4) {
            return false;
        }
        return set->contains({static_cast<std::uint8_t>(code.size()), big_endian_value(code)});
    }
    const auto* flags = std::get_if<font::MissingGlyphs::CodeFlags>(&missing.codes);
    if (flags == nullptr || code.size() != 1) {
        return false;
    }
    return (*flags)[static_cast<std::uint8_t>(code[0])];
}

const std::string* mapped_text(const font::Font& font, std::uint32_t value) {
    if (!font.text_map) {
        return nullptr;
    }
    const auto it = font.text_map->find(value);
    return it != font.text_map->end() ? &it->second : nullptr;
}

std::uint32_t builtin_unicode_of(const font::Font& font, std::string_view code) {
    if (code.size() != 1 || font.composite || font.tounicode_unreliable || !font.builtin_unicode) {
        return kNoBuiltinUnicode;
    }
    return (*font.builtin_unicode)[static_cast<std::uint8_t>(code[0])];
}

// The text-space box from x0 to x1 horizontally and from y0 to y1 vertically, through `to_page`.
Rect page_hull(const Matrix& to_page, double x0, double y0, double x1, double y1) {
    const std::array<Point, 4> corners{transform_point(to_page, x0, y0), transform_point(to_page, x1, y0),
                                       transform_point(to_page, x1, y1), transform_point(to_page, x0, y1)};
    return hull_of_points(corners);
}

// The advance box from x0 to x1 over the line band (rise - 0.3 Tfs to rise + 0.9 Tfs), united with the ink
// box when there is one, through `to_page` (Tm x CTM).
Matrix band_frame(const TextState& state, const Matrix& to_page, double x0, double x1,
                  const std::optional<Rect>& ink) {
    double low = state.rise - 0.3 * state.font_size;
    double high = state.rise + 0.9 * state.font_size;
    if (ink) {
        x0 = std::min(x0, ink->x0);
        x1 = std::max(x1, ink->x1);
        low = std::min(low, ink->y0);
        high = std::max(high, ink->y1);
    }
    return box_frame(to_page, x0, low, x1, high);
}

Rect band_box(const TextState& state, const Matrix& to_page, double x0, double x1,
              const std::optional<Rect>& ink) {
    return frame_hull(band_frame(state, to_page, x0, x1, ink));
}

// The font's own ink box of a code, or null when ink_boxes has no entry for it.
const font::InkBox* own_ink_box(const font::Font& font, std::uint32_t code_value) {
    const auto own = font.ink_boxes.find(code_value);
    return own != font.ink_boxes.end() ? &own->second : nullptr;
}

// glyph_ink_text_box of a code whose own ink box (own_ink_box) is `own`, with the glyph's origin at
// (x, rise + y) of text space.
std::optional<Rect> ink_text_box_at(const TextState& state, const font::InkBox* own, double x, double y) {
    const font::Font& font = *state.font;
    const font::InkBox* box = own != nullptr ? own : font.ink_bound ? &*font.ink_bound : nullptr;
    if (box == nullptr) {
        return std::nullopt;
    }
    const double sx = state.font_size * state.horizontal_scale / font.units_per_em;
    const double sy = state.font_size / font.units_per_em;
    // A negative size or scale mirrors the ink.
    // A bound of the whole font counts sideways too: any glyph of the font may overhang its advance as far
    // as the bound reaches (an italic's slant, a glyph wider than its /Widths entry).
    const double xa = x + box->x0 * sx;
    const double xb = x + box->x1 * sx;
    const double ya = state.rise + y + box->y0 * sy;
    const double yb = state.rise + y + box->y1 * sy;
    return Rect{std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
}

// glyph_ink_text_box of a code whose own ink box is `own`.
std::optional<Rect> ink_text_box_of(const TextState& state, const font::InkBox* own, double pen) {
    return ink_text_box_at(state, own, pen, 0.0);
}

// Whether a glyph counts as unmapped (see glyph_unmapped), given whether its code is listed as missing
// while the text is visible and whether the font's text map holds the code.
bool unmapped_given(const font::Font& font, bool listed_missing, bool has_text) {
    if (listed_missing) {
        return true;
    }
    // An unreliable ToUnicode map is not trusted for any code, composite fonts included: its entries that
    // did parse may still be wrong.
    if (font.tounicode_unreliable || (font.composite && !has_text)) {
        return true;
    }
    return font.text_from_encoding && !has_text;
}

// The frame of one glyph's removal box (see glyph_ink_box, box_frame); `own_ink` tells whether ink_boxes has
// the code.
Matrix glyph_ink_frame_at(const TextState& state, const Matrix& to_page, bool own_ink, const Extent& extent,
                          const std::optional<Rect>& ink) {
    const font::Font& font = *state.font;
    if (!ink || !font.ink_boxes_tight || !own_ink) {
        return band_frame(state, to_page, extent.x0, extent.x1, ink);
    }
    // The glyph's own ink, and its place on the baseline: the advance at the rise.
    return box_frame(to_page, std::min(extent.x0, ink->x0), std::min(state.rise, ink->y0),
                     std::max(extent.x1, ink->x1), std::max(state.rise, ink->y1));
}

// Where the glyph's outline lies on the page, when its box was measured from the font program's outlines;
// `own_ink` tells whether ink_boxes has the code.
std::optional<PlacedOutline> placed_outline(const TextState& state, const Matrix& to_page,
                                            std::uint32_t code_value, bool own_ink, double pen,
                                            const Extent& extent) {
    const font::Font& font = *state.font;
    if (!font.outlines || !font.ink_boxes_tight || !own_ink) return std::nullopt;
    // As glyph_ink_text_box places the glyph's box.
    const double sx = state.font_size * state.horizontal_scale / font.units_per_em;
    const double sy = state.font_size / font.units_per_em;
    return PlacedOutline{font.outlines, code_value,
                         matrix_concat(Matrix{sx, 0.0, 0.0, sy, pen, state.rise}, to_page),
                         page_hull(to_page, extent.x0, state.rise, extent.x1, state.rise)};
}

// Where a glyph of vertical writing lies in text space. Renderers put the glyph's vertical origin at the
// pen, so its horizontal origin (from which its outline and width are drawn) lies back by the position
// vector: at (-vx, pen - vy) scaled by Tfs, above the rise. Its place on the line is the segment of x = 0
// its displacement runs over.
struct VerticalPlace {
    double x = 0.0; // the horizontal origin, text space (the rise not counted)
    double y = 0.0;
    Rect line;          // at the rise
    double width = 0.0; // the drawn width, signed, text space
};

VerticalPlace vertical_place(const TextState& state, std::uint32_t code_value, double pen, double advance) {
    const font::Font& font = *state.font;
    const font::VerticalMetric metric = font::vertical_metric(font, code_value);
    const double s = state.font_size / font.units_per_em;
    const auto width_it = font.widths.find(code_value);
    const double w0 = width_it != font.widths.end() ? width_it->second : font.default_width;
    const double y0 = state.rise + pen;
    return VerticalPlace{-metric.vx.value_or(0.0) * s, pen - metric.vy * s,
                         Rect{0.0, std::min(y0, y0 + advance), 0.0, std::max(y0, y0 + advance)},
                         w0 * s * state.horizontal_scale};
}

// The removal frame of a glyph of vertical writing: the line band of its horizontal origin over its drawn
// width (-0.3 .. 0.9 em, as glyph_box), its place on the line, and whatever ink box the font gives. The
// glyph's own outline is not followed: renderers may draw a vertical form of the glyph in its place.
Matrix vertical_ink_frame(const TextState& state, const Matrix& to_page, const VerticalPlace& at,
                          const std::optional<Rect>& ink) {
    const double base = state.rise + at.y;
    const double low = base - 0.3 * state.font_size;
    const double high = base + 0.9 * state.font_size;
    Rect box = rect_hull(at.line, Rect{at.x + std::min(0.0, at.width), std::min(low, high),
                                       at.x + std::max(0.0, at.width), std::max(low, high)});
    if (ink) box = rect_hull(box, *ink);
    return box_frame(to_page, box.x0, box.y0, box.x1, box.y1);
}

// The running layout of one operand: the pen and slack move as entries are added.
struct OperandLayout {
    const TextState& state;
    Matrix to_page; // Tm x CTM
    double pen = 0.0;
    double slack = 0.0;
    std::vector<Glyph> glyphs;

    void add_string(std::string_view bytes) {
        const bool visible = !state.render_mode_3;
        const font::Font& font = *state.font;
        std::vector<SplitCode> codes = split_codes(state, bytes);
        // Room for the string's glyphs at once (a glyph is large, and moving the list as it grows costs
        // more than laying them out), still growing geometrically over an array of strings.
        if (glyphs.capacity() - glyphs.size() < codes.size())
            glyphs.reserve(std::max(glyphs.size() + codes.size(), 2 * glyphs.capacity()));
        // Renderers place a glyph of vertical writing differently under a horizontal scale other than
        // 100% (one scales its position vector, others do not) or a negative size.
        const bool placement_unknown =
            font.vertical && (state.horizontal_scale != 1.0 || !(state.font_size >= 0.0));
        for (SplitCode& split : codes) {
            // Built in place: the glyph list is the only copy.
            ShownGlyph& glyph = glyphs.emplace_back().entry.emplace<ShownGlyph>();
            // The font's tables are looked up once per glyph: its own ink box, its text and whether it is
            // listed as missing each serve more than one of the glyph's fields.
            const font::InkBox* own_ink = own_ink_box(font, split.value);
            std::optional<Rect> ink;
            if (font.vertical) {
                const VerticalPlace at = vertical_place(state, split.value, pen, split.advance);
                ink = ink_text_box_at(state, own_ink, at.x, at.y);
                glyph.bbox = frame_hull(vertical_ink_frame(state, to_page, at, std::nullopt));
                glyph.ink_frame = vertical_ink_frame(state, to_page, at, ink);
            } else {
                const Extent extent = glyph_extent(state, split.value, pen, split.advance);
                glyph.bbox = box_between(extent.x0, extent.x1);
                ink = ink_text_box_of(state, own_ink, pen);
                glyph.ink_frame = glyph_ink_frame_at(state, to_page, own_ink != nullptr, extent, ink);
                glyph.outline = placed_outline(state, to_page, split.value, own_ink != nullptr, pen, extent);
            }
            glyph.ink_box = frame_hull(glyph.ink_frame);
            glyph.ink_unknown = !ink || placement_unknown;
            glyph.blank = font.blank_codes.contains(split.value);
            glyph.paints_white = font.white_codes.contains(split.value);
            glyph.paints_bar = font.bar_codes.contains(split.value);
            // split_codes gives codes of at most four bytes, so the code's value is the one glyph_unmapped
            // looks the text up by.
            const std::string* text = mapped_text(font, split.value);
            if (text != nullptr) {
                glyph.text = *text;
            }
            glyph.advance = split.advance;
            const bool listed_missing = visible && missing_glyph_listed(font, split.code);
            if (listed_missing) {
                glyph.missing_glyph_font = font.missing_glyphs->font_name;
            }
            glyph.position_slack = slack;
            glyph.pen = pen;
            glyph.builtin_unicode = builtin_unicode_of(font, split.code);
            glyph.unmapped = unmapped_given(font, listed_missing, text != nullptr);
            slack += glyph_slack(state, split.value);
            pen += split.advance;
            glyph.code = std::move(split.code);
        }
    }

    void add_number(double n) {
        const double amount =
            (n / -1000.0) * state.font_size * (state.font->vertical ? 1.0 : state.horizontal_scale);
        glyphs.emplace_back().entry.emplace<GlyphGap>(GlyphGap{amount});
        pen += amount;
    }

    Rect box_between(double x0, double x1) const { return band_box(state, to_page, x0, x1, std::nullopt); }
};

// layout_operand with the text matrix and starting slack given separately, so that an ill-formed show
// can move them between operands without copying the font.
std::optional<LaidOutShow> layout_operand_at(const TextState& state, const Matrix& text_matrix, double slack,
                                             const Matrix& ctm, const saprel::PdfObject& operand) {
    OperandLayout layout{state, matrix_concat(text_matrix, ctm), 0.0, slack, {}};
    if (const saprel::PdfString* s = operand.as_string()) {
        layout.add_string(s->bytes);
    } else if (const saprel::Array* elements = operand.as_array()) {
        for (const saprel::PdfObject& element : *elements) {
            if (const saprel::PdfString* es = element.as_string()) {
                layout.add_string(es->bytes);
            } else if (element.is(saprel::ObjectKind::Integer) || element.is(saprel::ObjectKind::Real)) {
                layout.add_number(operand_as_f64(std::span<const saprel::PdfObject>(&element, 1), 0));
            }
        }
    } else {
        return std::nullopt;
    }
    return LaidOutShow{std::move(layout.glyphs), layout.pen, layout.slack};
}

bool is_unicode_scalar(std::uint32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

} // namespace

std::vector<SplitCode> split_codes(const TextState& state, std::string_view bytes) {
    std::vector<SplitCode> codes;
    codes.reserve(state.font->composite ? bytes.size() / 2 + 1 : bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::string_view rest = bytes.substr(pos);
        const std::size_t length = state.font->composite ? composite_code_length(*state.font, rest) : 1;
        const std::string_view code = rest.substr(0, length);
        const std::uint32_t value = big_endian_value(code);
        codes.push_back(SplitCode{std::string(code), value, code_advance(state, code, value)});
        pos += code.size();
    }
    return codes;
}

Matrix advance_translation(const TextState& state, double advance) {
    return state.font->vertical ? Matrix::translation(0.0, advance) : Matrix::translation(advance, 0.0);
}

Extent glyph_extent(const TextState& state, std::uint32_t code_value, double pen, double advance) {
    const font::Font& font = *state.font;
    const double s = state.font_size * state.horizontal_scale / font.units_per_em;
    const auto ink = font.ink_extents.find(code_value);
    if (ink == font.ink_extents.end()) {
        // The glyph is drawn over its width, which the pen advance can fall short of or point away from
        // (negative character or word spacing, negative size or scale): the box spans both.
        const auto width_it = font.widths.find(code_value);
        const double drawn = (width_it != font.widths.end() ? width_it->second : font.default_width) * s;
        return Extent{pen + std::min({0.0, advance, drawn}), pen + std::max({0.0, advance, drawn})};
    }
    // A negative size or scale draws the ink mirrored: xmax lands on the low side.
    double low = ink->second.xmin * s;
    double high = ink->second.xmax * s;
    if (low > high) {
        std::swap(low, high);
    }
    return Extent{std::isnan(low) ? pen : pen + std::min(low, 0.0),
                  std::isnan(high) ? pen + advance : pen + std::max(advance, high)};
}

Rect glyph_box(const TextState& state, const Matrix& ctm, double x0, double x1) {
    const OperandLayout layout{state, matrix_concat(state.text_matrix, ctm), 0.0, 0.0, {}};
    return layout.box_between(x0, x1);
}

std::optional<Rect> glyph_ink_text_box(const TextState& state, std::uint32_t code_value, double pen) {
    return ink_text_box_of(state, own_ink_box(*state.font, code_value), pen);
}

Rect glyph_ink_box(const TextState& state, const Matrix& ctm, std::uint32_t code_value, double pen,
                   double advance) {
    const Extent extent = glyph_extent(state, code_value, pen, advance);
    const font::InkBox* own = own_ink_box(*state.font, code_value);
    return frame_hull(glyph_ink_frame_at(state, matrix_concat(state.text_matrix, ctm), own != nullptr, extent,
                                         ink_text_box_of(state, own, pen)));
}

double glyph_slack(const TextState& state, std::uint32_t code_value) {
    if (state.font->approximate_widths && !state.font->widths.contains(code_value)) {
        return state.font_size * state.horizontal_scale;
    }
    return 0.0;
}

bool glyph_unmapped(const font::Font& font, std::string_view code, bool visible) {
    if (visible && missing_glyph_listed(font, code)) {
        return true;
    }
    const std::uint32_t value = big_endian_value(code.substr(0, std::min<std::size_t>(code.size(), 4)));
    return unmapped_given(font, false, mapped_text(font, value) != nullptr);
}

std::optional<LaidOutShow> layout_operand(const TextState& state, const Matrix& ctm,
                                          const saprel::PdfObject& operand) {
    return layout_operand_at(state, state.text_matrix, state.position_slack, ctm, operand);
}

std::optional<LaidOutShow> layout_text_show(const TextState& state, const Matrix& ctm, std::string_view op,
                                            std::span<const saprel::PdfObject> operands) {
    if (strict_lex::is_well_formed_text_show(op, operands)) {
        return layout_operand(state, ctm, operands.back());
    }
    Matrix text_matrix = state.text_matrix;
    double slack = state.position_slack;
    std::optional<LaidOutShow> combined;
    const double separator = 8.0 * std::abs(state.font_size * state.horizontal_scale);
    for (const saprel::PdfObject& operand : operands) {
        std::optional<LaidOutShow> part = layout_operand_at(state, text_matrix, slack, ctm, operand);
        if (!part) {
            continue;
        }
        text_matrix = matrix_concat(advance_translation(state, part->advance), text_matrix);
        slack = part->position_slack;
        if (!combined) {
            combined = std::move(part);
            continue;
        }
        if (!part->glyphs.empty()) {
            std::vector<Glyph>& glyphs = combined->glyphs;
            glyphs.reserve(glyphs.size() + 1 + part->glyphs.size());
            glyphs.emplace_back().entry.emplace<GlyphGap>(GlyphGap{separator});
            for (Glyph& glyph : part->glyphs) {
                // The part was laid out from where the parts before it left the text matrix.
                if (ShownGlyph* shown = glyph.shown()) shown->pen += combined->advance;
                glyphs.emplace_back().entry = std::move(glyph.entry);
            }
        }
        combined->advance += part->advance;
        combined->position_slack = part->position_slack;
    }
    return combined;
}

void push_text_show(std::vector<TextShow>& shows, TextState& state, std::uint64_t op_index,
                    std::string_view op, LaidOutShow show, const Matrix& ctm) {
    const Matrix text_to_page = matrix_concat(state.text_matrix, ctm);
    state.text_matrix = matrix_concat(advance_translation(state, show.advance), state.text_matrix);
    state.position_slack = show.position_slack;
    const bool any_shown =
        std::any_of(show.glyphs.begin(), show.glyphs.end(), [](const Glyph& g) { return !g.is_gap(); });
    if (!any_shown) {
        return;
    }
    bool uncertain = state.font->geometry_uncertain;
    for (const Glyph& g : show.glyphs) {
        if (const ShownGlyph* shown = g.shown(); shown != nullptr && shown->ink_unknown) {
            uncertain = true;
        }
    }
    shows.push_back(TextShow{std::string(op), std::move(show.glyphs), op_index, state.font_size,
                             state.horizontal_scale, state.invisible, state.font->vertical, state.stroking,
                             state.font->type3, uncertain, state.font, text_to_page, state.rise});
}

std::optional<std::string> glyph_text(const ShownGlyph& glyph) {
    if (glyph.text) {
        return glyph.text;
    }
    const std::uint32_t cp = glyph.builtin_unicode;
    if (glyph.unmapped || !is_unicode_scalar(cp)) {
        return std::nullopt;
    }
    std::string out;
    kivora_base::append_utf8(out, static_cast<char32_t>(cp));
    return out;
}

std::optional<std::string> glyph_text(const Glyph& glyph) {
    if (const ShownGlyph* shown = glyph.shown()) {
        return glyph_text(*shown);
    }
    return std::nullopt;
}

} // namespace redaction_core::content
