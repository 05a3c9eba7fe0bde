/*
 * Decides, region by region, whether a PDF still draws or stores what was redacted. verify_regions
 * files the declared labels by page, compares each page's last content stream with them, traces
 * the rest into marks and tests those against the region rectangles. The byte search looks through
 * the expanded file for the raw and hexadecimal spellings of removed glyphs, and
 * search_removed_text clears a hit only when each occurrence is accounted for by text the pages
 * show. The functions taking a prior record reuse earlier results only if the SHA-256 of the bytes
 * agrees.
 */
#include "redaction_core/inspect/region_proof.hpp"

#include "base/hex.hpp"
#include "base/secure_buffer.hpp"
#include "redaction_core/analysis/labels.hpp"
#include "redaction_core/analysis/nesting.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/inspect/geom_verify.hpp"
#include "redaction_core/inspect/hidden_text.hpp"
#include "redaction_core/inspect/page_geometry.hpp"
#include "redaction_core/inspect/removed_spellings.hpp"
#include "redaction_core/inspect/shown_strings.hpp"
#include "region_image_test.hpp"

#include "saprel/char_class.hpp"
#include "saprel/content_check.hpp"
#include "saprel/digest.hpp"
#include "saprel/walks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fmt/ranges.h>
#include <functional>
#include <map>
#include <set>

