#pragma once
// How a screen renderer draws a colour set in a colour space that is not a device space, as far as its
// lightness goes: an ICC-based space as the device space of as many components (CalGray and CalRGB alike),
// a Lab space through XYZ to RGB, an Indexed space through its lookup table into its base space, and a
// Separation or DeviceN space through its tint transform into its alternate space. Only the test for text no
// reader shows reads these luminances; the cover tests keep such spaces as unknown.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "redaction_core/content/paint_resources.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::content {

struct DrawnColourSpace;

// The space `space` (a colour space array, resolved) as it is drawn; null for a space this does not
// follow (Pattern, an Indexed space named by its base's resource name, ...) or a malformed one.
std::shared_ptr<const DrawnColourSpace> drawn_colour_space(const saprel::PdfDocument& doc,
                                                           const saprel::PdfObject* space);

// The luminance of the colour `values` as drawn, by the formula the device spaces use (colour_luminance);
// none when the values do not fit the space or the tint transform gives no answer. Where renderers differ
// (an Indexed colour between two entries; the /All colourant) it is the lightest of their colours.
std::optional<double> drawn_luminance(const DrawnColourSpace& space, std::span<const double> values);

// How many components a colour set in the space has.
std::size_t drawn_components(const DrawnColourSpace& space);
// The same for a device space (Other counts as one component, as DeviceGray).
std::size_t device_components(ColourSpaceClass cls);

// Whether `space` (resolved) is an Indexed space whose base is a name other than a device space's
// (DeviceGray, DeviceRGB, DeviceCMYK or their short names): some renderers look such a name up among the
// colour space resources and others refuse the space, so what it draws is in dispute.
bool indexed_base_disputed(const saprel::PdfDocument& doc, const saprel::PdfObject* space);

// The most steps one luminance of the space takes to compute (see function_cost).
std::uint64_t drawn_cost(const DrawnColourSpace& space);

// The luminance of the colour a space starts with when chosen: the first entry of an Indexed space, full
// tints of a Separation or DeviceN space, zero components of an ICC-based one.
std::optional<double> drawn_initial_luminance(const DrawnColourSpace& space);

} // namespace redaction_core::content
