/*
 * Turns the findings of one InspectionReport into a status, a detail text and evidence rows for
 * each check. An assessor feeds its rules into a Collector, whose parts decide the status by the
 * worst rank and whose items are kept up to the evidence cap, so rule order settles the wording
 * and which rows survive. Checks that depend on the whole object graph then add that doubt to the
 * finished result. Where a check takes a ReportMode, presented treats some content that release
 * calls unsafe as information or as a matter for review. The assessors only read the report and
 * share no state, so they can run in any order.
 */
#include "kivora_audit/audit_v2/assessors.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora_seal::audit_v2 {
namespace {

namespace inspect = redaction_core::inspect;
using Page = std::optional<std::uint64_t>;

constexpr std::size_t kInlineImageItemsPerRecord = 60;
// Surfaces no reader shows that a detail names one by one; the rest are counted.
constexpr std::size_t kUnreadSurfacesNamed = 8;

// Collects an assessor's parts and evidence in rule order.
class Collector {
public:
    void part(CheckStatus status, std::string text) {
        parts_.push_back({status, std::move(text)});
        fired_ = true;
    }
    // An item leaves fired_ alone and cannot move the status. A rule that must change the outcome
    // needs a part as well; items without a part are plain information.
    void item(std::string_view code, Page page = std::nullopt, Page region = std::nullopt) {
        push_evidence(evidence_, evidence_item(code, page, region));
    }
    // The labels' pages, as many as the evidence cap leaves room for.
    void labels_present(std::span<const Page> pages) {
        // The inner min stops the unsigned subtraction from wrapping: with the list at the cap the
        // room is 0, not a huge count.
        push_labels_present_rows(evidence_, pages, kEvidenceCap - std::min(kEvidenceCap, evidence_.size()));
    }
    void pages(std::string_view code, std::span<const std::uint64_t> pages) {
        for (std::uint64_t page : pages)
            item(code, page);
    }
    // With at least one page: the part whose text names the number of pages, and one item per page.
    void page_rule(CheckStatus status, std::string_view text, std::string_view code,
                   std::span<const std::uint64_t> list) {
        if (list.empty()) return;
        // The format string arrives as a parameter, so it is checked when the call runs, not at
        // compile time. A text with more placeholders than the one argument makes fmt throw.
        part(status, fmt::format(fmt::runtime(text), list.size()));
        pages(code, list);
    }
    // A single {inspection_completed} when no rule fired.
    void completed_when_quiet() {
        if (!fired_) item("inspection_completed");
    }
    CheckAssessment finish() {
        CheckAssessment out = combine_assessment_parts(parts_);
        // combine_assessment_parts sees no evidence, so the rows are moved in here. The Collector
        // is spent after this, and later additions go to the returned result.
        out.evidence = std::move(evidence_);
        return out;
    }

private:
    std::vector<AssessmentPart> parts_;
    std::vector<Evidence> evidence_;
    bool fired_ = false;
};

// The region list and the report's vectors are not checked against each other for length, so an
// index past the end gives a row without a page instead of an invalid read.
Page region_page(std::span<const EntryMeta> regions, std::uint64_t index) {
    if (index < regions.size()) return regions[index].page;
    return std::nullopt;
}

template <class T> bool at_or_false(const std::vector<T>& list, std::size_t index) {
    return index < list.size() && static_cast<bool>(list[index]);
}

bool object_graph_flag(const InspectionReport& inspection) {
    return inspection.scan_flags.structure_unstable;
}

// One sentence of what read two ways, cut at a character's start after 400 bytes.
std::string bounded_finding(std::string_view finding) {
    return cut_at_character(finding, 400, "\u2026");
}

constexpr std::string_view kDisagreement =
    "the recheck and its typed inspection disagree, so the result is not trusted";

// The surfaces with a re-check finding and a typed state (0 nothing, 1 found, 2 not established). In a check
// of any PDF, a finding the typed inspection also found is for review; without a finding, a typed state other
// than nothing means the two inspections disagree, in either mode.
struct RecheckRule {
    // The rule borrows its strings and the failure, so it is built in the argument list of
    // apply_recheck_rule and not kept beyond that call.
    const std::optional<std::string>& failure;
    std::uint8_t typed_state;
    std::string_view review_text;
    std::string_view review_code;
    std::string_view failure_text;
    std::string_view failure_code;
};

void apply_recheck_rule(Collector& c, const RecheckRule& rule, ReportMode mode) {
    const bool found = rule.typed_state == inspect::kStateFound;
    if (rule.failure) {
        // Only a typed state of found confirms the finding and allows the milder status. With
        // state 0 or 2 the finding has no such support and becomes unsafe even in presented mode;
        // in release mode a finding is unsafe whatever the state.
        if (mode == ReportMode::presented && found) {
            c.part(CheckStatus::review_required, std::string(rule.review_text));
            c.item(rule.review_code);
        } else {
            c.part(CheckStatus::unsafe, std::string(rule.failure_text));
            c.item(rule.failure_code);
        }
    } else if (rule.typed_state != inspect::kStateNothingFound) {
        c.part(CheckStatus::unsafe, std::string(kDisagreement));
        c.item("inspection_disagreement");
    }
}

constexpr std::string_view kEmbeddedFailure =
    "an embedded file, associated file or related-file structure survives "
    "or could not be proven absent (cause not classified)";
constexpr std::string_view kActiveFailure = "an action, script or additional-actions entry survives or could "
                                            "not be proven absent (cause not classified)";
constexpr std::string_view kRevisionFailure =
    "the delivered bytes are not proven to hold a single revision (cause not classified)";
constexpr std::string_view kAnnotationFailure =
    "a markup or unreviewed annotation survives or could not be ruled out (cause not classified)";

std::string_view ocr_rule_code(std::uint8_t rule) {
    switch (rule) {
    case 2:
        return "ocr_layer_rule2_grammar";
    case 3:
        return "ocr_layer_rule3_assertion_mismatch";
    case 4:
        return "ocr_layer_rule4_text_mismatch";
    case 5:
        return "ocr_layer_rule5_glyph_placement";
    case 6:
        return "ocr_layer_rule6_assertion_malformed";
    // Rule 1 ends here, and so does a number outside 2 to 6, so an issue always gets a code.
    default:
        return "ocr_layer_rule1_sequence_count";
    }
}

} // namespace

