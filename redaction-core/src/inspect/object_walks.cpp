/*
 * Searches the value trees of PDF objects for a dictionary that passes a test, and answers
 * questions about the whole document with it. any_dictionary does the walking and does not follow
 * references, so reference cycles cannot trap it; the document functions make up for this by
 * starting from every entry of doc.objects and then from the trailer. They stop at the first
 * match. A separate helper lists the names of allowed attachments.
 */
#include "redaction_core/inspect/object_walks.hpp"

#include <array>
#include <string_view>

namespace redaction_core::inspect {

namespace {

constexpr std::array<std::string_view, 3> kSemanticKeys{"ActualText", "Alt", "E"};

// The dictionary an object holds directly: its own, or a stream's.
const saprel::Dictionary* held_dictionary(const saprel::PdfObject& object) {
    if (const saprel::Dictionary* dict = object.as_dictionary()) {
        return dict;
    }
    if (const saprel::Stream* stream = object.as_stream()) {
        return &stream->dict;
    }
    return nullptr;
}

// Visits every dictionary of the value tree in pre-order (values in their stored order), without
// following references, until `visit` answers true. Iterative: depth comes from the file.
template <class Visit> bool any_dictionary(const saprel::PdfObject& root, Visit&& visit) {
    // The stack holds pointers into the tree under root, so visit must not change that tree.
    std::vector<const saprel::PdfObject*> stack{&root};
    while (!stack.empty()) {
        const saprel::PdfObject* object = stack.back();
        stack.pop_back();
        if (const saprel::Dictionary* dict = held_dictionary(*object)) {
            if (visit(*dict)) {
                return true;
            }
            const auto entries = dict->entries();
            // Pushed backwards because the last one pushed is popped first: entries A, B, C go on
            // as C, B, A, and all of A's subtree is visited before B. A caller that reports the
            // first match relies on this order.
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
                stack.push_back(&it->second);
            }
        } else if (const saprel::Array* array = object->as_array()) {
            for (auto it = array->rbegin(); it != array->rend(); ++it) {
                stack.push_back(&*it);
            }
        }
    }
    return false;
}

} // namespace

std::set<saprel::ObjectId> indirect_string_ids(const saprel::PdfDocument& doc) {
    std::set<saprel::ObjectId> ids;
    for (const auto& [id, object] : doc.objects) {
        if (object.as_string() != nullptr) {
            ids.insert(id);
        }
    }
    return ids;
}

bool document_has_semantic_string(const saprel::PdfDocument& doc) {
    // Collected before the walk, so a reference to a string is recognised by a set lookup: /Alt 12
    // 0 R counts if object 12 is a string.
    const std::set<saprel::ObjectId> strings = indirect_string_ids(doc);
    const auto semantic = [&](const saprel::Dictionary& dict) {
        for (const std::string_view key : kSemanticKeys) {
            const saprel::PdfObject* value = dict.find(key);
            if (value == nullptr) {
                // A missing key, or one whose value is no string, does not settle the matter; the
                // other keys are still tried.
                continue;
            }
            if (value->as_string() != nullptr) {
                return true;
            }
            if (const auto id = value->as_reference(); id && strings.contains(*id)) {
                return true;
            }
        }
        return false;
    };
    for (const auto& [id, object] : doc.objects) {
        if (any_dictionary(object, semantic)) {
            return true;
        }
    }
    // The trailer is wrapped in a temporary object to fit the walk. It lives until the whole
    // expression is done, so the pointers on the stack stay valid.
    return any_dictionary(saprel::PdfObject(doc.trailer), semantic);
}

// Tests the dictionary itself first and then the tree of each value, which gives the same
// pre-order as any_dictionary without wrapping the dictionary in an object.
bool dict_contains_matching_dict(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                 const DictPredicate& predicate) {
    if (predicate(doc, dict)) {
        return true;
    }
    for (const auto& [key, value] : dict) {
        if (object_contains_matching_dict(doc, value, predicate)) {
            return true;
        }
    }
    return false;
}

bool object_contains_matching_dict(const saprel::PdfDocument& doc, const saprel::PdfObject& object,
                                   const DictPredicate& predicate) {
    return any_dictionary(object, [&](const saprel::Dictionary& dict) { return predicate(doc, dict); });
}

bool document_has_signature_dictionary(const saprel::PdfDocument& doc,
                                       const DictPredicate& may_be_signature) {
    for (const auto& [id, object] : doc.objects) {
        if (object_contains_matching_dict(doc, object, may_be_signature)) {
            return true;
        }
    }
    return dict_contains_matching_dict(doc, doc.trailer, may_be_signature);
}

// With both flags set the audit name comes before the seal name; with neither, the list is empty.
std::vector<std::string> own_attachment_allowlist(bool allow_seal, bool allow_audit) {
    std::vector<std::string> names;
    if (allow_audit) {
        names.emplace_back(kAuditAttachmentName);
    }
    if (allow_seal) {
        names.emplace_back(kSealAttachmentName);
    }
    return names;
}

} // namespace redaction_core::inspect
