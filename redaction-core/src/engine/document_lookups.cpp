/*
 * Finds the catalog's /Names dictionary for editing in place, following one level of reference; a
 * missing catalog, entry or target object, or a value that is no dictionary, gives nullptr.
 */
#include "document_lookups.hpp"

#include <optional>

namespace redaction_core::engine {

saprel::Dictionary* catalog_names_mut(saprel::PdfDocument& doc) {
    auto cat = saprel::catalog_mut(doc);
    if (!cat) return nullptr;
    saprel::PdfObject* names = (*cat)->find("Names");
    if (names == nullptr) return nullptr;
    if (std::optional<saprel::ObjectId> ref = names->as_reference()) {
        auto it = doc.objects.find(*ref);
        return it == doc.objects.end() ? nullptr : it->second.as_dictionary();
    }
    return names->as_dictionary();
}

} // namespace redaction_core::engine
