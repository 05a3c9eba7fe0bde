#pragma once
// The validation of a version 2 audit report that the carried-report and delivery checks run, behind one
// function type so that the full validator (every declared record checked against the file and the seal)
// can be replaced in tests. The default is the full validation of a release report (validate.hpp).

#include "base/json.hpp"
#include "kivora_audit/audit_v2/records.hpp"
#include "kivora_audit/report_view/detail_lines.hpp"
#include "kivora_verify/carried/seal_summary.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivora_verify {

// A report that validated: its records and its JSON tree (for the views that read it leniently).
struct ValidatedAuditV2 {
    kivora_seal::audit_v2::AuditV2 report;
    kivora_base::JsonValue json;
    kivora_seal::audit_v2::OverallStatus overall = kivora_seal::audit_v2::OverallStatus::technical_fail;
};

// Arguments: the report bytes, the delivered file's seal summary (when it has one) and the delivered
// file; the refusal is one sentence.
using AuditV2Validator = std::function<std::expected<ValidatedAuditV2, std::string>(
    std::string_view report, const std::optional<SealSummary>& summary,
    std::span<const std::uint8_t> delivered)>;

// validate_audit_v2 of a release report.
std::expected<ValidatedAuditV2, std::string> validate_audit_v2_core(std::string_view report,
                                                                    const std::optional<SealSummary>& summary,
                                                                    std::span<const std::uint8_t> delivered);

// The facts of a validated report that its check views read.
kivora_seal::report_view::SealedReportFacts sealed_report_facts(const ValidatedAuditV2& validated);

// The validator the checks use unless they are given another.
const AuditV2Validator& default_audit_v2_validator();

} // namespace kivora_verify
