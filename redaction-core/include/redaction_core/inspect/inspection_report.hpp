#pragma once
// The records of the residual-content inspection of one finished PDF: what goes into the inspection
// battery (`InspectionInput`) and what comes out (`InspectionReport`), with the small records they hold.
// Page values are zero-based page indexes throughout. Types only: the battery fills them, the audit-report
// builders read them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "redaction_core/analysis/records.hpp"
#include "redaction_core/inspect/ocr_layer_check.hpp"
#include "redaction_core/ocr_assertion.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::inspect {

// Where the removed bytes of one region survive in the output.
struct SurvivorEvidence {
    std::vector<std::uint64_t> pages; // ascending, without repeats: pages whose reachable objects hold them
    bool unreferenced = false;        // an occurrence lies in an object no page reaches (complete page walk)
    bool unlocated = false;           // an occurrence could not be placed, or more than 256 occurrences

    friend bool operator==(const SurvivorEvidence&, const SurvivorEvidence&) = default;
};

// A declared replacement label that could not be trusted (the region proof's label outcome).
struct LabelOutcome {
    std::uint64_t region_index = 0;
    // 0: not drawn as declared (or names no region); 1: drawn as declared, but an earlier content stream of
    // the page holds exactly the same bytes.
    std::uint8_t outcome = 0;

    friend auto operator<=>(const LabelOutcome&, const LabelOutcome&) = default;
};
inline constexpr std::uint8_t kLabelNotFound = 0;
inline constexpr std::uint8_t kLabelAmbiguous = 1;

// One declared page of a recognised-text layer.
using DeclaredOcrPage = engine::OcrPageDeclaration;

// The recognised-text layer an output declares: how the recognition ran and what it declared per page.
struct DeclaredOcrLayer {
    OcrAssertionInput asserted;
    std::vector<DeclaredOcrPage> pages;

    friend bool operator==(const DeclaredOcrLayer&, const DeclaredOcrLayer&) = default;
};

// The same layer in the engine's flat form (what check_ocr_layer reads).
inline engine::OcrLayerRecord layer_record(const DeclaredOcrLayer& layer) {
    return {layer.asserted.engine,       layer.asserted.version,
            layer.asserted.lang,         layer.asserted.min_confidence,
            layer.asserted.render_scale, layer.asserted.candidate_sha256,
            layer.asserted.lang_files,   layer.pages};
}

struct InspectionInput {
    std::vector<std::optional<std::string>> region_verdicts; // proof per region; absent = proven empty
    std::vector<LabelOutcome> label_outcomes;
    std::vector<std::uint64_t> own_label_regions; // regions in which their own declared label was found drawn
    std::vector<engine::ReplacementLabel> labels;
    std::vector<engine::RegionInput> regions;
    // Per region: "removed text recoverable in output", or absent.
    std::vector<std::optional<std::string>> byte_search_verdicts;
    std::vector<bool> region_searchable;        // the region's removed glyphs carry at least 3 code bytes
    std::vector<bool> region_has_removed_bytes; // some removed glyph of the region carries code bytes
    std::vector<SurvivorEvidence> survivor_evidence;
    std::optional<DeclaredOcrLayer> declared_ocr_layer;
};

// Hidden optional content.
struct OptionalContentNone {
    friend bool operator==(const OptionalContentNone&, const OptionalContentNone&) = default;
};
struct OptionalContentHidden { // a layer hidden by default
    std::string text;
    friend bool operator==(const OptionalContentHidden&, const OptionalContentHidden&) = default;
};
struct OptionalContentUnparsed { // the configuration could not be read
    std::string text;
    friend bool operator==(const OptionalContentUnparsed&, const OptionalContentUnparsed&) = default;
};
using OptionalContentResult =
    std::variant<OptionalContentNone, OptionalContentHidden, OptionalContentUnparsed>;

// Inline semantic text (/ActualText, /Alt, /E).
struct SemanticTextInObject {
    std::string text;
    friend bool operator==(const SemanticTextInObject&, const SemanticTextInObject&) = default;
};
struct SemanticTextOnPage {
    std::uint64_t page = 0;
    std::string text;
    friend bool operator==(const SemanticTextOnPage&, const SemanticTextOnPage&) = default;
};
struct SemanticTextNone {
    friend bool operator==(const SemanticTextNone&, const SemanticTextNone&) = default;
};
struct SemanticTextNotProven {
    std::string text;
    friend bool operator==(const SemanticTextNotProven&, const SemanticTextNotProven&) = default;
};
using InlineSemanticText =
    std::variant<SemanticTextInObject, SemanticTextOnPage, SemanticTextNone, SemanticTextNotProven>;

// The sweep of string objects (metadata, labels, name trees) for the removed text.
struct StringSweepNotRun {
    friend bool operator==(const StringSweepNotRun&, const StringSweepNotRun&) = default;
};
struct StringSweepClean {
    friend bool operator==(const StringSweepClean&, const StringSweepClean&) = default;
};
struct StringSweepNotProven {
    friend bool operator==(const StringSweepNotProven&, const StringSweepNotProven&) = default;
};
struct StringSweepFound {
    std::vector<std::optional<std::uint64_t>> pages; // one per hit, at most 256
    friend bool operator==(const StringSweepFound&, const StringSweepFound&) = default;
};
using MetadataLabelMatches =
    std::variant<StringSweepNotRun, StringSweepClean, StringSweepNotProven, StringSweepFound>;

