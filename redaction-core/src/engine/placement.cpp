/*
 * Applies a page's redaction regions to the XObjects it draws and records what was removed.
 * run_placement_pass takes the placements in order and picks a handler by subtype: an image has
 * pixels cleared in a page copy, a form is redacted inside, and an object that cannot be handled
 * precisely loses its Do operator. The handlers fill PlacementPass with copies, renames and
 * operator indices to drop, and the three closing passes read that state, so they must run after
 * the loop. PlacementRecords gathers the findings, notices and cut objects for the caller.
 */
#include "redaction_core/engine/placement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "redaction_core/content/form_dict.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/engine/image_redaction.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::engine {
namespace {

using content::Matrix;
using content::PixelRect;
using content::Rect;
using content::RegionRect;
using detect::XObjectPlacement;
using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

// Levels 0 to 8 are read when the capture starts at depth 0; a form at level 9 leaves only an
// opaque record.
constexpr std::uint32_t kCaptureMaxDepth = 8;
// Applies to each form's stream separately, not to the whole walk.
constexpr std::uint64_t kCaptureContentLimit = 33554432;

// Resource names in messages: the bytes as UTF-8, invalid sequences replaced.
std::string display_name(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        const unsigned char c = byte(i);
        // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 6, so 2 bytes. A
        // stray continuation byte such as 0x80 matches no case and gets 0, which marks it invalid.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = len != 0 && i + len <= bytes.size();
        for (std::size_t k = 1; valid && k < len; ++k)
            valid = (byte(i + k) & 0xC0) == 0x80;
        if (valid && len > 1) {
            // The mask keeps the payload bits of the lead byte. For 0xC3 0xA9 it is 0x1F, leaving
            // 3, and adding the low six bits of the second byte gives 0xE9.
            std::uint32_t cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (byte(i + k) & 0x3F);
            // The smallest code point each length may encode, which rejects overlong forms: 0xC0
            // 0xAF decodes to 0x2F, below the 0x80 needed for two bytes. Surrogates and values
            // past 0x10FFFF are refused as well.
            const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (valid) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // Only one byte is skipped, so a good character after a broken lead byte survives:
            // 0xC3 0x41 becomes the replacement character followed by A.
            ++i;
        }
    }
    return out;
}

// A record without text or rectangle, for content that went but whose glyphs could not be listed.
// It still ties the removal to a region.
content::RemovedGlyph opaque_record(std::uint64_t region) {
    content::RemovedGlyph g;
    g.region_index = region;
    g.origin = content::RemovedOrigin::WholeDrawing;
    return g;
}

void add_finding(PlacementRecords& records, std::uint64_t page, EngineFindingKind kind, std::string message) {
    records.findings.push_back(EngineFinding{page, std::move(message), kind});
}

// The stream dictionary of an object, or null.
const Dictionary* stream_dict(const PdfDocument& doc, ObjectId id) {
    const auto found = saprel::lookup_object(doc, id);
    const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
    return stream ? &stream->dict : nullptr;
}

// The page box of a form placed by `placement`: its /BBox under its /Matrix and the placement.
std::optional<Rect> form_page_box(const PdfDocument& doc, const Dictionary& dict, const Matrix& placement) {
    const auto bbox = content::form_bbox(doc, dict);
    const auto matrix = content::form_matrix(doc, dict);
    if (!bbox || !matrix) return std::nullopt;
    // The form's own matrix comes first and the placement second, the order in which a PDF form's
    // content is mapped to the page.
    return content::transform_rect(content::matrix_concat(*matrix, placement), *bbox);
}

std::vector<XObjectPlacement> placements_named(std::span<const XObjectPlacement> placements,
                                               std::string_view name) {
    std::vector<XObjectPlacement> out;
    for (const XObjectPlacement& p : placements)
        if (p.name == name) out.push_back(p);
    return out;
}

