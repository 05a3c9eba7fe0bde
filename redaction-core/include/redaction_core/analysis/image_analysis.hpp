#pragma once
// Read-only analysis of an image XObject: either its samples decoded completely and exactly (8 bits per
// component, grey, RGB or CMYK, rows top to bottom) or one line saying why the image cannot be read that
// way. Only images whose every pixel can be located and overwritten pass; anything else (masks, /Decode
// arrays, other bit depths, indexed or special colour spaces, filters this build cannot undo completely)
// is refused, so that callers remove such an image whole.
//
// Every decode is bounded: raw samples by a 256 MiB ceiling with a limit per filter stage, JPEG data by a
// 16,384 x 16,384 frame limit, a cap on the decoder's working memory and on progressive scans.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "redaction_core/content/pixel_rect.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::engine {

using content::PixelRect;

enum class ColourKind : std::uint8_t { Gray, Rgb, Cmyk };

// Bytes per pixel of a kind: 1, 3 or 4.
std::uint32_t colour_kind_bytes(ColourKind kind);
// The device colour space written for a kind: "DeviceGray", "DeviceRGB", "DeviceCMYK".
std::string_view colour_kind_space(ColourKind kind);

struct ImageAnalysis {
    std::vector<std::uint8_t> samples; // exactly expected_bytes bytes, components interleaved
    std::uint64_t expected_bytes = 0;  // width x height x bytes per pixel
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ColourKind kind = ColourKind::Gray;
};

// A refusal: one line of text.
using ImageRefusal = std::string;

// Expected sample bytes allowed through the general filter path (an image of exactly this size passes).
inline constexpr std::uint64_t kImageDecodeCeiling = 268435456;
// The JPEG decoder's frame limit per side.
inline constexpr std::uint32_t kJpegMaxSide = 16384;
// The JPEG decoder's working memory (coefficient buffers of progressive images, tables).
inline constexpr long kJpegMaxMemory = 268435456;
// Progressive scans decoded at most; more makes a small file cost unbounded time.
inline constexpr int kJpegMaxScans = 500;

// Values held for JPEG data: each entry answers only for the very bytes (compared whole) and declared
// size it was made from.
template <class Value>
class JpegDataMap {
public:
    void add(std::vector<std::uint8_t> data, std::uint32_t width, std::uint32_t height, Value value) {
        entries_.push_back(Entry{std::move(data), width, height, std::move(value)});
    }
    // The value held for exactly this data and size; nullptr when none.
    const Value* find(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) const {
        const std::size_t at = index(data, width, height);
        return at < entries_.size() ? &entries_[at].value : nullptr;
    }
    // The value held for exactly this data and size, handed over and no longer held; none when none.
    std::optional<Value> take(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) {
        const std::size_t at = index(data, width, height);
        if (at == entries_.size()) return std::nullopt;
        std::optional<Value> value(std::move(entries_[at].value));
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
        return value;
    }
    void clear() noexcept { entries_.clear(); }

private:
    struct Entry {
        std::vector<std::uint8_t> data;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        Value value;
    };
    std::size_t index(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) const {
        std::size_t at = 0;
        while (at < entries_.size() && !(entries_[at].width == width && entries_[at].height == height &&
                                         std::ranges::equal(entries_[at].data, data)))
            ++at;
        return at;
    }

    std::vector<Entry> entries_;
};

// JPEG data decoded ahead of the analysis that needs it (the pipeline decodes the images a few pages will
// cut at once, on several threads). An entry answers only for the very bytes and declared size it was
// decoded from, and only once; whatever it does not hold is decoded where it is asked for.
class JpegDecodesAhead {
public:
    void add(std::vector<std::uint8_t> data, std::uint32_t width, std::uint32_t height,
             std::expected<ImageAnalysis, ImageRefusal> result) {
        decodes_.add(std::move(data), width, height, std::move(result));
    }
    // decode_jpeg_image(data, width, height) as decoded ahead, handed over; none when not held.
    std::optional<std::expected<ImageAnalysis, ImageRefusal>> take(std::span<const std::uint8_t> data,
                                                                   std::uint32_t width, std::uint32_t height) {
        return decodes_.take(data, width, height);
    }
    // Whether a decode of exactly this data and size is held.
    bool holds(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) const {
        return decodes_.find(data, width, height) != nullptr;
    }
    void clear() noexcept { decodes_.clear(); }

private:
    JpegDataMap<std::expected<ImageAnalysis, ImageRefusal>> decodes_;
};

// The decodable image: the object under `id` (references followed) analysed, or the refusal. A JPEG
// decoded ahead in `ahead` for the same data is taken from there.
std::expected<ImageAnalysis, ImageRefusal> inspect_image_xobject(const saprel::PdfDocument& doc,
                                                                  saprel::ObjectId id,
                                                                  JpegDecodesAhead* ahead = nullptr);

// What inspect_image_xobject reads an image XObject as, when it inflates the data held in the stream
// through a single FlateDecode with no predictor: its size and colour kind. Such an image analyses as the
// first width x height x bytes-per-pixel bytes its data inflates to, when the data inflates through its end
// to at least that many and within the decode's limits.
struct FlateImageShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ColourKind kind = ColourKind::Gray;

    friend bool operator==(const FlateImageShape&, const FlateImageShape&) = default;
};
// The shape of the image XObject `id`; none for any other filter, predictor or data held elsewhere, or an
// image inspect_image_xobject refuses before decoding.
std::optional<FlateImageShape> flate_image_shape(const saprel::PdfDocument& doc, saprel::ObjectId id);

