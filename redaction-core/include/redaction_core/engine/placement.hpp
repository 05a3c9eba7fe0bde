#pragma once
// The placement pass of one page: what happens to every image and Form XObject a page's own content
// paints through Do when redaction regions lie on the page. A placement stays; or its object is redacted
// through a copy private to the page (an image's pixels cleared, a form's content rewritten and the Do
// pointed at the copy under a fresh name); or it is removed whole by dropping its Do. Objects another page
// or placement may use are never edited: changes go into page copies, and resource dictionaries that may
// be shared are copied before they change. What was removed is recorded for the verification, the audit
// and the resource cleanup.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "redaction_core/analysis/image_analysis.hpp"
#include "redaction_core/analysis/records.hpp"
#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/pixel_rect.hpp"
#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/content/text_state.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/engine/cut_originals.hpp"
#include "redaction_core/engine/form_redaction.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

// A form whose placements were switched to redacted copies.
struct FormRename {
    std::uint64_t count = 0; // placements switched
    saprel::ObjectId form;
    saprel::ObjectId first_copy;
};

// The state of the pass on one page.
struct PlacementPass {
    FormContext form_context;
    content::DroppedOperations drop_set;  // Do operations the rewrite removes
    content::XObjectRetargets rename_map; // Do operation -> the fresh name it must name
    std::unordered_map<std::string, saprel::ObjectId> page_copies;
    std::unordered_map<std::string, saprel::ObjectId> page_originals; // the object each page copy copied
    std::unordered_set<std::string> names_removed_whole;
    std::unordered_set<std::string> form_notice_names;
    std::unordered_set<std::string> image_notice_names;
    std::map<std::string, FormRename> form_renames;
    std::map<std::string, std::vector<content::PixelRect>> image_clears;
    JpegDecodesAhead* jpegs_ahead = nullptr; // images decoded ahead for this page, or none
};

// A fresh pass for a page with these regions; the content-stream numbering goes on from `stream_counter`.
PlacementPass new_placement_pass(std::span<const content::RegionRect> regions, std::uint32_t stream_counter);

// What the pass records across the whole redaction.
struct PlacementRecords {
    RemovedGlyphList placement_glyphs;                // opaque records and text of forms removed whole
    std::vector<saprel::ObjectId> replaced_originals; // objects a page stopped naming (may repeat)
    std::vector<saprel::ObjectId> removed_whole_ids;  // page copies whose placements were all dropped
    std::vector<CutObject> cut_objects;               // originals cut for a region, with their copies
    std::vector<ImageRemoval> image_removals;
    std::vector<FormRemoval> form_removals;
    std::vector<std::string> notices;
    std::vector<EngineFinding> findings;
};

// One page as the pass sees it: the placements of its own content with their text states (one each, in
// the same order), its regions in request order (at least one) and its effective resources.
struct PlacementPage {
    saprel::ObjectId page;
    std::uint64_t index = 0;
    std::span<const detect::XObjectPlacement> placements;
    std::span<const content::TextStateSnapshot> snapshots;
    std::span<const content::RegionRect> regions;
    const saprel::Dictionary* resources = nullptr; // the merged /Font, /XObject and /ExtGState maps
};

// Runs every placement in content order, then the three post-passes.
void run_placement_pass(saprel::PdfDocument& doc, const PlacementPage& page, PlacementPass& pass,
                        PlacementRecords& records);

// The object the page's resources name `name` by reference (nearest dictionary first); a direct value is
// passed over.
std::optional<saprel::ObjectId> xobject_resource_id(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                                    std::string_view name);

// The regions touching `box` (closed rectangles, shared edges count), in request order.
std::vector<content::RegionRect> regions_touching(std::span<const content::RegionRect> regions,
                                                  const content::Rect& box);

// Adds a value copy of the object `id` (references inside it stay shared) as a new object.
std::optional<saprel::ObjectId> copy_object(saprel::PdfDocument& doc, saprel::ObjectId id);

// Copies the XObject the page names `name` and points the name at the copy for this page alone:
// (copy, object copied), or none.
std::optional<std::pair<saprel::ObjectId, saprel::ObjectId>>
copy_xobject_for_page(saprel::PdfDocument& doc, saprel::ObjectId page, std::string_view name);

// The one edit of a page's /XObject map: `name` set to a reference to `target`.
struct XObjectEntryEdit {
    std::string name;
    saprel::ObjectId target;
};

// Applies the edit to the first /XObject map of the page that holds `name` by reference, for this page
// alone (shared dictionaries are copied). False when no map holds it or a store fails.
bool repoint_xobject_name(saprel::PdfDocument& doc, saprel::ObjectId page, std::string_view name,
                          const XObjectEntryEdit& edit);

// The edit applied to the page's `category` map (XObject, ExtGState, Pattern) instead; in /ExtGState a
// directly held dictionary is repointed too.
bool repoint_resource_name(saprel::PdfDocument& doc, saprel::ObjectId page, std::string_view category,
                           std::string_view name, const XObjectEntryEdit& edit);

// The object the page's `category` map names `name` by reference (nearest dictionary first).
std::optional<saprel::ObjectId> resource_id(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                            std::string_view category, std::string_view name);

// Makes the page use `edited`, an edited copy of the resources dictionary `edited_id` (none: one written
// directly in an ancestor Pages node) that may be shared, whose `category` map changed.
bool give_page_own_resources(saprel::PdfDocument& doc, saprel::ObjectId page,
                             std::optional<saprel::ObjectId> edited_id, const saprel::Dictionary& edited,
                             std::string_view category = "XObject");

// How many of an image's placements show cleared pixels outside the regions drawn on them.
std::uint64_t count_overcleared_placements(std::span<const detect::XObjectPlacement> placements,
                                           std::optional<std::pair<std::uint32_t, std::uint32_t>> size,
                                           std::span<const content::RegionRect> regions,
                                           std::span<const content::PixelRect> cleared);

// Records the text of a form removed whole (and of the forms it paints) as removed glyphs; what cannot be
// read becomes an opaque record. Each content stream read is added to `sources` with its source number.
void capture_removed_form_text(const saprel::PdfDocument& doc, saprel::ObjectId form, std::uint64_t region,
                               std::uint32_t depth,
                               std::unordered_set<saprel::ObjectId, saprel::ObjectIdHash>& visited,
                               RemovedGlyphList& out, std::uint32_t& stream_counter,
                               std::vector<std::pair<std::uint32_t, saprel::ObjectId>>& sources);

} // namespace redaction_core::engine
