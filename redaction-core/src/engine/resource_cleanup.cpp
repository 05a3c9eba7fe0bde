/*
 * Works out which objects the pages can still reach through their resources, and nulls a replaced
 * original only when no page can reach it. apply_resource_cleanup drives this: it walks from the
 * pages, takes out map entries that nothing draws, walks again if any went, and then removes what
 * is left over. A walk keeps its visited depths, budget and findings in one ReachabilityWalk.
 * Names are judged per MapSite, the place where a resource map really lies, so a shared map loses
 * an entry only when none of its known users draws it. Content that cannot be read keeps the
 * entries it might use, and a page walk cut short keeps the originals it did not reach.
 */
#include "redaction_core/engine/resource_cleanup.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "redaction_core/analysis/annotations.hpp"
#include "redaction_core/content/resource_names.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::engine {
namespace {

using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

constexpr std::string_view kUnresolvedText =
    "one or more pages' PDF resource dictionaries could not be resolved; skipped the shared-image orphan "
    "cleanup "
    "for this document as a precaution (nothing was nulled that a full resolution might have shown is still "
    "needed) — review manually";
// Reported at most once per document, however many originals stay in place for this reason.
constexpr std::string_view kUnprovableText =
    "this document's PDF resource graph is deeper or larger than the reachability check can fully expand, so "
    "one "
    "or more pre-redaction original image objects could not be PROVEN unreachable; they were left in place "
    "rather than removed (nothing that might still be needed was destroyed, but an original may remain "
    "recoverable) — review manually";

// The page's resource dictionaries: its own direct one first, then each referenced one that is a
// dictionary. None when they cannot be listed.
std::optional<std::vector<const Dictionary*>> page_resource_list(const PdfDocument& doc, ObjectId page,
                                                                 std::optional<Dictionary>& own) {
    // The listing is a local that ends with this call, so a direct dictionary is moved into the
    // caller's `own` and the list points there. The caller must keep `own` alive and unchanged for
    // as long as it uses the list.
    auto resources = saprel::page_resources(doc, page);
    if (!resources) return std::nullopt;
    own = std::move(resources->own);
    std::vector<const Dictionary*> list;
    if (own) list.push_back(&*own);
    for (const saprel::ResourceLevel& level : resources->levels)
        if (level.dict) list.push_back(level.dict);
    return list;
}

// Answers whether `id` is to be expanded now, and books it if so. An object seen before is
// expanded again only at a smaller depth, because its children then have more room below the
// limit: seen at 5, a meeting at 3 goes through, one at 5 or 7 does not. Cycles end here, since
// each round comes back deeper.
bool walk_visit(ReachabilityWalk& walk, ObjectId id, std::uint32_t depth) {
    if (const auto found = walk.visited.find(id); found != walk.visited.end() && found->second <= depth)
        return false;
    // The id is noted, not just refused, so that reachable_from_pages can check whether a shorter
    // path got to it after all. This test comes before the budget, so an object below the limit
    // costs nothing.
    if (depth > kReachabilityDepthLimit) {
        walk.too_deep.insert(id);
        return false;
    }
    // Each expansion takes one from the budget, a repeated one included. At zero nothing more is
    // opened, and `exhausted` tells the caller that an id missing from `reachable` proves nothing.
    if (walk.budget == 0) {
        walk.exhausted = true;
        return false;
    }
    --walk.budget;
    // The cast keeps the depth intact only while kReachabilityDepthLimit fits in 16 bits.
    walk.visited[id] = static_cast<std::uint16_t>(depth);
    return true;
}

// The reference values of one category of a resources dictionary (no shadowing).
std::vector<ObjectId> resource_references(const PdfDocument& doc, const Dictionary& resources,
                                          std::string_view category) {
    std::vector<ObjectId> ids;
    if (const Dictionary* map = saprel::dict_get_dictionary(doc, resources.find(category)))
        for (const auto& [name, value] : *map)
            if (const auto id = value.as_reference()) ids.push_back(*id);
    return ids;
}

// The /G of every soft-mask group the ExtGState map names; `taken` (when given) passes over names
// already read from an earlier dictionary.
void soft_mask_groups(const PdfDocument& doc, const Dictionary& resources, std::vector<ObjectId>& out,
                      std::unordered_set<std::string>* taken) {
    const Dictionary* states = saprel::dict_get_dictionary(doc, resources.find("ExtGState"));
    if (!states) return;
    for (const auto& [name, value] : *states) {
        // The name is taken before its state is looked at, so a nearer state without a soft mask
        // still hides a farther one of the same name that has one.
        if (taken && !taken->insert(name).second) continue;
        const Dictionary* state = saprel::dict_get_dictionary(doc, value);
        const Dictionary* mask = state ? saprel::dict_get_dictionary(doc, state->find("SMask")) : nullptr;
        const PdfObject* group = mask ? mask->find("G") : nullptr;
        if (group && group->as_reference()) out.push_back(*group->as_reference());
    }
}

// Declared ahead because it and the two walks below call each other.
void walk_resources(const PdfDocument& doc, ReachabilityWalk& walk, const Dictionary& resources,
                    std::uint32_t depth);

// Books the object and follows what it holds, without adding `id` itself to `reachable`. A caller
// that wants it counted inserts it first, so that an object walk_visit refuses, as too deep or
// over budget, still counts as reached.
void walk_xobject(const PdfDocument& doc, ReachabilityWalk& walk, ObjectId id, std::uint32_t depth) {
    if (!walk_visit(walk, id, depth)) return;
    auto found = saprel::lookup_object(doc, id);
    if (!found) return;
    const saprel::Stream* stream = (*found)->as_stream();
    if (!stream) return;
    const Dictionary& dict = stream->dict;
    const auto subtype = saprel::dict_get_name(doc, dict.find("Subtype"));
    const PdfObject* type = dict.find("Type");
    const bool pattern = type && type->as_name() == std::optional<std::string_view>("Pattern");
    // A tiling pattern has no /Subtype /Form and may leave out /Type, so /PatternType alone is
    // enough to have its resources read.
    if (subtype == std::optional<std::string_view>("Form") || pattern || dict.contains("PatternType")) {
        if (const Dictionary* resources = saprel::dict_get_dictionary(doc, dict.find("Resources")))
            walk_resources(doc, walk, *resources, depth + 1);
    }
    // Masks are followed on images and forms alike, one level deeper. /Mask can also be an array
    // of colour ranges, which is no reference and is passed over.
    for (const std::string_view key : {"SMask", "Mask"}) {
        const PdfObject* mask = dict.find(key);
        if (!mask || !mask->as_reference()) continue;
        walk.reachable.insert(*mask->as_reference());
        walk_xobject(doc, walk, *mask->as_reference(), depth + 1);
    }
}

// Opens only Type3 fonts, whose glyphs are drawn by content with resources. Other fonts are
// booked, and use up budget, but lead nowhere. The font's own id is not added to `reachable`, only
// what its resources name.
void walk_type3_font(const PdfDocument& doc, ReachabilityWalk& walk, ObjectId id, std::uint32_t depth) {
    if (!walk_visit(walk, id, depth)) return;
    auto font = saprel::lookup_dictionary(doc, id);
    if (!font) return;
    if (saprel::dict_get_name(doc, (*font)->find("Subtype")) != std::optional<std::string_view>("Type3"))
        return;
    if (const Dictionary* resources = saprel::dict_get_dictionary(doc, (*font)->find("Resources")))
        walk_resources(doc, walk, *resources, depth + 1);
}

// `depth` is that of the entries, not of the dictionary, as the callers have already added one. A
// form at depth 0 thus has its images at 1 and their soft masks at 2.
void walk_resources(const PdfDocument& doc, ReachabilityWalk& walk, const Dictionary& resources,
                    std::uint32_t depth) {
    for (const ObjectId id : resource_references(doc, resources, "XObject")) {
        walk.reachable.insert(id);
        walk_xobject(doc, walk, id, depth);
    }
    std::vector<ObjectId> groups;
    soft_mask_groups(doc, resources, groups, nullptr);
    for (const ObjectId id : groups) {
        walk.reachable.insert(id);
        walk_xobject(doc, walk, id, depth);
    }
    for (const ObjectId id : resource_references(doc, resources, "Pattern")) {
        walk.reachable.insert(id);
        walk_xobject(doc, walk, id, depth);
    }
    for (const ObjectId id : resource_references(doc, resources, "Font"))
        walk_type3_font(doc, walk, id, depth);
}

// The appearance streams the page's annotations name: under /N, /R and /D, every state (`every`), or only
// what a renderer draws of the page as it stands: the /N appearance, or its state /AS selects, of an
// annotation that is neither hidden nor kept from view.
std::vector<ObjectId> appearance_ids(const PdfDocument& doc, ObjectId page, bool every) {
    // The same stream can be listed more than once. The callers cope with that, through a set or
    // through walk_visit.
    std::vector<ObjectId> ids;
    auto page_dict = saprel::lookup_dictionary(doc, page);
    if (!page_dict) return ids;
    const PdfObject* annots_value = (*page_dict)->find("Annots");
    const saprel::Array* annots = annots_value ? saprel::dict_get_array(doc, *annots_value) : nullptr;
    if (!annots) return ids;
    for (const PdfObject& element : *annots) {
        const Dictionary* annot = saprel::dict_get_dictionary(doc, element);
        const Dictionary* ap = annot ? saprel::dict_get_dictionary(doc, annot->find("AP")) : nullptr;
        if (!ap) continue;
        std::optional<std::string_view> current;
        if (!every) {
            if (annotation_hidden_by_flags(doc, *annot)) continue;
            current = saprel::dict_get_name(doc, annot->find("AS"));
        }
        // With /N << /On 7 0 R /Off 8 0 R >> and /AS /On this adds 7. Without /AS it adds nothing,
        // and with `every` it adds both 7 and 8.
        auto state_values = [&](const Dictionary& states) {
            for (const auto& [state, value] : states)
                if (const auto id = value.as_reference(); id && (every || (current && *current == state)))
                    ids.push_back(*id);
        };
        for (const std::string_view key : {"N", "R", "D"}) {
            if (!every && key != "N") continue;
            const PdfObject* value = ap->find(key);
            if (!value) continue;
            if (const Dictionary* states = value->as_dictionary()) {
                state_values(*states);
            } else if (const auto id = value->as_reference()) {
                // The reference may lead to the appearance stream, and then its id is the one
                // wanted, or to a dictionary of states kept as an object of its own.
                auto target = saprel::lookup_object(doc, *id);
                if (!target) continue;
                if ((*target)->as_stream())
                    ids.push_back(*id);
                else if (const Dictionary* states = (*target)->as_dictionary())
                    state_values(*states);
            }
        }
    }
    return ids;
}

// The resource categories whose entries may reach an original (the names content uses them under are
// read by content::for_each_resource_operand).
constexpr std::array<std::string_view, 4> kNamedCategories = {"XObject", "ExtGState", "Pattern", "Font"};

// Where a resource map is held, so that it can be edited: the map's own object, a resources object that
// holds it inline, or a page or stream whose inline /Resources holds it inline.
struct MapSite {
    enum class Held : std::uint8_t { Own, InResources, InHolder };
    ObjectId object;
    Held held = Held::Own;
    // The order makes a site usable as a key in sets and maps, where two users of one shared map
    // meet under an equal site.
    friend auto operator<=>(const MapSite&, const MapSite&) = default;
};

// The site of the `category` map of `resources`, a /Resources value found in the object `holder`.
std::optional<MapSite> map_site(const PdfDocument& doc, ObjectId holder, const PdfObject& resources,
                                std::string_view category) {
    const Dictionary* dict = saprel::dict_get_dictionary(doc, resources);
    const PdfObject* map = dict ? dict->find(category) : nullptr;
    if (map == nullptr) return std::nullopt;
    // The innermost object wins, as that is the one an edit has to change. Take page 4 with
    // /Resources 9 0 R: if the map there is 12 0 R, the site is 12, Own; if it is inline, the site
    // is 9, InResources. If page 4 holds both inline, the site is 4, InHolder.
    if (const auto id = map->as_reference()) return MapSite{*id, MapSite::Held::Own};
    if (const auto id = resources.as_reference()) return MapSite{*id, MapSite::Held::InResources};
    return MapSite{holder, MapSite::Held::InHolder};
}

// The map at `site`, editable or not as `doc` is.
template <class Doc> auto* map_at(Doc& doc, const MapSite& site, std::string_view category) {
    using Dict = std::conditional_t<std::is_const_v<Doc>, const Dictionary, Dictionary>;
    // Goes back the way map_site came, starting at the holding object, and gives null at any step
    // that does not fit. The pointer leads into the document itself, so an edit through it shows
    // for everyone who shares the map.
    const auto found = doc.objects.find(site.object);
    if (found == doc.objects.end()) return static_cast<Dict*>(nullptr);
    auto& object = found->second;
    Dict* dict = object.as_dictionary();
    // The holder may be a form or pattern stream, whose /Resources lies in the stream's
    // dictionary.
    if (auto* stream = object.as_stream()) dict = &stream->dict;
    if (dict == nullptr || site.held == MapSite::Held::Own) return dict;
    if (site.held == MapSite::Held::InHolder) {
        auto* resources = dict->find("Resources");
        dict = resources ? resources->as_dictionary() : nullptr;
        if (dict == nullptr) return dict;
    }
    // Only an inline map is looked for: one given by reference has an Own site, which has returned
    // above.
    auto* map = dict->find(category);
    return map ? map->as_dictionary() : static_cast<Dict*>(nullptr);
}

// The sites of the `category` maps of the page's resources, nearest first (none for a level without one).
std::vector<std::optional<MapSite>> page_map_sites(const PdfDocument& doc, ObjectId page,
                                                   std::string_view category) {
    std::vector<std::optional<MapSite>> sites;
    const auto dict = saprel::lookup_dictionary(doc, page);
    if (!dict) return sites;
    // The page's own value comes first, inline or by reference, and stands alone when the levels
    // cannot be listed. Should a level lead to the same map, its site is listed twice, which does
    // no harm: callers collect sites in sets and maps, and drop_undrawn_names has by then marked
    // that map's names as nearer.
    if (const PdfObject* own = (*dict)->find("Resources"))
        sites.push_back(map_site(doc, page, *own, category));
    // A level with an id is handed over as a reference, so that a map inline in it becomes an
    // InResources site of that object. A level without one is put down to the object that holds
    // it.
    if (const auto listed = saprel::page_resources(doc, page))
        for (const saprel::ResourceLevel& level : listed->levels)
            sites.push_back(level.id ? map_site(doc, *level.id, PdfObject(*level.id), category)
                                     : map_site(doc, level.holder, PdfObject(*level.dict), category));
    return sites;
}

// The names, per category, that the content of some streams uses; none when it cannot be read (it may
// use anything). Each set of streams is read once.
using UsedNames = std::map<std::string_view, std::set<std::string>>;

class NameReader {
public:
    explicit NameReader(const PdfDocument& doc) : doc_(doc) {}