// Image XObjects decoded so far in this process by inspect_image_xobject and inspect_image_rows (JPEG data
// not decoded ahead, or data decoded through its filters, whole or its first rows). The work-counting tests
// read it to show which searches decode an image again.
std::uint64_t image_decode_work() noexcept;

// How many rows, from the top, a reader of an image of `width` x `height` pixels needs.
using RowsWanted = std::function<std::uint32_t(std::uint32_t width, std::uint32_t height)>;
// The image as inspect_image_xobject reads it (the same checks and refusals), but for a reader that needs
// only its first rows: when `rows_wanted` asks for fewer rows than the image has and the data is filtered
// by one FlateDecode with no predictor, only those rows are inflated and answered (the analysis's height
// and samples cover just them; what follows them in the data is not read, as a renderer drawing them
// needs nothing after them). Anything else, or data that gives fewer bytes than those rows, is read whole
// as inspect_image_xobject reads it, with its refusals.
std::expected<ImageAnalysis, ImageRefusal> inspect_image_rows(const saprel::PdfDocument& doc, saprel::ObjectId id,
                                                               const RowsWanted& rows_wanted);

// The JPEG data and declared size inspect_image_xobject decodes for the object under `id`; none when it
// refuses the object before decoding or takes the raw path.
struct JpegDecodeInput {
    std::span<const std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<JpegDecodeInput> jpeg_decode_input(const saprel::PdfDocument& doc, saprel::ObjectId id);

// Where the /Filter value leads.
struct RawImagePath {};
struct JpegImagePath {};
using ImageFilterPath = std::variant<RawImagePath, JpegImagePath>;

// The /Filter value (nullptr when absent) to the raw path, the JPEG path or a refusal. Array elements are
// not resolved through references.
std::expected<ImageFilterPath, ImageRefusal> classify_image_filters(const saprel::PdfObject* filter);

// FlateDecode, LZWDecode, ASCIIHexDecode, ASCII85Decode, RunLengthDecode and their abbreviations.
bool is_decodable_filter_name(std::string_view name);

// `image_colour_kind` of a /ColorSpace value (one reference resolved).
std::expected<ColourKind, ImageRefusal> image_colour_kind(const saprel::PdfDocument& doc,
                                                         const saprel::PdfObject& colour_space);

// A baseline or progressive JPEG decoded whole; its frame must match the dictionary's width and height.
std::expected<ImageAnalysis, ImageRefusal> decode_jpeg_image(std::span<const std::uint8_t> data,
                                                            std::uint32_t width, std::uint32_t height);

// Why JPEG data does not decode through to its last row and its end marker within the decoder's limits
// (in any colour space, with no frame to match) without a single warning, or none when it does. The
// samples are not kept.
std::optional<std::string> jpeg_decode_failure(std::span<const std::uint8_t> data);

// jpeg_decode_failure and decode_jpeg_image of the same data in one decode: the check's answer, and the
// samples when the check passes (its answer as the refusal when it does not).
struct CheckedJpeg {
    std::optional<std::string> failure;
    std::expected<ImageAnalysis, ImageRefusal> analysis;
};
CheckedJpeg decode_and_check_jpeg(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height);

// The stream's data through its filters, under `limit` bytes of output, complete or refused.
std::expected<std::vector<std::uint8_t>, ImageRefusal>
decode_image_data_bounded(const saprel::PdfDocument& doc, const saprel::Stream& stream, std::uint64_t limit);

// An image dictionary's entry under its full key, or under the abbreviation an inline image uses.
const saprel::PdfObject* image_entry(const saprel::Dictionary& dict, std::string_view key,
                                     std::string_view abbreviation);

// Components of an image's colour space (full or abbreviated names, resolved); none for a space not read
// here.
std::optional<std::uint32_t> image_colour_components(const saprel::PdfDocument& doc,
                                                     const saprel::Dictionary& image);

// The samples of one image, components interleaved, read row by row from the top.
struct ImageSamples {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits = 8;
    std::uint32_t components = 1;

    std::uint64_t row_bytes() const { return (std::uint64_t{width} * components * bits + 7) / 8; }
    bool complete() const { return width > 0 && height > 0 && bytes.size() >= row_bytes() * height; }
    std::uint32_t at(std::uint32_t x, std::uint32_t y, std::uint32_t component) const {
        const std::uint64_t bit = (std::uint64_t{x} * components + component) * bits;
        const std::uint8_t* line = bytes.data() + row_bytes() * y;
        if (bits == 8) return line[bit / 8];
        if (bits == 16) return (std::uint32_t{line[bit / 8]} << 8) | line[bit / 8 + 1];
        const std::uint32_t shift = 8 - bits - static_cast<std::uint32_t>(bit % 8);
        return (line[bit / 8] >> shift) & ((1u << bits) - 1);
    }
    std::uint32_t max_value() const { return bits >= 16 ? 65535u : (1u << bits) - 1; }
};

// The image's samples through its filters (an inline image's abbreviated keys and filter names read too),
// under `limit` decoded bytes, with `components` per pixel and the bits per component the dictionary gives
// (or `bits_given`, as a stencil mask's 1); none when they cannot be read completely or the sizes are
// beyond 65,536 a side.
std::optional<ImageSamples> read_image_samples(const saprel::PdfDocument& doc, const saprel::Stream& stream,
                                               std::uint32_t components,
                                               std::optional<std::uint32_t> bits_given, std::uint64_t limit);

// The byte caps of each filter stage (in /Filter order) whose last stage may produce `limit` bytes.
std::expected<std::vector<saprel::StageLimits>, ImageRefusal>
image_stage_limits(std::span<const saprel::FilterCode> codes, std::span<const saprel::PredictorParms> parms,
                   std::uint64_t limit);

} // namespace redaction_core::engine
