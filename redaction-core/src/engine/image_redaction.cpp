#include "redaction_core/engine/image_redaction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace redaction_core::engine {
namespace {

// The black of each kind: no ink in grey and RGB, full black ink in CMYK.
std::span<const std::uint8_t> black_of(ColourKind kind) {
    static constexpr std::uint8_t kGray[] = {0x00};
    static constexpr std::uint8_t kRgb[] = {0x00, 0x00, 0x00};
    static constexpr std::uint8_t kCmyk[] = {0x00, 0x00, 0x00, 0xFF};
    switch (kind) {
    case ColourKind::Gray:
        return kGray;
    case ColourKind::Rgb:
        return kRgb;
    case ColourKind::Cmyk:
        return kCmyk;
    }
    return kGray;
}

void fill_rect(ImageAnalysis& image, const PixelRect& rect) {
    const std::span<const std::uint8_t> black = black_of(image.kind);
    const std::size_t bpp = black.size();
    for (std::uint32_t row = rect.y0; row < rect.y1; ++row) {
        std::uint8_t* at = image.samples.data() + (std::size_t{row} * image.width + rect.x0) * bpp;
        for (std::uint32_t column = rect.x0; column < rect.x1; ++column, at += bpp)
            std::memcpy(at, black.data(), bpp);
    }
}

} // namespace

bool is_upright_placement(const content::Matrix& m) {
    const double scale = std::max(m.a, m.d) * 1e-6;
    return m.a > 1e-6 && m.d > 1e-6 && std::fabs(m.b) <= scale && std::fabs(m.c) <= scale;
}

std::expected<std::vector<PixelClear>, ImageRefusal> redact_image(saprel::PdfDocument& doc, saprel::ObjectId id,
                                                                  const std::string& name,
                                                                  const content::Matrix& placement,
                                                                  std::span<const content::RegionRect> regions,
                                                                  JpegDecodesAhead* ahead) {
    if (!is_upright_placement(placement)) return std::unexpected("image placement is rotated, skewed or flipped");
    auto analysis = inspect_image_xobject(doc, id, ahead);
    if (!analysis) return std::unexpected(std::move(analysis.error()));

    std::vector<PixelClear> clears;
    for (const content::RegionRect& region : regions) {
        const auto rect = content::region_pixel_rect(placement, analysis->width, analysis->height, region.rect);
        if (!rect) continue;
        fill_rect(*analysis, *rect);
        clears.push_back(PixelClear{name, region.index, *rect});
    }
    if (clears.empty()) return std::unexpected("region did not cover any image pixels");

    // The colour space stays when it reads as the decoded kind (an ICC profile, a calibrated space);
    // otherwise the device space of the decoded samples replaces it (a JPEG's frame decides).
    std::optional<saprel::PdfObject> kept_space;
    if (auto found = saprel::lookup_object(doc, id); found && (*found)->as_stream()) {
        const saprel::PdfObject* space = (*found)->as_stream()->dict.find("ColorSpace");
        if (space) {
            auto kind = image_colour_kind(doc, *space);
            if (kind && *kind == analysis->kind) kept_space = *space;
        }
    }
    auto object = saprel::lookup_object_mut(doc, id);
    if (!object) return std::unexpected(fmt::format("image object (mut): {}", object.error().message()));
    saprel::Stream* stream = (*object)->as_stream();
    if (!stream) return std::unexpected("image object is not a stream");

    saprel::Dictionary& dict = stream->dict;
    dict.remove("Filter");
    dict.remove("DecodeParms");
    dict.remove("DP");
    dict.set("ColorSpace", kept_space ? std::move(*kept_space)
                                      : saprel::PdfObject::name(colour_kind_space(analysis->kind)));
    saprel::dict_set_integer(dict, "BitsPerComponent", 8);
    saprel::dict_set_integer(dict, "Width", analysis->width);
    saprel::dict_set_integer(dict, "Height", analysis->height);
    saprel::stream_set_content(*stream, std::move(analysis->samples));
    stream->allows_compression = true;
    return clears;
}

} // namespace redaction_core::engine