CheckAssessment assess_region_emptiness(const InspectionReport& inspection,
                                        std::span<const EntryMeta> regions) {
    Collector c;
    std::uint64_t failed = 0;
    const std::size_t total = inspection.region_verdicts.size();
    for (std::uint64_t r = 0; r < total; ++r) {
        const auto problem =
            std::find_if(inspection.label_outcomes.begin(), inspection.label_outcomes.end(),
                         [&](const inspect::LabelOutcome& outcome) { return outcome.region_index == r; });
        // A label problem takes the place of the region's verdict: the region is not counted in
        // failed, and its effect on the status comes from the label part below. The first outcome
        // for a region picks the row, while that part counts the whole label_outcomes list.
        if (problem != inspection.label_outcomes.end()) {
            c.item(problem->outcome == inspect::kLabelAmbiguous ? "declared_label_ambiguous"
                                                                : "declared_label_not_found",
                   region_page(regions, r), r);
        } else if (inspection.region_verdicts[r]) {
            ++failed;
            c.item("region_content_remains_or_unverifiable", region_page(regions, r), r);
        }
    }
    // The rows from here to the form removals record what was excluded or removed whole. They come
    // without a part, so they never change the status, but they do use up room under the evidence
    // cap.
    for (std::uint64_t r : inspection.own_label_regions)
        c.item("declared_label_excluded", region_page(regions, r), r);
    for (const auto& image : inspection.image_removals)
        c.item("image_removed_whole", image.page, image.region_index);
    for (const auto& record : inspection.inline_images_removed)
        for (std::uint64_t k = 0; k < std::min<std::uint64_t>(record.count, kInlineImageItemsPerRecord); ++k)
            c.item("inline_image_removed_whole", record.page, record.region_index);
    for (const auto& form : inspection.form_removals)
        c.item("form_removed_whole", form.page, form.region_index);

    if (failed > 0)
        c.part(CheckStatus::unsafe,
               fmt::format("{} of {} region(s) failed the geometric re-check", failed, total));
    if (!inspection.label_outcomes.empty())
        c.part(CheckStatus::technical_fail,
               fmt::format("{} replacement label(s) the report declares do not match what the page draws",
                           inspection.label_outcomes.size()));
    // The object-graph doubt works on a finished result, so finish comes first. Its row is pushed
    // last and is dropped when the evidence is already full; the status and the detail still
    // change, so the doubt is not lost. The other assessors that end this way behave the same.
    CheckAssessment out = c.finish();
    add_object_graph_surface(out, object_graph_flag(inspection));
    return out;
}

