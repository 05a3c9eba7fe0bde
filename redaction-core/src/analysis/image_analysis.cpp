/*
 * Decides whether an image in a PDF can be turned into plain 8-bit samples, then decodes it under
 * a size bound or returns the reason for refusal. image_head rejects unsupported dictionaries
 * before any decoding and picks a path. JPEG data goes to the JPEG decoder; other data has its
 * byte size worked out from its dimensions and colour kind and runs through its filters with
 * limits for each stage. read_image_samples is a separate reader that also takes inline
 * abbreviations and other bit depths, and gives none instead of a reason. The only shared state is
 * an atomic count of decodes, which affects no result.
 */
#include "redaction_core/analysis/image_analysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

#include "base/secure_buffer.hpp"
#include "redaction_core/inflate/decode_status_text.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::engine {
namespace {

using saprel::DecodeStatus;
using saprel::FilterCode;
using saprel::PdfDocument;
using saprel::PdfObject;
using saprel::PredictorParms;
using saprel::StageLimits;
using saprel::Stream;

constexpr std::string_view kNotDecodable = "image data not decodable within bounds: {}";
constexpr std::string_view kCapOverflow = "image decode cap overflow";

std::string not_decodable(std::string_view reason) {
    return fmt::format(fmt::runtime(kNotDecodable), reason);
}

// Returns false on overflow, and out then holds the wrapped result, so callers must test the
// return first. One variable may serve as both operand and out, since operands are passed by
// value; image_stage_limits relies on that.
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}
// Rounds up without computing a + b - 1, which could overflow: 7 by 2 gives 3 + 1 = 4. The divisor
// must not be zero, so image_stage_limits rejects a zero row length before calling this.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

std::string quoted_filter_list(const std::vector<std::string_view>& names) {
    std::string out = "[";
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += ", ";
        out += '"';
        out.append(names[k]);
        out += '"';
    }
    out += ']';
    return out;
}

// Takes the kind from the profile stream's /N alone and does not open the profile data. A count
// such as 2 maps to no ColourKind and is refused.
std::expected<ColourKind, ImageRefusal> iccbased_kind(const PdfDocument& doc, const saprel::Array& array) {
    if (array.size() < 2) return std::unexpected("ICCBased without stream");
    const PdfObject* profile = saprel::resolve_reference(doc, array[1]);
    if (!profile) return std::unexpected("ICCBased profile reference did not resolve");
    const Stream* stream = profile->as_stream();
    if (!stream) return std::unexpected("ICCBased profile not a stream");
    const auto n = saprel::dict_get_integer(doc, stream->dict, "N");
    if (!n) return std::unexpected("ICCBased /N missing");
    switch (*n) {
    case 1:
        return ColourKind::Gray;
    case 3:
        return ColourKind::Rgb;
    case 4:
        return ColourKind::Cmyk;
    default:
        return std::unexpected(fmt::format("unsupported component count {}", *n));
    }
}

} // namespace

// One byte per component holds because image_head turns away a stated bit depth other than 8.
// raw_image_size multiplies by this, so a new kind without its own case would be sized as one byte
// per pixel.
std::uint32_t colour_kind_bytes(ColourKind kind) {
    switch (kind) {
    case ColourKind::Gray:
        return 1;
    case ColourKind::Rgb:
        return 3;
    case ColourKind::Cmyk:
        return 4;
    }
    return 1;
}

std::string_view colour_kind_space(ColourKind kind) {
    switch (kind) {
    case ColourKind::Gray:
        return "DeviceGray";
    case ColourKind::Rgb:
        return "DeviceRGB";
    case ColourKind::Cmyk:
        return "DeviceCMYK";
    }
    return "DeviceGray";
}

bool is_decodable_filter_name(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kNames = {"FlateDecode", "LZWDecode", "ASCIIHexDecode",
                                                               "ASCII85Decode", "RunLengthDecode"};
    // Abbreviated names are expanded before the comparison, so the table holds full names. A match
    // does not promise a decode: decode_image_data_bounded still refuses when stream_filter_codes
    // gives no codes.
    return std::find(kNames.begin(), kNames.end(), saprel::full_filter_name(name)) != kNames.end();
}

