/*
 * Takes what a page's regions cover out of content the page draws indirectly: the groups of soft
 * masks and the cells of tiling patterns. The pass gathers the names the text walk saw selected,
 * has each group or cell rewritten, and points the page's resource entry at the result under the
 * same name, so the page's operators need no change. What cannot be rewritten becomes a finding
 * and leaves the page's entry alone; a cut that may reach beyond the regions becomes a notice.
 * Both kinds share one FormContext and one set of records.
 */
#include "redaction_core/engine/paint_groups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "redaction_core/content/tiling.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::engine {
namespace {

using content::Matrix;
using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

// Null at whichever step fails: no such category, no such name, or a value that is not a
// dictionary. Callers cannot tell these apart.
const Dictionary* map_entry(const PdfDocument& doc, const Dictionary& resources, std::string_view category,
                            std::string_view name) {
    const PdfObject* map_value = resources.find(category);
    const Dictionary* map = map_value ? saprel::dict_get_dictionary(doc, *map_value) : nullptr;
    const PdfObject* entry = map ? map->find(name) : nullptr;
    return entry ? saprel::dict_get_dictionary(doc, *entry) : nullptr;
}

// Holds references only, so it must not outlive the call of the pass that makes it.
struct PageGroups {
    PdfDocument& doc;
    const PaintGroupPage& page;
    FormContext& context;
    PlacementRecords& records;

    // Messages count pages from 1 while findings store the index from 0: index 0 reads as "page
    // 1".
    std::uint64_t number() const { return page.index + 1; }

    void finding(std::string message) {
        records.findings.push_back(
            EngineFinding{page.index, std::move(message), EngineFindingKind::FormXObjectNotRemoved});
    }

    // The soft mask the ExtGState `name` selects, rewritten at each CTM it is selected with.
    void soft_mask(const std::string& name, const std::vector<Matrix>& ctms) {
        const Dictionary* state = map_entry(doc, page.resources, "ExtGState", name);
        if (!state) return; // the rewrite and the verification list a gs that does not resolve
        const PdfObject* mask_value = state->find("SMask");
        const Dictionary* mask = mask_value ? saprel::dict_get_dictionary(doc, *mask_value) : nullptr;
        // /SMask may also be the name /None, which selects no mask and leaves nothing to rewrite.
        if (!mask) return;
        const PdfObject* group_value = mask->find("G");
        const auto group = group_value ? group_value->as_reference() : std::nullopt;
        const auto not_rewritten = [&](std::string_view why) {
            finding(fmt::format("page {}: the soft mask of ExtGState /{} draws a group that may show content "
                                "inside a redaction region and could not be rewritten ({}) \u2014 review "
                                "manually",
                                number(), name, why));
        };
        if (!group) return not_rewritten("its /G is not an indirect reference");
        // The group is rewritten whatever its /BBox: the verification reads all of its content.
        ObjectId current = *group;
        bool changed = false;
        // Each round starts from the result of the one before, so the last group lacks what any
        // position showed in a region. With three CTMs of which the first and third cut something,
        // group g becomes g1, stays g1, then becomes g2, and the page is pointed at g2.
        for (const Matrix& ctm : ctms) {
            const auto rewritten = redact_form_at_page(doc, current, ctm, detect::default_text_state(),
                                                       page.resources, context);
            // A failure at one CTM gives up the cuts of the earlier ones too: the page's entry
            // still names the original group, and the finding says so.
            if (!rewritten) return not_rewritten(rewritten.error());
            if (*rewritten) {
                current = **rewritten;
                changed = true;
            }
        }
        if (!changed) return;
        // The mask and its state are copied rather than edited, because other names or pages may
        // use the same dictionaries. Only this page's entry moves to the copies.
        Dictionary new_mask = *mask;
        new_mask.set("G", PdfObject(current));
        Dictionary new_state = *state;
        new_state.set("SMask", PdfObject(std::move(new_mask)));
        const auto id = saprel::insert_new_dictionary(doc, std::move(new_state));
        if (!id || !repoint_resource_name(doc, page.page, "ExtGState", name, XObjectEntryEdit{name, *id}))
            return not_rewritten("the page's /ExtGState entry could not be replaced");
        // Recorded only once the page's entry names the new state; until then the page still draws
        // the original group.
        records.replaced_originals.push_back(*group);
        // With a single position nothing was cut on behalf of another one, so there is nothing to
        // disclose.
        if (ctms.size() > 1)
            records.notices.push_back(fmt::format(
                "page {}: the soft mask of ExtGState /{} is selected at {} different positions; what it draws "
                "into a redaction region at any of them was removed from all of them, so the mask may also "
                "have lost content outside the redacted areas (over-redaction, never a leak)",
                number(), name, ctms.size()));
    }

