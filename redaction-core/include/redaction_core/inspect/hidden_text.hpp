#pragma once
// The third phase of the inspection battery: text a reader does not see but a copy or an assistive tool
// exposes. Invisible text (render modes 3 and 7) outside the system's own proven recognised-text layer
// and not over an image, inline /ActualText, /Alt and /E payloads, labels and metadata strings that still
// hold removed text, and whether the page list the inspections used is the whole page tree. Nothing here
// fails: what cannot be read becomes a reason, a skipped page or a "not proven" state.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/inspect/inspection_report.hpp"
#include "saprel/document.hpp"

namespace redaction_core::inspect {

// Inline semantic-text reasons kept before the rest are only counted.
inline constexpr std::size_t kMaxSemanticReasons = 64;
// Label and metadata locations kept.
inline constexpr std::size_t kMaxLabelLocations = 256;
// Decode cap of a Form XObject examined for a hiding render mode.
inline constexpr std::uint64_t kFormTrDecodeLimit = 16777216;

// Pages of the declared layer that the layer check proved: empty unless a layer is declared and the check
// ended with no issue, no unreadable page or stream and a complete page list; then the examined declared
// pages whose content carries the marker. Sorted, without repeats.
std::vector<std::uint64_t> proven_ocr_pages(const OcrLayerCheck& check, const DeclaredOcrLayer* declared);

// True at the first Form XObject (or stream whose /Subtype does not resolve to a name) whose content may set
// an invisible render mode: cut at the decode cap, or holding a Tr token and either unparsable or with an
// invisible Tr operation.
bool forms_may_hide_text(const saprel::PdfDocument& doc);

struct InvisibleText {
    std::vector<std::uint64_t> pages;             // ascending, without repeats
    std::vector<std::uint64_t> uninspected_pages; // pages whose form walk left something unread
};
InvisibleText find_invisible_text(const saprel::PdfDocument& doc, std::span<const std::uint64_t> proven_pages,
                                  bool forms_may_hide);

// The text shows of a page's own content, laid out as the checks above lay them out (fonts a graphics state
// selects included), each with whether a reader is shown it: not when some glyph of it is drawn in an
// invisible render mode outside every image, where no reader shows it (page_shows_unseen: off the page,
// clipped away, transparent, too small, white on white, in the colour beneath it) or under later opaque
// paint (the covered-text check). None when the page's content, forms or paint cannot all be read. Not
// `judged`: the shows alone, none seen, when the page's content can be read.
struct SeenShows {
    std::vector<content::TextShow> shows;
    std::vector<bool> seen; // per show, when judged
};
std::optional<SeenShows> seen_page_shows(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                         bool judged = true);

// /ActualText, /Alt and /E in document dictionaries, in content streams of forms, patterns and glyph
// procedures, and in page content; first match wins, unreadable content makes it "not proven".
InlineSemanticText inspect_inline_semantic_text(const saprel::PdfDocument& doc);

struct LabelSummary {
    std::vector<LabelInventoryEntry> inventory; // at most 256
    std::uint64_t total = 0;
    std::uint64_t off_page = 0; // labels whose letters and digits no page shows
    bool sweep_incomplete = false;
    std::uint8_t state = kLabelsNotCompared;
    MetadataLabelMatches metadata = StringSweepNotRun{};
    std::uint64_t metadata_total = 0;
};
LabelSummary summarise_labels(const saprel::PdfDocument& doc, std::span<const content::RemovedGlyph> removed);

// True when the strict walk of the catalog's page tree finds exactly the pages the inspections used.
bool page_tree_matches_page_list(const saprel::PdfDocument& doc);

// Marks the label sweep incomplete and turns a `none` of the semantic-text answer into "not proven" when
// the page tree holds pages the page list does not.
void apply_page_tree_completeness(const saprel::PdfDocument& doc, InlineSemanticText& semantic,
                                  bool& label_sweep_incomplete);

} // namespace redaction_core::inspect