// One entry of the label inventory: where the label is and what kind of label it is.
struct LabelInventoryEntry {
    std::optional<std::uint64_t> page;
    std::uint8_t kind = 0; // the label sweep's LabelKind
    friend bool operator==(const LabelInventoryEntry&, const LabelInventoryEntry&) = default;
};

// The document scan's coverage flags, in the scan's order.
struct ScanFlags {
    bool field_tree_too_deep = false;
    bool xmp_incomplete = false;
    bool attachment_incomplete = false;
    bool attachment_tree_unreadable = false;
    bool cid_text_unmapped = false;
    bool named_encoding_unverified = false;
    bool structure_unstable = false; // the file's objects did not read the same way twice
    bool text_not_verified_as_drawn = false; // some text's font may draw other characters than were read
    friend bool operator==(const ScanFlags&, const ScanFlags&) = default;
};

// State bytes of the structure inspections.
inline constexpr std::uint8_t kStateNothingFound = 0;
inline constexpr std::uint8_t kStateFound = 1;
inline constexpr std::uint8_t kStateNotEstablished = 2;

// Label comparison state.
inline constexpr std::uint8_t kLabelsNotCompared = 0;
inline constexpr std::uint8_t kLabelsClean = 1;
inline constexpr std::uint8_t kLabelsHoldRemovedText = 2;
inline constexpr std::uint8_t kLabelsNotProven = 3;

struct InspectionReport {
    OptionalContentResult optional_content;
    InlineSemanticText inline_semantic_text = SemanticTextNone{};
    std::vector<std::optional<std::string>> region_verdicts;
    std::vector<std::optional<std::string>> byte_search_verdicts;
    std::vector<bool> region_searchable;
    std::vector<bool> region_has_removed_bytes;
    std::vector<SurvivorEvidence> survivor_evidence;
    std::vector<LabelOutcome> label_outcomes;
    std::vector<std::uint64_t> own_label_regions;
    std::vector<engine::RegionInput> report_regions;        // left empty by the battery
    std::vector<std::array<std::string, 3>> report_entries; // left empty by the battery
    std::vector<engine::ReplacementLabel> report_labels;    // left empty by the battery
    std::vector<engine::ReplacementLabel> labels;
    OcrLayerCheck ocr_layer_check;
    std::vector<std::string> form_value_notes;
    // Valued form fields with no placed widget; absent when the inspection could not establish the count
    // (XFA data beside the field tree), and then reported as not inspected.
    std::optional<std::uint64_t> unplaced_valued_fields;
    std::vector<std::uint64_t> image_only_pages;
    std::vector<std::uint64_t> uninspected_pages; // ascending, without repeats
    std::vector<std::uint64_t> unchecked_cover_pages;
    std::vector<std::uint64_t> covered_by_mark_pages;       // text under a dark or opaque mark
    std::vector<std::uint64_t> covered_by_background_pages; // text under a page-sized or white fill
    // Text under glyphs whose filled shape the file does not hold (a font not embedded, a Type 3 glyph).
    std::vector<std::uint64_t> under_unknown_glyph_pages;
    std::vector<std::uint64_t> unscanned_revisions;
    std::vector<saprel::ObjectId> unreferenced_text_objects;
    std::vector<saprel::ObjectId> unreferenced_oversized_streams;
    std::vector<saprel::ObjectId> undrawn_text_streams; // forms and patterns named, never drawn
    std::vector<std::string> unread_surfaces;           // where text or images lie that no reader shows
    std::vector<LabelInventoryEntry> label_inventory; // at most 256
    std::uint64_t label_total = 0;
    std::uint64_t labels_off_page = 0; // labels whose letters and digits no page shows
    bool label_sweep_incomplete = false;
    std::vector<std::uint64_t> visible_pii_pages; // one per uncovered detector hit, repeats kept
    std::vector<std::uint64_t> invisible_text_pages;
    std::optional<DeclaredOcrLayer> declared_ocr_layer;
    std::optional<std::string> signature_identity;
    std::optional<std::string> attachment_finding;
    std::optional<std::string> annotation_finding;
    std::optional<std::string> unknown_annotation_subtype;
    std::optional<std::string> active_content_finding;
    std::optional<std::string> revision_finding;
    std::optional<std::string> thumbnail_finding;
    MetadataLabelMatches metadata_label_matches;
    std::uint64_t metadata_label_total = 0;
    std::uint64_t unreadable_streams = 0;
    bool metadata_absent = false;
    bool piece_info_absent = false;
    ScanFlags scan_flags;
    // What of the file's objects read two ways (scan_flags.structure_unstable), in sentences: at most five,
    // then "and N more".
    std::vector<std::string> structure_findings;
    bool signature_dictionary_present = false;
    std::uint8_t active_content_state = kStateNothingFound;
    std::uint8_t revision_state = kStateNothingFound;
    std::uint8_t comment_state = kStateNothingFound;
    std::uint8_t attachment_state = kStateNothingFound;
    std::uint8_t label_state = kLabelsNotCompared;

    // Facts the audit report reads that the battery itself does not establish; the release pipeline fills
    // them from the engine's output (empty on the check path).
    std::vector<engine::PlacedLabel> declared_labels; // the labels as drawn, with their sizes
    std::vector<engine::ImageRemoval> image_removals;
    std::vector<engine::InlineImagesRemoved> inline_images_removed;
    std::vector<engine::FormRemoval> form_removals;
};

} // namespace redaction_core::inspect
