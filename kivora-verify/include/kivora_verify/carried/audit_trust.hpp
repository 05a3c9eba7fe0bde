#pragma once
// Whether a version 2 audit report is bound to the seal of the file it sits in: the file is sealed, the
// seal holds over the whole file, and the key the report records is the seal's key. Only the report's
// recorded key is read, so the decision does not depend on the size of the report's check data.

#include "kivora_verify/carried/seal_summary.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kivora_verify {

struct ReportTrustError {
    enum class Kind : std::uint8_t { NoSeal = 0, SealInvalid = 1, KeyMismatch = 2, Unreadable = 3 };
    Kind kind = Kind::NoSeal;
    std::string text;

    friend bool operator==(const ReportTrustError&, const ReportTrustError&) = default;
};

inline constexpr std::string_view kTrustNoSeal = "audit v2 untrusted: the delivered file carries no seal";
inline constexpr std::string_view kTrustSealInvalid =
    "audit v2 untrusted: the whole-file seal does not verify";
inline constexpr std::string_view kTrustKeyMismatch =
    "audit v2 untrusted: the report's recorded key does not match the seal";

// In this order: no summary; a summary that is not whole_file_valid; more than 16,777,216 bytes; a
// report whose signature.public_key does not read ("parse v2 audit report signature: <reader's text>");
// a recorded key that differs from the summary's key_id.
std::expected<void, ReportTrustError> check_audit_v2_trust(std::string_view report,
                                                           const std::optional<SealSummary>& summary);

} // namespace kivora_verify
