#include "redaction_core/detect/image_cover.hpp"

#include "redaction_core/analysis/image_analysis.hpp"
#include "redaction_core/detect/page_fonts.hpp"

#include "saprel/resolve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

namespace redaction_core::detect {

namespace {

using content::Rect;
using saprel::PdfObject;

std::optional<std::int64_t> integer_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                          std::string_view key, std::string_view abbreviation) {
    return saprel::dict_get_integer(doc, engine::image_entry(dict, key, abbreviation));
}

bool true_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict, std::string_view key,
                std::string_view abbreviation) {
    const PdfObject* value = saprel::resolve_value(doc, engine::image_entry(dict, key, abbreviation));
    return value != nullptr && value->as_bool() == std::optional<bool>{true};
}

// The /Decode array's first pair, as numbers; none when absent or unreadable.
std::optional<std::pair<double, double>> decode_pair(const saprel::PdfDocument& doc,
                                                     const saprel::Dictionary& dict) {
    const saprel::Array* decode = saprel::dict_get_array(doc, engine::image_entry(dict, "Decode", "D"));
    if (decode == nullptr || decode->size() < 2) return std::nullopt;
    const std::optional<double> lo = object_as_number(doc, (*decode)[0]);
    const std::optional<double> hi = object_as_number(doc, (*decode)[1]);
    if (!lo || !hi) return std::nullopt;
    return std::pair{*lo, *hi};
}

using Samples = engine::ImageSamples;

std::optional<Samples> read_samples(const saprel::PdfDocument& doc, const saprel::Stream& stream,
                                    std::uint32_t components, std::optional<std::uint32_t> bits_given) {
    return engine::read_image_samples(doc, stream, components, bits_given, kMaxMaskBytes);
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

// The samples a mask of `components` components declares (width times height times components), read
// before it is decoded; the largest count when the size is not two positive integers.
std::uint64_t declared_samples(const saprel::PdfDocument& doc, const saprel::Stream& stream,
                               std::uint32_t components) {
    const auto width = integer_entry(doc, stream.dict, "Width", "W");
    const auto height = integer_entry(doc, stream.dict, "Height", "H");
    if (!width || !height || *width <= 0 || *height <= 0) return 0; // read_samples refuses it at once
    return static_cast<std::uint64_t>(std::min<std::int64_t>(*width, 65537)) *
           static_cast<std::uint64_t>(std::min<std::int64_t>(*height, 65537)) * components;
}

// The opacity a mask reader gave, or everywhere when it gave none.
ImageOpacity or_everywhere(const std::shared_ptr<const ImageOpacity>& read) {
    return read ? *read : everywhere();
}

// A stencil (an /ImageMask image, or the stream of an explicit /Mask): one bit a sample, painted where the
// decoded sample is 0 (a /Decode of [1 0] inverts that).
ImageOpacity stencil_opacity(ImageOpacityReader& reader, const saprel::Stream& stencil, bool kept,
                             bool& over_budget) {
    const saprel::PdfDocument& doc = reader.document();
    return or_everywhere(
        reader.read_once(kept ? &stencil : nullptr, declared_samples(doc, stencil, 1), over_budget, [&] {
            const std::optional<Samples> s = read_samples(doc, stencil, 1, 1);
            if (!s) return everywhere();
            bool zero_paints = true;
            if (const auto d = decode_pair(doc, stencil.dict); d && d->first > d->second) zero_paints = false;
            return grid_opacity(s->width, s->height, [&](std::uint32_t x, std::uint32_t y) {
                return (s->at(x, y, 0) == 0) == zero_paints;
            });
        }));
}

ImageOpacity soft_mask_opacity(ImageOpacityReader& reader, const saprel::Stream& mask, bool kept,
                               bool& over_budget) {
    const saprel::PdfDocument& doc = reader.document();
    return or_everywhere(
        reader.read_once(kept ? &mask : nullptr, declared_samples(doc, mask, 1), over_budget, [&] {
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
        }));
}

// A colour-key mask: the image paints where some component lies outside its [min, max] range.
ImageOpacity colour_key_opacity(ImageOpacityReader& reader, const saprel::Stream& image, bool kept,
                                const saprel::Array& ranges, bool& over_budget) {
    const saprel::PdfDocument& doc = reader.document();
    const std::optional<std::uint32_t> components = engine::image_colour_components(doc, image.dict);
    if (!components || ranges.size() != 2 * *components) return everywhere();
    std::vector<std::pair<double, double>> keys;
    for (std::uint32_t k = 0; k < *components; ++k) {
        const auto lo = object_as_number(doc, ranges[2 * k]);
        const auto hi = object_as_number(doc, ranges[2 * k + 1]);
        if (!lo || !hi) return everywhere();
        keys.emplace_back(*lo, *hi);
    }
    // The ranges are part of the image's dictionary, so a kept reading is one of this image alone.
    return or_everywhere(reader.read_once(
        kept ? &image : nullptr, declared_samples(doc, image, *components), over_budget, [&] {
            const std::optional<Samples> s = read_samples(doc, image, *components, std::nullopt);
            if (!s) return everywhere();
            return grid_opacity(s->width, s->height, [&](std::uint32_t x, std::uint32_t y) {
                for (std::uint32_t k = 0; k < *components; ++k) {
                    const double v = s->at(x, y, k);
                    if (v < keys[k].first || v > keys[k].second) return true;
                }
                return false;
            });
        }));
}

} // namespace

