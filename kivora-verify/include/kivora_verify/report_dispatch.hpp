#pragma once
// Intake of an embedded audit report: one read of its schema envelope says which report it is. A version 1
// report is read whole here; any other schema is handed back unread, so that the caller takes
// "kivora.audit/v2" to the version 2 validation.

#include "kivora_audit/audit_v1/report.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace kivora_verify {

// A report whose schema is not "kivora.audit/v1", not read beyond its envelope.
struct UnreadAuditReport {
    std::string schema;
};

using DispatchedAuditReport = std::variant<kivora_seal::audit_v1::AuditReport, UnreadAuditReport>;

// In this order: more than 16,777,216 bytes -> "audit report exceeds 16777216-byte limit"; an envelope that
// does not read -> "parse audit report envelope: <reader's message>"; a schema of fewer than 1 or more than
// 256 bytes -> "audit report schema identifier has invalid length"; "kivora.audit/v1" -> the report, or
// "parse v1 audit report: <reader's message>"; any other schema -> handed back unread.
std::expected<DispatchedAuditReport, std::string> dispatch_audit_report(std::string_view bytes);

} // namespace kivora_verify
