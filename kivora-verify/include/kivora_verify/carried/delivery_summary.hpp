#pragma once
// The verification record of the audit report a file carries: what the report claims, which of its
// claims the file's seal lets us trust, and the lines we state about report and seal. It is built in
// three stages: summarise_sealed_delivery, describe_seal_v2_result, then the caller's own fields.

#include "kivora_audit/audit_v2/words.hpp"
#include "kivora_audit/report_view/check_result.hpp"
#include "kivora_seal/seal_v2/report.hpp"
#include "kivora_verify/carried/audit_v2_validation.hpp"
#include "kivora_verify/carried/seal_summary.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_verify {

inline constexpr std::string_view kRelianceCaveat =
    "Where the result above is not Safe to Send, this certificate attests only that the file is unaltered "
    "since sealing and records what Kivora found and could not check.";
inline constexpr std::string_view kWarnSealInvalid =
    "UNVERIFIED: the tamper-evidence seal is invalid \u2014 the reported verdict cannot be trusted";
inline constexpr std::string_view kWarnSourceSuppressed =
    "UNVERIFIED: source comparison suppressed \u2014 with an invalid seal the recorded input hash is "
    "attacker-controllable, so a match would prove nothing";
inline constexpr std::string_view kWarnLegacyBuild =
    "CAUTION: this file was sealed by a build older than the one that ties the verdict to the signed content "
    "\u2014 a valid seal "
    "here proves integrity since sealing, not that the verdict describes this content";
// W4 is this text, the schema and kWarnUnsupportedSchemaEnd.
inline constexpr std::string_view kWarnUnsupportedSchema = "unsupported audit report schema ";
inline constexpr std::string_view kWarnUnsupportedSchemaEnd = "; no report claims were trusted";

using kivora_seal::report_view::CheckState; // safe_to_send, needs_review, cannot_verify

enum class SealLegResult : std::uint8_t { valid, invalid, not_checked };
struct SealLegLine {
    std::uint64_t alg_id = 0;
    SealLegResult result = SealLegResult::not_checked;
    friend bool operator==(const SealLegLine&, const SealLegLine&) = default;
};

struct AuditVerification {
    bool found_report = false;
    std::optional<std::string> report_schema;
    bool schema_supported = false;
    bool seal_valid = false;
    std::optional<std::string> seal_fingerprint;
    bool all_passed = false;
    bool metadata_scrubbed = false;
    bool metadata_preserved_by_request = false;
    std::optional<std::string> decision_channel;
    std::uint64_t region_count = 0;
    std::uint64_t page_count = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> report_warnings;
    std::map<std::string, std::uint64_t> summary_by_reason;
    std::string created_at;
    std::optional<std::string> source_filename;
    std::string output_filename;
    std::string input_sha256;
    std::string output_sha256;
    std::optional<std::string> signature_public_key;
    std::string kivora_version;
    std::string engine_version;
    std::optional<bool> input_matches_source;
    std::optional<std::string> unsupported_seal_version;
    bool legacy_unbound_verdict = false;
    bool audit_v2_recognized = false;
    std::optional<std::string> audit_v2_validation_error;
    std::optional<kivora_seal::audit_v2::OverallStatus> audit_v2_overall;
    std::optional<bool> audit_v2_seal_valid;
    std::optional<CheckState> user_verdict;
    std::optional<bool> blocking;
    std::optional<ValidatedReportV2> audit_v2_release_check;
    std::optional<kivora_seal::report_view::CheckResult> audit_v2_view;
    std::optional<std::string> reliance_not_safe;
    std::optional<std::string> seal_version;
    std::optional<kivora_seal::seal_v2::SealV2State> seal_verdict;
    std::optional<std::vector<SealLegLine>> seal_legs;
    std::optional<std::uint32_t> policy_epoch;
    bool seal_removed = false;
    std::optional<std::string> seal_era_label;
};

// The verdict a validated version 2 status stands for: safe_to_send for pass, cannot_verify for
// technical_fail, needs_review otherwise.
CheckState verdict_of(kivora_seal::audit_v2::OverallStatus overall);

// Fails only with the intake's text (dispatch_audit_report); a v2 validation refusal is recorded in
// audit_v2_validation_error.
std::expected<AuditVerification, std::string>
summarise_sealed_delivery(std::string_view report, std::span<const std::uint8_t> delivered,
                          std::optional<std::span<const std::uint8_t>> source,
                          const std::optional<SealSummary>& summary,
                          const AuditV2Validator& validate = default_audit_v2_validator());

// What a lookup of "kivora-audit.json" found (find_attachment's answer).
using AuditAttachmentLookup = std::expected<std::optional<std::vector<std::uint8_t>>, std::string>;

// Adds the seal's version, verdict, legs and epoch, and puts the seal's verdict lines first in warnings.
AuditVerification describe_seal_v2_result(AuditVerification verification,
                                          const kivora_seal::seal_v2::SealOutcome& outcome,
                                          const AuditAttachmentLookup& report_lookup);

// "v2+" for a v2 seal beyond this version, the version text of an unknown version, else none.
std::optional<std::string> seal_outcome_label(const kivora_seal::seal_v2::SealOutcome& outcome);

// The reliance caution (and warning) of a file the PDF reader cannot take in whole: cut short, or its
// structure broken.
inline constexpr std::string_view kWarnDamagedFile =
    "DAMAGED: this file cannot be read whole as a PDF \u2014 it is cut short or its structure is broken, so "
    "nothing in it can be verified. Do not rely on it; ask the sender for the complete file.";
inline constexpr std::string_view kWarnSealRemoved =
    "UNVERIFIED: the tamper-evidence seal was removed \u2014 this file carries a sealed Kivora report but no "
    "seal, so it was re-saved or changed after sealing and the reported verdict cannot be trusted";

// The whole verification of a file someone received: its seal, its embedded report summarised against
// the seal (and the claimed source, when given), the seal's lines, and a report whose seal was stripped
// marked as such. Fails only with the text of the summary. A seal of a version this program cannot check
// gives the bare record with its label, and the report is not read.
std::expected<AuditVerification, std::string>
verify_audit_file(std::span<const std::uint8_t> pdf, std::optional<std::span<const std::uint8_t>> source,
                  const AuditV2Validator& validate = default_audit_v2_validator());

} // namespace kivora_verify
