// The output verification as the pipeline keeps it.

#include "pipeline_hooks.hpp"

namespace redaction_core::engine {

// Until the verification report is wired in, nothing is proven: every region fails and the output is
// never reported clean.
std::expected<OutputVerification, EngineError> verify_final_output(const VerifyRequest& request) {
    OutputVerification out;
    out.regions.assign(request.regions.size(), std::string("the output verification is not available in this build"));
    return out;
}

} // namespace redaction_core::engine