    // The key is the exact sequence of streams, and a failed read is remembered like a good one.
    // Since nothing is read twice, a reader must not be kept across a change to the content. The
    // returned reference stays valid while others are read, because std::map does not move its
    // elements.
    const std::optional<UsedNames>& of(const std::vector<ObjectId>& streams) {
        auto [found, fresh] = read_.try_emplace(streams);
        if (fresh) found->second = read(streams);
        return found->second;
    }

private:
    std::optional<UsedNames> read(std::span<const ObjectId> streams) const {
        const saprel::DecodedStream decoded = saprel::decode_contents_bounded(doc_, streams);
        // A decode or parse that did not reach the end gives none instead of the names found so
        // far. With a partial set, a name used later in the content would look undrawn and its
        // entry would be removed.
        if (decoded.status != saprel::DecodeStatus::Complete) return std::nullopt;
        auto parsed = saprel::decode_content(saprel::ByteView(decoded.bytes));
        if (!parsed || !parsed->complete) return std::nullopt;
        UsedNames names;
        for (const saprel::ContentOperation& op : parsed->content.operations)
            content::for_each_resource_operand(op, [&](std::string_view category, std::string_view name) {
                // UsedNames has string views as keys. Taking them from kNamedCategories, which
                // lasts as long as the program, keeps the keys independent of the parsed content,
                // which is gone after this call.
                const auto known = std::find(kNamedCategories.begin(), kNamedCategories.end(), category);
                if (known != kNamedCategories.end()) names[*known].emplace(name);
            });
        return names;
    }

