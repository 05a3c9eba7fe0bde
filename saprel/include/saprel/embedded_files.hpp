#pragma once
// The catalog's /Names dictionary and the /EmbeddedFiles name tree, read defensively: the tree walk is
// bounded by depth (32 levels below the root) and by the set of node ids already met.

#include <cstdint>
#include <expected>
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
