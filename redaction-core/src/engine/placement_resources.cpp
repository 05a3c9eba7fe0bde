// Per-page copies of XObjects and the repointing of resource names, for one page alone: resource
// dictionaries that may be shared (inherited, or referenced by other pages) are copied before they change.

#include "redaction_core/engine/placement.hpp"

#include "saprel/walks.hpp"

namespace redaction_core::engine {
namespace {

using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

// Where a name is held: the resources dictionary (none: a direct /Resources), whether that is the page's
// own direct one, a copy of it, the category (XObject, ExtGState, Pattern) and a copy of its map, and the
// object named when the entry is a reference.
struct EntrySite {
    std::optional<ObjectId> resources_id;
    bool page_own = false;
    Dictionary resources;
    std::string category;
    bool map_indirect = false;
    Dictionary map;
    std::optional<ObjectId> target;
};

struct ResourceLevelCopy {
    std::optional<ObjectId> id;
    bool page_own = false;
    Dictionary resources;
};

// The page's resource dictionaries nearest first, each with its id (none for a direct one).
std::vector<ResourceLevelCopy> resource_levels(const PdfDocument& doc, ObjectId page) {
    std::vector<ResourceLevelCopy> out;
    const auto listed = saprel::page_resources(doc, page);
    if (!listed) return out;
    if (listed->own) out.push_back(ResourceLevelCopy{std::nullopt, true, *listed->own});
    for (const saprel::ResourceLevel& level : listed->levels)
        if (level.dict) out.push_back(ResourceLevelCopy{level.id, false, *level.dict});
    return out;
}

// The nearest level whose `category` map holds `name` (by reference, or also directly when `direct`).
std::optional<EntrySite> find_entry_site(const PdfDocument& doc, ObjectId page, std::string_view category,
                                         std::string_view name, bool direct = false) {
    for (auto& [id, page_own, resources] : resource_levels(doc, page)) {
        const PdfObject* map_value = resources.find(category);
        const Dictionary* map = map_value ? saprel::dict_get_dictionary(doc, *map_value) : nullptr;
        if (!map) continue;
        const PdfObject* entry = map->find(name);
        const auto target = entry ? entry->as_reference() : std::nullopt;
        if (!target && !(direct && entry)) continue;
        EntrySite site{id, page_own, resources, std::string(category), map_value->as_reference().has_value(),
                       *map, target};
        return site;
    }
    return std::nullopt;
}

// Sets the name to `target` in the site's map and stores the change for this page alone.
bool store_entry(PdfDocument& doc, ObjectId page, EntrySite site, std::string_view name, ObjectId target) {
    site.map.set(std::string(name), PdfObject(target));
    PdfObject map_value(std::move(site.map));
    if (site.map_indirect) {
        const auto map_id = saprel::insert_new_object(doc, std::move(map_value));
        if (!map_id) return false;
        map_value = PdfObject(*map_id);
    }
    if (!site.page_own) {
        site.resources.set(site.category, std::move(map_value));
        return give_page_own_resources(doc, page, site.resources_id, site.resources, site.category);
    }
    auto page_dict = saprel::lookup_dictionary_mut(doc, page);
    if (!page_dict) return false;
    PdfObject* own = (*page_dict)->find("Resources");
    Dictionary* own_dict = own ? own->as_dictionary() : nullptr;
    if (!own_dict) return false;
    own_dict->set(site.category, std::move(map_value));
    return true;
}

// The resolved `category` map of a resources dictionary: empty when absent, none when not a dictionary.
std::optional<Dictionary> map_or_empty(const PdfDocument& doc, const Dictionary& resources,
                                       std::string_view category) {
    const PdfObject* value = resources.find(category);
    if (!value) return Dictionary{};
    const Dictionary* map = saprel::dict_get_dictionary(doc, *value);
    if (!map) return std::nullopt;
    return *map;
}

} // namespace

std::optional<ObjectId> xobject_resource_id(const PdfDocument& doc, ObjectId page, std::string_view name) {
    return resource_id(doc, page, "XObject", name);
}

std::optional<ObjectId> resource_id(const PdfDocument& doc, ObjectId page, std::string_view category,
                                    std::string_view name) {
    const auto site = find_entry_site(doc, page, category, name);
    if (!site) return std::nullopt;
    return site->target;
}

std::optional<ObjectId> copy_object(PdfDocument& doc, ObjectId id) {
    const auto found = saprel::lookup_object(doc, id);
    if (!found) return std::nullopt;
    PdfObject copy = **found;
    const auto added = saprel::insert_new_object(doc, std::move(copy));
    if (!added) return std::nullopt;
    return *added;
}

std::optional<std::pair<ObjectId, ObjectId>> copy_xobject_for_page(PdfDocument& doc, ObjectId page,
                                                                   std::string_view name) {
    auto site = find_entry_site(doc, page, "XObject", name);
    if (!site) return std::nullopt;
    const ObjectId original = *site->target;
    const auto copy = copy_object(doc, original);
    if (!copy) return std::nullopt;
    if (!store_entry(doc, page, std::move(*site), name, *copy)) return std::nullopt;
    return std::pair{*copy, original};
}

bool repoint_xobject_name(PdfDocument& doc, ObjectId page, std::string_view name,
                          const XObjectEntryEdit& edit) {
    return repoint_resource_name(doc, page, "XObject", name, edit);
}

bool repoint_resource_name(PdfDocument& doc, ObjectId page, std::string_view category, std::string_view name,
                           const XObjectEntryEdit& edit) {
    auto site = find_entry_site(doc, page, category, name, category == "ExtGState");
    return site && store_entry(doc, page, std::move(*site), edit.name, edit.target);
}

bool give_page_own_resources(PdfDocument& doc, ObjectId page, std::optional<ObjectId> edited_id,
                             const Dictionary& edited, std::string_view category) {
    const auto page_dict = saprel::lookup_dictionary(doc, page);
    if (!page_dict) return false;
    const PdfObject* current = (*page_dict)->find("Resources");
    if (!current || (edited_id && current->as_reference() == edited_id)) {
        const auto added = saprel::insert_new_dictionary(doc, edited);
        if (!added) return false;
        auto target = saprel::lookup_dictionary_mut(doc, page);
        if (!target) return false;
        (*target)->set("Resources", PdfObject(*added));
        return true;
    }
    std::optional<Dictionary> own;
    if (const Dictionary* direct = current->as_dictionary()) {
        own = *direct;
    } else if (const auto id = current->as_reference()) {
        const auto found = saprel::lookup_dictionary(doc, *id);
        if (found) own = **found;
    }
    if (!own) return false;
    auto merged = map_or_empty(doc, *own, category);
    const auto other = map_or_empty(doc, edited, category);
    if (!merged || !other) return false;
    for (const auto& [key, value] : *other)
        if (!merged->contains(key)) merged->set(key, value);
    own->set(category, PdfObject(std::move(*merged)));
    auto target = saprel::lookup_dictionary_mut(doc, page);
    if (!target) return false;
    (*target)->set("Resources", PdfObject(std::move(*own)));
    return true;
}

} // namespace redaction_core::engine