// assess_removed_byte_survivor adds nothing for a sweep that did not run, just as for one that
// found nothing. This function is how a caller tells the first case apart.
bool string_sweep_ran(const InspectionReport& inspection) {
    return !std::holds_alternative<inspect::StringSweepNotRun>(inspection.metadata_label_matches);
}

CheckAssessment assess_removed_byte_survivor(const InspectionReport& inspection,
                                             std::span<const EntryMeta> regions) {
    Collector c;
    std::uint64_t survivors = 0;
    std::uint64_t searched = 0;
    std::uint64_t too_short = 0;
    for (std::uint64_t r = 0; r < inspection.byte_search_verdicts.size(); ++r) {
        if (inspection.byte_search_verdicts[r]) {
            ++survivors;
            c.item("removed_text_recoverable", region_page(regions, r), r);
            // survivor_evidence may be shorter than the verdicts; a missing entry is handled as an
            // unknown location.
            const inspect::SurvivorEvidence* where =
                r < inspection.survivor_evidence.size() ? &inspection.survivor_evidence[r] : nullptr;
            if (where != nullptr) {
                for (std::uint64_t page : where->pages)
                    c.item("removed_text_found_on_page", page, r);
                if (where->unreferenced) c.item("removed_text_found_off_page", std::nullopt, r);
            }
            // This row can stand beside located ones: pages {3} with unlocated set gives a row for
            // page 3 and one for the unknown place. It also covers missing evidence and evidence
            // that names nowhere, so a surviving region is not left without a word on where the
            // text is.
            if (where == nullptr || where->unlocated || (where->pages.empty() && !where->unreferenced))
                c.item("removed_text_location_unknown", std::nullopt, r);
        } else if (at_or_false(inspection.region_searchable, r)) {
            ++searched;
        } else if (at_or_false(inspection.region_has_removed_bytes, r)) {
            // Removed bytes that were not searched are disclosed by a row without a part, so they
            // do not move the status. A region with neither flag set had nothing to search for and
            // gets no row.
            ++too_short;
            c.item("region_not_byte_searched", region_page(regions, r), r);
        }
    }
    if (survivors == 0 && searched == 0 && too_short == 0) c.item("no_region_byte_searched");
    if (survivors > 0)
        c.part(CheckStatus::unsafe,
               fmt::format("removed text recoverable in the output for {} region(s)", survivors));

    // The rows follow the listed pages, while the number in the detail is metadata_label_total, so
    // the two need not match. An unfinished sweep is a technical_fail below, because finding
    // nothing in part of the strings proves nothing about the rest.
    if (const auto* found = std::get_if<inspect::StringSweepFound>(&inspection.metadata_label_matches)) {
        for (const Page& page : found->pages)
            c.item("removed_text_in_string_object", page);
        c.part(CheckStatus::unsafe, fmt::format("removed text survives in {} string object(s) of the output",
                                                inspection.metadata_label_total));
    } else if (std::holds_alternative<inspect::StringSweepNotProven>(inspection.metadata_label_matches)) {
        c.item("string_sweep_incomplete");
        c.part(CheckStatus::technical_fail,
               "the output's string objects could not all be searched for the removed text");
    }
    return c.finish();
}

CheckAssessment assess_metadata(const InspectionReport& inspection, ReportMode mode) {
    Collector c;
    const bool identity = inspection.signature_identity.has_value();
    // In presented mode metadata is information: one row covers all three surfaces and no part is
    // added. In release mode each surface left over is its own unsafe part, so the detail names
    // exactly those that remain.
    if (mode == ReportMode::presented) {
        if (!(inspection.metadata_absent && inspection.piece_info_absent && !identity))
            c.item("metadata_present");
    } else {
        if (!inspection.metadata_absent) {
            c.part(CheckStatus::unsafe, "/Info or XMP metadata survives");
            c.item("info_or_xmp_present");
        }
        if (!inspection.piece_info_absent) {
            c.part(CheckStatus::unsafe, "catalog /PieceInfo survives");
            c.item("catalog_piece_info_present");
        }
        if (identity) {
            c.part(CheckStatus::unsafe, "a signature dictionary still carries a plaintext identity field");
            c.item("signature_identity_field_present");
        }
    }
    CheckAssessment out = c.finish();
    // This applies in both modes. A presented file whose metadata alone would leave the check at
    // pass still becomes technical_fail when its XMP stream could not be decoded.
    add_unproven_surface(
        out, inspection.scan_flags.xmp_incomplete,
        "the XMP metadata stream could not be fully decoded, so its content was not inspected",
        "xmp_stream_unreadable");
    add_object_graph_surface(out, object_graph_flag(inspection));
    return out;
}

