#pragma once
// The proof that a sealed check report can be relied on: its seal verifies (a version 2 JSON seal, or a
// version 1 seal line), the report validates as a presented report, and it describes the file at hand
// (its document's input and inspected-content digests are the file's SHA-256).

#include "kivora_verify/carried/audit_v2_validation.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kivora_verify {

// Refusals, in the order of the steps: "the check report carries no seal", "the check report's seal does
// not verify: " + the seal's failure text, "the check report's seal has no tail", the validator's text,
// "parse check report: " + the parser's text, "the check report describes a different file".
std::expected<ValidatedAuditV2, std::string> verify_check_report_seal(std::span<const std::uint8_t> report,
                                                                      std::span<const std::uint8_t> file);

} // namespace kivora_verify
