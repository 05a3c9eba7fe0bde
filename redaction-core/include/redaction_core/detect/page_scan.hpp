#pragma once
// The personal-data scan of every page's visible text: each match with its kind, text, page and box and
// whether later paint hides it, together with the account a detection result needs to be honest about
// coverage: pages read only in part or not at all, pages that draw raster images (with how much real
// text they carry), and fonts or glyph codes whose text is not fully understood.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/detect/page_hit.hpp"
#include "redaction_core/detect/pii_patterns.hpp"

#include "saprel/content.hpp"
#include "saprel/document.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace redaction_core::detect {

struct PageScan {
    std::vector<PageHit> hits; // page order; within a page, the matcher's order
    // Pages whose content was not read completely; when the page list itself is incomplete, it starts
    // with the number of pages found.
    std::vector<std::uint64_t> unscanned_pages;
    std::vector<std::uint64_t> raster_pages;                 // pages whose content draws images
    std::map<std::uint64_t, std::uint64_t> raster_page_text; // raster page -> visible UTF-16 units
    std::set<std::string> font_names; // fonts whose drawn glyphs may show other characters than their text
    bool unmapped_text = false;       // some glyph carried the unmapped flag
    bool text_map_disagrees = false;  // some glyph's text names another character than its glyph
    bool unverified_fonts = false;    // some page's fonts were unresolved or had an untrusted encoding
};

// Most decoded bytes of one form entered by the raster test, and its deepest form level.
inline constexpr std::uint64_t kRasterFormDecodeLimit = 16777216; // 16 MiB
inline constexpr std::uint64_t kRasterFormMaxDepth = 3;

// Runs the personal-data patterns over every page's text. Never fails.
PageScan scan_pages(const saprel::PdfDocument& doc, const PiiPatternSet& patterns);

// True when the operations draw (or may draw) a raster image: an inline image, an image or unknown
// XObject, or a form that does, and whatever cannot be resolved or entered.
bool content_draws_images(const saprel::PdfDocument& doc, std::span<const saprel::Dictionary> levels,
                          std::span<const saprel::ContentOperation> operations, std::uint64_t depth,
                          std::set<saprel::ObjectId>& visited);

// None for no boxes; otherwise the first box widened by every further box (NaN coordinates of the further
// boxes ignored).
std::optional<content::Rect> rect_union(std::span<const content::Rect> boxes);

} // namespace redaction_core::detect