ImageOpacityReader::ImageOpacityReader(const saprel::PdfDocument& doc)
    : ImageOpacityReader(doc, kMinOpacitySamples) {
    std::uint64_t stored = 0;
    for (const auto& [id, object] : doc.objects) {
        if (const saprel::Stream* stream = object.as_stream()) stored += stream->content.size();
    }
    const std::uint64_t extra = stored > UINT64_MAX / kOpacitySamplesPerStoredByte
                                    ? UINT64_MAX - kMinOpacitySamples
                                    : stored * kOpacitySamplesPerStoredByte;
    budget_ = extra > UINT64_MAX - kMinOpacitySamples ? UINT64_MAX : kMinOpacitySamples + extra;
}

ImageOpacityReader::ImageOpacityReader(const saprel::PdfDocument& doc, std::uint64_t sample_budget)
    : doc_(doc), budget_(sample_budget) {}

bool ImageOpacityReader::charge(std::uint64_t samples) {
    std::lock_guard lock(mutex_);
    if (samples > budget_ - charged_) return false;
    charged_ += samples;
    ++reads_;
    return true;
}

std::uint64_t ImageOpacityReader::samples_read() const {
    std::lock_guard lock(mutex_);
    return charged_;
}

std::uint64_t ImageOpacityReader::masks_read() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

ImageOpacity ImageOpacityReader::opacity(const saprel::Stream& data, bool in_document, bool& over_budget) {
    const saprel::Dictionary& image = data.dict;
    if (true_entry(doc_, image, "ImageMask", "IM"))
        return stencil_opacity(*this, data, in_document, over_budget);
    if (const PdfObject* in_data = saprel::resolve_value(doc_, image.find("SMaskInData"));
        in_data != nullptr && in_data->as_integer() != std::optional<std::int64_t>{0}) {
        return everywhere(); // the alpha lies inside the JPEG 2000 data, which this build does not read
    }
    // A mask reached by reference is an object of the document, whoever places it.
    const auto by_reference = [&](const char* key) {
        const PdfObject* value = image.find(key);
        return value != nullptr && value->as_reference().has_value();
    };
    if (const PdfObject* smask = saprel::resolve_value(doc_, image.find("SMask"))) {
        if (const saprel::Stream* stream = smask->as_stream())
            return soft_mask_opacity(*this, *stream, by_reference("SMask"), over_budget);
        if (smask->as_name() != std::optional<std::string_view>{"None"}) return everywhere();
    }
    if (const PdfObject* mask = saprel::resolve_value(doc_, image.find("Mask"))) {
        if (const saprel::Stream* stream = mask->as_stream())
            return stencil_opacity(*this, *stream, by_reference("Mask"), over_budget);
        if (const saprel::Array* ranges = mask->as_array())
            return colour_key_opacity(*this, data, in_document, *ranges, over_budget);
    }
    return everywhere();
}

