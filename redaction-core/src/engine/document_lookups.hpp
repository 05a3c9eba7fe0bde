#pragma once
// Small lookups over a whole document used by the hidden-content and semantic-text steps: ids of objects
// of a given shape, and typed readings of annotation, action and name-dictionary entries.

#include "redaction_core/inspect/object_walks.hpp"

#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::engine {

// The 18 annotation subtypes treated as comments.
bool is_comment_subtype(std::string_view subtype);

// Ids of every object that is a name / a string (the second is the inspection's).
std::set<saprel::ObjectId> indirect_name_ids(const saprel::PdfDocument& doc);
using inspect::indirect_string_ids;

// Ids of every dictionary or stream object whose /S resolves to a name.
std::set<saprel::ObjectId> action_dictionary_ids(const saprel::PdfDocument& doc);

// Ids of every comment annotation dictionary of the table: /Type absent or /Annot, /Subtype a comment
// subtype.
std::vector<saprel::ObjectId> comment_annotation_ids(const saprel::PdfDocument& doc);

// The value of an /A entry is an inline dictionary whose /S is a name or a reference to an indirect name,
// or a Reference to an action dictionary.
bool action_type_is_name(const saprel::PdfObject& value, const std::set<saprel::ObjectId>& action_ids,
                         const std::set<saprel::ObjectId>& name_ids);

// The /Subtype name of an annotation entry (an inline dictionary or a reference to one), resolving both.
std::optional<std::string_view> subtype_name(const saprel::PdfDocument& doc, const saprel::PdfObject& entry);

// A copy of /EmbeddedFiles of the catalog's /Names dictionary (inline or in its own object).
std::optional<saprel::PdfObject> embedded_files_root(const saprel::PdfDocument& doc);

// The catalog's /Names dictionary for change (inline or in its own object), or nullptr.
saprel::Dictionary* catalog_names_mut(saprel::PdfDocument& doc);

// A stream whose /Type is the name /Metadata.
bool is_metadata_stream(const saprel::PdfObject& object);

} // namespace redaction_core::engine
