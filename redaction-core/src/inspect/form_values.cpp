#include "redaction_core/inspect/form_values.hpp"

#include "redaction_core/analysis/annotations.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

#include <fmt/format.h>
#include <set>
#include <utility>

namespace redaction_core::inspect {

namespace {

// Most field nodes visited in all.
constexpr std::size_t kMaxFieldNodes = 1048576;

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
    return {
        fmt::format("{} form-field value(s) exist that are not geometrically testable against redaction "
                    "regions; document-wide recoverability is out of this verification's scope",
                    counter.valued)};
}

std::optional<std::uint64_t> unplaced_valued_field_count(const saprel::PdfDocument& doc) {
    if (const auto root = saprel::catalog(doc)) {
        const saprel::Dictionary* form_dict = saprel::dict_get_dictionary(doc, **root, "AcroForm");
        if (form_dict != nullptr && xfa_present(doc, *form_dict)) return std::nullopt;
    }
    return engine::count_unplaced_valued_fields(doc);
}

} // namespace redaction_core::inspect
