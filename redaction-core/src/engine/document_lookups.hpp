#pragma once
// Small lookups over a whole document used by the hidden-content and semantic-text steps: ids of objects
// of a given shape, and typed readings of annotation, action and name-dictionary entries. Most are the
// inspections' own, so that removal and inspection read a document the same way.

#include "redaction_core/inspect/attachments.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "redaction_core/inspect/document_actions.hpp"
#include "redaction_core/inspect/metadata_inspection.hpp"
#include "redaction_core/inspect/object_walks.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::engine {

// The 18 annotation subtypes treated as comments.
using inspect::is_comment_subtype;

// Ids of every object that is a name / a string (the second is the inspection's).
using inspect::indirect_name_ids;
using inspect::indirect_string_ids;

// Ids of every dictionary or stream object whose /S resolves to a name.
using inspect::action_dictionary_ids;

// Ids of every comment annotation dictionary of the table: /Type absent or /Annot, /Subtype a comment
// subtype.
using inspect::comment_annotation_ids;

// The value of an /A entry is an inline dictionary whose /S is a name or a reference to an indirect name,
// or a Reference to an action dictionary.
using inspect::action_type_is_name;

// The /Subtype name of an annotation entry (an inline dictionary or a reference to one), resolving both.
using inspect::subtype_name;

// A copy of /EmbeddedFiles of the catalog's /Names dictionary (inline or in its own object).
using inspect::embedded_files_root;

// The catalog's /Names dictionary for change (inline or in its own object), or nullptr.
saprel::Dictionary* catalog_names_mut(saprel::PdfDocument& doc);

// A stream whose /Type is the name /Metadata.
using inspect::is_metadata_stream;

} // namespace redaction_core::engine
