#include "redaction_core/content/pixel_rect.hpp"

#include <algorithm>
#include <cmath>

namespace redaction_core::content {
namespace {

// A pixel coordinate: negatives and NaN become 0, values past 32 bits saturate.
std::uint32_t to_pixel(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::optional<PixelRect> region_pixel_rect(const Matrix& placement, std::uint32_t width, std::uint32_t height,
                                           const Rect& region) {
    const double left = (region.x0 - placement.e) / placement.a;
    const double right = (region.x1 - placement.e) / placement.a;
    const double bottom = (region.y0 - placement.f) / placement.d;
    const double top = (region.y1 - placement.f) / placement.d;
    // Written so that a NaN comparison never rejects.
    if (bottom >= 1.0 || left >= 1.0 || right <= 0.0 || top <= 0.0) return std::nullopt;

    const double w = width;
    const double h = height;
    // std::max / std::min with the number first keep a NaN operand out of the result only on one side;
    // spell the clamps out so a NaN stays NaN and becomes 0 in to_pixel.
    const double l = left < 0.0 ? 0.0 : left;
    const double r = right > 1.0 ? 1.0 : right;
    const double t = top > 1.0 ? 1.0 : top;
    const double b = bottom < 0.0 ? 0.0 : bottom;
    PixelRect rect;
    rect.x0 = to_pixel(std::floor(l * w));
    rect.x1 = std::min(to_pixel(std::ceil(r * w) + 1.0), width);
    rect.y0 = to_pixel(std::floor((1.0 - t) * h));
    rect.y1 = std::min(to_pixel(std::ceil((1.0 - b) * h) + 1.0), height);
    if (!(rect.x0 < rect.x1 && rect.y0 < rect.y1)) return std::nullopt;
    return rect;
}

} // namespace redaction_core::content
