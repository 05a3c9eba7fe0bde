#pragma once
// Which dictionaries are, or may be, signature dictionaries: read the same way by the removal of signer
// identity and by the metadata inspection.

#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::engine {

// A dictionary whose /Type (after resolving a reference) is /Sig or /DocTimeStamp, or that has both
// /ByteRange and /Contents.
bool is_signature_dictionary(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);
// A dictionary whose /Type is present but does not resolve to a name (it cannot be classified), or a
// signature dictionary.
bool may_be_signature_dictionary(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);

} // namespace redaction_core::engine