namespace redaction_core::inspect {

namespace {

using content::Rect;
using saprel::ObjectId;

// Given both when no operators can be derived for a declared label and when the page's last stream
// fails trust_label_stream.
constexpr std::string_view kLabelMismatch =
    "the replacement label the report declares does not match what the "
    "page draws, so nothing in this region can be trusted";
// Largest difference per edge at which a box fill still counts as a region's recorded fill: an
// edge at 100.05 matches one at 100, an edge at 100.2 does not.
constexpr double kBoxFillTolerance = 0.1;
// Opens the reason for a page that could not be traced as a whole and the one for a single
// unplaced mark.
constexpr std::string_view kUnverifiedPage = "page content could not be geometrically re-verified: ";

// The first reason set for a region stays, so the order of the calls in verify_regions decides
// which one is reported. The index is not checked here; callers pass one below the region count.
void set_reason(RegionProof& proof, std::size_t region, std::string text) {
    if (!proof.reasons[region]) proof.reasons[region] = std::move(text);
}

// The reasons found for one region: the first eight texts and a count of the rest.
class ReasonList {
public:
    // Takes a maker instead of a text, so a message is formatted only while there is room for it;
    // past the cap a finding is merely counted.
    void add(const std::function<std::string()>& make) {
        if (texts_.size() < kMaxReasonsPerRegion) {
            texts_.push_back(make());
        } else {
            ++more_;
        }
    }
    // None means that nothing was found, which is how test_region tells a passing region. Ten
    // findings under a cap of eight give eight texts joined by "; " and then " (+2 more)".
    std::optional<std::string> joined() const {
        if (texts_.empty()) return std::nullopt;
        std::string out = fmt::format("{}", fmt::join(texts_, "; "));
        if (more_ > 0) out += fmt::format(" (+{} more)", more_);
        return out;
    }

private:
    std::vector<std::string> texts_;
    std::uint64_t more_ = 0;
};

// A glyph drawn by a declared label together with the index of the region that owns the label, so
// that test_region can tell a region's own label from a neighbour's.
struct LabelMark {
    GeomMark mark;
    std::uint64_t region = 0;
};

// The operators a declared label must consist of, and the index of its region. The order within a
// page matters, because trust_label_stream joins the operators in that order before comparing.
struct FiledLabel {
    std::uint64_t region = 0;
    std::string ops;
};

// Every nesting the engine's balancing leaves closed is closed, and never underflows.
bool nesting_clean(const engine::ContentNesting& n) {
    // End and minimum depths are both needed: a stray close followed by an open ends at depth zero
    // again, and only the minimum shows the dip.
    return n.verdict != engine::NestingVerdict::Ambiguous && !n.in_text && n.end_state_depth == 0 &&
           n.end_marked_depth == 0 && n.end_compat_depth == 0 && n.min_state_depth == 0 &&
           n.min_marked_depth == 0 && n.min_compat_depth == 0;
}

// The newline is the one byte that trust_label_stream allows beyond the label operators. As it is
// checked here, the comparison there need only cover the bytes before it.
bool complete_with_newline(const saprel::DecodedStream& d) {
    return d.status == saprel::DecodeStatus::Complete && !d.bytes.empty() && d.bytes.back() == '\n';
}

// Follows one reference at most. Null in gives null out, as does a failed lookup or an object that
// is no dictionary, so calls can be chained without checks in between.
const saprel::Dictionary* direct_or_referenced(const saprel::PdfDocument& doc,
                                               const saprel::PdfObject* value) {
    if (value == nullptr) return nullptr;
    if (const auto* d = value->as_dictionary()) return d;
    if (const auto id = value->as_reference()) {
        const auto looked = saprel::lookup_object(doc, *id);
        if (looked) return (*looked)->as_dictionary();
    }
    return nullptr;
}

// Reads the Resources entry of the page's own dictionary and does not climb to parent nodes, so a
// page without that entry counts as having no label font.
bool label_font_installed(const saprel::PdfDocument& doc, ObjectId page) {
    const auto page_dict = saprel::lookup_dictionary(doc, page);
    if (!page_dict) return false;
    const saprel::Dictionary* resources = direct_or_referenced(doc, (*page_dict)->find("Resources"));
    const saprel::Dictionary* fonts =
        resources ? direct_or_referenced(doc, resources->find("Font")) : nullptr;
    const saprel::PdfObject* label_font = fonts ? fonts->find(engine::kLabelFontName) : nullptr;
    // The font entry must itself be a direct dictionary. Unlike Resources and Font, a reference
    // here is not followed and counts as not installed.
    return label_font != nullptr && label_font->as_dictionary() != nullptr &&
           engine::is_label_font_dictionary(*label_font->as_dictionary());
}

// Only Trusted takes the last stream out of the ordinary page trace. Duplicate means that the last
// stream matched but another stream of the page holds the same bytes; verify_regions reports it as
// outcome 1 and Mismatch as 0.
enum class LabelTrust { Trusted, Mismatch, Duplicate };

// Compares the page's last content stream with the joined operators of the labels filed for the
// page, byte by byte. Labels of 10 and 20 bytes need a stream of exactly 31 bytes, the last a
// newline. The label font and the streams before it are then checked as well, since matching bytes
// alone do not settle what gets drawn.
LabelTrust trust_label_stream(const saprel::PdfDocument& doc, ObjectId page,
                              std::span<const ObjectId> contents, std::span<const FiledLabel> filed) {
    if (contents.empty()) return LabelTrust::Mismatch;
    std::string expected;
    for (const FiledLabel& f : filed)
        expected += f.ops;
    const saprel::DecodedStream last = engine::decode_content_stream_capped(doc, contents.back());
    // The size test has to come before std::equal, which reads as many bytes from the stream as
    // `expected` holds and does not check the stream's end.
    if (!complete_with_newline(last) || last.bytes.size() != expected.size() + 1 ||
        !std::equal(expected.begin(), expected.end(), last.bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        return LabelTrust::Mismatch;
    if (!label_font_installed(doc, page)) return LabelTrust::Mismatch;
    // A page's content streams run on as one sequence, so a graphics state, text object or
    // marked-content block left open by an earlier stream would carry over into the label stream.
    const std::span<const ObjectId> others = contents.first(contents.size() - 1);
    if (!nesting_clean(engine::marked_content_spans(doc, others))) return LabelTrust::Mismatch;
    // Another stream with the same bytes draws the same labels again, and then the match no longer
    // singles out one label stream.
    for (const ObjectId id : others) {
        const saprel::DecodedStream other = engine::decode_content_stream_capped(doc, id);
        if (complete_with_newline(other) && other.bytes == last.bytes) return LabelTrust::Duplicate;
    }
    return LabelTrust::Trusted;
}

// Traces each declared label of a page whose label stream is trusted.
GeomResult trace_labels(const saprel::PdfDocument& doc, ObjectId page, std::span<const FiledLabel> filed,
                        std::vector<GeomMark>& page_marks, std::vector<LabelMark>& label_marks) {
    // Fonts that cannot be resolved are an error for the whole page, because the label glyphs
    // could not be placed without them.
    const detect::LoadedFonts fonts = detect::load_page_fonts(doc, page);
    if (fonts.unresolved)
        return std::unexpected(GeomError::make(GeomError::Kind::FontResources, "declared label"));
    const saprel::Dictionary resources = page_resource_dicts(doc, page);
    for (const FiledLabel& f : filed) {
        // Traces the declared operators, not the decoded stream; trust_label_stream has already
        // found the two equal. Going label by label is what ties each mark to its region.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(f.ops.data()),
                                                  f.ops.size());
        auto parsed = lex_for_trace(bytes, "");
        if (!parsed) return std::unexpected(parsed.error());
        GeomWalk walk;
        walk.document = &doc;
        std::vector<GeomMark> marks;
        if (auto r = trace_with_reading_check(bytes, parsed->operations, "declared replacement label",
                                              [&] {
                                                  return trace_content_marks(
                                                      walk, parsed->operations, resources, fonts.fonts,
                                                      content::Matrix::identity(), 0,
                                                      "declared replacement label", marks);
                                              });
            !r)
            return r;
        for (GeomMark& m : marks) {
            // Only glyphs become label marks, which a label may draw into its own region. Whatever
            // else a label draws joins the page marks and is tested like page content.
            if (m.mark_class == MarkClass::ShownGlyph) {
                label_marks.push_back({std::move(m), f.region});
            } else {
                page_marks.push_back(std::move(m));
            }
        }
    }
    return {};
}

// Compares edge by edge, so a rectangle that merely lies inside the other does not match.
bool within(const Rect& a, const Rect& b, double tolerance) {
    return std::abs(a.x0 - b.x0) <= tolerance && std::abs(a.y0 - b.y0) <= tolerance &&
           std::abs(a.x1 - b.x1) <= tolerance && std::abs(a.y1 - b.y1) <= tolerance;
}

// Collects a reason for each mark that reaches `rect` and stores them joined, unless the region
// already has a reason. `page_rects` holds the rectangles of all regions on the page, since
// regions may overlap and a neighbour's fill can reach into this one.
void test_region(const saprel::PdfDocument& doc, std::size_t region, const Rect& rect,
                 std::span<const Rect> page_rects, std::span<const GeomMark> marks,
                 std::span<const LabelMark> label_marks, RegionProof& proof) {
    ReasonList reasons;
    for (const GeomMark& m : marks) {
        // The bounding box is the cheap first filter. The box of a rotated shape can overlap a
        // region that the shape itself misses, so frame and outline, where present, then drop such
        // marks.
        if (!content::rects_intersect(m.bbox, rect)) continue;
        if (m.frame && !content::parallelogram_meets(*m.frame, content::grown_by(rect, m.outset))) continue;
        if (m.outline && !content::outline_meets(*m.outline, rect, m.outset)) continue;
        switch (m.mark_class) {
        case MarkClass::ShownGlyph:
            reasons.add(
                [&] { return fmt::format("extractable text renders into the region ({})", m.message); });
            break;
        case MarkClass::PaintedPath: {
            // A fill passes when it matches any region of the page, not just this one. With
            // regions spanning x 0 to 100 and 90 to 200 at the same height, the first one's fill
            // reaches into the second and is still a recorded fill.
            const bool recorded_fill =
                m.box_fill && std::any_of(page_rects.begin(), page_rects.end(), [&](const Rect& r) {
                    return within(m.bbox, r, kBoxFillTolerance);
                });
            if (!recorded_fill)
                reasons.add([&] {
                    return fmt::format(
                        "a vector path paints into the region and is not the recorded sanitization "
                        "fill for it ({})",
                        m.message);
                });
            break;
        }
        case MarkClass::AnnotationFallback:
            reasons.add([&] {
                return fmt::format("annotation content intersects the region and could not be geometrically "
                                   "verified ({})",
                                   m.message);
            });
            break;
        case MarkClass::FieldValue:
            reasons.add([&] {
                return fmt::format("{} — content geometry cannot be verified, region not safely redacted",
                                   m.message);
            });
            break;
        case MarkClass::InlineImage:
            reasons.add([&] { return fmt::format("an inline image draws into the region ({})", m.message); });
            break;
        case MarkClass::Unplaced:
            reasons.add([&] { return fmt::format("{}{}", kUnverifiedPage, m.message); });
            break;
        // The image test runs even when the list is full, since its outcome decides whether there
        // is a finding to count.
        case MarkClass::PlacedImage:
            if (auto failure = image_region_failure(doc, m, rect))
                reasons.add([&] { return std::move(*failure); });
            break;
        }
    }
    for (const LabelMark& l : label_marks) {
        if (!content::rects_intersect(l.mark.bbox, rect)) continue;
        // Each glyph of the region's own label adds an entry here, so the list repeats the region
        // until verify_regions removes the duplicates.
        if (l.region == region) {
            proof.own_label_regions.push_back(region);
        } else {
            reasons.add([&] {
                return fmt::format("the replacement label of another region renders into this region ({})",
                                   l.mark.message);
            });
        }
    }
    if (auto text = reasons.joined()) set_reason(proof, region, std::move(*text));
}

} // namespace

// Returns one reason slot per region, in the order of `regions`; an empty slot means no objection
// was found. label_outcomes pairs a region index with 0 for a label that did not match and 1 for
// one whose stream occurs twice. Labels that are trusted add no outcome.
RegionProof verify_regions(const saprel::PdfDocument& doc, std::span<const engine::RegionInput> regions,
                           std::span<const engine::PlacedLabel> labels) {
    RegionProof proof;
    proof.reasons.assign(regions.size(), std::nullopt);

    std::map<std::uint64_t, std::vector<FiledLabel>> filed;
    for (const engine::PlacedLabel& label : labels) {
        // Such a label has no reason slot, so only its outcome is recorded. Skipping it here also
        // keeps the indexing below in range.
        if (label.region_index >= regions.size()) {
            proof.label_outcomes.emplace_back(label.region_index, 0);
            continue;
        }
        const auto ops = engine::label_text_ops(label, regions[label.region_index]);
        if (!ops) {
            proof.label_outcomes.emplace_back(label.region_index, 0);
            set_reason(proof, label.region_index, std::string(kLabelMismatch));
            continue;
        }
        // Grouped by the page of the label's region, in the order the labels were given; that is
        // the order in which trust_label_stream expects them in the stream.
        filed[regions[label.region_index].page].push_back({label.region_index, *ops});
    }

    // An incomplete page tree gives every region its reason first, and set_reason keeps it. The
    // pages that were found are still processed, so label outcomes are filled in as well.
    const saprel::PageList pages = saprel::page_ids_with_fallback(doc);
    if (pages.incomplete)
        for (std::size_t i = 0; i < regions.size(); ++i)
            set_reason(proof, i, "page tree could not be fully read");

    // Grouping by page means that each page is traced once however many regions it has. Pages
    // without a region are not traced.
    std::map<std::uint64_t, std::vector<std::size_t>> by_page;
    for (std::size_t i = 0; i < regions.size(); ++i)
        by_page[regions[i].page].push_back(i);

    for (const auto& [page_index, members] : by_page) {
        // Page indexes count from zero, so an index equal to the number of pages is already out of
        // range.
        if (page_index >= pages.ids.size()) {
            for (const std::size_t i : members)
                set_reason(proof, i, "page out of range");
            continue;
        }
        const ObjectId page = pages.ids[page_index];
        std::vector<ObjectId> contents = saprel::page_content_ids(doc, page);
        const auto page_labels = filed.find(page_index);
        const bool has_labels = page_labels != filed.end();
        LabelTrust trust = LabelTrust::Mismatch;
        if (has_labels) trust = trust_label_stream(doc, page, contents, page_labels->second);
        const bool trusted = has_labels && trust == LabelTrust::Trusted;
        // The label stream has been matched byte for byte, so it leaves the page trace and
        // trace_labels handles it apart. An untrusted stream stays in, and its text is then tested
        // like any other page text.
        if (trusted) contents.pop_back();

        std::vector<GeomMark> marks;
        std::vector<LabelMark> label_marks;
        auto traced = verify_page_content(doc, page, std::move(contents));
        GeomResult result;
        if (!traced) {
            result = std::unexpected(traced.error());
        } else {
            marks = std::move(*traced);
            if (trusted) result = trace_labels(doc, page, page_labels->second, marks, label_marks);
        }
        // Content that cannot be traced could lie anywhere on the page, so the failure applies to
        // every region of the page.
        if (!result)
            for (const std::size_t i : members)
                set_reason(proof, i, fmt::format("{}{}", kUnverifiedPage, result.error().text()));
        // Comes before the early exit below, so label outcomes are recorded even for a page that
        // could not be traced, and before test_region, so a mismatch is not replaced by what the
        // marks show.
        if (has_labels && !trusted) {
            for (const FiledLabel& f : page_labels->second) {
                proof.label_outcomes.emplace_back(f.region, trust == LabelTrust::Duplicate ? 1 : 0);
                set_reason(proof, f.region, std::string(kLabelMismatch));
            }
        }
        if (!result) continue;
        std::vector<Rect> page_rects;
        // Built in the order of `members`, so page_rects[k] belongs to region members[k] in the
        // loop below.
        for (const std::size_t i : members)
            page_rects.push_back(engine::region_span(regions[i]));
        for (std::size_t k = 0; k < members.size(); ++k)
            test_region(doc, members[k], page_rects[k], page_rects, marks, label_marks, proof);
    }

    // Two failing labels of one region give equal pairs. std::unique drops only adjacent equals,
    // hence the sort before it; the same holds for own_label_regions below.
    std::sort(proof.label_outcomes.begin(), proof.label_outcomes.end());
    proof.label_outcomes.erase(std::unique(proof.label_outcomes.begin(), proof.label_outcomes.end()),
                               proof.label_outcomes.end());
    std::sort(proof.own_label_regions.begin(), proof.own_label_regions.end());
    proof.own_label_regions.erase(std::unique(proof.own_label_regions.begin(), proof.own_label_regions.end()),
                                  proof.own_label_regions.end());
    return proof;
}

// Reuses an earlier proof when regions, labels and file bytes are all the same, and otherwise
// proves afresh. Only `bytes` is hashed, so `doc` must be the document read from those bytes.
RegionProof proof_of_regions(const RegionProofRecord* prior, std::string_view bytes,
                             const saprel::PdfDocument& doc, std::span<const engine::RegionInput> regions,
                             std::span<const engine::PlacedLabel> labels) {
    // The four-iterator std::equal also compares the lengths, and a changed order counts as a
    // change. The hash comes last because it has to read the whole file.
    if (prior != nullptr &&
        std::equal(prior->regions.begin(), prior->regions.end(), regions.begin(), regions.end()) &&
        std::equal(prior->labels.begin(), prior->labels.end(), labels.begin(), labels.end()) &&
        prior->bytes_sha256 == saprel::sha256_hex(bytes))
        return prior->proof;
    return verify_regions(doc, regions, labels);
}

// An empty expanded_by means that no expansion was recorded, and testing for it keeps an empty
// program setting from matching. The recorded size must also fit the current cap, so lowering the
// cap below it rules the record out.
bool expanded_before(const RegionProofRecord* prior, std::string_view bytes,
                     const qpdf::QpdfSettings& settings) {
    return prior != nullptr && !prior->expanded_by.empty() && prior->expanded_by == settings.program &&
           prior->expanded_size <= settings.stdout_cap && prior->bytes_sha256 == saprel::sha256_hex(bytes);
}

// The pointer stays owned by the record and is valid only as long as the record keeps its reads.
// Null means there is nothing to reuse for these bytes.
const engine::ImageSampleReads* image_reads_of(const RegionProofRecord* prior, std::string_view bytes) {
    if (prior == nullptr || prior->image_reads == nullptr || prior->bytes_sha256 != saprel::sha256_hex(bytes))
        return nullptr;
    return prior->image_reads.get();
}

// Applies the conditions of expanded_before to the kept bytes themselves: same program, size
// within the cap, same file hash. The result points into the record's expansion and must not
// outlive it.
const kivora_platform::MappedOutput* kept_expansion_of(const RegionProofRecord* prior, std::string_view bytes,
                                                       const qpdf::QpdfSettings& settings) {
    if (prior == nullptr || prior->expansion == nullptr) return nullptr;
    const KeptExpansion& kept = *prior->expansion;
    if (kept.program != settings.program || kept.bytes.size() > settings.stdout_cap ||
        prior->bytes_sha256 != saprel::sha256_hex(bytes))
        return nullptr;
    return &kept.bytes;
}

namespace {

// Which of `needles` occur in `haystack`, found in one pass over it (a search per needle would read the
// haystack once per region). Each needle is keyed by its first min(size, 8) bytes; at every position the
// key of each length present is tested against a bit filter and then looked up in a sorted table, and a
// hit is confirmed by comparing the whole needle. The tables and the filter hold removed text, so they are
// wiped before they go.
class MultiNeedleSearch {
public:
    // Keeps only a view of `needles`, so the forms must outlive the search. An empty needle enters
    // no table and is therefore never reported as found.
    explicit MultiNeedleSearch(std::span<const RemovedCodeForm> needles)
        : needles_(needles), filter_(kFilterBits / 64, 0) {
        for (std::size_t i = 0; i < needles.size(); ++i) {
            const std::span<const std::uint8_t> needle = needles[i].bytes.span();
            if (needle.empty()) continue;
            // A needle of 3 bytes goes into table 3 under all its bytes, one of 20 bytes into
            // table 8 under its first 8. Needles with the same key share a filter bit and sit next
            // to each other once sorted.
            const std::size_t length = std::min(needle.size(), kKeyBytes);
            const std::uint64_t key = load(needle.data(), length);
            tables_[length].emplace_back(key, i);
            const std::uint64_t bit = filter_bit(key, length);
            filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
        // Sorting is what allows the binary search in run, and collecting the lengths in rising
        // order lets run stop at the first one that no longer fits.
        for (std::size_t length = 1; length <= kKeyBytes; ++length) {
            std::sort(tables_[length].begin(), tables_[length].end());
            if (!tables_[length].empty()) lengths_.push_back(length);
        }
    }
    ~MultiNeedleSearch() {
        kivora_base::secure_wipe(std::span<std::uint64_t>(filter_));
        for (auto& table : tables_) kivora_base::secure_wipe(std::span<std::pair<std::uint64_t, std::size_t>>(table));
    }
    MultiNeedleSearch(const MultiNeedleSearch&) = delete;
    MultiNeedleSearch& operator=(const MultiNeedleSearch&) = delete;

    // A hex needle is found only where a hex string's digit pair starts, a word's only where it stands as
    // a word.
    std::vector<bool> run(std::span<const std::uint8_t> haystack) const {
        // Its scan only moves forward, which works because the loop below asks about positions in
        // rising order.
        HexStringPairs pairs(haystack);
        std::vector<bool> found(needles_.size(), false);
        // Counts the needles still to be found; the scan ends early once it reaches zero.
        std::size_t left = 0;
        for (const auto& table : tables_) left += table.size();
        const std::size_t size = haystack.size();
        for (std::size_t at = 0; at < size && left > 0; ++at) {
            // Near the end fewer than 8 bytes are loaded, so nothing is read past the haystack.
            // The missing high bytes are zero, but they are never compared, because lengths above
            // `room` are cut off below.
            const std::size_t room = size - at;
            const std::uint64_t word =
                room >= kKeyBytes ? load(haystack.data() + at, kKeyBytes) : load(haystack.data() + at, room);
            for (const std::size_t length : lengths_) {
                if (length > room) break;
                // Keeps the low `length` bytes: for length 2 the mask is 0xFFFF. Length 8 is
                // handled apart because shifting a 64-bit number by 64 is undefined.
                const std::uint64_t key = length == kKeyBytes ? word : word & ((std::uint64_t{1} << (8 * length)) - 1);
                const std::uint64_t bit = filter_bit(key, length);
                // A clear bit proves that no needle has this key, as each key set its bit in the
                // constructor. A set bit may come from another key, so the table still has to
                // confirm it.
                if ((filter_[bit / 64] >> (bit % 64) & 1) == 0) continue;
                const auto& table = tables_[length];
                // Index 0 is the smallest partner a key can have, so the search lands on the first
                // entry with this key and the loop then visits all needles that share it.
                auto hit = std::lower_bound(table.begin(), table.end(), std::pair<std::uint64_t, std::size_t>{key, 0});
                for (; hit != table.end() && hit->first == key; ++hit) {
                    const RemovedCodeForm& form = needles_[hit->second];
                    const std::span<const std::uint8_t> needle = form.bytes.span();
                    // The length check guards the memcmp below, which would otherwise read past
                    // the end of the haystack.
                    if (found[hit->second] || needle.size() > room) continue;
                    if (std::memcmp(needle.data(), haystack.data() + at, needle.size()) != 0) continue;
                    // A position refused here or below leaves the needle open, so a later
                    // occurrence can still count.
                    if (form.hex && !pairs.starts_pair(at)) continue;
                    if (!counts_at(haystack, at, form)) continue;
                    found[hit->second] = true;
                    --left;
                }
            }
        }
        return found;
    }

private:
    // Eight bytes fill one 64-bit key. Slot 0 of the tables stays empty, since empty needles are
    // skipped.
    static constexpr std::size_t kKeyBytes = 8;
    // 4,194,304 bits, or 512 KiB. filter_bit repeats the exponent 22, and the two must change
    // together or bits would fall outside the filter.
    static constexpr std::uint64_t kFilterBits = std::uint64_t{1} << 22;

    // The first `length` bytes (at most 8) as one little-endian number.
    static std::uint64_t load(const std::uint8_t* data, std::size_t length) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < length; ++i) value |= std::uint64_t{data[i]} << (8 * i);
        return value;
    }
    static std::uint64_t filter_bit(std::uint64_t key, std::size_t length) {
        // "A" and "A" followed by a zero byte both load as 0x41; mixing in the length separates
        // them. The product's top 22 bits are kept, which gives an index below kFilterBits.
        return ((key ^ (std::uint64_t{length} << 59)) * 0x9E3779B97F4A7C15ull) >> (64 - 22);
    }