    // The tiling pattern `name` (the page's default space is the regions' space).
    void pattern(const std::string& name) {
        const auto id = resource_id(doc, page.page, "Pattern", name);
        if (!id) return;
        const auto found = saprel::lookup_object(doc, *id);
        const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
        if (!stream) return; // a shading pattern (a dictionary) has no content; the rest is verified
        const auto not_rewritten = [&](std::string_view why) {
            finding(fmt::format("page {}: the tiling pattern /{} draws a cell that may show content inside a "
                                "redaction region and could not be rewritten ({}) \u2014 review manually",
                                number(), name, why));
        };
        const auto cell = content::tiling_cell(doc, stream->dict, Matrix::identity());
        if (!cell)
            return not_rewritten("its /PatternType, /BBox, /XStep, /YStep or /Matrix is not usable");
        const auto rewritten = redact_tiling_cell(doc, *id, *cell, page.resources, context);
        if (!rewritten) return not_rewritten(rewritten.error());
        // An empty result is no error: nothing was cut, so the page keeps its pattern and no
        // notice is due.
        if (!*rewritten) return;
        if (!repoint_resource_name(doc, page.page, "Pattern", name, XObjectEntryEdit{name, **rewritten}))
            return not_rewritten("the page's /Pattern entry could not be replaced");
        records.replaced_originals.push_back(*id);
        // Unlike the notice for soft masks this one has no condition, since even a pattern
        // selected once can paint its cell many times.
        records.notices.push_back(fmt::format(
            "page {}: the tiling pattern /{} repeats one cell wherever it paints; what the cell draws into a "
            "redaction region was removed from the cell, so the pattern may also have lost content outside "
            "the redacted areas (over-redaction, never a leak)",
            number(), name));
    }
};

} // namespace

void run_paint_group_pass(PdfDocument& doc, const PaintGroupPage& page, FormContext& context,
                          PlacementRecords& records) {
    if (page.regions.empty()) return;
    PageGroups groups{doc, page, context, records};
    // Each name once, with the distinct CTMs it is selected at, in content order.
    std::map<std::string, std::vector<Matrix>> selections;
    // Selections of /GS1 at M1, M2 and M1 again give the one entry GS1 with M1 and M2: two
    // rewrites, and a notice that speaks of 2 positions.
    for (const detect::XObjectPlacement& selection : page.walk.state_selections) {
        auto& ctms = selections[selection.name];
        if (std::find(ctms.begin(), ctms.end(), selection.ctm) == ctms.end()) ctms.push_back(selection.ctm);
    }
    // One call for each name matters: soft_mask looks the state up in page.resources, which the
    // caller read before this pass, so a second call for a name could start from the original
    // group again and replace the result of the first.
    for (const auto& [name, ctms] : selections) groups.soft_mask(name, ctms);
    // Patterns need no CTMs, as their cells are placed from the page's default space; the set only
    // drops repeated names.
    const std::set<std::string> patterns(page.walk.pattern_selections.begin(), page.walk.pattern_selections.end());
    for (const std::string& name : patterns) groups.pattern(name);
}

} // namespace redaction_core::engine
