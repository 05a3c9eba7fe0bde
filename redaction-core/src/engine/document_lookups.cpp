#include "document_lookups.hpp"

#include <algorithm>
#include <array>

#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::engine {

namespace {

constexpr std::array<std::string_view, 18> kCommentSubtypes = {
    "Text",     "FreeText",  "Line",      "Square",         "Circle",    "Polygon",
    "PolyLine", "Highlight", "Underline", "Squiggly",       "StrikeOut", "Stamp",
    "Caret",    "Ink",       "Popup",     "FileAttachment", "Sound",     "Redact"};

const saprel::Dictionary* dictionary_of(const saprel::PdfObject& object) {
    if (const saprel::Stream* stream = object.as_stream()) return &stream->dict;
    return object.as_dictionary();
}

template <typename Keep> std::set<saprel::ObjectId> ids_where(const saprel::PdfDocument& doc, Keep keep) {
    std::set<saprel::ObjectId> ids;
    for (const auto& [id, object] : doc.objects)
        if (keep(object)) ids.insert(id);
    return ids;
}

} // namespace

bool is_comment_subtype(std::string_view subtype) {
    return std::find(kCommentSubtypes.begin(), kCommentSubtypes.end(), subtype) != kCommentSubtypes.end();
}

std::set<saprel::ObjectId> indirect_name_ids(const saprel::PdfDocument& doc) {
    return ids_where(doc, [](const saprel::PdfObject& o) { return o.is(saprel::ObjectKind::Name); });
}

std::set<saprel::ObjectId> action_dictionary_ids(const saprel::PdfDocument& doc) {
    return ids_where(doc, [&doc](const saprel::PdfObject& o) {
        const saprel::Dictionary* dict = dictionary_of(o);
        return dict != nullptr && saprel::dict_get_name(doc, dict->find("S")).has_value();
    });
}

std::vector<saprel::ObjectId> comment_annotation_ids(const saprel::PdfDocument& doc) {
    std::vector<saprel::ObjectId> ids;
    for (const auto& [id, object] : doc.objects) {
        const saprel::Dictionary* dict = object.as_dictionary();
        if (dict == nullptr) continue;
        if (const saprel::PdfObject* type = dict->find("Type")) {
            std::optional<std::string_view> name = saprel::dict_get_name(doc, type);
            if (!name || *name != "Annot") continue;
        }
        std::optional<std::string_view> subtype = saprel::dict_get_name(doc, dict->find("Subtype"));
        if (subtype && is_comment_subtype(*subtype)) ids.push_back(id);
    }
    return ids;
}

bool action_type_is_name(const saprel::PdfObject& value, const std::set<saprel::ObjectId>& action_ids,
                         const std::set<saprel::ObjectId>& name_ids) {
    if (std::optional<saprel::ObjectId> ref = value.as_reference()) return action_ids.contains(*ref);
    const saprel::Dictionary* dict = value.as_dictionary();
    if (dict == nullptr) return false;
    const saprel::PdfObject* s = dict->find("S");
    if (s == nullptr) return false;
    if (s->is(saprel::ObjectKind::Name)) return true;
    std::optional<saprel::ObjectId> ref = s->as_reference();
    return ref && name_ids.contains(*ref);
}

std::optional<std::string_view> subtype_name(const saprel::PdfDocument& doc, const saprel::PdfObject& entry) {
    const saprel::Dictionary* dict = saprel::dict_get_dictionary(doc, entry);
    if (dict == nullptr) return std::nullopt;
    return saprel::dict_get_name(doc, dict->find("Subtype"));
}

std::optional<saprel::PdfObject> embedded_files_root(const saprel::PdfDocument& doc) {
    auto cat = saprel::catalog(doc);
    if (!cat) return std::nullopt;
    const saprel::PdfObject* names = (*cat)->find("Names");
    if (names == nullptr) return std::nullopt;
    const saprel::Dictionary* names_dict = saprel::dict_get_dictionary(doc, *names);
    if (names_dict == nullptr) return std::nullopt;
    const saprel::PdfObject* root = names_dict->find("EmbeddedFiles");
    if (root == nullptr) return std::nullopt;
    return *root;
}

saprel::Dictionary* catalog_names_mut(saprel::PdfDocument& doc) {
    auto cat = saprel::catalog_mut(doc);
    if (!cat) return nullptr;
    saprel::PdfObject* names = (*cat)->find("Names");
    if (names == nullptr) return nullptr;
    if (std::optional<saprel::ObjectId> ref = names->as_reference()) {
        auto it = doc.objects.find(*ref);
        return it == doc.objects.end() ? nullptr : it->second.as_dictionary();
    }
    return names->as_dictionary();
}

bool is_metadata_stream(const saprel::PdfObject& object) {
    const saprel::Stream* stream = object.as_stream();
    return stream != nullptr && saprel::dict_has_type(stream->dict, "Metadata");
}

} // namespace redaction_core::engine
