#pragma once
// Fonts a page's rewritten content no longer draws with: after a rewrite took away every glyph a font
// showed on a page, its selections stay only to set the size the remaining spacing numbers are measured
// in. They are pointed at a plain stand-in installed on the page, so that the font (with its names, its
// program and its text map) and the name it is filed under are used by nothing and leave the resources.

#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/engine_error.hpp"
#include "saprel/content.hpp"
#include "saprel/document.hpp"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace redaction_core::engine {

// Codes shown with one font: a simple font's one-byte codes by flag, a composite font's codes (as its
// encoding's code-space ranges split the strings) by value.
struct CodeValues {
    std::bitset<256> one_byte;
    std::set<std::uint32_t> composite;

    bool any() const { return one_byte.any() || !composite.empty(); }
    bool contains(std::uint32_t code) const {
        return (code < 256 && one_byte.test(code)) || composite.contains(code);
    }
    void add(const CodeValues& other);
    void remove(const CodeValues& other);
};

// What some content draws with each font name (the name's bytes, no slash): the codes of every string a
// text show shows while the name is selected (split by the font's encoding where `fonts` knows the name
// as a composite font, else one byte a code), and whether a glyph is drawn with it, or a Do while it is
// selected draws something that may show text in the font it inherits.
struct FontUse {
    CodeValues codes;
    bool draws = false;
};
using FontUses = std::map<std::string, FontUse, std::less<>>;
FontUses font_uses(std::span<const saprel::ContentOperation> operations,
                   const detect::FontMap* fonts = nullptr);

// Points every Tf of `operations` that selects a font which draws in `before` and no longer in `after`
// (the uses of `operations`) at a stand-in font installed among the page's own fonts: one of vertical
// writing for a font of vertical writing, whose spacing numbers move the pen down the page. Fails only
// when the page's resources cannot be copied, leaving `operations` unchanged.
std::expected<void, EngineError> retire_unshown_fonts(saprel::PdfDocument& doc, saprel::ObjectId page,
                                                      const FontUses& before, const FontUses& after,
                                                      std::vector<saprel::ContentOperation>& operations,
                                                      const detect::FontMap& fonts);

// Codes by font object.
using FontCodes = std::map<saprel::ObjectId, CodeValues>;

// Adds to `retired` the codes each font of the page showed before a rewrite (`before`) and no longer
// shows after it (`after`), under the font object the page's nearest font map names.
void note_retired_codes(const saprel::PdfDocument& doc, saprel::ObjectId page, const FontUses& before,
                        const FontUses& after, const detect::FontMap& fonts, FontCodes& retired);

// For each font of `retired` that nothing else selects by other means (a graphics state's /Font, an
// interactive form's default resources): the retired codes that no content of the document shows with
// the font any more lose their text map entry (a simple or a Type 0 font) and their /Differences name (a
// Type 3 font also its glyph procedure, when no other code names it): in code order they would spell the
// removed text. Content that
// may borrow fonts from whoever draws it and shows text, or content that cannot be read, leaves every font
// as it is. Answers the number of codes taken out.
std::size_t forget_retired_codes(saprel::PdfDocument& doc, std::span<const saprel::ObjectId> pages,
                                 const FontCodes& retired);

} // namespace redaction_core::engine
