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
constexpr std::uint8_t kDht = 0xC4;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kDnl = 0xDC;
constexpr std::uint8_t kDri = 0xDD;
constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp14 = 0xEE;

// The JFIF header a decoder needs (its presence says the samples are YCbCr) with the fields decoders do
// not use set as libjpeg writes them: "JFIF\0", version 1.01, no units, density 1:1, no thumbnail. The
// Adobe segment likewise keeps only its colour transform: "Adobe", version 100, no flags, transform.
constexpr std::uint8_t kJfifFields[] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
constexpr std::uint8_t kAdobeFields[] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0};
constexpr std::size_t kAdobeSize = sizeof(kAdobeFields) + 1;

bool is_restart(std::uint8_t m) {
    return m >= 0xD0 && m <= 0xD7;
}

// Which table definitions the picture's decoding reads. Tables are numbered in the order they are defined.
// A Huffman table is read by the scans that name it while it stands, until it is defined again; a
// quantisation table, defined once, by the frame components that name it. A definition no decoder reads
// carries its bytes along unseen, as a comment would, so only the tables read are kept.
class TableUse {
public:
    explicit TableUse(const std::vector<bool>* keep) : keep_(keep) {}

    // The tables of a DQT segment that are kept; none when it does not split into whole tables or defines
    // one a second time (decoders differ on which of the two they use).
    std::optional<std::vector<std::uint8_t>> define_quantisation(std::span<const std::uint8_t> payload) {
        std::vector<std::uint8_t> kept;
        while (!payload.empty()) {
            const std::uint8_t precision = payload[0] >> 4;
            const std::uint8_t slot = payload[0] & 0x0F;
            const std::size_t size = 1 + (precision == 0 ? 64 : 128);
            if (precision > 1 || slot > 3 || payload.size() < size || quantisation_[slot]) return std::nullopt;
            quantisation_[slot] = define(payload.first(size), kept);
            payload = payload.subspan(size);
        }
        return kept;
    }

    // The tables of a DHT segment that are kept; none when it does not split into whole tables.
    std::optional<std::vector<std::uint8_t>> define_huffman(std::span<const std::uint8_t> payload) {
        std::vector<std::uint8_t> kept;
        while (!payload.empty()) {
            if (payload.size() < 17) return std::nullopt;
            const std::uint8_t kind = payload[0] >> 4;
            const std::uint8_t slot = payload[0] & 0x0F;
            std::size_t symbols = 0;
            for (std::size_t i = 1; i <= 16; ++i)
                symbols += payload[i];
            if (kind > 1 || slot > 3 || symbols > 256 || payload.size() < 17 + symbols) return std::nullopt;
            huffman_[kind][slot] = define(payload.first(17 + symbols), kept);
            payload = payload.subspan(17 + symbols);
        }
        return kept;
    }

    // A frame header: the quantisation tables its components name. False for a frame that is neither
    // Huffman-coded sequential (SOF0, SOF1) nor progressive (SOF2), or a header of the wrong size.
    bool frame(std::uint8_t marker, std::span<const std::uint8_t> payload) {
        if (marker > 0xC2 || payload.size() < 6) return false;
        const std::size_t components = payload[5];
        if (components == 0 || payload.size() != 6 + 3 * components) return false;
        progressive_ = marker == 0xC2;
        for (std::size_t i = 0; i < components; ++i) {
            const std::uint8_t slot = payload[6 + 3 * i + 2];
            if (slot > 3) return false;
            quantisation_named_[slot] = true;
        }
        return true;
    }

    // A scan header: the Huffman tables the scan decodes with, as libjpeg reads them (a sequential scan
    // both tables of each component; a progressive DC scan its DC table, none when it refines; a
    // progressive AC scan its AC table). False for a header of the wrong size.
    bool scan(std::span<const std::uint8_t> payload) {
        if (payload.empty()) return false;
        const std::size_t components = payload[0];
        if (components == 0 || payload.size() != 1 + 2 * components + 3) return false;
        const std::uint8_t spectral_start = payload[1 + 2 * components];
        const std::uint8_t refines = payload[1 + 2 * components + 2] >> 4;
        const bool dc = !progressive_ || (spectral_start == 0 && refines == 0);
        const bool ac = !progressive_ || spectral_start != 0;
        for (std::size_t i = 0; i < components; ++i) {
            const std::uint8_t tables = payload[1 + 2 * i + 1];
            if (dc && (tables >> 4) <= 3) mark_read(huffman_[0][tables >> 4]);
            if (ac && (tables & 0x0F) <= 3) mark_read(huffman_[1][tables & 0x0F]);
        }
        return true;
    }

