#pragma once
// The classical export road: a password-protected output with its version 1 report. The report is written
// as text and the PDF is encrypted by qpdf; the encrypted PDF carries neither the report nor a seal (the
// report travels as the .audit.json sidecar).

#include "kivora_audit/audit_v1/report.hpp"
#include "redaction_core/engine/records.hpp"
#include "redaction_core/qpdf.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::audit_v1 {

// The engine's per-region result in the report's form.
AuditEntry report_entry(const redaction_core::engine::AuditEntry& entry);

// The report's JSON text: two-space indentation, no line feed after the last brace; `build_sha`,
// `decision_channel` and `signature` are left out when they have no value, `qpdf_version` is written null.
std::string write_audit_v1_report(const AuditReport& report);

struct ClassicalOutput {
    std::vector<std::uint8_t> bytes; // the encrypted PDF
    AuditReport report;
    std::string report_json;
};

// Serialises the report and encrypts a copy of pdf with the password. A working copy that could not be
// removed adds "could not delete the temporary working copy at <path> (overwritten with zeros) — remove
// it manually if it remains" to warnings. The encryption's refusal text is the answer.
std::expected<ClassicalOutput, std::string>
build_and_embed_audit_report(std::span<const std::uint8_t> pdf, AuditReport report, std::string_view password,
                             const redaction_core::qpdf::QpdfSettings& qpdf,
                             std::vector<std::string>& warnings);

} // namespace kivora_seal::audit_v1
