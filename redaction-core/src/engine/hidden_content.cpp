#include "redaction_core/engine/hidden_content.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "analysis/page_annotations.hpp"
#include "document_lookups.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/embedded_files.hpp"
#include "saprel/walks.hpp"
#include "value_walk.hpp"

namespace redaction_core::engine {

namespace {

using saprel::Array;
using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

constexpr std::array<std::string_view, 5> kSignerIdentityKeys = {"Name", "ContactInfo", "Reason", "Location",
                                                                 "M"};
constexpr std::array<std::string_view, 6> kProtectedTrailerKeys = {"Root",    "Size", "ID",
                                                                   "Encrypt", "Info", "Prev"};
// The entries of a document information dictionary.
constexpr std::array<std::string_view, 9> kDocumentInformationKeys = {
    "Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate", "Trapped"};
// Depth below the first filespec dictionary at which the related-files search stops.
constexpr std::uint32_t kFileSpecMaxDepth = 32;

void erase_object(PdfDocument& doc, ObjectId id) {
    doc.objects.erase(id);
}

// Empties an object in place: strings, arrays and dictionaries lose their contents, a stream gets an
// empty dictionary and no data; other kinds stay.
void empty_in_place(PdfObject& object) {
    if (saprel::PdfString* s = object.as_string()) {
        s->bytes.clear();
    } else if (Array* array = object.as_array()) {
        array->clear();
    } else if (Dictionary* dict = object.as_dictionary()) {
        dict->clear();
    } else if (saprel::Stream* stream = object.as_stream()) {
        stream->dict.clear();
        saprel::stream_set_plain_content(*stream, {});
    }
}

// Erases the objects the dropped entries referred to that nothing else in the document still refers to
// (a form's field list, a structure element, another annotation): those stay, for the caller to empty or
// to keep.
void erase_unreferenced_objects(PdfDocument& doc, const std::vector<PdfObject>& entries) {
    const std::set<ObjectId> referenced = referenced_ids(doc);
    for (const PdfObject& entry : entries)
        if (std::optional<ObjectId> ref = entry.as_reference(); ref && !referenced.contains(*ref))
            erase_object(doc, *ref);
}

void strip_signer_identity_inside(const PdfDocument& doc, PdfObject& object) {
    for_each_dictionary(object, [&doc](Dictionary& dict) {
        if (!is_signature_dictionary(doc, dict)) return;
        for (std::string_view key : kSignerIdentityKeys)
            dict.remove(key);
    });
}

// The ids of the embedded-file streams of the filespec dictionaries in `specs` and of the related files
// they list, searched at most 32 levels deep. A filespec reached again by reference is examined
// again only when it is reached at a smaller depth than before, which bounds the work by the number of
// objects times the depth limit.
std::set<ObjectId> embedded_stream_ids(const PdfDocument& doc, const std::vector<PdfObject>& specs) {
    std::set<ObjectId> streams;
    std::map<ObjectId, std::uint32_t> best_depth;
    std::vector<std::pair<PdfObject, std::uint32_t>> stack;
    for (auto it = specs.rbegin(); it != specs.rend(); ++it)
        stack.emplace_back(*it, 0);
    auto stream_target = [&doc](const PdfObject& value) -> std::optional<ObjectId> {
        std::optional<ObjectId> ref = value.as_reference();
        if (!ref) return std::nullopt;
        const PdfObject* target = saprel::resolve_reference(doc, value);
        if (target == nullptr || !target->is(saprel::ObjectKind::Stream)) return std::nullopt;
        return ref;
    };
    while (!stack.empty()) {
        auto [spec, depth] = std::move(stack.back());
        stack.pop_back();
        if (depth > kFileSpecMaxDepth) continue;
        if (std::optional<ObjectId> ref = spec.as_reference()) {
            auto seen = best_depth.find(*ref);
            if (seen != best_depth.end() && seen->second <= depth) continue;
            best_depth[*ref] = depth;
        }
        const Dictionary* dict = saprel::dict_get_dictionary(doc, spec);
        if (dict == nullptr) continue;
        if (const PdfObject* ef = dict->find("EF")) {
            if (const Dictionary* ef_dict = saprel::dict_get_dictionary(doc, *ef))
                for (const auto& [key, value] : *ef_dict)
                    if (std::optional<ObjectId> id = stream_target(value)) streams.insert(*id);
        }
        const PdfObject* rf = dict->find("RF");
        const Dictionary* rf_dict = rf != nullptr ? saprel::dict_get_dictionary(doc, *rf) : nullptr;
        if (rf_dict == nullptr) continue;
        std::vector<PdfObject> deeper;
        for (const auto& [key, value] : *rf_dict) {
            const Array* related = saprel::dict_get_array(doc, value);
            if (related == nullptr) continue;
            for (const PdfObject& element : *related) {
                if (std::optional<ObjectId> id = stream_target(element))
                    streams.insert(*id);
                else if (element.as_dictionary() != nullptr || element.as_reference())
                    deeper.push_back(element);
            }
        }
        for (auto it = deeper.rbegin(); it != deeper.rend(); ++it)
            stack.emplace_back(std::move(*it), depth + 1);
    }
    return streams;
}

} // namespace

std::set<ObjectId> referenced_ids(const PdfDocument& doc) {
    std::set<ObjectId> ids;
    auto note = [&ids](const PdfObject& value) {
        if (std::optional<ObjectId> ref = value.as_reference()) ids.insert(*ref);
    };
    for (const auto& [id, object] : doc.objects)
        for_each_value(object, note);
    for (const auto& [key, value] : doc.trailer)
        for_each_value(value, note);
    return ids;
}

std::vector<ObjectId> all_object_ids(const PdfDocument& doc) {
    std::vector<ObjectId> ids;
    ids.reserve(doc.objects.size());
    for (const auto& [id, object] : doc.objects)
        ids.push_back(id);
    return ids;
}

void remove_metadata(PdfDocument& doc) {
    if (std::optional<PdfObject> info = doc.trailer.remove("Info")) {
        if (std::optional<ObjectId> ref = info->as_reference()) {
            // Writers have been known to point /Info at an object the document uses for something else
            // (its page tree, say): that object stays, and only the document-information entries go from it.
            if (!referenced_ids(doc).contains(*ref)) {
                erase_object(doc, *ref);
            } else if (auto it = doc.objects.find(*ref); it != doc.objects.end()) {
                if (Dictionary* dict = it->second.as_dictionary())
                    for (std::string_view key : kDocumentInformationKeys)
                        dict->remove(key);
            }
        }
    }
    // Application data goes wherever it is held: the catalog's, and that of pages and forms, where
    // drawing programs keep a whole private copy of the artwork (text included, in encodings no search
    // would recognise). It is never drawn.
    std::vector<ObjectId> collected;
    for_each_document_dictionary(doc, [&collected](Dictionary& dict) {
        dict.remove("PieceInfo");
        const PdfObject* metadata = dict.find("Metadata");
        if (metadata == nullptr) return;
        for_each_value(*metadata, [&collected](const PdfObject& value) {
            if (std::optional<ObjectId> ref = value.as_reference()) collected.push_back(*ref);
        });
        dict.remove("Metadata");
    });
    for (const auto& [id, object] : doc.objects)
        if (is_metadata_stream(doc, object)) collected.push_back(id);
    std::sort(collected.begin(), collected.end());
    collected.erase(std::unique(collected.begin(), collected.end()), collected.end());

    const std::set<ObjectId> referenced = referenced_ids(doc);
    for (ObjectId id : collected) {
        auto it = doc.objects.find(id);
        if (it == doc.objects.end()) continue;
        if (referenced.contains(id))
            empty_in_place(it->second);
        else
            doc.objects.erase(it);
    }
}

std::size_t remove_comment_annotations(PdfDocument& doc) {
    std::vector<PdfObject> dropped =
        drop_page_annotations(doc, [](const PdfDocument& d, ObjectId, const PdfObject& entry) {
            std::optional<std::string_view> subtype = subtype_name(d, entry);
            return subtype && is_comment_subtype(*subtype);
        });
    erase_unreferenced_objects(doc, dropped);

    // A comment something else still refers to stays as an empty dictionary: its text goes, the reference
    // keeps a target.
    const std::set<ObjectId> referenced = referenced_ids(doc);
    for (ObjectId id : comment_annotation_ids(doc)) {
        auto it = doc.objects.find(id);
        if (it == doc.objects.end()) continue;
        if (!referenced.contains(id))
            doc.objects.erase(it);
        else if (it->second.as_dictionary() != nullptr)
            it->second = PdfObject(saprel::new_dictionary());
    }
    return dropped.size();
}

void strip_signature_identity(PdfDocument& doc) {
    for (auto& [id, object] : doc.objects)
        strip_signer_identity_inside(doc, object);
    for (std::size_t i = 0; i < doc.trailer.size(); ++i) {
        const std::string& key = doc.trailer.entry_at(i).first;
        if (std::find(kProtectedTrailerKeys.begin(), kProtectedTrailerKeys.end(), key) !=
            kProtectedTrailerKeys.end())
            continue;
        strip_signer_identity_inside(doc, doc.trailer.value_at(i));
    }
}

void remove_thumbnails(PdfDocument& doc) {
    for (ObjectId page : saprel::page_ids_with_fallback(doc).ids) {
        auto it = doc.objects.find(page);
        if (it == doc.objects.end()) continue;
        if (Dictionary* dict = it->second.as_dictionary()) dict->remove("Thumb");
    }
}

std::size_t remove_actions(PdfDocument& doc) {
    if (auto cat = saprel::catalog_mut(doc)) (*cat)->remove("OpenAction");
    if (Dictionary* names = catalog_names_mut(doc)) names->remove("JavaScript");
    const std::set<ObjectId> action_ids = action_dictionary_ids(doc);
    const std::set<ObjectId> name_ids = indirect_name_ids(doc);
    std::size_t count = 0;
    for_each_document_dictionary(doc, [&](Dictionary& dict) {
        dict.remove("AA");
        const PdfObject* action = dict.find("A");
        if (action != nullptr && action_type_is_name(*action, action_ids, name_ids)) {
            dict.remove("A");
            ++count;
        }
    });
    return count;
}

std::size_t remove_inert_links(PdfDocument& doc) {
    std::vector<PdfObject> dropped =
        drop_page_annotations(doc, [](const PdfDocument& d, ObjectId, const PdfObject& entry) {
            if (entry.as_dictionary() == nullptr && !entry.as_reference()) return false;
            const Dictionary* dict = saprel::dict_get_dictionary(d, entry);
            if (dict == nullptr) return false;
            std::optional<std::string_view> subtype = saprel::dict_get_name(d, dict->find("Subtype"));
            return subtype && *subtype == "Link" && !dict->contains("A") && !dict->contains("Dest");
        });
    erase_unreferenced_objects(doc, dropped);
    return dropped.size();
}

void remove_embedded_files(PdfDocument& doc) {
    std::vector<PdfObject> specs;
    if (std::optional<PdfObject> root = embedded_files_root(doc)) {
        std::vector<NameTreeEntry> entries;
        std::set<ObjectId> visited;
        // A malformed tree ends the list; what was found before the fault is still removed.
        (void)walk_name_tree(doc, *root, 0, visited, entries);
        for (NameTreeEntry& entry : entries)
            specs.push_back(std::move(entry.value));
    }
    for_each_document_dictionary(doc, [&doc, &specs](Dictionary& dict) {
        const PdfObject* af = dict.find("AF");
        if (af == nullptr) return;
        if (const Array* files = saprel::dict_get_array(doc, *af))
            specs.insert(specs.end(), files->begin(), files->end());
    });
    const std::set<ObjectId> streams = embedded_stream_ids(doc, specs);

    if (Dictionary* names = catalog_names_mut(doc)) names->remove("EmbeddedFiles");
    for_each_document_dictionary(doc, [](Dictionary& dict) { dict.remove("AF"); });
    for (ObjectId id : streams) {
        auto it = doc.objects.find(id);
        if (it != doc.objects.end()) it->second = PdfObject();
    }
}

} // namespace redaction_core::engine
