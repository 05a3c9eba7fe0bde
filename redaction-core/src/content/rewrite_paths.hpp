#pragma once
// The path pass of the content rewriter: walks the operations with the path graphics state (CTM, line
// width, miter limit and their q/Q stack), builds each path as Subpath values and, for every unclipped
// painted path that meets a region, records the operations that replace it.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/paint_resources.hpp"
#include "redaction_core/content/rewrite.hpp"
#include "saprel/content.hpp"

namespace redaction_core::content::rewrite_detail {

// The operations that replace input operations first_index ..= paint_index.
struct PathReplacement {
    std::vector<saprel::ContentOperation> operations;
    std::uint64_t paint_index = 0;
};

// The outset recorded for a stroked show whose line width is not known.
inline constexpr double kUnknownStrokeOutset = 1000000.0;

struct PathScan {
    // Keyed by the index of the path's first construction operation.
    std::unordered_map<std::uint64_t, PathReplacement> replacements;
    // ClippedPath and InsideReplacedPath entries, in the order they were found.
    std::vector<KeptOperation> kept;
    // Shadings (sh) that may paint into a region and are kept as they are: nothing is known to clip them,
    // or they could not be drawn again around the regions (see cut_shading). The region is the first met.
    std::vector<KeptOperation> shadings;
    bool cut_limit_reached = false;
    // Index of each text-showing operation -> how far, in page space, a stroked glyph outline reaches past
    // the glyph's ink there: half the line width scaled by the CTM and the miter limit (1,000,000 when the
    // line width is unknown).
    std::unordered_map<std::uint64_t, double> text_stroke_outsets;
    // The same for the stroke all round the outline alone: half the line width scaled by the CTM, without
    // the miter spikes of sharp corners.
    std::unordered_map<std::uint64_t, double> text_stroke_half_widths;
};

// The first region (in list order) that the box meets, closed test; none when it meets none.
std::optional<std::uint64_t> first_region_met(const Rect& box, std::span<const RegionRect> regions);
// How close to a region a glyph's ink may come and still stay, in page space. A glyph whose ink only
// touches a region's edge (the next glyph after a word, when the region is the word's box as readers give
// it) lands on either side of that edge by rounding alone, and the proof reads its place from the
// rewritten content, where a spacing number stands for the removed glyphs: it is removed with the glyphs
// under the region, so that what stays keeps a margin every reading sees.
inline constexpr double kEdgeContact = 1e-3;

// The first region the glyph's ink, grown by `outset`, meets (glyph_meets) or comes within kEdgeContact of.
std::optional<std::uint64_t> first_region_met(const ShownGlyph& glyph, double outset,
                                              std::span<const RegionRect> regions);

// `text_regions` maps the index of each text-showing operation whose glyphs meet a region to that region's
// index; it decides which text shows standing inside a replaced path are reported. The line width, miter
// limit and joins start as `initial_state` gives them (a form inherits those at its Do).
PathScan scan_paths(std::span<const saprel::ContentOperation> operations, std::span<const RegionRect> regions,
                    const PaintResources* paint_context, const Matrix& initial_ctm,
                    const std::unordered_map<std::uint64_t, std::uint64_t>& text_regions,
                    const TextStateSnapshot& initial_state);

} // namespace redaction_core::content::rewrite_detail