// No /Filter means the raw path, and so does an empty array or a chain in which
// is_decodable_filter_name accepts every name. There is no document here to resolve a reference
// with, so the value must itself be a name or an array of names.
std::expected<ImageFilterPath, ImageRefusal> classify_image_filters(const PdfObject* filter) {
    if (!filter) return RawImagePath{};
    std::vector<std::string_view> names;
    if (const auto name = filter->as_name()) {
        names.push_back(*name);
    } else if (const saprel::Array* array = filter->as_array()) {
        for (const PdfObject& element : *array) {
            const auto element_name = element.as_name();
            if (!element_name) return std::unexpected("non-name in /Filter array");
            names.push_back(*element_name);
        }
    } else {
        return std::unexpected("unrecognised /Filter");
    }

    // Counts occurrences and not distinct names: one DCTDecode gives 1 and selects the JPEG path,
    // while the same name listed twice gives 2 and is refused.
    const auto not_accepted = std::count_if(names.begin(), names.end(),
                                            [](std::string_view n) { return !is_decodable_filter_name(n); });
    if (not_accepted == 0) return RawImagePath{};
    auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    if (not_accepted == 1 && (has("DCTDecode") || has("DCT")) && !has("CCITTFaxDecode") &&
        !has("JBIG2Decode") && !has("JPXDecode"))
        return JpegImagePath{};
    return std::unexpected(fmt::format("unsupported filter chain {}", quoted_filter_list(names)));
}

// Follows a reference at the top, then decides by the name or by the first element of the array.
// Device spaces are matched as plain names, so the array [/DeviceRGB] ends in the unsupported
// refusal.
std::expected<ColourKind, ImageRefusal> image_colour_kind(const PdfDocument& doc, const PdfObject& colour_space) {
    const PdfObject* value = &colour_space;
    if (const auto id = colour_space.as_reference()) {
        auto found = saprel::lookup_object(doc, *id);
        if (!found) return std::unexpected("unrecognised colour space");
        value = *found;
    }
    if (const auto name = value->as_name()) {
        if (*name == "G" || *name == "DeviceGray" || *name == "CalGray") return ColourKind::Gray;
        if (*name == "RGB" || *name == "DeviceRGB" || *name == "CalRGB") return ColourKind::Rgb;
        if (*name == "CMYK" || *name == "DeviceCMYK") return ColourKind::Cmyk;
        return std::unexpected(fmt::format("unsupported colour space /{}", saprel::utf8_lossy(*name)));
    }
    if (const saprel::Array* array = value->as_array()) {
        const auto family = array->empty() ? std::nullopt : array->front().as_name();
        if (!family) return std::unexpected("unsupported colour-space array");
        // An Indexed sample is a palette position and Lab components are not RGB values, so
        // neither fits a ColourKind, even though Lab also has three components.
        if (*family == "I" || *family == "Indexed") return std::unexpected("indexed colour space");
        if (*family == "Lab") return std::unexpected("Lab colour space");
        if (*family == "CalRGB") return ColourKind::Rgb;
        if (*family == "CalGray") return ColourKind::Gray;
        if (*family == "ICCBased") return iccbased_kind(doc, *array);
        return std::unexpected("unsupported colour-space array");
    }
    return std::unexpected("unrecognised colour space");
}

