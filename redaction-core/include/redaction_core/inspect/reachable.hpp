#pragma once
// The objects a reader can reach from a document's trailer, and whether an object holds a string.
// Walks use an explicit stack: the depth of the object graph never deepens the call stack.

#include <unordered_set>
#include <vector>

#include "saprel/document.hpp"

namespace redaction_core::inspect {

using ObjectIdSet = std::unordered_set<saprel::ObjectId, saprel::ObjectIdHash>;

// Pushes the id of every Reference inside the object (array elements, dictionary values, a stream's
// dictionary values; stream data is not read). References are pushed, never followed.
void collect_references(const saprel::PdfObject& object, std::vector<saprel::ObjectId>& stack);

// Every id reachable from the trailer's values through the object table. An id that is referenced but
// missing from the table is in the set; an object referenced only from stream data is not.
ObjectIdSet reachable_object_ids(const saprel::PdfDocument& document);

// True when the object holds a String in its direct value tree (references are not followed, stream data
// is not read).
bool object_contains_string(const saprel::PdfObject& object);

} // namespace redaction_core::inspect