namespace {

// Grey levels (of 255) at or above this count as near-white paper.
constexpr std::uint32_t kNearWhiteGrey = 243;

// Grey level (0 to 255) of one pixel of raw samples: one component as it is, three as RGB luminance, four
// as CMYK ink taken off white.
std::uint32_t grey_of(const Samples& s, std::uint32_t x, std::uint32_t y) {
    const double max = s.max_value();
    const auto level = [&](std::uint32_t k) { return s.at(x, y, k) / max; };
    double grey = level(0);
    if (s.components == 3) grey = 0.299 * level(0) + 0.587 * level(1) + 0.114 * level(2);
    if (s.components == 4) grey = 1.0 - std::min(1.0, std::max({level(0), level(1), level(2)}) + level(3));
    return static_cast<std::uint32_t>(std::lround(std::clamp(grey, 0.0, 1.0) * 255.0));
}

// Which pixels of a `width` x `height` image a mask hides: none when the image has no mask this test
// reads (or its mask cannot be read).
std::optional<std::function<bool(std::uint32_t, std::uint32_t)>>
hidden_pixels(const saprel::PdfDocument& doc, const saprel::Stream& image, const Samples& own,
              std::shared_ptr<Samples>& mask_samples) {
    const std::uint32_t width = own.width;
    const std::uint32_t height = own.height;
    // A mask of another size is laid over the image's unit square as renderers stretch it.
    const auto scaled = [width, height](const Samples& m, std::uint32_t x, std::uint32_t y) {
        return std::pair{static_cast<std::uint32_t>(std::uint64_t{x} * m.width / width),
                         static_cast<std::uint32_t>(std::uint64_t{y} * m.height / height)};
    };
    if (const PdfObject* smask = saprel::resolve_value(doc, image.dict.find("SMask"))) {
        const saprel::Stream* stream = smask->as_stream();
        if (stream == nullptr) return std::nullopt;
        auto m = read_samples(doc, *stream, 1, std::nullopt);
        if (!m) return std::nullopt;
        double lo = 0.0;
        double hi = 1.0;
        if (const auto d = decode_pair(doc, stream->dict)) std::tie(lo, hi) = *d;
        mask_samples = std::make_shared<Samples>(std::move(*m));
        const Samples* ms = mask_samples.get();
        return [ms, lo, hi, scaled](std::uint32_t x, std::uint32_t y) {
            const auto [mx, my] = scaled(*ms, x, y);
            const double alpha = lo + (hi - lo) * (ms->at(mx, my, 0) / static_cast<double>(ms->max_value()));
            return alpha <= 0.0;
        };
    }
    const PdfObject* mask = saprel::resolve_value(doc, image.dict.find("Mask"));
    if (mask == nullptr) return std::nullopt;
    if (const saprel::Stream* stream = mask->as_stream()) {
        auto m = read_samples(doc, *stream, 1, 1);
        if (!m) return std::nullopt;
        bool zero_paints = true;
        if (const auto d = decode_pair(doc, stream->dict); d && d->first > d->second) zero_paints = false;
        mask_samples = std::make_shared<Samples>(std::move(*m));
        const Samples* ms = mask_samples.get();
        return [ms, zero_paints, scaled](std::uint32_t x, std::uint32_t y) {
            const auto [mx, my] = scaled(*ms, x, y);
            return (ms->at(mx, my, 0) == 0) != zero_paints;
        };
    }
    const saprel::Array* ranges = mask->as_array();
    if (ranges == nullptr || ranges->size() != 2 * own.components) return std::nullopt;
    std::vector<std::pair<double, double>> keys;
    for (std::uint32_t k = 0; k < own.components; ++k) {
        const auto lo = object_as_number(doc, (*ranges)[2 * k]);
        const auto hi = object_as_number(doc, (*ranges)[2 * k + 1]);
        if (!lo || !hi) return std::nullopt;
        keys.emplace_back(*lo, *hi);
    }
    return [&own, keys](std::uint32_t x, std::uint32_t y) {
        for (std::uint32_t k = 0; k < own.components; ++k) {
            const double v = own.at(x, y, k);
            if (v < keys[k].first || v > keys[k].second) return false;
        }
        return true;
    };
}

} // namespace

