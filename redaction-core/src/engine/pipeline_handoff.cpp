#include "pipeline_handoff.hpp"

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <zlib.h>

#include "pipeline_threads.hpp"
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

// The data Flate-encoded, or none when zlib could not (memory). The working buffer is as large as zlib may
// need but left uninitialised, so only the pages zlib writes are ever touched; what it writes is copied out
// at its exact size.
std::optional<saprel::Bytes> flate_encode(const saprel::Bytes& plain) {
    try {
        uLongf size = compressBound(static_cast<uLong>(plain.size()));
        const std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[size]);
        if (compress2(work.get(), &size, plain.data(), static_cast<uLong>(plain.size()), kHandoffLevel) != Z_OK)
            return std::nullopt;
        return saprel::Bytes(work.get(), work.get() + size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace

std::size_t encode_plain_images_for_final_write(saprel::PdfDocument& doc, std::size_t plain_budget) {
    std::vector<saprel::Stream*> images;
    std::size_t plain_bytes = 0;
    for (auto& [id, object] : doc.objects) {
        saprel::Stream* stream = object.as_stream();
        if (stream == nullptr || !is_plain_image(*stream)) continue;
        images.push_back(stream);
        plain_bytes += stream->content.size();
    }
    if (plain_bytes <= plain_budget) return 0;
    std::vector<std::optional<saprel::Bytes>> encoded(images.size());
    spread_work(images.size(), [&](std::size_t i) {
        encoded[i] = flate_encode(images[i]->content);
        return true;
    });
    std::size_t count = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (!encoded[i]) continue;
        saprel::dict_set_name(images[i]->dict, "Filter", "FlateDecode");
        saprel::stream_set_content(*images[i], std::move(*encoded[i]));
        ++count;
    }
    return count;
}

} // namespace redaction_core::engine
