#include "redaction_core/engine/cut_originals.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "pipeline_threads.hpp"
#include "redaction_core/engine/resource_cleanup.hpp"
#include "base/secure_buffer.hpp"
#include "redaction_core/engine/semantic_text.hpp"
#include "saprel/digest.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::engine {
namespace {

using saprel::ObjectId;
using saprel::PdfDocument;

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
            IdSet ids = reachable_from_pages(doc_, pages_.subspan(k, 1), Appearances::Drawn).reachable;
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

std::vector<CutFingerprint> fingerprint_cut_objects(const PdfDocument& doc, std::span<const CutObject> cuts,
                                                    const JpegSampleReads* known) {
    return fingerprint_cut_originals(doc, cuts, known).fingerprints;
}

CutPrints fingerprint_cut_originals(const PdfDocument& doc, std::span<const CutObject> cuts,
                                    const JpegSampleReads* known) {
    // Every original and every copy is fingerprinted once, each on its own (they only read the document),
    // spread over a few threads; the fingerprints are then put together in the order of the cuts.
    std::vector<std::pair<ObjectId, std::uint64_t>> seen;
    std::vector<const CutObject*> wanted;
    std::map<ObjectId, std::optional<CutFingerprint>> originals;
    std::map<ObjectId, std::optional<CutFingerprint>> copies;
    for (const CutObject& cut : cuts) {
        const std::pair key{cut.original, cut.region};
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        wanted.push_back(&cut);
        originals.try_emplace(cut.original);
        if (cut.copy) copies.try_emplace(*cut.copy);
    }
    // A copy's fingerprint is only compared with same_content, which reads no grid.
    struct Job {
        ObjectId id;
        const JpegSampleReads* known = nullptr;
        std::optional<CutFingerprint>* out = nullptr;
        bool grid = true;
    };
    std::vector<Job> jobs;
    for (auto& [id, out] : originals)
        jobs.push_back(Job{id, known, &out, true});
    for (auto& [id, out] : copies)
        jobs.push_back(Job{id, nullptr, &out, false});
    spread_work(jobs.size(), [&](std::size_t i) {
        *jobs[i].out = fingerprint_stream(doc, jobs[i].id, jobs[i].known, jobs[i].grid);
        return true;
    });

    CutPrints out;
    for (const CutObject* cut : wanted) {
        const std::optional<CutFingerprint>& original = originals.at(cut->original);
        if (!original) continue;
        if (cut->copy) {
            const std::optional<CutFingerprint>& now = copies.at(*cut->copy);
            if (now && same_content(*original, *now)) continue; // nothing was cut from it
        }
        CutFingerprint f = *original;
        f.region = cut->region;
        out.fingerprints.push_back(std::move(f));
        out.originals.push_back(cut->original);
    }
    return out;
}

namespace {

// Adds a copy of each fingerprint of `id` with `now` in place of what it was taken of, for the same region.
std::size_t add_for_each_region(CutPrints& prints, ObjectId id, const CutFingerprint& now) {
    std::size_t added = 0;
    const std::size_t count = prints.originals.size();
    for (std::size_t k = 0; k < count; ++k) {
        if (prints.originals[k] != id) continue;
        CutFingerprint f = now;
        f.region = prints.fingerprints[k].region;
        prints.fingerprints.push_back(std::move(f));
        prints.originals.push_back(id);
        ++added;
    }
    return added;
}

} // namespace

std::size_t add_semantic_stripped_originals(const PdfDocument& doc, CutPrints& prints) {
    // Images carry no content the removal reads: a document whose cuts are all images is not walked.
    std::vector<ObjectId> ids;
    for (const ObjectId id : prints.originals) {
        const auto found = saprel::lookup_object(doc, id);
        const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
        if (stream != nullptr && saprel::dict_get_name(doc, stream->dict, "Subtype") !=
                                     std::optional<std::string_view>("Image"))
            ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty()) return 0;
    std::vector<std::optional<saprel::Bytes>> stripped = semantic_text_stripped(doc, ids);
    std::size_t added = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!stripped[i]) continue;
        const saprel::Bytes& data = *stripped[i];
        // The removal writes the data plain: as stored and as decoded it is the same.
        CutFingerprint now;
        now.stored = saprel::sha256_hex(saprel::ByteView(data));
        if (data.size() <= kFingerprintDecodedLimit) {
            now.decoded = now.stored;
            now.decoded_size = data.size();
        } else {
            now.decoded_prefix = saprel::sha256_hex(saprel::ByteView(data.data(), kFingerprintDecodedLimit));
        }
        added += add_for_each_region(prints, ids[i], now);
        kivora_base::secure_wipe(std::span<std::uint8_t>(*stripped[i]));
    }
    return added;
}

std::size_t add_rewritten_originals(const PdfDocument& doc, CutPrints& prints) {
    // Each original once, with the data it has been fingerprinted from.
    std::map<ObjectId, std::set<std::string>> stored;
    for (std::size_t k = 0; k < prints.originals.size(); ++k)
        stored[prints.originals[k]].insert(prints.fingerprints[k].stored);
    std::vector<ObjectId> rewritten;
    for (const auto& [id, digests] : stored) {
        const auto found = saprel::lookup_object(doc, id);
        const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
        if (stream != nullptr && !digests.contains(saprel::sha256_hex(saprel::ByteView(stream->content))))
            rewritten.push_back(id);
    }
    std::size_t added = 0;
    for (const ObjectId id : rewritten)
        if (const std::optional<CutFingerprint> now = fingerprint_stream(doc, id, nullptr))
            added += add_for_each_region(prints, id, *now);
    return added;
}

