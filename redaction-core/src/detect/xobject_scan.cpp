#include "redaction_core/detect/xobject_scan.hpp"

#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/detect/document_readers.hpp"
#include "redaction_core/detect/haystack.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/scan_glyph_flags.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include "base/utf.hpp"
#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <utility>

namespace redaction_core::detect {

namespace {

using saprel::PdfObject;

std::optional<saprel::Dictionary> resolved_dictionary(const saprel::PdfDocument& doc,
                                                      const PdfObject* value) {
    return as_dictionary(saprel::resolve_value(doc, value));
}

// A form shows text before it selects a font of its own (q/Q save and restore the selection).
bool shows_text_before_font(std::span<const saprel::ContentOperation> operations) {
    bool selected = false;
    std::vector<bool> saved;
    for (const saprel::ContentOperation& op : operations) {
        const std::string& o = op.operator_;
        if (o == "Tf") {
            selected = true;
        } else if (o == "q") {
            saved.push_back(selected);
        } else if (o == "Q") {
            if (!saved.empty()) {
                selected = saved.back();
                saved.pop_back();
            }
        } else if ((o == "Tj" || o == "TJ" || o == "'" || o == "\"") && !selected) {
            return true;
        }
    }
    return false;
}

// Calls `visit` for every text string a field node carries that a reader shows or a form reset brings back:
// the value and the default value (a string, or the strings of a multiple selection), the options of a
// choice field (a string, or an [export display] pair), the tooltip, and the captions of the widget's
// appearance characteristics, which readers draw when the widget has no appearance stream.
template <typename Visit>
void for_each_field_text(const saprel::PdfDocument& doc, const saprel::Dictionary& node, Visit&& visit) {
    const auto strings = [&](const PdfObject* entry, int depth, auto&& self) -> void {
        const PdfObject* value = entry != nullptr ? saprel::resolve_reference(doc, *entry) : nullptr;
        if (value == nullptr) return;
        if (const saprel::PdfString* text = value->as_string()) {
            visit(*text);
        } else if (const saprel::Array* items = value->as_array(); items != nullptr && depth > 0) {
            for (const PdfObject& item : *items)
                self(&item, depth - 1, self);
        }
    };
    // A value or default value is a string or an array of strings; options may be pairs of strings.
    strings(node.find("V"), 1, strings);
    strings(node.find("DV"), 1, strings);
    strings(node.find("Opt"), 2, strings);
    strings(node.find("TU"), 0, strings);
    if (std::optional<saprel::Dictionary> mk = resolved_dictionary(doc, node.find("MK"))) {
        for (const char* key : {"CA", "RC", "AC"})
            strings(mk->find(key), 0, strings);
    }
}

// The scan's findings: a search that hit its resource limit counts the stream as unread.
void collect(XObjectScanState& state, std::string_view text, std::string_view label, std::uint64_t page) {
    if (!collect_pii_findings(text, label, *state.patterns, state.seen, state.findings)) {
        state.unreadable_streams += 1;
    }
    state.finding_pages.resize(state.findings.size(), page);
}

} // namespace

void scan_resource_forms(XObjectScanState& state, const saprel::Dictionary& resources, std::uint64_t page,
                         std::uint64_t depth) {
    if (depth >= kMaxResourceFormDepth) {
        state.unreadable_streams += 1;
        return;
    }
    const saprel::PdfDocument& doc = *state.document;
    std::optional<saprel::Dictionary> xobjects = resolved_dictionary(doc, resources.find("XObject"));
    if (!xobjects) {
        return;
    }
    for (const auto& [name, value] : xobjects->entries()) {
        if (auto id = value.as_reference()) {
            if (!state.visited.insert(*id).second) {
                continue;
            }
        }
        const PdfObject* target = saprel::resolve_reference(doc, value);
        const saprel::Stream* form = target != nullptr ? target->as_stream() : nullptr;
        if (form == nullptr) {
            continue;
        }
        auto subtype = saprel::dict_get_name(doc, form->dict.find("Subtype"));
        if (!subtype || *subtype != "Form") {
            continue;
        }
        state.forms_scanned += 1;
        const std::string label =
            "form-xobject:page" + std::to_string(page + 1) + "/" + kivora_base::utf8_lossy(name);
        scan_form_stream(state, *form, label, page, depth, resources);
    }
}

void scan_appearance(XObjectScanState& state, const PdfObject& appearance, std::uint64_t page) {
    // Appearance dictionaries nest (/N, then states); an explicit stack keeps the walk iterative.
    std::vector<const PdfObject*> stack{&appearance};
    while (!stack.empty()) {
        const PdfObject* value = stack.back();
        stack.pop_back();
        if (auto id = value->as_reference()) {
            if (!state.visited.insert(*id).second) {
                continue;
            }
        }
        const PdfObject* target = saprel::resolve_reference(*state.document, *value);
        if (target == nullptr) {
            continue;
        }
        if (const saprel::Stream* stream = target->as_stream()) {
            state.appearances_scanned += 1;
            scan_form_stream(state, *stream, "annotation:page" + std::to_string(page + 1), page, 0,
                             std::nullopt);
        } else if (const saprel::Dictionary* dict = target->as_dictionary()) {
            // Pushed last first, so the values are handled in stored order. A direct dictionary cannot
            // contain itself, and referenced ones enter `visited`, so the walk ends.
            std::span<const saprel::Dictionary::Entry> entries = dict->entries();
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                stack.push_back(&it->second);
            }
        }
    }
}

