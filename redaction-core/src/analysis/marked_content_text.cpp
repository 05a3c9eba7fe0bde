#include "redaction_core/analysis/marked_content_text.hpp"

namespace redaction_core::engine {

namespace {

bool is_marked_content_operator(const saprel::ContentOperation& op) {
    return op.operator_ == "BDC" || op.operator_ == "DP";
}

} // namespace

// An inline dictionary operand of BDC or DP holding a semantic key with a string value.
bool marked_content_semantic_text(const saprel::ContentOperation& op) {
    if (!is_marked_content_operator(op)) return false;
    for (const saprel::PdfObject& operand : op.operands) {
        const saprel::Dictionary* dict = operand.as_dictionary();
        if (dict == nullptr) continue;
        for (std::string_view key : kSemanticKeys) {
            const saprel::PdfObject* value = dict->find(key);
            if (value != nullptr && value->is(saprel::ObjectKind::String)) return true;
        }
    }
    return false;
}

} // namespace redaction_core::engine
