// The output verification as the pipeline keeps it: per-region reasons, the hidden-content checks with
// their categories, the scope notes and whether the output holds no document metadata.

#include "pipeline_hooks.hpp"

#include "redaction_core/inspect/verify_output.hpp"

namespace redaction_core::engine {

std::expected<OutputVerification, EngineError> verify_final_output(const VerifyRequest& request) {
    std::optional<inspect::RegionProofRecord> proof;
    auto report = inspect::verify_output(*request.final_path, request.regions, request.removed,
                                         *request.settings, request.labels, request.expansion, &proof);
    if (!report) return std::unexpected(std::move(report.error()));
    OutputVerification out;
    if (proof) out.region_proof = std::make_shared<const inspect::RegionProofRecord>(std::move(*proof));
    out.regions = std::move(report->regions);
    for (inspect::HiddenCheck& check : report->hidden_checks)
        out.hidden_checks.push_back(
            OutputVerification::Check{static_cast<std::uint8_t>(check.kind), std::move(check.failure)});
    out.notes = std::move(report->scope_notes);
    out.metadata_scrubbed = report->metadata_absent;
    return out;
}

} // namespace redaction_core::engine
