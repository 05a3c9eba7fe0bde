/*
 * Runs the checks for content left in a PDF and gathers their results in one InspectionReport. The
 * work goes in three phases: structure checks on the parsed document, a text scan of the raw
 * bytes, then hidden text and labels. The progress callback is asked before each phase and can
 * cancel the run; a cancelled run or a failed scan returns without the partly filled report. Later
 * phases use earlier results, above all the OCR layer check and the pages the scan could not read.
 * The caller's input is moved into the report at the very end.
 */
#include "redaction_core/inspect/battery.hpp"

#include "redaction_core/analysis/signature_dictionaries.hpp"
#include "redaction_core/detect/document_scan.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/pii_patterns.hpp"
#include "redaction_core/inspect/attachments.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "redaction_core/inspect/document_actions.hpp"
#include "redaction_core/inspect/form_values.hpp"
#include "redaction_core/inspect/hidden_text.hpp"
#include "redaction_core/inspect/metadata_inspection.hpp"
#include "redaction_core/inspect/object_walks.hpp"
#include "redaction_core/inspect/ocr_layer_check.hpp"
#include "redaction_core/inspect/optional_content.hpp"
#include "redaction_core/inspect/structure_inspections.hpp"
#include "saprel/resolve.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace redaction_core::inspect {

