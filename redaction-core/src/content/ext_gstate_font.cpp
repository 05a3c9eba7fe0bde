/*
 * Collects the fonts that gs operators in a content stream select through the Font entry of their
 * graphics state dictionary. One pass over the operations looks up each distinct state name in the
 * ExtGState resources, and each Font entry found is resolved to a loaded font and a size. The
 * result keeps fonts by state name, together with a flag telling that some Font entry was present
 * but could not be read.
 */
#include "redaction_core/content/ext_gstate_font.hpp"

#include <cmath>
#include <string>
#include <unordered_set>

#include "redaction_core/font/font.hpp"
#include "saprel/decode_bounded.hpp"

namespace redaction_core::content {

// Reads a [font size] pair, following a reference to the pair itself first. Any failed step gives
// nullopt, which select_ext_gstate_fonts turns into its unread flag.
std::optional<detect::ExtGStateFont> ext_gstate_font(const saprel::PdfDocument& doc,
                                                    const saprel::PdfObject& font_entry) {
    const saprel::PdfObject* resolved = saprel::resolve_reference(doc, font_entry);
    const saprel::Array* pair = resolved != nullptr ? resolved->as_array() : nullptr;
    // The font element has to be an indirect reference; a dictionary written directly inside the
    // array is refused. The size may be direct or referenced.
    if (pair == nullptr || pair->size() != 2 || !(*pair)[0].as_reference()) {
        return std::nullopt;
    }
    const saprel::PdfObject* font_object = saprel::resolve_reference(doc, (*pair)[0]);
    const saprel::Dictionary* font_dict = font_object != nullptr ? font_object->as_dictionary() : nullptr;
    const saprel::PdfObject* size_object = saprel::resolve_reference(doc, (*pair)[1]);
    if (font_dict == nullptr || size_object == nullptr) {
        return std::nullopt;
    }
    double size = 0.0;
    if (const auto i = size_object->as_integer()) {
        size = static_cast<double>(*i);
    } else if (const auto r = size_object->as_real()) {
        size = static_cast<double>(*r);
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(size)) {
        return std::nullopt;
    }
    return detect::ExtGStateFont{SharedFont(font::load_font(doc, *font_dict)), size};
}

// Searches only the front resource level, and passes null when there are no levels, which yields
// no fonts. The unread flag is dropped here, so a caller that needs it must call
// select_ext_gstate_fonts.
detect::ExtGStateFonts ext_gstate_fonts(const PaintResources& resources,
                                        std::span<const saprel::ContentOperation> operations) {
    const std::span<const saprel::Dictionary> levels = resources.resource_levels();
    return select_ext_gstate_fonts(resources.document(), levels.empty() ? nullptr : &levels.front(),
                                   operations)
        .fonts;
}

ExtGStateFontSelection select_ext_gstate_fonts(const saprel::PdfDocument& doc,
                                               const saprel::Dictionary* resources,
                                               std::span<const saprel::ContentOperation> operations) {
    ExtGStateFontSelection out;
    if (resources == nullptr) {
        return out;
    }
    const saprel::PdfObject* category = resources->find("ExtGState");
    const saprel::PdfObject* resolved = category != nullptr ? saprel::resolve_reference(doc, *category) : nullptr;
    const saprel::Dictionary* states = resolved != nullptr ? resolved->as_dictionary() : nullptr;
    if (states == nullptr) {
        return out;
    }
    std::unordered_set<std::string> seen;
    for (const saprel::ContentOperation& op : operations) {
        if (op.operator_ != "gs" || op.operands.empty()) {
            continue;
        }
        const auto name = op.operands.front().as_name();
        // The name is recorded before the lookup, so a state used three times is resolved once,
        // even if that attempt fails.
        if (!name || !seen.insert(std::string(*name)).second) {
            continue;
        }
        const saprel::PdfObject* entry = states->find(*name);
        const saprel::PdfObject* state = entry != nullptr ? saprel::resolve_reference(doc, *entry) : nullptr;
        const saprel::Dictionary* dict = state != nullptr ? state->as_dictionary() : nullptr;
        const saprel::PdfObject* font_entry = dict != nullptr ? dict->find("Font") : nullptr;
        // A name that is not in the resources, or a state with no Font entry, selects no font and
        // leaves unread untouched.
        if (font_entry == nullptr) {
            continue;
        }
        if (auto selected = ext_gstate_font(doc, *font_entry)) {
            out.fonts.emplace(std::string(*name), std::move(*selected));
        } else {
            out.unread = true;
        }
    }
    return out;
}

} // namespace redaction_core::content
