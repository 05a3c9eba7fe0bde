#pragma once
// Operator decisions: an accepted decision turns the advisory check's review_required into acknowledged and
// is recorded in the release check.

#include "kivora_audit/audit_v2/built_check.hpp"
#include "kivora_audit/audit_v2/release_check.hpp"
#include "kivora_audit/audit_v2/words.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivora_seal::audit_v2 {

struct AcceptedFinding {
    std::string code;
    std::optional<std::uint64_t> page;
};

struct OperatorDecisionRequest {
    std::string check_id;
    std::string decided_at; // canonical RFC 3339
    std::string reason_code;
    std::vector<AcceptedFinding> evidence; // the findings the operator accepted, in the check's order
    std::optional<std::string> note;
    DecisionChannel actor = DecisionChannel::none;
};

// Checks every request in order (the first refusal ends the step with its text) and answers the decision
// records in request order. An empty list changes nothing in either mode.
std::expected<std::vector<OperatorDecision>, std::string>
apply_operator_decisions(std::vector<BuiltCheck>& checks, std::span<const OperatorDecisionRequest> decisions,
                         bool presented, DecisionChannel channel);

} // namespace kivora_seal::audit_v2
