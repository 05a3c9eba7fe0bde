#pragma once
// Document-wide removal of content a reader does not see on the page but that still carries text or
// identifies people: document metadata, comment annotations, signer identity, page thumbnails, actions
// and scripts, links left without a target, and embedded files. Also the bounded name-tree walker used
// here and by the attachment and inspection code.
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

#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::engine {

// Error texts of walk_name_tree.
inline constexpr std::string_view kNameTreeTooDeep = "name tree exceeds maximum depth";
inline constexpr std::string_view kNameTreeCyclic = "cyclic name tree";
inline constexpr std::string_view kNameTreeInvalidNode = "invalid name-tree node";
inline constexpr std::string_view kNameTreeInvalidNames = "invalid /Names array";
inline constexpr std::string_view kNameTreeOddNames = "odd-length /Names array";
inline constexpr std::string_view kNameTreeNonStringKey = "non-string name in name tree";
inline constexpr std::string_view kNameTreeInvalidKids = "invalid /Kids array";
// A node at this depth or deeper is refused (the root is depth 0).
inline constexpr std::uint32_t kNameTreeRefusedDepth = 33;

// One entry of a name tree: the key's bytes read as UTF-8 (invalid sequences replaced by U+FFFD) and the
// value that follows it in the /Names array, unchanged.
struct NameTreeEntry {
    std::string key;
    saprel::PdfObject value;
};

// Walks the name tree under `node` (a dictionary or a Reference to one) at `depth` (0 for the root),
// appending its entries in tree order: the node's /Names, then each of its /Kids depth first. `visited`
// is shared by one whole walk. Stops at the first malformed node with one of the texts above; entries
// found before it stay in `entries`.
std::expected<void, std::string> walk_name_tree(const saprel::PdfDocument& doc, const saprel::PdfObject& node,
                                                std::uint32_t depth, std::set<saprel::ObjectId>& visited,
                                                std::vector<NameTreeEntry>& entries);

// Every ObjectId that occurs as a Reference anywhere inside an object of the table or inside the
// trailer (references are not followed).
std::set<saprel::ObjectId> referenced_ids(const saprel::PdfDocument& doc);

// Every ObjectId of the object table, ascending.
std::vector<saprel::ObjectId> all_object_ids(const saprel::PdfDocument& doc);

// A dictionary whose /Type (after resolving a reference) is /Sig or /DocTimeStamp, or that has both
// /ByteRange and /Contents.
bool is_signature_dictionary(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);
// A dictionary whose /Type is present but does not resolve to a name (it cannot be classified), or a
// signature dictionary.
bool may_be_signature_dictionary(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);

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
