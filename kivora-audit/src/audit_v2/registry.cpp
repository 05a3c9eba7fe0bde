/*
 * Holds two fixed tables, one of checks and one of evidence codes, and gives read-only access to
 * them. A caller can take a whole table as a span, or ask for one row by its exact key and get a
 * pointer or null. Both routes hand out the same static storage, so nothing is copied or allocated
 * and the results stay valid for the life of the program. The tables are constants, which means
 * the functions share no mutable state and can be called in any order. The texts are stored as
 * templates or plain sentences, and no filling in takes place here.
 */
#include "kivora_audit/audit_v2/registry.hpp"

#include <array>

namespace kivora_seal::audit_v2 {
namespace {

// Transcribed mechanically from the battery's fixed tables; keep the order.
constexpr std::array<CheckRegistryEntry, 15> registry_rows{{
    {"kivora.check.region-emptiness", "Areas Kivora redacted", std::nullopt, ApplicabilityDerivation::regions,
     CheckClass::mandatory_safety, false},
    {"kivora.check.removed-byte-survivor", "Text Kivora removed", std::nullopt,
     ApplicabilityDerivation::removed_bytes, CheckClass::mandatory_safety, false},
    {"kivora.check.metadata", "Document properties and metadata", std::nullopt,
     ApplicabilityDerivation::always, CheckClass::mandatory_safety, false},
    {"kivora.check.optional-content", "Hidden layers", std::nullopt, ApplicabilityDerivation::always,
     CheckClass::mandatory_safety, false},
    {"kivora.check.embedded-files", "Attached files", std::nullopt, ApplicabilityDerivation::always,
     CheckClass::mandatory_safety, false},
    {"kivora.check.active-content", "Scripts, automatic actions and links", std::nullopt,
     ApplicabilityDerivation::always, CheckClass::mandatory_safety, false},
    {"kivora.check.incremental-revisions", "Earlier versions saved inside the file", std::nullopt,
     ApplicabilityDerivation::always, CheckClass::mandatory_safety, false},
    {"kivora.check.thumbnails", "Page thumbnails", std::nullopt, ApplicabilityDerivation::always,
     CheckClass::mandatory_safety, false},
    {"kivora.check.annotations", "Comments and annotations", std::nullopt, ApplicabilityDerivation::always,
     CheckClass::mandatory_safety, false},
    {"kivora.check.form-values", "Form field values", "Form fields: none in this file",
     ApplicabilityDerivation::form_surface, CheckClass::mandatory_safety, false},
    {"kivora.check.page-text-coverage", "Text on every page", std::nullopt, ApplicabilityDerivation::always,
     CheckClass::mandatory_safety, false},
    {"kivora.check.semantic-content", "Accessibility and alternate text",
     "Accessibility tags and alternate text: none in this file", ApplicabilityDerivation::semantic_surface,
     CheckClass::mandatory_safety, false},
    {"kivora.check.detection-profile", "Detection profile",
     "Detection profile: none was requested for this file", ApplicabilityDerivation::detection_profile,
     CheckClass::advisory_judgment, true},
    {"kivora.check.cover-without-removal", "Text still under black or white boxes", std::nullopt,
     ApplicabilityDerivation::always, CheckClass::mandatory_safety, false},
    {"kivora.check.ocr-layer", "Searchable text Kivora recognised on scanned pages",
     "Searchable text on scanned pages: none in this file", ApplicabilityDerivation::ocr_layer,
     CheckClass::mandatory_safety, false},
}};

// Braced names in the sentences are slots that nothing here fills: {count} stands in three rows,
// {was} only in inline_image_removed_whole, and {from_pages} and {found_at} only in
// removed_text_recoverable. {on_pages} is written straight after the preceding word or slot, with
// no space, so an empty replacement still reads well: "The file has links{on_pages}. They were not
// followed." becomes "The file has links. They were not followed." A non-empty replacement
// therefore has to bring its own leading space. Rows in the no_sentence category carry an empty
// string, so code that prints sentences has to look at the category or the text first.
constexpr std::array<EvidenceCodeEntry, 71> evidence_rows{{
    {"metadata_present", EvidenceCategory::information,
     "The file has document properties or metadata, such as an author or a title. A check does not remove "
     "them."},
    {"hyperlinks_present", EvidenceCategory::information,
     "The file has links{on_pages}. They were not followed."},
    {"sensitive_text_visible", EvidenceCategory::information,
     "Sensitive-looking text is visible{on_pages} ({count})."},
    {"detector_residual_identifier", EvidenceCategory::needs_review,
     "Kivora's detector still finds possible identifiers in the redacted file{on_pages} ({count}). A person "
     "needs to review the file before it is sent."},
    {"prior_revision_present", EvidenceCategory::needs_review,
     "The file keeps an earlier version of itself, which a recipient can recover."},
    {"unreferenced_object_text_present", EvidenceCategory::needs_review,
     "The file stores text that nothing in it uses or shows, usually left over from an earlier save, which a "
     "recipient can recover."},
    {"comments_present", EvidenceCategory::needs_review,
     "The file has comments or other markup annotations{on_pages}."},
    {"attachments_present", EvidenceCategory::needs_review,
     "The file has attached files. Their contents were not checked."},
    {"alternate_text_present", EvidenceCategory::needs_review,
     "The file has alternate or replacement text for screen readers{on_pages}. It is not shown on the page, "
     "so read it before sending."},
    {"labels_present", EvidenceCategory::needs_review,
     "The file has bookmark titles, form-field tooltips, tag titles or link descriptions{on_pages}. They are "
     "not shown on the page, so read them before sending."},
    {"raster_only_page", EvidenceCategory::needs_review,
     "Page content is an image only{on_pages}, so any text there was not read."},
    {"invisible_text_without_image", EvidenceCategory::needs_review,
     "The file has text{on_pages} that is not shown and is not part of a scanned image. Anyone can copy it "
     "out. Select all the text to read it, or remove it, before sending."},
    {"text_under_light_or_page_cover", EvidenceCategory::needs_review,
     "Text is still in the file under a white box or a page-sized fill{on_pages}. Look at whether it should "
     "be there."},
    {"undecodable_cid_glyphs", EvidenceCategory::needs_review,
     "Some characters could not be decoded to text, so they were not read."},
    {"text_recoverable_under_cover", EvidenceCategory::problem,
     "Text is still in the file under a painted box{on_pages}. Anyone can copy it out."},
    {"semantic_text_payload_present", EvidenceCategory::problem,
     "The file has hidden alternate or replacement text{on_pages}."},
    {"redacted_text_in_label", EvidenceCategory::problem,
     "Text that was redacted is still in a bookmark, label or other text in the file."},
    {"label_text_not_compared", EvidenceCategory::problem,
     "The file has bookmark titles, form-field tooltips, tag titles or link descriptions that were not "
     "compared with the redacted text."},
    {"layer_hidden_by_default", EvidenceCategory::problem,
     "The file has a layer that is hidden when it opens."},
    {"unplaced_valued_field", EvidenceCategory::problem,
     "A form field holds a value that is not shown on any page."},
    {"active_content_check_failed", EvidenceCategory::problem,
     "The file has a script, an automatic action or another action that is not a plain link."},
    {"embedded_files_check_failed", EvidenceCategory::problem,
     "The file has attached-file structures Kivora could not read or classify."},
    {"annotations_check_failed", EvidenceCategory::problem,
     "The file has an annotation Kivora could not read, or of a kind it does not review."},
    {"incremental_revisions_check_failed", EvidenceCategory::problem,
     "Kivora could not prove the file holds a single version of itself."},
    {"thumbnails_check_failed", EvidenceCategory::problem,
     "The file carries page thumbnails, which can show content that was changed later."},
    {"inspection_disagreement", EvidenceCategory::problem,
     "Two of Kivora's own inspections disagreed, so this part is not trusted."},
    {"info_or_xmp_present", EvidenceCategory::problem, "Document properties or metadata remain in the file."},
    {"catalog_piece_info_present", EvidenceCategory::problem,
     "Application data (/PieceInfo) remains in the file."},
    {"signature_identity_field_present", EvidenceCategory::problem,
     "A signature still names its signer in plain text."},
    {"region_content_remains_or_unverifiable", EvidenceCategory::problem,
     "Content remains under an area Kivora redacted{on_pages}."},
    {"declared_label_not_found", EvidenceCategory::not_checked,
     "A replacement label does not match what the report records{on_pages}, so the area under it could not "
     "be checked."},
    {"declared_label_ambiguous", EvidenceCategory::not_checked,
     "A replacement label is drawn more than once{on_pages}, so the area under it could not be checked."},
    {"declared_label_excluded", EvidenceCategory::information,
     "Some areas Kivora redacted carry a replacement label{on_pages}."},
    {"image_removed_whole", EvidenceCategory::information,
     "A redacted area met an image that could not be redacted precisely{on_pages}, so the whole image was "
     "removed."},
    {"inline_image_removed_whole", EvidenceCategory::information,
     "{count}{on_pages} {was} removed whole. Kivora removes every inline image on a page with a redacted "
     "area, and the saved page was checked to hold none."},
    {"form_removed_whole", EvidenceCategory::information,
     "A redacted area met a form (a reusable block of page content){on_pages}, so the whole form was "
     "removed, including anything in it outside the redacted area."},
    {"declared_ocr_layer_consistent", EvidenceCategory::information,
     "Searchable text Kivora recognised on scanned pages{on_pages} matches the sealed report. It is "
     "invisible text Kivora wrote, not text from the original document."},
    {"ocr_layer_rule1_sequence_count", EvidenceCategory::not_checked,
     "Searchable text on scanned pages{on_pages} is not where the report says it is, so it could not be "
     "checked."},
    {"ocr_layer_rule2_grammar", EvidenceCategory::not_checked,
     "Searchable text on scanned pages{on_pages} is not written the way Kivora writes it, so it could not be "
     "checked."},
    {"ocr_layer_rule3_assertion_mismatch", EvidenceCategory::not_checked,
     "Searchable text on scanned pages{on_pages} names a different recogniser from the report, so it could "
     "not be checked."},
    {"ocr_layer_rule4_text_mismatch", EvidenceCategory::not_checked,
     "Searchable text on scanned pages{on_pages} does not match the text the report records, so it could not "
     "be checked."},
    {"ocr_layer_rule5_glyph_placement", EvidenceCategory::not_checked,
     "Searchable text on scanned pages{on_pages} reaches a redacted area or the page edge, so it could not "
     "be checked."},
    {"ocr_layer_rule6_assertion_malformed", EvidenceCategory::not_checked,
     "The report's description of the text recogniser is malformed, so the searchable text on scanned pages "
     "could not be checked."},
    {"ocr_layer_page_unreadable", EvidenceCategory::not_checked,
     "A page{on_pages} could not be read, so its searchable text could not be checked."},
    {"removed_text_recoverable", EvidenceCategory::problem,
     "Text you removed{from_pages} can still be found{found_at}."},
    {"removed_text_found_on_page", EvidenceCategory::no_sentence, ""},
    {"removed_text_found_off_page", EvidenceCategory::no_sentence, ""},
    {"removed_text_location_unknown", EvidenceCategory::no_sentence, ""},
    {"removed_text_in_string_object", EvidenceCategory::problem,
     "Text that was redacted is still stored elsewhere in the file, outside the page."},
    {"page_content_unreadable", EvidenceCategory::not_checked,
     "Page content could not be read{on_pages}, so its text was not checked."},
    {"embedded_stream_unreadable", EvidenceCategory::not_checked,
     "Some content drawn by form objects or annotation appearances could not be read, so its text was not "
     "checked."},
    {"attachment_unreadable", EvidenceCategory::not_checked,
     "An attached file could not be fully read, so it was not checked."},
    {"xmp_stream_unreadable", EvidenceCategory::not_checked,
     "The file's hidden metadata block could not be fully read, so it was not checked."},
    {"acroform_tree_unscanned", EvidenceCategory::not_checked,
     "Some form fields are nested too deeply to read, so their values were not checked."},
    {"survivor_scan_failed", EvidenceCategory::not_checked,
     "Text under boxes could not be checked{on_pages}."},
    {"unverified_type0_codespace", EvidenceCategory::not_checked,
     "A font's character encoding could not be verified, so some text may not have been read correctly."},
    {"glyphs_not_verified_as_drawn", EvidenceCategory::not_checked,
     "Some text is in a font that may draw other characters than the text read from it, so what the page "
     "shows was not checked."},
    {"prior_revision_unscanned", EvidenceCategory::not_checked,
     "An earlier version saved inside the file could not be read."},
    {"unreferenced_object_unreadable", EvidenceCategory::not_checked,
     "Some of what the file holds but nothing in it uses could not be read."},
    {"optional_content_config_unreadable", EvidenceCategory::not_checked,
     "The file's layer settings could not be read."},
    {"object_graph_ambiguous", EvidenceCategory::not_checked,
     "The file's structure can in places be read in more than one way, so hidden content (layers, "
     "attachments, comments, actions, thumbnails, form values, alternate text and metadata) could not be "
     "checked."},
    {"semantic_text_stream_unreadable", EvidenceCategory::not_checked,
     "Some alternate text could not be read."},
    {"labels_uninspectable", EvidenceCategory::not_checked,
     "Some bookmarks, form-field labels, tags or link descriptions could not be read."},
    {"string_sweep_incomplete", EvidenceCategory::not_checked,
     "Text stored elsewhere in the file could not all be searched for the redacted text."},
    {"label_comparison_incomplete", EvidenceCategory::not_checked,
     "Labels could not be fully compared with the redacted text."},
    {"applicability_not_established", EvidenceCategory::not_checked,
     "Kivora could not tell whether part of this check applies to the file."},
    {"no_region_byte_searched", EvidenceCategory::not_checked, "Removed text was not searched for."},
    {"region_not_byte_searched", EvidenceCategory::not_checked,
     "Removed text was not searched for in some areas{on_pages}."},
    {"detection_profile_coverage_not_recorded", EvidenceCategory::not_checked,
     "No detection profile coverage is recorded."},
    {"detector_scan_incomplete", EvidenceCategory::needs_review,
     "Kivora's detector could not read part of the redacted file{on_pages}, so identifiers may remain there. "
     "A person needs to review the file before it is sent."},
    {"inspection_completed", EvidenceCategory::no_sentence, ""},
}};

} // namespace

// The span covers all 15 rows in table order, so a caller that walks it sees region-emptiness
// first and ocr-layer last. The array size is written by hand: one row too many does not compile,
// but raising the size without adding a row does, and leaves a value-initialised entry at the end
// that this span and the lookup below would both visit. Change the size and the rows together.
std::span<const CheckRegistryEntry> check_registry() {
    return registry_rows;
}

// Rows of one category are not kept together, so position says nothing reliable about it. For
// example, declared_label_excluded is information although the rows just before it are
// not_checked, and detector_scan_incomplete is needs_review although it follows a run of
// not_checked rows. Read the category from the row itself. The size of 71 has to move with the
// number of rows, as for the check table.
std::span<const EvidenceCodeEntry> evidence_codes() {
    return evidence_rows;
}

// Finds a check by a linear scan that stops at the first equal id. The ids in the table are
// distinct, so the order of the rows does not affect which one is found; if a duplicate were
// added, the later row could be reached through check_registry() but not from here. The argument
// is compared and not kept, so a view of a temporary string is fine as long as it lives through
// the call.
const CheckRegistryEntry* find_registry_check(std::string_view id) {
    // The loop variable has to stay a reference. With a plain copy, the address returned below
    // would belong to a local object that is gone once the function returns, instead of to the
    // static table row.
    for (const auto& row : registry_rows) {
        // The comparison covers the full string and respects case. "kivora.check.metadata" matches
        // the third row after two failed comparisons, while "metadata" or "Kivora.check.metadata"
        // matches nothing, because no prefix is added and no case is folded.
        if (row.id == id) {
            return &row;
        }
    }
    // An unknown id, including an empty one, ends up here after all rows have been compared. Null
    // is the sole sign of a miss, with no error text or fallback row, so callers need to test the
    // pointer before they read through it.
    return nullptr;
}

// Works like find_registry_check, but on the evidence table and its code field. Codes carry no
// "kivora.check." prefix, so the two key sets do not overlap and an id passed here by mistake
// gives null rather than a wrong row. The cost grows with the position of the row:
// "metadata_present" is found at the first comparison, "inspection_completed" at the
// seventy-first.
const EvidenceCodeEntry* lookup_evidence_code(std::string_view code) {
    for (const auto& row : evidence_rows) {
        // A match does not mean there is something to print. "removed_text_found_on_page" is a
        // known code and yields a row, but that row has the no_sentence category and an empty
        // sentence.
        if (row.code == code) {
            return &row;
        }
    }
    // Null means that the code is not in the table, which is a different answer from a row in the
    // no_sentence category. Callers that treat the two alike would lose the difference between an
    // unknown code and a known one that has no wording.
    return nullptr;
}

} // namespace kivora_seal::audit_v2