namespace {

// How many colour components a reader takes from each sample under the /ColorSpace value (one reference
// resolved); none when that cannot be told.
std::optional<std::uint32_t> colour_space_components(const PdfDocument& doc, const PdfObject& colour_space) {
    // The lines after this cover spaces that image_colour_kind refuses but whose component count
    // is still known, such as Separation with 1 or Lab with 3. inspect_image compares the count
    // with a decoded JPEG and treats none as a mismatch.
    if (auto kind = image_colour_kind(doc, colour_space)) return colour_kind_bytes(*kind);
    const PdfObject* value = saprel::resolve_reference(doc, colour_space);
    const saprel::Array* array = value != nullptr ? value->as_array() : nullptr;
    const auto family = array != nullptr && !array->empty() ? array->front().as_name() : std::nullopt;
    if (!family) return std::nullopt;
    if (*family == "I" || *family == "Indexed" || *family == "Separation") return 1;
    if (*family == "Lab") return 3;
    if (*family == "DeviceN" && array->size() >= 2) {
        const PdfObject* names = saprel::resolve_reference(doc, (*array)[1]);
        if (names != nullptr && names->as_array() != nullptr)
            return static_cast<std::uint32_t>(names->as_array()->size());
    }
    if (*family == "ICCBased" && array->size() >= 2) {
        const PdfObject* profile = saprel::resolve_reference(doc, (*array)[1]);
        const Stream* stream = profile != nullptr ? profile->as_stream() : nullptr;
        const auto n = stream != nullptr ? saprel::dict_get_integer(doc, stream->dict, "N") : std::nullopt;
        // An /N of 2, which image_colour_kind refuses, gives 2 here. The range check keeps
        // negative values out of the unsigned cast.
        if (n && *n > 0 && *n <= 32) return static_cast<std::uint32_t>(*n);
    }
    return std::nullopt;
}

} // namespace

// Works backwards, because the caller's limit bounds the output of the last filter. Each pass sets
// one filter's limits and derives in previous how much input it may need, which becomes the output
// limit of the filter before it. The result stands in filter order, and an empty chain gives an
// empty list.
std::expected<std::vector<StageLimits>, ImageRefusal>
image_stage_limits(std::span<const FilterCode> codes, std::span<const PredictorParms> parms, std::uint64_t limit) {
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max() - 1024;
    std::vector<StageLimits> limits(codes.size());
    std::uint64_t stage_limit = limit;
    for (std::size_t k = codes.size(); k-- > 0;) {
        const std::uint64_t L = stage_limit;
        std::uint64_t previous = 0;
        switch (codes[k]) {
        case FilterCode::AsciiHex: {
            limits[k] = StageLimits{L, L, L};
            std::uint64_t twice = 0;
            // Two hex digits make one byte, and the quarter and the 1024 leave room for extra
            // characters such as whitespace. An output limit of 1000 allows 2000 + 250 + 1024 =
            // 3274 bytes of input.
            if (!mul(L, 2, twice) || !add(twice, L / 4, previous) || !add(previous, 1024, previous))
                return std::unexpected(std::string(kCapOverflow));
            break;
        }
        case FilterCode::Ascii85: {
            limits[k] = StageLimits{L, L, L};
            std::uint64_t c = 0;
            // Five characters encode four bytes, with an allowance on top: a limit of 1000 gives c
            // = 1250 and previous = 1250 + 156 + 1024 = 2430.
            if (!mul(ceil_div(L, 4), 5, c) || !add(c, c / 8, previous) || !add(previous, 1024, previous))
                return std::unexpected(std::string(kCapOverflow));
            break;
        }
        case FilterCode::Flate: {
            std::uint64_t h = L;
            const PredictorParms p = k < parms.size() ? parms[k] : PredictorParms::none();
            if (p.kind == PredictorParms::Kind::Png) {
                std::uint64_t bits = 0;
                std::uint64_t row_bits = 0;
                std::uint64_t rounded = 0;
                if (!mul(p.colors, p.bits, bits) || !mul(bits, p.columns, row_bits) || !add(row_bits, 7, rounded))
                    return std::unexpected(not_decodable("PNG predictor /Columns exceeds the image"));
                // PNG-predicted rows each carry an extra filter-type byte, so the inflated data is
                // longer than the image. With 3 colours of 8 bits, 100 columns and L = 30000, r is
                // 300 and h becomes 100 rows of 301, or 30100. A row that is empty or longer than
                // the whole limit is refused.
                const std::uint64_t r = rounded / 8;
                if (r == 0 || r > L || !mul(ceil_div(L, r), r + 1, h))
                    return std::unexpected(not_decodable("PNG predictor /Columns exceeds the image"));
            }
            // The fixed amounts matter for small images, where doubling alone would leave little
            // room. For h = 1000, m is 67536 and previous is 2000 + 8442 + 66560 = 77002.
            std::uint64_t m = 0;
            std::uint64_t two_h = 0;
            if (!mul(h, 2, two_h) || !add(two_h, 65536, m)) return std::unexpected(std::string(kCapOverflow));
            limits[k] = StageLimits{h, m, L};
            if (!add(two_h, m / 8, previous) || !add(previous, 65536 + 1024, previous))
                return std::unexpected(std::string(kCapOverflow));
            break;
        }
        }
        // Also runs for the first filter, so a chain whose input bound nears the top of the range
        // is refused although no earlier stage would use that bound.
        if (previous >= kTop) return std::unexpected(std::string(kCapOverflow));
        stage_limit = previous;
    }
    return limits;
}