// Null when a side is missing, not an integer, negative or too large for 32 bits, so the cast
// below cannot truncate. count_overcleared_placements accepts the null and then counts more
// cautiously.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_pixel_size(const PdfDocument& doc, ObjectId id) {
    const Dictionary* dict = stream_dict(doc, id);
    if (!dict) return std::nullopt;
    const auto side = [&](std::string_view key) -> std::optional<std::uint32_t> {
        const PdfObject* value = dict->find(key);
        const auto n = value ? value->as_integer() : std::nullopt;
        if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(*n);
    };
    const auto w = side("Width");
    const auto h = side("Height");
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

// Looks at the page's resources and also at the fresh names already given out in this pass, so
// that two renamed operators do not end up sharing a name.
bool resource_name_taken(const PdfDocument& doc, ObjectId page, const content::XObjectRetargets& rename_map,
                         const std::string& name) {
    if (xobject_resource_id(doc, page, name)) return true;
    return std::any_of(rename_map.begin(), rename_map.end(), [&](const auto& e) { return e.second == name; });
}

// The working page copy of `name`, made once per page.
std::optional<ObjectId> page_copy(PdfDocument& doc, ObjectId page, const std::string& name,
                                  PlacementPass& pass, PlacementRecords& records) {
    // Later placements of the name get the same copy, so pixels cleared through several placements
    // add up in one object.
    if (const auto it = pass.page_copies.find(name); it != pass.page_copies.end()) return it->second;
    const auto made = copy_xobject_for_page(doc, page, name);
    // A failure is not stored, so the next placement of the name tries again.
    if (!made) return std::nullopt;
    pass.page_copies.emplace(name, made->first);
    pass.page_originals.emplace(name, made->second);
    records.replaced_originals.push_back(made->second);
    return made->first;
}

// Binds the arguments of one run_placement_pass call for the handlers and closing passes. It holds
// references only and must not outlive that call.
struct PageRun {
    PdfDocument& doc;
    const PlacementPage& page;
    PlacementPass& pass;
    PlacementRecords& records;

    // The index counts from zero and the messages from one, so index 0 reads as page 1.
    std::uint64_t page_number() const { return page.index + 1; }

    // Drops the operator of an object whose extent is unknown. As no region can be matched to it,
    // the page's first one is recorded; the list is not empty here, because run_placement_pass
    // returns early without regions.
    void unresolved(const XObjectPlacement& p) {
        pass.drop_set.insert(p.op_index);
        records.placement_glyphs.push_back(opaque_record(page.regions.front().index));
        add_finding(
            records, page.index, EngineFindingKind::XObjectUnresolvable,
            fmt::format("page {}: XObject /{} could not be resolved or safely bounded; its Do operator "
                        "was dropped \u2014 review manually",
                        page_number(), display_name(p.name)));
    }

    // Records that the object the page copy of `name` copied was cut for `region`.
    void cut(const std::string& name, std::optional<ObjectId> copy, std::uint64_t region) {
        // A name without a page copy has no original on record and is passed over. An empty copy
        // in the record stands for an object removed whole, and an identical record is stored
        // once.
        const auto original = pass.page_originals.find(name);
        if (original == pass.page_originals.end()) return;
        const CutObject record{original->second, copy, region};
        if (std::find(records.cut_objects.begin(), records.cut_objects.end(), record) ==
            records.cut_objects.end())
            records.cut_objects.push_back(record);
    }

    // A placement whose object could not be copied for the page: its Do goes, the object stays in the file.
    void not_copied(const XObjectPlacement& p, std::uint64_t region, EngineFindingKind kind,
                    std::string message) {
        pass.drop_set.insert(p.op_index);
        records.placement_glyphs.push_back(opaque_record(region));
        add_finding(records, page.index, kind, std::move(message));
    }

