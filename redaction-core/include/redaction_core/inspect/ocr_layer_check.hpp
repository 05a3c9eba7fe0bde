#pragma once
// The check of a recognised-text layer in an output file: the layer must be exactly what the report
// declares (one marker stream on each examined page, none elsewhere), follow the layer's grammar and
// re-serialise to the same bytes, carry the declared words and digest, and keep every drawn glyph inside
// the page box and clear of the page's redaction regions. Nothing here fails: problems become issues.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "redaction_core/analysis/records.hpp"
#include "saprel/document.hpp"

namespace redaction_core::inspect {

enum class OcrIssueScope : std::uint64_t { Document = 0, Page = 1 };

struct OcrLayerIssue {
    OcrIssueScope scope = OcrIssueScope::Document;
    std::uint64_t page = 0; // zero-based; meaningful for page scope
    // 1 placement, 2 grammar or bytes, 3 properties, 4 count or digest, 5 geometry, 6 assertion
    std::uint8_t code = 0;

    friend auto operator<=>(const OcrLayerIssue&, const OcrLayerIssue&) = default;
};

struct OcrLayerCheck {
    std::vector<OcrLayerIssue> issues;           // sorted, without repeats
    std::vector<std::uint64_t> marker_pages;     // ascending
    std::vector<std::uint64_t> unreadable_pages; // ascending
    std::uint64_t unreadable_streams = 0;
    std::uint64_t verified_words = 0;
    bool page_list_incomplete = false;
};

// Whether the bytes hold the name token /KivoraOCR (# escapes honoured). Byte-level: strings and comments
// are not skipped.
bool has_ocr_marker(std::string_view bytes);

// `declared` is the report's layer, or null when it declares none. Regions with a negative extent are taken
// as the rectangle they span.
OcrLayerCheck check_ocr_layer(const saprel::PdfDocument& doc, std::span<const engine::RegionInput> regions,
                              const engine::OcrLayerRecord* declared);

} // namespace redaction_core::inspect
