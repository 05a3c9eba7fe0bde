/*
 * Decides whether a v2 audit report may be relied on, by requiring a valid seal summary whose key
 * id equals the key read from the report itself.
 */
#include "kivora_verify/carried/audit_trust.hpp"

#include "kivora_verify/audit_v2/read.hpp"

namespace kivora_verify {

namespace {
constexpr std::size_t kReportLimit = 16777216;

std::unexpected<ReportTrustError> refuse(ReportTrustError::Kind kind, std::string text) {
    return std::unexpected(ReportTrustError{kind, std::move(text)});
}
} // namespace

std::expected<void, ReportTrustError> check_audit_v2_trust(std::string_view report,
                                                           const std::optional<SealSummary>& summary) {
    using Kind = ReportTrustError::Kind;
    // Must come first, since the checks below dereference the optional.
    if (!summary) return refuse(Kind::NoSeal, std::string(kTrustNoSeal));
    if (!summary->whole_file_valid) return refuse(Kind::SealInvalid, std::string(kTrustSealInvalid));
    // Bounds the input before parsing; a report of exactly 16777216 bytes still passes, one byte
    // more is refused.
    if (report.size() > kReportLimit)
        return refuse(Kind::Unreadable,
                      "audit report exceeds " + std::to_string(kReportLimit) + "-byte limit");
    auto key = audit_v2::read_report_key(report);
    if (!key) return refuse(Kind::Unreadable, "parse v2 audit report signature: " + key.error().text);
    // Reached only once both keys exist, so a mismatch is never confused with a parse failure.
    if (*key != summary->key_id) return refuse(Kind::KeyMismatch, std::string(kTrustKeyMismatch));
    return {};
}

} // namespace kivora_verify
