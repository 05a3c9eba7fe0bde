#pragma once
// Where an image paints opaquely over what lies beneath it, for the covered-text check: an image without
// masks paints its whole unit square; a stencil mask, an explicit mask, a soft mask or a colour-key mask
// paints only where its samples let the image through fully. The samples are read into a grid of at most
// kMaxOpacityCells cells a side (a cell counts as opaque when at least half of its samples are); a mask
// that cannot be read counts as painting everywhere, so an unknown mask never hides a cover.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/paint_record.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <cstdint>
#include <vector>

namespace redaction_core::detect {

inline constexpr std::uint32_t kMaxOpacityCells = 64;
// Most decoded bytes read for one mask or colour-keyed image.
inline constexpr std::uint64_t kMaxMaskBytes = 67108864;
// A soft-mask sample at or above this share of its maximum counts as opaque.
inline constexpr double kOpaqueAlpha = 0.95;

// Rectangles of the unit square (y up, as the image is placed) where the image paints opaquely; disjoint.
struct ImageOpacity {
    std::vector<content::Rect> opaque;
};

// `data` is the image: an image XObject's stream, or an inline image's dictionary (abbreviated keys and
// filter names read too) with the data it carries.
ImageOpacity image_opacity(const saprel::PdfDocument& doc, const saprel::Stream& data);

// The paint record of an image placed with `ctm` at drawing-order `key`: its opaque area on the page, with
// no known colour. None when it paints nothing opaquely.
std::optional<content::PaintRecord>
image_cover_record(const ImageOpacity& opacity, const content::Matrix& ctm, std::vector<std::uint64_t> key);

} // namespace redaction_core::detect