// Returns the complete output or a reason: a status other than Complete is an error, so partial
// data does not get out. limit applies to the final output. The bytes may still be fewer than an
// image needs, which is why inspect_image checks the length itself.
std::expected<std::vector<std::uint8_t>, ImageRefusal>
decode_image_data_bounded(const PdfDocument& doc, const Stream& stream, std::uint64_t limit) {
    // An optional holding no codes stands for a stream without /Filter, while an empty optional
    // means the filters could not be mapped. The two must stay apart, as the first returns the
    // content unchanged and the second is refused.
    std::optional<saprel::FilterCodes> codes = saprel::FilterCodes{};
    if (const PdfObject* filter = stream.dict.find("Filter")) codes = saprel::stream_filter_codes(doc, *filter);
    if (!codes)
        return std::unexpected(not_decodable("a filter this build does not decode, or an unresolvable /Filter"));
    if (saprel::stream_has_external_file(doc, stream))
        return std::unexpected(not_decodable("data declared in an external file (/F)"));
    if (codes->codes.empty()) {
        if (stream.content.size() > limit) return std::unexpected(not_decodable("unfiltered data over the size cap"));
        return stream.content;
    }
    if (std::count(codes->codes.begin(), codes->codes.end(), FilterCode::Flate) >= 2)
        return std::unexpected(not_decodable("a chain of several FlateDecode links"));

    const auto parms = saprel::stream_decode_parms(doc, stream, codes->codes.size(), codes->was_array);
    auto limits = image_stage_limits(codes->codes, parms, limit);
    if (!limits) return std::unexpected(std::move(limits.error()));
    saprel::DecodedStream decoded =
        saprel::run_filter_chain_bounded(stream.content, codes->codes, parms, *limits, true);
    if (decoded.status == DecodeStatus::Complete) return std::move(decoded.bytes);
    return std::unexpected(not_decodable(inflate::decode_status_text(decoded.status)));
}

// The full key wins when both are present. The pointer refers into dict and is not resolved, so
// callers follow references themselves.
const PdfObject* image_entry(const saprel::Dictionary& dict, std::string_view key,
                             std::string_view abbreviation) {
    if (const PdfObject* value = dict.find(key)) return value;
    return abbreviation.empty() ? nullptr : dict.find(abbreviation);
}

