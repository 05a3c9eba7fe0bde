#pragma once
// Readers of the version 1 audit report and of the schema envelope of any audit report. Unlike the version
// 2 readers they skip members they do not name, at every level, and give some missing members a default;
// a member given twice, a missing member without a default, a value of the wrong type and an unknown
// verification tag still fail with the JSON reader's message. Records must be JSON objects.

#include "base/json.hpp"
#include "kivora_audit/audit_v1/report.hpp"

#include <expected>
#include <string>

namespace kivora_verify::audit_v1 {

// The view of any audit report that reads only `schema`.
struct SchemaEnvelope {
    std::string schema;
};

std::expected<SchemaEnvelope, kivora_base::JsonError> read_schema_envelope(const kivora_base::JsonValue& v);

std::expected<kivora_seal::audit_v1::Provenance, kivora_base::JsonError>
read_provenance(const kivora_base::JsonValue& v);
std::expected<kivora_seal::audit_v1::DocumentIdentity, kivora_base::JsonError>
read_document_identity(const kivora_base::JsonValue& v);
std::expected<kivora_seal::audit_v1::SignatureBlock, kivora_base::JsonError>
read_signature_block(const kivora_base::JsonValue& v);
std::expected<kivora_seal::audit_v1::AuditEntry, kivora_base::JsonError>
read_audit_entry(const kivora_base::JsonValue& v);
// Missing `metadata_preserved_by_request` reads false, `disclosures` an empty list, `signature` none.
std::expected<kivora_seal::audit_v1::AuditReport, kivora_base::JsonError>
read_audit_report(const kivora_base::JsonValue& v);

} // namespace kivora_verify::audit_v1
