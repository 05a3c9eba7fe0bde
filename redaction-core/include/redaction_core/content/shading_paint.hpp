#pragma once
// Where a shading paints and in which colours, place by place. A shading is read once (its colour space,
// functions, geometry, and for a mesh its triangles and patches); placed on the page by the matrix that
// takes its space there (the CTM at sh, or a shading pattern's matrix), it tells the colours it paints at
// the points of a box as renderers draw them in RGB: an axial shading along its axis, a radial one at the
// largest parameter whose circle passes through the point, a function-based one through its /Matrix, a
// mesh by the cells that hold the point. Nothing is painted outside the /Domain unless /Extend says so, nor
// outside /BBox; the /Background is painted there (a pattern fill paints it; of a shading painted by sh,
// MuPDF paints it and poppler does not, so text on it is hidden from some readers). Whatever is not read
// gives no answer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "redaction_core/content/drawn_colour.hpp"
#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/paint_record.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::content {

// A shading's colour space as read for its colours: a device space of 1, 3 or 4 components, or a space
// renderers draw through one (drawn_colour_space) of which only the lightness is read.
struct ShadingSpace {
    std::size_t device = 0;
    std::shared_ptr<const DrawnColourSpace> drawn;

    // How many components a colour of the space has; 0 for a space not read.
    std::size_t components() const;
};
ShadingSpace shading_space(const saprel::PdfDocument& doc, const saprel::PdfObject* space);

// Colours of a shading gathered channel by channel in RGB; in a space known only by its lightness, the
// least and the greatest luminance, of which only all black or all white (within kShadingGreyTolerance)
// is a known colour.
class ShadingColourGather {
public:
    explicit ShadingColourGather(const ShadingSpace& space) : space_(space) {}
    bool add(std::span<const double> colour);
    void add(const ColourRange& rgb);
    std::optional<ColourRange> range() const;

private:
    const ShadingSpace& space_;
    ColourRange range_{{1, 1, 1}, {0, 0, 0}};
};

struct ShadingModel;

// Most cells (triangles or patches) of one mesh shading read; a mesh with more is not read.
inline constexpr std::size_t kMaxShadingCells = 16384;
// Bytes of a mesh shading's stream read.
inline constexpr std::uint64_t kMaxShadingStreamBytes = 4194304;
// Points a side of the grid at which a box's colours are sampled, and steps along an axial shading's
// parameter across the box.
inline constexpr int kShadingBoxSamples = 5;
inline constexpr int kShadingAxisSteps = 16;
// Function steps one page may spend on sampled colours; past them a box's colours are not known.
inline constexpr std::uint64_t kMaxShadingWork = 1ULL << 24;

// The shading (a dictionary, or a stream for a mesh) as read for its colours; null when it is not one
// this reads (an unknown type or space, a function or data over a limit or malformed).
std::shared_ptr<const ShadingModel> read_shading(const saprel::PdfDocument& doc,
                                                 const saprel::PdfObject* shading);

// A shading placed on the page.
struct PlacedShading {
    std::shared_ptr<const ShadingModel> model;
    Matrix to_page; // the shading's space to page space
};

// The colours the placed shading paints at the points of `box` (page space), sampled: the corners, a
// grid of kShadingBoxSamples a side, and for an axial shading the parameter's whole span across the box.
// None when some point is left unpainted, a colour is not known, or `work` (function steps left) runs out.
std::optional<ColourRange> shading_colours_in(const PlacedShading& shading, const Rect& box,
                                              std::uint64_t& work);

// The colours a shading paints anywhere it paints, sampled across its domain; none where they are not
// read (see shading_colours_in).
std::optional<ColourRange> shading_colours_everywhere(const ShadingModel& model);

} // namespace redaction_core::content