// Starts from an image dictionary with full or inline keys, where colour_space_components starts
// from a colour space value. The ranges differ too: an ICCBased /N must be 1 to 4 here, so 5 gives
// none, while a DeviceN list may hold 1 to 32 names.
std::optional<std::uint32_t> image_colour_components(const PdfDocument& doc,
                                                     const saprel::Dictionary& image) {
    const PdfObject* space = saprel::resolve_value(doc, image_entry(image, "ColorSpace", "CS"));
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

namespace {

// The stream's samples through its filters (an inline image's abbreviated filter names read in full);
// none when they cannot be decoded completely.
std::optional<std::vector<std::uint8_t>> decoded_samples(const PdfDocument& doc, const Stream& stream,
                                                         std::uint64_t limit) {
    const Stream* source = &stream;
    Stream renamed;
    // /F is read as filter names only when /Filter is absent. With both present the stream is
    // passed on as it is, and decode_image_data_bounded checks it for external data.
    if (stream.dict.find("Filter") == nullptr && stream.dict.find("F") != nullptr) {
        // The renaming works on a copy because the document's own stream must stay unchanged.
        // source will point at renamed, which is therefore declared outside this block so that it
        // lives until the decode is done.
        renamed.dict = stream.dict;
        renamed.content = stream.content;
        const PdfObject* filter = saprel::resolve_value(doc, stream.dict.find("F"));
        if (filter == nullptr) return std::nullopt;
        if (const auto name = filter->as_name()) {
            renamed.dict.set("Filter", PdfObject::name(std::string(saprel::full_filter_name(*name))));
        } else if (const saprel::Array* names = filter->as_array()) {
            saprel::Array full;
            for (const PdfObject& element : *names) {
                const auto n = element.as_name();
                if (!n) return std::nullopt;
                full.push_back(PdfObject::name(std::string(saprel::full_filter_name(*n))));
            }
            renamed.dict.set("Filter", PdfObject(std::move(full)));
        } else {
            return std::nullopt;
        }
        if (const PdfObject* parms = stream.dict.find("DP")) renamed.dict.set("DecodeParms", *parms);
        // An inline image's /F names its filters; a stream's names an external file.
        renamed.dict.remove("F");
        source = &renamed;
    }
    auto decoded = decode_image_data_bounded(doc, *source, limit);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

} // namespace

// Gives none at the first value that does not fit. bits_given replaces the dictionary's depth when
// set, and components is taken as the caller gives it. Dimensions are held to 1 to 65536 before
// the casts to 32 bits, so those casts lose nothing.
std::optional<ImageSamples> read_image_samples(const PdfDocument& doc, const Stream& stream,
                                               std::uint32_t components,
                                               std::optional<std::uint32_t> bits_given, std::uint64_t limit) {
    const auto integer = [&](std::string_view key, std::string_view abbreviation) {
        return saprel::dict_get_integer(doc, image_entry(stream.dict, key, abbreviation));
    };
    const auto width = integer("Width", "W");
    const auto height = integer("Height", "H");
    const std::optional<std::int64_t> bits =
        bits_given ? std::optional<std::int64_t>(*bits_given) : integer("BitsPerComponent", "BPC");
    if (!width || !height || !bits || *width <= 0 || *height <= 0 || *width > 65536 || *height > 65536) {
        return std::nullopt;
    }
    if (*bits != 1 && *bits != 2 && *bits != 4 && *bits != 8 && *bits != 16) return std::nullopt;
    auto bytes = decoded_samples(doc, stream, limit);
    if (!bytes) return std::nullopt;
    ImageSamples s{std::move(*bytes), static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
                   static_cast<std::uint32_t>(*bits), components};
    if (!s.complete()) return std::nullopt;
    return s;
}

namespace {

// What inspect_image_xobject reads before it decodes anything: the stream, its declared size and the path
// its filters lead to.
struct ImageHead {
    // Points at the stream inside the object found in the document and owns nothing, so an
    // ImageHead must not outlive that object.
    const Stream* stream = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ImageFilterPath path;
};

// The checks run in a fixed order and the first that fails is the one reported. No samples are
// decoded here, so jpeg_decode_input and flate_image_shape can call it cheaply.
std::expected<ImageHead, ImageRefusal> image_head(const PdfDocument& doc, saprel::ObjectId id) {
    auto found = saprel::lookup_object(doc, id);
    if (!found) return std::unexpected(fmt::format("image object: {}", found.error().message()));
    const Stream* stream = (*found)->as_stream();
    if (!stream) return std::unexpected("image object is not a stream");
    const saprel::Dictionary& dict = stream->dict;

    // /ImageMask and /BitsPerComponent are read through references: a renderer follows them, and reading
    // a referenced bit depth as 8 would rewrite a 1-bit image's packed bytes as visible 8-bit samples.
    const PdfObject* image_mask = dict.find("ImageMask");
    if (image_mask) image_mask = saprel::resolve_reference(doc, *image_mask);
    if (image_mask && image_mask->as_bool() == std::optional<bool>(true))
        return std::unexpected("image mask (stencil)");
    // The presence of one of these keys is enough to refuse, whatever its value, so a /Decode that
    // spells out the default counts too. Each can change what is drawn in a way the samples alone
    // do not show.
    if (dict.contains("SMask")) return std::unexpected("image has a soft mask (/SMask)");
    if (dict.contains("Mask")) return std::unexpected("image has a colour-key/stencil mask (/Mask)");
    if (dict.contains("Decode")) return std::unexpected("image has a non-default /Decode array");
    if (dict.contains("Alternates")) return std::unexpected("image has an /Alternates alternate-image array");

    if (const PdfObject* bpc_value = dict.find("BitsPerComponent")) {
        const PdfObject* bpc = saprel::resolve_reference(doc, *bpc_value);
        if (bpc && bpc->as_integer() && *bpc->as_integer() != 8)
            return std::unexpected(fmt::format("unsupported bits-per-component {}", *bpc->as_integer()));
        // Readers that take a real as the depth would unpack the samples differently.
        if (bpc && bpc->as_real() && *bpc->as_real() != 8.0f)
            return std::unexpected(fmt::format("unsupported bits-per-component {}", *bpc->as_real()));
    }

    const PdfObject* width_value = dict.find("Width");
    const auto width64 = width_value ? width_value->as_integer() : std::nullopt;
    if (!width64) return std::unexpected("missing /Width");
    const PdfObject* height_value = dict.find("Height");
    const auto height64 = height_value ? height_value->as_integer() : std::nullopt;
    if (!height64) return std::unexpected("missing /Height");
    const auto width = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*width64));
    const auto height = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*height64));
    if (width == 0 || height == 0) return std::unexpected("zero-sized image");

    // The path must be known before decode parameters are judged: they refuse a JPEG, but on the
    // raw path they carry the predictor that image_stage_limits allows for.
    auto path = classify_image_filters(dict.find("Filter"));
    if (!path) return std::unexpected(std::move(path.error()));
    // Readers draw JPEG data with the colour transform its parameters name, which libjpeg does not read.
    if (std::holds_alternative<JpegImagePath>(*path))
        for (const char* key : {"DecodeParms", "DP"})
            if (const PdfObject* parms = dict.find(key); parms != nullptr && !parms->is_null())
                return std::unexpected("jpeg image has decode parameters (/DecodeParms)");
    return ImageHead{stream, width, height, *path};
}

} // namespace

