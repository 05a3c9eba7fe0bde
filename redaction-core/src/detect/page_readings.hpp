#pragma once
// A page read once for both page checks of one document scan: the page scan and the covered-text check
// each parse the page's content, load its fonts and resources and walk its text in the same way, from the
// same document. The page scan keeps what it read of a page whose content parsed completely, and the
// covered-text check takes it instead of reading the page again.

#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include "saprel/content.hpp"
#include "saprel/document.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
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

// Most glyph entries the kept readings hold at once (a glyph entry is about 150 bytes): past it a page is
// not kept and the covered-text check reads it again, so a large document is never held whole.
inline constexpr std::size_t kKeptReadingGlyphs = 262144;

// The readings of one document's pages, by their place in the page list. Safe to use from several threads.
class PageReadings {
public:
    explicit PageReadings(const saprel::PdfDocument& doc) : doc_(&doc) {}

    // Whether the readings are of this document (the same object, which must stay unchanged meanwhile).
    bool of(const saprel::PdfDocument& doc) const { return &doc == doc_; }

    void keep(std::size_t index, std::shared_ptr<const PageReading> reading) {
        std::size_t glyphs = 0;
        for (const content::TextShow& show : reading->walk.shows)
            glyphs += show.glyphs.size();
        std::lock_guard lock(mutex_);
        if (glyphs > kKeptReadingGlyphs - kept_glyphs_) return;
        kept_glyphs_ += glyphs;
        kept_.insert_or_assign(index, Kept{std::move(reading), glyphs});
    }

    // The reading kept of the page at `index` when it is of that page; it is kept no longer.
    std::shared_ptr<const PageReading> take(std::size_t index, saprel::ObjectId page) {
        std::lock_guard lock(mutex_);
        const auto it = kept_.find(index);
        if (it == kept_.end()) return nullptr;
        Kept kept = std::move(it->second);
        kept_.erase(it);
        kept_glyphs_ -= kept.glyphs;
        if (kept.reading->page != page) return nullptr;
        return std::move(kept.reading);
    }

private:
    struct Kept {
        std::shared_ptr<const PageReading> reading;
        std::size_t glyphs = 0;
    };
    const saprel::PdfDocument* doc_;
    std::mutex mutex_;
    std::unordered_map<std::size_t, Kept> kept_;
    std::size_t kept_glyphs_ = 0;
};

} // namespace redaction_core::detect
