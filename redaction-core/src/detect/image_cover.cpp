#include "redaction_core/detect/image_cover.hpp"

#include "redaction_core/analysis/image_analysis.hpp"
#include "redaction_core/detect/page_fonts.hpp"

#include "saprel/resolve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

namespace redaction_core::detect {

namespace {

using content::Rect;
using saprel::PdfObject;

// The entry under its full key, or under the abbreviation an inline image uses.
const PdfObject* entry(const saprel::Dictionary& dict, std::string_view key, std::string_view abbreviation) {
    if (const PdfObject* value = dict.find(key)) return value;
    return abbreviation.empty() ? nullptr : dict.find(abbreviation);
}

std::optional<std::int64_t> integer_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                          std::string_view key, std::string_view abbreviation) {
    return saprel::dict_get_integer(doc, entry(dict, key, abbreviation));
}

bool true_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict, std::string_view key,
                std::string_view abbreviation) {
    const PdfObject* value = saprel::resolve_value(doc, entry(dict, key, abbreviation));
    return value != nullptr && value->as_bool() == std::optional<bool>{true};
}

// The /Decode array's first pair, as numbers; none when absent or unreadable.
std::optional<std::pair<double, double>> decode_pair(const saprel::PdfDocument& doc,
                                                     const saprel::Dictionary& dict) {
    const saprel::Array* decode = saprel::dict_get_array(doc, entry(dict, "Decode", "D"));
    if (decode == nullptr || decode->size() < 2) return std::nullopt;
    const std::optional<double> lo = object_as_number(doc, (*decode)[0]);
    const std::optional<double> hi = object_as_number(doc, (*decode)[1]);
    if (!lo || !hi) return std::nullopt;
    return std::pair{*lo, *hi};
}

// Inline-image filter abbreviations that the general decoder takes under their full names.
std::string_view full_filter_name(std::string_view name) {
    if (name == "Fl") return "FlateDecode";
    if (name == "AHx") return "ASCIIHexDecode";
    if (name == "A85") return "ASCII85Decode";
    if (name == "LZW") return "LZWDecode";
    if (name == "RL") return "RunLengthDecode";
    return name;
}

