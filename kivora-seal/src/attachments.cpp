#include "kivora_seal/attachments.hpp"

#include "redaction_core/inspect/filespec_names.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/char_class.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/document_helpers.hpp"
#include "saprel/embedded_files.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace kivora_seal {

using namespace saprel;
namespace inspect = redaction_core::inspect;

namespace {

constexpr std::uint32_t kTreeNodeDepthLimit = 32;

PdfObject reference_to(ObjectId id) {
    return PdfObject(id);
}

// Every Reference held anywhere in the document's objects and its trailer; an explicit stack, so no
// nesting depth can exhaust the call stack.
std::set<ObjectId> collect_references(const PdfDocument& doc) {
    std::set<ObjectId> found;
    std::vector<const PdfObject*> stack;
    auto push_dictionary = [&](const Dictionary& dict) {
        for (const auto& entry : dict)
            stack.push_back(&entry.second);
    };
    for (const auto& [id, object] : doc.objects)
        stack.push_back(&object);
    push_dictionary(doc.trailer);
    while (!stack.empty()) {
        const PdfObject* object = stack.back();
        stack.pop_back();
        if (auto id = object->as_reference()) {
            found.insert(*id);
        } else if (const Array* array = object->as_array()) {
            for (const PdfObject& element : *array)
                stack.push_back(&element);
        } else if (const Dictionary* dict = object->as_dictionary()) {
            push_dictionary(*dict);
        } else if (const Stream* stream = object->as_stream()) {
            push_dictionary(stream->dict);
        }
    }
    return found;
}

// The pairs of a flat name/value list whose key matches name (each a pointer to its key).
std::vector<std::size_t> matching_name_pairs(const std::vector<PdfObject>& pairs, std::string_view name) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
        if (name_tree_pair_matches(std::span<const PdfObject>(pairs.data() + i, 2), name)) found.push_back(i);
    return found;
}

std::string status_description(DecodeStatus status) {
    switch (status) {
    case DecodeStatus::Complete:
        return "the whole decoded data";
    case DecodeStatus::Truncated:
        return "a prefix or partial result: decoding stopped at a limit, at damaged data, at a predictor it "
               "cannot apply, or inside the chain";
    case DecodeStatus::NotDecoded:
        return "the stored (undecoded) bytes: a filter was not recognised or the first stage failed to "
               "decode";
    case DecodeStatus::ExternalFile:
        return "decoded completely, but the stream dictionary has /F, so its real data is in an external "
               "file";
    }
    return "unknown decode status";
}

} // namespace

std::expected<ObjectId, std::string> catalog_reference(const PdfDocument& doc) {
    const PdfObject* root = doc.trailer.find("Root");
    if (root)
        if (auto id = root->as_reference()) return *id;
    return std::unexpected(std::string("no /Root in trailer"));
}

std::vector<ObjectId> attachment_tree_object_ids(const PdfDocument& doc, ObjectId catalog_id) {
    std::vector<ObjectId> ids;
    std::set<ObjectId> seen;
    auto add = [&](const PdfObject* object) {
        if (!object) return false;
        auto id = object->as_reference();
        if (!id || !seen.insert(*id).second) return false;
        ids.push_back(*id);
        return true;
    };
    auto catalog_object = lookup_object(doc, catalog_id);
    if (!catalog_object || !(*catalog_object)->as_dictionary()) return ids;
    add((*catalog_object)->as_dictionary()->find("Names"));
    auto names = catalog_names_dictionary(doc, catalog_id);
    if (!names) return ids;
    const PdfObject* root = names->find("EmbeddedFiles");
    if (!root) return ids;
    // name_tree_node_ids: each indirect node once, at most 32 levels below the root.
    std::vector<std::pair<const PdfObject*, std::uint32_t>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->as_reference() && !add(node)) continue;
        const Dictionary* dict = dict_get_dictionary(doc, *node);
        if (!dict) continue;
        add(dict->find("Names"));
        const PdfObject* kids = dict->find("Kids");
        if (!kids) continue;
        add(kids);
        const Array* list = dict_get_array(doc, *kids);
        if (!list || depth >= kTreeNodeDepthLimit) continue;
        for (auto it = list->rbegin(); it != list->rend(); ++it)
            stack.emplace_back(&*it, depth + 1);
    }
    return ids;
}