CutSurvivors find_cut_survivors(PdfDocument& output, std::span<const CutFingerprint> cut,
                                std::span<const RegionInput> regions, const EncodedImageReads* encoded) {
    CutSurvivors out;
    out.reasons.resize(regions.size());
    out.found.assign(cut.size(), false);
    if (cut.empty()) return out;
    std::set<std::string> noted;
    auto note = [&](std::string text) {
        if (noted.insert(text).second) out.notes.push_back(std::move(text));
    };
    auto fail = [&](std::uint64_t region, std::string_view reason) {
        if (region < regions.size() && !out.reasons[region]) out.reasons[region] = std::string(reason);
    };
    // An original whose data neither decodes nor reads as samples is compared as stored only.
    for (const CutFingerprint& f : cut)
        if (f.region < regions.size() && compared_as_stored_only(f))
            note(fmt::format(
                "region {} (page {}): the image or form content it removed could be compared with "
                "the output only as stored; a copy stored another way would not be found",
                f.region + 1, regions[f.region].page + 1));

    const FingerprintMatcher matcher(cut);
    std::vector<std::pair<ObjectId, std::set<std::size_t>>> matches;
    IdSet matched;
    // Images other than exact copies: when a region cut an image, each is compared with the cut pictures
    // at its own size once it proves undrawn.
    std::vector<ObjectId> other_images;
    std::vector<std::pair<ObjectId, const saprel::Stream*>> streams;
    for (const auto& [id, object] : output.objects)
        if (const saprel::Stream* stream = object.as_stream(); stream != nullptr)
            streams.emplace_back(id, stream);
    // Each stream is compared on its own (the comparison only reads the document), spread over a few
    // threads; what each read of its samples is gathered in the document's order. A failure (memory) stops
    // the work and is raised here.
    struct Compared {
        std::set<std::size_t> hits;
        ImageSampleReads reads;
    };
    std::vector<Compared> compared = results_per_index<Compared>(streams.size(), [&](std::size_t i) {
        Compared one;
        one.hits =
            matcher.matches(output, streams[i].first, *streams[i].second, nullptr, &one.reads, encoded);
        return one;
    });
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const auto& [id, stream] = streams[i];
        std::set<std::size_t>& hits = compared[i].hits;
        if (const std::optional<SampleRead>* read = compared[i].reads.find(id))
            out.image_reads.add(id, *read);
        if (hits.empty()) {
            if (matcher.any_image() && saprel::dict_get_name(output, stream->dict, "Subtype") ==
                                           std::optional<std::string_view>("Image"))
                other_images.push_back(id);
            continue;
        }
        for (const std::size_t k : hits)
            if (k < out.found.size()) out.found[k] = true;
        matches.emplace_back(id, std::move(hits));
        matched.insert(id);
    }
    if (matches.empty() && other_images.empty()) return out;
    std::sort(other_images.begin(), other_images.end());

    // What the pages draw: their content streams, what their resources reach once names that nothing uses
    // are gone, and the appearances renderers draw. What a viewer shows only on press or rollover, in
    // another state or not at all is not drawn: such content cannot be seen where it stands and fails its
    // region. A page tree or resources that cannot be read prove nothing drawn.
    const saprel::PageList pages = saprel::page_ids_with_fallback(output);
    const bool readable = !pages.incomplete && !any_page_resources_unresolved(pages.ids, output);
    if (readable) {
        IdSet candidates = matched;
        candidates.insert(other_images.begin(), other_images.end());
        drop_undrawn_original_names(output, pages.ids, candidates);
    }
    const Reachability reach = reachable_from_pages(output, pages.ids, Appearances::Drawn);
    const IdSet direct = direct_page_xobjects(output, pages.ids);
    IdSet contents;
    for (const ObjectId page : pages.ids)
        for (const ObjectId id : saprel::page_content_ids(output, page))
            contents.insert(id);
    auto drawn = [&](ObjectId id) {
        return readable && (contents.contains(id) || direct.contains(id) || reach.reachable.contains(id));
    };

    PageDrawings drawings(output, pages.ids);
    for (const auto& [id, hits] : matches) {
        const std::vector<std::uint64_t> where =
            drawn(id) ? drawings.pages_drawing(id) : std::vector<std::uint64_t>{};
        for (const std::size_t k : hits) {
            const std::uint64_t region = cut[k].region;
            if (region >= regions.size()) continue;
            if (where.empty()) {
                fail(region,
                     "image or form content it removed is still in the output, where no page draws it");
                continue;
            }
            note(fmt::format("region {} (page {}): the image or form content it removed is also "
                             "drawn on {} {}, away from every redaction region, and stays there",
                             region + 1, regions[region].page + 1, where.size() == 1 ? "page" : "pages",
                             fmt::join(where, ", ")));
        }
    }
    // An image no page draws that shows a cut picture at another size fails that region; one that cannot
    // be read is listed for every region that cut an image.
    for (const ObjectId id : other_images) {
        if (drawn(id)) continue;
        const PictureLikeness likeness = matcher.likeness(output, id);
        for (const std::size_t k : likeness.like)
            fail(cut[k].region, "an image showing what it removed, at another size, is still in the output, "
                                "where no page draws it");
        if (!likeness.unreadable) continue;
        for (const CutFingerprint& f : cut)
            if (f.image && f.region < regions.size())
                note(fmt::format(
                    "region {} (page {}): an image no page draws (object {} {}) stays in the output "
                    "and could not be compared with the image it removed",
                    f.region + 1, regions[f.region].page + 1, id.number, id.generation));
    }
    return out;
}

} // namespace redaction_core::engine
