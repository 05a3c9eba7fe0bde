#include "redaction_core/detect/page_fonts.hpp"

#include "redaction_core/font/font.hpp"

#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"

#include <set>
#include <utility>

namespace redaction_core::detect {

std::vector<saprel::Dictionary> collect_inherited_resources(const saprel::PdfDocument& doc,
                                                            saprel::ObjectId page) {
    std::vector<saprel::Dictionary> levels;
    std::set<saprel::ObjectId> visited{page};
    saprel::ObjectId current = page;
    for (;;) {
        auto node = saprel::lookup_dictionary(doc, current);
        if (!node) {
            break;
        }
        if (const saprel::PdfObject* resources = (*node)->find("Resources")) {
            const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *resources);
            if (resolved != nullptr) {
                if (const saprel::Dictionary* dict = resolved->as_dictionary()) {
                    levels.push_back(*dict);
                }
            }
        }
        const saprel::PdfObject* parent = (*node)->find("Parent");
        const auto parent_id = parent != nullptr ? parent->as_reference() : std::nullopt;
        if (!parent_id || visited.contains(*parent_id) || visited.size() >= kMaxResourceLevels) {
            break;
        }
        visited.insert(*parent_id);
        current = *parent_id;
    }
    return levels;
}

LoadedFonts load_resource_fonts(const saprel::PdfDocument& doc, const saprel::Dictionary& resources) {
    LoadedFonts loaded;
    const saprel::PdfObject* font_entry = resources.find("Font");
    if (font_entry == nullptr) {
        return loaded;
    }
    const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *font_entry);
    const saprel::Dictionary* fonts = resolved != nullptr ? resolved->as_dictionary() : nullptr;
    if (fonts == nullptr) {
        loaded.unresolved = true;
        return loaded;
    }
    for (const auto& [name, value] : *fonts) {
        const saprel::PdfObject* font_value = saprel::resolve_reference(doc, value);
        const saprel::Dictionary* font_dict = font_value != nullptr ? font_value->as_dictionary() : nullptr;
        if (font_dict == nullptr) {
            continue;
        }
        loaded.fonts.insert_or_assign(name, SharedFont(font::load_font(doc, *font_dict)));
    }
    return loaded;
}

LoadedFonts load_page_fonts(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    LoadedFonts result;
    const std::vector<saprel::Dictionary> levels = collect_inherited_resources(doc, page);
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        LoadedFonts at_level = load_resource_fonts(doc, *level);
        result.unresolved = result.unresolved || at_level.unresolved;
        for (auto& [name, font] : at_level.fonts) {
            result.fonts.insert_or_assign(name, std::move(font));
        }
    }
    // Fonts the level walk missed (resources reached only through references further up the tree).
    auto gathered = saprel::page_fonts(doc, page);
    if (!gathered) {
        result.unresolved = true;
        return result;
    }
    for (const auto& [name, font_dict] : *gathered) {
        if (!result.fonts.contains(name)) {
            result.fonts.emplace(name, SharedFont(font::load_font(doc, font_dict)));
        }
    }
    return result;
}

std::optional<double> object_as_number(const saprel::PdfDocument& doc, const saprel::PdfObject& object) {
    const saprel::PdfObject* target = &object;
    if (const auto id = object.as_reference()) {
        auto looked_up = saprel::lookup_object(doc, *id);
        if (!looked_up) {
            return std::nullopt;
        }
        target = *looked_up;
    }
    if (const auto i = target->as_integer()) {
        return static_cast<double>(*i);
    }
    if (const auto r = target->as_real()) {
        return static_cast<double>(*r);
    }
    return std::nullopt;
}

std::optional<float> resolved_number(const saprel::PdfDocument& doc, const saprel::PdfObject& object) {
    const std::optional<double> value = saprel::dict_get_number(doc, &object); // a float widened
    return value ? std::optional<float>(static_cast<float>(*value)) : std::nullopt;
}

std::vector<double> collect_array_numbers(const saprel::PdfDocument& doc,
                                          std::span<const saprel::PdfObject> elements) {
    std::vector<double> numbers;
    numbers.reserve(elements.size());
    for (const saprel::PdfObject& element : elements) {
        if (const auto value = resolved_number(doc, element)) {
            numbers.push_back(static_cast<double>(*value));
        }
    }
    return numbers;
}

std::vector<saprel::Dictionary> xobject_dictionaries(const saprel::PdfDocument& doc,
                                                     std::span<const saprel::Dictionary> levels) {
    std::vector<saprel::Dictionary> out;
    for (const saprel::Dictionary& level : levels) {
        const saprel::PdfObject* entry = level.find("XObject");
        if (entry == nullptr) {
            continue;
        }
        if (auto dict = as_dictionary(saprel::resolve_reference(doc, *entry))) {
            out.push_back(std::move(*dict));
        }
    }
    return out;
}

std::optional<saprel::Dictionary> as_dictionary(const saprel::PdfObject* object) {
    if (object == nullptr) {
        return std::nullopt;
    }
    if (const saprel::Dictionary* dict = object->as_dictionary()) {
        return *dict;
    }
    return std::nullopt;
}

} // namespace redaction_core::detect
