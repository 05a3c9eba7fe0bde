#pragma once
// Iterative walks over the direct value trees of a document's objects (array elements, dictionary values,
// stream dictionaries; references are never followed), so that no nesting depth in a file can exhaust
// the stack.

#include <vector>

#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::engine {

// Calls visit(Dictionary&) on every dictionary inside `root` (the stream dictionary of a stream included),
// parents before their values, values in entry order. The callback may change the dictionary it is given;
// the walk then continues into the values it left.
template <typename Visit> void for_each_dictionary(saprel::PdfObject& root, Visit&& visit) {
    std::vector<saprel::PdfObject*> stack{&root};
    while (!stack.empty()) {
        saprel::PdfObject* object = stack.back();
        stack.pop_back();
        saprel::Dictionary* dict = object->as_dictionary();
        if (saprel::Stream* stream = object->as_stream()) dict = &stream->dict;
        if (dict != nullptr) {
            visit(*dict);
            for (std::size_t i = dict->size(); i-- > 0;)
                stack.push_back(&dict->value_at(i));
        } else if (saprel::Array* array = object->as_array()) {
            for (std::size_t i = array->size(); i-- > 0;)
                stack.push_back(&(*array)[i]);
        }
    }
}

// The same over a dictionary given on its own (the trailer).
template <typename Visit> void for_each_dictionary_in(saprel::Dictionary& root, Visit&& visit) {
    visit(root);
    for (std::size_t i = 0; i < root.size(); ++i)
        for_each_dictionary(root.value_at(i), visit);
}

// Every dictionary of every object, objects in ascending id order, then the trailer.
template <typename Visit> void for_each_document_dictionary(saprel::PdfDocument& doc, Visit&& visit) {
    for (auto& [id, object] : doc.objects)
        for_each_dictionary(object, visit);
    for_each_dictionary_in(doc.trailer, visit);
}

// Calls visit(const PdfObject&) on every value inside `root`, `root` included, without following
// references.
template <typename Visit> void for_each_value(const saprel::PdfObject& root, Visit&& visit) {
    std::vector<const saprel::PdfObject*> stack{&root};
    while (!stack.empty()) {
        const saprel::PdfObject* object = stack.back();
        stack.pop_back();
        visit(*object);
        const saprel::Dictionary* dict = object->as_dictionary();
        if (const saprel::Stream* stream = object->as_stream()) dict = &stream->dict;
        if (dict != nullptr) {
            for (std::size_t i = dict->size(); i-- > 0;)
                stack.push_back(&dict->value_at(i));
        } else if (const saprel::Array* array = object->as_array()) {
            for (std::size_t i = array->size(); i-- > 0;)
                stack.push_back(&(*array)[i]);
        }
    }
}

} // namespace redaction_core::engine
