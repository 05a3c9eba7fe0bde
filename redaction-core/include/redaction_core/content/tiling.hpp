#pragma once
// Tiling patterns (PatternType 1): the cell's content is drawn in pattern space, clipped to the cell's
// /BBox, and repeated every /XStep and /YStep; the pattern's /Matrix maps pattern space to the default
// space of the page (or form) that uses it, whatever the CTM at the fill. Which copies of the cell can meet
// a region is worked out in pattern space, where the copies are plain translations: a region is taken
// there as the bounding box of its image under the inverse /Matrix, so a skewed or rotated /Matrix widens
// the region (more of the cell counts as under it), never narrows it.

#include <cstddef>
#include <optional>
#include <vector>

#include "redaction_core/content/geometry.hpp"
#include "saprel/document.hpp"

namespace redaction_core::content {

struct TilingCell {
    Matrix matrix;        // pattern space -> the default space of the user (page or form)
    Rect bbox;            // the cell's clip, in pattern space
    double x_step = 0.0;  // |/XStep|, > 0
    double y_step = 0.0;  // |/YStep|, > 0

    friend bool operator==(const TilingCell&, const TilingCell&) = default;
};

// The cell of a tiling pattern's stream dictionary, with `base` (the user's default space in the caller's
// space) applied after its /Matrix. None when it is not PatternType 1, or its /BBox, /XStep, /YStep or
// /Matrix is missing or not finite, a step is zero, or the matrix cannot be inverted.
std::optional<TilingCell> tiling_cell(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                      const Matrix& base);

// The inverse of m, or none when it is singular or not finite.
std::optional<Matrix> matrix_inverse(const Matrix& m);

// Whether `box` (pattern space, clipped to the cell) is drawn into `region` (the user's space) by some copy.
bool tiling_meets(const TilingCell& cell, const Rect& box, const Rect& region);

// The copies of `region` in pattern space, shifted by whole steps, that meet the cell's /BBox: a box of the
// cell that meets none of them is drawn into the region by no copy. Where the copies would number more than
// `limit`, the whole /BBox stands for them.
std::vector<Rect> tiling_region_copies(const TilingCell& cell, const Rect& region, std::size_t limit);

} // namespace redaction_core::content
