/*
 * Folds the redaction engine's own findings into checks that are already built, then reduces check
 * statuses to one overall status. Findings are grouped by the check that finding_check_route
 * names, and a group can only raise its check's status, never lower it, while adding a detail
 * sentence and evidence codes. Routing has to run before the overall status is derived, because
 * derive_overall_status reads nothing but each check's status and class.
 */
#include "kivora_audit/audit_v2/built_check.hpp"

#include "kivora_audit/audit_v2/assessment.hpp"
#include "kivora_audit/audit_v2/engine_routes.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <string_view>
#include <utility>

namespace kivora_seal::audit_v2 {
namespace {

using redaction_core::engine::EngineFinding;

// Limits the distinct engine findings listed per check. The truncation marker comes on top, so a
// check gains at most eight evidence items here.
constexpr std::size_t kEngineEvidenceCap = 7;

} // namespace

// Returns nullopt on success, otherwise the reason the findings cannot be placed. Checks are
// edited in place, so those handled before a refusal keep their changes.
std::optional<std::string> route_engine_warnings(std::vector<BuiltCheck>& checks,
                                                 std::span<const EngineFinding> findings) {
    std::map<std::string_view, std::vector<const EngineFinding*>> groups;
    for (const EngineFinding& finding : findings)
        groups[finding_check_route(finding.kind).check_id].push_back(&finding);

    for (BuiltCheck& built : checks) {
        Check& check = built.check;
        const auto group_it = groups.find(check.id);
        if (group_it == groups.end()) continue;
        // Taking the group out of the map means that whatever is left after the loop had no
        // matching check. The move must come before the erase, which destroys the node.
        const std::vector<const EngineFinding*> group = std::move(group_it->second);
        groups.erase(group_it);

        // A finding on a surface declared not applicable contradicts the report, so it is refused
        // rather than used to raise the status.
        if (check.status == CheckStatus::not_applicable)
            return fmt::format("engine finding {} routes to {}, which the report says is not applicable",
                               redaction_core::engine::engine_finding_code(group.front()->kind), check.id);

        CheckStatus routed = CheckStatus::pass;
        for (const EngineFinding* finding : group) {
            const CheckStatus status = finding_check_route(finding->kind).status;
            if (severity(status) > severity(routed)) routed = status;
        }
        // Only a strictly more severe status replaces the old one, so a check that is already
        // unsafe stays unsafe when its findings route to technical_fail.
        if (severity(routed) > severity(check.status)) check.status = routed;

        const std::string sentence = fmt::format("{} engine finding(s) from the redaction run that the "
                                                 "output alone cannot prove (codes in evidence)",
                                                 group.size());
        check.detail = check.detail ? *check.detail + "; " + sentence : sentence;

        std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> pairs;
        pairs.reserve(group.size());
        for (const EngineFinding* finding : group)
            pairs.emplace_back(redaction_core::engine::engine_finding_code(finding->kind), finding->page);
        // Sorting makes the evidence independent of the order of findings and brings equal pairs
        // together, which std::unique needs.
        std::sort(pairs.begin(), pairs.end()); // an absent page sorts before every page
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        for (std::size_t k = 0; k < pairs.size() && k < kEngineEvidenceCap; ++k)
            check.evidence.push_back(evidence_item(pairs[k].first, pairs[k].second));
        // With 10 findings forming 9 distinct code and page pairs, the detail says 10, seven pairs
        // are listed and the marker stands for the other two.
        if (pairs.size() > kEngineEvidenceCap)
            check.evidence.push_back(evidence_item(kEngineEvidenceTruncated));
    }

    // A leftover group must not vanish silently. The map is ordered, so the lowest check id is the
    // one reported.
    if (!groups.empty()) {
        const auto& [id, group] = *groups.begin();
        return fmt::format("engine finding {} routes to {}, which is not in the report",
                           redaction_core::engine::engine_finding_code(group.front()->kind), id);
    }
    return std::nullopt;
}

// Precedence is unsafe, technical_fail, review_required, pass_with_operator_decisions, pass. An
// empty span gives pass.
OverallStatus derive_overall_status(std::span<const Check> checks) {
    OverallStatus overall = OverallStatus::pass;
    for (const Check& check : checks) {
        switch (check.status) {
        case CheckStatus::unsafe:
            return OverallStatus::unsafe;
        case CheckStatus::technical_fail:
            overall = OverallStatus::technical_fail;
            break;
        case CheckStatus::acknowledged:
            // An acknowledgement only softens the result for advisory checks. In another class it
            // falls through and counts as review_required.
            if (check.check_class == CheckClass::advisory_judgment) {
                if (overall == OverallStatus::pass) overall = OverallStatus::pass_with_operator_decisions;
                break;
            }
            [[fallthrough]];
        case CheckStatus::review_required:
            // Overwrites pass_with_operator_decisions but not technical_fail, so the order of the
            // checks does not affect the result.
            if (overall != OverallStatus::technical_fail) overall = OverallStatus::review_required;
            break;
        case CheckStatus::pass:
        case CheckStatus::not_applicable:
            break;
        }
    }
    return overall;
}

} // namespace kivora_seal::audit_v2
