#pragma once
// PdfDocument: the in-memory PDF file (version, binary mark, trailer, cross-reference table, indirect
// objects by id) with object lookup, the catalog, the page list in page-tree order, a page's content
// streams, resources and fonts, and the replacement of a stream's data.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "saprel/error.hpp"
#include "saprel/kivora_limits.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"
#include "saprel/object_table.hpp"
#include "saprel/xref.hpp"

namespace saprel {

struct DecryptionState;

using ObjectMap = ObjectTable;

struct PdfDocument {
    std::string version = "1.4";                  // written after "%PDF-"
    std::string binary_mark = "\xBB\xAD\xC0\xDE"; // bytes of the second line after "%"
    Dictionary trailer;                           // for a cross-reference stream, its dictionary
    XrefTable reference_table;                    // as read from the file
    ObjectMap objects;                            // every indirect object, ascending id
    std::uint32_t max_id = 0;                     // highest object number in use; covers every object
    // How the file was encrypted; none unless it was decrypted on load. Built once, never changed.
    std::shared_ptr<const DecryptionState> encryption_state;
    LimitBudgetHandle limits;     // the budget of the load that produced the document
    std::uint64_t xref_start = 0; // startxref value of the loaded file (from its first "%PDF-")
};

// Version "1.4", mark BB AD C0 DE, empty trailer and table (kind cross-reference stream), no objects,
// max_id 0, a fresh budget with the default settings.
PdfDocument new_document();

// --- object table ----------------------------------------------------------------------------------------

// Stores the object under (max_id + 1, 0) and raises max_id. Fails (TryFromInt, too large) only when
// max_id is already 4294967295, instead of wrapping onto an existing object.
PdfResult<ObjectId> insert_new_object(PdfDocument& doc, PdfObject object);
PdfResult<ObjectId> insert_new_dictionary(PdfDocument& doc, Dictionary dict);

struct FollowedObject {
    const PdfObject* object = nullptr;
    std::optional<ObjectId> last_id; // the last Reference followed; none when the object is no Reference
};
// Follows Reference chains through the table (number and generation must match). A missing target:
// ObjectNotFound naming it. The 129th hop: ReferenceLimit (128 in a row still succeed).
PdfResult<FollowedObject> follow_references(const PdfDocument& doc, const PdfObject& object);

// The object under `id` after following references. Absent: ObjectNotFound(id).
PdfResult<const PdfObject*> lookup_object(const PdfDocument& doc, ObjectId id);
PdfResult<PdfObject*> lookup_object_mut(PdfDocument& doc, ObjectId id);
// A Dictionary object (a Stream is another kind): else ObjectType("Dictionary", found).
PdfResult<const Dictionary*> lookup_dictionary(const PdfDocument& doc, ObjectId id);
PdfResult<Dictionary*> lookup_dictionary_mut(PdfDocument& doc, ObjectId id);
// The value under `key` after following references; absent: DictKey.
PdfResult<const PdfObject*> dict_get_deref(const PdfDocument& doc, const Dictionary& dict,
                                           std::string_view key);

// The catalog: trailer /Root must be a Reference (DictKey "Root" / ObjectType "Reference").
PdfResult<const Dictionary*> catalog(const PdfDocument& doc);
PdfResult<Dictionary*> catalog_mut(PdfDocument& doc);
// True when trailer /Encrypt is a Reference that resolves to a Dictionary.
bool has_encrypt_dictionary(const PdfDocument& doc);
// Offset of the object's in-use entry (same generation) in reference_table; else MissingXrefEntry.
PdfResult<std::uint32_t> xref_offset(const PdfDocument& doc, ObjectId id);

// The highest object number present in the table (0 when empty).
std::uint32_t highest_object_number(const PdfDocument& doc);

// --- pages -------------------------------------------------------------------------------------------------

// Page number (from 1) -> page id, in page-tree order. Never fails; no usable tree gives an empty map.
// The walk examines at most as many kids as there are objects and stacks at most 256 sibling lists.
using PageMap = std::map<std::uint32_t, ObjectId>;
PageMap page_map(const PdfDocument& doc);

// Ids of the page's content streams, in order (never fails).
std::vector<ObjectId> page_content_ids(const PdfDocument& doc, ObjectId page);

// A /Resources entry the page inherits or gives by reference.
struct ResourceLevel {
    ObjectId holder;            // the page or Pages node carrying the /Resources entry
    std::optional<ObjectId> id; // the dictionary's object when the entry is a reference
    const Dictionary* dict; // the dictionary in the document; null when a reference does not resolve to one
};
struct PageResources {
    std::optional<Dictionary> own;     // the page's /Resources when it is a direct Dictionary
    std::vector<ResourceLevel> levels; // every other /Resources along /Parent, direct or not, nearest first
};
// ReferenceCycle on a repeated /Parent; lookup failures of a parent. The levels point into `doc`.
PdfResult<PageResources> page_resources(const PdfDocument& doc, ObjectId page);

// Font resource name -> font dictionary (copies), nearest resources winning.
PdfResult<std::map<std::string, Dictionary>> page_fonts(const PdfDocument& doc, ObjectId page);

// Sets a stream's plain data (/Filter and /DecodeParms removed), stored zlib-compressed at level 9 with
// /Filter /FlateDecode when that saves more than 19 bytes. Not a Stream, or absent: nothing happens.
void replace_stream_content(PdfDocument& doc, ObjectId id, Bytes plain);

} // namespace saprel
