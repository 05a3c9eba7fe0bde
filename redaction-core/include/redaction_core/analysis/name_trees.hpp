#pragma once
// The bounded name-tree walker the removal of embedded files and the attachment and inspection code share.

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

} // namespace redaction_core::engine
