#pragma once
// Font: what text measurement needs of a page font - how strings split into codes, the width and text of
// each code, and how far those answers can be trusted. load_font builds one from a font dictionary and
// never fails: whatever cannot be read keeps its default and the trust flags say so.
//
//     Font f = load_font(doc, font_dict);
//     if (f.text_map && !f.tounicode_unreliable) { ... }   // text of each code value

#include "redaction_core/font/glyph_ink.hpp"
#include "redaction_core/font/tounicode.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace redaction_core::font {

// Horizontal ink extent of a glyph in glyph units.
struct InkExtent {
    double xmin = 0;
    double xmax = 0;
    friend bool operator==(const InkExtent&, const InkExtent&) = default;
};

// Codes whose text is mapped but whose drawn glyph may be missing or differ from that text.
struct MissingGlyphs {
    using CodeSet = std::set<std::pair<std::uint8_t, std::uint32_t>>; // composite: (code length, value)
    using CodeFlags = std::array<bool, 256>;                          // simple: one flag per code

    std::shared_ptr<const std::string> font_name; // /BaseFont bytes, empty when absent
    std::variant<CodeSet, CodeFlags> codes;

    // True when the code (1 to 4 bytes, given as length and big-endian value) is listed.
    bool holds(std::size_t code_length, std::uint32_t code_value) const;
};

// The metrics of one glyph in vertical writing, in glyph units (the CIDFont's /W2, else its /DW2): the
// vertical displacement w1y (negative moves down the page) and the position vector (vx, vy) from the
// glyph's horizontal origin to its vertical origin, which renderers put at the pen.
struct VerticalMetric {
    double w1y = -1000;
    std::optional<double> vx; // none: half the glyph's horizontal width
    double vy = 880;
    friend bool operator==(const VerticalMetric&, const VerticalMetric&) = default;
};

// Table of 256 values by one-byte code: a Unicode scalar, or all bits set where the font says nothing.
using BuiltinUnicode = std::array<std::uint32_t, 256>;

struct Font {
    std::vector<CodeSpaceRange> code_space_ranges;  // composite fonts only
    std::map<std::uint32_t, double> widths;         // trusted widths in glyph units by code value
    std::map<std::uint32_t, InkExtent> ink_extents; // from the standard-font metrics only
    double default_width = 600;
    double units_per_em = 1000;
    std::optional<TextMap> text_map;
    std::optional<BuiltinUnicode> builtin_unicode; // simple fonts
    std::optional<MissingGlyphs> missing_glyphs;
    bool composite = false;
    bool encoding_untrusted = false;
    bool approximate_widths = false;
    bool tounicode_unreliable = false;
    bool text_from_encoding = false;
    // Vertical writing (Identity-V, a -V CMap, WMode 1): glyphs are laid out down the page, each moved by
    // its position vector and advancing by its vertical displacement (vertical_metrics). A font whose
    // code-to-CID mapping is not trusted, or that has no descendant, has uncertain geometry.
    bool vertical = false;
    // By code value (the CID under an identity encoding): /W2 entries; other codes take
    // default_vertical (/DW2) with vx half their width.
    std::map<std::uint32_t, VerticalMetric> vertical_metrics;
    VerticalMetric default_vertical;
    // A Type 3 font: its glyphs are what their procedures paint (traced into ink_boxes, type3_ink.hpp).
    bool type3 = false;
    // Ink boxes in glyph units by code value: measured from the embedded program's outlines (simple fonts),
    // traced from Type 3 glyph procedures, or taken from the standard-font metrics.
    std::map<std::uint32_t, InkBox> ink_boxes;
    // The ink_boxes entries hold each glyph's own ink, as renderers draw it: outlines of the embedded
    // program, traced Type 3 procedures, or a standard font's metrics with room for the substitute a
    // renderer draws. Glyph layout then bounds such a glyph by that box and its place on the baseline
    // alone; otherwise (a substitute for an unknown font) the box also spans the whole line band.
    bool ink_boxes_tight = false;
    // The embedded program's outlines, where the ink_boxes entries were measured from them: removal then
    // follows a glyph's outline itself rather than its box.
    std::shared_ptr<const CodeOutlines> outlines;
    // A box that holds the ink of every glyph of the font: the union of the embedded program's outlines,
    // of the standard font's glyph boxes, or else the descriptor's /FontBBox. Used for codes without an
    // entry in ink_boxes.
    std::optional<InkBox> ink_bound;
    // Codes (code values, CIDs for a composite font) whose glyph in the embedded program is drawn without a
    // single outline point, other than the missing glyph (glyph 0), and codes of a Type 3 font whose glyph
    // procedures are known to paint nothing: text shown with them leaves no ink.
    std::set<std::uint32_t> blank_codes;
    // Codes of a Type 3 font whose glyph procedures paint only in white of their own choosing
    // (Type3Ink::white_codes).
    std::set<std::uint32_t> white_codes;
    // Codes of a Type 3 font whose glyph is a bar (Type3Ink::bars) filling most of its cell: at least
    // kBarCellWidthShare of its advance and kBarCellHeightShare of the em, or whose ink lies in a band less
    // than kLineInkHeightShare of the em high (a line or a dot). A letter shown with it is not shown at all.
    std::set<std::uint32_t> bar_codes;
    // Renderers may place or draw this font's glyphs elsewhere than the layout does (nothing is known of
    // their ink, or the font dictionary is read differently by different readers): while there are
    // regions, its shows are listed rather than trusted.
    bool geometry_uncertain = false;
    // The embedded program whose outlines were measured for ink_boxes, to read a glyph's outline from
    // (glyph_outline); and, for a composite font over a TrueType program, the glyph id of each CID.
    std::shared_ptr<const ProgramInk> program_ink;
    std::shared_ptr<const std::vector<std::uint32_t>> cid_glyph_ids;
};

// The glyphs of the embedded program that renderers may draw for a code (code value; CID for a composite
// font), as ink_boxes measured them; empty when the font has no measured program or the code no glyph.
std::vector<std::uint32_t> code_glyph_ids(const Font& font, std::uint32_t code);

// The vertical metric of a code of a font of vertical writing, its vx always given.
VerticalMetric vertical_metric(const Font& font, std::uint32_t code);

// The font of a text operation that names no loaded font: no ranges or widths, default width 600,
// 1000 units per em, approximate widths.
Font default_font();

// One range from 00 00 to FF FF.
std::vector<CodeSpaceRange> identity_code_space();

// Largest width map and most width assignments read from a composite font's /W array; wider ranges
// are ignored.
inline constexpr std::size_t kMaxWidthEntries = 0x20000;
inline constexpr std::size_t kMaxWidthAssignments = 0x80000;
inline constexpr std::int64_t kMaxWidthRangeSpan = 0x20000;

// How much of a glyph's cell a Type 3 bar fills (Font::bar_codes): a letter's own upright stroke (a sans
// serif I or l, drawn as a box) fills far less of its advance.
inline constexpr double kBarCellWidthShare = 0.7;
inline constexpr double kBarCellHeightShare = 0.4;
// Ink of a Type 3 glyph lower than this share of the em is no letter's (a letter stands at least its
// x-height, near half the em): a line or a dot.
inline constexpr double kLineInkHeightShare = 0.15;

// Builds the font of a font dictionary (Type1, MMType1, TrueType, Type3 or Type0 with one CIDFont).
Font load_font(const saprel::PdfDocument& doc, const saprel::Dictionary& font_dict);

} // namespace redaction_core::font
