#include "kivora_seal/attachment_mentions.hpp"

#include "kivora_seal/attachments.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/embedded_files.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace kivora_seal {

namespace {

using saprel::Array;
using saprel::Dictionary;
using saprel::PdfDocument;
using saprel::PdfObject;

bool is_name_string(const PdfObject* object, std::string_view name) {
    const auto* string = object ? object->as_string() : nullptr;
    return string && string->bytes == name;
}

// A filespec dictionary whose file names include the name (any of its name entries).
bool filespec_names_match(const Dictionary& dict, std::string_view name) {
    for (std::string_view key : {"UF", "F", "DOS", "Mac", "Unix"})
        if (is_name_string(dict.find(key), name)) return true;
    return false;
}

bool dictionary_mentions(const PdfDocument& doc, const Dictionary& dict, std::string_view name) {
    if (dict.contains("EF") && filespec_names_match(dict, name)) return true;
    if (const PdfObject* af = dict.find("AF")) {
        if (const Array* list = saprel::dict_get_array(doc, *af))
            for (const PdfObject& element : *list) {
                const Dictionary* spec = saprel::dict_get_dictionary(doc, element);
                if (spec && filespec_names_match(*spec, name)) return true;
            }
    }
    if (const PdfObject* names = dict.find("Names")) {
        if (const Array* list = saprel::dict_get_array(doc, *names))
            for (std::size_t i = 0; i < list->size(); i += 2)
                if (is_name_string(&(*list)[i], name)) return true;
    }
    return false;
}

// Every value of the document's objects and of the trailer, walked with an explicit stack.
bool any_object_mentions(const PdfDocument& doc, std::string_view name) {
    std::vector<const PdfObject*> stack;
    for (const auto& [id, object] : doc.objects)
        stack.push_back(&object);
    auto visit = [&](const Dictionary& dict) {
        if (dictionary_mentions(doc, dict, name)) return true;
        for (const auto& entry : dict)
            stack.push_back(&entry.second);
        return false;
    };
    if (visit(doc.trailer)) return true;
    while (!stack.empty()) {
        const PdfObject* object = stack.back();
        stack.pop_back();
        if (const Array* list = object->as_array()) {
            for (const PdfObject& element : *list)
                stack.push_back(&element);
        } else if (const Dictionary* dict = object->as_dictionary()) {
            if (visit(*dict)) return true;
        } else if (const saprel::Stream* stream = object->as_stream()) {
            if (visit(stream->dict)) return true;
        }
    }
    return false;
}

bool tree_key_mentions(const PdfDocument& doc, std::string_view name) {
    auto catalog_id = catalog_reference(doc);
    if (!catalog_id) return false;
    auto names = saprel::catalog_names_dictionary(doc, *catalog_id);
    const PdfObject* root = names ? names->find("EmbeddedFiles") : nullptr;
    if (!root) return false;
    std::set<saprel::ObjectId> met;
    std::vector<PdfObject> pairs;
    (void)saprel::walk_embedded_files_tree(doc, *root, 0, met, pairs); // keys before a failure count too
    for (std::size_t i = 0; i < pairs.size(); i += 2)
        if (is_name_string(&pairs[i], name)) return true;
    return false;
}

} // namespace

bool pdf_mentions_attachment(std::span<const std::uint8_t> pdf, std::string_view name) {
    auto doc = saprel::load_pdf_bounded(saprel::ByteView(pdf.data(), pdf.size()));
    if (!doc) {
        const std::string message = doc.error().message();
        if (doc.error().is<saprel::PdfError::InvalidObjectStream>() &&
            message.starts_with("refused to inflate an object stream: "))
            return true;
        return std::search(pdf.begin(), pdf.end(), name.begin(), name.end()) != pdf.end();
    }
    return tree_key_mentions(*doc, name) || any_object_mentions(*doc, name);
}

} // namespace kivora_seal
