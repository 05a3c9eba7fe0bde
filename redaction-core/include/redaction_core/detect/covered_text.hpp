#pragma once
// The covered-text check: glyphs that a page draws and then hides under later opaque paint, in the page
// content or in an annotation's appearance. Text hidden that way is still in the file for anyone to
// select or extract. Each covered run becomes a PageHit with a cover code grading how strongly the paint
// hides it; pages the check could not finish are listed.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/detect/page_hit.hpp"
#include "redaction_core/detect/pii_patterns.hpp"

#include "saprel/document.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace redaction_core::detect {

// Most annotations of one page whose appearances are interpreted; a page with more is left unchecked.
inline constexpr std::size_t kMaxCoverAnnotations = 512;

// The text gathered for the next covered-text hit.
struct CoveredRun {
    std::string bytes;
    std::vector<content::Rect> boxes;
    std::uint8_t code = kNoCoverCode; // unset
};

// Runs the check over the listed pages (index = position in `pages`), appending covered runs in page and
// drawing order and the indices of pages it could not finish (possibly repeated, unsorted). The pages where
// a glyph of a shape that is not known fills over earlier text go to `unknown_glyph_pages` (ascending), or,
// without that list, to the unchecked pages.
void check_covered_text(const saprel::PdfDocument& doc, std::span<const saprel::ObjectId> pages,
                        const PiiPatternSet& patterns, std::vector<PageHit>& covered,
                        std::vector<std::uint64_t>& unchecked_pages,
                        std::vector<std::uint64_t>* unknown_glyph_pages = nullptr);

// Turns the run into at most one hit (trimmed text with at least two letters or digits) and empties it.
void flush_covered_run(CoveredRun& run, std::uint64_t page, std::vector<PageHit>& covered,
                       const PiiPatternSet& patterns);

} // namespace redaction_core::detect
