/*
 * Works out where text or content that redaction removed can still be found in an output PDF, and
 * ties each find to page indexes. Text finds are byte offsets in qpdf's expansion of the file: an
 * offset is matched to the object whose byte span holds it, and that object to the pages from
 * which a walk over references reaches it. Cut images and forms are matched stream by stream on
 * the loaded document and use the same page walk. Where the spans or the walk cannot settle a
 * place, the evidence says unlocated rather than guessing. The last function drives this for a
 * staged file, and the text evidence must be made before cut content is added, because the latter
 * extends the same verdicts and evidence.
 */
#include "redaction_core/inspect/survivors.hpp"

#include "platform/regular_file.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/inspect/battery.hpp"
#include "redaction_core/inspect/region_proof.hpp"
#include "redaction_core/inspect/removed_spellings.hpp"
#include "redaction_core/qpdf_background.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace redaction_core::inspect {

namespace {

struct ObjectSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0; // just after the last "endobj" of the object's stretch
    saprel::ObjectId id;
};

// Spans of every in-use object with a byte offset, sorted by start; none when some offset does not point at
// its object header or some stretch holds no "endobj".
std::optional<std::vector<ObjectSpan>> object_spans(std::string_view bytes, const saprel::PdfDocument& doc) {
    std::vector<ObjectSpan> spans;
    // Entries of other kinds, such as objects kept inside object streams, have no header of their
    // own in the file and get no span.
    for (const auto& [number, entry] : doc.reference_table.entries) {
        const auto* normal = std::get_if<saprel::XrefNormal>(&entry);
        if (normal == nullptr) continue;
        const std::string header = fmt::format("{} {} obj", number, normal->generation);
        // The size test comes first because substr throws when its start lies past the end. One
        // wrong offset rejects the whole table, since each start also bounds the object before it.
        if (normal->offset >= bytes.size() || bytes.substr(normal->offset, header.size()) != header) {
            return std::nullopt;
        }
        // The end stays 0 until the sorted order shows where the next object begins.
        spans.push_back({normal->offset, 0, saprel::ObjectId{number, normal->generation}});
    }
    std::sort(spans.begin(), spans.end(),
              [](const ObjectSpan& a, const ObjectSpan& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::uint64_t bound = i + 1 < spans.size() ? spans[i + 1].start : bytes.size();
        // 6 is the length of "endobj". Two entries with the same offset give an empty stretch and
        // end here too, so the starts that get through are distinct.
        if (bound < spans[i].start + 6) return std::nullopt;
        const std::string_view stretch = bytes.substr(spans[i].start, bound - spans[i].start);
        // The last "endobj" is taken because the same letters may occur earlier, inside stream
        // data. With a start of 100 and the last match 40 bytes in, the end is 146; bytes from
        // there to the next start, such as a cross-reference table, belong to no object.
        const std::size_t last = stretch.rfind("endobj");
        if (last == std::string_view::npos) return std::nullopt;
        spans[i].end = spans[i].start + last + 6;
    }
    return spans;
}

// A non-null result implies that parent_id is set, which callers rely on when they dereference it.
// The reverse does not hold: the id is also set when the parent cannot be looked up or is not a
// dictionary.
const saprel::Dictionary* parent_dictionary(const saprel::PdfDocument& doc, const saprel::Dictionary& node,
                                            std::optional<saprel::ObjectId>& parent_id) {
    const saprel::PdfObject* parent = node.find("Parent");
    parent_id = parent != nullptr ? parent->as_reference() : std::nullopt;
    if (!parent_id) return nullptr;
    const auto looked_up = saprel::lookup_object(doc, *parent_id);
    return looked_up ? (*looked_up)->as_dictionary() : nullptr;
}

const saprel::Dictionary* page_dictionary(const saprel::PdfDocument& doc, saprel::ObjectId id) {
    const auto looked_up = saprel::lookup_object(doc, id);
    return looked_up ? (*looked_up)->as_dictionary() : nullptr;
}

// Pages are zero-based positions in the document's page list. An object missing from the map is
// known to be unreachable from the pages only when complete is true; entries that are present hold
// either way.
struct PageMap {
    std::map<saprel::ObjectId, std::set<std::uint64_t>> pages; // object -> pages reaching it
    bool complete = false;
};

// Pushes one level of direct children and does not follow references, which the caller resolves so
// that it can record them and stop cycles. The pointers refer into the document, which must
// outlive the stack.
void push_children(const saprel::PdfObject& value, std::vector<const saprel::PdfObject*>& stack) {
    if (const saprel::Array* array = value.as_array()) {
        for (const saprel::PdfObject& element : *array)
            stack.push_back(&element);
    } else if (const saprel::Dictionary* dict = value.as_dictionary()) {
        for (const auto& [key, child] : *dict)
            stack.push_back(&child);
    } else if (const saprel::Stream* stream = value.as_stream()) {
        for (const auto& [key, child] : stream->dict)
            stack.push_back(&child);
    }
}

// The budget is shared by the pages, not given to each: every value taken off the stack costs one,
// scalars included. When it runs out, the later pages stay unwalked and the map is marked
// incomplete.
PageMap map_objects_to_pages(const saprel::PdfDocument& doc, std::uint64_t budget) {
    PageMap out;
    const saprel::PageList list = saprel::page_ids_with_fallback(doc);
    out.complete = !list.incomplete;
    // Holds the pages and their ancestors. The walk below does not enter these, because one link
    // to another page or to a parent would otherwise make the objects of other pages look
    // reachable from this one.
    std::set<saprel::ObjectId> tree;
    for (const saprel::ObjectId page : list.ids) {
        tree.insert(page);
        const saprel::Dictionary* node = page_dictionary(doc, page);
        for (std::size_t step = 0; node != nullptr && step < kSurvivorParentSteps; ++step) {
            std::optional<saprel::ObjectId> parent_id;
            node = parent_dictionary(doc, *node, parent_id);
            // A parent already in the set ends the climb, which also ends a cycle of parents.
            if (node == nullptr || !tree.insert(*parent_id).second) break;
        }
    }
    bool exhausted = false;
    for (std::uint64_t i = 0; i < list.ids.size() && !exhausted; ++i) {
        // The page is entered by hand because the walk skips objects of the page tree, its own
        // page included.
        out.pages[list.ids[i]].insert(i);
        const saprel::Dictionary* page = page_dictionary(doc, list.ids[i]);
        if (page == nullptr) continue;
        std::vector<const saprel::PdfObject*> stack;
        for (const auto& [key, value] : *page)
            stack.push_back(&value);
        // Pages may inherit Resources from their ancestors, and the walk does not enter those, so
        // each ancestor's Resources are pushed here. No set of seen nodes is kept; the step limit
        // is what ends a cycle of parents.
        const saprel::Dictionary* node = page;
        for (std::size_t step = 0; step < kSurvivorParentSteps; ++step) {
            std::optional<saprel::ObjectId> parent_id;
            node = parent_dictionary(doc, *node, parent_id);
            if (node == nullptr) break;
            if (const saprel::PdfObject* resources = node->find("Resources")) stack.push_back(resources);
        }
        // Made anew for each page, so that an object shared by two pages is recorded under both.
        // Within one page it stops reference cycles.
        std::set<saprel::ObjectId> visited;
        while (!stack.empty()) {
            // Tested only while values remain, so a budget that is used up exactly by the last
            // value still leaves the map complete.
            if (budget == 0) {
                exhausted = true;
                break;
            }
            --budget;
            const saprel::PdfObject* value = stack.back();
            stack.pop_back();
            if (const auto id = value->as_reference()) {
                if (tree.contains(*id) || !visited.insert(*id).second) continue;
                const auto target = saprel::lookup_object(doc, *id);
                if (!target) continue;
                out.pages[*id].insert(i);
                push_children(**target, stack);
            } else {
                push_children(*value, stack);
            }
        }
    }
    if (exhausted) out.complete = false;
    return out;
}

} // namespace