// The stream's samples through its filters (an inline image's abbreviated filter names read in full);
// none when they cannot be decoded completely.
std::optional<std::vector<std::uint8_t>> decoded_samples(const saprel::PdfDocument& doc,
                                                         const saprel::Stream& stream) {
    const saprel::Stream* source = &stream;
    saprel::Stream renamed;
    if (stream.dict.find("Filter") == nullptr && stream.dict.find("F") != nullptr) {
        renamed.dict = stream.dict;
        renamed.content = stream.content;
        const PdfObject* filter = saprel::resolve_value(doc, stream.dict.find("F"));
        if (filter == nullptr) return std::nullopt;
        if (const auto name = filter->as_name()) {
            renamed.dict.set("Filter", PdfObject::name(std::string(full_filter_name(*name))));
        } else if (const saprel::Array* names = filter->as_array()) {
            saprel::Array full;
            for (const PdfObject& element : *names) {
                const auto n = element.as_name();
                if (!n) return std::nullopt;
                full.push_back(PdfObject::name(std::string(full_filter_name(*n))));
            }
            renamed.dict.set("Filter", PdfObject(std::move(full)));
        } else {
            return std::nullopt;
        }
        if (const PdfObject* parms = stream.dict.find("DP")) renamed.dict.set("DecodeParms", *parms);
        source = &renamed;
    }
    auto decoded = engine::decode_image_data_bounded(doc, *source, kMaxMaskBytes);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

// Samples of one component-interleaved image, read row by row from the top.
struct Samples {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits = 8;
    std::uint32_t components = 1;

    bool complete() const {
        const std::uint64_t row = (std::uint64_t{width} * components * bits + 7) / 8;
        return width > 0 && height > 0 && bytes.size() >= row * height;
    }
    std::uint32_t at(std::uint32_t x, std::uint32_t y, std::uint32_t component) const {
        const std::uint64_t row = (std::uint64_t{width} * components * bits + 7) / 8;
        const std::uint64_t bit = (std::uint64_t{x} * components + component) * bits;
        const std::uint8_t* line = bytes.data() + row * y;
        if (bits == 8) return line[bit / 8];
        if (bits == 16) return (std::uint32_t{line[bit / 8]} << 8) | line[bit / 8 + 1];
        const std::uint32_t shift = 8 - bits - static_cast<std::uint32_t>(bit % 8);
        return (line[bit / 8] >> shift) & ((1u << bits) - 1);
    }
    std::uint32_t max_value() const { return bits >= 16 ? 65535u : (1u << bits) - 1; }
};

std::optional<Samples> read_samples(const saprel::PdfDocument& doc, const saprel::Stream& stream,
                                    std::uint32_t components, std::optional<std::uint32_t> bits_given) {
    const auto width = integer_entry(doc, stream.dict, "Width", "W");
    const auto height = integer_entry(doc, stream.dict, "Height", "H");
    const std::optional<std::int64_t> bits = bits_given
                                                 ? std::optional<std::int64_t>(*bits_given)
                                                 : integer_entry(doc, stream.dict, "BitsPerComponent", "BPC");
    if (!width || !height || !bits || *width <= 0 || *height <= 0 || *width > 65536 || *height > 65536) {
        return std::nullopt;
    }
    if (*bits != 1 && *bits != 2 && *bits != 4 && *bits != 8 && *bits != 16) return std::nullopt;
    auto bytes = decoded_samples(doc, stream);
    if (!bytes) return std::nullopt;
    Samples s{std::move(*bytes), static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
              static_cast<std::uint32_t>(*bits), components};
    if (!s.complete()) return std::nullopt;
    return s;
}

// The opaque cells of a sample grid as unit-square rectangles: cells of at most kMaxOpacityCells a side,
// each opaque when at least half of its samples are, merged along rows and then down equal runs.
template <class Opaque> ImageOpacity grid_opacity(std::uint32_t width, std::uint32_t height, Opaque opaque) {
    const std::uint32_t columns = std::min(width, kMaxOpacityCells);
    const std::uint32_t rows = std::min(height, kMaxOpacityCells);
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> runs(rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t{r} * height / rows);
        const std::uint32_t y1 = static_cast<std::uint32_t>(std::uint64_t{r + 1} * height / rows);
        constexpr std::uint32_t kNoRun = UINT32_MAX;
        std::uint32_t start = kNoRun; // the first opaque cell of the run being read
        for (std::uint32_t c = 0; c <= columns; ++c) {
            bool cell = false;
            if (c < columns) {
                const std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t{c} * width / columns);
                const std::uint32_t x1 = static_cast<std::uint32_t>(std::uint64_t{c + 1} * width / columns);
                std::uint64_t count = 0;
                std::uint64_t total = 0;
                for (std::uint32_t y = y0; y < y1; ++y) {
                    for (std::uint32_t x = x0; x < x1; ++x) {
                        ++total;
                        if (opaque(x, y)) ++count;
                    }
                }
                cell = total > 0 && count * 2 >= total;
            }
            if (cell && start == kNoRun) start = c;
            if (!cell && start != kNoRun) {
                runs[r].emplace_back(start, c);
                start = kNoRun;
            }
        }
    }
    // Row r of the samples is the top of the image: unit-square y runs from 1 at row 0 down to 0.
    ImageOpacity out;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (const auto& run : runs[r]) {
            bool continued = false;
            if (r > 0) {
                continued = std::find(runs[r - 1].begin(), runs[r - 1].end(), run) != runs[r - 1].end();
            }
            if (continued) continue;
            std::uint32_t end = r + 1;
            while (end < rows && std::find(runs[end].begin(), runs[end].end(), run) != runs[end].end())
                ++end;
            out.opaque.push_back(
                Rect{static_cast<double>(run.first) / columns, 1.0 - static_cast<double>(end) / rows,
                     static_cast<double>(run.second) / columns, 1.0 - static_cast<double>(r) / rows});
        }
    }
    return out;
}