    const PdfDocument& doc_;
    std::map<std::vector<ObjectId>, std::optional<UsedNames>> read_;
};

// Whether a map entry of `category` reaches one of `originals`: the object it names, or what that object's
// resources, masks and soft-mask groups reach. An unfinished walk counts as reaching.
class EntryReach {
public:
    EntryReach(const PdfDocument& doc, const IdSet& originals) : doc_(doc), originals_(originals) {}

    // A value that leads to no id, such as an inline pattern or a graphics state without a
    // soft-mask group, reaches nothing, so its entry does not become a candidate.
    bool reaches(std::string_view category, const PdfObject& value) {
        std::vector<ObjectId> starts;
        if (category == "ExtGState") {
            const Dictionary* state = saprel::dict_get_dictionary(doc_, value);
            const Dictionary* mask =
                state ? saprel::dict_get_dictionary(doc_, state->find("SMask")) : nullptr;
            const PdfObject* group = mask ? mask->find("G") : nullptr;
            if (group && group->as_reference()) starts.push_back(*group->as_reference());
        } else if (const auto id = value.as_reference()) {
            starts.push_back(*id);
        }
        for (const ObjectId start : starts) {
            // A font walk and an XObject walk follow different keys of the same object, so the
            // answer is kept separately for each kind.
            const std::pair key{category == "Font", start};
            auto [found, fresh] = known_.try_emplace(key);
            if (fresh) found->second = walk(category == "Font", start);
            if (found->second) return true;
        }
        return false;
    }

private:
    bool walk(bool font, ObjectId start) const {
        // The start has to be tested by itself, as the walks below do not add it to `reachable`.
        if (originals_.contains(start)) return true;
        ReachabilityWalk walk;
        if (font)
            walk_type3_font(doc_, walk, start, 0);
        else
            walk_xobject(doc_, walk, start, 0);
        // Counting an unfinished walk as reaching only makes the entry a candidate:
        // drop_undrawn_names still keeps it when its name is drawn.
        if (walk.exhausted || !walk.too_deep.empty()) return true;
        for (const ObjectId id : walk.reachable)
            if (originals_.contains(id)) return true;
        return false;
    }