    // Clears what the touching regions cover in the page copy of the image. An image that meets no
    // region returns before a copy is made. When redact_image gives an error, the whole image goes
    // and the error text becomes the reason in the notice.
    void image(const XObjectPlacement& p) {
        const auto touching = regions_touching(page.regions, p.bbox);
        if (touching.empty()) return;
        const auto copy = page_copy(doc, page.page, p.name, pass, records);
        if (!copy) {
            // The unredacted image stays named by the page and in the file: never pass this silently.
            not_copied(
                p, touching.front().index, EngineFindingKind::XObjectUnresolvable,
                fmt::format("page {}: image XObject /{} intersects a redaction region but could not be "
                            "safely cloned; its Do operator was dropped but the image was NOT removed "
                            "from the file \u2014 review manually",
                            page_number(), display_name(p.name)));
            return;
        }
        const auto cleared = redact_image(doc, *copy, p.name, p.ctm, touching, pass.jpegs_ahead);
        if (!cleared) {
            pass.drop_set.insert(p.op_index);
            records.removed_whole_ids.push_back(*copy);
            cut(p.name, std::nullopt, touching.front().index);
            // The copy serves every placement of the name, so this entry makes post_pass_b drop
            // the remaining placements too and post_pass_c leave the name out.
            pass.names_removed_whole.insert(p.name);
            // The insertion succeeds only the first time, so a name placed five times and failing
            // five times gives one notice and one removal entry.
            if (pass.image_notice_names.insert(p.name).second) {
                records.notices.push_back(fmt::format(
                    "page {}: image /{} met a redaction region and could not be redacted precisely ({}), so "
                    "the whole image was removed",
                    page_number(), display_name(p.name), cleared.error()));
                records.image_removals.push_back(
                    ImageRemoval{p.name, cleared.error(), page.index, touching.front().index});
            }
            return;
        }
        // Collects the rectangles of all placements of the name for post_pass_c. An empty result
        // still creates the list, which then counts no placement there.
        auto& list = pass.image_clears[p.name];
        for (const PixelClear& c : *cleared) {
            list.push_back(c.rect);
            cut(p.name, *copy, c.region);
        }
    }

    // Redacts the form for this one placement and gives the outcome its own resource name, so
    // other placements of the same form are not changed by it. Without a page box the placement is
    // unresolved; if a later step fails, the form is removed whole instead of being left half
    // handled.
    void form(const XObjectPlacement& p, std::size_t k, ObjectId form_id, const Dictionary& dict) {
        const auto box = form_page_box(doc, dict, p.ctm);
        if (!box) {
            unresolved(p);
            return;
        }
        const auto id = xobject_resource_id(doc, page.page, p.name);
        if (!id) {
            remove_form_whole(p, *box);
            return;
        }
        // A form inherits the text state in force at its Do operator. The snapshots run parallel
        // to the placements, and the default state stands in when the list is too short.
        const content::TextStateSnapshot snapshot =
            k < page.snapshots.size() ? page.snapshots[k] : detect::default_text_state();
        static const Dictionary kNoResources;
        const auto result = redact_form_at_page(
            doc, *id, p.ctm, snapshot, page.resources ? *page.resources : kNoResources, pass.form_context);
        if (!result) {
            remove_form_whole(p, *box);
            return;
        }
        // Success without a copy: the placement keeps its operator and its name.
        if (!*result) return;
        const ObjectId copy = **result;
        std::string fresh;
        // The counter rises before each try and is not reset here, so a rejected name does not
        // come up again in this loop.
        do {
            fresh = fresh_form_name(++pass.form_context.name_counter);
        } while (resource_name_taken(doc, page.page, pass.rename_map, fresh));
        if (!repoint_xobject_name(doc, page.page, p.name, XObjectEntryEdit{fresh, copy})) {
            remove_form_whole(p, *box);
            return;
        }
        // Reached only after the page's resources took the fresh name, so an operator is not
        // renamed when that edit failed.
        pass.rename_map[p.op_index] = fresh;
        // The first rename of a name stores the form and this copy with a count of 0; later ones
        // keep that first copy and only add one. Three renamed placements thus give a count of 3,
        // which post_pass_a compares with the number of placements.
        pass.form_renames.try_emplace(p.name, FormRename{0, form_id, copy}).first->second.count += 1;
    }

