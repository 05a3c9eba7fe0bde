#pragma once
// The test of invisible text against the images it may lie over: a glyph that shows something and whose
// centre lies outside every image box (widened by a tolerance) is text no image explains.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/glyph_layout.hpp"

#include <span>
#include <string_view>

namespace redaction_core::inspect {

// True when the text holds a character that is neither Unicode white space nor invisible (format
// characters and default-ignorable code points); invalid UTF-8 counts as a visible U+FFFD.
bool has_visible_character(std::string_view utf8);

// Whether the glyph counts as text no box explains. A glyph that shows nothing gives false; a glyph whose
// box is not finite, or an empty box list, gives true; otherwise true unless the glyph's centre lies in
// some box widened by e = clamp(max(width, height) / 2, 1, 20) + clamp(slack, 0, 50) on every side.
bool glyph_outside_boxes(std::span<const content::Rect> boxes, const content::ShownGlyph& glyph);

} // namespace redaction_core::inspect
