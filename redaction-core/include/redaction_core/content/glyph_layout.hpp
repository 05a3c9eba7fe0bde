#pragma once
// Laying out one text-showing operation (Tj, TJ, ', "): its strings split into character codes by the
// font's rules, each code's text, advance and page-space box, the position slack that untrusted widths
// leave, and how far each glyph's text can be trusted.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/text_state.hpp"
#include "redaction_core/font/font.hpp"

#include "saprel/object.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace redaction_core::content {

// The builtin_unicode value of a glyph when the font says nothing for its code.
inline constexpr std::uint32_t kNoBuiltinUnicode = 0xFFFFFFFFu;

// Where a glyph's outline lies on the page, when the font program's outlines are known.
struct PlacedOutline {
    std::shared_ptr<const font::CodeOutlines> outlines;
    std::uint32_t code = 0;
    Matrix to_page; // glyph units (1/1000 em) to page space
    Rect baseline;  // the glyph's advance along the baseline at the rise, page space

    friend bool operator==(const PlacedOutline&, const PlacedOutline&) = default;
};

// Whether the glyph's ink, grown by `outset` all round (a stroke's reach), meets `region`: its place on
// the baseline does, or one of the outlines a renderer may draw for it does (a piece of its boundary, or
// the region lies inside its fill). Conservative: whatever cannot be decided (an unreadable outline,
// numbers that are not finite) meets.
bool outline_meets(const PlacedOutline& outline, const Rect& region, double outset);

// One shown character code.
struct ShownGlyph {
    std::string code;                // the code's bytes (1 to 4)
    std::optional<std::string> text; // UTF-8 text from the font's text map; none when it has no entry
    double advance = 0.0;            // pen movement in unscaled text-space units (scale applied)
    Rect bbox;                       // page space
    // The font's /BaseFont name when the embedded program lacks this code's glyph (never under Tr 3).
    std::shared_ptr<const std::string> missing_glyph_font;
    double position_slack = 0.0; // how far along the line this glyph's start may be off
    double pen = 0.0; // text-space x of the glyph's origin from the start of its show (y in vertical writing)
    std::uint32_t builtin_unicode = kNoBuiltinUnicode;
    bool unmapped = false; // the glyph's text cannot be trusted
    // Page space: what removal must cover (glyph_ink_box): the glyph's own ink and its place on the
    // baseline where the font knows the ink, else bbox together with the font's ink bound.
    Rect ink_box;
    // The unit square onto ink_box's text-space box as the page draws it, a parallelogram under a turned
    // or skewed text matrix (ink_box is its hull): removal and the region proof test the parallelogram.
    Matrix ink_frame;
    // Nothing is known of where this glyph's ink lies beyond bbox (font without outlines, standard
    // metrics or /FontBBox).
    bool ink_unknown = false;
    // The outline within ink_box, where the font program's outlines are known: removal follows it.
    std::optional<PlacedOutline> outline;
    // The font draws nothing for this code (Font::blank_codes).
    bool blank = false;
    // The font's glyph for this code paints only white of its own choosing (Font::white_codes).
    bool paints_white = false;
    // The font's glyph for this code is a bar over its cell, whatever text it stands for (Font::bar_codes).
    bool paints_bar = false;

    friend bool operator==(const ShownGlyph&, const ShownGlyph&) = default;
};

// A displacement along the line in unscaled text-space units (positive moves right, or up in vertical
// writing): a TJ number, or the separator placed between the operands of an ill-formed show.
struct GlyphGap {
    double amount = 0.0;

    friend bool operator==(const GlyphGap&, const GlyphGap&) = default;
};

// One entry of a laid-out show: a shown code or a gap.
struct Glyph {
    std::variant<ShownGlyph, GlyphGap> entry;

    bool is_gap() const noexcept { return std::holds_alternative<GlyphGap>(entry); }
    const ShownGlyph* shown() const noexcept { return std::get_if<ShownGlyph>(&entry); }
    ShownGlyph* shown() noexcept { return std::get_if<ShownGlyph>(&entry); }
    // The gap's amount; none for a shown code.
    std::optional<double> gap() const noexcept {
        if (const auto* g = std::get_if<GlyphGap>(&entry)) {
            return g->amount;
        }
        return std::nullopt;
    }

    friend bool operator==(const Glyph&, const Glyph&) = default;
};

// The layout of one operation before it is recorded.
struct LaidOutShow {
    std::vector<Glyph> glyphs;
    double advance = 0.0;        // pen movement of the whole operation, text space
    double position_slack = 0.0; // slack at the end of the operation
};