CheckAssessment assess_optional_content(const InspectionReport& inspection) {
    Collector c;
    // Just these two alternatives act. With a different one no rule fires, and only the
    // object-graph flag can still change the result.
    if (const auto* hidden = std::get_if<inspect::OptionalContentHidden>(&inspection.optional_content)) {
        c.part(CheckStatus::unsafe, hidden->text);
        c.item("layer_hidden_by_default");
    } else if (const auto* unparsed =
                   std::get_if<inspect::OptionalContentUnparsed>(&inspection.optional_content)) {
        c.part(CheckStatus::technical_fail, unparsed->text);
        c.item("optional_content_config_unreadable");
    }
    CheckAssessment out = c.finish();
    add_object_graph_surface(out, object_graph_flag(inspection));
    return out;
}

CheckAssessment assess_embedded_files(const InspectionReport& inspection, ReportMode mode) {
    Collector c;
    // A typed state that could not be established is an unreadable attachment surface, not a disagreement.
    const std::uint8_t typed = inspection.attachment_state == inspect::kStateFound
                                   ? inspect::kStateFound
                                   : inspect::kStateNothingFound;
    // Because typed folds state 2 into nothing found, state 2 without a finding skips the
    // disagreement rule and ends as technical_fail through the unreadable surface below. State 2
    // with a finding is still unsafe in both modes, and the unreadable text is joined to its
    // detail.
    apply_recheck_rule(c,
                       {inspection.attachment_finding, typed,
                        "the file carries attached files, which were not opened or checked",
                        "attachments_present", kEmbeddedFailure, "embedded_files_check_failed"},
                       mode);
    CheckAssessment out = c.finish();
    const bool unreadable = inspection.scan_flags.attachment_incomplete ||
                            inspection.scan_flags.attachment_tree_unreadable ||
                            inspection.attachment_state == inspect::kStateNotEstablished;
    add_unproven_surface(
        out, unreadable,
        "an attached file or the attachment name tree could not be fully read, so it was not "
        "inspected, whatever its name",
        "attachment_unreadable");
    add_object_graph_surface(out, object_graph_flag(inspection));
    return out;
}

CheckAssessment assess_active_content(const InspectionReport& inspection, ReportMode mode) {
    Collector c;
    const bool links = inspection.active_content_state == inspect::kStateFound;
    if (mode == ReportMode::presented && inspection.active_content_finding && links) {
        c.item("hyperlinks_present"); // links alone are information in a check of any PDF
    } else {
        // The review text and code are empty because the case that would use them, a finding with
        // state found in presented mode, was taken by the branch above.
        apply_recheck_rule(c,
                           {inspection.active_content_finding,
                            inspection.active_content_state,
                            {},
                            {},
                            kActiveFailure,
                            "active_content_check_failed"},
                           mode);
        // The detail goes on to name what the re-check found, so the reader learns the cause: a catalog
        // /OpenAction, for one, is also what word processors write to open a file at its first page.
        if (inspection.active_content_finding)
            c.part(CheckStatus::unsafe, *inspection.active_content_finding);
    }
    CheckAssessment out = c.finish();
    add_object_graph_surface(out, object_graph_flag(inspection));
    return out;
}

