#pragma once
// Document-wide removal of content a reader does not see on the page but that still carries text or
// identifies people: document metadata, comment annotations, signer identity, page thumbnails, actions
// and scripts, links left without a target, and embedded files. The name-tree walker and the
// signature-dictionary tests they use are shared with the inspection (analysis/).
//
// None of the steps looks at regions and none fails: a missing catalog, page, key or object, or a value
// of an unexpected kind, leaves that part of the document alone.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/analysis/name_trees.hpp"
#include "redaction_core/analysis/signature_dictionaries.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::engine {

// Every ObjectId that occurs as a Reference anywhere inside an object of the table or inside the
// trailer (references are not followed).
std::set<saprel::ObjectId> referenced_ids(const saprel::PdfDocument& doc);

// Every ObjectId of the object table, ascending.
std::vector<saprel::ObjectId> all_object_ids(const saprel::PdfDocument& doc);

// The steps, in the order they run.
void remove_metadata(saprel::PdfDocument& doc);
// The number of comment annotations taken off pages.
std::size_t remove_comment_annotations(saprel::PdfDocument& doc);
void strip_signature_identity(saprel::PdfDocument& doc);
void remove_thumbnails(saprel::PdfDocument& doc);
// The number of /A entries removed.
std::size_t remove_actions(saprel::PdfDocument& doc);
// The number of link annotations removed.
std::size_t remove_inert_links(saprel::PdfDocument& doc);
void remove_embedded_files(saprel::PdfDocument& doc);

} // namespace redaction_core::engine
