#include "redaction_core/inspect/form_values.hpp"

#include "redaction_core/analysis/annotations.hpp"
#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "redaction_core/inspect/content_parse.hpp"
#include "redaction_core/labels/label_text.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>
#include <utility>

namespace redaction_core::inspect {

namespace {

// Most field nodes visited in all.
constexpr std::size_t kMaxFieldNodes = 1048576;
// The field flag (/Ff bit 1) of a field the user may not change.
constexpr std::int64_t kReadOnlyFieldFlag = 1;

struct FieldCounter {
    const saprel::PdfDocument& doc;
    std::set<saprel::ObjectId> seen;
    std::size_t visited = 0;
    std::uint64_t valued = 0;

    // The node's dictionary when it was not met before; counts it when it carries a value of its own.
    const saprel::Dictionary* visit(const saprel::PdfObject& node) {
        if (visited >= kMaxFieldNodes) return nullptr;
        if (const auto id = node.as_reference()) {
            if (!seen.insert(*id).second) return nullptr;
        }
        const saprel::PdfObject* target = saprel::resolve_reference(doc, node);
        const saprel::Dictionary* dict = target != nullptr ? target->as_dictionary() : nullptr;
        if (dict == nullptr) return nullptr;
        ++visited;
        for (const char* key : {"V", "DV", "RV"}) {
            const saprel::PdfObject* value = dict->find(key);
            if (value != nullptr && engine::field_value_is_set(doc, *value)) {
                ++valued;
                break;
            }
        }
        return dict;
    }
};

// The form's /XFA entry is present and not null.
bool xfa_present(const saprel::PdfDocument& doc, const saprel::Dictionary& form) {
    const saprel::PdfObject* xfa = form.find("XFA");
    if (xfa == nullptr) return false;
    const saprel::PdfObject* value = saprel::resolve_reference(doc, *xfa);
    return value == nullptr || !value->is_null();
}

// The field a widget belongs to: the first dictionary up its /Parent chain (itself included) that names a
// field type, and that type.
std::pair<const saprel::Dictionary*, std::string_view> field_of(const saprel::PdfDocument& doc,
                                                                const saprel::Dictionary& widget) {
    const saprel::Dictionary* node = &widget;
    for (std::size_t level = 0; node != nullptr && level < kFieldChainLength; ++level) {
        if (const auto type = saprel::dict_get_name(doc, node->find("FT"))) return {node, *type};
        node = saprel::dict_get_dictionary(doc, node->find("Parent"));
    }
    return {nullptr, {}};
}

// The text the widget's normal appearance in effect draws, in comparable form; empty without one.
std::string appearance_text(const saprel::PdfDocument& doc, const saprel::Dictionary& widget) {
    const saprel::Dictionary* ap = saprel::dict_get_dictionary(doc, widget.find("AP"));
    const saprel::PdfObject* normal = ap != nullptr ? ap->find("N") : nullptr;
    if (normal == nullptr) return {};
    if (const saprel::Dictionary* states = saprel::dict_get_dictionary(doc, normal);
        states != nullptr && saprel::resolve_value(doc, normal)->as_stream() == nullptr) {
        const auto state = saprel::dict_get_name(doc, widget.find("AS"));
        normal = state ? states->find(*state) : nullptr;
        if (normal == nullptr) return {};
    }
    const std::optional<saprel::ObjectId> id = normal->as_reference();
    const saprel::Stream* stream = saprel::dict_get_stream(doc, normal);
    if (!id || stream == nullptr) return {};
    const StreamParse parse = parse_stream_by_id(doc, *id);
    const Operations* operations = parse.parsed();
    if (operations == nullptr) return {};
    const saprel::Dictionary* resources = saprel::dict_get_dictionary(doc, stream->dict.find("Resources"));
    const detect::LoadedFonts fonts =
        resources != nullptr ? detect::load_resource_fonts(doc, *resources) : detect::LoadedFonts{};
    const detect::TextWalk walk = detect::walk_text_operations(
        *operations, fonts.fonts, content::Matrix::identity(), detect::default_text_state(), {});
    std::string text;
    for (const content::TextShow& show : walk.shows) {
        for (const content::Glyph& glyph : show.glyphs) {
            const content::ShownGlyph* shown = glyph.shown();
            if (shown == nullptr) continue;
            const std::optional<std::string> unicode = content::glyph_text(*shown);
            text += unicode ? *unicode : shown->code;
        }
        text += ' ';
    }
    return labels::comparable_label_text(text);
}

// The texts a field holds that a reader shows only where a widget draws them: its value and default value
// (a string or, for a choice field, a list of them), and the options of its list (a string, or an export
// value with the text shown for it) when the field is read-only. A reader offers the options of a choice
// field the user may change when its list is opened; a read-only field's list never opens.
void field_texts(const saprel::PdfDocument& doc, const saprel::Dictionary& field,
                 std::vector<std::string>& out) {
    const auto add = [&](const saprel::PdfObject* value) {
        const labels::LabelText text = labels::decode_label_text(doc, value);
        if (text.kind == labels::LabelText::Kind::Text)
            out.push_back(labels::comparable_label_text(text.text));
    };
    const auto add_all = [&](const saprel::PdfObject* value) {
        if (const saprel::Array* list = saprel::dict_get_array(doc, value)) {
            for (const saprel::PdfObject& element : *list) {
                if (const saprel::Array* pair = saprel::dict_get_array(doc, &element)) {
                    for (const saprel::PdfObject& part : *pair)
                        add(&part);
                } else {
                    add(&element);
                }
            }
        } else {
            add(value);
        }
    };
    // Value, default value, options and flags are inherited down the field tree.
    const saprel::Dictionary* node = &field;
    const saprel::PdfObject* value = nullptr;
    const saprel::PdfObject* default_value = nullptr;
    const saprel::PdfObject* options = nullptr;
    const saprel::PdfObject* flags = nullptr;
    for (std::size_t level = 0; node != nullptr && level < kFieldChainLength; ++level) {
        if (value == nullptr) value = node->find("V");
        if (default_value == nullptr) default_value = node->find("DV");
        if (options == nullptr) options = node->find("Opt");
        if (flags == nullptr) flags = node->find("Ff");
        node = saprel::dict_get_dictionary(doc, node->find("Parent"));
    }
    add_all(value);
    add_all(default_value);
    // Flags that cannot be read leave the field read-only, its options unoffered.
    const std::optional<std::int64_t> bits = flags != nullptr ? saprel::dict_get_integer(doc, flags) : 0;
    if (!bits || (*bits & kReadOnlyFieldFlag) != 0) add_all(options);
}

// Text and choice fields placed by a shown widget that hold text none of their shown widgets draws.
std::uint64_t fields_with_undrawn_text(const saprel::PdfDocument& doc) {
    std::map<const saprel::Dictionary*, std::vector<std::string>> drawn; // by field, what its widgets draw
    std::size_t widgets = 0;
    for (const saprel::ObjectId page : saprel::page_ids_with_fallback(doc).ids) {
        const auto page_dict = saprel::lookup_dictionary(doc, page);
        if (!page_dict) continue;
        const saprel::Array* annots = page_annots_array(doc, **page_dict);
        if (annots == nullptr) continue;
        for (const saprel::PdfObject& entry : *annots) {
            if (++widgets > kMaxFieldNodes) return 0;
            const saprel::Dictionary* widget = saprel::dict_get_dictionary(doc, &entry);
            if (widget == nullptr || saprel::dict_get_name(doc, widget->find("Subtype")) != "Widget" ||
                engine::annotation_hidden_by_flags(doc, *widget))
                continue;
            const auto [field, type] = field_of(doc, *widget);
            if (field == nullptr || (type != "Tx" && type != "Ch")) continue;
            drawn[field].push_back(appearance_text(doc, *widget));
        }
    }
    std::uint64_t count = 0;
    for (const auto& [field, texts] : drawn) {
        std::vector<std::string> held;
        field_texts(doc, *field, held);
        const bool undrawn = std::any_of(held.begin(), held.end(), [&](const std::string& text) {
            return !text.empty() && std::none_of(texts.begin(), texts.end(), [&](const std::string& shown) {
                return shown.find(text) != std::string::npos;
            });
        });
        if (undrawn) ++count;
    }
    return count;
}

} // namespace

std::vector<std::string> form_value_scope_notes(const saprel::PdfDocument& doc) {
    FieldCounter counter{doc, {}, 0, 0};
    for (const saprel::ObjectId page : saprel::page_ids_with_fallback(doc).ids) {
        const auto page_object = saprel::lookup_object(doc, page);
        if (!page_object || (*page_object)->as_dictionary() == nullptr) continue;
        const saprel::Array* annots = page_annots_array(doc, *(*page_object)->as_dictionary());
        if (annots == nullptr) continue;
        for (const saprel::PdfObject& annot : *annots) {
            const saprel::Dictionary* dict = counter.visit(annot);
            for (std::size_t level = 0; dict != nullptr && level < kFieldChainLength; ++level) {
                const saprel::PdfObject* parent = dict->find("Parent");
                dict = parent != nullptr ? counter.visit(*parent) : nullptr;
            }
        }
    }
    if (const auto root = saprel::catalog(doc)) {
        const saprel::Dictionary* form_dict = saprel::dict_get_dictionary(doc, **root, "AcroForm");
        // An XFA form keeps its field data in its own XML packets, which viewers that read XFA show
        // (instead of the pages when the form is dynamic) and which no field tree reflects.
        if (form_dict != nullptr && xfa_present(doc, *form_dict)) ++counter.valued;
        const saprel::PdfObject* fields = form_dict != nullptr ? form_dict->find("Fields") : nullptr;
        std::vector<std::pair<const saprel::Array*, std::size_t>> stack;
        if (fields != nullptr) {
            if (const saprel::Array* array = saprel::dict_get_array(doc, *fields))
                stack.emplace_back(array, 0);
        }
        while (!stack.empty()) {
            const auto [array, depth] = stack.back();
            stack.pop_back();
            for (const saprel::PdfObject& node : *array) {
                const saprel::Dictionary* dict = counter.visit(node);
                if (dict == nullptr || depth >= kFieldChainLength) continue;
                const saprel::PdfObject* kids = dict->find("Kids");
                if (kids == nullptr) continue;
                if (const saprel::Array* kid_array = saprel::dict_get_array(doc, *kids)) {
                    stack.emplace_back(kid_array, depth + 1);
                }
            }
        }
    }
    if (counter.valued == 0) return {};
    return {fmt::format("{} form-field value(s) exist that are not geometrically testable against redaction "
                        "regions; document-wide recoverability is out of this verification's scope",
                        counter.valued)};
}

std::optional<std::uint64_t> unplaced_valued_field_count(const saprel::PdfDocument& doc) {
    if (const auto root = saprel::catalog(doc)) {
        const saprel::Dictionary* form_dict = saprel::dict_get_dictionary(doc, **root, "AcroForm");
        if (form_dict != nullptr && xfa_present(doc, *form_dict)) return std::nullopt;
    }
    return engine::count_unplaced_valued_fields(doc) + fields_with_undrawn_text(doc);
}

} // namespace redaction_core::inspect