    // A view of the caller's forms; the second value of each table entry is an index into it.
    std::span<const RemovedCodeForm> needles_;
    std::array<std::vector<std::pair<std::uint64_t, std::size_t>>, kKeyBytes + 1> tables_;
    std::vector<std::size_t> lengths_;
    std::vector<std::uint64_t> filter_;
};

} // namespace

// Moves the scan up to `at` and tells whether a digit pair starts there. In "<48656C>" the run
// starts at 1, so 1, 3 and 5 start pairs and 2 does not. Calls must come with rising or equal
// positions, because the scan never goes back and an earlier position would be judged by a later
// run.
bool HexStringPairs::starts_pair(std::size_t at) noexcept {
    for (; next_ <= at && next_ < text_.size(); ++next_) {
        if (!saprel::is_hex_digit(text_[next_])) {
            // Only the first digit of a run sets the start, and only when "<" stands right before
            // it. In "<48 65>" the digits after the space therefore form a run that does not
            // count.
            run_start_ = kNone;
        } else if (next_ == 0 || !saprel::is_hex_digit(text_[next_ - 1])) {
            run_start_ = next_ > 0 && text_[next_ - 1] == '<' ? next_ : kNone;
        }
    }
    return at < text_.size() && run_start_ != kNone && (at - run_start_) % 2 == 0;
}

// The place rules that the search and the occurrence counts share. A form with a word unit is
// judged by its word borders alone; other forms must lie outside qpdf's comment lines, and raw
// ones outside standard names as well.
bool counts_at(std::span<const std::uint8_t> haystack, std::size_t at, const RemovedCodeForm& form) {
    if (form.word_unit != 0) return stands_as_word(haystack, at, form.bytes.size(), form.word_unit, form.hex);
    return !in_qpdf_comment_line(haystack, at) &&
           (form.hex || !in_standard_name(haystack, at, form.bytes.size()));
}

// Gives the raw bytes first, then lower-case and upper-case hexadecimal. The byte 0x4A yields
// three forms, with "4a" and "4A"; the byte 0x48 yields two, as "48" has no letter.
std::vector<RemovedCodeForm> removed_code_forms(std::string_view codes, std::uint8_t word_unit) {
    std::vector<RemovedCodeForm> forms;
    forms.push_back({kivora_base::SecureBytes(codes), false, word_unit});
    for (const bool upper : {false, true}) {
        const std::string_view digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        kivora_base::SecureBytes hex;
        hex.reserve(codes.size() * 2);
        for (const char c : codes) {
            const auto b = static_cast<std::uint8_t>(c);
            hex.push_back(static_cast<std::uint8_t>(digits[b >> 4]));
            hex.push_back(static_cast<std::uint8_t>(digits[b & 0x0F]));
        }
        if (upper && hex == forms.back().bytes) break; // no letter among the digits
        forms.push_back({std::move(hex), true, word_unit});
    }
    return forms;
}

// Joins the codes in the order the glyphs are given and skips glyphs with a region index out of
// range. A region whose glyphs all have empty codes still gets an entry, with no bytes.
std::map<std::uint64_t, kivora_base::SecureBytes>
removed_codes_by_region(std::uint64_t region_count, std::span<const content::RemovedGlyph> removed) {
    std::map<std::uint64_t, kivora_base::SecureBytes> codes;
    for (const content::RemovedGlyph& glyph : removed) {
        if (glyph.region_index >= region_count) continue;
        codes[glyph.region_index].append(std::string_view(glyph.code));
    }
    return codes;
}

namespace {

// Counts hexadecimal digits at odd offsets too, unlike MultiNeedleSearch::run. The file total and
// the per-stream counts both come from here, which is what makes them comparable.
std::uint64_t form_occurrences(std::span<const std::uint8_t> haystack,
                               std::span<const RemovedCodeForm> forms) {
    std::uint64_t count = 0;
    const std::string_view text = saprel::as_text(haystack);
    for (const RemovedCodeForm& form : forms) {
        const std::string_view needle = form.bytes.view();
        // An empty needle would match at every position, so it is skipped. Stepping by one byte
        // counts overlaps: "aa" occurs twice in "aaa".
        for (std::size_t at = text.find(needle); !needle.empty() && at != std::string_view::npos;
             at = text.find(needle, at + 1))
            if (counts_at(haystack, at, form)) ++count;
    }
    return count;
}

// How many times `codes` occurs in `haystack`, overlapping occurrences each counted.
std::uint64_t occurrences(std::string_view haystack, std::string_view codes) {
    std::uint64_t count = 0;
    for (std::size_t at = haystack.find(codes); !codes.empty() && at != std::string_view::npos;
         at = haystack.find(codes, at + 1))
        ++count;
    return count;
}

// Whether every occurrence of a removed code form in the page's content lies inside a string that a
// text-showing operator shows, and no shown string holds more of them as written than it reads as
// `codes`: an occurrence anywhere else (a comment, another operand) is never made up for by a shown
// string the byte search cannot see (escaped, or hexadecimal split by white space).
bool written_only_in_shown_strings(std::span<const std::uint8_t> content,
                                   std::span<const RemovedCodeForm> forms, std::string_view codes) {
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    // The binary search below relies on the strings being ordered by where they begin. Content
    // that yields no such list proves nothing, so the answer is false.
    const auto strings = shown_strings(text);
    if (!strings) return false;
    std::vector<std::uint64_t> written(strings->size(), 0);
    for (const RemovedCodeForm& form : forms) {
        const std::string_view needle = form.bytes.view();
        for (std::size_t at = text.find(needle); !needle.empty() && at != std::string_view::npos;
             at = text.find(needle, at + 1)) {
            if (!counts_at(content, at, form)) continue;
            // The last string opening at or before the occurrence must hold all of it.
            const auto after =
                std::upper_bound(strings->begin(), strings->end(), at,
                                 [](std::size_t p, const ShownString& s) { return p < s.begin; });
            if (after == strings->begin()) return false;
            const auto holder = std::prev(after);
            // For a string ending at 20, a needle of 4 bytes at 15 fits, while one at 18 runs on
            // to 22 and fails.
            if (at + needle.size() > holder->end) return false;
            ++written[static_cast<std::size_t>(holder - strings->begin())];
        }
    }
    // Take the codes 48 65 and the string "<148650>": the digits "4865" are written in it once,
    // but it reads as 14 86 50, which does not hold the codes. One exceeds zero, so the answer is
    // false.
    for (std::size_t k = 0; k < strings->size(); ++k)
        if (written[k] > occurrences((*strings)[k].bytes, codes)) return false;
    return true;
}

// Whether the shown glyphs `first` to `last` (their codes those of the removed glyphs, joined) read other
// text than the removed glyphs did (another font's text written with the same codes): the texts of both,
// joined, are known and differ.
bool reads_other_text(std::span<const content::ShownGlyph* const> glyphs, std::size_t first, std::size_t last,
                      std::span<const content::RemovedGlyph* const> removed) {
    std::string shown_text;
    std::string removed_text;
    // A single glyph of unknown text on either side makes the answer false, and the caller then
    // treats the occurrence as the removed text.
    bool known = true;
    for (std::size_t k = first; k < last && known; ++k) {
        const std::optional<std::string> text = content::glyph_text(*glyphs[k]);
        known = text.has_value();
        if (known) shown_text += *text;
    }
    for (const content::RemovedGlyph* glyph : removed) {
        known = known && glyph->text.has_value();
        if (known) removed_text += *glyph->text;
    }
    const bool other = known && shown_text != removed_text;
    // Both strings may hold removed text, so they are wiped once the comparison is done.
    kivora_base::secure_wipe(shown_text.data(), shown_text.size());
    kivora_base::secure_wipe(removed_text.data(), removed_text.size());
    return other;
}

// The occurrences of `codes` that the page's text shows within one text-showing operation: how many, and
// whether some of them are the removed text (all others read other text, see reads_other_text; with no
// `removed` glyphs every occurrence counts as the removed text). None when an occurrence of the removed
// text meets a rect or is drawn where no reader sees it (hidden_text.hpp: seen_page_shows), or the page
// cannot be read.
struct ShownOccurrences {
    // Includes occurrences that read other text, since the caller compares it with a plain count
    // of bytes on the page.
    std::uint64_t count = 0;
    bool removed_text = false;
};

std::optional<ShownOccurrences> shown_away_from(const saprel::PdfDocument& doc, ObjectId page,
                                                std::string_view codes, std::span<const Rect> rects,
                                                std::span<const content::RemovedGlyph* const> removed) {
    // Read first without judging visibility; the judged reading further down is made only when an
    // occurrence of the removed text turns up.
    const std::optional<SeenShows> page_text = seen_page_shows(doc, page, false);
    if (!page_text) return std::nullopt;
    // Whether a reader sees each show, judged when the removed text is first found.
    std::optional<std::vector<bool>> seen;
    ShownOccurrences out;
    for (std::size_t s = 0; s < page_text->shows.size(); ++s) {
        const content::TextShow& show = page_text->shows[s];
        // Codes are joined per show, so an occurrence that runs over two shows is not counted. The
        // total then falls short of the page's count, and the caller refuses the page.
        std::string shown;
        std::vector<const content::ShownGlyph*> glyphs;
        std::vector<std::size_t> glyph_of; // per byte of `shown`, its glyph
        std::vector<bool> starts;          // per byte of `shown`, whether a glyph's code starts there
        for (const content::Glyph& glyph : show.glyphs) {
            const content::ShownGlyph* g = glyph.shown();
            if (g == nullptr) continue;
            shown += g->code;
            for (std::size_t k = 0; k < g->code.size(); ++k) {
                glyph_of.push_back(glyphs.size());
                starts.push_back(k == 0);
            }
            glyphs.push_back(g);
        }
        for (std::size_t at = shown.find(codes); at != std::string::npos; at = shown.find(codes, at + 1)) {
            ++out.count;
            // Codes that do not fall on whole glyphs are other glyphs' codes.
            const std::size_t end = at + codes.size();
            // With two-byte codes 00 41 00 42, a search for 41 00 hits at byte 1, in the middle of
            // a glyph, and so is no occurrence of the removed text. An occurrence ending with the
            // show needs no border test at its end.
            if (!removed.empty() &&
                (!starts[at] || (end < starts.size() && !starts[end]) ||
                 reads_other_text(glyphs, glyph_of[at], glyph_of[end - 1] + 1, removed)))
                continue;
            if (!seen) {
                std::optional<SeenShows> judged = seen_page_shows(doc, page);
                // `s` indexes both readings, so they must hold the same number of shows.
                if (!judged || judged->seen.size() != page_text->shows.size()) return std::nullopt;
                seen = std::move(judged->seen);
            }
            if (!(*seen)[s]) return std::nullopt;
            // Tests the glyph behind each byte, so one glyph of the occurrence touching a region
            // is enough to refuse.
            for (std::size_t k = at; k < at + codes.size(); ++k)
                if (std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
                        return content::rects_intersect(glyphs[glyph_of[k]]->ink_box, r);
                    }))
                    return std::nullopt;
            out.removed_text = true;
        }
    }
    return out;
}

} // namespace

