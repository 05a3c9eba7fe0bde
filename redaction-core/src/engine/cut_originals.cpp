#include "redaction_core/engine/cut_originals.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "base/secure_buffer.hpp"
#include "redaction_core/analysis/image_analysis.hpp"
#include "redaction_core/engine/resource_cleanup.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/digest.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::engine {
namespace {

using saprel::ObjectId;
using saprel::PdfDocument;

// Decoded data is compared up to this length; a longer original is compared as stored and by samples.
constexpr std::uint64_t kDecodedLimit = 67108864;

std::string digest(std::span<const std::uint8_t> bytes) {
    return saprel::sha256_hex(saprel::ByteView(bytes.data(), bytes.size()));
}

const saprel::Stream* stream_at(const PdfDocument& doc, ObjectId id) {
    const auto found = saprel::lookup_object(doc, id);
    return found ? (*found)->as_stream() : nullptr;
}

bool is_image(const PdfDocument& doc, const saprel::Stream& stream) {
    return saprel::dict_get_name(doc, stream.dict, "Subtype") == std::optional<std::string_view>("Image");
}

// The image's samples as image redaction reads them: (digest, width, height), or none.
std::optional<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>>
sample_digest(const PdfDocument& doc, ObjectId id) {
    auto analysis = inspect_image_xobject(doc, id);
    if (!analysis) return std::nullopt;
    std::pair result{digest(analysis->samples), std::pair{analysis->width, analysis->height}};
    kivora_base::secure_wipe(std::span<std::uint8_t>(analysis->samples));
    return result;
}

std::optional<CutFingerprint> fingerprint(const PdfDocument& doc, ObjectId id) {
    const saprel::Stream* stream = stream_at(doc, id);
    if (stream == nullptr) return std::nullopt;
    CutFingerprint out;
    out.stored = digest(stream->content);
    saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kDecodedLimit);
    if (decoded.status == saprel::DecodeStatus::Complete) {
        out.decoded = digest(decoded.bytes);
        out.decoded_size = decoded.bytes.size();
    }
    kivora_base::secure_wipe(std::span<std::uint8_t>(decoded.bytes));
    if (is_image(doc, *stream)) {
        if (auto samples = sample_digest(doc, id)) {
            out.samples = std::move(samples->first);
            out.width = samples->second.first;
            out.height = samples->second.second;
        }
    }
    return out;
}

// Whether two fingerprints show the same content: the same samples for images, else the same data.
bool same_content(const CutFingerprint& a, const CutFingerprint& b) {
    if (a.samples && b.samples) return *a.samples == *b.samples && a.width == b.width && a.height == b.height;
    if (a.decoded && b.decoded) return *a.decoded == *b.decoded;
    return a.stored == b.stored;
}

// The fingerprints a stream of the output matches, by index.
std::set<std::size_t> matching(const PdfDocument& doc, ObjectId id, const saprel::Stream& stream,
                               std::span<const CutFingerprint> cut, std::uint64_t longest,
                               const std::set<std::pair<std::uint32_t, std::uint32_t>>& sizes) {
    std::set<std::size_t> hits;
    const std::string stored = digest(stream.content);
    std::optional<std::string> decoded;
    if (longest > 0) {
        saprel::DecodedStream data = saprel::decode_stream_bounded(doc, stream, longest);
        if (data.status == saprel::DecodeStatus::Complete) decoded = digest(data.bytes);
        kivora_base::secure_wipe(std::span<std::uint8_t>(data.bytes));
    }
    std::optional<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> samples;
    if (is_image(doc, stream)) {
        const auto side = [&](std::string_view key) {
            const saprel::PdfObject* value = stream.dict.find(key);
            return value ? value->as_integer().value_or(-1) : -1;
        };
        const auto w = side("Width");
        const auto h = side("Height");
        // Only an image of a cut image's size can hold the same samples.
        if (w >= 0 && h >= 0 && w <= std::numeric_limits<std::uint32_t>::max() &&
            h <= std::numeric_limits<std::uint32_t>::max() &&
            sizes.contains({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}))
            samples = sample_digest(doc, id);
    }
    for (std::size_t k = 0; k < cut.size(); ++k) {
        const CutFingerprint& f = cut[k];
        if (f.stored == stored || (f.decoded && f.decoded == decoded) ||
            (f.samples && samples && *f.samples == samples->first &&
             std::pair{f.width, f.height} == samples->second))
            hits.insert(k);
    }
    return hits;
}

// What each page draws: its content streams and what its resources reach, found once per page when asked.
class PageDrawings {
public:
    PageDrawings(const PdfDocument& doc, std::span<const ObjectId> pages)
        : doc_(doc), pages_(pages), drawn_(pages.size()) {}

