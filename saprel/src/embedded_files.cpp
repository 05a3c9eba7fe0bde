// The catalog's names dictionary and the bounded walk of its /EmbeddedFiles name tree.
#include "saprel/embedded_files.hpp"

#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

namespace saprel {

std::optional<Dictionary> catalog_names_dictionary(const PdfDocument& doc, ObjectId catalog_id) {
    auto catalog_object = lookup_object(doc, catalog_id);
    if (!catalog_object) return std::nullopt;
    const Dictionary* catalog_dict = (*catalog_object)->as_dictionary();
    if (!catalog_dict) return std::nullopt;
    const PdfObject* names = catalog_dict->find("Names");
    if (!names) return std::nullopt;
    const PdfObject* resolved = resolve_reference(doc, *names);
    if (!resolved || !resolved->as_dictionary()) return std::nullopt;
    return *resolved->as_dictionary();
}

// Recursion is bounded by the depth check (at most 33 frames).
std::expected<void, std::string> walk_name_tree_arrays(const PdfDocument& doc, const PdfObject& node,
                                                       std::uint32_t depth, std::set<ObjectId>& met,
                                                       const NameTreeTexts& texts,
                                                       const NameTreeArrayVisitor& visit) {
    const auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };
    if (depth >= kEmbeddedTreeRefusedDepth) return fail(texts.too_deep);
    if (auto id = node.as_reference()) {
        if (!met.insert(*id).second) return fail(texts.cyclic);
    }
    const Dictionary* dict = dict_get_dictionary(doc, node);
    if (!dict) return fail(texts.invalid_node);

    if (const PdfObject* names = dict->find("Names")) {
        const Array* entries = names->as_array();
        if (!entries) return fail(texts.invalid_names);
        if (entries->size() % 2 != 0) return fail(texts.odd_names);
        if (auto taken = visit(*entries); !taken) return taken;
    }
    if (const PdfObject* kids = dict->find("Kids")) {
        const Array* list = kids->as_array();
        if (!list) return fail(texts.invalid_kids);
        for (const PdfObject& kid : *list) {
            auto walked = walk_name_tree_arrays(doc, kid, depth + 1, met, texts, visit);
            if (!walked) return walked;
        }
    }
    return {};
}

std::expected<void, std::string> walk_embedded_files_tree(const PdfDocument& doc, const PdfObject& node,
                                                          std::uint32_t depth, std::set<ObjectId>& met,
                                                          std::vector<PdfObject>& out) {
    return walk_name_tree_arrays(doc, node, depth, met, kEmbeddedTreeTexts,
                                 [&out](const Array& names) -> std::expected<void, std::string> {
                                     out.insert(out.end(), names.begin(), names.end());
                                     return {};
                                 });
}

std::expected<std::vector<PdfObject>, std::string> collect_embedded_files(const PdfDocument& doc,
                                                                          ObjectId catalog_id) {
    std::vector<PdfObject> out;
    auto names = catalog_names_dictionary(doc, catalog_id);
    if (!names) return out;
    const PdfObject* root = names->find("EmbeddedFiles");
    if (!root) return out;
    std::set<ObjectId> met;
    auto walked = walk_embedded_files_tree(doc, *root, 0, met, out);
    if (!walked) return std::unexpected(std::move(walked.error()));
    return out;
}

} // namespace saprel