// Gives the same content and dimensions that inspect_image passes to JpegDecodesAhead::take, so a
// decode made ahead can be asked for with equal values. A refused image and one on the raw path
// both give none.
std::optional<JpegDecodeInput> jpeg_decode_input(const PdfDocument& doc, saprel::ObjectId id) {
    auto head = image_head(doc, id);
    if (!head || !std::holds_alternative<JpegImagePath>(head->path)) return std::nullopt;
    return JpegDecodeInput{head->stream->content, head->width, head->height};
}

namespace {

// Whether the stream's data is held in it and filtered by one FlateDecode with no predictor.
bool single_plain_flate(const PdfDocument& doc, const Stream& stream) {
    const PdfObject* filter = stream.dict.find("Filter");
    if (filter == nullptr) return false;
    const std::optional<saprel::FilterCodes> codes = saprel::stream_filter_codes(doc, *filter);
    if (!codes || codes->codes.size() != 1 || codes->codes[0] != FilterCode::Flate) return false;
    if (saprel::stream_has_external_file(doc, stream)) return false;
    const auto parms = saprel::stream_decode_parms(doc, stream, 1, codes->was_array);
    return parms.size() == 1 && parms[0].kind == saprel::PredictorParms::Kind::None;
}

// The first `size` bytes of a stream filtered by one FlateDecode with no predictor, inflated no further;
// none for any other filter, predictor or data held elsewhere, or when the data gives fewer bytes.
std::optional<std::vector<std::uint8_t>> plain_flate_prefix(const PdfDocument& doc, const Stream& stream,
                                                            std::uint64_t size) {
    if (!single_plain_flate(doc, stream)) return std::nullopt;
    // A short result gives none and not an error; inspect_image then falls through to the full
    // decode, which reports what is wrong.
    auto inflated = saprel::inflate_bounded(stream.content, size);
    if (!inflated || inflated->bytes.size() < size) return std::nullopt;
    return std::move(inflated->bytes);
}

// The colour kind and the sample bytes of an image on the raw path, or why it is refused before decoding.
std::expected<std::pair<ColourKind, std::uint64_t>, ImageRefusal> raw_image_size(const PdfDocument& doc,
                                                                                 const ImageHead& head) {
    const PdfObject* colour_space = head.stream->dict.find("ColorSpace");
    if (!colour_space) return std::unexpected("missing /ColorSpace");
    auto kind = image_colour_kind(doc, *colour_space);
    if (!kind) return std::unexpected(std::move(kind.error()));
    const std::uint64_t bpp = colour_kind_bytes(*kind);
    std::uint64_t pixels = 0;
    std::uint64_t size = 0;
    // Both products are checked because the dimensions come from the file and may be very large.
    // An RGB image of 100 by 50 gives 5000 pixels and 15000 bytes.
    if (!mul(head.width, head.height, pixels) || !mul(pixels, bpp, size))
        return std::unexpected(
            fmt::format("image dimensions overflow: {}x{}x{}", head.width, head.height, bpp));
    if (size > kImageDecodeCeiling)
        return std::unexpected(
            fmt::format("declared image size {}x{}x{} = {} bytes exceeds the {}-byte decode ceiling",
                        head.width, head.height, bpp, size, kImageDecodeCeiling));
    return std::pair{*kind, size};
}

// Counts decodes for the whole process. Relaxed ordering is enough, since no other data depends on
// the number.
std::atomic<std::uint64_t> g_image_decodes{0};

void count_image_decode() noexcept {
    g_image_decodes.fetch_add(1, std::memory_order_relaxed);
}

// inspect_image_xobject, with the raw path's decode stopped after the first `rows` rows where that is
// exact (see inspect_image_rows).
std::expected<ImageAnalysis, ImageRefusal> inspect_image(const PdfDocument& doc, saprel::ObjectId id,
                                                         JpegDecodesAhead* ahead, const RowsWanted* rows_wanted) {
    auto head = image_head(doc, id);
    if (!head) return std::unexpected(std::move(head.error()));
    const Stream* stream = head->stream;
    const std::uint32_t width = head->width;
    const std::uint32_t height = head->height;
    // The answer is cut to the height, so asking for 80 rows of a 50-row image gives 50 and leads
    // to the full decode. The callback is also asked for a JPEG, where the row count is then not
    // used.
    const std::uint32_t rows = rows_wanted != nullptr ? std::min((*rows_wanted)(width, height), height) : height;
    if (std::holds_alternative<JpegImagePath>(head->path)) {
        std::optional<std::expected<ImageAnalysis, ImageRefusal>> taken;
        if (ahead != nullptr) taken = ahead->take(stream->content, width, height);
        // A result taken from ahead is not counted, as this call does no decoding for it.
        if (!taken) count_image_decode();
        std::expected<ImageAnalysis, ImageRefusal> decoded =
            taken ? std::move(*taken) : decode_jpeg_image(stream->content, width, height);
        // Readers take as many components from each sample as the /ColorSpace has, whatever the frame
        // holds: samples laid out otherwise would stand elsewhere on the page than they are cut.
        const PdfObject* colour_space = stream->dict.find("ColorSpace");
        if (decoded && colour_space != nullptr) {
            const std::optional<std::uint32_t> components = colour_space_components(doc, *colour_space);
            // An empty optional never equals a number, so an unknown component count is refused
            // just like a 3-component JPEG under an /N of 4.
            if (components != colour_kind_bytes(decoded->kind)) {
                // The samples are wiped before the error discards them, so the picture does not
                // linger in freed memory.
                kivora_base::secure_wipe(std::span<std::uint8_t>(decoded->samples));
                return std::unexpected(fmt::format("jpeg has {} colour component(s), its /ColorSpace {}",
                                                   colour_kind_bytes(decoded->kind),
                                                   components ? std::to_string(*components) : "an unknown number"));
            }
        }
        return decoded;
    }

    auto raw = raw_image_size(doc, *head);
    if (!raw) return std::unexpected(std::move(raw.error()));
    const ColourKind kind = raw->first;
    const std::uint64_t bpp = colour_kind_bytes(kind);
    const std::uint64_t size = raw->second;

    count_image_decode();
    // For 10 of 50 rows at 100 RGB pixels, prefix is 10 x 100 x 3 = 3000 bytes and the result
    // gives 10 as its height. If no prefix comes back, the full decode follows and gives 50, so
    // callers must take the height from the result. The product cannot overflow, being smaller
    // than the size already checked.
    if (rows < height) {
        const std::uint64_t prefix = std::uint64_t{rows} * width * bpp;
        if (auto data = plain_flate_prefix(doc, *stream, prefix))
            return ImageAnalysis{std::move(*data), prefix, width, rows, kind};
    }
    // The limit adds one byte per row and 64 more, so slightly long data still decodes: an RGB
    // image of 100 by 50 needs 15000 bytes and may give up to 15114. The excess is cut off below,
    // while short data is refused.
    auto data = decode_image_data_bounded(doc, *stream, size + height + 64);
    if (!data) return std::unexpected(std::move(data.error()));
    if (data->size() < size) return std::unexpected(fmt::format("image data short: have {}, need {}", data->size(), size));
    data->resize(static_cast<std::size_t>(size));
    return ImageAnalysis{std::move(*data), size, width, height, kind};
}

} // namespace

