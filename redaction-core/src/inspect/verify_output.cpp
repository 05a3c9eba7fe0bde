/*
 * Re-reads a finished output file and reports whether redacted content can still be found in it.
 * verify_output loads the bytes, parses the object graph, proves the regions, runs the
 * hidden-content checks and last searches qpdf's expansion for the removed text. The helpers
 * before it turn findings into messages under one convention: an empty optional is a pass, a
 * string is the reason for failure. A file that cannot be read, parsed or expanded yields an error
 * instead of a report. Findings in the object graph do not stop the run, but they turn would-be
 * passes into failures, apart from the revision check.
 */
#include "redaction_core/inspect/verify_output.hpp"

#include "platform/regular_file.hpp"
#include "redaction_core/analysis/marked_content_text.hpp"
#include "redaction_core/analysis/revisions.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/inflate/decode_status_text.hpp"
#include "redaction_core/inspect/attachments.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "redaction_core/inspect/content_parse.hpp"
#include "redaction_core/inspect/document_actions.hpp"
#include "redaction_core/inspect/form_values.hpp"
#include "redaction_core/inspect/metadata_inspection.hpp"
#include "redaction_core/inspect/object_walks.hpp"
#include "redaction_core/inspect/region_proof.hpp"
#include "redaction_core/inspect/removed_spellings.hpp"
#include "redaction_core/inspect/survivors.hpp" // kMaxStagedFileBytes
#include "redaction_core/labels/label_matcher.hpp"
#include "redaction_core/objstm_check/object_graph_check.hpp"
#include "redaction_core/qpdf_background.hpp"
#include "saprel/digest.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <map>
#include <utility>

namespace redaction_core::inspect {

namespace {

using labels::LabelEntry;
using labels::LabelKind;

// Sizes both the noun table and the per-kind buckets in labels_check_text. A LabelKind's numeric
// value is used directly as an index, so a new kind needs this count and the table changed
// together.
constexpr std::size_t kLabelKindCount = 5;

// Both members view string literals, so the table owns no text and the views stay valid for the
// whole run.
struct LabelNoun {
    std::string_view singular;
    std::string_view plural;
};

// Rows are picked by casting LabelKind to an index, so their order has to follow the enum's
// numeric values; a swapped row would still compile and mislabel the findings.
constexpr std::array<LabelNoun, kLabelKindCount> kLabelNouns = {{
    {"bookmark title", "bookmark titles"},
    {"form tooltip", "form tooltips"},
    {"form export name", "form export names"},
    {"tag title", "tag titles"},
    {"annotation description", "annotation descriptions"},
}};

// The option that keeps document metadata, as the user sees it.
constexpr std::string_view kPreserveMetadataOption = "\"Preserve document metadata\"";

// The separator goes before every part but the first, so an empty list gives an empty string and a
// single part comes back bare. For example, "a" and "b" with ", " give "a, b".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += separator;
        out += parts[i];
    }
    return out;
}

// "{sentences} Details: {details}."
std::string with_details(const std::vector<std::string>& sentences, const std::vector<std::string>& details) {
    return fmt::format("{} Details: {}.", join(sentences, " "), join(details, "; "));
}

// Gives object number and generation together, such as "(12, 0)", because a PDF object is
// identified by the pair.
std::string stream_id_text(saprel::ObjectId id) {
    return fmt::format("({}, {})", id.number, id.generation);
}

// Stops at the first operation that carries such text; an empty operation list gives false.
bool carries_semantic_payload(const Operations& operations) {
    return std::any_of(operations.begin(), operations.end(), engine::marked_content_semantic_text);
}

