/*
 * Searches a PDF document for actions that survive in its catalog, its objects and its trailer.
 * action_id_sets first collects the ids of objects shaped like actions and of indirect names, and
 * the searches use those sets to judge an /A without resolving it, so the sets must come from the
 * same document. The plain search excuses an /A that only jumps within the document, while the
 * link-tolerant one also excuses links that open an address. inspect_document_actions runs the
 * catalog checks before the full search and returns the first finding, or nothing.
 */
#include "redaction_core/inspect/document_actions.hpp"

#include <fmt/format.h>

#include "saprel/walks.hpp"

namespace redaction_core::inspect {

namespace {

using saprel::Dictionary;
using saprel::PdfDocument;
using saprel::PdfObject;

template <typename Keep> std::set<saprel::ObjectId> ids_where(const PdfDocument& doc, Keep keep) {
    std::set<saprel::ObjectId> ids;
    for (const auto& [id, object] : doc.objects)
        if (keep(object)) ids.insert(id);
    return ids;
}

// An /AA counts by its presence alone. An /A counts only with a name as its /S, because structure
// elements also use /A, for their attributes. A plain /GoTo is excused, but a /GoTo with a /Next
// matches, since the chained action may be of another type.
bool has_action(const PdfDocument& doc, const Dictionary& dict, const ActionIdSets& sets) {
    if (dict.contains("AA")) return true;
    const PdfObject* a = dict.find("A");
    return a != nullptr && action_type_is_name(*a, sets.action_ids, sets.name_ids) && !moves_within(doc, *a);
}

// A link whose /A only moves within the document or opens an address, with no chained action.
bool inert_link_action(const PdfDocument& doc, const Dictionary& dict) {
    const std::optional<std::string_view> subtype = saprel::dict_get_name(doc, dict.find("Subtype"));
    if (!subtype || *subtype != "Link") return false;
    // Dereferencing the /A entry relies on has_action having matched first: with /AA already ruled
    // out, that match proves /A is present.
    const Dictionary* action = saprel::dict_get_dictionary(doc, *dict.find("A"));
    if (action == nullptr || action->contains("Next")) return false;
    const std::optional<std::string_view> s = saprel::dict_get_name(doc, action->find("S"));
    return s && (*s == "GoTo" || *s == "URI");
}

// /AA is tested on its own first because has_action does not tell which entry matched. Without
// this line, a link with both an /AA and a /URI action would be excused on account of its /A.
bool link_tolerant_match(const PdfDocument& doc, const Dictionary& dict, const ActionIdSets& sets) {
    if (dict.contains("AA")) return true;
    return has_action(doc, dict, sets) && !inert_link_action(doc, dict);
}

// The test on every dictionary (stream dictionaries included) of the value tree, or of a dictionary given
// on its own; references are not followed.
template <class Test> bool any_dictionary_in(const PdfObject& value, Test&& test) {
    return saprel::any_value_in(value, [&test](const PdfObject& o) {
        const Dictionary* dict = o.as_dictionary();
        if (const saprel::Stream* stream = o.as_stream()) dict = &stream->dict;
        return dict != nullptr && test(*dict);
    });
}
// Starts from a bare dictionary, such as the trailer, which is not wrapped in a PdfObject. The
// dictionary itself is tested before its values.
template <class Test> bool any_dictionary_in(const Dictionary& dict, Test&& test) {
    if (test(dict)) return true;
    for (const auto& [key, value] : dict)
        if (any_dictionary_in(value, test)) return true;
    return false;
}

} // namespace

// Any dictionary with a name under /S gets in, including ones that are not actions, such as
// structure elements. That is harmless because the set is consulted only for references found
// under an /A.
std::set<saprel::ObjectId> action_dictionary_ids(const PdfDocument& doc) {
    return ids_where(doc, [&doc](const PdfObject& o) {
        const Dictionary* dict = o.as_dictionary();
        if (const saprel::Stream* stream = o.as_stream()) dict = &stream->dict;
        return dict != nullptr && saprel::dict_get_name(doc, dict->find("S")).has_value();
    });
}

std::set<saprel::ObjectId> indirect_name_ids(const PdfDocument& doc) {
    return ids_where(doc, [](const PdfObject& o) { return o.is(saprel::ObjectKind::Name); });
}

// Each set takes a full pass over the objects, so build them once and reuse them for every search.
ActionIdSets action_id_sets(const PdfDocument& doc) {
    return {action_dictionary_ids(doc), indirect_name_ids(doc)};
}

// A reference is decided by membership in action_ids alone. A direct dictionary needs an /S that
// is a name or a reference to one: with /S 9 0 R, the result is true only if 9 is in name_ids.
bool action_type_is_name(const PdfObject& value, const std::set<saprel::ObjectId>& action_ids,
                         const std::set<saprel::ObjectId>& name_ids) {
    if (std::optional<saprel::ObjectId> ref = value.as_reference()) return action_ids.contains(*ref);
    const Dictionary* dict = value.as_dictionary();
    if (dict == nullptr) return false;
    const PdfObject* s = dict->find("S");
    if (s == nullptr) return false;
    if (s->is(saprel::ObjectKind::Name)) return true;
    std::optional<saprel::ObjectId> ref = s->as_reference();
    return ref && name_ids.contains(*ref);
}

// Only /GoTo qualifies; the remote and embedded variants, /GoToR and /GoToE, do not. An action
// that does not resolve to a dictionary gives false, so callers treat it as one that may leave the
// document.
bool moves_within(const PdfDocument& doc, const PdfObject& action) {
    const PdfObject* resolved = saprel::resolve_reference(doc, action);
    const Dictionary* dict = resolved != nullptr ? resolved->as_dictionary() : nullptr;
    if (dict == nullptr || dict->contains("Next")) return false;
    const std::optional<std::string_view> s = saprel::dict_get_name(doc, dict->find("S"));
    return s && *s == "GoTo";
}

bool open_action_moves_within(const PdfDocument& doc, const PdfObject& open_action) {
    const PdfObject* resolved = saprel::resolve_reference(doc, open_action);
    // A destination in place of an action: the page and view the document opens at.
    if (resolved != nullptr && resolved->as_array() != nullptr) return true;
    return moves_within(doc, open_action);
}

bool action_search(const PdfDocument& doc, const PdfObject& value, const ActionIdSets& sets) {
    return any_dictionary_in(value, [&](const Dictionary& d) { return has_action(doc, d, sets); });
}

bool action_search(const PdfDocument& doc, const Dictionary& dict, const ActionIdSets& sets) {
    return any_dictionary_in(dict, [&](const Dictionary& d) { return has_action(doc, d, sets); });
}

// The document comes last here, while action_search takes it first.
bool link_tolerant_action_search(const PdfObject& value, const ActionIdSets& sets, const PdfDocument& doc) {
    return any_dictionary_in(value, [&](const Dictionary& d) { return link_tolerant_match(doc, d, sets); });
}

bool link_tolerant_action_search(const Dictionary& dict, const ActionIdSets& sets, const PdfDocument& doc) {
    return any_dictionary_in(dict, [&](const Dictionary& d) { return link_tolerant_match(doc, d, sets); });
}

// Returns a message for the first problem met, and nothing when no check objects. A catalog that
// cannot be read, or a /Names that does not resolve to a dictionary, is a finding too, since its
// content cannot be ruled out.
std::optional<std::string> inspect_document_actions(const PdfDocument& doc) {
    auto cat = saprel::catalog(doc);
    if (!cat) return fmt::format("document catalog could not be read ({})", cat.error().message());
    if (const PdfObject* open = (*cat)->find("OpenAction");
        open != nullptr && !open_action_moves_within(doc, *open))
        return std::string("catalog still carries an /OpenAction document-open action");
    if (const PdfObject* names = (*cat)->find("Names")) {
        const Dictionary* names_dict = saprel::dict_get_dictionary(doc, *names);
        if (names_dict == nullptr) return std::string("catalog /Names could not be resolved to a dictionary");
        // The key alone is enough; the name tree under it is not opened, so an empty one is
        // reported as well.
        if (names_dict->contains("JavaScript"))
            return std::string("catalog still carries a /Names /JavaScript name tree");
    }
    const ActionIdSets sets = action_id_sets(doc);
    bool found = false;
    // The search does not follow references, so every indirect object has to be the start of a
    // search of its own. This also keeps reference cycles from looping.
    for (const auto& [id, object] : doc.objects) {
        if (action_search(doc, object, sets)) {
            found = true;
            break;
        }
    }
    // The trailer is held apart from doc.objects, so the loop above has not covered it.
    if (found || action_search(doc, doc.trailer, sets))
        return std::string("a document-wide /AA additional-actions dictionary or action-shaped /A survives");
    return std::nullopt;
}

} // namespace redaction_core::inspect