// Applies the tests that inspect_image and its row shortcut make before inflating, and decodes
// nothing. A returned shape therefore says nothing about the data, which may still prove short or
// damaged.
std::optional<FlateImageShape> flate_image_shape(const PdfDocument& doc, saprel::ObjectId id) {
    const auto head = image_head(doc, id);
    if (!head || !std::holds_alternative<RawImagePath>(head->path)) return std::nullopt;
    const auto raw = raw_image_size(doc, *head);
    if (!raw || !single_plain_flate(doc, *head->stream)) return std::nullopt;
    return FlateImageShape{head->width, head->height, raw->first};
}

// The count is never reset here, so a piece of work is measured by the difference between two
// readings, which decodes on other threads also raise.
std::uint64_t image_decode_work() noexcept {
    return g_image_decodes.load(std::memory_order_relaxed);
}

std::expected<ImageAnalysis, ImageRefusal> inspect_image_xobject(const PdfDocument& doc, saprel::ObjectId id,
                                                                  JpegDecodesAhead* ahead) {
    return inspect_image(doc, id, ahead, nullptr);
}

// Passes no JpegDecodesAhead, so a JPEG reached this way is decoded anew and counted. rows_wanted
// is handed on by address and used only during the call.
std::expected<ImageAnalysis, ImageRefusal> inspect_image_rows(const PdfDocument& doc, saprel::ObjectId id,
                                                               const RowsWanted& rows_wanted) {
    return inspect_image(doc, id, nullptr, &rows_wanted);
}

} // namespace redaction_core::engine
