#include "pipeline_jpeg.hpp"
#include "jpeg_markers.hpp"
#include "pipeline_threads.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <string_view>

#include "redaction_core/analysis/image_analysis.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/engine/image_redaction.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "redaction_core/engine/placement.hpp"
#include "redaction_core/inspect/page_geometry.hpp"
#include "saprel/parser.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::engine {
namespace {

constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp14 = 0xEE;

// JFIF header fields up to the thumbnail size: "JFIF\0", version, units, densities, thumbnail width and
// height; the Adobe segment: "Adobe", version, two flag words, transform.
constexpr std::size_t kJfifFields = 14;
constexpr std::size_t kAdobeFields = 12;

// Table and structure segments a decoder reads: DHT, DAC, DQT, DNL, DRI, DHP, EXP.
bool is_table(std::uint8_t m) {
    return m == 0xC4 || m == 0xCC || (m >= 0xDB && m <= 0xDF);
}

bool is_restart(std::uint8_t m) {
    return m >= 0xD0 && m <= 0xD7;
}

void put_segment(std::vector<std::uint8_t>& out, std::uint8_t marker, std::span<const std::uint8_t> payload) {
    const std::size_t length = payload.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    out.insert(out.end(), payload.begin(), payload.end());
}

// Whether a DCT-encoded stream: its /Filter names DCTDecode (or DCT), directly or in an array; `alone`
// says whether it is the only filter. References are followed as a reader follows them.
struct DctUse {
    bool dct = false;
    bool alone = false;
};

DctUse dct_use(const saprel::PdfDocument& doc, const saprel::Stream& stream) {
    const saprel::PdfObject* filter = stream.dict.find("Filter");
    if (filter == nullptr) return {};
    filter = saprel::resolve_reference(doc, *filter);
    if (filter == nullptr) return {};
    std::vector<std::string_view> names;
    if (const auto name = filter->as_name()) {
        names.push_back(*name);
    } else if (const saprel::Array* array = filter->as_array()) {
        for (const saprel::PdfObject& element : *array) {
            const saprel::PdfObject* value = saprel::resolve_reference(doc, element);
            const auto name = value != nullptr ? value->as_name() : std::nullopt;
            // A filter that is no name stops every reader; a DCT among the others still counts.
            names.push_back(name.value_or(std::string_view()));
        }
    }
    const bool dct = std::any_of(names.begin(), names.end(),
                                 [](std::string_view n) { return n == "DCTDecode" || n == "DCT"; });
    return {dct, dct && names.size() == 1};
}

// Whether the page's resources name a JPEG image XObject (one inspect_image_xobject would decode).
bool names_jpeg_image(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    const saprel::Dictionary resources = inspect::page_resource_dicts(doc, page);
    const saprel::PdfObject* xobjects = resources.find("XObject");
    const saprel::Dictionary* dict = xobjects != nullptr ? xobjects->as_dictionary() : nullptr;
    if (dict == nullptr) return false;
    for (const auto& [name, value] : *dict) {
        const auto id = value.as_reference();
        if (id && jpeg_decode_input(doc, *id)) return true;
    }
    return false;
}

} // namespace

