#pragma once
// The read-back checks around a sealed delivery: the file on disk is the file that was written, sealed
// over the whole file under the expected key, carrying the expected report once and unchanged, and that
// report valid; and the re-validation of a report just built, against the PDF just sealed.

#include "kivora_audit/audit_v2/words.hpp"
#include "kivora_audit/report_view/check_result.hpp"
#include "kivora_audit/report_view/release_check_lines.hpp"
#include "kivora_audit/session_record.hpp"
#include "kivora_seal/seal_v2/report.hpp"
#include "kivora_verify/carried/audit_v2_validation.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_verify {

struct DeliveryExpectation {
    // The 96-character fingerprint text of the keys that sealed the output; none for an unsealed output.
    std::optional<std::string> seal_key;
    // The audit report that was embedded, byte for byte.
    std::optional<std::vector<std::uint8_t>> report;
};

struct WrittenOutputError {
    enum class Kind : std::uint8_t {
        ReadBackDiffers = 0,
        SealMissing = 1,
        SealInvalid = 2,
        OtherKey = 3,
        ReportMissing = 4,
        ReportAmbiguous = 5,
        ReportChanged = 6,
        ReportInvalid = 7,
        CannotVerify = 8,
        NotFinished = 9
    };
    Kind kind = Kind::ReadBackDiffers;
    // Kinds 5 and 7 only.
    std::string detail;

    std::string text() const;
    friend bool operator==(const WrittenOutputError&, const WrittenOutputError&) = default;
};

// The version 2 report a read-back check validated.
struct ValidatedDeliveryReport {
    kivora_seal::report_view::CheckResult details; // the sealed-report detail lines
    std::optional<kivora_seal::session_record::SessionRecord> session;
    kivora_seal::audit_v2::OverallStatus overall = kivora_seal::audit_v2::OverallStatus::technical_fail;
    bool is_unsafe = false;
    bool needs_review = true;
};

struct ReadBackRecord {
    std::string sha256; // of the bytes read back
    std::optional<ValidatedDeliveryReport> report;
    bool key_expected = false;
    bool report_expected = false;
};

std::expected<ReadBackRecord, WrittenOutputError>
bind_delivery_report(std::span<const std::uint8_t> read_back, std::span<const std::uint8_t> written,
                     const DeliveryExpectation& expected,
                     const AuditV2Validator& validate = default_audit_v2_validator());

// bind_delivery_report that also demands a complete version 2 delivery (key, report, session).
std::expected<ReadBackRecord, WrittenOutputError>
check_delivery_binding(std::span<const std::uint8_t> read_back, std::span<const std::uint8_t> written,
                       const DeliveryExpectation& expected,
                       const AuditV2Validator& validate = default_audit_v2_validator());

struct RevalidatedReport {
    kivora_seal::report_view::ReleaseCheckLines release_check;
    kivora_seal::report_view::CheckResult details;
    kivora_seal::audit_v2::OverallStatus overall = kivora_seal::audit_v2::OverallStatus::technical_fail;
    bool is_unsafe = false;
    bool needs_review = true;
};

// A refusal with a text, or Cannot Verify (no text).
struct RevalidationRefusal {
    std::optional<std::string> text;
    bool cannot_verify() const { return !text.has_value(); }
    friend bool operator==(const RevalidationRefusal&, const RevalidationRefusal&) = default;
};

// "Pass", "PassWithOperatorDecisions", "ReviewRequired", "Unsafe", "TechnicalFail".
std::string_view overall_status_name(kivora_seal::audit_v2::OverallStatus status);

// A seal outcome with the SHA-256 of the bytes verify_sealed_file reached it on; the verification reads
// nothing but those bytes, so it stands for another verification of bytes with that digest.
struct SealOutcomeOfBytes {
    std::string bytes_sha256; // lower-case hex
    kivora_seal::seal_v2::SealOutcome outcome;
};

// The sealed file read back through the validator. `known`, when its digest is that of `sealed_pdf`, is
// taken as the file's seal outcome instead of verifying the seal again; any other is not used.
std::expected<RevalidatedReport, RevalidationRefusal>
revalidate_built_report(std::span<const std::uint8_t> report, std::span<const std::uint8_t> sealed_pdf,
                        kivora_seal::audit_v2::OverallStatus built,
                        const AuditV2Validator& validate = default_audit_v2_validator(),
                        const SealOutcomeOfBytes* known = nullptr);

} // namespace kivora_verify
