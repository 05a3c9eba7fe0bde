#pragma once
// run_redaction: the engine's single entry. One call turns the caller's PDF bytes and a request (regions,
// replacement labels, options, a timestamp text, qpdf settings, an optional recognised-text layer) into a
// verified EngineOutput, or refuses with one EngineError and writes nothing.
//
// The caller's bytes are never edited. They are copied into a private working folder
// ("kivora-redact-<pid>-<n>-<random>", created fresh with mode 0700 under the user's private temporary
// base, never reused), described by qpdf without decoding, bounded by the expansion guard, normalised by
// qpdf, loaded, edited page by page and then document-wide, saved, rewritten by qpdf, re-read, verified
// and handed back. The normalising run goes beside the description and the guard (it reads only the
// copy, and is bounded as every qpdf run is); its output is used only once the guard has passed, and a
// refusal before then stops it. The verification's qpdf expansion likewise goes beside its own checks. The bytes verified are the bytes returned: final.pdf is read once, and a file that
// changes while it is verified is refused. Every way out removes the working folder.
//
// The helpers below are the pipeline's own small pieces, exposed for the tests.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/analysis/ocr_layer.hpp"
#include "redaction_core/analysis/records.hpp"
#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/engine_error.hpp"
#include "redaction_core/inspect/content_parse.hpp"
#include "redaction_core/labels/scrub.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/content.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

// The identifier under which the working folders live in the user's private temporary base.
inline constexpr std::string_view kEngineTempFolderId = "app.kivora";

// Redacts `input`. `ocr_layer` is null for a plain redaction. Labels name regions by index; at most one
// label per region.
std::expected<EngineOutput, EngineError> run_redaction(std::span<const std::uint8_t> input,
                                                       std::span<const RegionInput> regions,
                                                       const qpdf::QpdfSettings& settings,
                                                       std::string_view timestamp,
                                                       const RedactionOptions& options,
                                                       std::span<const ReplacementLabel> labels,
                                                       const OcrLayerInput* ocr_layer);

// --- Helpers ------------------------------------------------------------------------------------------

// The labels checked against the regions and sized: the placed labels in ascending region index and the
// counts, or the first refusal (a label naming no region, two labels naming one region, a labelled region
// without a usable size), labels taken in request order.
struct SizedLabels {
    std::vector<PlacedLabel> placed;
    std::uint64_t unencodable = 0;
    std::uint64_t overflow = 0;
};
std::expected<SizedLabels, EngineError> check_and_size_labels(std::span<const RegionInput> regions,
                                                              std::span<const ReplacementLabel> labels);

// The page of every region, in request order (unsorted, duplicates kept).
std::vector<std::uint64_t> region_page_list(std::span<const RegionInput> regions);

// One region as the content rewriter receives it: the spanned rectangle, smaller ends first; an axis whose
// far end is NaN collapses to its start.
content::RegionRect region_rect(std::uint64_t index, const RegionInput& region);

// A page that carries at least one region, with its regions in request order.
struct RegionMapPage {
    std::uint64_t page = 0;
    std::vector<content::RegionRect> regions;
};
// The pages below `page_count` that carry a region, ascending.
std::vector<RegionMapPage> build_region_map(std::span<const RegionInput> effective, std::uint64_t page_count);

// The page's content streams decoded and parsed as one.
inspect::ContentParse page_content_operations(const saprel::PdfDocument& doc, saprel::ObjectId page);

// Operations whose operator is BI, ID or EI; and those whose operator is BI.
std::uint64_t count_inline_image_operators(std::span<const saprel::ContentOperation> operations);
std::uint64_t count_inline_image_starts(std::span<const saprel::ContentOperation> operations);

// The BI, ID and EI operations left on the page with zero-based index `page` of a reloaded output, or why
// they could not be counted.
std::expected<std::uint64_t, std::string> recount_inline_images(const saprel::PdfDocument& doc,
                                                                std::uint64_t page);

// The annotations the pages list: the entries of each page's /Annots array that are dictionaries, an array
// object that several pages share counted once.
std::uint64_t count_page_annotations(const saprel::PdfDocument& doc, std::span<const saprel::ObjectId> pages);

// The refusal of a redacted document that kept fewer pages, or fewer annotations, than the redaction
// explains (`kept` of `expected`); none when nothing is missing.
std::optional<EngineError> lost_structure_error(std::uint64_t pages_kept, std::uint64_t pages_expected,
                                                std::uint64_t annotations_kept,
                                                std::uint64_t annotations_expected);

// "1 inline image", "{} inline images".
std::string inline_image_phrase(std::uint64_t count);

// A failure to write edited.pdf: Pdf "save edited: {}".
EngineError map_save_error(std::string_view system_message);

// The output loaded from the bytes of final.pdf, or "output not readable: {}".
std::expected<saprel::PdfDocument, std::string> reload_output_document(std::span<const std::uint8_t> bytes);

// The disclosure of a label scrub, none when nothing was removed.
std::optional<std::string> summarize_label_scrub(const labels::ScrubCounts& counts);

// The disclosure of the annotations and form fields removed under regions, none when there were none.
std::optional<std::string> annotation_removal_disclosure(std::uint64_t annotations, std::uint64_t fields);

// One entry per effective region, in request order: "fail" with the region's failure text, or "pass".
// `failures` has one element per region (missing elements count as passed).
std::vector<AuditEntry> build_audit_entries(std::span<const RegionInput> effective,
                                            std::span<const std::optional<std::string>> failures,
                                            std::string_view timestamp);

// The finding of a hidden-content check of category 0..9 that failed with `text`.
EngineFinding hidden_check_finding(std::uint8_t category, std::string_view text);

// The recognised-text layer as recorded in the engine output.
OcrLayerRecord clone_ocr_declaration(const PreparedOcrLayer& layer);

} // namespace redaction_core::engine