    const PdfDocument& doc_;
    const IdSet& originals_;
    std::map<std::pair<bool, ObjectId>, bool> known_;
};

// Whether an entry of a map of `category` may be taken out when nothing using the map draws its name.
using EntryTest = std::function<bool(std::string_view category, const PdfObject& value)>;

// Takes out of every map of `category` the entries `candidate` accepts whose name nothing using the map
// draws (see drop_undrawn_original_names).
bool drop_undrawn_names(PdfDocument& doc, std::span<const ObjectId> pages, std::string_view category,
                        NameReader& reader, const EntryTest& candidate) {
    // Every place a map is used from: the pages (their own or inherited resources), and every stream or
    // Type3 font with resources of its own.
    std::map<MapSite, std::vector<std::vector<ObjectId>>> users; // the content streams of each user
    // A page uses a name through the nearest of its maps that holds it: an inherited map that a nearer one
    // shadows is not used under that name.
    std::map<MapSite, std::set<std::string>> page_names;
    std::set<MapSite> unreadable; // maps a page whose content cannot be read uses
    // Content that names resources it does not hold itself (forms without /Resources, glyph procedures of
    // Type3 fonts without them) may use any map.
    std::vector<ObjectId> borrowing;
    for (const ObjectId page : pages) {
        if (!saprel::lookup_dictionary(doc, page)) continue;
        const std::vector<ObjectId> content = saprel::page_content_ids(doc, page);
        const std::vector<std::optional<MapSite>> sites = page_map_sites(doc, page, category);
        const auto& used = reader.of(content);
        std::set<std::string> nearer; // names a nearer map holds by reference
        for (const auto& site : sites) {
            if (!site) continue;
            // This page might use any name, so each of its maps is closed to removal, even if
            // every other user of the map can be read.
            if (!used) {
                unreadable.insert(*site);
                continue;
            }
            // The entry is made even when no name follows. It brings the map into `sites` below,
            // so a map from which its pages draw nothing can still lose entries.
            std::set<std::string>& through = page_names[*site];
            // Say the page draws Im0, and both its own map and an inherited one hold Im0. The own
            // map gets Im0 here and then marks it as nearer, so the inherited map gets nothing
            // from this page, and its Im0 can go unless another user draws it.
            if (const auto names = used->find(category); names != used->end())
                for (const std::string& name : names->second)
                    if (!nearer.contains(name)) through.insert(name);
            // The map's names are marked only after its own use is recorded, or it would shadow
            // itself. An XObject given inline does not shadow, in line with find_entry_site, which
            // looks past such an entry to the next level.
            if (const Dictionary* map = map_at(std::as_const(doc), *site, category))
                for (const auto& [name, value] : *map)
                    if (value.as_reference() || category != "XObject") nearer.insert(name);
        }
    }
    // Every object is looked at, whether a page reaches it or not, because any of them may share a
    // map. Page dictionaries come by as well but add no user: their use was recorded above.
    for (const auto& [id, object] : doc.objects) {
        const Dictionary* dict = object.as_dictionary();
        if (const saprel::Stream* stream = object.as_stream()) dict = &stream->dict;
        if (dict == nullptr) continue;
        const PdfObject* resources = dict->find("Resources");
        const bool type3 =
            saprel::dict_get_name(doc, dict->find("Subtype")) == std::optional<std::string_view>("Type3");
        std::vector<ObjectId> procedures;
        // The glyph procedures are the content of a Type3 font, so they are what uses its
        // resources, or what borrows when it has none.
        if (type3) {
            if (const Dictionary* procs = saprel::dict_get_dictionary(doc, dict->find("CharProcs")))
                for (const auto& [glyph, value] : *procs)
                    if (const auto proc = value.as_reference()) procedures.push_back(*proc);
        }
        if (resources == nullptr) {
            if (type3) {
                borrowing.insert(borrowing.end(), procedures.begin(), procedures.end());
            } else if (object.as_stream() != nullptr && saprel::dict_get_name(doc, dict->find("Subtype")) ==
                                                            std::optional<std::string_view>("Form")) {
                borrowing.push_back(id);
            }
            continue;
        }
        const auto site = map_site(doc, id, *resources, category);
        if (!site) continue;
        if (type3) {
            // Each procedure is a separate piece of content and is read alone. One that cannot be
            // read is enough to keep the whole map as it is.
            for (const ObjectId proc : procedures)
                users[*site].push_back({proc});
        } else if (object.as_stream() != nullptr) {
            users[*site].push_back({id});
        }
    }

    std::set<MapSite> sites;
    for (const auto& [site, contents] : users)
        sites.insert(site);
    for (const auto& [site, names] : page_names)
        sites.insert(site);
    std::optional<std::set<std::string>> borrowed;
    bool dropped = false;
    auto add_used = [&](std::set<std::string>& into, const UsedNames& used) {
        if (const auto names = used.find(category); names != used.end())
            into.insert(names->second.begin(), names->second.end());
    };
    for (const MapSite& site : sites) {
        if (unreadable.contains(site)) continue;
        const Dictionary* map = map_at(std::as_const(doc), site, category);
        if (map == nullptr) continue;
        // The names are copied out first, because removing entries while going through the map
        // would upset the iteration.
        std::vector<std::string> candidates;
        for (const auto& [name, value] : *map)
            if (candidate(category, value)) candidates.push_back(name);
        if (candidates.empty()) continue;
        // Borrowing content is read only once a first map has candidates. As that comes before the
        // first removal, the return below leaves this category's maps untouched.
        if (!borrowed) {
            borrowed.emplace();
            for (const ObjectId id : borrowing) {
                const auto& used = reader.of({id});
                if (!used) return dropped; // unreadable borrowed content may use any name: keep everything
                add_used(*borrowed, *used);
            }
        }
        // A name stays if any of three draws it: content that borrows its resources, a page
        // through this very map, or a stream or glyph procedure that has this map as its own.
        std::set<std::string> drawn = *borrowed;
        if (const auto through = page_names.find(site); through != page_names.end())
            drawn.insert(through->second.begin(), through->second.end());
        bool unread = false;
        if (const auto streams = users.find(site); streams != users.end()) {
            for (const std::vector<ObjectId>& contents : streams->second) {
                const auto& used = reader.of(contents);
                if (!used) {
                    unread = true;
                    break;
                }
                add_used(drawn, *used);
            }
        }
        if (unread) continue;
        // This is the site `map` was just read from, with no change in between, so the pointer is
        // not null.
        Dictionary* editable = map_at(doc, site, category);
        for (const std::string& name : candidates) {
            if (drawn.contains(name)) continue;
            editable->remove(name);
            dropped = true;
        }
    }
    return dropped;
}

// The soft-mask groups the ExtGState maps of the page's resources name (the nearest definition of a name).
std::vector<ObjectId> page_soft_mask_groups(const PdfDocument& doc, ObjectId page) {
    std::vector<ObjectId> groups;
    std::optional<Dictionary> own;
    // `own` and `taken` live outside the loop: the list may point into the first, and the second
    // carries the names of nearer dictionaries over to farther ones.
    if (const auto list = page_resource_list(doc, page, own)) {
        std::unordered_set<std::string> taken;
        for (const Dictionary* resources : *list)
            soft_mask_groups(doc, *resources, groups, &taken);
    }
    return groups;
}

// The most objects with resources repoint_kept_referrers looks at for one page.
constexpr std::size_t kReferrerLimit = 100000;

} // namespace