// Flips the convention: success becomes an empty optional and the error string becomes the failure
// text, which is the form the failures array in verify_output holds.
std::optional<std::string> optional_error(const std::expected<void, std::string>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// Works on the raw file bytes, not on the parsed document, so its result does not depend on how
// the object graph was read. The scan's own result is dropped on success; its error message is the
// failure text.
std::optional<std::string> revisions_check_text(std::string_view bytes) {
    auto scanned = engine::scan_revisions(bytes);
    if (scanned) return std::nullopt;
    return std::move(scanned.error().message);
}

// The file's bytes, read once from an opened regular file.
std::expected<std::vector<std::uint8_t>, EngineError> read_output_file(const std::filesystem::path& path) {
    auto file = kivora_platform::open_regular_file(path.string());
    if (!file) return std::unexpected(EngineError::io(file.error().reason));
    // Reads through the handle opened above instead of opening the path again, with
    // kMaxStagedFileBytes as the limit. A failure here becomes an io error, just as a failed open
    // does.
    auto read = kivora_platform::read_whole_file(*file, kMaxStagedFileBytes);
    if (!read) return std::unexpected(EngineError::io(read.error()));
    return std::move(*read);
}

} // namespace

// The enum value doubles as the engine's category number, so the two numberings must agree. A
// value without a name gives an empty view instead of an error.
std::string_view hidden_check_name(HiddenCheckKind kind) {
    return engine::hidden_content_category_name(static_cast<std::uint8_t>(kind)).value_or("");
}

// Only a count of exactly 1 takes the singular; 0 takes the plural. The modulo keeps the index
// inside the table: a kind value of 6 would read row 1.
std::string describe_label_count(LabelKind kind, std::uint64_t count) {
    const LabelNoun& noun = kLabelNouns[static_cast<std::size_t>(kind) % kLabelKindCount];
    return fmt::format("{} {}", count, count == 1 ? noun.singular : noun.plural);
}

// Builds text such as "object 12 (page 3) [not readable as text]". The label's own text is left
// out, so the message does not repeat words that may have been redacted.
std::string describe_label_entry(const LabelEntry& entry) {
    std::string out = entry.object ? fmt::format("object {}", entry.object->number) : "a direct entry";
    if (entry.page) out += fmt::format(" (page {})", *entry.page);
    if (entry.text.kind != labels::LabelText::Kind::Text) out += " [not readable as text]";
    return out;
}

