#pragma once
// The gate every issuer of a printed result (certificate, HTML sidecar) passes first: the result to print
// must state the verified verdict and blocking flag.

#include "kivora_audit/report_view/check_result.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace kivora_seal::report_view {

inline constexpr std::string_view kUnverifiedVerdictRefusal =
    "refusing to issue: the result to print does not state the verified verdict";

// Compares only the flag and the verdict; the refusal names neither value.
std::expected<void, std::string> require_verified_verdict(bool verified_blocking, CheckState verified_verdict,
                                                          bool printed_blocking, CheckState printed_state);

} // namespace kivora_seal::report_view
