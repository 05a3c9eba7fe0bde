#pragma once
// One page read once for both page checks of the document scan: the page scan and the covered-text check
// each parse the page's content, load its fonts and resources and walk its text in the same way, from the
// same document. The document scan runs both checks of a page in one task: the page scan hands what it
// read of a page whose content parsed completely to the covered-text check of the same page, which then
// does not read the page again. The reading goes when the page's task ends.

#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/detect/image_cover.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/page_hit.hpp"
#include "redaction_core/detect/page_scan.hpp"
#include "redaction_core/detect/pii_patterns.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include "saprel/content.hpp"
#include "saprel/document.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace redaction_core::detect {

// What both checks read of one page whose content parsed completely.
struct PageReading {
    saprel::ObjectId page;
    std::vector<saprel::ContentOperation> operations;
    std::shared_ptr<const LoadedFonts> fonts;
    std::vector<saprel::Dictionary> levels; // collect_inherited_resources
    content::ExtGStateFontSelection gs_fonts;
    TextWalk walk; // from the identity matrix and the default text state
};

// The page scan of one page, the `n`th of the page list, into `out`, which holds that page's findings
// alone. When the page's content parsed completely, `reading` (when given) receives what was read of it.
void scan_page(const saprel::PdfDocument& doc, saprel::ObjectId page, std::uint64_t n,
               const PiiPatternSet& patterns, PageScan& out, std::shared_ptr<const PageReading>* reading);
// Adds one page's findings to `out`, pages taken in order.
void join_page_scan(PageScan& out, PageScan& page);

// What the covered-text check finds on one page, in the order the page's checks find it.
struct CoveredPage {
    std::vector<PageHit> covered;
    std::vector<std::uint64_t> unchecked;
    std::vector<std::uint64_t> unknown_glyph;
};

// The covered-text check of one page, the `i`th of the page list. It reads the page itself unless given
// `reading`, the page scan's reading of this page of this document. Image masks are read through `opacity`,
// the check's one reader of this document.
void check_covered_page(const saprel::PdfDocument& doc, saprel::ObjectId page, std::uint64_t i,
                        const PiiPatternSet& patterns, bool separate_unknown_glyphs, CoveredPage& out,
                        std::shared_ptr<const PageReading> reading, ImageOpacityReader& opacity);
// Adds one page's findings to the lists, pages taken in order.
void join_covered_page(CoveredPage& page, std::vector<PageHit>& covered,
                       std::vector<std::uint64_t>& unchecked,
                       std::vector<std::uint64_t>* unknown_glyph_pages);

} // namespace redaction_core::detect
