#pragma once
// Where a font's glyphs put ink, in glyph units: measured from the outlines of an embedded program
// (FreeType, unscaled and unhinted, so the answer is the drawn outline and not a declared box), taken from
// the standard-font metrics, or, failing both, the descriptor's /FontBBox. Glyph layout places these boxes
// with the full text matrix; a glyph of which nothing is known makes its show's extent uncertain.

#include "redaction_core/font/encoding_names.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace redaction_core::font {

// A box in glyph units (1/1000 em for every font but Type 3), x0 <= x1 and y0 <= y1.
struct InkBox {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    friend bool operator==(const InkBox&, const InkBox&) = default;
};

// The smallest box holding both.
InkBox ink_union(const InkBox& a, const InkBox& b);

// One piece of a glyph's outline in glyph units (1/1000 em): a line (2 points), a quadratic (3) or a
// cubic (4) Bézier curve, from its first point to its last.
struct OutlinePiece {
    struct Point {
        double x = 0;
        double y = 0;
    };
    std::uint8_t points = 0;
    std::array<Point, 4> p{};
};

// A glyph's outline, its contours closed, as pieces in order.
using GlyphOutline = std::vector<OutlinePiece>;

struct FlatGlyphOutline;

// The outlines of one program's glyphs, read on demand (only glyphs near a region are ever asked for)
// from one FreeType face of the program, which it shares with the measurement that made it. Safe to use
// from several threads.
//
// Two readings, on purpose: removal asks glyph() for every way a renderer may place the glyph, as exact
// curves, since it must not keep a glyph that touches a region; the cover test asks flat() for the outline
// as stored, its curves flattened and with its fill rule, since it judges what a glyph's ink hides.
class ProgramOutlines {
public:
    explicit ProgramOutlines(std::shared_ptr<const std::vector<std::uint8_t>> program);
    ~ProgramOutlines();
    ProgramOutlines(const ProgramOutlines&) = delete;
    ProgramOutlines& operator=(const ProgramOutlines&) = delete;

    // Every way a renderer may draw the glyph: its outline as the program stores it and, for a TrueType
    // glyph, the same outline where its 'hmtx' side bearing places it. Empty for a glyph without outline
    // points (it draws nothing); none when the glyph cannot be read as an outline.
    std::optional<std::vector<GlyphOutline>> glyph(std::uint32_t glyph_id) const;

    // The glyph as the program stores it (unscaled, unhinted, as its ink was measured), flattened; none
    // when it does not load as an outline or has more than kMaxOutlinePoints points once flattened. Not
    // kept: the cover test keeps what it asks for.
    std::optional<FlatGlyphOutline> flat(std::uint32_t glyph_id) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Most glyphs of one program whose outlines are measured; a larger program is measured no further and
// counts as unknown.
inline constexpr std::size_t kMaxMeasuredGlyphs = 65536;

// The outline boxes of a font program, in 1/1000 em.
struct ProgramInk {
    std::vector<std::optional<InkBox>> by_glyph; // by glyph id; none for a glyph without outline points
    std::optional<InkBox> all;                   // the union over every glyph
    // One-byte codes of a simple font: every glyph id a renderer may draw for the code (the glyph its
    // /Encoding name names, the glyph the name's Unicode value maps to, the glyphs the program's own
    // character maps give the code), without repeats; empty when none resolves.
    std::vector<std::vector<std::uint32_t>> code_glyphs;
    // By glyph id: the glyph loads as an outline without a single point, so renderers draw nothing for it.
    std::vector<bool> blank;
    // CID-keyed programs: the glyph id of each CID the program's charset names.
    std::map<std::uint32_t, std::uint32_t> cid_glyphs;
    bool cid_keyed = false;
    // The glyphs' outlines themselves, read from the measured program (the only copy kept of it).
    std::shared_ptr<const ProgramOutlines> outlines;
};

// Where a font's codes find their outlines in the measured program.
struct CodeOutlines {
    enum class Lookup : std::uint8_t {
        SimpleCodes, // one-byte codes: ProgramInk::code_glyphs
        CidToGid,    // CIDs through cid_to_gid
        CidKeyed,    // CIDs through ProgramInk::cid_glyphs
    };
    std::shared_ptr<const ProgramInk> program;
    Lookup lookup = Lookup::SimpleCodes;
    std::vector<std::uint32_t> cid_to_gid;

    // The glyph ids a renderer may draw for the code; empty when none is known.
    std::vector<std::uint32_t> glyphs(std::uint32_t code) const;
};

// The union of the outline boxes of the glyphs; none when the list is empty or some glyph's ink is not
// known (not blank and without a measured outline). Blank glyphs add nothing; glyphs that are all blank
// give the empty box at the origin.
std::optional<InkBox> glyphs_ink(const ProgramInk& ink, std::span<const std::uint32_t> glyphs);

// Measures the program (a bare CFF, Type 1 or TrueType/OpenType program). `code_names` gives the glyph
// name of each one-byte code where the font's /Encoding names one; codes without a name are resolved
// through the program's own character maps. None when FreeType refuses the program or it holds more
// than kMaxMeasuredGlyphs glyphs. The answer is kept for the process: a program (with the same code
// names) seen again, as when every page loads the same font, is not measured again.
std::shared_ptr<const ProgramInk> measure_program_ink(std::span<const std::uint8_t> program,
                                                      const EncodingNames* code_names);

// A glyph's outline in 1/1000 em with its curves flattened: closed contours and the rule that fills them.
struct OutlinePoint {
    double x = 0;
    double y = 0;
};
struct FlatGlyphOutline {
    std::vector<std::vector<OutlinePoint>> contours;
    bool even_odd = false;
};

// Most points one flattened outline may have; a glyph with more is not read.
inline constexpr std::size_t kMaxOutlinePoints = 4096;

// The outline of a glyph of the measured program, as ProgramOutlines::flat reads it.
std::optional<FlatGlyphOutline> glyph_outline(const ProgramInk& ink, std::uint32_t glyph);

// The /FontBBox of the font's descriptor (the descendant's for a composite font), normalised; none when
// absent, malformed, not finite or without area.
std::optional<InkBox> descriptor_font_bbox(const saprel::PdfDocument& doc, const saprel::Dictionary& font);

} // namespace redaction_core::font
