/*
 * Recognises signature dictionaries by /Type or by their keys, with a wider test that also accepts
 * a /Type which does not read as a name.
 */
#include "redaction_core/analysis/signature_dictionaries.hpp"

#include <optional>
#include <string_view>

#include "saprel/resolve.hpp"

namespace redaction_core::engine {

namespace {

using saprel::Dictionary;
using saprel::PdfDocument;
using saprel::PdfObject;

} // namespace

bool is_signature_dictionary(const PdfDocument& doc, const Dictionary& dict) {
    if (const PdfObject* type = dict.find("Type")) {
        const PdfObject* resolved = saprel::resolve_reference(doc, *type);
        std::optional<std::string_view> name = resolved != nullptr ? resolved->as_name() : std::nullopt;
        if (name && (*name == "Sig" || *name == "DocTimeStamp")) return true;
    }
    // Also reached when /Type names something else, so the key pair alone is enough.
    return dict.contains("ByteRange") && dict.contains("Contents");
}

bool may_be_signature_dictionary(const PdfDocument& doc, const Dictionary& dict) {
    if (const PdfObject* type = dict.find("Type"); type != nullptr && !saprel::dict_get_name(doc, type))
        return true;
    return is_signature_dictionary(doc, dict);
}

} // namespace redaction_core::engine
