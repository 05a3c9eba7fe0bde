/*
 * Gathers the fonts and resource dictionaries that apply to a page, and reads numbers and
 * dictionaries through references. load_page_fonts takes the Resources levels from
 * collect_inherited_resources, loads the Font entries of each, and fills the names still absent
 * from saprel::page_fonts. Loading goes through a FontMemo when one is registered for the
 * document: its constructor enters it in g_memos and memo_of finds it by the document's address,
 * so callers need not pass it. g_memos_mutex guards that list, while each memo's own mutex_ guards
 * its fonts.
 */
#include "redaction_core/detect/page_fonts.hpp"

#include "redaction_core/font/font.hpp"

#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace redaction_core::detect {

namespace {

// The memos alive, one a document at most.
std::mutex g_memos_mutex;
// Pointers not owned here: a registered memo adds itself on construction and erases itself on
// destruction.
std::vector<FontMemo*> g_memos;

// Under g_memos_mutex.
std::vector<FontMemo*>::iterator find_memo(const saprel::PdfDocument* doc) {
    return std::find_if(g_memos.begin(), g_memos.end(),
                        [doc](const FontMemo* memo) { return &memo->document() == doc; });
}

FontMemo* memo_of(const saprel::PdfDocument& doc) {
    // The lock covers the search alone. The pointer is used after it is released, so a memo must
    // outlive every font load running on its document.
    const std::lock_guard lock(g_memos_mutex);
    const auto found = find_memo(&doc);
    return found == g_memos.end() ? nullptr : *found;
}

// The font named by `value` (a reference or a direct dictionary); none when it is not a dictionary.
std::optional<SharedFont> named_font(const saprel::PdfDocument& doc, FontMemo* memo,
                                     const saprel::PdfObject& value) {
    const saprel::PdfObject* font_value = saprel::resolve_reference(doc, value);
    const saprel::Dictionary* font_dict = font_value != nullptr ? font_value->as_dictionary() : nullptr;
    if (font_dict == nullptr) return std::nullopt;
    // The memo is keyed by object id, so only a font given by reference can be shared. A direct
    // dictionary has no id and is loaded anew each time, as is every font when the document has no
    // memo.
    if (const auto id = value.as_reference(); id && memo != nullptr) return memo->font(*id, *font_dict);
    return SharedFont(font::load_font(doc, *font_dict));
}

LoadedFonts load_resource_fonts_with(const saprel::PdfDocument& doc, FontMemo* memo,
                                     const saprel::Dictionary& resources) {
    LoadedFonts loaded;
    const saprel::PdfObject* font_entry = resources.find("Font");
    // No Font entry is an ordinary empty result. An entry that does not lead to a dictionary sets
    // `unresolved` instead, so the caller can tell "no fonts" from "fonts that could not be read".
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
        // A single value that is not a dictionary is left out without setting `unresolved`.
        if (auto font = named_font(doc, memo, value)) loaded.fonts.insert_or_assign(name, std::move(*font));
    }
    return loaded;
}

} // namespace

FontMemo::FontMemo(const saprel::PdfDocument& doc) : doc_(&doc) {
    const std::lock_guard lock(g_memos_mutex);
    // A second memo for the same document stays out of the list. It still caches for whoever calls
    // it directly, but memo_of does not return it, even after the first one is gone.
    if (find_memo(doc_) != g_memos.end()) return;
    g_memos.push_back(this);
    registered_ = true;
}

FontMemo::~FontMemo() {
    // An unregistered memo is not in the list: the search below would give end(), which must not
    // be passed to erase.
    if (!registered_) return;
    const std::lock_guard lock(g_memos_mutex);
    g_memos.erase(std::find(g_memos.begin(), g_memos.end(), this));
}

// `font_dict` is read only when `id` is not yet kept, and nothing checks that the two belong
// together, so the caller must pass the dictionary that `id` leads to.
SharedFont FontMemo::font(saprel::ObjectId id, const saprel::Dictionary& font_dict) {
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = fonts_.find(id); found != fonts_.end()) return found->second;
    }
    // Loaded outside the lock, so pages on other threads are not held up; the first record kept wins.
    SharedFont loaded(font::load_font(*doc_, font_dict));
    const std::lock_guard lock(mutex_);
    // Two threads can both miss and both load the same font. try_emplace leaves an entry already
    // there untouched, so both return the one kept and the later load is dropped.
    return fonts_.try_emplace(id, std::move(loaded)).first->second;
}

// Levels come nearest first: the page, then its ancestors. Nodes without a usable Resources
// dictionary add nothing, so an index here is not a depth in the tree. The dictionaries are
// copies.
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
        // `visited` starts with the page, so a Parent chain that loops back ends here. Its size
        // also caps the walk: with a limit of 3, the page, its parent and its grandparent are read
        // and no more.
        if (!parent_id || visited.contains(*parent_id) || visited.size() >= kMaxResourceLevels) {
            break;
        }
        visited.insert(*parent_id);
        current = *parent_id;
    }
    return levels;
}

LoadedFonts load_resource_fonts(const saprel::PdfDocument& doc, const saprel::Dictionary& resources) {
    return load_resource_fonts_with(doc, memo_of(doc), resources);
}

LoadedFonts load_page_fonts(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    LoadedFonts result;
    FontMemo* const memo = memo_of(doc);
    const std::vector<saprel::Dictionary> levels = collect_inherited_resources(doc, page);
    // Taken from the farthest ancestor down to the page, so that insert_or_assign lets the nearer
    // level win: with F1 in both the parent and the page, the page's F1 replaces the parent's.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        LoadedFonts at_level = load_resource_fonts_with(doc, memo, *level);
        result.unresolved = result.unresolved || at_level.unresolved;
        for (auto& [name, font] : at_level.fonts) {
            result.fonts.insert_or_assign(name, std::move(font));
        }
    }
    // Fonts the level walk missed (resources reached only through references further up the tree).
    auto gathered = saprel::page_fonts(doc, page);
    // A failure here keeps the fonts already loaded and only marks the result as unresolved.
    if (!gathered) {
        result.unresolved = true;
        return result;
    }
    for (const auto& [name, font_dict] : *gathered) {
        if (!result.fonts.contains(name)) {
            // Only a name and a dictionary are at hand, with no object id, so the memo cannot be
            // used.
            result.fonts.emplace(name, SharedFont(font::load_font(doc, font_dict)));
        }
    }
    return result;
}

// Keeps the full double value, unlike resolved_number, which narrows to float: the integer
// 16777217 stays as it is here but becomes 16777216 there.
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
        // Elements that give no number are dropped, so the result can be shorter than `elements`
        // and positions need not match: [1 /A 3] gives {1, 3}.
        if (const auto value = resolved_number(doc, element)) {
            numbers.push_back(static_cast<double>(*value));
        }
    }
    return numbers;
}

// Keeps the order of `levels`, so a caller that searches the result from the front finds the
// nearest level's entry first.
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