// Combines what the sweep found with how many of those labels match removed text. The count must
// come from the same sweep.entries, since the sentences say "of them" about the labels listed
// here. Sweep notes stand for places that were not inspected, and a single note is enough to fail
// the check.
std::optional<std::string> labels_check_text(const labels::LabelSweep& sweep,
                                             const labels::LabelMatchCount& count) {
    // With no labels and no notes this passes even if count.incomplete is set, because there is no
    // label the unfinished matching could concern.
    if (sweep.entries.empty() && sweep.notes.empty()) return std::nullopt;
    // Labels that were all read, none holding removed text, leak nothing: the output is not failed for them.
    if (sweep.notes.empty() && !count.incomplete && count.matches == 0) return std::nullopt;

    // The buckets hold pointers into sweep.entries, which stays unchanged while the text is built.
    // Grouping puts the output in kind order, whatever order the sweep found the labels in.
    std::array<std::vector<const LabelEntry*>, kLabelKindCount> by_kind;
    // The removal option is offered only when the sweep left no notes and every label other than a
    // bookmark title belongs to an object.
    bool offer_removal = sweep.notes.empty();
    for (const LabelEntry& entry : sweep.entries) {
        by_kind[static_cast<std::size_t>(entry.kind) % kLabelKindCount].push_back(&entry);
        // One direct entry of another kind withdraws the offer for the whole file, however many
        // other labels qualify.
        if (entry.kind != LabelKind::BookmarkTitle && !entry.object) offer_removal = false;
    }

    std::vector<std::string> phrases;
    // Kinds without entries are skipped, so two bookmark titles and one tag title read "2 bookmark
    // titles, 1 tag title".
    for (std::size_t k = 0; k < kLabelKindCount; ++k) {
        if (!by_kind[k].empty())
            phrases.push_back(describe_label_count(static_cast<LabelKind>(k), by_kind[k].size()));
    }

    std::vector<std::string> sentences;
    if (!phrases.empty()) {
        sentences.push_back(fmt::format("This file still contains text in places Kivora did not remove: {}.",
                                        join(phrases, ", ")));
        // A complete count is exact, while an incomplete one is just a lower bound, hence the
        // separate wordings in the two halves.
        if (!count.incomplete) {
            if (count.matches == 0) {
                // Reached when the sweep has notes: the same zero count without notes has already
                // passed at the top.
                sentences.emplace_back("None of them contain text you redacted.");
            } else if (count.matches == 1) {
                sentences.emplace_back("1 of them contains text you redacted.");
            } else {
                sentences.push_back(fmt::format("{} of them contain text you redacted.", count.matches));
            }
        } else if (count.matches == 0) {
            // A zero from unfinished matching does not show that the labels are free of removed
            // text, so the message says it is undecided.
            sentences.emplace_back("Kivora could not tell whether they contain text you redacted.");
        } else {
            sentences.push_back(
                fmt::format("At least {} of them {} text you redacted; Kivora could not tell for the others.",
                            count.matches, count.matches == 1 ? "contains" : "contain"));
        }
    } else {
        // No phrases means no entries, and the first return has ruled out empty entries with empty
        // notes. So notes exist here, and the sentence about uninspected parts follows.
        sentences.emplace_back(
            "Kivora could not finish checking this file for bookmark titles, form tooltips, "
            "tag titles and annotation descriptions, which it does not remove.");
    }
    if (!sweep.notes.empty())
        sentences.emplace_back("Some of the document could not be inspected for these.");
    sentences.emplace_back(
        "PDF readers can show these, for example in the bookmarks panel. Remove them in the "
        "source document and redact again.");
    if (offer_removal) {
        sentences.emplace_back(
            "Or redact again with the option to remove all bookmarks and tooltips from the redacted copy.");
    }

    std::vector<std::string> details;
    for (std::size_t k = 0; k < kLabelKindCount; ++k) {
        const std::vector<const LabelEntry*>& entries = by_kind[k];
        if (entries.empty()) continue;
        std::vector<std::string> described;
        // The cap applies per kind, so a long list of bookmarks cannot crowd out the other kinds.
        // What is cut shows as a number: three entries over the limit give "+3 more".
        for (std::size_t i = 0; i < entries.size() && i < kVerifyDetailsListed; ++i)
            described.push_back(describe_label_entry(*entries[i]));
        std::string detail = fmt::format("{}: {}", kLabelNouns[k].plural, join(described, ", "));
        if (entries.size() > kVerifyDetailsListed)
            detail += fmt::format(", +{} more", entries.size() - kVerifyDetailsListed);
        details.push_back(std::move(detail));
    }
    // Notes are listed in full, without the cap used for labels.
    for (const std::string& note : sweep.notes)
        details.push_back(fmt::format("not inspected: {}", note));
    return with_details(sentences, details);
}

