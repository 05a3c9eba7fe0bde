#pragma once
// Clearing the pixels of an image XObject under redaction regions: the covered pixels become black in the
// decoded samples, and the image object is stored again as plain 8-bit samples without filters, so no
// decoder, filter or mask can bring them back. The caller hands in a copy of the image private to one
// page; an image that cannot be analysed exactly is refused and left unchanged.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "redaction_core/analysis/image_analysis.hpp"
#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/rewrite.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

// One cleared rectangle: the image's resource name, the region that caused it and the pixels.
struct PixelClear {
    std::string name;
    std::uint64_t region = 0;
    PixelRect rect;

    friend bool operator==(const PixelClear&, const PixelClear&) = default;
};

// Upright and axis-aligned: a and d positive, b and c negligible next to them.
bool is_upright_placement(const content::Matrix& m);

// Clears the pixels each region covers in the image `id` placed by `placement`, then rewrites the image.
// One PixelClear per region that covers a pixel, in region order; a refusal leaves the object unchanged.
// A JPEG decoded ahead in `ahead` is taken from there.
std::expected<std::vector<PixelClear>, ImageRefusal> redact_image(saprel::PdfDocument& doc, saprel::ObjectId id,
                                                                  const std::string& name,
                                                                  const content::Matrix& placement,
                                                                  std::span<const content::RegionRect> regions,
                                                                  JpegDecodesAhead* ahead = nullptr);

} // namespace redaction_core::engine
