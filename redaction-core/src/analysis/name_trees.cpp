/*
 * Collects the key and value pairs of a PDF name tree into a flat list, leaving the descent to a
 * saprel walker and handling each Names array in a callback.
 */
#include "redaction_core/analysis/name_trees.hpp"

#include "saprel/embedded_files.hpp"

namespace redaction_core::engine {

namespace {

using saprel::Array;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

} // namespace

std::expected<void, std::string> walk_name_tree(const PdfDocument& doc, const PdfObject& node,
                                                std::uint32_t depth, std::set<ObjectId>& visited,
                                                std::vector<NameTreeEntry>& entries) {
    // The texts are matched by position, so their order must follow the fields of NameTreeTexts.
    static constexpr saprel::NameTreeTexts kTexts = {kNameTreeTooDeep,     kNameTreeCyclic,
                                                     kNameTreeInvalidNode, kNameTreeInvalidNames,
                                                     kNameTreeOddNames,    kNameTreeInvalidKids};
    static_assert(kNameTreeRefusedDepth == saprel::kEmbeddedTreeRefusedDepth);
    return saprel::walk_name_tree_arrays(
        doc, node, depth, visited, kTexts,
        [&entries](const Array& names) -> std::expected<void, std::string> {
            // Keys and values alternate, so four elements give two entries. Reading i + 1 needs an
            // even length, which the walker must ensure. A key that is no string stops the walk,
            // with earlier entries left in the list.
            for (std::size_t i = 0; i < names.size(); i += 2) {
                const saprel::PdfString* key = names[i].as_string();
                if (key == nullptr) return std::unexpected(std::string(kNameTreeNonStringKey));
                entries.push_back(NameTreeEntry{saprel::utf8_lossy(key->bytes), names[i + 1]});
            }
            return {};
        });
}

} // namespace redaction_core::engine