// Decides in order: nothing to search for passes; a hit or an unfinished sweep fails; and a sweep
// without hits still fails if some removed text was unreadable and there were strings it might
// have been in.
std::optional<std::string> strings_check_text(const labels::NeedleSet* needles,
                                              const labels::MetadataSweep* sweep) {
    // verify_output passes null for an empty optional, so a null here means there are no needles
    // or no sweep to report on.
    if (needles == nullptr || sweep == nullptr) return std::nullopt;
    if (!sweep->hits.empty() || sweep->note) {
        const std::size_t hits = sweep->hits.size();
        const std::string_view place = hits == 1 ? "place" : "places";
        const bool any_in_metadata =
            std::any_of(sweep->hits.begin(), sweep->hits.end(),
                        [](const labels::MetadataHit& hit) { return hit.in_document_metadata; });
        // all_of is true for an empty list. The branch below also requires that there be no note,
        // and without a note the enclosing test guarantees at least one hit, so the metadata
        // wording is not chosen for zero hits.
        const bool all_in_metadata =
            std::all_of(sweep->hits.begin(), sweep->hits.end(),
                        [](const labels::MetadataHit& hit) { return hit.in_document_metadata; });
        std::vector<std::string> sentences;
        // Advising only to turn the option off is enough when the sweep finished and every hit
        // lies in the kept metadata. One hit elsewhere, or a note, leads to the general advice
        // about the source document.
        if (!sweep->note && all_in_metadata) {
            sentences.push_back(
                fmt::format("Text you redacted is still in the document metadata you asked Kivora "
                            "to keep ({} {}). Redact again with {} turned off to remove it.",
                            hits, place, kPreserveMetadataOption));
        } else {
            sentences.push_back(fmt::format("Text you redacted still appears in {} {} in this file that "
                                            "Kivora did not remove, such as a page "
                                            "label, a layer name, a link target name or a document property.",
                                            hits, place));
            if (sweep->note) {
                sentences.emplace_back("Kivora could not finish checking the rest of this file for text you "
                                       "redacted, so it may appear in more places.");
            }
            sentences.emplace_back(
                "PDF readers and text tools can show it. Remove it in the source document and redact again.");
            // Covers the mixed case: with three hits, one of them in metadata, the sentence above
            // counts all three and this one says which part the option can remove.
            if (any_in_metadata) {
                sentences.push_back(
                    fmt::format("Some of it is in the document metadata you asked Kivora to keep; "
                                "redacting again with {} turned off removes that part.",
                                kPreserveMetadataOption));
            }
        }
        std::vector<std::string> details;
        for (std::size_t i = 0; i < hits && i < kVerifyDetailsListed; ++i) {
            const labels::MetadataHit& hit = sweep->hits[i];
            // A hit without an object is reported as located in the trailer, which has no object
            // number of its own.
            std::string detail = hit.object ? fmt::format("object {} {}", hit.object->number, hit.location)
                                            : fmt::format("trailer {}", hit.location);
            if (hit.page) detail += fmt::format(" (page {})", *hit.page);
            details.push_back(std::move(detail));
        }
        if (hits > kVerifyDetailsListed)
            details.push_back(fmt::format("+{} more", hits - kVerifyDetailsListed));
        if (sweep->note) details.push_back(fmt::format("not checked: {}", *sweep->note));
        return with_details(sentences, details);
    }
    // No hit and no note remain at this point. That settles the matter if all removed text was
    // readable, or if no strings were checked that could hold it; otherwise the lack of hits
    // speaks for the readable part only.
    if ((needles->textless_glyphs == 0 && needles->whole_drawings == 0) || sweep->strings_checked == 0)
        return std::nullopt;
    // Both causes can apply at once, so they are collected and joined rather than chosen between.
    std::vector<std::string> unreadable;
    if (needles->textless_glyphs != 0) {
        unreadable.push_back(fmt::format("{} removed character(s) in a font that does not say what they are",
                                         needles->textless_glyphs));
    }
    if (needles->whole_drawings != 0) {
        unreadable.push_back(
            fmt::format("{} drawing(s) removed whole whose text could not be read", needles->whole_drawings));
    }
    return fmt::format(
        "Some of the text you redacted could not be read, so Kivora could not check whether it "
        "still appears elsewhere in this file. Remove it in the source document if it may appear "
        "in a bookmark, link, page label or document property. Details: {}; {} strings were "
        "checked for the readable part only.",
        join(unreadable, "; "), sweep->strings_checked);
}

// The error is tested before the list, because an empty hidden list proves nothing when the
// configuration could not be parsed.
std::optional<std::string> hidden_layers_check_text(const OptionalContentFindings& findings) {
    if (findings.error) return std::string("optional-content layer configuration is unparseable");
    if (findings.hidden.empty()) return std::nullopt;
    return fmt::format(
        "{} optional-content layer(s) or membership dictionaries hidden by default (objects: {})",
        findings.hidden.size(), describe_hidden_layers(findings.hidden));
}