// Swaps originals for their copies in the XObject maps of what the page uses indirectly: its
// fonts, patterns, soft-mask groups and annotation appearances, and whatever their resources name
// in turn. The page's own XObject names are no starting point here. Returns the number of entries
// changed, so one map holding two originals counts as 2.
std::size_t
repoint_kept_referrers(PdfDocument& doc, ObjectId page, std::span<const ObjectId> pages,
                       const std::unordered_map<ObjectId, ObjectId, saprel::ObjectIdHash>& copies) {
    if (copies.empty()) return 0;
    // A map that one of `pages` draws through directly is left alone, since a change there would
    // alter what that page shows under the name.
    std::set<MapSite> drawn_by_pages;
    for (const ObjectId other : pages)
        for (const auto& site : page_map_sites(doc, other, "XObject"))
            if (site) drawn_by_pages.insert(*site);
    std::vector<ObjectId> pending;
    std::set<ObjectId> seen;
    const auto add = [&](ObjectId id) {
        // `seen` keeps cycles and shared objects from being visited twice, and its size bounds the
        // work for one page: at the limit no further id is taken in.
        if (seen.size() < kReferrerLimit && seen.insert(id).second) pending.push_back(id);
    };
    for (const ObjectId id : page_resource_references(doc, page, "Font"))
        add(id);
    for (const ObjectId id : page_resource_references(doc, page, "Pattern"))
        add(id);
    for (const ObjectId id : page_soft_mask_groups(doc, page))
        add(id);
    for (const ObjectId id : appearance_ids(doc, page, true))
        add(id);
    std::size_t changed = 0;
    while (!pending.empty()) {
        const ObjectId holder = pending.back();
        pending.pop_back();
        const auto found = saprel::lookup_object(doc, holder);
        if (!found) continue;
        const Dictionary* dict = (*found)->as_dictionary();
        if (const saprel::Stream* stream = (*found)->as_stream()) dict = &stream->dict;
        const PdfObject* value = dict ? dict->find("Resources") : nullptr;
        if (value == nullptr) continue;
        const PdfObject resources = *value;
        if (const auto site = map_site(doc, holder, resources, "XObject");
            site && !drawn_by_pages.contains(*site))
            if (Dictionary* map = map_at(doc, *site, "XObject"))
                for (std::size_t k = 0; k < map->size(); ++k) {
                    // The value is replaced in place, so the name stays the same and the content
                    // that draws it needs no change.
                    PdfObject& entry = map->value_at(k);
                    const auto id = entry.as_reference();
                    const auto copy = id ? copies.find(*id) : copies.end();
                    if (copy == copies.end()) continue;
                    entry = PdfObject(copy->second);
                    ++changed;
                }
        const Dictionary* held = saprel::dict_get_dictionary(doc, resources);
        if (held == nullptr) continue;
        // The walk goes on even when this map was left alone or named no original, so a form
        // inside a pattern inside a Type3 font is reached too.
        for (const std::string_view category : {"XObject", "Pattern", "Font"})
            for (const ObjectId id : resource_references(doc, *held, category))
                add(id);
        std::vector<ObjectId> groups;
        soft_mask_groups(doc, *held, groups, nullptr);
        for (const ObjectId id : groups)
            add(id);
    }
    return changed;
}

