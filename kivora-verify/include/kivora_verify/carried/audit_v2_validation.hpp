#pragma once
// The validation of a version 2 audit report that the carried-report and delivery checks run, behind one
// function type so that the full validator (every declared record checked against the file and the seal)
// can be replaced in tests. The default is the full validation of a release report (validate.hpp).

#include "base/json.hpp"
#include "kivora_audit/audit_v2/records.hpp"
#include "kivora_audit/report_view/detail_lines.hpp"
#include "kivora_audit/report_view/release_check_lines.hpp"
#include "kivora_verify/carried/seal_summary.hpp"
#include "saprel/document.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_verify {

// What a validated report says, as every view of it reads it: the checks with their evidence codes read
// back against the vocabulary (a code outside it reads "unrecognized_evidence_code"), the decisions, the
// detection and matter profiles, the session's steps and finalisation, and the entries.
struct ValidatedEvidence {
    std::string code;
    std::optional<std::uint64_t> page;
    std::optional<std::uint64_t> region_index;
    friend bool operator==(const ValidatedEvidence&, const ValidatedEvidence&) = default;
};
struct ValidatedCheck {
    std::string id;
    std::uint32_t version = 1;
    kivora_seal::audit_v2::CheckClass check_class = kivora_seal::audit_v2::CheckClass::mandatory_safety;
    kivora_seal::audit_v2::CheckStatus status = kivora_seal::audit_v2::CheckStatus::pass;
    kivora_seal::audit_v2::ApplicabilityState applicability =
        kivora_seal::audit_v2::ApplicabilityState::applicable;
    std::string applicability_evidence_code;
    std::vector<ValidatedEvidence> evidence;
    friend bool operator==(const ValidatedCheck&, const ValidatedCheck&) = default;
};
struct ValidatedDecision {
    std::string check_id;
    std::string decided_at;
    std::uint64_t evidence_count = 0;
    std::uint32_t check_version = 1;
    kivora_seal::audit_v2::DecisionChannel actor = kivora_seal::audit_v2::DecisionChannel::none;
    kivora_seal::audit_v2::CheckStatus overridden_status =
        kivora_seal::audit_v2::CheckStatus::review_required;
    friend bool operator==(const ValidatedDecision&, const ValidatedDecision&) = default;
};
struct ValidatedSessionStep {
    kivora_seal::session_record::OperationKind op = kivora_seal::session_record::OperationKind::redact;
    std::optional<std::string> at; // a seal step has no time
    friend bool operator==(const ValidatedSessionStep&, const ValidatedSessionStep&) = default;
};
struct ValidatedSession {
    std::vector<ValidatedSessionStep> operations;
    kivora_seal::audit_v2::CheckStatus region_emptiness = kivora_seal::audit_v2::CheckStatus::pass;
    kivora_seal::audit_v2::CheckStatus removed_byte_survivor = kivora_seal::audit_v2::CheckStatus::pass;
    kivora_seal::audit_v2::FinalisationOutcome removed_content =
        kivora_seal::audit_v2::FinalisationOutcome::not_found;
    std::optional<std::string> detection_profile_sha256;
    friend bool operator==(const ValidatedSession&, const ValidatedSession&) = default;
};
struct ValidatedEntry {
    std::string reason_code;
    std::uint32_t page = 0;
    friend bool operator==(const ValidatedEntry&, const ValidatedEntry&) = default;
};
struct ValidatedReportV2 {
    kivora_seal::audit_v2::OverallStatus overall = kivora_seal::audit_v2::OverallStatus::technical_fail;
    bool one_time_key = false;
    std::optional<kivora_seal::audit_v2::DecisionChannel> decision_channel;
    std::uint32_t profile_version = 1;
    kivora_seal::audit_v2::ReportMode mode = kivora_seal::audit_v2::ReportMode::release;
    std::vector<ValidatedCheck> checks;
    std::vector<ValidatedDecision> operator_decisions;
    kivora_seal::report_view::DetectionProfileFact detection_profile;
    std::optional<ValidatedSession> session;
    std::optional<kivora_seal::audit_v2::MatterProfileV2> matter_profile;
    std::vector<ValidatedEntry> entries;
    friend bool operator==(const ValidatedReportV2&, const ValidatedReportV2&) = default;
};

// The view of a report that passed validation with that recomputed overall status. A page beyond 32 bits
// fails the view with "entry page is out of range" (validation bounds the pages well below).
std::expected<ValidatedReportV2, std::string>
validated_report_v2(const kivora_seal::audit_v2::AuditV2& report,
                    kivora_seal::audit_v2::OverallStatus overall);

// A report that validated: its records, its JSON tree (for the views that read it leniently) and its view.
struct ValidatedAuditV2 {
    kivora_seal::audit_v2::AuditV2 report;
    kivora_base::JsonValue json;
    kivora_seal::audit_v2::OverallStatus overall = kivora_seal::audit_v2::OverallStatus::technical_fail;
    ValidatedReportV2 view;
};

// Arguments: the report bytes, the delivered file's seal summary (when it has one), the delivered file
// and, when the caller already loaded it with saprel::load_pdf_bounded, its document (else null); the
// refusal is one sentence.
using AuditV2Validator = std::function<std::expected<ValidatedAuditV2, std::string>(
    std::string_view report, const std::optional<SealSummary>& summary,
    std::span<const std::uint8_t> delivered, const saprel::PdfDocument* loaded)>;

// validate_audit_v2 of a release report.
std::expected<ValidatedAuditV2, std::string>
validate_audit_v2_core(std::string_view report, const std::optional<SealSummary>& summary,
                       std::span<const std::uint8_t> delivered, const saprel::PdfDocument* loaded = nullptr);

// The facts of a validated report that its check views read.
kivora_seal::report_view::SealedReportFacts sealed_report_facts(const ValidatedAuditV2& validated);

// The release-check lines of a validated report, read from its view alone: what its raw JSON holds
// beyond what validation kept cannot reach them.
kivora_seal::report_view::ReleaseCheckLines release_check_lines(const ValidatedAuditV2& validated);

// The validator the checks use unless they are given another.
const AuditV2Validator& default_audit_v2_validator();

} // namespace kivora_verify