// Balances the books on one spelling: occurrences in the file must equal those in the pages'
// content streams, and each page must show at least as many as it holds. With 2 and 1 in two
// streams, a file total of 3 passes, while 4 means that one lies elsewhere. None means not proven;
// an empty list means that each occurrence reads as other text.
std::optional<std::vector<std::uint32_t>>
kept_as_page_text_elsewhere(const saprel::PdfDocument& doc, std::span<const std::uint8_t> expanded,
                            std::string_view codes, std::span<const engine::RegionInput> regions,
                            std::uint8_t word_unit, std::span<const content::RemovedGlyph* const> removed) {
    const std::vector<RemovedCodeForm> forms = removed_code_forms(codes, word_unit);
    const std::uint64_t total = form_occurrences(expanded, forms);
    if (total == 0 || saprel::page_walk_incomplete(doc)) return std::nullopt;
    std::map<ObjectId, std::uint64_t> by_stream;
    std::uint64_t in_streams = 0;
    std::vector<std::uint32_t> pages;
    for (const auto& [number, page] : saprel::numbered_page_ids(doc)) {
        const std::vector<ObjectId> contents = saprel::page_content_ids(doc, page);
        std::uint64_t on_page = 0;
        for (const ObjectId id : contents) {
            // A stream shared by several pages counts once towards the file total but towards each
            // page that uses it.
            auto [known, fresh] = by_stream.try_emplace(id, 0);
            if (fresh) {
                const saprel::DecodedStream one = engine::decode_content_stream_capped(doc, id);
                if (one.status != saprel::DecodeStatus::Complete) return std::nullopt;
                known->second = form_occurrences(one.bytes, forms);
                in_streams += known->second;
            }
            on_page += known->second;
        }
        if (on_page == 0) continue;
        std::vector<Rect> rects;
        // Region pages count from zero and page numbers from one, so a region on page 0 belongs to
        // page number 1.
        for (const engine::RegionInput& region : regions)
            if (region.page + 1 == number) rects.push_back(engine::region_span(region));
        // Judged joined, because an operand may end one stream and its operator begin the next.
        const saprel::DecodedStream joined = engine::join_content_streams(doc, contents);
        if (joined.status != saprel::DecodeStatus::Complete ||
            !written_only_in_shown_strings(joined.bytes, forms, codes))
            return std::nullopt;
        const std::optional<ShownOccurrences> shown = shown_away_from(doc, page, codes, rects, removed);
        // Fewer shown than written means that some occurrence is not page text. More is fine, as
        // escaped strings show codes that the byte count does not see.
        if (!shown || shown->count < on_page) return std::nullopt;
        if (shown->removed_text) pages.push_back(number);
    }
    // Every occurrence in the file is one of those in the pages' content streams.
    if (in_streams != total) return std::nullopt;
    return pages;
}