void remove_unreferenced_objects(PdfDocument& doc, std::vector<ObjectId> candidates) {
    for (bool removed = true; removed;) {
        removed = false;
        const std::set<ObjectId> referenced = collect_references(doc);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const ObjectId id = candidates[i];
            if (referenced.contains(id)) continue;
            auto it = doc.objects.find(id);
            if (it == doc.objects.end()) continue;
            if (const Dictionary* dict = it->second.as_dictionary()) {
                for (std::string_view key : {"EF", "RF"}) {
                    const PdfObject* value = dict->find(key);
                    if (!value) continue;
                    if (auto ref = value->as_reference()) candidates.push_back(*ref);
                    if (const Dictionary* files = dict_get_dictionary(doc, *value))
                        for (const auto& entry : *files)
                            if (auto ref = entry.second.as_reference()) candidates.push_back(*ref);
                }
            }
            doc.objects.erase(it);
            removed = true;
        }
    }
}

std::pair<std::vector<PdfObject>, std::vector<PdfObject>>
split_by_attachment_names(const PdfDocument& doc, const std::vector<PdfObject>& objects,
                          std::span<const std::string_view> names) {
    std::pair<std::vector<PdfObject>, std::vector<PdfObject>> split;
    for (const PdfObject& object : objects) {
        bool named = std::any_of(names.begin(), names.end(), [&](std::string_view name) {
            return inspect::filespec_has_name(doc, object, name);
        });
        (named ? split.second : split.first).push_back(object);
    }
    return split;
}

const Array* as_array(const PdfObject& object) {
    return object.as_array();
}

std::expected<void, EngineError> removal_save_error(const std::optional<OutputError>& error) {
    if (!error) return {};
    return std::unexpected(EngineError::pdf(fmt::format("remove attachments: save: {}", error->message)));
}

std::expected<ObjectId, EngineError> attach_file(PdfDocument& doc, std::string_view name,
                                                 std::string_view mime, std::string_view description,
                                                 std::span<const std::uint8_t> data) {
    auto pdf_error = [](std::string text) { return std::unexpected(EngineError::pdf(std::move(text))); };
    const auto size = static_cast<std::int64_t>(data.size());

    // 1. The embedded-file stream (data byte for byte, never compressed later) and its filespec dictionary.
    Stream stream;
    stream.dict.set("Type", PdfObject::name("EmbeddedFile"));
    stream.dict.set("Subtype", PdfObject::name(mime));
    Dictionary params;
    params.set("Size", PdfObject::integer(size));
    stream.dict.set("Params", PdfObject(std::move(params)));
    stream.dict.set("Length", PdfObject::integer(size));
    stream.content.assign(data.begin(), data.end());
    stream.allows_compression = false;
    auto stream_id = insert_new_object(doc, PdfObject(std::move(stream)));
    if (!stream_id) return pdf_error(stream_id.error().message());

    Dictionary filespec;
    filespec.set("Type", PdfObject::name("Filespec"));
    filespec.set("F", PdfObject::string(name));
    filespec.set("UF", PdfObject::string(name));
    if (!description.empty()) filespec.set("Desc", PdfObject::string(description));
    filespec.set("AFRelationship", PdfObject::name("Supplement"));
    Dictionary ef;
    ef.set("F", reference_to(*stream_id));
    ef.set("UF", reference_to(*stream_id));
    filespec.set("EF", PdfObject(std::move(ef)));
    auto filespec_id = insert_new_dictionary(doc, std::move(filespec));
    if (!filespec_id) return pdf_error(filespec_id.error().message());

    // 2.-5. The catalog, the old tree's pairs, and the objects the rebuild may orphan.
    auto catalog_id = catalog_reference(doc);
    if (!catalog_id) return pdf_error(catalog_id.error());
    auto old_pairs = collect_embedded_files(doc, *catalog_id);
    if (!old_pairs) return pdf_error(old_pairs.error());
    std::vector<ObjectId> candidates = attachment_tree_object_ids(doc, *catalog_id);
    Array kept;
    for (std::size_t i = 0; i + 1 < old_pairs->size(); i += 2) {
        std::span<const PdfObject> pair(old_pairs->data() + i, 2);
        if (name_tree_pair_matches(pair, name)) {
            if (auto ref = pair[1].as_reference()) candidates.push_back(*ref);
            continue;
        }
        kept.push_back(pair[0]);
        kept.push_back(pair[1]);
    }
    kept.push_back(PdfObject::string(name));
    kept.push_back(reference_to(*filespec_id));

    // 6. The flat new root and the new names dictionary (the catalog's other trees kept).
    Dictionary root;
    root.set("Names", PdfObject(std::move(kept)));
    auto root_id = insert_new_dictionary(doc, std::move(root));
    if (!root_id) return pdf_error(root_id.error().message());
    Dictionary names = catalog_names_dictionary(doc, *catalog_id).value_or(Dictionary());
    names.set("EmbeddedFiles", reference_to(*root_id));
    auto names_id = insert_new_dictionary(doc, std::move(names));
    if (!names_id) return pdf_error(names_id.error().message());

    // 7. /AF: a direct array keeps its entries that name another file.
    Array af;
    if (auto catalog_object = lookup_object(doc, *catalog_id); catalog_object) {
        if (const Dictionary* catalog = (*catalog_object)->as_dictionary()) {
            const PdfObject* old_af = catalog->find("AF");
            if (old_af && old_af->as_array()) {
                for (const PdfObject& element : *old_af->as_array()) {
                    if (inspect::filespec_has_name(doc, element, name)) {
                        if (auto ref = element.as_reference()) candidates.push_back(*ref);
                    } else {
                        af.push_back(element);
                    }
                }
            }
        }
    }
    af.push_back(reference_to(*filespec_id));

    // 8. The catalog itself.
    auto catalog_dict = lookup_dictionary_mut(doc, *catalog_id);
    if (!catalog_dict) return pdf_error(catalog_dict.error().message());
    (*catalog_dict)->set("Names", reference_to(*names_id));
    (*catalog_dict)->set("AF", PdfObject(std::move(af)));

    // 9. The replaced objects nothing refers to any more.
    remove_unreferenced_objects(doc, std::move(candidates));
    return *stream_id;
}