CheckAssessment assess_incremental_revisions(const InspectionReport& inspection, ReportMode mode) {
    Collector c;
    const bool failure = inspection.revision_finding.has_value();
    const std::uint8_t state = inspection.revision_state;
    if (mode == ReportMode::presented && failure && state == inspect::kStateFound) {
        c.part(CheckStatus::review_required, "the file keeps an earlier version of itself (an incremental "
                                             "update), which a recipient can recover");
        c.item("prior_revision_present");
    } else if (failure || state != inspect::kStateNothingFound) {
        // Reached by a finding in release mode, by a finding whose state is not found, and by a
        // state other than nothing without a finding. Unlike apply_recheck_rule, the last case
        // gets the same text and code as the others, not inspection_disagreement.
        c.part(CheckStatus::unsafe, std::string(kRevisionFailure));
        c.item("incremental_revisions_check_failed");
    }
    if (const auto n = inspection.unscanned_revisions.size(); n > 0) {
        c.part(CheckStatus::technical_fail, fmt::format("{} prior revision(s) could not be scanned", n));
        for (std::size_t k = 0; k < n; ++k)
            c.item("prior_revision_unscanned");
    }
    // This rule and the next two share one evidence code, so only the detail tells an unreferenced
    // object from an undrawn form or an unread surface. Each adds a single row however many
    // objects it counts, and none of them looks at the mode.
    if (const auto n = inspection.unreferenced_text_objects.size(); n > 0) {
        c.part(
            CheckStatus::review_required,
            fmt::format("{} object(s) that nothing in the file refers to still hold text, which a recipient "
                        "can recover",
                        n));
        c.item("unreferenced_object_text_present");
    }
    if (const auto n = inspection.undrawn_text_streams.size(); n > 0) {
        c.part(CheckStatus::review_required,
               fmt::format("{} form(s) or pattern(s) that the file names but nothing in it draws still hold "
                           "text, which a recipient can recover",
                           n));
        c.item("unreferenced_object_text_present");
    }
    if (const auto n = inspection.unread_surfaces.size(); n > 0) {
        std::string where;
        // With 10 surfaces the detail says 10, names the first 8 separated by semicolons and ends
        // with "; and 2 more". The limit keeps a file with very many surfaces from building a huge
        // string.
        for (std::size_t k = 0; k < n && k < kUnreadSurfacesNamed; ++k)
            where += (k == 0 ? "" : "; ") + inspection.unread_surfaces[k];
        if (n > kUnreadSurfacesNamed) where += fmt::format("; and {} more", n - kUnreadSurfacesNamed);
        c.part(CheckStatus::review_required,
               fmt::format("{} part(s) of the file that no reader shows hold text or images a recipient can "
                           "recover: {}",
                           n, where));
        c.item("unreferenced_object_text_present");
    }
    // Not knowing ranks above a review finding: if text was found in one object and another could
    // not be decoded, the check ends as technical_fail and the detail keeps both sentences.
    if (const auto n = inspection.unreferenced_oversized_streams.size(); n > 0) {
        c.part(CheckStatus::technical_fail,
               fmt::format(
                   "{} object(s) that nothing in the file refers to could not be decoded, so whether they "
                   "hold text is unknown",
                   n));
        c.item("unreferenced_object_unreadable");
    }
    return c.finish();
}

CheckAssessment assess_thumbnails(const InspectionReport& inspection) {
    // With a single rule there is no need for a Collector. The finding only decides whether the
    // part exists; its own text is not passed on, and the fixed sentence is shown instead.
    CheckAssessment out = unclassified_failure_part(
        inspection.thumbnail_finding, "thumbnails_check_failed",
        "a page thumbnail survives or a page could not be re-read (cause not classified)");
    add_object_graph_surface(out, object_graph_flag(inspection));
    return out;
}

CheckAssessment assess_annotations(const InspectionReport& inspection, ReportMode mode) {
    Collector c;
    if (mode == ReportMode::presented) {
        apply_recheck_rule(c,
                           {inspection.annotation_finding, inspection.comment_state,
                            "the file carries comments or other markup annotations", "comments_present",
                            kAnnotationFailure, "annotations_check_failed"},
                           mode);
        // Tested apart from the rule above, because known comments are only a matter for review in
        // presented mode. A file with both comments and an unknown subtype gets both parts, and
        // the unsafe one sets the status.
        if (inspection.unknown_annotation_subtype) {
            c.part(CheckStatus::unsafe, std::string(kAnnotationFailure));
            c.item("annotations_check_failed");
        }
    } else {
        // In release mode either finding counts as the failure, with annotation_finding taking
        // precedence. Passing the unknown subtype through the same rule matters: left out, a file
        // with that alone and a typed state of found would be reported as a disagreement between
        // inspections.
        const std::optional<std::string>& failure = inspection.annotation_finding
                                                        ? inspection.annotation_finding
                                                        : inspection.unknown_annotation_subtype;
        apply_recheck_rule(
            c, {failure, inspection.comment_state, {}, {}, kAnnotationFailure, "annotations_check_failed"},
            mode);
    }
    CheckAssessment out = c.finish();
    add_object_graph_surface(out, object_graph_flag(inspection));
    return out;
}

