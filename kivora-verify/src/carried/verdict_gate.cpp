#include "kivora_verify/carried/verdict_gate.hpp"

namespace kivora_verify {

std::expected<void, std::string>
require_verified_verdict(bool verified_blocking, kivora_seal::report_view::CheckState verified_verdict,
                         bool printed_blocking, kivora_seal::report_view::CheckState printed_state) {
    if (verified_blocking != printed_blocking || verified_verdict != printed_state)
        return std::unexpected(std::string(kUnverifiedVerdictRefusal));
    return {};
}

} // namespace kivora_verify