ImageOpacity everywhere() {
    return ImageOpacity{{Rect{0.0, 0.0, 1.0, 1.0}}};
}

// A stencil (an /ImageMask image, or the stream of an explicit /Mask): one bit a sample, painted where the
// decoded sample is 0 (a /Decode of [1 0] inverts that).
ImageOpacity stencil_opacity(const saprel::PdfDocument& doc, const saprel::Stream& stencil,
                             bool paints_zero) {
    const std::optional<Samples> s = read_samples(doc, stencil, 1, 1);
    if (!s) return everywhere();
    bool zero_paints = paints_zero;
    if (const auto d = decode_pair(doc, stencil.dict); d && d->first > d->second) zero_paints = !zero_paints;
    return grid_opacity(s->width, s->height, [&](std::uint32_t x, std::uint32_t y) {
        return (s->at(x, y, 0) == 0) == zero_paints;
    });
}

ImageOpacity soft_mask_opacity(const saprel::PdfDocument& doc, const saprel::Stream& mask) {
    const std::optional<Samples> s = read_samples(doc, mask, 1, std::nullopt);
    if (!s) return everywhere();
    double lo = 0.0;
    double hi = 1.0;
    if (const auto d = decode_pair(doc, mask.dict)) std::tie(lo, hi) = *d;
    const double max = s->max_value();
    return grid_opacity(s->width, s->height, [&](std::uint32_t x, std::uint32_t y) {
        const double alpha = lo + (hi - lo) * (s->at(x, y, 0) / max);
        return alpha >= kOpaqueAlpha;
    });
}

// Components of the image's colour space; none for one this test does not read.
std::optional<std::uint32_t> colour_components(const saprel::PdfDocument& doc,
                                               const saprel::Dictionary& image) {
    const PdfObject* space = saprel::resolve_value(doc, entry(image, "ColorSpace", "CS"));
    if (space == nullptr) return std::nullopt;
    if (const auto name = space->as_name()) {
        if (*name == "DeviceGray" || *name == "G" || *name == "CalGray") return 1;
        if (*name == "DeviceRGB" || *name == "RGB" || *name == "CalRGB") return 3;
        if (*name == "DeviceCMYK" || *name == "CMYK") return 4;
        return std::nullopt;
    }
    const saprel::Array* array = space->as_array();
    if (array == nullptr || array->empty()) return std::nullopt;
    const auto family = (*array)[0].as_name();
    if (!family) return std::nullopt;
    if (*family == "Indexed" || *family == "I" || *family == "Separation" || *family == "CalGray") return 1;
    if (*family == "CalRGB" || *family == "Lab") return 3;
    if (*family == "ICCBased" && array->size() >= 2) {
        const saprel::Stream* profile = saprel::dict_get_stream(doc, &(*array)[1]);
        const auto n = profile != nullptr ? saprel::dict_get_integer(doc, profile->dict, "N") : std::nullopt;
        if (n && *n >= 1 && *n <= 4) return static_cast<std::uint32_t>(*n);
        return std::nullopt;
    }
    if (*family == "DeviceN" && array->size() >= 2) {
        const saprel::Array* names = saprel::dict_get_array(doc, &(*array)[1]);
        if (names != nullptr && !names->empty() && names->size() <= 32)
            return static_cast<std::uint32_t>(names->size());
    }
    return std::nullopt;
}