CheckAssessment assess_form_values(const InspectionReport& inspection) {
    Collector c;
    // Without a count, no valued field at all settles it; valued fields whose placement was not
    // established are not proven visible.
    std::optional<std::uint64_t> unplaced = inspection.unplaced_valued_fields;
    // The notes stand in for a missing count only when they are empty. No count and no notes gives
    // 0, so no rule fires; no count with notes leaves the question open and gives technical_fail;
    // a count of 3 gives unsafe and three rows.
    if (!unplaced && inspection.form_value_notes.empty()) unplaced = 0;
    if (!unplaced) {
        c.part(
            CheckStatus::technical_fail,
            "form fields carry values, and whether each is shown by a placed widget was not established, so "
            "field values were not inspected");
        c.item("acroform_tree_unscanned");
    } else if (*unplaced > 0) {
        c.part(CheckStatus::unsafe, fmt::format("{} unplaced valued form field(s) disclosed", *unplaced));
        // Rows past the cap would be dropped anyway, so the bound only spares a very large count
        // its useless rounds.
        for (std::uint64_t k = 0; k < std::min<std::uint64_t>(*unplaced, kEvidenceCap); ++k)
            c.item("unplaced_valued_field");
    }
    // Independent of the count above: even a count of 0 says nothing about fields below the depth
    // the scan reached.
    if (inspection.scan_flags.field_tree_too_deep) {
        c.part(CheckStatus::technical_fail,
               "the AcroForm field tree is deeper than the scan reads, so field values "
               "below that depth were not inspected");
        c.item("acroform_tree_unscanned");
    }
    CheckAssessment out = c.finish();
    add_object_graph_surface(out, object_graph_flag(inspection));
    return out;
}

CheckAssessment assess_page_text_coverage(const InspectionReport& inspection) {
    Collector c;
    c.page_rule(CheckStatus::technical_fail,
                "content of {} page(s) could not be read, so their text was not inspected",
                "page_content_unreadable", inspection.uninspected_pages);
    if (const auto n = inspection.unreadable_streams; n > 0) {
        c.part(
            CheckStatus::technical_fail,
            fmt::format("{} embedded content stream(s) (form objects or annotation appearances) could not be "
                        "read, so text drawn by them was not inspected",
                        n));
        c.item("embedded_stream_unreadable");
    }
    if (inspection.scan_flags.named_encoding_unverified) {
        c.part(
            CheckStatus::technical_fail,
            "a Type0 font's codespace could not be verified, so extracted text rests on an unverified split");
        c.item("unverified_type0_codespace");
    }
    // The flag becomes a part of its own here, not a call to add_object_graph_surface, because
    // this check also lists what read differently. The row has no page, since the doubt belongs to
    // the whole file.
    if (object_graph_flag(inspection)) {
        std::string text = "some objects may not have been read: the file's structure (object streams, "
                           "cross-reference data or stream lengths) did not read the same way twice";
        // Two findings a and b extend the text as ": a; b". Each is shortened first so that one
        // long finding cannot push out the rest, and the whole part is cut again when the parts
        // are combined.
        for (std::size_t i = 0; i < inspection.structure_findings.size(); ++i)
            text += (i == 0 ? ": " : "; ") + bounded_finding(inspection.structure_findings[i]);
        c.part(CheckStatus::technical_fail, text);
        c.item("page_content_unreadable");
    }
    c.page_rule(CheckStatus::review_required,
                "{} page(s) are effectively image-only; this build never OCRs, so any text in those "
                "images was not read",
                "raster_only_page", inspection.image_only_pages);
    c.page_rule(CheckStatus::review_required,
                "{} page(s) hold text that is not painted and is not part of a scanned image; a reader "
                "can copy it out",
                "invisible_text_without_image", inspection.invisible_text_pages);
    if (inspection.scan_flags.cid_text_unmapped) {
        c.part(CheckStatus::review_required,
               "some glyphs' codes have no text in their font (no ToUnicode entry, nor a glyph name or "
               "encoding that gives one), so their text was not read");
        c.item("undecodable_cid_glyphs");
    }
    if (inspection.scan_flags.text_not_verified_as_drawn) {
        c.part(CheckStatus::review_required,
               "some text is shown in a font that may draw other characters than the text read from it, so "
               "what it shows was not verified");
        c.item("glyphs_not_verified_as_drawn");
    }
    return c.finish();
}

