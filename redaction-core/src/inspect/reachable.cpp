#include "redaction_core/inspect/reachable.hpp"

namespace redaction_core::inspect {

using saprel::PdfObject;

namespace {

// The direct children of a container (array elements, dictionary or stream-dictionary values), in order.
template <class Visit> void for_each_child(const PdfObject& object, Visit&& visit) {
    if (const saprel::Array* array = object.as_array()) {
        for (const PdfObject& element : *array)
            visit(element);
    } else if (const saprel::Dictionary* dict = object.as_dictionary()) {
        for (const auto& [key, value] : *dict)
            visit(value);
    } else if (const saprel::Stream* stream = object.as_stream()) {
        for (const auto& [key, value] : stream->dict)
            visit(value);
    }
}

} // namespace

void collect_references(const PdfObject& object, std::vector<saprel::ObjectId>& stack) {
    // Containers are walked with a work list of their own so that deep nesting needs no recursion.
    std::vector<const PdfObject*> work{&object};
    std::vector<const PdfObject*> children;
    while (!work.empty()) {
        const PdfObject* current = work.back();
        work.pop_back();
        if (const auto id = current->as_reference()) {
            stack.push_back(*id);
            continue;
        }
        children.clear();
        for_each_child(*current, [&children](const PdfObject& child) { children.push_back(&child); });
        // Reversed so that the first child is taken first and references are pushed in document order.
        work.insert(work.end(), children.rbegin(), children.rend());
    }
}

ObjectIdSet reachable_object_ids(const saprel::PdfDocument& document) {
    std::vector<saprel::ObjectId> stack;
    for (const auto& [key, value] : document.trailer) {
        collect_references(value, stack);
    }
    ObjectIdSet reached;
    while (!stack.empty()) {
        const saprel::ObjectId id = stack.back();
        stack.pop_back();
        if (!reached.insert(id).second) continue;
        if (const auto it = document.objects.find(id); it != document.objects.end()) {
            collect_references(it->second, stack);
        }
    }
    return reached;
}

bool object_contains_string(const PdfObject& object) {
    std::vector<const PdfObject*> work{&object};
    while (!work.empty()) {
        const PdfObject* current = work.back();
        work.pop_back();
        if (current->as_string() != nullptr) return true;
        for_each_child(*current, [&work](const PdfObject& child) { work.push_back(&child); });
    }
    return false;
}

} // namespace redaction_core::inspect
