// The document object table, reference following, the catalog and the page-tree walks.

#include "saprel/document.hpp"

#include <zlib.h>

#include <set>
#include <span>

namespace saprel {

PdfDocument new_document() {
    PdfDocument doc;
    doc.limits = new_limit_budget(LimitSettings{});
    return doc;
}

PdfResult<ObjectId> insert_new_object(PdfDocument& doc, PdfObject object) {
    if (doc.max_id == UINT32_MAX) {
        return std::unexpected(PdfError::TryFromInt{IntConversionBound::TooLarge});
    }
    const ObjectId id{doc.max_id + 1, 0};
    doc.max_id = id.number;
    doc.objects.insert_or_assign(id, std::move(object));
    return id;
}

PdfResult<ObjectId> insert_new_dictionary(PdfDocument& doc, Dictionary dict) {
    return insert_new_object(doc, PdfObject(std::move(dict)));
}

PdfResult<FollowedObject> follow_references(const PdfDocument& doc, const PdfObject& object) {
    constexpr int max_hops = 128;
    FollowedObject result{&object, std::nullopt};
    int hops = 0;
    while (auto id = result.object->as_reference()) {
        if (hops == max_hops) {
            return std::unexpected(PdfError::ReferenceLimit{});
        }
        const auto found = doc.objects.find(*id);
        if (found == doc.objects.end()) {
            return std::unexpected(PdfError::ObjectNotFound{*id});
        }
        result.object = &found->second;
        result.last_id = *id;
        ++hops;
    }
    return result;
}

PdfResult<const PdfObject*> lookup_object(const PdfDocument& doc, ObjectId id) {
    const auto found = doc.objects.find(id);
    if (found == doc.objects.end()) {
        return std::unexpected(PdfError::ObjectNotFound{id});
    }
    auto followed = follow_references(doc, found->second);
    if (!followed) {
        return std::unexpected(std::move(followed.error()));
    }
    return followed->object;
}

PdfResult<PdfObject*> lookup_object_mut(PdfDocument& doc, ObjectId id) {
    const auto found = doc.objects.find(id);
    if (found == doc.objects.end()) {
        return std::unexpected(PdfError::ObjectNotFound{id});
    }
    auto followed = follow_references(doc, found->second);
    if (!followed) {
        return std::unexpected(std::move(followed.error()));
    }
    return &doc.objects.find(followed->last_id.value_or(id))->second;
}

PdfResult<const Dictionary*> lookup_dictionary(const PdfDocument& doc, ObjectId id) {
    auto object = lookup_object(doc, id);
    if (!object) {
        return std::unexpected(std::move(object.error()));
    }
    const Dictionary* dict = (*object)->as_dictionary();
    if (dict == nullptr) {
        return std::unexpected(PdfError::ObjectType{"Dictionary", object_kind_name(**object)});
    }
    return dict;
}

PdfResult<Dictionary*> lookup_dictionary_mut(PdfDocument& doc, ObjectId id) {
    auto object = lookup_object_mut(doc, id);
    if (!object) {
        return std::unexpected(std::move(object.error()));
    }
    Dictionary* dict = (*object)->as_dictionary();
    if (dict == nullptr) {
        return std::unexpected(PdfError::ObjectType{"Dictionary", object_kind_name(**object)});
    }
    return dict;
}

PdfResult<const PdfObject*> dict_get_deref(const PdfDocument& doc, const Dictionary& dict,
                                           std::string_view key) {
    auto value = dict_get(dict, key);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    auto followed = follow_references(doc, **value);
    if (!followed) {
        return std::unexpected(std::move(followed.error()));
    }
    return followed->object;
}

namespace {

PdfResult<ObjectId> root_id(const PdfDocument& doc) {
    auto root = dict_get(doc.trailer, "Root");
    if (!root) {
        return std::unexpected(std::move(root.error()));
    }
    auto id = (*root)->as_reference();
    if (!id) {
        return std::unexpected(PdfError::ObjectType{"Reference", object_kind_name(**root)});
    }
    return *id;
}

} // namespace

PdfResult<const Dictionary*> catalog(const PdfDocument& doc) {
    auto id = root_id(doc);
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    return lookup_dictionary(doc, *id);
}

PdfResult<Dictionary*> catalog_mut(PdfDocument& doc) {
    auto id = root_id(doc);
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    return lookup_dictionary_mut(doc, *id);
}

bool has_encrypt_dictionary(const PdfDocument& doc) {
    const PdfObject* encrypt = doc.trailer.find("Encrypt");
    if (encrypt == nullptr) {
        return false;
    }
    const auto id = encrypt->as_reference();
    return id && lookup_dictionary(doc, *id).has_value();
}

PdfResult<std::uint32_t> xref_offset(const PdfDocument& doc, ObjectId id) {
    const auto found = doc.reference_table.entries.find(id.number);
    if (found != doc.reference_table.entries.end()) {
        if (const auto* normal = std::get_if<XrefNormal>(&found->second)) {
            if (normal->generation == id.generation) {
                return normal->offset;
            }
        }
    }
    return std::unexpected(PdfError::MissingXrefEntry{});
}

std::uint32_t highest_object_number(const PdfDocument& doc) {
    return doc.objects.empty() ? 0 : doc.objects.rbegin()->first.number;
}

// --- pages ---------------------------------------------------------------------------------------------

namespace {

using KidList = std::span<const PdfObject>;

// The /Kids array of a node, or an empty list.
KidList kids_of(const PdfDocument& doc, ObjectId node) {
    auto dict = lookup_dictionary(doc, node);
    if (!dict) {
        return {};
    }
    auto kids = dict_get_deref(doc, **dict, "Kids");
    if (!kids) {
        return {};
    }
    const Array* array = (*kids)->as_array();
    return array != nullptr ? KidList(*array) : KidList{};
}

} // namespace

PageMap page_map(const PdfDocument& doc) {
    PageMap pages;
    auto root = catalog(doc);
    if (!root) {
        return pages;
    }
    const PdfObject* pages_value = (*root)->find("Pages");
    const auto pages_id = pages_value != nullptr ? pages_value->as_reference() : std::nullopt;
    if (!pages_id) {
        return pages;
    }
    constexpr std::size_t max_stacked = 256;
    std::size_t budget = doc.objects.size();
    std::vector<KidList> stack;
    KidList current = kids_of(doc, *pages_id);
    std::uint32_t next_number = 1;
    for (;;) {
        if (current.empty()) {
            if (stack.empty()) {
                break;
            }
            current = stack.back();
            stack.pop_back();
            continue;
        }
        if (budget == 0) {
            break;
        }
        --budget;
        const PdfObject& kid = current.front();
        current = current.subspan(1);
        const auto kid_id = kid.as_reference();
        if (!kid_id) {
            continue;
        }
        auto kid_dict = lookup_dictionary(doc, *kid_id);
        if (!kid_dict) {
            continue;
        }
        auto type = dict_type_name(**kid_dict);
        if (!type) {
            continue;
        }
        if (*type == "Page") {
            pages.emplace(next_number++, *kid_id);
        } else if (*type == "Pages") {
            if (stack.size() >= max_stacked) {
                continue;
            }
            if (!current.empty()) {
                stack.push_back(current);
            }
            current = kids_of(doc, *kid_id);
        }
    }
    return pages;
}

std::vector<ObjectId> page_content_ids(const PdfDocument& doc, ObjectId page) {
    auto dict = lookup_dictionary(doc, page);
    if (!dict) {
        return {};
    }
    const PdfObject* value = (*dict)->find("Contents");
    if (value == nullptr) {
        return {};
    }
    for (int steps = 0; const auto id = value->as_reference(); ++steps) {
        if (steps == 128) {
            return {};
        }
        const auto found = doc.objects.find(*id);
        if (found == doc.objects.end() || found->second.as_stream() != nullptr) {
            return {*id};
        }
        value = &found->second;
    }
    std::vector<ObjectId> ids;
    if (const Array* array = value->as_array()) {
        for (const PdfObject& element : *array) {
            if (const auto id = element.as_reference()) {
                ids.push_back(*id);
            }
        }
    }
    return ids;
}

PdfResult<PageResources> page_resources(const PdfDocument& doc, ObjectId page) {
    PageResources result;
    auto page_dict = lookup_dictionary(doc, page);
    if (!page_dict) {
        return result;
    }
    if (const PdfObject* own = (*page_dict)->find("Resources")) {
        if (const Dictionary* direct = own->as_dictionary()) {
            result.own = *direct;
        }
    }
    std::set<ObjectId> parents_seen;
    const Dictionary* node = *page_dict;
    ObjectId holder = page;
    for (;;) {
        if (const PdfObject* resources = node->find("Resources")) {
            if (const auto id = resources->as_reference()) {
                auto dict = lookup_dictionary(doc, *id);
                result.levels.push_back(ResourceLevel{holder, *id, dict ? *dict : nullptr});
            } else if (const Dictionary* direct = resources->as_dictionary();
                       direct != nullptr && holder != page) {
                result.levels.push_back(ResourceLevel{holder, std::nullopt, direct});
            }
        }
        const PdfObject* parent = node->find("Parent");
        const auto parent_id = parent != nullptr ? parent->as_reference() : std::nullopt;
        if (!parent_id) {
            break;
        }
        if (!parents_seen.insert(*parent_id).second) {
            return std::unexpected(PdfError::ReferenceCycle{*parent_id});
        }
        auto parent_dict = lookup_dictionary(doc, *parent_id);
        if (!parent_dict) {
            return std::unexpected(std::move(parent_dict.error()));
        }
        node = *parent_dict;
        holder = *parent_id;
    }
    return result;
}

PdfResult<std::map<std::string, Dictionary>> page_fonts(const PdfDocument& doc, ObjectId page) {
    auto resources = page_resources(doc, page);
    if (!resources) {
        return std::unexpected(std::move(resources.error()));
    }
    std::map<std::string, Dictionary> fonts;
    auto visit = [&](const Dictionary& res) {
        const PdfObject* font_value = res.find("Font");
        if (font_value == nullptr) {
            return;
        }
        const Dictionary* font_dict = font_value->as_dictionary();
        if (const auto id = font_value->as_reference()) {
            auto target = lookup_object(doc, *id);
            font_dict = target ? (*target)->as_dictionary() : nullptr;
        }
        if (font_dict == nullptr) {
            return;
        }
        for (const auto& [name, entry] : *font_dict) {
            if (fonts.contains(name)) {
                continue;
            }
            if (const auto id = entry.as_reference()) {
                if (auto resolved = lookup_dictionary(doc, *id)) {
                    fonts.emplace(name, **resolved);
                }
            } else if (const Dictionary* direct = entry.as_dictionary()) {
                fonts.emplace(name, *direct);
            }
        }
    };
    if (resources->own) {
        visit(*resources->own);
    }
    for (const ResourceLevel& level : resources->levels) {
        if (level.dict != nullptr) {
            visit(*level.dict);
        }
    }
    return fonts;
}

void replace_stream_content(PdfDocument& doc, ObjectId id, Bytes plain) {
    const auto found = doc.objects.find(id);
    if (found == doc.objects.end()) {
        return;
    }
    Stream* stream = found->second.as_stream();
    if (stream == nullptr) {
        return;
    }
    stream_set_plain_content(*stream, std::move(plain));
    const Bytes& data = stream->content;
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes compressed(size);
    if (compress2(compressed.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK) {
        return;
    }
    compressed.resize(size);
    if (compressed.size() + 19 < data.size()) {
        dict_set_name(stream->dict, "Filter", "FlateDecode");
        stream_set_content(*stream, std::move(compressed));
    }
}

} // namespace saprel