// Returns one entry for each verdict, at the same index; regions without a verdict keep an empty
// entry. If the bytes do not load as a PDF, occurrences are still looked for but end up unlocated.
std::vector<SurvivorEvidence>
survivor_evidence(std::span<const std::uint8_t> expanded,
                  std::span<const std::optional<std::string>> verdicts,
                  std::span<const content::RemovedGlyph> removed, std::uint64_t page_walk_budget,
                  const std::map<std::uint64_t, std::vector<Spelling>>* searched_spellings) {
    std::vector<SurvivorEvidence> evidence(verdicts.size());
    // Parsing and walking the document is costly, so it is skipped when no region has a verdict.
    if (std::none_of(verdicts.begin(), verdicts.end(), [](const auto& v) { return v.has_value(); })) {
        return evidence;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(expanded.data()), expanded.size());
    std::optional<std::vector<ObjectSpan>> spans;
    PageMap pages;
    if (auto doc = saprel::load_pdf_bounded(bytes)) {
        spans = object_spans(bytes, *doc);
        pages = map_objects_to_pages(*doc, page_walk_budget);
    }
    // Looked for where the search looked: everywhere but in the tables of font programs, whose texts stay
    // in their place (texts that did not fit there, after the copy, are not located).
    const kivora_base::SecureBytes searched = without_font_programs(expanded, true);
    const std::string_view haystack = searched.view();
    std::optional<std::map<std::uint64_t, std::vector<Spelling>>> made;
    if (searched_spellings == nullptr)
        made = searched_spellings_by_region(verdicts.size(), removed, kMinSearchedCodeBytes);
    // The region key indexes verdicts and evidence directly, so a map passed in must have been
    // made for the same number of regions. The local map is filled exactly when none was passed
    // in.
    for (const auto& [region, spellings] : searched_spellings != nullptr ? *searched_spellings : *made) {
        if (!verdicts[region]) continue;
        SurvivorEvidence& out = evidence[region];
        // Where the search may have found the removed text, in each spelling and form it looks for.
        std::vector<std::pair<std::uint64_t, std::size_t>> offsets; // offset and length
        for (const Spelling& spelling : spellings) {
            for (const RemovedCodeForm& form :
                 removed_code_forms(spelling.bytes.view(), spelling.word_unit)) {
                const std::string_view needle = form.bytes.view();
                HexStringPairs pairs(searched.span());
                // The search resumes one byte on, so overlapping matches count: "aa" is found
                // twice in "aaa". Once unlocated is set, the remaining forms and spellings of this
                // region are not searched either.
                for (std::size_t at = haystack.find(needle); at != std::string_view::npos && !out.unlocated;
                     at = haystack.find(needle, at + 1)) {
                    if (form.hex && !pairs.starts_pair(at)) continue;
                    if (!counts_at(searched.span(), at, form)) continue;
                    // The limit covers all spellings of the region together. Reaching it exactly
                    // is still complete; one further match marks the region unlocated, while the
                    // offsets already collected are placed below as usual.
                    if (offsets.size() == kMaxSurvivorOccurrences) {
                        out.unlocated = true;
                        break;
                    }
                    offsets.emplace_back(at, needle.size());
                }
            }
        }
        std::set<std::uint64_t> found_pages;
        for (const auto& [offset, length] : offsets) {
            if (!spans || spans->empty()) {
                out.unlocated = true;
                continue;
            }
            // Finds the first object starting after the offset; the one before it is the
            // candidate. With starts 100 and 300, offset 250 falls to the object at 100, and
            // offset 50 has no candidate. The whole match must end within the object, so text in
            // the gaps between objects, or placed after the copy of the file, is unlocated.
            auto next = std::upper_bound(spans->begin(), spans->end(), offset,
                                         [](std::uint64_t o, const ObjectSpan& s) { return o < s.start; });
            if (next == spans->begin() || offset + length > std::prev(next)->end) {
                out.unlocated = true;
                continue;
            }
            const auto mapped = pages.pages.find(std::prev(next)->id);
            if (mapped != pages.pages.end() && !mapped->second.empty()) {
                found_pages.insert(mapped->second.begin(), mapped->second.end());
            } else if (pages.complete) {
                // The walk saw everything the pages reach and this object was not among it, so the
                // text sits in an object that no page uses.
                out.unreferenced = true;
            } else {
                out.unlocated = true;
            }
        }
        out.pages.assign(found_pages.begin(), found_pages.end());
        // A verdict with no occurrence found here must not look like one without a problem, so it
        // is reported as unlocated.
        if (out.pages.empty() && !out.unreferenced) out.unlocated = true;
    }
    return evidence;
}