CheckAssessment assess_semantic_content(const InspectionReport& inspection, ReportMode mode) {
    Collector c;
    // Presented mode uses a fixed sentence and drops the reason; release mode passes the
    // inspection's own text on. The page is kept in both.
    const auto present = [&](Page page, const std::string& reason) {
        if (mode == ReportMode::presented) {
            c.part(CheckStatus::review_required,
                   "the file carries alternate or replacement text (/ActualText, /Alt or /E)");
            c.item("alternate_text_present", page);
        } else {
            c.part(CheckStatus::unsafe, reason);
            c.item("semantic_text_payload_present", page);
        }
    };
    if (const auto* in_object =
            std::get_if<inspect::SemanticTextInObject>(&inspection.inline_semantic_text)) {
        present(std::nullopt, in_object->text);
    } else if (const auto* on_page =
                   std::get_if<inspect::SemanticTextOnPage>(&inspection.inline_semantic_text)) {
        present(on_page->page, on_page->text);
    } else if (const auto* unread =
                   std::get_if<inspect::SemanticTextNotProven>(&inspection.inline_semantic_text)) {
        c.part(CheckStatus::technical_fail, unread->text);
        c.item("semantic_text_stream_unreadable");
    }
    if (inspection.label_sweep_incomplete) {
        c.part(CheckStatus::technical_fail, "part of the bookmark, form-label, tag or annotation-description "
                                            "structure could not be read, so the "
                                            "absence of labels there is not proven");
        c.item("labels_uninspectable");
    }
    // A state byte outside the four known ones counts as a comparison that did not finish.
    const std::uint8_t state = inspection.label_state > inspect::kLabelsNotProven ? inspect::kLabelsNotProven
                                                                                  : inspection.label_state;
    // Only two states speak here. A clean comparison and one that was not made are dealt with
    // further down, where they matter only if there are labels to count.
    if (state == inspect::kLabelsHoldRemovedText) {
        c.part(CheckStatus::unsafe, "text that was removed from the page survives in a label");
        c.item("redacted_text_in_label");
    } else if (state == inspect::kLabelsNotProven) {
        c.part(CheckStatus::technical_fail, "the labels could not be fully compared with the removed text");
        c.item("label_comparison_incomplete");
    }
    // In a check of any PDF, labels that only repeat what the pages show (bookmarks of headings) tell a
    // recipient nothing more; one whose text stands on no page may be what a redaction left behind.
    const bool labels_count = mode == ReportMode::release || inspection.labels_off_page > 0;
    // A presented file with 12 labels that all repeat page text skips this whole block and gets no
    // label rows, while in release mode a single label is enough to enter it.
    if (const std::uint64_t n = inspection.label_total; n > 0 && labels_count) {
        const std::string base =
            mode == ReportMode::presented
                ? fmt::format("{} text-bearing label(s) are present, {} of them with text that no page shows",
                              n, inspection.labels_off_page)
                : fmt::format("{} text-bearing label(s) are present", n);
        // In release mode labels that were not compared are unsafe rather than for review, and a
        // closing row says why.
        const bool uncompared = mode == ReportMode::release && state == inspect::kLabelsNotCompared;
        // When removed text was found or the comparison did not finish, an earlier part has
        // already set a higher status, so this one only adds the number of labels. What is left
        // for the last branch is the uncompared state in release mode.
        if (mode == ReportMode::presented || state == inspect::kLabelsHoldRemovedText ||
            state == inspect::kLabelsNotProven)
            c.part(CheckStatus::review_required, base);
        else if (state == inspect::kLabelsClean)
            c.part(CheckStatus::review_required, base + "; none holds removed text");
        else
            c.part(CheckStatus::unsafe,
                   base + " in Kivora's output and were not compared with the removed text");
        std::vector<Page> pages;
        for (const auto& label : inspection.label_inventory)
            pages.push_back(label.page);
        std::sort(pages.begin(), pages.end()); // labels without a page first
        // unique only drops neighbours, so it needs the sort before it. Labels on no page, 4, 4
        // and 7 give three rows: one without a page, one for 4 and one for 7.
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        c.labels_present(pages);
        if (uncompared) c.item("label_text_not_compared");
    }
    // This has to follow the last rule and come before finish, which moves the evidence out. The
    // object-graph flag is added later and does not count as a rule, so a result can hold both
    // inspection_completed and object_graph_ambiguous.
    c.completed_when_quiet();
    CheckAssessment out = c.finish();
    add_object_graph_surface(out, object_graph_flag(inspection));
    return out;
}

CheckAssessment assess_detection_profile(const InspectionReport& inspection) {
    Collector c;
    // The same list makes assess_page_text_coverage a technical_fail; here it only asks for
    // review. One unread page therefore shows up in two checks with different ranks.
    c.page_rule(CheckStatus::review_required,
                "the detector could not read {} page(s) of the redacted output, so identifiers may "
                "remain there",
                "detector_scan_incomplete", inspection.uninspected_pages);
    c.page_rule(CheckStatus::review_required,
                "the detector still finds {} possible identifier(s) in the redacted output, so the file "
                "needs a person's review",
                "detector_residual_identifier", inspection.visible_pii_pages);
    c.completed_when_quiet();
    return c.finish();
}

