#pragma once
// The check view of a file: its summary sentences, and the view of a sealed version 2 report, either as
// what the validated report records or as the reason it could not be verified. Every function is pure
// and never fails; a report that does not read gives empty values.

#include "kivora_audit/audit_v2/words.hpp"
#include "kivora_audit/report_view/check_result.hpp"
#include "kivora_audit/report_view/detail_lines.hpp"
#include "kivora_audit/report_view/release_check_lines.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kivora_seal::report_view {

// The identity block of a result.
struct CheckedFile {
    std::string checkedAt;     // canonical RFC 3339 text, or empty
    std::string kivoraVersion; // or empty
    std::string sha256;        // of the delivered file
    std::uint64_t sizeBytes = 0;
};

// Why the sealed report of a file could not be verified.
enum class UnverifiedReason : std::uint8_t {
    seal_does_not_verify = 0,
    seal_removed = 1,
    report_unverifiable = 2
};

struct SealedState {
    CheckState state = CheckState::cannot_verify;
    bool blocking = false;
    friend bool operator==(const SealedState&, const SealedState&) = default;
};

SealedState sealed_state(audit_v2::OverallStatus overall);

CheckResult new_check_result(const CheckedFile& file, CheckState state, bool blocking, std::string summary);

CheckResult render_check_summary(const CheckedFile& file, CheckState state, bool blocking,
                                 std::uint64_t page_count, std::uint64_t pages_read,
                                 const ReleaseCheckLines& lines);

// The version test for a recorded program version: "2.3.1" or "2.3.1-beta.4", at most 64 bytes.
bool is_recorded_version(std::string_view text);

// The full result of a validated report and, beside it, its "none in this file" lines.
std::pair<CheckResult, ResultLines> render_sealed_report_details(std::string_view report_json,
                                                                 std::span<const std::uint8_t> delivered,
                                                                 const SealedReportFacts& facts);

CheckResult report_view_sealed_verdict(std::string_view report_json, std::span<const std::uint8_t> delivered,
                                       const SealedReportFacts& facts);

CheckResult report_view_unverified(std::span<const std::uint8_t> delivered, UnverifiedReason reason);

} // namespace kivora_seal::report_view