bool image_hides_picture(ImageOpacityReader& reader, const saprel::Stream& image, bool& over_budget) {
    const saprel::PdfDocument& doc = reader.document();
    if (true_entry(doc, image.dict, "ImageMask", "IM")) return false; // a stencil has no colours of its own
    if (image.dict.find("SMask") == nullptr && image.dict.find("Mask") == nullptr) return false;
    const std::optional<std::uint32_t> components = engine::image_colour_components(doc, image.dict);
    if (!components) return false;
    if (!reader.charge(2 * declared_samples(doc, image, *components))) {
        over_budget = true;
        return false;
    }
    const std::optional<Samples> own = read_samples(doc, image, *components, std::nullopt);
    if (!own) return false;
    std::shared_ptr<Samples> mask_samples;
    const auto hidden = hidden_pixels(doc, image, *own, mask_samples);
    if (!hidden) return false;
    // A large image is looked at on a grid of at most kMaxHiddenLookPixels points.
    const std::uint64_t pixels = std::uint64_t{own->width} * own->height;
    std::uint32_t step = 1;
    while (pixels / (std::uint64_t{step} * step) > kMaxHiddenLookPixels)
        ++step;
    std::uint64_t hidden_edges = 0;    // between two hidden pixels of other grey levels
    std::uint64_t keyed_ink_edges = 0; // between a hidden pixel and a shown one of other grey levels
    bool shown_all_white = true;
    bool all_hidden = true; // the mask lets no pixel show
    bool varied = false;    // the samples are not all one colour
    const auto differ = [](std::uint32_t a, std::uint32_t b) {
        return (a > b ? a - b : b - a) >= kHiddenEdgeStep;
    };
    for (std::uint32_t y = 0; y < own->height; y += step) {
        for (std::uint32_t x = 0; x < own->width; x += step) {
            const bool here_hidden = (*hidden)(x, y);
            const std::uint32_t here = grey_of(*own, x, y);
            all_hidden = all_hidden && here_hidden;
            for (std::uint32_t k = 0; k < own->components && !varied; ++k)
                varied = own->at(x, y, k) != own->at(0, 0, k);
            if (!here_hidden && here < kNearWhiteGrey) shown_all_white = false;
            for (const auto& [nx, ny] : {std::pair{x + step, y}, std::pair{x, y + step}}) {
                if (nx >= own->width || ny >= own->height) continue;
                const bool there_hidden = (*hidden)(nx, ny);
                if (!differ(here, grey_of(*own, nx, ny))) continue;
                if (here_hidden && there_hidden) {
                    ++hidden_edges;
                } else if (here_hidden != there_hidden) {
                    ++keyed_ink_edges;
                }
            }
        }
    }
    // A colour key that keeps only near-white samples shows nothing of the picture on a white page.
    const bool keyed_out =
        image.dict.find("SMask") == nullptr && shown_all_white && keyed_ink_edges >= kMinHiddenEdges;
    // A mask that lets nothing of the image show hides whatever its samples hold, faint or coloured.
    return hidden_edges >= kMinHiddenEdges || keyed_out || (all_hidden && varied);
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