    // The pages (numbered from 1) that draw `id`.
    std::vector<std::uint64_t> pages_drawing(ObjectId id) {
        std::vector<std::uint64_t> out;
        for (std::size_t k = 0; k < pages_.size(); ++k)
            if (drawn_by(k).contains(id)) out.push_back(k + 1);
        return out;
    }

private:
    const IdSet& drawn_by(std::size_t k) {
        if (!drawn_[k]) {
            IdSet ids = reachable_from_pages(doc_, pages_.subspan(k, 1)).reachable;
            ids.merge(page_resource_references(doc_, pages_[k], "XObject"));
            for (const ObjectId content : saprel::page_content_ids(doc_, pages_[k]))
                ids.insert(content);
            drawn_[k] = std::move(ids);
        }
        return *drawn_[k];
    }

    const PdfDocument& doc_;
    std::span<const ObjectId> pages_;
    std::vector<std::optional<IdSet>> drawn_;
};

} // namespace

std::vector<CutFingerprint> fingerprint_cut_objects(const PdfDocument& doc, std::span<const CutObject> cuts) {
    std::vector<CutFingerprint> out;
    std::vector<std::pair<ObjectId, std::uint64_t>> seen;
    std::map<ObjectId, std::optional<CutFingerprint>> originals;
    for (const CutObject& cut : cuts) {
        const std::pair key{cut.original, cut.region};
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        auto [known, fresh] = originals.try_emplace(cut.original);
        if (fresh) known->second = fingerprint(doc, cut.original);
        if (!known->second) continue;
        if (cut.copy) {
            const auto now = fingerprint(doc, *cut.copy);
            if (now && same_content(*known->second, *now)) continue; // nothing was cut from it
        }
        CutFingerprint f = *known->second;
        f.region = cut.region;
        out.push_back(std::move(f));
    }
    return out;
}

CutSurvivors find_cut_survivors(PdfDocument& output, std::span<const CutFingerprint> cut,
                                std::span<const RegionInput> regions) {
    CutSurvivors out;
    out.reasons.resize(regions.size());
    if (cut.empty()) return out;
    std::uint64_t longest = 0;
    std::set<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (const CutFingerprint& f : cut) {
        if (f.decoded) longest = std::max(longest, f.decoded_size + 1);
        if (f.samples) sizes.insert({f.width, f.height});
    }
    std::vector<std::pair<ObjectId, std::set<std::size_t>>> matches;
    IdSet matched;
    for (const auto& [id, object] : output.objects) {
        const saprel::Stream* stream = object.as_stream();
        if (stream == nullptr) continue;
        std::set<std::size_t> hits = matching(output, id, *stream, cut, longest, sizes);
        if (hits.empty()) continue;
        matches.emplace_back(id, std::move(hits));
        matched.insert(id);
    }
    if (matches.empty()) return out;

    // What the pages draw: their content streams, and what their resources reach once names that nothing
    // draws are gone. A page tree or resources that cannot be read prove nothing drawn.
    const saprel::PageList pages = saprel::page_ids_with_fallback(output);
    const bool readable = !pages.incomplete && !any_page_resources_unresolved(pages.ids, output);
    if (readable) drop_undrawn_original_names(output, pages.ids, matched);
    const Reachability reach = reachable_from_pages(output, pages.ids);
    const IdSet direct = direct_page_xobjects(output, pages.ids);
    IdSet contents;
    for (const ObjectId page : pages.ids)
        for (const ObjectId id : saprel::page_content_ids(output, page))
            contents.insert(id);

    PageDrawings drawings(output, pages.ids);
    std::set<std::string> noted;
    for (const auto& [id, hits] : matches) {
        const bool drawn =
            readable && (contents.contains(id) || direct.contains(id) || reach.reachable.contains(id));
        const std::vector<std::uint64_t> where =
            drawn ? drawings.pages_drawing(id) : std::vector<std::uint64_t>{};
        for (const std::size_t k : hits) {
            const std::uint64_t region = cut[k].region;
            if (region >= regions.size()) continue;
            if (where.empty()) {
                if (!out.reasons[region])
                    out.reasons[region] = "image or form content it removed is still in the output, where no "
                                          "page draws it";
                continue;
            }
            std::string note =
                fmt::format("region {} (page {}): the image or form content it removed is also "
                            "drawn on {} {}, away from every redaction region, and stays there",
                            region + 1, regions[region].page + 1, where.size() == 1 ? "page" : "pages",
                            fmt::join(where, ", "));
            if (noted.insert(note).second) out.notes.push_back(std::move(note));
        }
    }
    return out;
}

} // namespace redaction_core::engine