// Looks in three places in turn: dictionary strings, content streams outside the pages, then page
// content. It returns at the first failure, so the message names one location even if others
// exist. Content that cannot be parsed fails too, since the check has to prove the payload absent.
std::optional<std::string> semantic_text_check(const saprel::PdfDocument& doc) {
    if (document_has_semantic_string(doc))
        return std::string("a document dictionary still carries a string-shaped /ActualText, /Alt, or /E");
    for (const saprel::ObjectId id : saprel::collect_content_stream_ids(doc)) {
        const StreamParse parse = parse_stream_by_id(doc, id);
        if (const Operations* operations = parse.parsed()) {
            if (!carries_semantic_payload(*operations)) continue;
            return fmt::format("a Form XObject, pattern, or Type3 glyph stream ({}) still carries an inline "
                               "BDC/DP /ActualText, /Alt, or /E payload",
                               stream_id_text(id));
        }
        if (parse.unreadable()) {
            return fmt::format("content-bearing stream {} could not be read to prove it carries no inline "
                               "semantic-text payload",
                               stream_id_text(id));
        }
        if (const StreamParse::Incomplete* incomplete = parse.incomplete()) {
            return fmt::format("content-bearing stream {} could not be decompressed to prove it carries no "
                               "inline semantic-text payload ({})",
                               stream_id_text(id), inflate::decode_status_text(incomplete->status));
        }
        // Parsed, unreadable and incomplete have been handled above, leaving the failed state. The
        // dereference relies on that, so a further StreamParse state would need its own branch
        // before this line.
        return fmt::format("content-bearing stream {} could not be decoded to prove it carries no inline "
                           "semantic-text payload ({})",
                           stream_id_text(id), parse.failed()->message());
    }
    // Must come before the page loop, which visits only the pages that were found. Without this
    // test, pages lost from a broken tree would count as having no payload.
    if (saprel::page_walk_incomplete(doc))
        return std::string(
            "the page tree could not be fully read, so inline semantic-text payloads cannot be "
            "ruled out");
    for (const auto& [number, page] : saprel::numbered_page_ids(doc)) {
        const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, page);
        // The page's streams are parsed together because PDF treats a page's content array as one
        // stream, where a sequence of operators may start in one part and continue in the next.
        const ContentParse parse = parse_stream_content(doc, ids);
        if (const Operations* operations = parse.parsed()) {
            if (!carries_semantic_payload(*operations)) continue;
            return fmt::format("page {} still carries an inline BDC/DP /ActualText, /Alt, or /E payload",
                               number);
        }
        if (const ContentParse::Incomplete* incomplete = parse.incomplete()) {
            return fmt::format("page {} content could not be fully decompressed ({}) to prove it carries no "
                               "inline semantic-text payload",
                               number, inflate::decode_status_text(incomplete->status));
        }
        // As with the streams above, failed is the state left once parsed and incomplete are
        // excluded.
        return fmt::format(
            "page {} content could not be decoded to prove it carries no inline semantic-text payload ({})",
            number, parse.failed()->message());
    }
    // Reached only when every listed stream and page parsed and none carried a payload.
    return std::nullopt;
}

// The job owns its copy of the path, so it does not depend on the caller's path object staying
// alive while it runs in the background. The settings arrive when the job is run.
qpdf::BackgroundQpdfMappedRun::Job expand_output_job(std::filesystem::path output) {
    return [output = std::move(output)](const qpdf::QpdfSettings& settings) {
        return qpdf::qpdf_expand_to_stdout(settings, output);
    };
}