namespace {

OptionalContentResult optional_content_result(const OptionalContentMessage& message) {
    switch (message.kind) {
    case OptionalContentKind::hidden:
        return OptionalContentHidden{message.text};
    case OptionalContentKind::unparsed:
        return OptionalContentUnparsed{message.text};
    case OptionalContentKind::none:
        // Leads to the shared return below, which also serves a kind outside the named
        // enumerators.
        break;
    }
    return OptionalContentNone{};
}

void sort_unique(std::vector<std::uint64_t>& values) {
    std::sort(values.begin(), values.end());
    // std::unique drops only neighbouring duplicates, so the sort has to come first: {3, 1, 3}
    // becomes {1, 3, 3} and then {1, 3}.
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

bool proceed(const BatteryProgress& progress, std::uint8_t phase) {
    // An empty callback means the run cannot be cancelled; a callback that answers false cancels
    // it.
    return !progress || progress(phase);
}

} // namespace

// `bytes` and `doc` have to be the same file, since stray_object_definition compares them and the
// phases draw on one or the other. `input` is taken by value because its members are moved out at
// the end.
BatteryOutcome inspect_residual_content(std::string_view bytes, const saprel::PdfDocument& doc,
                                        InspectionInput input, std::span<const content::RemovedGlyph> removed,
                                        bool allow_seal_attachment, bool allow_audit_attachment,
                                        const BatteryProgress& progress) {
    // Both the attachment check and the attachment state use this list, so the two judge by the
    // same permitted names.
    const std::vector<std::string> allowlist =
        own_attachment_allowlist(allow_seal_attachment, allow_audit_attachment);
    if (!proceed(progress, kPhaseStructure)) return {BatteryOutcome::Cancelled{}};

    // Every check of this run sees each font object of `doc` loaded once.
    const detect::FontMemo font_memo(doc);
    // The page-text phase's patterns are compiled (once for the process) beside the structure phase.
    const auto patterns_compiled =
        std::async(std::launch::async | std::launch::deferred, [] { (void)detect::load_pii_spec(); });
    InspectionReport report;
    // Phase 0: structure.
    report.metadata_absent = metadata_absent_check(doc);
    report.piece_info_absent = piece_info_absent(doc);
    report.signature_identity = inspect_signature_identity(doc);
    report.optional_content =
        optional_content_result(optional_content_message(inspect_optional_content(doc)));
    // The finding stays unset when the check passes; only its error text is kept.
    if (auto clean = check_attachments_clean(doc, allowlist); !clean)
        report.attachment_finding = clean.error();
    report.attachment_state = attachment_state(doc, allowlist);
    // A highlight that is only a reader's mark hides nothing and says nothing: no comment to the check.
    report.annotation_finding = inspect_comment_annotations(doc, CommentScope::marks_excused);
    report.comment_state = comment_state(doc, CommentScope::marks_excused);
    report.unknown_annotation_subtype = unknown_annotation_subtype(doc);
    report.active_content_finding = inspect_document_actions(doc);
    report.active_content_state = active_content_state(doc);
    RevisionInspection revisions = inspect_revisions(bytes);
    // The search for stray definitions runs only when the revision inspection found nothing, so it
    // never replaces that more direct finding.
    if (!revisions.finding) {
        if (const auto stray = stray_object_definition(bytes, doc)) {
            revisions.finding = fmt::format(
                "the file body holds an object definition at byte {} that its cross-reference data does not "
                "point to — content an earlier save left behind survives unseen",
                *stray);
            // The state must be raised together with the finding, or the report would hold a
            // finding next to a state that came from finding nothing.
            revisions.state = kStateFound;
        }
    }
    report.revision_finding = std::move(revisions.finding);
    report.revision_state = revisions.state;
    report.thumbnail_finding = inspect_thumbnails(doc);
    UnreferencedObjects unreferenced = unreferenced_objects(doc);
    report.unreferenced_text_objects = std::move(unreferenced.text_objects);
    report.unreferenced_oversized_streams = std::move(unreferenced.oversized_streams);
    report.unread_surfaces = unread_surfaces(doc);
    if (auto before_header = bytes_before_header(bytes))
        report.unread_surfaces.push_back(std::move(*before_header));
    // Undrawn streams are split by kind: images become a readable line among the unread surfaces,
    // and everything else keeps its object id in the list of text streams.
    for (const saprel::ObjectId id : undrawn_text_streams(doc)) {
        const auto found = doc.objects.find(id);
        // An id that is missing from the table or is no stream gives null here and falls to the
        // else branch, so it stays in the report.
        const saprel::Stream* stream = found != doc.objects.end() ? found->second.as_stream() : nullptr;
        if (stream != nullptr && saprel::dict_get_name(doc, stream->dict, "Subtype") == "Image") {
            report.unread_surfaces.push_back(
                fmt::format("image object {} is named in resources but nothing draws it", id.number));
        } else {
            report.undrawn_text_streams.push_back(id);
        }
    }
    report.form_value_notes = form_value_scope_notes(doc);
    report.unplaced_valued_fields = unplaced_valued_field_count(doc);
    report.signature_dictionary_present =
        document_has_signature_dictionary(doc, engine::may_be_signature_dictionary);
    // Kept in a local variable because check_ocr_layer receives its address; null tells that check
    // that no layer was declared.
    std::optional<engine::OcrLayerRecord> declared_record;
    if (input.declared_ocr_layer) declared_record = layer_record(*input.declared_ocr_layer);
    report.ocr_layer_check =
        check_ocr_layer(doc, input.regions, declared_record ? &*declared_record : nullptr);

    // Phase 1: page text.
    if (!proceed(progress, kPhasePageText)) return {BatteryOutcome::Cancelled{}};
    // If the scan fails, the structure results are dropped with the report. Leaving the function
    // can also take a moment: when the pattern task runs on its own thread, the destructor of its
    // future waits for it to finish.
    auto scanned = detect::scan_document_text(bytes);
    if (!scanned) return {BatteryOutcome::ScanFailed{std::move(scanned.error())}};
    detect::DocumentScan& scan = *scanned;
    // The cover code decides the list: a hit on page 5 with code 2 goes to the pages covered by a
    // mark, one with code 1 to those covered by a background.
    for (const detect::PageHit& hit : scan.covered_text) {
        (hit.cover_code >= 2 ? report.covered_by_mark_pages : report.covered_by_background_pages)
            .push_back(hit.page);
    }
    // Several hits on one page add its number several times, so both lists are reduced to one
    // entry per page.
    sort_unique(report.covered_by_mark_pages);
    sort_unique(report.covered_by_background_pages);
    // Covered hits are left out because the loop over `covered_text` deals with covered pages
    // separately. This list is not reduced, so a page with two uncovered hits appears twice.
    for (const detect::PageHit& hit : scan.page_hits) {
        if (!hit.covered) report.visible_pii_pages.push_back(hit.page);
    }
    // Identifiers drawn by a page's forms and annotation appearances show as plainly as its own text.
    report.visible_pii_pages.insert(report.visible_pii_pages.end(), scan.form_finding_pages.begin(),
                                    scan.form_finding_pages.end());
    report.image_only_pages = std::move(scan.image_only_pages);
    report.unchecked_cover_pages = std::move(scan.unchecked_cover_pages);
    report.under_unknown_glyph_pages = std::move(scan.unknown_glyph_cover_pages);
    report.unscanned_revisions = std::move(scan.unscanned_revisions);
    report.unreadable_streams = scan.unreadable_streams;
    // The values are matched to the members of `scan_flags` by position, so their order has to
    // follow the declaration of that type.
    report.scan_flags = {scan.field_tree_too_deep,   scan.xmp_incomplete,
                         scan.attachment_incomplete, scan.attachment_tree_unreadable,
                         scan.cid_text_unmapped,     scan.named_encoding_unverified,
                         scan.structure_unstable,    scan.text_not_verified_as_drawn};
    report.structure_findings = std::move(scan.structure_findings);
    if (scan.document_surfaces_unread) {
        // The information dictionary, XMP, form fields and attachments were not read at all: each of those
        // surfaces stands as not proven, never as clean.
        report.scan_flags.field_tree_too_deep = true;
        report.scan_flags.xmp_incomplete = true;
        report.scan_flags.attachment_tree_unreadable = true;
    }
    // Taken out before `scan` is reset on the next line; the pages are joined with those of the
    // invisible text search further down.
    std::vector<std::uint64_t> unscanned_pages = std::move(scan.unscanned_pages);
    // Gives up what is left of the scan before the next phase starts. Nothing below may read
    // `scan` for results.
    scan = {};

    // Phase 2: semantic content and labels.
    if (!proceed(progress, kPhaseSemantic)) return {BatteryOutcome::Cancelled{}};
    // Needs the OCR layer check from the structure phase, and reads the declared layer while it is
    // still in `input`.
    const std::vector<std::uint64_t> proven = proven_ocr_pages(
        report.ocr_layer_check, input.declared_ocr_layer ? &*input.declared_ocr_layer : nullptr);
    InvisibleText invisible = find_invisible_text(doc, proven, forms_may_hide_text(doc));
    report.invisible_text_pages = std::move(invisible.pages);
    // Pages missed by either the scan or the invisible text search count as uninspected: {2, 5}
    // and {5, 9} give {2, 5, 9}.
    report.uninspected_pages = std::move(unscanned_pages);
    report.uninspected_pages.insert(report.uninspected_pages.end(), invisible.uninspected_pages.begin(),
                                    invisible.uninspected_pages.end());
    sort_unique(report.uninspected_pages);
    report.inline_semantic_text = inspect_inline_semantic_text(doc);
    LabelSummary labels = summarise_labels(doc, removed);
    report.label_inventory = std::move(labels.inventory);
    report.label_total = labels.total;
    report.labels_off_page = labels.off_page;
    report.label_sweep_incomplete = labels.sweep_incomplete;
    report.label_state = labels.state;
    report.metadata_label_matches = std::move(labels.metadata);
    report.metadata_label_total = labels.metadata_total;
    // Must follow the inline text inspection and the label summary, because it works on the two
    // report fields they have just filled.
    apply_page_tree_completeness(doc, report.inline_semantic_text, report.label_sweep_incomplete);

    // The moved input members.
    report.region_verdicts = std::move(input.region_verdicts);
    report.byte_search_verdicts = std::move(input.byte_search_verdicts);
    report.region_searchable = std::move(input.region_searchable);
    report.region_has_removed_bytes = std::move(input.region_has_removed_bytes);
    report.survivor_evidence = std::move(input.survivor_evidence);
    report.label_outcomes = std::move(input.label_outcomes);
    report.own_label_regions = std::move(input.own_label_regions);
    report.labels = std::move(input.labels);
    // Moving the layer any earlier would leave proven_ocr_pages above reading a moved-from value.
    report.declared_ocr_layer = std::move(input.declared_ocr_layer);
    return {std::move(report)};
}

} // namespace redaction_core::inspect
