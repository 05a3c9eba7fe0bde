#include "region_image_test.hpp"

#include "redaction_core/inspect/region_proof.hpp"

#include "saprel/object.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace redaction_core::inspect {

namespace {

std::string image_reason(const GeomMark& mark) {
    return fmt::format("image still renders {}into the region ({})", "recoverable content ", mark.message);
}

// Whether every sample of the image under the region equals the fill pixel. The image's samples cannot be
// decoded by this build yet, so nothing is proven.
bool image_pixels_are_fill(const saprel::PdfDocument&, saprel::ObjectId, const content::Matrix&,
                           const content::Rect&) {
    return false;
}

} // namespace

std::optional<std::string> image_region_failure(const saprel::PdfDocument& doc, const GeomMark& mark,
                                                const content::Rect& region) {
    if (!mark.image) return image_reason(mark);
    const auto object = saprel::lookup_object(doc, *mark.image);
    if (!object || (*object)->as_stream() == nullptr) {
        const saprel::PdfError error =
            object
                ? saprel::PdfError(saprel::PdfError::ObjectType{"Stream", saprel::object_kind_name(**object)})
                : object.error();
        return fmt::format("image dictionary could not be re-read ({}); region not proven clean ({})",
                           error.message(), mark.message);
    }
    const saprel::Stream& stream = *(*object)->as_stream();
    if (stream.dict.contains("Alternates"))
        return fmt::format(
            "image has an /Alternates alternate-image array that may retain recoverable content ({})",
            mark.message);
    const content::Matrix& p = mark.placement;
    const double scale = std::max(p.a, p.d);
    if (!(p.a > 1e-6 && p.d > 1e-6 && std::abs(p.b) <= scale * 1e-6 && std::abs(p.c) <= scale * 1e-6))
        return image_reason(mark);
    if (!image_pixels_are_fill(doc, *mark.image, p, region)) return image_reason(mark);
    return std::nullopt;
}

} // namespace redaction_core::inspect