// Takes out of every resource map the entries that reach one of `originals` under a name that nothing
// using the map uses: a resources dictionary two pages share still names the original the first page's
// copy replaced, although only the first page drew it. Answers whether anything was taken out.
bool drop_undrawn_original_names(PdfDocument& doc, std::span<const ObjectId> pages, const IdSet& originals) {
    // Only maps are edited, so what content uses is read once; what an entry reaches only shrinks as names
    // go, so an earlier answer stays safe.
    NameReader reader(doc);
    EntryReach reach(doc, originals);
    const EntryTest reaches = [&](std::string_view category, const PdfObject& value) {
        return reach.reaches(category, value);
    };
    bool dropped = false;
    // The call stands to the left of ||, so it runs for each category even after an earlier one
    // has dropped something.
    for (const std::string_view category : kNamedCategories)
        dropped = drop_undrawn_names(doc, pages, category, reader, reaches) || dropped;
    return dropped;
}

// Takes out Font and XObject entries that name an object a region page also names, wherever
// nothing using the map draws them. It judges by the content as it is on this call, so a name that
// a rewrite of the content gives up is noticed only if the rewrite came first. With any page's
// resources unresolved it changes nothing.
bool drop_unused_region_page_names(PdfDocument& doc, std::span<const ObjectId> pages,
                                   std::span<const ObjectId> region_pages) {
    if (any_page_resources_unresolved(pages, doc)) return false;
    std::map<std::string_view, IdSet> named;
    // Objects are gathered by id and not by name, so the same font under F1 on a region page and
    // under F7 in another map is a candidate in both places.
    for (const std::string_view category : {std::string_view("Font"), std::string_view("XObject")})
        for (const ObjectId page : region_pages)
            named[category].merge(page_resource_references(doc, page, category));
    // Fonts an interactive form names for its fields' appearances stay: a field's /DA names them.
    IdSet form_fonts;
    if (const auto catalog = saprel::catalog(doc)) {
        const Dictionary* form = saprel::dict_get_dictionary(doc, (*catalog)->find("AcroForm"));
        const Dictionary* defaults = form ? saprel::dict_get_dictionary(doc, form->find("DR")) : nullptr;
        if (defaults) {
            // Such a name stands in a field's /DA string, which drop_undrawn_names does not read,
            // so the font would look undrawn. It is spared by its id, in each map that names it.
            for (const ObjectId id : resource_references(doc, *defaults, "Font")) form_fonts.insert(id);
        }
    }
    NameReader reader(doc);
    const EntryTest named_by_region_page = [&](std::string_view category, const PdfObject& value) {
        const auto id = value.as_reference();
        const auto ids = named.find(category);
        return id && ids != named.end() && ids->second.contains(*id) && !form_fonts.contains(*id);
    };
    bool dropped = false;
    for (const std::string_view category : {std::string_view("Font"), std::string_view("XObject")})
        dropped = drop_undrawn_names(doc, pages, category, reader, named_by_region_page) || dropped;
    return dropped;
}

