/*
 * Builds one check of the audit report from an applicability entry and the inspection of the
 * output. build_check looks the id up in the registry, then takes one of two paths. An absent
 * surface becomes not_applicable, provided consistency_refusal finds nothing that contradicts it;
 * otherwise run_assessment picks the assessor and its status, detail and evidence are copied into
 * the check. Ids tie the registry, the coverage table and the dispatch together, so a check has to
 * be spelled the same in all three.
 */
#include "kivora_audit/audit_v2/check_builders.hpp"

#include "kivora_audit/audit_v2/assessors.hpp"
#include "kivora_audit/audit_v2/registry.hpp"

#include <array>
#include <fmt/format.h>
#include <optional>
#include <utility>

namespace kivora_seal::audit_v2 {
namespace {

namespace inspect = redaction_core::inspect;

// Both views point at string literals in the table below, so they stay valid for the whole run.
struct CoverageRow {
    std::string_view id;
    std::string_view coverage;
};

// The text is copied word for word into the built check, so it has to change together with what
// the matching assessor really inspects. The array size is fixed: a sixteenth row does not compile
// until the count is raised, and a missing row would leave an empty one behind.
constexpr std::array<CoverageRow, 15> kCoverage{{
    {"kivora.check.region-emptiness",
     "each applied region re-checked on the reloaded output: glyphs, image samples, vector paths, "
     "annotation appearances and form-field values that render into it, recursing into Form "
     "XObjects; a region whose page content cannot be modelled fails"},
    {"kivora.check.removed-byte-survivor",
     "for each region whose removed text reached the minimum needle length (3 bytes), the "
     "qpdf-decompressed output bytes are searched for that exact removed byte sequence. A region "
     "whose removed text is shorter is not searched (a 1-2 byte sequence matches by coincidence) and "
     "is listed as not searched, without failing the check; a region that removed no text (an image "
     "or vector-only region) has nothing to search for and is covered by the region and image "
     "checks. The decoded removed text is also searched for in every string object of the output "
     "(catalog and page dictionaries, annotations, metadata, name trees) and in the destination "
     "names a reader can show; a search that could not finish is reported"},
    {"kivora.check.metadata",
     "trailer /Info; XMP /Metadata streams at any depth; catalog /PieceInfo; plaintext identity "
     "fields (/Name, /ContactInfo, /Reason, /Location, /M) of signature dictionaries. Not inspected: "
     "page-level /PieceInfo"},
    {"kivora.check.optional-content",
     "the default optional-content configuration (/OCProperties /D): any layer hidden by default"},
    {"kivora.check.embedded-files",
     "/Names /EmbeddedFiles name tree (and /RF related files) and /AF associated files, excluding "
     "Kivora's own reserved attachment names"},
    {"kivora.check.active-content",
     "catalog /OpenAction, /Names /JavaScript, document-wide /AA additional actions and "
     "action-shaped /A entries (including link actions)"},
    {"kivora.check.incremental-revisions",
     "the delivered bytes hold exactly one revision (a single cross-reference section and "
     "end-of-file marker), and any prior revision the document scan found was fully scanned"},
    {"kivora.check.thumbnails", "/Thumb page thumbnail images on every page"},
    {"kivora.check.annotations",
     "markup annotations (including FileAttachment) anywhere in the object graph, and any "
     "/Annots-reachable annotation subtype other than Link and Widget"},
    {"kivora.check.form-values",
     "AcroForm fields carrying /V, /DV or /RV with no placed widget (document-wide); valued fields "
     "under a region fail region-emptiness instead"},
    {"kivora.check.page-text-coverage",
     "every page's content stream is read for extractable text; pages that could not be read, "
     "effectively image-only pages (no OCR), glyphs without a Unicode mapping and text drawn "
     "invisibly (render mode 3 or 7) that lies over no image are reported per page; form objects and "
     "annotation appearances that could not be read are reported as a count. Invisible text over an "
     "image (the searchable layer of a scan) is not reported, nor is the layer Kivora wrote and "
     "kivora.check.ocr-layer confirmed. Text under a painted mark is "
     "kivora.check.cover-without-removal's finding, not this check's"},
    {"kivora.check.semantic-content",
     "string-shaped /ActualText, /Alt and /E in document dictionaries, Form XObject/pattern/Type3 "
     "streams and inline BDC/DP operands on every page; text-bearing labels: outline (bookmark) "
     "titles, form-field /TU and /TM, structure-element /T and /Contents on non-markup annotations, "
     "and in Kivora's output whether any of those labels holds text the redaction removed. A stream "
     "or label structure that could not be read is reported, never read as empty. Removed text in "
     "any other string object is searched under kivora.check.removed-byte-survivor. NOT inspected: a "
     "form field's partial name (/T), and structure-element content other than its /T"},
    {"kivora.check.detection-profile",
     "Kivora's built-in detector (every regional pack) is run over the redacted "
     "output's page content, the same scan that `find` runs; a value it still recognises as an "
     "identifier in visible page text, or a page it could not read, needs a person's review. Text "
     "under a painted mark is reported by kivora.check.cover-without-removal, not here. Absence of "
     "findings is not proof that nothing sensitive remains: the detector recognises only the "
     "identifier shapes it knows. NOT inspected: text inside images (no OCR) and off-page surfaces "
     "(metadata, attachments, form values and earlier revisions have their own checks)"},
    {"kivora.check.cover-without-removal",
     "every page's content stream is walked for filled rectangles painted after text that are "
     "near-black, near-white or of a colour that could not be established (a mid-tone device colour "
     "is a highlight, not a cover); extractable text at least half covered by one is text "
     "recoverable under a cover, whichever tool painted it. A text-sized dark cover, or one whose "
     "colour could not be established, is a problem found; a near-white cover or a cover of a "
     "quarter of the page or more needs review. Covers drawn inside form objects are followed (to a "
     "bounded depth and amount of work) and covers with curved edges are measured by their outline; "
     "a page where a form or a curved cover could not be followed, and pages the under-mark pass "
     "could not read, are reported per page. NOT inspected: a form's own clip (a cover clipped away "
     "still counts); image content under a cover (a box over a scanned image); and images painted "
     "over text as covers"},
    {"kivora.check.ocr-layer",
     "every page's content elements re-parsed for the /KivoraOCR marked-content sequence: exactly "
     "one on each page the report declares examined and none elsewhere, exactly the layer Kivora "
     "writes (re-serialised to the same bytes) with the asserted recogniser strings and the page's "
     "own base-14 font, the word count and canonical text hash recomputed from the drawn strings, and every glyph box recomputed from "
     "the stream's own text state inside the page and clear of every region"},
}};

// The consistency rule of a check whose applicability is absent: the reason when the inspection found
// something on that surface anyway.
std::optional<std::string> consistency_refusal(std::string_view id,
                                               const inspect::InspectionReport& inspection) {
    // The branches cover only the checks for which inspection data can contradict an absent
    // surface. Within a branch the first match decides which reason is reported.
    if (id == "kivora.check.removed-byte-survivor") {
        if (string_sweep_ran(inspection))
            return "a string sweep for removed text ran on a report with no regions";
    } else if (id == "kivora.check.form-values") {
        // An inspection without this count is read as zero, so only a count that was made and is
        // above zero refuses.
        if (inspection.unplaced_valued_fields.value_or(0) > 0)
            return "valued form fields were found in a document with no form surface";
    } else if (id == "kivora.check.semantic-content") {
        // The inspection holds one of several alternatives here. A payload found in an object and
        // one found on a page both contradict absence, and they share one reason.
        const auto& semantic = inspection.inline_semantic_text;
        if (std::holds_alternative<inspect::SemanticTextInObject>(semantic) ||
            std::holds_alternative<inspect::SemanticTextOnPage>(semantic))
            return "a semantic-text payload was found";
        // A failure to read is treated like a find: absence cannot be claimed for a stream nobody
        // could read.
        if (std::holds_alternative<inspect::SemanticTextNotProven>(semantic))
            return "the semantic-text inspection could not read a stream";
        // Labels are a second source for the same check. One label is enough to refuse, even when
        // no inline payload was found.
        if (inspection.label_total > 0) return "a text-bearing label was found";
        if (inspection.label_sweep_incomplete)
            return "the label inspection could not read part of the document";
        // The state is tested apart from the total because the comparison with removed text can
        // fail or match on its own, even with a label total of zero.
        if (inspection.label_state == inspect::kLabelsNotProven)
            return "the label comparison could not finish";
        if (inspection.label_state == inspect::kLabelsHoldRemovedText)
            return "the label comparison found removed text";
    } else if (id == "kivora.check.ocr-layer") {
        if (ocr_marker_sequences(inspection) > 0)
            return "a recognised-text sequence was found in a document with none";
    }
    // Reached by ids that have no rule above and by those whose rule found no conflict; both let
    // the not_applicable result stand.
    return std::nullopt;
}

// Maps a registry id to its assessor and passes only what that assessor needs: the regions, the
// mode or the declared OCR layer. Fourteen ids are compared by name and the fifteenth is the
// fallthrough.
CheckAssessment run_assessment(std::string_view id, const CheckBuildContext& ctx) {
    const auto& in = ctx.inspection;
    if (id == "kivora.check.region-emptiness") return assess_region_emptiness(in, ctx.regions);
    if (id == "kivora.check.removed-byte-survivor") return assess_removed_byte_survivor(in, ctx.regions);
    if (id == "kivora.check.metadata") return assess_metadata(in, ctx.mode);
    if (id == "kivora.check.optional-content") return assess_optional_content(in);
    if (id == "kivora.check.embedded-files") return assess_embedded_files(in, ctx.mode);
    if (id == "kivora.check.active-content") return assess_active_content(in, ctx.mode);
    if (id == "kivora.check.incremental-revisions") return assess_incremental_revisions(in, ctx.mode);
    if (id == "kivora.check.thumbnails") return assess_thumbnails(in);
    if (id == "kivora.check.annotations") return assess_annotations(in, ctx.mode);
    if (id == "kivora.check.form-values") return assess_form_values(in);
    if (id == "kivora.check.page-text-coverage") return assess_page_text_coverage(in);
    if (id == "kivora.check.semantic-content") return assess_semantic_content(in, ctx.mode);
    if (id == "kivora.check.detection-profile") return assess_detection_profile(in);
    if (id == "kivora.check.cover-without-removal") return assess_cover_without_removal(in);
    // Serves kivora.check.ocr-layer without comparing the id, so any id not listed above also
    // lands here. A new check needs its own branch before this line, or it would be assessed as an
    // OCR layer.
    return assess_ocr_layer(in, ctx.declared_ocr_layer);
}

} // namespace

// Linear search by exact id. The returned view refers to the constant table, so callers may keep
// it without copying.
std::string_view check_coverage(std::string_view check_id) {
    for (const CoverageRow& row : kCoverage)
        if (row.id == check_id) return row.coverage;
    // An id without a row gives an empty view rather than an error, so a check added to the
    // registry alone would be built with empty coverage text.
    return {};
}

// Returns the finished check, or a reason when the id is not registered or when absence is
// contradicted by the inspection. Findings of the assessment itself are not errors; they end up in
// the status, detail and evidence.
std::expected<BuiltCheck, std::string> build_check(const ApplicabilityEntry& applicability,
                                                   const CheckBuildContext& context) {
    // The lookup comes first because the id, the class and the decision flag are all taken from
    // the registry row, not from the applicability entry.
    const CheckRegistryEntry* row = find_registry_check(applicability.check_id);
    if (row == nullptr)
        return std::unexpected(fmt::format("registry has no check {}", applicability.check_id));

    BuiltCheck out;
    // Carried beside the check rather than inside it: apply_operator_decisions reads this flag
    // again before it lets an operator override the result.
    out.accepts_decisions = row->accepts_decisions;
    Check& check = out.check;
    check.id = std::string(row->id);
    check.version = 1;
    check.check_class = row->check_class;
    check.coverage = std::string(check_coverage(row->id));

    // No assessor runs on this path. The check leaves with its coverage text and applicability,
    // but without detail or evidence being set here.
    if (applicability.state == ApplicabilityState::absent) {
        // Has to run before the status is set: once a check is written as not_applicable,
        // derive_overall_status ignores it, and a contradicting find would no longer count.
        if (auto reason = consistency_refusal(row->id, context.inspection))
            return std::unexpected(
                fmt::format("refusing to build an audit-v2 result: {} is not applicable to this "
                            "PDF, but the inspection found evidence on its surface ({})",
                            row->id, *reason));
        // route_engine_warnings relies on this status too, and refuses the report if an engine
        // finding is routed to such a check.
        check.status = CheckStatus::not_applicable;
        check.applicability = {ApplicabilityState::absent, applicability.evidence_code, std::nullopt};
        return out;
    }

    // From here on the surface is applicable or could not be settled, and both cases are assessed
    // in full, so real findings are kept even when applicability is unknown.
    CheckAssessment assessment = run_assessment(row->id, context);
    // The assessment is amended before its fields are copied below. Doing it later would leave the
    // unproven surface out of the status, detail and evidence of the check.
    if (applicability.state == ApplicabilityState::indeterminate) {
        // Never written indeterminate: applicable, not established, and failed technically at least.
        add_unproven_surface(assessment, true,
                             fmt::format("whether this check applies could not be established ({})",
                                         applicability.evidence_code),
                             "applicability_not_established");
        // A fixed code replaces the entry's own evidence code, which goes into the detail sentence
        // instead.
        check.applicability = {ApplicabilityState::applicable, "applicability_not_established", std::nullopt};
    } else {
        check.applicability = {ApplicabilityState::applicable, applicability.evidence_code, std::nullopt};
    }
    check.status = assessment.status;
    // A passing check carries no detail, even if its assessor supplied one. For other statuses the
    // text goes through truncate_detail before it is stored.
    if (assessment.status != CheckStatus::pass && assessment.detail)
        check.detail = truncate_detail(*assessment.detail);
    // Evidence is copied whatever the status, so a passing check can still list items.
    check.evidence = evidence_to_json(assessment.evidence);
    return out;
}

} // namespace kivora_seal::audit_v2