std::map<std::uint64_t, std::vector<Spelling>>
removed_spellings_found(std::span<const std::uint8_t> expanded, std::uint64_t region_count,
                        std::span<const content::RemovedGlyph> removed) {
    return removed_spellings_found(
        expanded, searched_spellings_by_region(region_count, removed, kMinSearchedCodeBytes));
}

// Returns only regions with a hit, each with those of its spellings that were found in at least
// one form.
std::map<std::uint64_t, std::vector<Spelling>>
removed_spellings_found(std::span<const std::uint8_t> expanded,
                        const std::map<std::uint64_t, std::vector<Spelling>>& spellings) {
    // The codes and the text as readers read it are looked for everywhere but in font programs, whose
    // tables hold runs of codes as binary data and whose license texts hold ordinary words (their texts
    // stay searched, in their place); the text as a word on its own not in the programs' texts either (the
    // check of names reads those word by word).
    enum class Pass { Text, Words };
    const auto pass_of = [](const Spelling& spelling) {
        return spelling.word_unit != 0 ? Pass::Words : Pass::Text;
    };
    const auto any_in = [&](Pass pass) {
        return std::any_of(spellings.begin(), spellings.end(), [&](const auto& region) {
            return std::any_of(region.second.begin(), region.second.end(),
                               [&](const Spelling& spelling) { return pass_of(spelling) == pass; });
        });
    };
    // Holds indexes into a region's spelling list; as a set it folds hits of the raw and
    // hexadecimal forms of one spelling into one.
    std::map<std::uint64_t, std::set<std::size_t>> hit;
    for (const Pass pass : {Pass::Text, Pass::Words}) {
        // A pass with nothing to look for finds nothing: its haystack (a copy of the whole expansion) is
        // not made.
        if (!any_in(pass)) continue;
        const kivora_base::SecureBytes haystack_bytes = without_font_programs(expanded, pass == Pass::Text);
        const std::span<const std::uint8_t> haystack = haystack_bytes.span();
        std::vector<RemovedCodeForm> forms;
        std::vector<std::pair<std::uint64_t, std::size_t>> owners; // region and spelling of each form
        for (const auto& [region, list] : spellings) {
            for (std::size_t k = 0; k < list.size(); ++k) {
                if (pass_of(list[k]) != pass) continue;
                for (RemovedCodeForm& form : removed_code_forms(list[k].bytes.view(), list[k].word_unit)) {
                    // A form longer than the haystack cannot occur in it. It is skipped before
                    // both lists grow, so forms[i] and owners[i] keep matching.
                    if (form.bytes.size() > haystack.size()) continue;
                    forms.push_back(std::move(form));
                    owners.emplace_back(region, k);
                }
            }
        }
        // The search object is a temporary that views `forms`; its tables are wiped at the end of
        // this statement.
        const std::vector<bool> found = MultiNeedleSearch(forms).run(haystack);
        for (std::size_t i = 0; i < found.size(); ++i)
            if (found[i]) hit[owners[i].first].insert(owners[i].second);
    }
    std::map<std::uint64_t, std::vector<Spelling>> out;
    for (const auto& [region, which] : hit)
        for (const std::size_t k : which) {
            // Cloned because `spellings` may be a temporary of the calling overload, which is gone
            // once the result is in use.
            const Spelling& spelling = spellings.at(region)[k];
            out[region].push_back(Spelling{spelling.bytes.clone(), spelling.word_unit});
        }
    return out;
}