// Must be asked separately, because page_resource_references gives an empty set for such a page,
// just as for one that names nothing.
bool any_page_resources_unresolved(std::span<const ObjectId> pages, const PdfDocument& doc) {
    for (const ObjectId page : pages)
        if (!saprel::page_resources(doc, page)) return true;
    return false;
}

// The ids the page's names stand for, with the nearest definition of a name winning. A nearer
// value given inline still takes the name, so a farther reference under it is left out.
IdSet page_resource_references(const PdfDocument& doc, ObjectId page, std::string_view category) {
    IdSet ids;
    std::optional<Dictionary> own;
    const auto list = page_resource_list(doc, page, own);
    if (!list) return ids;
    std::unordered_set<std::string> taken;
    for (const Dictionary* resources : *list) {
        const Dictionary* map = saprel::dict_get_dictionary(doc, resources->find(category));
        if (!map) continue;
        for (const auto& [name, value] : *map) {
            if (!taken.insert(name).second) continue;
            if (const auto id = value.as_reference()) ids.insert(*id);
        }
    }
    return ids;
}

IdSet direct_page_xobjects(const PdfDocument& doc, std::span<const ObjectId> pages) {
    IdSet ids;
    for (const ObjectId page : pages)
        ids.merge(page_resource_references(doc, page, "XObject"));
    return ids;
}