// Updates verdicts and evidence in place. A verdict already present keeps its wording, and the new
// pages are merged with those the text search found.
void add_cut_content_survivors(const saprel::PdfDocument& doc, std::span<const engine::CutFingerprint> cut,
                               std::vector<std::optional<std::string>>& verdicts,
                               std::vector<SurvivorEvidence>& evidence, std::uint64_t page_walk_budget,
                               const engine::ImageSampleReads* known) {
    if (cut.empty()) return;
    const engine::FingerprintMatcher matcher(cut);
    std::optional<PageMap> pages;
    std::map<std::uint64_t, std::set<std::uint64_t>> found_pages;
    for (const auto& [id, object] : doc.objects) {
        const saprel::Stream* stream = object.as_stream();
        if (stream == nullptr) continue;
        const std::set<std::size_t> hits = matcher.matches(doc, id, *stream, known);
        if (hits.empty()) continue;
        // The page walk is made once, on the first hit, so a document without hits does not pay
        // for it.
        if (!pages) pages = map_objects_to_pages(doc, page_walk_budget);
        const auto mapped = pages->pages.find(id);
        // Each hit is an index into cut, and several may name the same region. Regions outside
        // either vector are skipped.
        for (const std::size_t k : hits) {
            const std::uint64_t region = cut[k].region;
            if (region >= verdicts.size() || region >= evidence.size()) continue;
            if (!verdicts[region])
                verdicts[region] = "image or form content it removed is recoverable in output";
            SurvivorEvidence& out = evidence[region];
            if (mapped != pages->pages.end() && !mapped->second.empty()) {
                found_pages[region].insert(mapped->second.begin(), mapped->second.end());
            } else if (pages->complete) {
                out.unreferenced = true;
            } else {
                out.unlocated = true;
            }
        }
    }
    for (auto& [region, found] : found_pages) {
        SurvivorEvidence& out = evidence[region];
        // The set sorts the pages and drops repeats: pages 1 and 4 from the text search with 2 and
        // 4 from here give 1, 2, 4.
        found.insert(out.pages.begin(), out.pages.end());
        out.pages.assign(found.begin(), found.end());
    }
}