    // Drops the placement, saves the form's text as removed glyphs and marks the page copy as
    // removed whole. If no copy can be made, the operator still goes, but the finding says that
    // the content stream stays.
    void remove_form_whole(const XObjectPlacement& p, const Rect& box) {
        auto touching = regions_touching(page.regions, box);
        // The handler can get here after a failure although the box meets no region; all the
        // page's regions are then taken, so that a first one exists for the records.
        if (touching.empty()) touching.assign(page.regions.begin(), page.regions.end());
        const std::uint64_t first = touching.front().index;
        pass.drop_set.insert(p.op_index);
        const auto copy = page_copy(doc, page.page, p.name, pass, records);
        if (!copy) {
            not_copied(
                p, first, EngineFindingKind::FormXObjectNotRemoved,
                fmt::format("page {}: Form XObject /{} intersects a redaction region but its resource "
                            "path could not be safely cloned; the invocation was dropped but its content "
                            "stream was NOT removed \u2014 review manually",
                            page_number(), display_name(p.name)));
            return;
        }
        // The id is added below for each placement removed, so this test keeps the text of one
        // copy from being captured twice.
        if (std::find(records.removed_whole_ids.begin(), records.removed_whole_ids.end(), *copy) ==
            records.removed_whole_ids.end()) {
            std::unordered_set<ObjectId, saprel::ObjectIdHash> visited;
            std::vector<std::pair<std::uint32_t, saprel::ObjectId>>& sources = pass.form_context.text_sources;
            // Marks where this capture's entries begin: with 3 sources already there, the loop
            // below starts at index 3. Only the entry of the copy itself is changed to the
            // original; nested forms keep their own ids, as they were not copied.
            const std::size_t before = sources.size();
            capture_removed_form_text(doc, *copy, first, 0, visited, records.placement_glyphs,
                                      pass.form_context.content_stream_counter, sources);
            // The copy's text is the original's.
            if (const auto original = pass.page_originals.find(p.name); original != pass.page_originals.end())
                for (std::size_t k = before; k < sources.size(); ++k)
                    if (sources[k].second == *copy) sources[k].second = original->second;
        }
        records.removed_whole_ids.push_back(*copy);
        cut(p.name, std::nullopt, first);
        pass.names_removed_whole.insert(p.name);
        if (pass.form_notice_names.insert(p.name).second) {
            records.notices.push_back(fmt::format("page {}: Form XObject /{} overlapped a redacted area and "
                                                  "was removed whole; Kivora removes a "
                                                  "whole form rather than editing inside it, so content in "
                                                  "it outside the redacted area is gone "
                                                  "too",
                                                  page_number(), display_name(p.name)));
            records.form_removals.push_back(FormRemoval{p.name, page.index, first});
        }
    }

    // Points the original name at the first redacted copy once no operator needs the old form
    // through it, so this page entry stops naming the unredacted form. Names removed whole are
    // left out, and a failed edit becomes a finding.
    void post_pass_a() {
        for (const auto& [name, rename] : pass.form_renames) {
            if (pass.names_removed_whole.contains(name)) continue;
            // If a form is placed 3 times and only 2 placements were renamed, the third still
            // draws through the original name, so the entry must stay.
            if (rename.count != placements_named(page.placements, name).size()) continue;
            if (repoint_xobject_name(doc, page.page, name, XObjectEntryEdit{name, rename.first_copy})) {
                records.replaced_originals.push_back(rename.form);
            } else {
                add_finding(
                    records, page.index, EngineFindingKind::FormXObjectNotRemoved,
                    fmt::format("page {}: Form XObject /{} was redacted inside, but its original resource "
                                "entry could not be replaced on the page; the unredacted form may remain "
                                "in the file \u2014 review manually",
                                page_number(), display_name(name)));
            }
        }
    }