// One walk serves all pages, so they share its budget, and an object two pages name is expanded
// again only from a smaller depth. `incomplete` means that absence from `reachable` is no proof.
Reachability reachable_from_pages(const PdfDocument& doc, std::span<const ObjectId> pages,
                                  Appearances appearances) {
    ReachabilityWalk walk;
    for (const ObjectId page : pages) {
        // These ids are walked but not added to `reachable`. Whoever asks whether an object is
        // still in use must also look at direct_page_xobjects, as apply_resource_cleanup does.
        for (const ObjectId id : page_resource_references(doc, page, "XObject"))
            walk_xobject(doc, walk, id, 0);

        for (const ObjectId id : page_soft_mask_groups(doc, page)) {
            walk.reachable.insert(id);
            walk_xobject(doc, walk, id, 0);
        }
        for (const ObjectId id : page_resource_references(doc, page, "Pattern")) {
            walk.reachable.insert(id);
            walk_xobject(doc, walk, id, 0);
        }
        for (const ObjectId id : page_resource_references(doc, page, "Font"))
            walk_type3_font(doc, walk, id, 0);
        for (const ObjectId id : appearance_ids(doc, page, appearances == Appearances::Every)) {
            walk.reachable.insert(id);
            walk_xobject(doc, walk, id, 0);
        }
    }
    // An id refused as too deep on one path may have been expanded from a shorter one, before or
    // after. Only one that was never expanded leaves the walk incomplete.
    bool unwalked = false;
    for (const ObjectId id : walk.too_deep)
        if (!walk.visited.contains(id)) unwalked = true;
    return Reachability{std::move(walk.reachable), walk.exhausted || unwalked};
}

// Pairs each annotation object with its page, keeping the order of the records and of the objects
// within them. A record without objects adds nothing.
std::vector<SelectedAnnotation> flatten_annotation_hits(std::span<const PageAnnotationHits> hits) {
    std::vector<SelectedAnnotation> out;
    for (const PageAnnotationHits& record : hits)
        for (const PdfObject& object : record.objects)
            out.push_back(SelectedAnnotation{record.page, object});
    return out;
}

// Nulls the objects removed whole in any case, and a replaced original only when it is proven out
// of reach. When some page's resources cannot be resolved, every replaced original stays, and a
// finding says so if regions were requested.
ResourceCleanup apply_resource_cleanup(saprel::PdfDocument& doc, std::span<const ObjectId> pages,
                                       std::span<const ObjectId> replaced_originals,
                                       std::span<const ObjectId> removed_whole_ids, bool regions_requested) {
    ResourceCleanup out;
    const bool unresolved = any_page_resources_unresolved(pages, doc);
    if (unresolved && regions_requested)
        out.findings.push_back(EngineFinding{std::nullopt, std::string(kUnresolvedText),
                                             EngineFindingKind::PageResourcesUnresolved});
    Reachability reach = reachable_from_pages(doc, pages);
    IdSet direct = direct_page_xobjects(doc, pages);
    // An original still named somewhere may be named only where nothing draws it: such names go, and the
    // proof is made again.
    if (!unresolved) {
        // Only originals still named or reached are worth the search for undrawn names; with none,
        // the first walk stands.
        IdSet named;
        for (const ObjectId id : replaced_originals)
            if (reach.reachable.contains(id) || direct.contains(id)) named.insert(id);
        if (!named.empty() && drop_undrawn_original_names(doc, pages, named)) {
            // Both answers date from before the entries went, so both are worked out again.
            // Otherwise an original that has just lost its last name would be kept.
            reach = reachable_from_pages(doc, pages);
            direct = direct_page_xobjects(doc, pages);
        }
    }

    out.removed.assign(removed_whole_ids.begin(), removed_whole_ids.end());
    bool unprovable = false;
    for (const ObjectId id : replaced_originals) {
        // Being reached is tested before completeness, because an original found in use needs no
        // further proof and no finding. With originals 10 and 11 and only 10 reached, a complete
        // walk removes 11, while an incomplete one keeps both and reports that 11 could not be
        // proven.
        if (unresolved || reach.reachable.contains(id) || direct.contains(id)) continue;
        if (reach.incomplete) {
            unprovable = true;
            continue;
        }
        out.removed.push_back(id);
    }
    if (unprovable)
        out.findings.push_back(EngineFinding{std::nullopt, std::string(kUnprovableText),
                                             EngineFindingKind::OrphanhoodUnprovable});
    // The object is overwritten, not erased, so its number stays taken and any reference left over
    // leads to null. An id that is not in the document is passed over, though it remains in
    // `removed`.
    for (const ObjectId id : out.removed)
        if (const auto found = doc.objects.find(id); found != doc.objects.end())
            found->second = PdfObject::null();
    return out;
}

} // namespace redaction_core::engine