// One text-showing operation after layout.
struct TextShow {
    std::string operator_; // "Tj", "TJ", "'" or "\""
    std::vector<Glyph> glyphs;
    std::uint64_t op_index = 0;
    double font_size = 0.0;
    double horizontal_scale = 1.0;
    bool invisible = false;
    // Shown with a font of vertical writing: its glyphs are laid out down the page, and its advance and
    // gaps move the pen vertically.
    bool vertical = false;
    // Shown in a render mode that may stroke the glyph outlines: the ink may reach past the glyph boxes.
    bool stroked = false;
    // Shown with a Type 3 font (listed by its own reason when its geometry is uncertain).
    bool type3 = false;
    // Where renderers draw this show's glyphs is uncertain: the font's geometry is uncertain, or some glyph
    // has no known ink (ShownGlyph::ink_unknown).
    bool geometry_uncertain = false;
    // The font, and the text space at the show's start mapped to the page (Tm x CTM): a glyph's outline lies
    // at its pen and the rise, scaled by Tfs x Th and Tfs per em.
    SharedFont font;
    Matrix text_to_page{};
    double rise = 0.0;
};

// One code of a string with its advance.
struct SplitCode {
    std::string code;
    std::uint32_t value = 0; // the code's bytes read big-endian
    double advance = 0.0;
};

// The codes of a string in order: one byte each for a simple font; for a composite font, the length of
// the first code-space range that matches at each position (one byte when none does; never past the end).
std::vector<SplitCode> split_codes(const TextState& state, std::string_view bytes);

// The translation of text space by a show's advance: along x, or along y in vertical writing.
Matrix advance_translation(const TextState& state, double advance);

// The code's horizontal interval [x0, x1] in text space for a glyph that starts at `pen`.
struct Extent {
    double x0 = 0.0;
    double x1 = 0.0;
};
Extent glyph_extent(const TextState& state, std::uint32_t code_value, double pen, double advance);

// The page-space hull of the text-space box from x0 to x1 and from rise - 0.3 * Tfs to rise + 0.9 * Tfs,
// mapped through Tm x CTM.
Rect glyph_box(const TextState& state, const Matrix& ctm, double x0, double x1);

// A glyph's ink box in text space: its box in glyph units (the font's ink_boxes entry for the code, else
// its ink_bound) scaled by Tfs x Th horizontally and Tfs vertically and placed at the pen and the rise;
// none when the font knows nothing of the glyph's ink. A bound of the whole font counts on every side: any
// glyph may reach as far as it does, placed at the pen.
std::optional<Rect> glyph_ink_text_box(const TextState& state, std::uint32_t code_value, double pen);

// The page-space box that removal of a glyph must cover (ShownGlyph::ink_box), for the glyph of the code
// that starts at `pen` and moves it by `advance`. When the font knows the glyph's own ink
// (Font::ink_boxes_tight and an ink_boxes entry): the hull, through Tm x CTM, of that ink box and of the
// glyph's extent (glyph_extent) along the baseline at the rise, so that a region that misses both leaves the
// glyph alone however close it comes. Otherwise the extent over the whole line band (-0.3 .. 0.9 em, as
// glyph_box) united with whatever ink box the font gives (its ink_bound).
Rect glyph_ink_box(const TextState& state, const Matrix& ctm, std::uint32_t code_value, double pen,
                   double advance);

// Whether removal of the glyph answers for the region: its ink box grown by `outset` meets it and, where
// the outline is known, so does the outline (outline_meets).
bool glyph_meets(const ShownGlyph& glyph, const Rect& region, double outset);

// Tfs x Th when the font's widths are approximate and the code has no trusted width; otherwise 0.
double glyph_slack(const TextState& state, std::uint32_t code_value);

// Whether a code's text cannot be trusted; `visible` is the negation of render_mode_3.
bool glyph_unmapped(const font::Font& font, std::string_view code, bool visible);

// Lays out one operand (a String, or a TJ Array); none for any other kind.
std::optional<LaidOutShow> layout_operand(const TextState& state, const Matrix& ctm,
                                          const saprel::PdfObject& operand);

// Lays out a text-showing operation: the last operand when the show is well formed, otherwise every
// operand in turn (with separators). None when nothing could be laid out. The state is not changed.
std::optional<LaidOutShow> layout_text_show(const TextState& state, const Matrix& ctm, std::string_view op,
                                            std::span<const saprel::PdfObject> operands);

// Records the show when it holds at least one shown code, then moves Tm by the show's advance and takes
// over its final slack.
void push_text_show(std::vector<TextShow>& shows, TextState& state, std::uint64_t op_index,
                    std::string_view op, LaidOutShow show, const Matrix& ctm = Matrix::identity());

// The text a glyph stands for: its mapped text; else, when it is trusted and its builtin Unicode value is
// a Unicode scalar, that scalar as UTF-8; else none.
std::optional<std::string> glyph_text(const ShownGlyph& glyph);
// A gap carries no text.
std::optional<std::string> glyph_text(const Glyph& glyph);

} // namespace redaction_core::content
