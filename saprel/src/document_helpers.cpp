// Name-tree pair matching.
#include "saprel/document_helpers.hpp"

namespace saprel {

bool name_tree_pair_matches(std::span<const PdfObject> pair, std::string_view wanted) {
    if (pair.size() != 2) return false;
    const PdfString* key = pair[0].as_string();
    if (!key) return false;
    return utf8_lossy(key->bytes) == wanted;
}

} // namespace saprel