// A colour-key mask: the image paints where some component lies outside its [min, max] range.
ImageOpacity colour_key_opacity(const saprel::PdfDocument& doc, const saprel::Stream& image,
                                const saprel::Array& ranges) {
    const std::optional<std::uint32_t> components = colour_components(doc, image.dict);
    if (!components || ranges.size() != 2 * *components) return everywhere();
    std::vector<std::pair<double, double>> keys;
    for (std::uint32_t k = 0; k < *components; ++k) {
        const auto lo = object_as_number(doc, ranges[2 * k]);
        const auto hi = object_as_number(doc, ranges[2 * k + 1]);
        if (!lo || !hi) return everywhere();
        keys.emplace_back(*lo, *hi);
    }
    const std::optional<Samples> s = read_samples(doc, image, *components, std::nullopt);
    if (!s) return everywhere();
    return grid_opacity(s->width, s->height, [&](std::uint32_t x, std::uint32_t y) {
        for (std::uint32_t k = 0; k < *components; ++k) {
            const double v = s->at(x, y, k);
            if (v < keys[k].first || v > keys[k].second) return true;
        }
        return false;
    });
}

} // namespace

ImageOpacity image_opacity(const saprel::PdfDocument& doc, const saprel::Stream& data) {
    const saprel::Dictionary& image = data.dict;
    if (true_entry(doc, image, "ImageMask", "IM")) return stencil_opacity(doc, data, true);
    if (const PdfObject* in_data = saprel::resolve_value(doc, image.find("SMaskInData"));
        in_data != nullptr && in_data->as_integer() != std::optional<std::int64_t>{0}) {
        return everywhere(); // the alpha lies inside the JPEG 2000 data, which this build does not read
    }
    if (const PdfObject* smask = saprel::resolve_value(doc, image.find("SMask"))) {
        if (const saprel::Stream* stream = smask->as_stream()) return soft_mask_opacity(doc, *stream);
        if (smask->as_name() != std::optional<std::string_view>{"None"}) return everywhere();
    }
    if (const PdfObject* mask = saprel::resolve_value(doc, image.find("Mask"))) {
        if (const saprel::Stream* stream = mask->as_stream()) return stencil_opacity(doc, *stream, true);
        if (const saprel::Array* ranges = mask->as_array()) return colour_key_opacity(doc, data, *ranges);
    }
    return everywhere();
}

std::optional<content::PaintRecord>
image_cover_record(const ImageOpacity& opacity, const content::Matrix& ctm, std::vector<std::uint64_t> key) {
    if (opacity.opaque.empty() || key.empty()) return std::nullopt;
    auto shape = std::make_shared<content::PolygonSet>();
    std::optional<Rect> box;
    for (const Rect& r : opacity.opaque) {
        std::vector<content::Point> corners = {
            content::transform_point(ctm, r.x0, r.y0), content::transform_point(ctm, r.x1, r.y0),
            content::transform_point(ctm, r.x1, r.y1), content::transform_point(ctm, r.x0, r.y1)};
        // Every cell winds the same way, whatever the matrix does, so that the non-zero rule fills each.
        const double area2 = (corners[1].x - corners[0].x) * (corners[2].y - corners[0].y) -
                             (corners[2].x - corners[0].x) * (corners[1].y - corners[0].y);
        if (area2 < 0.0) std::reverse(corners.begin(), corners.end());
        const Rect placed = content::transform_rect(ctm, r);
        box = box ? Rect{std::min(box->x0, placed.x0), std::min(box->y0, placed.y0),
                         std::max(box->x1, placed.x1), std::max(box->y1, placed.y1)}
                  : placed;
        shape->subpaths.push_back(std::move(corners));
    }
    content::PaintRecord record;
    record.box = *box;
    record.operation_index = key.front();
    record.order_key = std::move(key);
    record.device_fill_luminance = 0.5;
    if (opacity.opaque.size() > 1 || !(opacity.opaque.front() == Rect{0.0, 0.0, 1.0, 1.0})) {
        record.shape = std::move(shape);
        record.clip_shapes.emplace(); // the cells alone bound the painted area
    }
    return record;
}

} // namespace redaction_core::detect
