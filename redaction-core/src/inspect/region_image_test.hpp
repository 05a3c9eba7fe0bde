#pragma once
// The image test of the region proof: an image placed over a region passes only when it is upright and
// every pixel under the region is the fill pixel of its colour model.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/inspect/geom_verify.hpp"

#include "saprel/document.hpp"

#include <optional>
#include <string>

namespace redaction_core::inspect {

// None when the placed image is proven to show only fill pixels inside the region; otherwise the reason.
std::optional<std::string> image_region_failure(const saprel::PdfDocument& doc, const GeomMark& mark,
                                                const content::Rect& region);

} // namespace redaction_core::inspect
