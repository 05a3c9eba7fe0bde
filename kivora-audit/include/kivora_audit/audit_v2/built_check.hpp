#pragma once
// One check as the release-check builder holds it, and the steps that run over all fifteen once they are
// built: routing the engine's findings into them, and folding their statuses into the overall verdict.

#include "kivora_audit/audit_v2/release_check.hpp"
#include "kivora_audit/audit_v2/words.hpp"
#include "redaction_core/engine/records.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivora_seal::audit_v2 {

struct BuiltCheck {
    Check check; // its `status` is the check's status
    bool accepts_decisions = false;

    friend bool operator==(const BuiltCheck&, const BuiltCheck&) = default;
};

// Folds the engine's findings (in engine order) into the checks they are routed to: raises the status to the
// routed one when that is more severe, appends "<n> engine finding(s) ..." to the detail and up to seven
// sorted distinct (code, page) items, then {"code": "engine_evidence_truncated"} when there were more.
// Fails when a finding routes to a check that is not applicable or not in the list.
std::optional<std::string>
route_engine_warnings(std::vector<BuiltCheck>& checks,
                      std::span<const redaction_core::engine::EngineFinding> findings);

// unsafe if any check is unsafe; else technical_fail if any failed technically; else review_required if any
// needs review (or is acknowledged without being advisory); else pass_with_operator_decisions if the advisory
// check is acknowledged; else pass.
OverallStatus derive_overall_status(std::span<const Check> checks);

} // namespace kivora_seal::audit_v2