    // Which definitions were read, once the end marker is reached.
    std::vector<bool> read() {
        for (std::size_t slot = 0; slot < 4; ++slot)
            if (quantisation_named_[slot]) mark_read(quantisation_[slot]);
        return read_;
    }

private:
    // Numbers the table and adds its bytes to `kept` when it is to be kept.
    std::size_t define(std::span<const std::uint8_t> table, std::vector<std::uint8_t>& kept) {
        const std::size_t number = read_.size();
        read_.push_back(false);
        if (keep_ == nullptr || (number < keep_->size() && (*keep_)[number]))
            kept.insert(kept.end(), table.begin(), table.end());
        return number;
    }
    void mark_read(std::optional<std::size_t> number) {
        if (number) read_[*number] = true;
    }

    const std::vector<bool>* keep_ = nullptr;
    bool progressive_ = false;
    std::optional<std::size_t> quantisation_[4];
    bool quantisation_named_[4] = {};
    std::optional<std::size_t> huffman_[2][4];
    std::vector<bool> read_;
};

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

namespace {

// A walk of the JPEG data's markers from SOI to EOI: the picture segments, with the tables in `keep` (by
// their number, all when none is given), and which tables the picture's decoding reads.
struct PictureWalk {
    std::vector<std::uint8_t> data;
    std::vector<bool> read;
};

std::optional<PictureWalk> walk_picture(std::span<const std::uint8_t> data, const std::vector<bool>* keep) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != kSoi) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    out.insert(out.end(), {0xFF, kSoi});
    bool frame = false;
    bool scan = false;
    TableUse tables(keep);
    std::size_t pos = 2;
    while (true) {
        const auto read_marker = read_jpeg_marker(data, pos);
        if (!read_marker) return std::nullopt;
        const std::uint8_t marker = *read_marker;
        if (marker == kEoi) {
            if (!frame || !scan) return std::nullopt;
            out.insert(out.end(), {0xFF, kEoi});
            return PictureWalk{std::move(out), tables.read()}; // whatever follows the end marker is left behind
        }
        // Every other marker that may stand here has a length; SOI again, restarts outside a scan, TEM,
        // JPG, JPGn, the arithmetic coding conditions (DAC), the hierarchical markers (DHP, EXP) and the
        // reserved codes are not followed.
        const bool known = marker == kSos || is_jpeg_frame_marker(marker) || marker == kDht || marker == kDqt ||
                           marker == kDnl || marker == kDri || (marker >= kApp0 && marker <= 0xEF) ||
                           marker == 0xFE;
        if (!known) return std::nullopt;
        const auto segment = read_jpeg_segment(data, pos);
        if (!segment) return std::nullopt;
        const std::span<const std::uint8_t> payload = *segment;
        if (marker == kApp0) {
            if (saprel::as_text(payload).starts_with(std::string_view("JFIF\0", 5)) &&
                payload.size() >= sizeof(kJfifFields))
                put_segment(out, marker, kJfifFields);
            continue;
        }
        if (marker == kApp14) {
            if (saprel::as_text(payload).starts_with("Adobe") && payload.size() >= kAdobeSize) {
                std::vector<std::uint8_t> fields(std::begin(kAdobeFields), std::end(kAdobeFields));
                fields.push_back(payload[kAdobeSize - 1]); // the colour transform
                put_segment(out, marker, fields);
            }
            continue;
        }
        if (marker >= kApp0 && marker <= 0xEF) continue; // EXIF, XMP, ICC, Photoshop and other records
        if (marker == 0xFE) continue;                    // a comment
        // A table segment keeps the tables a scan reads, and goes when it has none.
        if (marker == kDqt || marker == kDht) {
            const auto kept = marker == kDqt ? tables.define_quantisation(payload) : tables.define_huffman(payload);
            if (!kept) return std::nullopt;
            if (!kept->empty()) put_segment(out, marker, *kept);
            continue;
        }
        if (is_jpeg_frame_marker(marker)) {
            if (frame || !tables.frame(marker, payload)) return std::nullopt;
            frame = true;
        }
        // A line count or restart interval is its two bytes.
        if ((marker == kDnl || marker == kDri) && payload.size() != 2) return std::nullopt;
        put_segment(out, marker, payload);
        if (marker != kSos) continue;
        if (!frame || !tables.scan(payload)) return std::nullopt;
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

} // namespace

std::optional<std::vector<std::uint8_t>> jpeg_picture_only(std::span<const std::uint8_t> data) {
    // Which tables are read is known only at the end: the first walk learns it, the second keeps those.
    std::optional<PictureWalk> first = walk_picture(data, nullptr);
    if (!first) return std::nullopt;
    if (std::all_of(first->read.begin(), first->read.end(), [](bool read) { return read; }))
        return std::move(first->data);
    std::optional<PictureWalk> kept = walk_picture(data, &first->read);
    if (!kept) return std::nullopt;
    return std::move(kept->data);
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
