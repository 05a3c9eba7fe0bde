#pragma once
// Document metadata of a finished document (the information dictionary, /Metadata entries and metadata
// streams), signer identities left in signature dictionaries, and page thumbnails.

#include <optional>
#include <string>

#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::inspect {

// True only when the trailer has no /Info, no dictionary anywhere (objects or trailer) has a /Metadata
// key, and no stream's /Type resolves to /Metadata. Any doubt answers false.
bool metadata_absent_check(const saprel::PdfDocument& doc);

// Some dictionary (or stream dictionary) in the value tree has a /Metadata key; references are not
// followed.
bool has_metadata_key(const saprel::PdfObject& value);
// The dictionary's own keys first, then its values.
bool dict_has_metadata_key(const saprel::Dictionary& dict);
// A stream whose /Type is the direct name /Metadata.
bool is_metadata_stream(const saprel::PdfObject& object);
// A stream whose /Type resolves to the name /Metadata.
bool is_metadata_stream(const saprel::PdfDocument& doc, const saprel::PdfObject& object);

// The first (possible) signature dictionary that still carries /Name, /ContactInfo, /Reason, /Location or
// /M, as a sentence; none when there is none.
std::optional<std::string> inspect_signature_identity(const saprel::PdfDocument& doc);

// The first page that still carries /Thumb, or the reason thumbnails cannot be ruled out, as a sentence.
std::optional<std::string> inspect_thumbnails(const saprel::PdfDocument& doc);

} // namespace redaction_core::inspect
