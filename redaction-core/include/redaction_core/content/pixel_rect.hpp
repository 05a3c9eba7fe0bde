#pragma once
// The pixels of an image that a page-space region covers, for an image placed upright and axis-aligned.

#include <cstdint>
#include <optional>

#include "redaction_core/content/geometry.hpp"

namespace redaction_core::content {

// A half-open rectangle of image pixels: columns x0..x1-1 and rows y0..y1-1, row 0 the image's top row.
struct PixelRect {
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;

    friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The pixels of a width x height image, placed by `placement` (only a, d, e and f are read: the caller
// has checked that the placement is upright and axis-aligned), that `region` touches. The far edges
// (right, bottom) take one extra pixel; everything is clamped to the image. None when the region misses
// the image or covers no whole pixel column or row.
std::optional<PixelRect> region_pixel_rect(const Matrix& placement, std::uint32_t width, std::uint32_t height,
                                           const Rect& region);

} // namespace redaction_core::content
