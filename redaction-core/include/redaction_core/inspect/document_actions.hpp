#pragma once
// Scripts and automatic actions of a finished document: the catalog's document-open action and
// JavaScript name tree, additional-actions dictionaries and action-shaped /A entries anywhere in the
// object graph.

#include <optional>
#include <set>
#include <string>

#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::inspect {

// Ids of every dictionary or stream object whose /S resolves to a name.
std::set<saprel::ObjectId> action_dictionary_ids(const saprel::PdfDocument& doc);
// Ids of every object that is a name.
std::set<saprel::ObjectId> indirect_name_ids(const saprel::PdfDocument& doc);

// The two id sets an action search needs, built once per document.
struct ActionIdSets {
    std::set<saprel::ObjectId> action_ids;
    std::set<saprel::ObjectId> name_ids;
};
ActionIdSets action_id_sets(const saprel::PdfDocument& doc);

// The value of an /A entry is a Reference to an action dictionary, or an inline dictionary whose /S is a
// direct name or a reference to an indirect name.
bool action_type_is_name(const saprel::PdfObject& value, const std::set<saprel::ObjectId>& action_ids,
                         const std::set<saprel::ObjectId>& name_ids);

// The action only moves to a place in this document: /S /GoTo, no /Next. Nothing runs and nothing
// outside the file is reached.
bool moves_within(const saprel::PdfDocument& doc, const saprel::PdfObject& action);
// A catalog /OpenAction that is a destination (the page and view the file opens at) or moves within.
bool open_action_moves_within(const saprel::PdfDocument& doc, const saprel::PdfObject& open_action);

// Some dictionary in the value tree (references are not followed) has /AA or an action-shaped /A that does
// more than move within the document.
bool action_search(const saprel::PdfDocument& doc, const saprel::PdfObject& value, const ActionIdSets& sets);
bool action_search(const saprel::PdfDocument& doc, const saprel::Dictionary& dict, const ActionIdSets& sets);

// action_search, except that on a dictionary whose /Subtype resolves to /Link, an /A that resolves to a
// dictionary without /Next and with /S /URI does not count either (its /AA still does).
bool link_tolerant_action_search(const saprel::PdfObject& value, const ActionIdSets& sets,
                                 const saprel::PdfDocument& doc);
bool link_tolerant_action_search(const saprel::Dictionary& dict, const ActionIdSets& sets,
                                 const saprel::PdfDocument& doc);

// The first action or script found, or the reason none can be ruled out, as a sentence; none when the
// document carries none.
std::optional<std::string> inspect_document_actions(const saprel::PdfDocument& doc);

} // namespace redaction_core::inspect
