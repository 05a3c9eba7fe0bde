#pragma once
// Whether the unredacted originals of redacted images and forms can be dropped from the file: which
// objects the pages name directly as XObjects, and which they can still reach through nested form and
// pattern resources, soft masks and stencil masks, soft-mask groups, Type3 font resources and
// annotation appearances. The walk is bounded (1,000,000 visits, depth 32); an unfinished walk proves
// nothing, and the cleanup then keeps every candidate it has not found reachable. Nothing here changes
// the document except apply_resource_cleanup, which replaces proven orphans by null.

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "redaction_core/analysis/annotations.hpp"
#include "redaction_core/analysis/records.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

using IdSet = std::unordered_set<saprel::ObjectId, saprel::ObjectIdHash>;

inline constexpr std::uint32_t kReachabilityBudget = 1000000;
inline constexpr std::uint16_t kReachabilityDepthLimit = 32;

// The state of one reachability walk, shared by every page of it.
struct ReachabilityWalk {
    IdSet reachable;
    std::unordered_map<saprel::ObjectId, std::uint16_t, saprel::ObjectIdHash> visited; // lowest depth walked
    IdSet too_deep;
    std::uint32_t budget = kReachabilityBudget;
    bool exhausted = false;
};

struct Reachability {
    IdSet reachable;
    bool incomplete = false; // the walk ran out of budget or left an object unwalked for depth
};

// True as soon as one page's resource dictionaries cannot be listed.
bool any_page_resources_unresolved(std::span<const saprel::ObjectId> pages, const saprel::PdfDocument& doc);

// The ids the page's resources name in one category ("XObject", "Pattern", "Font"); the nearest
// definition of a name wins. Empty when the resources cannot be listed.
IdSet page_resource_references(const saprel::PdfDocument& doc, saprel::ObjectId page,
                               std::string_view category);

// The union over the pages of their directly named XObjects.
IdSet direct_page_xobjects(const saprel::PdfDocument& doc, std::span<const saprel::ObjectId> pages);

// Which annotation appearances a walk follows: every one a viewer may show (pressed, rolled over, any
// state), or only those a renderer draws on the page as it stands (/N, the current state, of annotations
// neither hidden nor kept from view).
enum class Appearances : std::uint8_t { Every, Drawn };

// Everything the pages can reach below their direct XObjects, and whether the walk finished.
Reachability reachable_from_pages(const saprel::PdfDocument& doc, std::span<const saprel::ObjectId> pages,
                                  Appearances appearances = Appearances::Every);

// Points every XObject map entry that names an original of `copies` at its copy, in the maps a page
// reaches below its own resources: its Type3 fonts, patterns, soft-mask groups and annotation appearances
// (every state), and the forms, patterns, soft-mask groups and Type3 fonts those reach in turn. Maps some
// page of `pages` holds among its own resources are left as they are (what they name, that page draws).
// Answers how many entries were changed.
std::size_t repoint_kept_referrers(
    saprel::PdfDocument& doc, saprel::ObjectId page, std::span<const saprel::ObjectId> pages,
    const std::unordered_map<saprel::ObjectId, saprel::ObjectId, saprel::ObjectIdHash>& copies);

// Takes out of every XObject, ExtGState, Pattern and Font map the entries that reach one of `originals`
// under a name that nothing using the map uses (with Do, gs, scn or SCN, Tf: the pages using it, streams
// and Type3 fonts with resources of their own, and content that borrows resources from whoever draws it).
// A page uses a name through the nearest of its maps holding it, so an inherited map it shadows is not
// used under that name. A map used by content that cannot be read keeps its entries.
// Answers whether anything was taken out.
bool drop_undrawn_original_names(saprel::PdfDocument& doc, std::span<const saprel::ObjectId> pages,
                                 const IdSet& originals);

// Takes out of the Font and XObject maps the entries that name an object some page of `region_pages`
// names in those maps (nearest definition) and whose name nothing using the map draws: what drew only text
// and pictures that regions removed goes from the resources with everything it holds (its names, font
// program and text map), and so does the name it was filed under. Nothing is taken out when some page's
// resources cannot be resolved. Answers whether anything was taken out.
bool drop_unused_region_page_names(saprel::PdfDocument& doc, std::span<const saprel::ObjectId> pages,
                                   std::span<const saprel::ObjectId> region_pages);

// The pipeline's per-page record of annotation objects found under regions.
struct PageAnnotationHits {
    saprel::ObjectId page;
    std::vector<saprel::PdfObject> objects;
};

// One (page, copy of the object) pair per object, pages in record order, objects in list order.
std::vector<SelectedAnnotation> flatten_annotation_hits(std::span<const PageAnnotationHits> hits);

// The outcome of the cleanup: the ids replaced by null, in order (an id may repeat), and the findings.
struct ResourceCleanup {
    std::vector<saprel::ObjectId> removed;
    std::vector<EngineFinding> findings;
};

// Replaces by null every per-page copy whose placements were all dropped and every replaced original
// that no page can be proven to reach; keeps the rest, with a finding when the proof was impossible.
ResourceCleanup apply_resource_cleanup(saprel::PdfDocument& doc, std::span<const saprel::ObjectId> pages,
                                       std::span<const saprel::ObjectId> replaced_originals,
                                       std::span<const saprel::ObjectId> removed_whole_ids,
                                       bool regions_requested);

} // namespace redaction_core::engine