std::expected<AttachedPdf, EngineError> attach_file_to_pdf(std::span<const std::uint8_t> pdf,
                                                           std::string_view name, std::string_view mime,
                                                           std::string_view description,
                                                           std::span<const std::uint8_t> data) {
    auto doc = load_pdf_bounded(ByteView(pdf.data(), pdf.size()));
    if (!doc) return std::unexpected(EngineError::pdf(doc.error().message()));
    auto stream_id = attach_file(*doc, name, mime, description, data);
    if (!stream_id) return std::unexpected(stream_id.error());
    AttachedPdf out{{}, *stream_id};
    if (auto saved = save_document(*doc, out.bytes); !saved)
        return std::unexpected(EngineError::pdf(saved.error().message));
    return out;
}

std::optional<std::uint64_t> locate_object_offset(std::span<const std::uint8_t> pdf, std::uint32_t id,
                                                  std::uint16_t generation) {
    auto doc = load_pdf_bounded(ByteView(pdf.data(), pdf.size()));
    if (!doc) return std::nullopt;
    auto entry = doc->reference_table.entries.find(id);
    if (entry == doc->reference_table.entries.end()) return std::nullopt;
    const auto* normal = std::get_if<XrefNormal>(&entry->second);
    if (!normal || normal->generation != generation) return std::nullopt;

    std::size_t at = normal->offset;
    auto next_is = [&](std::string_view text) {
        if (at > pdf.size() || pdf.size() - at < text.size()) return false;
        if (!std::equal(text.begin(), text.end(), pdf.begin() + static_cast<std::ptrdiff_t>(at)))
            return false;
        at += text.size();
        return true;
    };
    auto skip_white = [&] {
        while (at < pdf.size() && is_pdf_white_space(pdf[at]))
            ++at;
    };
    if (!next_is(fmt::format("{} {} obj", id, generation))) return std::nullopt;
    skip_white();
    if (!next_is("<<")) return std::nullopt;
    for (std::uint64_t depth = 1; depth > 0;) {
        if (at + 1 >= pdf.size()) return std::nullopt;
        if (pdf[at] == '<' && pdf[at + 1] == '<') {
            ++depth;
            at += 2;
        } else if (pdf[at] == '>' && pdf[at + 1] == '>') {
            --depth;
            at += 2;
        } else {
            ++at;
        }
    }
    skip_white();
    if (!next_is("stream")) return std::nullopt;
    if (next_is("\n") || next_is("\r\n")) return at;
    return std::nullopt;
}

std::expected<std::uint64_t, EngineError>
require_embedded_stream_offset(std::optional<std::uint64_t> offset) {
    if (offset) return *offset;
    return std::unexpected(
        EngineError::pdf("embedded-file stream offset could not be located from the xref"));
}

std::expected<std::optional<Bytes>, std::string> find_attachment(std::span<const std::uint8_t> pdf,
                                                                 std::string_view name) {
    auto loaded = load_pdf_bounded(ByteView(pdf.data(), pdf.size()));
    if (!loaded) return std::unexpected(std::string("the PDF structure could not be parsed"));
    return find_attachment(*loaded, name);
}

