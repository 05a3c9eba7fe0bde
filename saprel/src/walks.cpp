// The strict page-tree walk with its fallback, and the stream collectors.
#include <algorithm>
#include <set>

#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

namespace saprel {
namespace {

// Result of a one-hop lookup: absent (nullptr), the value, or a failure (none).
using OneHop = std::optional<const PdfObject*>;

// The value under `key`: an absent key or Null is absent; a Reference is looked up once in the object
// table without following further (a missing target fails, a Null target is absent).
OneHop one_hop(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    const PdfObject* value = dict.find(key);
    if (!value || value->is_null()) return static_cast<const PdfObject*>(nullptr);
    if (auto id = value->as_reference()) {
        auto found = doc.objects.find(*id);
        if (found == doc.objects.end()) return std::nullopt;
        if (found->second.is_null()) return static_cast<const PdfObject*>(nullptr);
        return &found->second;
    }
    return value;
}

class PageTreeWalk {
public:
    PageTreeWalk(const PdfDocument& doc, bool verify) : doc_(doc), verify_(verify) {}

    std::set<ObjectId>& met() { return met_; }
    std::vector<std::optional<ObjectId>>& pages() { return pages_; }

    // The number of pages under the node, or none when the walk fails. Recursion is bounded by the
    // depth limit (65 frames).
    std::optional<std::uint64_t> visit(const Dictionary& node, std::optional<ObjectId> id,
                                       std::uint32_t depth) {
        if (depth > kPageTreeMaxDepth || visited_ >= kPageTreeMaxNodes) return std::nullopt;
        ++visited_;

        const OneHop type_value = one_hop(doc_, node, "Type");
        const OneHop kids_value = one_hop(doc_, node, "Kids");
        if (!type_value || !kids_value) return std::nullopt;
        std::optional<std::string_view> type;
        if (*type_value) type = (*type_value)->as_name();

        if (type == "Page") {
            pages_.push_back(id);
            return 1;
        }
        const Array* kids = *kids_value ? (*kids_value)->as_array() : nullptr;
        if (type != "Pages" && !kids) {
            pages_.push_back(id);
            return 1;
        }
        if (*kids_value && !kids) return std::nullopt; // /Type /Pages with a /Kids that is no array

        std::uint64_t count = 0;
        if (kids) {
            for (const PdfObject& kid : *kids) {
                std::optional<std::uint64_t> under;
                if (const Dictionary* direct = kid.as_dictionary()) {
                    under = visit(*direct, std::nullopt, depth + 1);
                } else if (auto kid_id = kid.as_reference()) {
                    if (!met_.insert(*kid_id).second) return std::nullopt;
                    auto found = doc_.objects.find(*kid_id);
                    if (found == doc_.objects.end()) return std::nullopt;
                    const Dictionary* dict = found->second.as_dictionary();
                    if (!dict) return std::nullopt;
                    under = visit(*dict, kid_id, depth + 1);
                } else {
                    return std::nullopt;
                }
                if (!under) return std::nullopt;
                if (*under > UINT64_MAX - count) return std::nullopt;
                count += *under;
            }
        }

        const OneHop count_value = one_hop(doc_, node, "Count");
        if (!count_value) return std::nullopt;
        if (verify_ && *count_value) {
            auto stated = (*count_value)->as_integer();
            if (!stated || *stated < 0 || static_cast<std::uint64_t>(*stated) != count) return std::nullopt;
        }
        return count;
    }

private:
    const PdfDocument& doc_;
    bool verify_;
    std::set<ObjectId> met_;
    std::uint64_t visited_ = 0;
    std::vector<std::optional<ObjectId>> pages_;
};

// Calls `on_dictionary` for every dictionary reachable from the roots through direct values only
// (array elements, dictionary values, stream dictionaries), in pre-order, without recursion.
template <class Fn> void for_each_direct_dictionary(std::vector<const PdfObject*> roots, Fn&& on_dictionary) {
    std::vector<const PdfObject*> pending(roots.rbegin(), roots.rend());
    auto push_values = [&](const Dictionary& dict) {
        const auto entries = dict.entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            pending.push_back(&it->second);
    };
    while (!pending.empty()) {
        const PdfObject* current = pending.back();
        pending.pop_back();
        if (const Array* array = current->as_array()) {
            for (auto it = array->rbegin(); it != array->rend(); ++it)
                pending.push_back(&*it);
        } else if (const Dictionary* dict = current->as_dictionary()) {
            on_dictionary(*dict);
            push_values(*dict);
        } else if (const Stream* stream = current->as_stream()) {
            on_dictionary(stream->dict);
            push_values(stream->dict);
        }
    }
}

void append_reference_values(const Dictionary& dict, std::vector<ObjectId>& out) {
    for (const auto& [key, value] : dict) {
        if (auto id = value.as_reference()) out.push_back(*id);
    }
}

} // namespace

std::optional<std::vector<std::optional<ObjectId>>>
collect_page_ids(const PdfDocument& doc, const Dictionary& catalog, bool verify_count) {
    const PdfObject* pages = catalog.find("Pages");
    if (!pages) return std::nullopt;
    PageTreeWalk walk(doc, verify_count);
    std::optional<ObjectId> root_id;
    const PdfObject* root = pages;
    if (auto id = pages->as_reference()) {
        walk.met().insert(*id);
        auto found = doc.objects.find(*id);
        if (found == doc.objects.end()) return std::nullopt;
        root = &found->second;
        root_id = *id;
    }
    const Dictionary* root_dict = root->as_dictionary();
    if (!root_dict) return std::nullopt;
    if (!walk.visit(*root_dict, root_id, 0)) return std::nullopt;
    return std::move(walk.pages());
}

std::size_t adopt_direct_page_nodes(PdfDocument& doc) {
    std::size_t moved = 0;
    const PdfObject* root_ref = doc.trailer.find("Root");
    const std::optional<ObjectId> root_id = root_ref != nullptr ? root_ref->as_reference() : std::nullopt;
    if (!root_id) return 0;
    // The node's own dictionary by id (none when it is not a dictionary).
    const auto node_dict = [&doc](ObjectId id) -> Dictionary* {
        auto found = doc.objects.find(id);
        return found != doc.objects.end() ? found->second.as_dictionary() : nullptr;
    };
    // Stores a copy of a direct node as an object of its own whose /Parent is `parent` (none for the root).
    const auto adopt = [&doc, &moved](const Dictionary& direct, std::optional<ObjectId> parent) {
        Dictionary copy = direct;
        if (parent) copy.set("Parent", PdfObject(*parent));
        auto id = insert_new_dictionary(doc, std::move(copy));
        if (id) ++moved;
        return id ? std::optional<ObjectId>(*id) : std::nullopt;
    };

    std::optional<ObjectId> pages_id;
    if (Dictionary* catalog = node_dict(*root_id)) {
        const PdfObject* pages = catalog->find("Pages");
        if (pages == nullptr) return 0;
        pages_id = pages->as_reference();
        if (!pages_id && pages->as_dictionary() != nullptr) {
            pages_id = adopt(*pages->as_dictionary(), std::nullopt);
            if (!pages_id) return moved;
            node_dict(*root_id)->set("Pages", PdfObject(*pages_id));
        }
    }
    if (!pages_id) return moved;

    std::set<ObjectId> met{*pages_id};
    std::vector<std::pair<ObjectId, std::uint32_t>> pending{{*pages_id, 0}};
    std::uint64_t visited = 0;
    while (!pending.empty()) {
        const auto [id, depth] = pending.back();
        pending.pop_back();
        if (depth > kPageTreeMaxDepth || ++visited > kPageTreeMaxNodes) break;
        const Dictionary* node = node_dict(id);
        const PdfObject* kids_value = node != nullptr ? node->find("Kids") : nullptr;
        if (kids_value == nullptr) continue;
        // The /Kids array is the node's own, or an array object of its own.
        const std::optional<ObjectId> array_id = kids_value->as_reference();
        const auto kids_array = [&]() -> Array* {
            if (array_id) {
                auto found = doc.objects.find(*array_id);
                return found != doc.objects.end() ? found->second.as_array() : nullptr;
            }
            Dictionary* own = node_dict(id);
            PdfObject* value = own != nullptr ? dict_get_mut(*own, "Kids").value_or(nullptr) : nullptr;
            return value != nullptr ? value->as_array() : nullptr;
        };
        const Array* kids = kids_array();
        if (kids == nullptr) continue;
        const std::size_t count = kids->size();
        for (std::size_t k = 0; k < count; ++k) {
            const Array* now = kids_array();
            if (now == nullptr || k >= now->size()) break;
            const PdfObject& kid = (*now)[k];
            std::optional<ObjectId> kid_id = kid.as_reference();
            if (!kid_id && kid.as_dictionary() != nullptr) {
                const Dictionary direct = *kid.as_dictionary();
                kid_id = adopt(direct, id);
                if (!kid_id) return moved;
                Array* again = kids_array();
                if (again == nullptr || k >= again->size()) return moved;
                (*again)[k] = PdfObject(*kid_id);
            }
            if (kid_id && met.insert(*kid_id).second) pending.emplace_back(*kid_id, depth + 1);
        }
    }
    return moved;
}

PageList page_ids_with_fallback(const PdfDocument& doc) {
    PageList result;
    if (auto cat = catalog(doc)) {
        if (auto pages = collect_page_ids(doc, **cat, false)) {
            bool any_without_id = false;
            for (const auto& page : *pages) {
                if (page)
                    result.ids.push_back(*page);
                else
                    any_without_id = true;
            }
            result.incomplete = any_without_id || result.ids.empty();
            return result;
        }
    }
    for (const auto& [number, id] : page_map(doc))
        result.ids.push_back(id);
    result.incomplete = true;
    return result;
}

std::vector<std::pair<std::uint32_t, ObjectId>> numbered_page_ids(const PdfDocument& doc) {
    std::vector<std::pair<std::uint32_t, ObjectId>> result;
    std::uint32_t number = 0;
    for (const ObjectId id : page_ids_with_fallback(doc).ids)
        result.emplace_back(++number, id);
    return result;
}

bool page_walk_incomplete(const PdfDocument& doc) {
    return page_ids_with_fallback(doc).incomplete;
}

bool is_page_dictionary(const PdfDocument& doc, const Dictionary& dict) {
    if (dict.contains("Type")) return dict_get_name(doc, dict.find("Type")) == "Page";
    return !dict.contains("Kids") && dict.contains("Contents");
}

std::vector<ObjectId> collect_content_stream_ids(const PdfDocument& doc) {
    std::vector<ObjectId> ids;
    // Only dictionaries are read: a stream's data stays where it is.
    const DictionaryViews views = doc.objects.dictionary_views();
    for (const auto& [id, object] : views.objects) {
        const Stream* stream = object->as_stream();
        if (!stream) continue;
        const bool include = dict_get_name(doc, stream->dict, "Subtype") == "Form" ||
                             dict_get_integer(doc, stream->dict, "PatternType") == 1;
        if (include) ids.push_back(id);
    }

    auto on_dictionary = [&](const Dictionary& dict) {
        if (dict_get_name(doc, dict, "Subtype") != "Type3") return;
        if (const Dictionary* procs_dict = dict_get_dictionary(doc, dict, "CharProcs"))
            append_reference_values(*procs_dict, ids);
    };
    std::vector<const PdfObject*> roots;
    roots.reserve(views.objects.size());
    for (const auto& [id, object] : views.objects)
        roots.push_back(object);
    for_each_direct_dictionary(std::move(roots), on_dictionary);
    on_dictionary(doc.trailer);
    {
        std::vector<const PdfObject*> trailer_values;
        for (const auto& [key, value] : doc.trailer)
            trailer_values.push_back(&value);
        for_each_direct_dictionary(std::move(trailer_values), on_dictionary);
    }

    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<ObjectId> collect_appearance_stream_ids(const PdfDocument& doc) {
    std::vector<ObjectId> ids;
    auto on_dictionary = [&](const Dictionary& dict) {
        const Dictionary* ap_dict = dict_get_dictionary(doc, dict, "AP");
        if (!ap_dict) return;
        for (const auto& [key, value] : *ap_dict) {
            if (auto id = value.as_reference()) {
                auto found = lookup_object(doc, *id);
                const Dictionary* sub = found ? (*found)->as_dictionary() : nullptr;
                if (sub)
                    append_reference_values(*sub, ids);
                else
                    ids.push_back(*id);
            } else if (const Dictionary* direct = value.as_dictionary()) {
                append_reference_values(*direct, ids);
            }
        }
    };
    const DictionaryViews views = doc.objects.dictionary_views();
    std::vector<const PdfObject*> roots;
    roots.reserve(views.objects.size());
    for (const auto& [id, object] : views.objects)
        roots.push_back(object);
    for_each_direct_dictionary(std::move(roots), on_dictionary);
    return ids;
}

} // namespace saprel
