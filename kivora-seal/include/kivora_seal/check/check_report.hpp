#pragma once
// The check of any PDF: the result the front end shows for the file and, beside it, a sealed check report
// (a presented version 2 report) that records the same verdict and can be verified against the same file
// later. The builder does no inspection of its own: it runs the encryption probe, the bounded load and the
// inspection battery, builds and seals the report, and proves its own report through the verifier it is
// given (the verification code lives in a library above this one).

#include "base/secure_buffer.hpp"
#include "kivora_audit/audit_v2/words.hpp"
#include "kivora_audit/report_view/check_result.hpp"
#include "kivora_seal/seal_v2/json_sealer.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kivora_seal::check {

using report_view::CheckResult;
using report_view::CheckState;

// The one-time Ed25519 key of one check: its 32-byte seed (wiped when it goes) and its public key.
struct CheckKey {
    kivora_base::SecureBytes seed;
    std::vector<std::uint8_t> public_key;
};

// 32 bytes from the kernel's random source as the seed of a fresh key; "check key: " and the error when
// the source fails. The seed's buffer is wiped on every path.
std::expected<CheckKey, std::string> new_check_signing_key();

// What a check tells the builder about itself.
struct CheckProvenance {
    std::string kivora_version;
    std::string platform;
    std::string checked_at; // RFC 3339 UTC, or empty
    std::optional<std::string> file_name;
    const CheckKey* check_key = nullptr;         // borrowed for the build
    const seal_v2::JsonSealer* sealer = nullptr; // present only when a result is saved
    std::string build_sha;                       // the build's commit id, 40 lowercase hex digits
};

// What the verification side says about a file and about a sealed check report.
struct VerifiedCheckReport {
    audit_v2::OverallStatus overall = audit_v2::OverallStatus::technical_fail;
    std::optional<audit_v2::DecisionChannel> decision_channel;
    bool one_time_key = false;
};
struct CarriedFlags {
    bool region_consistent = false; // the seal attachment holds exactly the sealed region
    bool trusted_report = false;    // the file carries a report of ours that can be relied on
};
struct CarriedReportFacts {
    std::string key_fingerprint; // as the seal summary gives it
    std::string verdict; // "Safe to Send", ..., "all redactions verified", "not every redaction verified"
};
struct CheckVerifier {
    // The proof of a sealed check report against the checked bytes.
    std::function<std::expected<VerifiedCheckReport, std::string>(std::span<const std::uint8_t> sealed,
                                                                  std::span<const std::uint8_t> file)>
        verify_report;
    std::function<CarriedFlags(std::span<const std::uint8_t> file)> carried_flags;
    // The carried report's key and recorded verdict; none when any step of its verification fails.
    std::function<std::optional<CarriedReportFacts>(std::span<const std::uint8_t> file)> carried_report;
};

// Called with steps 0 to 4; false stops the check.
using CheckProgressSink = std::function<bool(std::uint8_t step)>;

struct BuiltCheck {
    CheckResult result;
    std::optional<std::vector<std::uint8_t>> sealed_report; // absent when no trustworthy report exists
    bool blocking = false;
    CheckState state = CheckState::cannot_verify;
    std::optional<audit_v2::OverallStatus> overall;
};
struct CheckCancelled {
    friend bool operator==(const CheckCancelled&, const CheckCancelled&) = default;
};
struct CheckError {
    std::string text;
};
using BuiltCheckReport = std::variant<CheckCancelled, CheckError, BuiltCheck>;

BuiltCheckReport build_check_report(std::span<const std::uint8_t> bytes, const CheckProvenance& provenance,
                                    const CheckVerifier& verifier, const CheckProgressSink& progress);

// Whether a file is one the checks can read, before any of them runs: its page count, or the reason it gets
// no result (kReasonEncrypted, kReasonUnreadable, kReasonNoPages). Every check of any PDF asks this first.
std::expected<std::uint64_t, std::string_view> check_admission(std::span<const std::uint8_t> bytes);

// The build with a sink that always goes on; a cancelled build is "the check stopped before it finished".
std::expected<BuiltCheck, std::string> rebuild_check_report(std::span<const std::uint8_t> bytes,
                                                            const CheckProvenance& provenance,
                                                            const CheckVerifier& verifier);

// Fixed texts.
inline constexpr std::string_view kIncompleteSummary =
    "Kivora could not complete every check, so it cannot say whether this file is safe to send.";
inline constexpr std::string_view kReasonEncrypted =
    "The file is password-protected (encrypted), so its contents could not be read. Open it in Edit with its "
    "password, save a copy without a password, and check that copy.";
inline constexpr std::string_view kReasonUnreadable = "The file could not be read as a PDF.";
inline constexpr std::string_view kReasonNoPages =
    "The file has no pages that Kivora could read, so no result is given.";
inline constexpr std::string_view kReasonSigned =
    "The file carries a digital signature. This version of Kivora does not give a result for a signed file.";
inline constexpr std::string_view kReasonDisagreed =
    "Kivora's own inspections of this file disagreed, so no result is given.";
inline constexpr std::string_view kReasonSelfCheck = "Kivora could not verify its own result for this file.";

} // namespace kivora_seal::check
