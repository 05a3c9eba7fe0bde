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
std::expected<void, std::string> walk_embedded_files_tree(const PdfDocument& doc, const PdfObject& node,
                                                          std::uint32_t depth, std::set<ObjectId>& met,
                                                          std::vector<PdfObject>& out) {
    if (depth >= kEmbeddedTreeRefusedDepth) return std::unexpected(std::string(kEmbeddedTreeTooDeep));
    if (auto id = node.as_reference()) {
        if (!met.insert(*id).second) return std::unexpected(std::string(kEmbeddedTreeCyclic));
    }
    const Dictionary* dict = dict_get_dictionary(doc, node);
    if (!dict) return std::unexpected(std::string(kEmbeddedTreeInvalidNode));

    if (const PdfObject* names = dict->find("Names")) {
        const Array* entries = names->as_array();
        if (!entries) return std::unexpected(std::string(kEmbeddedTreeInvalidNames));
        if (entries->size() % 2 != 0) return std::unexpected(std::string(kEmbeddedTreeOddNames));
        out.insert(out.end(), entries->begin(), entries->end());
    }
    if (const PdfObject* kids = dict->find("Kids")) {
        const Array* list = kids->as_array();
        if (!list) return std::unexpected(std::string(kEmbeddedTreeInvalidKids));
        for (const PdfObject& kid : *list) {
            auto walked = walk_embedded_files_tree(doc, kid, depth + 1, met, out);
            if (!walked) return walked;
        }
    }
    return {};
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