    // Drops the remaining placements of each name removed whole and tells how many of them no
    // region had met. With 3 placements of which 1 was dropped earlier, total is 3, extra is 2 and
    // the notice reports 1 as met.
    void post_pass_b() {
        std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> counts; // total, extra
        for (const XObjectPlacement& p : page.placements) {
            // A renamed placement draws its own copy under a fresh name, so it stays and is not
            // counted.
            if (!pass.names_removed_whole.contains(p.name) || pass.rename_map.contains(p.op_index)) continue;
            auto& [total, extra] = counts[p.name];
            ++total;
            // The insertion succeeds only for an operator that no handler had dropped before.
            if (pass.drop_set.insert(p.op_index).second) ++extra;
        }
        for (const auto& [name, c] : counts) {
            const auto [total, extra] = c;
            if (extra == 0) continue;
            const std::uint64_t met = total - extra;
            records.notices.push_back(fmt::format(
                "page {}: XObject /{} is placed {} times on this page and {} {} met a redaction region; the "
                "object had to be removed whole, so all {} placements were removed \u2014 {} of them {} "
                "never "
                "inside a requested region (over-redaction, never a leak). Re-place the image as a separate "
                "object if the {} must survive.",
                page_number(), display_name(name), total, met, met == 1 ? "placement" : "placements", total,
                extra, extra == 1 ? "was" : "were", extra == 1 ? "other placement" : "other placements"));
        }
    }

    // Changes no object and only adds notices, for images whose shared pixels were cleared through
    // one placement and show as cleared in another.
    void post_pass_c() {
        for (const auto& [name, cleared] : pass.image_clears) {
            if (pass.names_removed_whole.contains(name)) continue;
            const auto copy = pass.page_copies.find(name);
            if (copy == pass.page_copies.end()) continue;
            const auto named = placements_named(page.placements, name);
            // A single placement cannot show what was cleared through another.
            if (named.size() < 2) continue;
            const auto size = image_pixel_size(doc, copy->second);
            const std::uint64_t k = count_overcleared_placements(named, size, page.regions, cleared);
            if (k == 0) continue;
            records.notices.push_back(fmt::format(
                "page {}: image /{} is placed {} times on this page. Kivora clears the covered pixels inside "
                "the "
                "image itself, which every placement shows, so {} {} also {} blacked-out areas that were "
                "redacted through another placement, outside any region drawn on {} (over-redaction, never a "
                "leak). Re-place the image as a separate object if each copy must be redacted on its own.",
                page_number(), display_name(name), named.size(), k, k == 1 ? "placement" : "placements",
                k == 1 ? "shows" : "show", k == 1 ? "it" : "them"));
        }
    }
};

} // namespace

// Starts the state for one page. The capture raises the stream counter before using it, so the
// number passed in counts as taken: with 4, the next stream numbered there gets 5.
PlacementPass new_placement_pass(std::span<const RegionRect> regions, std::uint32_t stream_counter) {
    PlacementPass pass;
    pass.form_context.regions.assign(regions.begin(), regions.end());
    pass.form_context.content_stream_counter = stream_counter;
    return pass;
}

// Keeps the order of the given regions, so the front of the result, which the handlers put in
// their records, is the earliest one that intersects the box.
std::vector<RegionRect> regions_touching(std::span<const RegionRect> regions, const Rect& box) {
    std::vector<RegionRect> out;
    for (const RegionRect& r : regions)
        if (content::rects_intersect(box, r.rect)) out.push_back(r);
    return out;
}

