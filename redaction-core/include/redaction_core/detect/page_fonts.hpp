#pragma once
// A page's inherited resource dictionaries and the fonts they name, with the small resolving readers the
// detection code uses for numbers and dictionaries. Nothing here fails: unreadable pieces are skipped or
// stand in as the default font, and `unresolved` tells the caller the text may be incomplete.

#include "redaction_core/detect/text_walk.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace redaction_core::detect {

struct LoadedFonts {
    FontMap fonts;
    // A /Font entry exists but does not resolve to a dictionary, or a page's resources cannot be read.
    // Fonts that exist but fail to load are not counted here: they stand in the map as the default font.
    bool unresolved = false;
};

// While one is alive, load_resource_fonts and load_page_fonts load each font named by a reference of its
// document once: every later reference to the same object number and generation within that document gets
// the same loaded record. Fonts written directly in a dictionary, and other documents, are loaded as
// before. The document must stay unchanged and alive while the memo is; the memo may be used from several
// threads at once. A second memo made for a document that already has one adds nothing.
class FontMemo {
public:
    explicit FontMemo(const saprel::PdfDocument& doc);
    ~FontMemo();
    FontMemo(const FontMemo&) = delete;
    FontMemo& operator=(const FontMemo&) = delete;

    const saprel::PdfDocument& document() const noexcept { return *doc_; }

    // The font at `id` (whose dictionary is `font_dict`), loaded on first use.
    SharedFont font(saprel::ObjectId id, const saprel::Dictionary& font_dict);

private:
    const saprel::PdfDocument* doc_;
    bool registered_ = false;
    std::mutex mutex_;
    std::map<saprel::ObjectId, SharedFont> fonts_;
};

// Most page-tree objects visited for a page's resources: the page and 64 ancestors.
inline constexpr std::size_t kMaxResourceLevels = 65;

// Copies of the page's /Resources dictionary and of each ancestor's along /Parent, nearest first (at most
// 65 objects visited; a /Parent cycle ends the walk).
std::vector<saprel::Dictionary> collect_inherited_resources(const saprel::PdfDocument& doc,
                                                            saprel::ObjectId page);

// The fonts of one resource dictionary's /Font map, each loaded by load_font.
LoadedFonts load_resource_fonts(const saprel::PdfDocument& doc, const saprel::Dictionary& resources);

// Every font a page can name, nearer resource levels winning, each loaded once.
LoadedFonts load_page_fonts(const saprel::PdfDocument& doc, saprel::ObjectId page);

// An Integer (exactly, not through single precision) or a Real, after following a Reference.
std::optional<double> object_as_number(const saprel::PdfDocument& doc, const saprel::PdfObject& object);

// The object after following a Reference, read as a 32-bit float; none when it does not resolve or is not a
// number.
std::optional<float> resolved_number(const saprel::PdfDocument& doc, const saprel::PdfObject& object);

// resolved_number of each element, widened; elements that give none are skipped.
std::vector<double> collect_array_numbers(const saprel::PdfDocument& doc,
                                          std::span<const saprel::PdfObject> elements);

// For each level in order, a copy of its /XObject dictionary (followed through a Reference); levels without
// one are skipped.
std::vector<saprel::Dictionary> xobject_dictionaries(const saprel::PdfDocument& doc,
                                                     std::span<const saprel::Dictionary> levels);

// The object when it is a Dictionary.
std::optional<saprel::Dictionary> as_dictionary(const saprel::PdfObject* object);

} // namespace redaction_core::detect