void scan_form_stream(XObjectScanState& state, const saprel::Stream& stream, std::string_view label,
                      std::uint64_t page, std::uint64_t depth,
                      const std::optional<saprel::Dictionary>& caller_resources) {
    const saprel::PdfDocument& doc = *state.document;
    saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, stream, kFormScanDecodeLimit);
    const bool complete = decoded.status == saprel::DecodeStatus::Complete;
    if (!complete) {
        state.unreadable_streams += 1;
    }
    auto lexed = saprel::lex_content_stream(saprel::ByteView(decoded.bytes.data(), decoded.bytes.size()));
    if (!lexed) {
        if (complete) {
            state.unreadable_streams += 1;
        }
        return;
    }
    const std::vector<saprel::ContentOperation>& operations = lexed->operations;

    std::optional<saprel::Dictionary> own = resolved_dictionary(doc, stream.dict.find("Resources"));
    const saprel::Dictionary* font_source = own ? &*own : (caller_resources ? &*caller_resources : nullptr);
    LoadedFonts fonts;
    if (font_source != nullptr) {
        fonts = load_resource_fonts(doc, *font_source);
        if (fonts_unverified(fonts)) {
            state.unverified_fonts = true;
        }
    }
    const content::ExtGStateFontSelection gs_fonts =
        content::select_ext_gstate_fonts(doc, font_source, operations);
    if (gs_fonts.unread) {
        state.unreadable_streams += 1;
    }
    DefaultTextWalk walk = walk_text_default(operations, fonts.fonts, gs_fonts.fonts);
    if (caller_resources && !walk.shows.empty() && shows_text_before_font(operations)) {
        state.forms_using_page_font += 1;
    }
    note_glyph_flags(walk.shows, state.unmapped_text, state.font_names, state.text_map_disagrees);
    const Haystack haystack = flatten_page(walk.shows);
    std::uint64_t& units = state.text_units[page];
    const std::uint64_t add = count_visible_utf16(haystack.text);
    units = add > UINT64_MAX - units ? UINT64_MAX : units + add;
    collect(state, haystack.text, label, page);
    if (own) {
        scan_resource_forms(state, *own, page, depth + 1);
    }
}

void scan_form_field(const saprel::PdfDocument& doc, const saprel::Dictionary& field, std::uint64_t depth,
                     const PiiPatternSet& patterns, PiiSeenSet& seen, std::vector<PiiFinding>& findings,
                     std::vector<std::string>& notes) {
    // Depth first, kids in order, with an explicit stack of (field, depth).
    // Kids reached by reference are entered once, so a tree whose /Kids lead back up (or share a
    // subtree many times) cannot multiply the walk.
    std::set<saprel::ObjectId> entered;
    std::vector<std::pair<saprel::Dictionary, std::uint64_t>> stack;
    stack.emplace_back(field, depth);
    while (!stack.empty()) {
        auto [node, level] = std::move(stack.back());
        stack.pop_back();
        if (level > kMaxFieldDepth) {
            if (std::find(notes.begin(), notes.end(), kFieldTreeTooDeepNote) == notes.end()) {
                notes.emplace_back(kFieldTreeTooDeepNote);
            }
            continue;
        }
        for_each_field_text(doc, node, [&](const saprel::PdfString& value) {
            const std::string text = decode_text_string(value.bytes);
            // A search that reaches its resource limit cannot be told apart here; the value stays
            // unreported only in that case.
            (void)collect_pii_findings(text, "form-field", patterns, seen, findings);
        });
        const saprel::Array* kids = saprel::dict_get_array(doc, node, "Kids");
        if (kids == nullptr) {
            continue;
        }
        const saprel::Array& array = *kids;
        for (auto it = array.rbegin(); it != array.rend(); ++it) {
            if (auto id = it->as_reference(); id && !entered.insert(*id).second) {
                continue;
            }
            if (std::optional<saprel::Dictionary> kid = resolved_dictionary(doc, &*it)) {
                stack.emplace_back(std::move(*kid), level + 1);
            }
        }
    }
}

} // namespace redaction_core::detect
