/*
 * Decides whether a glyph that shows something lies outside a set of boxes. The glyph's text, or
 * its raw code bytes when it has no text, settles whether it counts at all; its centre is then
 * tested against each box, widened by a margin that grows with the glyph.
 */
#include "redaction_core/inspect/glyph_outside_boxes.hpp"

#include "base/invisible.hpp"
#include "base/utf.hpp"
#include "saprel/char_class.hpp"

#include <algorithm>
#include <cmath>

namespace redaction_core::inspect {

namespace {

bool code_shows_something(std::string_view code) {
    return std::any_of(code.begin(), code.end(), [](char byte) { return !saprel::is_pdf_white_space(byte); });
}

} // namespace

bool has_visible_character(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t c = kivora_base::next_code_point_lossy(utf8, i);
        if (!kivora_base::is_invisible_character(c) && !kivora_base::is_unicode_white_space(c)) {
            return true;
        }
    }
    return false;
}

bool glyph_outside_boxes(std::span<const content::Rect> boxes, const content::ShownGlyph& glyph) {
    const std::optional<std::string> text = content::glyph_text(glyph);
    const bool counts = text ? has_visible_character(*text) : code_shows_something(glyph.code);
    if (!counts) {
        return false;
    }
    const content::Rect& b = glyph.bbox;
    const double width = b.x1 - b.x0;
    const double height = b.y1 - b.y0;
    // A glyph whose box is not finite cannot be placed, and with no boxes nothing can hold it, so
    // a glyph that counts is reported as outside.
    if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(width) || !std::isfinite(height) ||
        boxes.empty()) {
        return true;
    }
    const double slack =
        std::isfinite(glyph.position_slack) ? std::clamp(glyph.position_slack, 0.0, 50.0) : 0.0;
    // A 10 by 12 glyph without slack gets a margin of 6, so a centre up to 6 units beyond a box
    // edge still counts as inside.
    const double e = std::clamp(std::max(width, height) * 0.5, 1.0, 20.0) + slack;
    const double cx = b.x0 + width * 0.5;
    const double cy = b.y0 + height * 0.5;
    for (const content::Rect& box : boxes) {
        if (cx >= box.x0 - e && cx <= box.x1 + e && cy >= box.y0 - e && cy <= box.y1 + e) {
            return false;
        }
    }
    return true;
}

} // namespace redaction_core::inspect
