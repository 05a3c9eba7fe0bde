/*
 * Builds two lookups from a document's numbered pages and answers which page an object belongs to.
 * The first pass over the pages maps page ids to numbers, and the second walks each page's /Annots
 * array. page_of asks the page map before the annotation map and gives nullopt for an id in
 * neither.
 */
#include "page_maps.hpp"

#include "saprel/walks.hpp"

namespace redaction_core::labels {

std::optional<std::uint32_t> PageMaps::page_of(saprel::ObjectId id) const {
    if (auto it = page_numbers_by_id.find(id); it != page_numbers_by_id.end()) return it->second;
    if (auto it = annotation_pages.find(id); it != annotation_pages.end()) return it->second;
    return std::nullopt;
}

PageMaps build_page_maps(const saprel::PdfDocument& doc) {
    PageMaps maps;
    const auto pages = saprel::numbered_page_ids(doc);
    for (const auto& [number, id] : pages)
        maps.page_numbers_by_id[id] = number;
    for (const auto& [number, id] : pages) {
        auto page = saprel::lookup_dictionary(doc, id);
        if (!page) continue;
        const saprel::PdfObject* annots = (*page)->find("Annots");
        if (annots == nullptr) continue;
        const saprel::Array* list = saprel::dict_get_array(doc, *annots);
        if (list == nullptr) continue;
        for (const saprel::PdfObject& element : *list) {
            // Only annotations listed by reference have an id to map; one written directly in the
            // array gets no entry.
            if (auto ref = element.as_reference()) maps.annotation_pages.try_emplace(*ref, number);
        }
    }
    return maps;
}

} // namespace redaction_core::labels