std::vector<saprel::ObjectId> jpeg_images_to_cut(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                                 std::span<const content::RegionRect> regions) {
    std::vector<saprel::ObjectId> out;
    if (!names_jpeg_image(doc, page)) return out;
    const inspect::ContentParse parsed = page_content_operations(doc, page);
    const inspect::Operations* operations = parsed.parsed();
    if (operations == nullptr) return out;
    static const detect::FontMap kNoFonts;
    const detect::TextWalk walk = detect::walk_text_operations(*operations, kNoFonts, content::Matrix::identity(),
                                                               detect::default_text_state());
    for (const detect::XObjectPlacement& placement : walk.placements) {
        if (!is_upright_placement(placement.ctm) || regions_touching(regions, placement.bbox).empty()) continue;
        const auto id = xobject_resource_id(doc, page, placement.name);
        if (id && jpeg_decode_input(doc, *id)) out.push_back(*id);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> jpeg_picture_only(std::span<const std::uint8_t> data) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != kSoi) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    out.insert(out.end(), {0xFF, kSoi});
    bool frame = false;
    bool scan = false;
    std::size_t pos = 2;
    while (true) {
        const auto read_marker = read_jpeg_marker(data, pos);
        if (!read_marker) return std::nullopt;
        const std::uint8_t marker = *read_marker;
        if (marker == kEoi) {
            if (!frame || !scan) return std::nullopt;
            out.insert(out.end(), {0xFF, kEoi});
            return out; // whatever follows the end marker is left behind
        }
        // Every other marker that may stand here has a length; SOI again, restarts outside a scan, TEM,
        // JPG, JPGn and the reserved codes are not followed.
        const bool known = marker == kSos || is_jpeg_frame_marker(marker) || is_table(marker) ||
                           (marker >= kApp0 && marker <= 0xEF) || marker == 0xFE;
        if (!known) return std::nullopt;
        const auto segment = read_jpeg_segment(data, pos);
        if (!segment) return std::nullopt;
        const std::span<const std::uint8_t> payload = *segment;
        if (marker == kApp0) {
            if (saprel::as_text(payload).starts_with(std::string_view("JFIF\0", 5)) &&
                payload.size() >= kJfifFields) {
                std::vector<std::uint8_t> fields(payload.begin(), payload.begin() + kJfifFields);
                fields[12] = 0; // no thumbnail
                fields[13] = 0;
                put_segment(out, marker, fields);
            }
            continue;
        }
        if (marker == kApp14) {
            if (saprel::as_text(payload).starts_with("Adobe") && payload.size() >= kAdobeFields)
                put_segment(out, marker, payload.first(kAdobeFields));
            continue;
        }
        if (marker >= kApp0 && marker <= 0xEF) continue; // EXIF, XMP, ICC, Photoshop and other records
        if (marker == 0xFE) continue;                    // a comment
        if (is_jpeg_frame_marker(marker)) {
            if (frame) return std::nullopt;
            frame = true;
        }
        put_segment(out, marker, payload);
        if (marker != kSos) continue;
        if (!frame) return std::nullopt;
        scan = true;
        // The entropy-coded data runs to the next marker that is neither a stuffed 0xFF nor a restart.
        const std::size_t start = pos;
        while (true) {
            const auto at = std::find(data.begin() + static_cast<std::ptrdiff_t>(pos), data.end(), 0xFF);
            pos = static_cast<std::size_t>(at - data.begin());
            if (pos + 1 >= data.size()) return std::nullopt; // the data ends inside a scan
            const std::uint8_t next = data[pos + 1];
            if (next == 0x00 || is_restart(next)) {
                pos += 2;
                continue;
            }
            break;
        }
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(start),
                   data.begin() + static_cast<std::ptrdiff_t>(pos));
    }
}

KeptJpegs keep_jpeg_streams(saprel::PdfDocument& doc, std::span<const saprel::ObjectId> wanted,
                            JpegDecodesAhead* ahead, JpegSampleReads* reads) {
    struct Job {
        saprel::Stream* stream = nullptr;
        // The declared size when the image is to be decoded whole for a cut.
        std::optional<JpegDecodeInput> cut;
        std::optional<CheckedJpeg> decoded;
        std::optional<SampleRead> read;
    };
    std::vector<saprel::ObjectId> sorted(wanted.begin(), wanted.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<Job> jobs;
    for (auto& [id, object] : doc.objects) {
        saprel::Stream* stream = object.as_stream();
        if (stream == nullptr) continue;
        const DctUse use = dct_use(doc, *stream);
        if (!use.dct) continue;
        if (!use.alone) return KeptJpegs::NeedsDecoding;
        Job job{stream, std::nullopt, std::nullopt, std::nullopt};
        if (ahead != nullptr && std::binary_search(sorted.begin(), sorted.end(), id)) job.cut = jpeg_decode_input(doc, id);
        jobs.push_back(std::move(job));
    }

    // Each JPEG is decoded once, on a few threads: the ones to be cut whole (the check's decode gives their
    // samples), the others only to check them. The work only reads the data.
    std::atomic<bool> failed = false;
    spread_work(jobs.size(), [&](std::size_t i) {
        Job& job = jobs[i];
        if (job.cut) {
            try {
                job.decoded = decode_and_check_jpeg(job.stream->content, job.cut->width, job.cut->height);
                if (job.decoded->failure) failed = true;
                else if (reads != nullptr && job.decoded->analysis) job.read = read_of_samples(*job.decoded->analysis);
                return !failed;
            } catch (const std::bad_alloc&) {
                job.decoded.reset(); // checked alone below; the cut and the fingerprint decode for themselves
                job.read.reset();
            }
        }
        if (jpeg_decode_failure(job.stream->content)) failed = true;
        return !failed;
    });
    if (failed) return KeptJpegs::NeedsDecoding;

    for (Job& job : jobs) {
        auto picture = jpeg_picture_only(job.stream->content);
        if (!picture) return KeptJpegs::NeedsDecoding;
        if (*picture != job.stream->content) saprel::stream_set_content(*job.stream, std::move(*picture));
    }
    // The samples are handed on under the data the cut will find: the picture segments alone, which
    // decode to the same samples as the data they were copied from.
    for (Job& job : jobs) {
        if (!job.decoded) continue;
        ahead->add(job.stream->content, job.cut->width, job.cut->height, std::move(job.decoded->analysis));
        if (job.read) reads->add(job.stream->content, job.cut->width, job.cut->height, std::move(*job.read));
    }
    return KeptJpegs::Ready;
}

} // namespace redaction_core::engine