// Reports each hit as recoverable without asking whether the pages show the same text elsewhere;
// search_removed_text makes that distinction. An empty slot means that nothing was found.
std::vector<std::optional<std::string>> removed_byte_search(std::span<const std::uint8_t> expanded,
                                                            std::uint64_t region_count,
                                                            std::span<const content::RemovedGlyph> removed) {
    std::vector<std::optional<std::string>> results(region_count);
    for (const auto& [region, spellings] : removed_spellings_found(expanded, region_count, removed))
        if (region < results.size() && !spellings.empty())
            results[region] = std::string(kRemovedTextRecoverable);
    return results;
}

// Starts from each region with a hit as failed and clears it only when kept_as_page_text_elsewhere
// accounts for all its found spellings. With `searched` null, the spellings are derived from
// `removed`.
RemovedTextSearch search_removed_text(const saprel::PdfDocument& doc, std::span<const std::uint8_t> expanded,
                                      std::span<const engine::RegionInput> regions,
                                      std::span<const content::RemovedGlyph> removed,
                                      std::span<const std::optional<std::string>> settled,
                                      const std::map<std::uint64_t, std::vector<Spelling>>* searched) {
    RemovedTextSearch out;
    out.verdicts.resize(regions.size());
    std::map<std::uint64_t, std::vector<Spelling>> spellings =
        searched != nullptr ? removed_spellings_found(expanded, *searched)
                            : removed_spellings_found(expanded, regions.size(), removed);
    if (spellings.empty()) return out;
    const std::map<std::uint64_t, kivora_base::SecureBytes> codes =
        removed_codes_by_region(regions.size(), removed);
    // Counted where they were searched: everywhere but in font programs (a word on its own not in the
    // programs' texts either).
    std::array<std::optional<kivora_base::SecureBytes>, 2> haystacks; // with the programs' texts, without
    const auto haystack_for = [&](const Spelling& spelling) -> std::span<const std::uint8_t> {
        std::optional<kivora_base::SecureBytes>& text = haystacks[spelling.word_unit == 0 ? 0 : 1];
        if (!text) text = without_font_programs(expanded, spelling.word_unit == 0);
        return text->span();
    };
    for (auto& [region, list] : spellings) {
        if (region >= regions.size() || list.empty()) continue;
        // Set before the tests, so that each early exit below leaves the region failed.
        out.verdicts[region] = std::string(kRemovedTextRecoverable);
        // A region that already has a settled reason keeps this verdict and is spared the costly
        // page check.
        if (region < settled.size() && settled[region]) continue;
        // The region's removed glyphs with codes, whose codes its code spelling joins.
        std::vector<const content::RemovedGlyph*> glyphs;
        kivora_base::SecureBytes text;
        for (const content::RemovedGlyph& glyph : removed) {
            if (glyph.region_index != region || glyph.code.empty()) continue;
            glyphs.push_back(&glyph);
            if (glyph.text) text.append(std::string_view(*glyph.text));
        }
        const auto region_codes = codes.find(region);
        // Codes that spell the removed text as it is stored are that text, whatever glyphs draw them.
        const std::vector<kivora_base::SecureBytes> spelt = text_spellings(text.view(), 0);
        // When the codes are the text itself, another font drawing them does not make them other
        // text, so the exemption for other readings is withheld below.
        const bool codes_are_text =
            region_codes != codes.end() &&
            std::any_of(spelt.begin(), spelt.end(),
                        [&](const kivora_base::SecureBytes& s) { return s == region_codes->second; });
        std::set<std::uint32_t> pages;
        bool kept = true;
        for (const Spelling& spelling : list) {
            // Only for the plain code spelling are the removed glyphs passed on, so that codes
            // which another font reads differently can be set aside. For the other spellings the
            // empty list makes every occurrence count as the removed text.
            const bool are_codes = spelling.word_unit == 0 && region_codes != codes.end() &&
                                   region_codes->second == spelling.bytes && !codes_are_text;
            const auto where = kept_as_page_text_elsewhere(
                doc, haystack_for(spelling), spelling.bytes.view(), regions, spelling.word_unit,
                are_codes ? std::span<const content::RemovedGlyph* const>(glyphs)
                          : std::span<const content::RemovedGlyph* const>());
            // One spelling that cannot be accounted for decides the region, so the rest need no
            // check.
            if (!where) {
                kept = false;
                break;
            }
            pages.insert(where->begin(), where->end());
        }
        if (!kept) continue;
        out.verdicts[region].reset();
        // Pages are listed only where the removed text itself is shown. When all occurrences read
        // as other text, the verdict is cleared and no entry is made.
        if (!pages.empty())
            out.shown_elsewhere.emplace(region, std::vector<std::uint32_t>(pages.begin(), pages.end()));
    }
    return out;
}

} // namespace redaction_core::inspect
