#pragma once
// The covered-text check: glyphs that a page draws and then hides under later opaque paint, in the page
// content or in an annotation's appearance. Text hidden that way is still in the file for anyone to
// select or extract. Each covered run becomes a PageHit with a cover code grading how strongly the paint
// hides it; pages the check could not finish are listed.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/detect/page_hit.hpp"
#include "redaction_core/detect/pii_patterns.hpp"

#include "saprel/document.hpp"

#include <array>
#include <cstdint>
#include <optional>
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

// Text a reader draws itself inside one of a page's annotations: the value a form field's widget shows
// through the appearance a reader makes for it. `annotation` is the widget's place in the page's /Annots,
// `cells` the glyph-sized boxes the text takes, `colour` its fill in RGB, `background` the widget's own
// fill drawn beneath it, when it has one.
struct DrawnText {
    std::uint64_t annotation = 0;
    std::vector<content::Rect> cells;
    std::array<double, 3> colour{};
    std::optional<std::array<double, 3>> background;
};

// For each text, whether a reader shows some cell of it as nothing: opaque paint of an annotation drawn
// after it covers the cell, or the text lies on a backdrop of its own colour (its background, else the
// last opaque paint beneath it of the page content or of an earlier annotation, else the white page), or
// on paint whose colour is not known. Annotations draw over the page's content, so the content never
// covers them. Every text counts as hidden when the page or its annotations cannot be read.
std::vector<bool> drawn_texts_hidden(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                     std::span<const DrawnText> texts);

// Turns the run into at most one hit (trimmed text with at least two letters or digits) and empties it.
void flush_covered_run(CoveredRun& run, std::uint64_t page, std::vector<PageHit>& covered,
                       const PiiPatternSet& patterns);

} // namespace redaction_core::detect
