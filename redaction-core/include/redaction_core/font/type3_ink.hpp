#pragma once
// Where the glyph procedures of a Type 3 font paint. Renderers run a glyph's procedure in glyph space
// (through /FontMatrix, the font size, the horizontal scale, the rise, Tm and the CTM) and draw whatever it
// paints, not clipped to /FontBBox, so a box for the glyph comes from tracing its procedure: the points of
// its filled and stroked paths (strokes grown by their line width and miter limit), its images' unit
// squares, its forms' /BBox and the clip its shadings paint, each through the procedure's own cm. A
// procedure that shows text, paints a shading outside any clip of its own, strokes with a line width it did
// not set itself, uses a graphics-state dictionary, has ill-formed operands or cannot be read has no known
// ink. What a procedure paints is also sampled on a grid of cells over it (fills by their rule, strokes as
// outlines, clips, image samples, shadings, the content of forms, past graphics-state dictionaries
// that set no more than line widths) to tell whether a reader sees one solid bar or blob of one colour there
// (Type3Ink::bars).
//
//     Type3Ink ink = trace_type3_ink(doc, font_dict);
//     if (ink.bound) { /* every glyph of the font paints inside it */ }

#include "redaction_core/font/glyph_ink.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>

namespace redaction_core::font {

// Most operations of one font's glyph procedures traced; procedures beyond it have no known ink.
inline constexpr std::uint64_t kMaxType3TracedOperations = 200000;
// Most glyph procedures of one font traced.
inline constexpr std::size_t kMaxType3Procedures = 4096;
// Most work (cells and edge crossings) spent sampling one font's glyph procedures on grids to tell bars;
// procedures past it are not taken as bars.
inline constexpr std::uint64_t kMaxType3SamplingWork = std::uint64_t{1} << 26;

struct Type3Ink {
    // Boxes in the layout's glyph units (glyph space through /FontMatrix, times units_per_em) by code:
    // the union of what the procedures a renderer may pick for the code paint ({0 0 0 0} for none).
    // Absent for a code whose procedures' ink is not known.
    std::map<std::uint32_t, InkBox> by_code;
    // The union over every glyph procedure of the font, when all of them are known.
    std::optional<InkBox> bound;
    // Codes whose procedures all begin with d0 and paint, in every stroke and fill, only white that they
    // chose themselves (g, rg, k and their stroking forms): on the white page such a glyph shows nothing,
    // whatever colour the text is drawn in.
    std::set<std::uint32_t> white_codes;
    // Codes a procedure of which paints one solid box or blob of one colour, whatever shapes it is made of:
    // the largest box of sampled cells all of one colour, or the box of the blob of that colour around it
    // when each of the blob's rows and columns is one run of cells and it fills most of its box (a filled
    // ellipse, a rounded rectangle). In the units of by_code; also for a code whose ink box is not known.
    // Such a glyph shows a bar, whatever it stands for.
    std::map<std::uint32_t, InkBox> bars;
    // /FontMatrix is not six finite numbers with a positive normal first element and no vertical
    // component of the advance: renderers move the pen or place the glyphs otherwise than the layout does.
    bool matrix_unusable = false;
};

// Traces the glyph procedures of a Type 3 font dictionary. `units_per_em` is the font's (1 / FontMatrix[0]).
Type3Ink trace_type3_ink(const saprel::PdfDocument& doc, const saprel::Dictionary& font, double units_per_em);

// Where the operations after a glyph procedure's leading d0 or d1 begin (numbers and comments before it),
// and whether it is d0; at 0 when the procedure does not begin with one. The content parser reads
// operators of letters only, so "d1" would read as d and a number that joins the next operation's
// operands; d0 and d1 paint nothing.
struct ProcedureMetrics {
    std::size_t end = 0;
    bool coloured = false; // d0: the procedure's own colours are painted
};
ProcedureMetrics after_glyph_metrics(std::span<const std::uint8_t> bytes);

} // namespace redaction_core::font