// report.regions runs parallel to regions, one slot per region in the same order. An expansion
// passed in must be of this same output file, since its bytes are searched alongside the document
// parsed here, and its result is taken by this call. Both expansion and proof_record may be null.
// Detected leaks are returned inside the report; the error path is for a file that could not be
// verified at all.
std::expected<VerificationReport, EngineError>
verify_output(const std::filesystem::path& output, std::span<const engine::RegionInput> regions,
              std::span<const content::RemovedGlyph> removed, const qpdf::QpdfSettings& settings,
              std::span<const engine::PlacedLabel> placed_labels, qpdf::BackgroundQpdfMappedRun* expansion,
              std::optional<RegionProofRecord>* proof_record) {
    auto read = read_output_file(output);
    if (!read) return std::unexpected(std::move(read.error()));
    // This reference and the view below point into the buffer held by read, which therefore has to
    // stay unmodified until the function returns.
    const std::vector<std::uint8_t>& file = *read;
    const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());

    // qpdf's expansion of the file (for the byte search) runs beside the checks made here, which do not
    // need it; its result is taken after them, and an early refusal stops it and waits for it. A caller
    // may have started it already.
    std::optional<qpdf::BackgroundQpdfMappedRun> own_expander;
    // A run started here lives in own_expander in this frame, so the pointer stays valid to the
    // end; with a caller's run, own_expander stays empty.
    if (expansion == nullptr) expansion = &own_expander.emplace(settings, expand_output_job(output));
    qpdf::BackgroundQpdfMappedRun& expander = *expansion;

    // Two outcomes are kept apart: an error ends verification, while findings alone let it go on
    // with the document marked ambiguous.
    auto checked = objstm_check::check_object_graph(saprel::ByteView(file.data(), file.size()));
    if (!checked)
        return std::unexpected(
            EngineError::verify(fmt::format("reload output: {}", checked.error().message())));
    const saprel::PdfDocument& doc = checked->document;
    const bool ambiguous = !checked->findings.empty();
    // The region proof and the checks after it load each font object of `doc` once.
    const detect::FontMemo font_memo(doc);

    VerificationReport report;
    RegionProof proof = verify_regions(doc, regions, placed_labels);
    report.regions = proof.reasons;
    // Pads or trims to one slot per region, so that later indexing by region number stays in
    // range. The reasons were copied, not moved, because the whole proof may go into the record
    // below.
    report.regions.resize(regions.size());
    if (proof_record != nullptr) {
        // Cleared first, so an ambiguous output cannot leave a record from an earlier call in
        // place. The digest ties the new record to these exact bytes. The expansion details are
        // filled in further down, so if the expansion fails the caller gets an error while the
        // record exists without them.
        proof_record->reset();
        if (!ambiguous)
            proof_record->emplace(
                RegionProofRecord{saprel::sha256_hex(saprel::ByteView(file.data(), file.size())),
                                  {regions.begin(), regions.end()},
                                  {placed_labels.begin(), placed_labels.end()},
                                  std::move(proof),
                                  nullptr,
                                  {},
                                  0,
                                  nullptr});
    }
    // Fills empty slots only: a specific reason from the proof tells the user more than the
    // general sentence.
    if (ambiguous) {
        for (std::optional<std::string>& reason : report.regions)
            if (!reason) reason = std::string(kAmbiguitySentence);
    }

    const std::optional<labels::NeedleSet> needles = labels::removed_text_needles(removed);
    // Null stands for "no needles" in the calls below; otherwise it points into needles, which
    // lives to the end of the function.
    const labels::NeedleSet* needle_ptr = needles ? &*needles : nullptr;
    const bool metadata_absent = metadata_absent_check(doc);
    const labels::LabelSweep sweep = labels::sweep_labels(doc);
    // The same budget object goes to the label matching first and then to the metadata sweep,
    // instead of a fresh one for each.
    labels::MatchBudget budget{labels::kDefaultMatchBudget, false};
    const labels::LabelMatchCount count = labels::count_label_matches(sweep.entries, needle_ptr, budget);
    const std::optional<labels::MetadataSweep> metadata =
        labels::sweep_metadata_labels(doc, needle_ptr, budget);

    std::optional<std::string> labels_text = labels_check_text(sweep, count);
    std::optional<std::string> strings_text = strings_check_text(needle_ptr, metadata ? &*metadata : nullptr);

    // Position is meaning here: the loop below casts the index back to HiddenCheckKind, so the
    // order must follow the enum. A new kind needs its entry in the matching place, because a
    // missing initializer would leave an empty optional, which reads as a pass.
    std::array<std::optional<std::string>, kHiddenCheckCount> failures = {
        inspect_thumbnails(doc),
        inspect_document_actions(doc),
        optional_error(check_attachments_clean(doc, {})),
        revisions_check_text(bytes),
        hidden_layers_check_text(inspect_optional_content(doc)),
        inspect_comment_annotations(doc),
        inspect_signature_identity(doc),
        semantic_text_check(doc),
        std::move(labels_text),
        std::move(strings_text),
    };
    report.hidden_checks.reserve(kHiddenCheckCount);
    for (std::size_t k = 0; k < kHiddenCheckCount; ++k) {
        const auto kind = static_cast<HiddenCheckKind>(k);
        std::optional<std::string>& failure = failures[k];
        // The revision check keeps its pass because it scans raw bytes; the other passes rest on a
        // document that could be read in more than one way.
        if (ambiguous && !failure && kind != HiddenCheckKind::IncrementalRevisions)
            failure = std::string(kAmbiguitySentence);
        report.hidden_checks.push_back({std::move(failure), kind});
    }

    report.scope_notes = form_value_scope_notes(doc);
    // Absence seen in an ambiguous document is not claimed, so any graph finding turns this to
    // false.
    report.metadata_absent = metadata_absent && !ambiguous;

    // A failed expansion discards the finished report and returns an error, since the removed text
    // could not be searched for.
    auto expanded = expander.take();
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    // Text a region removed that the output still holds only as page text drawn away from every region (on
    // a page whose content stream is shared with the redacted page, say) stays where it belongs: a warning
    // says where.
    RemovedTextSearch search = search_removed_text(doc, expanded->bytes(), regions, removed, report.regions);
    std::vector<std::optional<std::string>>& found = search.verdicts;
    for (const auto& [i, pages] : search.shown_elsewhere) {
        // A region that already has a reason from the proof or from ambiguity gets no note, as
        // saying that its text may stay would sit badly beside a failure.
        if (report.regions[i]) continue;
        // Region and page indexes count from zero and are shown from one: i = 0 with page 4 reads
        // "region 1 (page 5)". The entries of pages are printed as they come.
        report.scope_notes.push_back(fmt::format(
            "region {} (page {}): the text it removed is also page text "
            "on {} {}, drawn away from every redaction "
            "region, and stays there",
            i + 1, regions[i].page + 1, pages.size() == 1 ? "page" : "pages", fmt::join(pages, ", ")));
    }
    // A small expansion stays with the region proof of the same bytes, for the survivor search; of a
    // larger one, that it was made.
    if (proof_record != nullptr && proof_record->has_value()) {
        (*proof_record)->expanded_by = settings.program;
        (*proof_record)->expanded_size = expanded->size();
        // A size exactly at the limit is still kept. The size is stored before this step because
        // the mapping is moved into the shared record, after which expanded no longer holds it.
        if (expanded->size() <= kKeptExpansionBytes)
            (*proof_record)->expansion =
                std::make_shared<const KeptExpansion>(KeptExpansion{settings.program, std::move(*expanded)});
    }
    *expanded = kivora_platform::MappedOutput();
    // Search verdicts fill only the slots still empty, so the reason order is proof, then
    // ambiguity, then search. The double bound covers a verdict list shorter than the region list;
    // regions past its end keep what they have.
    for (std::size_t i = 0; i < report.regions.size() && i < found.size(); ++i)
        if (!report.regions[i]) report.regions[i] = std::move(found[i]);
    return report;
}

} // namespace redaction_core::inspect
