#pragma once
// Defensive walks over a loaded document: the page list with a flag
// that says whether the walk saw every page, and the lists of content-bearing and appearance streams.
// Every walk is bounded and none of them fails on a malformed document: a walk that cannot finish
// answers none or sets its "incomplete" flag.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/resolve.hpp"

namespace saprel {

// Limits of the strict page-tree walk.
inline constexpr std::uint32_t kPageTreeMaxDepth = 64;
inline constexpr std::uint64_t kPageTreeMaxNodes = 1048576;

// The pages of the tree under the catalog's /Pages in tree order: each page's id, or none for a page
// given as a direct dictionary inside /Kids. None when the walk fails: a node met twice (cycle or
// sharing), more than 64 levels or 1,048,576 nodes, a malformed /Kids, a one-hop lookup that misses,
// or (with verify_count) a /Count that differs from the pages found under its node.
std::optional<std::vector<std::optional<ObjectId>>>
collect_page_ids(const PdfDocument& doc, const Dictionary& catalog, bool verify_count);

// Gives every node of the page tree written directly inside a /Kids array (a page, or a Pages node) an
// object number of its own, past every number in use, and puts a reference to it in its place: walks that
// know pages by their object number then reach it, and it keeps that identity for the life of the
// document. A node moved this way gets its parent as /Parent. The walk keeps the strict walk's bounds and
// leaves the rest of the tree as it is where they stop it or numbers run out. Answers how many nodes moved.
std::size_t adopt_direct_page_nodes(PdfDocument& doc);

struct PageList {
    std::vector<ObjectId> ids;
    bool incomplete = false; // some page may be missing from `ids`
};

// The strict walk (without the /Count check) when the catalog is usable; otherwise the page map of the
// lenient walk with "incomplete" set.
PageList page_ids_with_fallback(const PdfDocument& doc);
// (page number from 1, page id) in order.
std::vector<std::pair<std::uint32_t, ObjectId>> numbered_page_ids(const PdfDocument& doc);
bool page_walk_incomplete(const PdfDocument& doc);
// The dictionary reads as a page to readers that meet it outside the tree: /Type /Page, or no /Type and no
// /Kids but a /Contents.
bool is_page_dictionary(const PdfDocument& doc, const Dictionary& dict);

// Ids of Form XObjects, tiling patterns and Type 3 glyph procedures: sorted, each once.
std::vector<ObjectId> collect_content_stream_ids(const PdfDocument& doc);
// Ids of annotation appearance streams in discovery order (duplicates kept).
std::vector<ObjectId> collect_appearance_stream_ids(const PdfDocument& doc);

} // namespace saprel
