#pragma once
// Validation of a version 2 audit report against its seal, its own rules, the check registry and a
// recomputation of every check's applicability from the delivered file. The first rule that fails ends
// validation with its sentence; only a report that passes every rule is handed on.

#include "kivora_audit/audit_v2/words.hpp"
#include "kivora_audit/session_time.hpp"
#include "kivora_verify/carried/audit_v2_validation.hpp"
#include "kivora_verify/carried/seal_summary.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivora_verify {

// The canonical-time reading of the session record's clock (one definition for writer and reader).
using kivora_seal::session_record::CanonicalTimeKey;
using kivora_seal::session_record::is_canonical_rfc3339_utc;

// `summary` is the delivered file's seal (none when it carries no seal); `delivered` is the file the
// report describes; `expected_mode` the mode this caller reads reports of. `loaded`, when given, is the
// document the caller already loaded from `delivered` with saprel::load_pdf_bounded: it is read instead of
// loading the bytes again.
std::expected<ValidatedAuditV2, std::string>
validate_audit_v2(std::string_view report, const std::optional<SealSummary>& summary,
                  std::span<const std::uint8_t> delivered, kivora_seal::audit_v2::ReportMode expected_mode,
                  const saprel::PdfDocument* loaded = nullptr);

} // namespace kivora_verify
