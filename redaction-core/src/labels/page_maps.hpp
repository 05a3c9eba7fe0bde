#pragma once
// The two page maps of the label and string sweeps: page number by page id, and page number by the id
// of an annotation that a page lists in /Annots (the first page listing it wins).

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "saprel/document.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::labels {

using PageNumbers = std::unordered_map<saprel::ObjectId, std::uint32_t, saprel::ObjectIdHash>;

struct PageMaps {
    PageNumbers page_numbers_by_id;
    PageNumbers annotation_pages;

    // The page of an object: as a page, else as an annotation a page lists.
    std::optional<std::uint32_t> page_of(saprel::ObjectId id) const;
};

PageMaps build_page_maps(const saprel::PdfDocument& doc);

} // namespace redaction_core::labels