void run_placement_pass(PdfDocument& doc, const PlacementPage& page, PlacementPass& pass,
                        PlacementRecords& records) {
    // The handlers take the front of the region list and rely on this return for an empty one.
    if (page.regions.empty()) return;
    PageRun run{doc, page, pass, records};
    for (std::size_t k = 0; k < page.placements.size(); ++k) {
        const XObjectPlacement& p = page.placements[k];
        const auto id = xobject_resource_id(doc, page.page, p.name);
        const Dictionary* dict = id ? stream_dict(doc, *id) : nullptr;
        const auto subtype = dict ? saprel::dict_get_name(doc, dict->find("Subtype")) : std::nullopt;
        if (subtype == std::optional<std::string_view>("Image")) {
            run.image(p);
        } else if (subtype == std::optional<std::string_view>("Form")) {
            const Dictionary copy = *dict; // the pass may add objects while it reads the form
            run.form(p, k, *id, copy);
        } else {
            // Also reached when the name has no resource or the object is not a stream, as the
            // subtype is then empty. The operator goes even if it lies away from the regions,
            // since its extent is not known.
            run.unresolved(p);
        }
    }
    // The rename counts and the set of names removed whole are complete only after the last
    // placement.
    run.post_pass_a();
    run.post_pass_b();
    run.post_pass_c();
}

// Counts the placements that show a cleared pixel which their own regions do not cover. The
// comparison is made in image pixels: each placement's touching regions are mapped back into the
// image and the cleared rectangles are tested against them.
std::uint64_t count_overcleared_placements(std::span<const XObjectPlacement> placements,
                                           std::optional<std::pair<std::uint32_t, std::uint32_t>> size,
                                           std::span<const RegionRect> regions,
                                           std::span<const PixelRect> cleared) {
    std::uint64_t count = 0;
    for (const XObjectPlacement& p : placements) {
        std::vector<PixelRect> drawn;
        // Without a size or an upright placement the list stays empty, and one non-empty cleared
        // rectangle is then enough to count the placement. The result leans towards reporting too
        // much.
        if (size && is_upright_placement(p.ctm)) {
            for (const RegionRect& r : regions_touching(regions, p.bbox))
                if (const auto px = content::region_pixel_rect(p.ctm, size->first, size->second, r.rect))
                    drawn.push_back(*px);
        }
        const auto covered = [&](std::uint32_t x, std::uint32_t y) {
            return std::any_of(drawn.begin(), drawn.end(), [&](const PixelRect& d) {
                // Ranges are half open, so a rectangle from 0 to 10 does not cover pixel 10.
                return d.x0 <= x && x < d.x1 && d.y0 <= y && y < d.y1;
            });
        };
        bool shows = false;
        for (const PixelRect& r : cleared) {
            if (!(r.x0 < r.x1 && r.y0 < r.y1)) continue;
            if (drawn.empty()) {
                shows = true;
                break;
            }
            // Cuts the cleared rectangle along the edges of the drawn ones that lie strictly
            // inside it. With 0 to 10 cleared on both axes and 0 to 4 by 0 to 10 drawn, xs becomes
            // 0, 4, 10 and ys stays 0, 10; the cell starting at x 4 is not covered, so the
            // placement counts.
            std::vector<std::uint32_t> xs{r.x0, r.x1};
            std::vector<std::uint32_t> ys{r.y0, r.y1};
            for (const PixelRect& d : drawn) {
                for (const std::uint32_t x : {d.x0, d.x1})
                    if (r.x0 < x && x < r.x1) xs.push_back(x);
                for (const std::uint32_t y : {d.y0, d.y1})
                    if (r.y0 < y && y < r.y1) ys.push_back(y);
            }
            std::sort(xs.begin(), xs.end());
            xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
            std::sort(ys.begin(), ys.end());
            ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
            // No drawn edge runs through the inside of a cell, so its lower corner answers for all
            // its pixels, and large images need no scan pixel by pixel.
            for (std::size_t i = 0; i + 1 < xs.size() && !shows; ++i)
                for (std::size_t j = 0; j + 1 < ys.size() && !shows; ++j)
                    if (!covered(xs[i], ys[j])) shows = true;
            if (shows) break;
        }
        if (shows) ++count;
    }
    return count;
}

