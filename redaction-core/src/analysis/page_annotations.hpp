#pragma once
// Dropping entries from every page's /Annots, shared by the removal steps that take annotations off pages.

#include <optional>
#include <utility>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::engine {

// For every page of the page list, drops the /Annots entries for which drop(doc, page id, entry) holds.
// /Annots is taken as an inline array or a Reference to an array object; any other value leaves the page
// alone. When something was dropped: an array held in its own object is replaced in place (even when it
// becomes empty); an inline array is stored back when entries remain and the key removed when none do.
// Answers the dropped entries in order.
template <typename Drop>
std::vector<saprel::PdfObject> drop_page_annotations(saprel::PdfDocument& doc, Drop drop) {
    std::vector<saprel::PdfObject> dropped;
    for (saprel::ObjectId page : saprel::page_ids_with_fallback(doc).ids) {
        auto page_it = doc.objects.find(page);
        if (page_it == doc.objects.end()) continue;
        saprel::Dictionary* page_dict = page_it->second.as_dictionary();
        if (page_dict == nullptr) continue;
        const saprel::PdfObject* annots = page_dict->find("Annots");
        if (annots == nullptr) continue;
        std::optional<saprel::ObjectId> held;
        const saprel::Array* entries = annots->as_array();
        if (std::optional<saprel::ObjectId> ref = annots->as_reference()) {
            auto held_it = doc.objects.find(*ref);
            if (held_it == doc.objects.end() || held_it->second.as_array() == nullptr) continue;
            held = ref;
            entries = held_it->second.as_array();
        }
        if (entries == nullptr) continue;
        saprel::Array kept;
        const std::size_t before = dropped.size();
        for (const saprel::PdfObject& entry : *entries) {
            if (drop(std::as_const(doc), page, entry))
                dropped.push_back(entry);
            else
                kept.push_back(entry);
        }
        if (dropped.size() == before) continue;
        if (held) {
            doc.objects[*held] = saprel::PdfObject(std::move(kept));
        } else if (kept.empty()) {
            page_dict->remove("Annots");
        } else {
            page_dict->set("Annots", saprel::PdfObject(std::move(kept)));
        }
    }
    return dropped;
}

} // namespace redaction_core::engine
