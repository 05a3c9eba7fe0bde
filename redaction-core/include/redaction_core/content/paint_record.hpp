#pragma once
// One painted area of a page as the paint interpreter records it: where it lies (box, polygons, the clip
// in force), when it was painted (order key) and the few colour and compositing facts that the cover
// tests need.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/paint_path.hpp"

namespace redaction_core::content {

// What path_bounds / path_shapes describe.
enum class PaintExtent : std::uint8_t {
    Bounds = 0,       // the whole painted path
    BoundsInRect = 1, // the whole painted path, inside exact_clip_rect
    Unknown = 2,      // nothing recorded (always so for strokes and shadings)
};

// A colour as set in a device space: grey, RGB or CMYK (1, 3 or 4 components, each in [0, 1]).
struct DeviceColour {
    std::uint8_t count = 1;
    std::array<double, 4> values{};
    friend bool operator==(const DeviceColour&, const DeviceColour&) = default;
};

// Whether two device colours lie in the same space with no component more than `tolerance` apart.
inline bool device_colours_close(const DeviceColour& a, const DeviceColour& b, double tolerance) {
    if (a.count != b.count) return false;
    for (std::size_t i = 0; i < a.count && i < a.values.size(); ++i) {
        if (!(std::abs(a.values[i] - b.values[i]) <= tolerance)) return false;
    }
    return true;
}

// A device colour as renderers draw it in RGB: grey as three equal components, CMYK as 1 - min(1, c + k).
inline std::array<double, 3> device_rgb(const DeviceColour& c) {
    if (c.count == 1) return {c.values[0], c.values[0], c.values[0]};
    if (c.count == 3) return {c.values[0], c.values[1], c.values[2]};
    const auto channel = [&](double v) { return 1.0 - std::min(1.0, v + c.values[3]); };
    return {channel(c.values[0]), channel(c.values[1]), channel(c.values[2])};
}

// Colours as renderers draw them in RGB, known to lie channel by channel between lo and hi.
struct ColourRange {
    std::array<double, 3> lo{0.0, 0.0, 0.0};
    std::array<double, 3> hi{1.0, 1.0, 1.0};
    friend bool operator==(const ColourRange&, const ColourRange&) = default;
};

struct PlacedShading;

struct PaintRecord {
    // Luminance of the paint colour when it is composited plainly; absent when unknown.
    std::optional<double> opaque_luminance;
    // The fill's device colour when it is composited plainly and was set in a device space; else absent.
    std::optional<DeviceColour> opaque_colour;
    // Inside a transparency group that is composited otherwise than plainly: the fill's device colour where
    // it is opaque within the group (normal blending at full alpha, no soft mask, identity transfer); what
    // the group then does, it does alike to all it holds.
    std::optional<DeviceColour> group_colour;
    PaintExtent extent = PaintExtent::Unknown;
    Rect exact_clip_rect{};                    // BoundsInRect only
    std::optional<Rect> path_bounds;           // box of the whole painted path
    std::vector<SharedPolygonSet> path_shapes; // the whole painted path's polygons (empty or one)
    // Operation indexes from the page's own content down to this operation, one per form level.
    std::vector<std::uint64_t> order_key;
    // Clip shapes this paint lies under; absent when the box alone describes the paint.
    std::optional<std::vector<SharedPolygonSet>> clip_shapes;
    SharedPolygonSet shape; // the painted area itself (fill polygons or stroke outline); may be null
    std::uint64_t operation_index = 0;  // index in the page's own content (outermost Do for form paints)
    Rect box{};                         // page-space box of the paint, after clipping where applied
    double device_fill_luminance = 0.0; // for fills, the last g/rg/k luminance; 0.5 for strokes, shadings
    bool highlight = false;             // a light, translucent or multiplied fill that hides nothing
    // A fill composited normally at this alpha, more than kSeeThroughAlpha and less than 1, on the same terms
    // as a highlight: it hides the text beneath only where too little of the text's difference from its
    // backdrop is left to see (translucent_mark_hides). Absent for every other paint.
    std::optional<double> translucent_alpha;
    bool fill = false; // a fill of a path (not a stroke, shading or image)
    // A shading (sh), or a fill with a shading pattern, composited plainly: the shading as placed on the
    // page, which tells the colours it paints place by place (shading_paint.hpp); null when not read.
    std::shared_ptr<const PlacedShading> shading;
};

} // namespace redaction_core::content
