#pragma once
// SharedFont: a loaded font held by text states, snapshots and font maps. The record is immutable once
// loaded, so copies share it instead of duplicating its tables (a composite font may hold over 100 000
// widths and texts); q, Do and Tf then cost the same however large the font and however often a stream
// repeats them. Never null: a default-constructed handle holds the default font.

#include "redaction_core/font/font.hpp"

#include <memory>

namespace redaction_core::content {

class SharedFont {
public:
    // The default font.
    SharedFont();
    explicit SharedFont(font::Font font);
    // A null pointer gives the default font.
    explicit SharedFont(std::shared_ptr<const font::Font> font);

    const font::Font& get() const noexcept { return *font_; }
    const font::Font& operator*() const noexcept { return *font_; }
    const font::Font* operator->() const noexcept { return font_.get(); }

    // True when both handles hold the same record.
    bool same_record(const SharedFont& other) const noexcept { return font_ == other.font_; }

private:
    std::shared_ptr<const font::Font> font_;
};

// The shared default font record (one per process).
const SharedFont& shared_default_font();

} // namespace redaction_core::content
