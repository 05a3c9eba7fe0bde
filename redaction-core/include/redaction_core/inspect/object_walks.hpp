#pragma once
// Walks of every object's direct value tree (array elements, dictionary values, stream dictionaries;
// references are not followed) for the inspections, and the names of the system's own attachments.

#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace redaction_core::inspect {

using DictPredicate = std::function<bool(const saprel::PdfDocument&, const saprel::Dictionary&)>;

// Ids of the indirect objects whose value is a string.
std::set<saprel::ObjectId> indirect_string_ids(const saprel::PdfDocument& doc);

// True when some dictionary inside an indirect object or the trailer has /ActualText, /Alt or /E whose
// value is a string or a reference to an indirect string object.
bool document_has_semantic_string(const saprel::PdfDocument& doc);

// The predicate on the dictionary itself, then on every dictionary (stream dictionaries included) inside
// its values, in order and depth first; the first true answers.
bool dict_contains_matching_dict(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                 const DictPredicate& predicate);
// The same search over any object's value tree.
bool object_contains_matching_dict(const saprel::PdfDocument& doc, const saprel::PdfObject& object,
                                   const DictPredicate& predicate);

// True when `may_be_signature` accepts some dictionary inside an indirect object (object-table order) or
// the trailer. Callers pass the engine's conservative signature test (a dictionary whose /Type does not
// resolve counts), so that a dictionary that may be a signature is never passed over.
bool document_has_signature_dictionary(const saprel::PdfDocument& doc, const DictPredicate& may_be_signature);

// Attachment names the system writes itself: the audit report and the seal region.
inline constexpr const char* kAuditAttachmentName = "kivora-audit.json";
inline constexpr const char* kSealAttachmentName = "kivora-seal.env";

// "kivora-audit.json" when the audit attachment is allowed, then "kivora-seal.env" when the seal
// attachment is allowed.
std::vector<std::string> own_attachment_allowlist(bool allow_seal, bool allow_audit);

} // namespace redaction_core::inspect
