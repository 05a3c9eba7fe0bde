#pragma once
// The catalog's /Names dictionary and the /EmbeddedFiles name tree, read defensively: the tree walk is
// bounded by depth (32 levels below the root) and by the set of node ids already met.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace saprel {

// Failure texts of the name-tree walk.
inline constexpr std::string_view kEmbeddedTreeTooDeep = "EmbeddedFiles name tree exceeds maximum depth";
inline constexpr std::string_view kEmbeddedTreeCyclic = "cyclic EmbeddedFiles name tree";
inline constexpr std::string_view kEmbeddedTreeInvalidNode = "invalid EmbeddedFiles name-tree node";
inline constexpr std::string_view kEmbeddedTreeOddNames = "odd-length EmbeddedFiles /Names array";
inline constexpr std::string_view kEmbeddedTreeInvalidNames = "invalid EmbeddedFiles /Names array";
inline constexpr std::string_view kEmbeddedTreeInvalidKids = "invalid EmbeddedFiles /Kids array";
// A node at this depth or deeper is refused (the root is depth 0).
inline constexpr std::uint32_t kEmbeddedTreeRefusedDepth = 33;

// The failure texts of one kind of name tree, in the order the walk tests them.
struct NameTreeTexts {
    std::string_view too_deep;
    std::string_view cyclic;
    std::string_view invalid_node;
    std::string_view invalid_names;
    std::string_view odd_names;
    std::string_view invalid_kids;
};
inline constexpr NameTreeTexts kEmbeddedTreeTexts = {kEmbeddedTreeTooDeep,     kEmbeddedTreeCyclic,
                                                     kEmbeddedTreeInvalidNode, kEmbeddedTreeInvalidNames,
                                                     kEmbeddedTreeOddNames,    kEmbeddedTreeInvalidKids};

// Receives the /Names array (of even length) of each node in tree order; a text stops the walk.
using NameTreeArrayVisitor = std::function<std::expected<void, std::string>(const Array& names)>;

// The bounded walk of a name tree under `node` (direct or a Reference) at `depth` (the root is 0): a node
// at depth 33 or deeper, a Reference met before (`met` is shared by one whole walk), a node that is no
// dictionary, a /Names that is no array or of odd length, or a /Kids that is no array stops it with the
// matching text. The node's /Names goes to `visit`, then each kid is walked depth first.
std::expected<void, std::string> walk_name_tree_arrays(const PdfDocument& doc, const PdfObject& node,
                                                       std::uint32_t depth, std::set<ObjectId>& met,
                                                       const NameTreeTexts& texts,
                                                       const NameTreeArrayVisitor& visit);

// A copy of the catalog's /Names dictionary (after resolving a reference), or none when the catalog id
// does not resolve to a dictionary, it has no /Names, or /Names is no dictionary. Changes nothing.
std::optional<Dictionary> catalog_names_dictionary(const PdfDocument& doc, ObjectId catalog_id);

// Appends copies of the entries of every /Names array of the tree under `node` (direct or a Reference)
// to `out` in tree order (the node's /Names, then each kid depth first), so that `out` alternates name
// and filespec dictionary. Stops at the first failure with its text; entries added before it stay.
std::expected<void, std::string> walk_embedded_files_tree(const PdfDocument& doc, const PdfObject& node,
                                                          std::uint32_t depth, std::set<ObjectId>& met,
                                                          std::vector<PdfObject>& out);

// The flat name / filespec list of the catalog's /Names /EmbeddedFiles tree: empty without
// such a tree; the walk's failure text (and nothing collected) when the tree is malformed.
std::expected<std::vector<PdfObject>, std::string> collect_embedded_files(const PdfDocument& doc,
                                                                          ObjectId catalog_id);

} // namespace saprel