std::expected<InspectionReport, EngineError>
locate_survivors(const std::filesystem::path& staged, std::span<const engine::RegionInput> regions,
                 std::span<const content::RemovedGlyph> removed, const qpdf::QpdfSettings& settings,
                 std::span<const engine::ReplacementLabel> labels,
                 std::span<const engine::PlacedLabel> placed_labels,
                 std::optional<DeclaredOcrLayer> declared_layer, std::span<const engine::CutFingerprint> cut,
                 const RegionProofRecord* prior) {
    auto file = kivora_platform::open_regular_file(staged.string());
    if (!file) return std::unexpected(EngineError::io(file.error().reason));
    auto read = kivora_platform::read_whole_file(*file, kMaxStagedFileBytes);
    if (!read) return std::unexpected(EngineError::io(read.error()));
    const std::string_view bytes(reinterpret_cast<const char*>(read->data()), read->size());
    auto doc = saprel::load_pdf_bounded(bytes);
    if (!doc)
        return std::unexpected(EngineError::verify(fmt::format("reload output: {}", doc.error().message())));

    // qpdf's expansion of the staged copy (for the byte search) runs beside the region proof and the
    // battery, which do not need it; its result is taken after them, and an early refusal stops it. The
    // expansion the verification kept of bytes with the same SHA-256, by the same qpdf, stands for it.
    const kivora_platform::MappedOutput* kept = kept_expansion_of(prior, bytes, settings);
    // With no removed text to look for, the expansion is not read: it is not made again when the
    // verification's expansion of the same bytes by the same qpdf shows that it would be made.
    const std::map<std::uint64_t, std::vector<Spelling>> spellings =
        searched_spellings_by_region(regions.size(), removed, kMinSearchedCodeBytes);
    const bool needed = !spellings.empty() || !expanded_before(prior, bytes, settings);
    std::optional<qpdf::BackgroundQpdfMappedRun> expander;
    if (kept == nullptr && needed)
        expander.emplace(settings, [&staged](const qpdf::QpdfSettings& run_settings) {
            return qpdf::qpdf_expand_to_stdout(run_settings, staged);
        });
    // The region proof, the battery and the placing of cut content load each font object of `doc` once.
    const detect::FontMemo font_memo(*doc);
    RegionProof proof = proof_of_regions(prior, bytes, *doc, regions, placed_labels);

    InspectionInput input;
    std::vector<std::uint64_t> code_bytes(regions.size(), 0);
    input.region_has_removed_bytes.assign(regions.size(), false);
    for (const content::RemovedGlyph& glyph : removed) {
        if (glyph.region_index >= regions.size()) continue;
        std::uint64_t& total = code_bytes[glyph.region_index];
        // The sum stops at the maximum instead of wrapping, since a wrapped total could fall below
        // the search minimum and make a region with much removed text count as unsearchable.
        total = total > UINT64_MAX - glyph.code.size() ? UINT64_MAX : total + glyph.code.size();
        if (!glyph.code.empty()) input.region_has_removed_bytes[glyph.region_index] = true;
    }
    // This differs from having removed bytes: a region whose codes total one byte less than the
    // minimum has removed bytes but is not searchable.
    for (const std::uint64_t total : code_bytes)
        input.region_searchable.push_back(total >= kMinSearchedCodeBytes);
    input.region_verdicts = std::move(proof.reasons);
    for (const auto& [region, outcome] : proof.label_outcomes)
        input.label_outcomes.push_back({region, outcome});
    input.own_label_regions = std::move(proof.own_label_regions);
    input.labels.assign(labels.begin(), labels.end());
    input.regions.assign(regions.begin(), regions.end());
    input.declared_ocr_layer = std::move(declared_layer);

    // The battery only carries the byte search's verdicts and evidence into its report: they are set there.
    BatteryOutcome outcome = inspect_residual_content(bytes, *doc, std::move(input), removed, false, false,
                                                      [](std::uint8_t) { return true; });
    if (auto* failed = outcome.scan_failed()) return std::unexpected(std::move(failed->error));
    InspectionReport* report = outcome.report();
    if (report == nullptr) return std::unexpected(EngineError::verify("the inspection was cancelled"));

    // Owns the fresh expansion, if one was made; the span below points into it or into the kept
    // one. With neither, the span is empty, which happens only when there are no spellings to look
    // for.
    kivora_platform::MappedOutput own;
    if (expander) {
        auto expanded = expander->take();
        if (!expanded) return std::unexpected(std::move(expanded.error()));
        own = std::move(*expanded);
    }
    const std::span<const std::uint8_t> expanded = kept != nullptr ? kept->bytes() : own.bytes();
    // Codes another font's text uses are not the removed text; a copy a page still shows is, here.
    RemovedTextSearch search = search_removed_text(*doc, expanded, regions, removed, {}, &spellings);
    // Must come before the verdicts are moved out, so that these regions are also given evidence.
    for (const auto& [region, pages] : search.shown_elsewhere)
        search.verdicts[region] = std::string(kRemovedTextRecoverable);
    std::vector<std::optional<std::string>> verdicts = std::move(search.verdicts);
    report->survivor_evidence =
        survivor_evidence(expanded, verdicts, removed, kSurvivorPageWalkBudget, &spellings);
    // Drops the expansion before the images are searched. The span may point into it and must not
    // be read from here on.
    own = kivora_platform::MappedOutput();
    // The engine's search of cut content read the images of the same bytes, loaded as here.
    add_cut_content_survivors(*doc, cut, verdicts, report->survivor_evidence, kSurvivorPageWalkBudget,
                              image_reads_of(prior, bytes));
    // Moved last, because the cut content search may have added verdicts.
    report->byte_search_verdicts = std::move(verdicts);
    return std::move(*report);
}

} // namespace redaction_core::inspect
