/*
 * Decides whether an image mark still shows anything but black fill inside a region, answering
 * with a reason text or with nothing when the pixels there are all fill. image_region_failure
 * first checks the image's dictionary and placement, and only then decodes samples and compares
 * them. Whatever cannot be read or mapped to pixels is answered with a reason, not passed.
 */
#include "region_image_test.hpp"

#include "redaction_core/analysis/image_analysis.hpp"
#include "redaction_core/inspect/region_proof.hpp"

#include "saprel/object.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace redaction_core::inspect {

namespace {

std::string image_reason(const GeomMark& mark) {
    return fmt::format("image still renders {}into the region ({})", "recoverable content ", mark.message);
}

// The sample bytes of a black pixel in each colour model: grey 00, RGB 00 00 00, CMYK 00 00 00 FF.
std::span<const std::uint8_t> fill_pixel(engine::ColourKind kind) {
    // Static storage keeps the bytes alive after the return, since the span only points at them.
    static constexpr std::array<std::uint8_t, 1> gray{0x00};
    static constexpr std::array<std::uint8_t, 3> rgb{0x00, 0x00, 0x00};
    static constexpr std::array<std::uint8_t, 4> cmyk{0x00, 0x00, 0x00, 0xFF};
    switch (kind) {
    case engine::ColourKind::Gray:
        return gray;
    case engine::ColourKind::Rgb:
        return rgb;
    case engine::ColourKind::Cmyk:
        return cmyk;
    }
    // A kind outside the switch gives an empty span, which the caller takes as not fill.
    return {};
}

// Whether every sample of the image under the region equals the fill pixel of its colour model.
bool image_pixels_are_fill(const saprel::PdfDocument& doc, saprel::ObjectId id,
                           const content::Matrix& placement, const content::Rect& region) {
    // Only the rows down to the region's last are decoded where the data allows it.
    std::optional<content::PixelRect> rect;
    // The callback learns the image size before the rows are decoded, stores the pixel rectangle
    // and returns how many rows are needed. With height 1000 and y1 40, it asks for 40 rows.
    const auto image = engine::inspect_image_rows(doc, id, [&](std::uint32_t width, std::uint32_t height) {
        rect = region_pixel_rect(placement, width, height, region);
        return rect ? static_cast<std::uint32_t>(std::min<std::uint64_t>(rect->y1, height)) : height;
    });
    if (!image || !rect) return false;
    const std::span<const std::uint8_t> fill = fill_pixel(image->kind);
    const std::uint64_t bpp = fill.size();
    if (fill.empty() || bpp != engine::colour_kind_bytes(image->kind)) return false;
    for (std::uint64_t y = rect->y0; y < rect->y1; ++y) {
        for (std::uint64_t x = rect->x0; x < rect->x1; ++x) {
            // Samples are packed row by row. In an RGB image 10 wide, pixel x 3, y 2 starts at (2
            // * 10 + 3) * 3 = 69. The bound is tested before the read, so missing samples count as
            // not fill.
            const std::uint64_t at = (y * image->width + x) * bpp;
            if (at + bpp > image->samples.size()) return false;
            if (!std::equal(fill.begin(), fill.end(),
                            image->samples.begin() + static_cast<std::ptrdiff_t>(at)))
                return false;
        }
    }
    return true;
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
    // Tested before the pixels, because the comparison below reads only the main image and says
    // nothing about its alternates.
    if (stream.dict.contains("Alternates"))
        return fmt::format(
            "image has an /Alternates alternate-image array that may retain recoverable content ({})",
            mark.message);
    const content::Matrix& p = mark.placement;
    const double scale = std::max(p.a, p.d);
    // Only upright, unmirrored placements go on to the pixel test; others are reported at once.
    // With a 200 and d 100 the tolerance for b and c is 0.0002. The negated form also rejects NaN.
    if (!(p.a > 1e-6 && p.d > 1e-6 && std::abs(p.b) <= scale * 1e-6 && std::abs(p.c) <= scale * 1e-6))
        return image_reason(mark);
    if (!image_pixels_are_fill(doc, *mark.image, p, region)) return image_reason(mark);
    return std::nullopt;
}

} // namespace redaction_core::inspect