std::expected<std::optional<Bytes>, std::string> find_attachment(const PdfDocument& loaded,
                                                                 std::string_view name) {
    const PdfDocument* doc = &loaded;
    auto catalog_id = catalog_reference(*doc);
    if (!catalog_id) return std::unexpected(fmt::format("pdf parse/edit failed: {}", catalog_id.error()));
    auto catalog_object = lookup_object(*doc, *catalog_id);
    const Dictionary* catalog = catalog_object ? (*catalog_object)->as_dictionary() : nullptr;
    if (!catalog) return std::unexpected(std::string("the document catalog is malformed"));
    if (const PdfObject* names = catalog->find("Names"); names && !names->is_null()) {
        const PdfObject* resolved = resolve_reference(*doc, *names);
        // A reference to a missing object reads as null.
        bool no_tree = !resolved || resolved->is_null();
        if (!no_tree && !resolved->as_dictionary())
            return std::unexpected(std::string("the catalog's /Names entry is malformed"));
    }
    auto pairs = collect_embedded_files(*doc, *catalog_id);
    if (!pairs) return std::unexpected(fmt::format("pdf parse/edit failed: {}", pairs.error()));
    auto matches = matching_name_pairs(*pairs, name);
    if (matches.empty()) return std::optional<Bytes>();
    if (matches.size() > 1)
        return std::unexpected(
            fmt::format("{} entries claim the name {} \u2014 refusing to pick one", matches.size(), name));
    const Dictionary* filespec = dict_get_dictionary(*doc, (*pairs)[matches[0] + 1]);
    if (!filespec) return std::unexpected(fmt::format("{}'s filespec is malformed", name));
    const PdfObject* ef = filespec->find("EF");
    if (!ef) return std::unexpected(fmt::format("{}'s filespec has no /EF entry", name));
    const Dictionary* ef_dict = dict_get_dictionary(*doc, *ef);
    if (!ef_dict) return std::unexpected(fmt::format("{}'s /EF dictionary is malformed", name));
    const PdfObject* file = ef_dict->find("F");
    if (!file || !file->as_reference())
        return std::unexpected(fmt::format("{}'s /EF /F entry is malformed", name));
    auto target = lookup_object(*doc, *file->as_reference());
    const Stream* stream = target ? (*target)->as_stream() : nullptr;
    if (!stream) return std::unexpected(fmt::format("{}'s /EF stream object is malformed", name));
    DecodedStream decoded = decode_stream_bounded(*doc, *stream, kAttachmentDecodeLimit);
    if (decoded.status != DecodeStatus::Complete)
        return std::unexpected(fmt::format("{}'s /EF stream: {}", name, status_description(decoded.status)));
    return std::optional<Bytes>(std::move(decoded.bytes));
}

std::optional<Bytes> find_audit_attachment(std::span<const std::uint8_t> pdf) {
    auto found = find_attachment(pdf, kAuditAttachmentName);
    if (!found || !*found) return std::nullopt;
    return std::move(**found);
}

std::optional<Bytes> read_seal_attachment(std::span<const std::uint8_t> pdf) {
    auto doc = load_pdf_bounded(ByteView(pdf.data(), pdf.size()));
    if (!doc) return std::nullopt;
    auto catalog_id = catalog_reference(*doc);
    if (!catalog_id) return std::nullopt;
    auto pairs = collect_embedded_files(*doc, *catalog_id);
    if (!pairs) return std::nullopt;
    auto matches = matching_name_pairs(*pairs, kSealAttachmentName);
    if (matches.size() != 1) return std::nullopt; // absent, or present twice
    const Dictionary* filespec = dict_get_dictionary(*doc, (*pairs)[matches[0] + 1]);
    const PdfObject* ef = filespec ? filespec->find("EF") : nullptr;
    const Dictionary* ef_dict = ef ? dict_get_dictionary(*doc, *ef) : nullptr;
    const PdfObject* file = ef_dict ? ef_dict->find("F") : nullptr;
    const PdfObject* target = file ? resolve_reference(*doc, *file) : nullptr;
    const Stream* stream = target ? target->as_stream() : nullptr;
    if (!stream || stream->dict.contains("Filter")) return std::nullopt;
    return stream->content;
}

bool contains_seal_attachment_name(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view needle = kSealAttachmentName;
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

} // namespace kivora_seal
