#include "pipeline_handoff.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "base/secure_buffer.hpp"
#include "pipeline_threads.hpp"
#include "redaction_core/analysis/cut_fingerprint.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/digest.hpp"
#include "saprel/object.hpp"

namespace redaction_core::engine {
namespace {

// qpdf decodes and encodes again whatever level is used here, so the level is chosen for the time of both:
// on scanned pages (long runs of one value) and on photographs alike, level 3 encodes faster than level 1
// and its output decodes several times faster, because level 1 ends every match at 8 bytes.
constexpr int kHandoffLevel = 3;

bool is_plain_image(const saprel::Stream& stream) {
    const saprel::PdfObject* subtype = stream.dict.find("Subtype");
    if (subtype == nullptr || subtype->as_name() != "Image") return false;
    for (const char* key : {"Filter", "DecodeParms", "DP", "F"})
        if (stream.dict.find(key) != nullptr) return false;
    return stream.content.size() >= kHandoffEncodeFrom;
}

// The data Flate-encoded at `level`, or none when zlib could not (memory). The working buffer is as large
// as zlib may need but left uninitialised, so only the pages zlib writes are ever touched; what it writes is
// copied out at its exact size.
std::optional<saprel::Bytes> flate_encode(const saprel::Bytes& plain, int level) {
    try {
        uLongf size = compressBound(static_cast<uLong>(plain.size()));
        const std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[size]);
        if (compress2(work.get(), &size, plain.data(), static_cast<uLong>(plain.size()), level) != Z_OK)
            return std::nullopt;
        return saprel::Bytes(work.get(), work.get() + size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The level at which the images qpdf keeps as handed are encoded: libdeflate's level 6 makes data within
// about 1% of the size zlib's default level (which qpdf's own compression uses) makes, in well under its
// time on scanned pages, and its data inflates as quickly. (Level 7 makes it some 3% smaller, in about 40%
// more time.)
constexpr int kKeptLevel = 6;

// The data Flate-encoded by libdeflate in zlib's format (header, DEFLATE data, Adler-32) at kKeptLevel, or
// none when it could not (memory). As flate_encode, the working buffer is left uninitialised.
std::optional<saprel::Bytes> flate_encode_kept(const saprel::Bytes& plain) {
    try {
        const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
            libdeflate_alloc_compressor(kKeptLevel), &libdeflate_free_compressor);
        if (!compressor) return std::nullopt;
        const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), plain.size());
        const std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[bound]);
        const std::size_t size =
            libdeflate_zlib_compress(compressor.get(), plain.data(), plain.size(), work.get(), bound);
        if (size == 0) return std::nullopt;
        return saprel::Bytes(work.get(), work.get() + size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

using ImageObjects = std::vector<std::pair<saprel::ObjectId, saprel::Stream*>>;

// Flate-encodes the data of each image with `encode`, on a few threads, and marks it /FlateDecode; an image
// whose encoding fails (memory) stays plain. made(i, data) is called with the encoded data of image i on the
// thread that encoded it, while every image still holds its plain data. Answers how many were encoded.
template <typename Encode, typename Made>
std::size_t encode_images(const ImageObjects& images, const Encode& encode, const Made& made) {
    std::vector<std::optional<saprel::Bytes>> encoded(images.size());
    spread_work(images.size(), [&](std::size_t i) {
        encoded[i] = encode(images[i].second->content);
        if (encoded[i]) made(i, *encoded[i]);
        return true;
    });
    std::size_t count = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (!encoded[i]) continue;
        saprel::dict_set_name(images[i].second->dict, "Filter", "FlateDecode");
        saprel::stream_set_content(*images[i].second, std::move(*encoded[i]));
        ++count;
    }
    return count;
}

// Whether `data` inflates, in zlib's format and through its end, to exactly `plain`.
bool inflates_to(const saprel::Bytes& data, const saprel::Bytes& plain) {
    try {
        const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
            libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
        if (!decompressor) return false;
        kivora_base::SecureBytes out(plain.size() + 1);
        std::size_t size = 0;
        const libdeflate_result result = libdeflate_zlib_decompress(
            decompressor.get(), data.data(), data.size(), out.data(), out.size(), &size);
        return result == LIBDEFLATE_SUCCESS && size == plain.size() &&
               std::equal(plain.begin(), plain.end(), out.begin());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Encodes each image for good with flate_encode_kept and adds to `reads` the digest of the samples the
// image reads as (inspect_image_xobject before it is encoded) under its encoded data, once that data is
// checked to inflate to the very data it was encoded from. Only images whose samples `lookups` reads are
// read so (all without it): no other is ever looked up.
std::size_t encode_images_kept(const saprel::PdfDocument& doc, const ImageObjects& images,
                               EncodedImageReads& reads, const FingerprintMatcher* lookups) {
    struct Read {
        std::string data_sha256;
        FlateImageShape shape;
        std::string samples_sha256;
    };
    std::vector<std::optional<Read>> read(images.size());
    const std::size_t count =
        encode_images(images, flate_encode_kept, [&](std::size_t i, const saprel::Bytes& data) {
            const auto& [id, stream] = images[i];
            if (lookups != nullptr && !lookups->reads_samples_of(*stream)) return;
            try {
                auto analysis = inspect_image_xobject(doc, id);
                if (analysis && inflates_to(data, stream->content))
                    read[i].emplace(saprel::sha256_hex(saprel::ByteView(data)),
                                    FlateImageShape{analysis->width, analysis->height, analysis->kind},
                                    saprel::sha256_hex(saprel::ByteView(analysis->samples)));
                if (analysis) kivora_base::secure_wipe(std::span<std::uint8_t>(analysis->samples));
            } catch (const std::bad_alloc&) {
                read[i].reset(); // the verification reads the image for itself
            }
        });
    for (std::optional<Read>& entry : read)
        if (entry) reads.add(std::move(entry->data_sha256), entry->shape, std::move(entry->samples_sha256));
    return count;
}

// Whether qpdf's recompression would take the stream up: its /Filter is the name FlateDecode or Fl.
bool named_flate(const saprel::Stream& stream) {
    const saprel::PdfObject* filter = stream.dict.find("Filter");
    if (filter == nullptr) return false;
    if (filter->as_reference()) return true; // whatever it names: not handed plain here
    const auto name = filter->as_name();
    return name && (*name == "FlateDecode" || *name == "Fl");
}

// The plain data of a named-Flate stream as qpdf's recompression would decode it, or none when it cannot
// be told here: parameters, an external file, a referenced filter, empty data, or data that does not
// inflate through its end within the budget.
std::optional<saprel::Bytes> plain_for_final_write(const saprel::Stream& stream, std::size_t budget) {
    for (const char* key : {"DecodeParms", "DP", "F"})
        if (stream.dict.find(key) != nullptr) return std::nullopt;
    const saprel::PdfObject* filter = stream.dict.find("Filter");
    if (filter == nullptr || !filter->as_name() || stream.content.empty()) return std::nullopt;
    try {
        auto inflated = saprel::inflate_bounded(saprel::ByteView(stream.content), budget);
        if (!inflated || inflated->cut || inflated->bytes.empty()) return std::nullopt;
        return std::move(inflated->bytes);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The plain images of `doc` at least kHandoffEncodeFrom bytes long, with their objects, in the document's
// order.
ImageObjects plain_image_objects(saprel::PdfDocument& doc) {
    ImageObjects images;
    for (auto& [id, object] : doc.objects)
        if (saprel::Stream* stream = object.as_stream(); stream != nullptr && is_plain_image(*stream))
            images.emplace_back(id, stream);
    return images;
}

// The road on which qpdf recompresses: `images` go plain unless together they hold more than
// `plain_budget` bytes, then all are encoded quickly for the working folder.
std::size_t encode_for_working_folder(const ImageObjects& images, std::size_t plain_budget) {
    std::size_t plain_bytes = 0;
    for (const auto& [id, image] : images)
        plain_bytes += image->content.size();
    if (plain_bytes <= plain_budget) return 0;
    return encode_images(
        images, [](const saprel::Bytes& plain) { return flate_encode(plain, kHandoffLevel); },
        [](std::size_t, const saprel::Bytes&) {});
}

} // namespace

FinalWriteHandoff hand_over_for_final_write(saprel::PdfDocument& doc, std::size_t plain_budget,
                                            const FingerprintMatcher* lookups) {
    // Taken before any Flate stream is handed plain.
    const ImageObjects images = plain_image_objects(doc);
    FinalWriteHandoff out;
    const auto old_road = [&] {
        out.encoded = encode_for_working_folder(images, plain_budget);
        return out;
    };
    if (images.empty()) return old_road();
    std::vector<saprel::Stream*> flate;
    for (auto& [id, object] : doc.objects)
        if (saprel::Stream* stream = object.as_stream(); stream != nullptr && named_flate(*stream))
            flate.push_back(stream);
    // Every named-Flate stream is decoded first; the document changes only once all of them are.
    std::vector<std::optional<saprel::Bytes>> plain(flate.size());
    std::atomic<bool> undecodable = false;
    spread_work(flate.size(), [&](std::size_t i) {
        plain[i] = plain_for_final_write(*flate[i], plain_budget);
        if (!plain[i]) undecodable = true;
        return plain[i].has_value();
    });
    if (undecodable) {
        for (std::optional<saprel::Bytes>& bytes : plain)
            if (bytes) kivora_base::secure_wipe(std::span<std::uint8_t>(*bytes));
        return old_road();
    }
    for (std::size_t i = 0; i < flate.size(); ++i) {
        saprel::stream_set_plain_content(*flate[i], std::move(*plain[i]));
        ++out.decoded;
    }
    // An image that could not be encoded here (memory) goes plain: qpdf compresses it as before.
    out.encoded = encode_images_kept(doc, images, out.reads, lookups);
    out.flate = qpdf::FinalFlate::KeepAsHanded;
    return out;
}

std::size_t encode_plain_images_for_final_write(saprel::PdfDocument& doc, std::size_t plain_budget) {
    return encode_for_working_folder(plain_image_objects(doc), plain_budget);
}

} // namespace redaction_core::engine