CheckAssessment assess_cover_without_removal(const InspectionReport& inspection) {
    Collector c;
    // The rules run from the clearest cover to the unknown one, which fixes the order of the
    // detail and not the status. Covered text on one page and an unchecked second page give
    // unsafe, with both sentences shown.
    c.page_rule(CheckStatus::unsafe, "text is recoverable under a painted mark on {} page(s)",
                "text_recoverable_under_cover", inspection.covered_by_mark_pages);
    c.page_rule(CheckStatus::review_required,
                "text lies under a near-white or page-sized fill on {} page(s); it may be a background "
                "rather than a redaction, so it needs review",
                "text_under_light_or_page_cover", inspection.covered_by_background_pages);
    c.page_rule(CheckStatus::review_required,
                "text lies under characters whose shapes the file does not hold on {} page(s); whether "
                "they hide it depends on the program showing the file, so it needs review",
                "text_under_unknown_glyph", inspection.under_unknown_glyph_pages);
    c.page_rule(CheckStatus::technical_fail, "{} page(s) could not be checked for text under a painted mark",
                "survivor_scan_failed", inspection.unchecked_cover_pages);
    c.completed_when_quiet();
    CheckAssessment out = c.finish();
    add_object_graph_surface(out, object_graph_flag(inspection));
    return out;
}

// Two marker pages and one document-wide issue of rule 1 give 3. A rule 1 issue tied to a page is
// not added, nor is a document-wide issue of another rule.
std::uint64_t ocr_marker_sequences(const InspectionReport& inspection) {
    const auto& check = inspection.ocr_layer_check;
    std::uint64_t n = check.marker_pages.size();
    for (const auto& issue : check.issues)
        if (issue.scope == inspect::OcrIssueScope::Document && issue.code == 1)
            ++n; // a marker outside page content
    return n;
}

CheckAssessment assess_ocr_layer(const InspectionReport& inspection,
                                 const inspect::DeclaredOcrLayer* declared) {
    Collector c;
    const auto& check = inspection.ocr_layer_check;
    // Each issue offers its own row here, whereas the detail below describes only the first one.
    for (const auto& issue : check.issues)
        c.item(ocr_rule_code(issue.code),
               issue.scope == inspect::OcrIssueScope::Page ? Page(issue.page) : std::nullopt);
    if (!check.issues.empty()) {
        const auto& first = check.issues.front();
        // The page is stored counting from 0 and shown counting from 1; the evidence row keeps the
        // stored value. Three issues, the first on stored page 4 with rule 3, read "(page 5, rule
        // 3), and 2 more". A first issue without a page gets no such count.
        std::string text =
            first.scope == inspect::OcrIssueScope::Page
                ? fmt::format("declared recognised-text layer: inconsistent (page {}, rule {})",
                              first.page + 1, first.code)
                : fmt::format("declared recognised-text layer: inconsistent (rule {})", first.code);
        if (first.scope == inspect::OcrIssueScope::Page && check.issues.size() > 1)
            text += fmt::format(", and {} more", check.issues.size() - 1);
        c.part(CheckStatus::technical_fail, std::move(text));
    }
    c.pages("ocr_layer_page_unreadable", check.unreadable_pages);
    // Content not tied to a page: other unreadable streams, or a page list that did not reach every page.
    const bool unplaced_unreadable = check.unreadable_streams > 0 || check.page_list_incomplete;
    // One row without a page stands for whatever could not be tied to a page, however many streams
    // that was.
    if (unplaced_unreadable) c.item("ocr_layer_page_unreadable");
    if (!check.unreadable_pages.empty() || unplaced_unreadable)
        c.part(CheckStatus::technical_fail,
               "declared recognised-text layer: a page could not be read, so its content is not proven");
    // Consistency is stated only when a layer was declared and nothing above spoke against it; a
    // single unreadable page withholds these rows for all pages. Pages that were not examined get
    // no row, so the evidence claims no more than was checked.
    if (check.issues.empty() && check.unreadable_pages.empty() && !unplaced_unreadable && declared) {
        for (const auto& page : declared->pages)
            if (page.examined) c.item("declared_ocr_layer_consistent", page.page);
    }
    CheckAssessment out = c.finish();
    add_object_graph_surface(out, object_graph_flag(inspection));
    return out;
}

} // namespace kivora_seal::audit_v2