// Adds one record for each glyph shown in the form and in the forms nested in it, and an opaque
// record where content cannot be read. Each stream read gets a number, and sources pairs that
// number with the form it came from.
void capture_removed_form_text(const PdfDocument& doc, ObjectId form, std::uint64_t region,
                               std::uint32_t depth,
                               std::unordered_set<ObjectId, saprel::ObjectIdHash>& visited,
                               RemovedGlyphList& out, std::uint32_t& stream_counter,
                               std::vector<std::pair<std::uint32_t, ObjectId>>& sources) {
    // Nested forms are taken from a work list, so that depth never grows the call stack.
    std::vector<std::pair<ObjectId, std::uint32_t>> pending{{form, depth}};
    while (!pending.empty()) {
        const auto [id, level] = pending.back();
        pending.pop_back();
        // A form met again, through a cycle or a second placement, gives an opaque record instead
        // of its text once more. The level is tested first, so a form that is too deep is not
        // marked as visited.
        if (level > kCaptureMaxDepth || !visited.insert(id).second) {
            out.push_back(opaque_record(region));
            continue;
        }
        const auto found = saprel::lookup_object(doc, id);
        const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
        if (!stream) {
            out.push_back(opaque_record(region));
            continue;
        }
        const saprel::DecodedStream decoded =
            saprel::decode_stream_bounded(doc, *stream, kCaptureContentLimit);
        // Partly decoded content could lack text without any sign of it, so it is recorded as
        // opaque, as is a stream that parses incompletely.
        if (decoded.status != saprel::DecodeStatus::Complete) {
            out.push_back(opaque_record(region));
            continue;
        }
        auto parsed = saprel::decode_content(saprel::ByteView(decoded.bytes));
        if (!parsed || !parsed->complete) {
            out.push_back(opaque_record(region));
            continue;
        }
        const PdfObject* resources_value = stream->dict.find("Resources");
        const Dictionary* resources =
            resources_value ? saprel::dict_get_dictionary(doc, *resources_value) : nullptr;
        static const Dictionary kEmpty;
        // A form without its own resources is read with an empty dictionary; the resources of the
        // form or page around it are not used.
        const Dictionary& own = resources ? *resources : kEmpty;
        const detect::LoadedFonts fonts = detect::load_resource_fonts(doc, own);
        // Taken only after the content was parsed, so an unreadable form uses up no number.
        const std::uint32_t number = ++stream_counter;
        sources.emplace_back(number, id);
        const auto walk = detect::walk_text_default(parsed->content.operations, fonts.fonts);
        for (const content::TextShow& show : walk.shows) {
            for (const content::Glyph& glyph : show.glyphs) {
                const content::ShownGlyph* shown = glyph.shown();
                if (!shown) continue;
                content::RemovedGlyph g;
                g.text = content::glyph_text(*shown);
                // The operation index counts within this stream, so it has meaning only together
                // with the stream's number.
                g.source_number = number;
                g.operation_index = show.op_index;
                g.rect = shown->bbox;
                g.region_index = region;
                out.push_back(std::move(g));
            }
        }
        const PdfObject* map_value = own.find("XObject");
        const Dictionary* map = map_value ? saprel::dict_get_dictionary(doc, *map_value) : nullptr;
        // The work list is taken from its back, so nested forms are gathered first and added in
        // reverse: A then B are pushed as B, A, and A is read next.
        std::vector<std::pair<ObjectId, std::uint32_t>> nested;
        for (const XObjectPlacement& p : walk.placements) {
            const PdfObject* entry = map ? map->find(p.name) : nullptr;
            const auto target = entry ? entry->as_reference() : std::nullopt;
            const Dictionary* dict = target ? stream_dict(doc, *target) : nullptr;
            const auto subtype = dict ? saprel::dict_get_name(doc, dict->find("Subtype")) : std::nullopt;
            // Nested images add no record, since they hold no glyphs; a target that is missing or
            // of another subtype gets an opaque one.
            if (subtype == std::optional<std::string_view>("Form"))
                nested.emplace_back(*target, level + 1);
            else if (subtype != std::optional<std::string_view>("Image"))
                out.push_back(opaque_record(region));
        }
        // Depth first, in placement order.
        pending.insert(pending.end(), nested.rbegin(), nested.rend());
    }
}

} // namespace redaction_core::engine
