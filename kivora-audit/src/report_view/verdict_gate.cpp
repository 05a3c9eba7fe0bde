/*
 * Passes only if the printed blocking flag and state both equal the verified pair; any difference,
 * even towards a stricter verdict, returns the fixed refusal text.
 */
#include "kivora_audit/report_view/verdict_gate.hpp"

namespace kivora_seal::report_view {

std::expected<void, std::string> require_verified_verdict(bool verified_blocking, CheckState verified_verdict,
                                                          bool printed_blocking, CheckState printed_state) {
    if (verified_blocking != printed_blocking || verified_verdict != printed_state)
        return std::unexpected(std::string(kUnverifiedVerdictRefusal));
    return {};
}

} // namespace kivora_seal::report_view
