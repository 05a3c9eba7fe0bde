/*
 * Applies an operator's acceptance of listed findings to checks that need review and returns a
 * record of each decision. Every request passes through the same chain of refusals: who decided,
 * the form of the request, the state of the check, and whether the accepted findings are the
 * listed ones. Only then does the check become acknowledged, which derive_overall_status later
 * weighs by check class.
 */
#include "kivora_audit/audit_v2/operator_decisions.hpp"

#include "kivora_audit/audit_v2/registry.hpp"
#include "redaction_core/ocr_assertion.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace kivora_seal::audit_v2 {
namespace {

// The three limits count bytes, not characters, so text outside ASCII reaches them sooner.
constexpr std::size_t kDecidedAtLimit = 64;
constexpr std::size_t kReasonCodeLimit = 256;
constexpr std::size_t kNoteLimit = 16'384;

// An accepted finding is compared by code and page only, so a listed finding tied to a region
// never matches.
bool same_finding(const AcceptedFinding& accepted, const Evidence& listed) {
    return !listed.region_index && accepted.code == listed.code && accepted.page == listed.page;
}

} // namespace

// The first failing request ends the run with a reason and no records. Checks acknowledged before
// it stay changed in the caller's vector.
std::expected<std::vector<OperatorDecision>, std::string>
apply_operator_decisions(std::vector<BuiltCheck>& checks, std::span<const OperatorDecisionRequest> decisions,
                         bool presented, DecisionChannel channel) {
    std::vector<OperatorDecision> records;
    // Comes before the presented test, so a presented report without decisions is fine and only
    // one that carries some is refused.
    if (decisions.empty()) return records;
    if (presented) return std::unexpected(std::string("a presented report records no operator decisions"));

    std::set<std::string> seen;
    for (const OperatorDecisionRequest& request : decisions) {
        const std::string& id = request.check_id;
        // One decision per check: insert reports false when the id was already seen in this call.
        if (!seen.insert(id).second) return std::unexpected(fmt::format("two operator decisions for {}", id));
        const CheckRegistryEntry* row = find_registry_check(id);
        if (row == nullptr || !row->accepts_decisions)
            return std::unexpected(fmt::format("{} cannot be overridden by an operator", id));
        // These actors are refused even when they match the report's channel, so the equality test
        // below cannot let them in.
        if (request.actor == DecisionChannel::mcp_agent || request.actor == DecisionChannel::none)
            return std::unexpected(fmt::format(
                "operator decision actor {} may not record an operator decision", word(request.actor)));
        if (request.actor != channel)
            return std::unexpected(
                fmt::format("operator decision actor {} is not the report's decision channel {}",
                            word(request.actor), word(channel)));
        // The text must equal what the parser gives back, so a time it would spell differently is
        // refused. The length is tested first, which keeps oversized text away from the parser.
        if (request.decided_at.size() > kDecidedAtLimit ||
            redaction_core::parse_rfc3339(request.decided_at) != request.decided_at)
            return std::unexpected(std::string("operator decision decided_at is not canonical RFC 3339"));
        // The reason is required, but the note is optional and has only an upper limit.
        if (request.reason_code.empty() || request.reason_code.size() > kReasonCodeLimit ||
            (request.note && request.note->size() > kNoteLimit))
            return std::unexpected(std::string("operator decision reason or note is empty or too long"));

        const auto it = std::find_if(checks.begin(), checks.end(),
                                     [&](const BuiltCheck& built) { return built.check.id == id; });
        if (it == checks.end()) return std::unexpected(fmt::format("no check {} to override", id));
        Check& check = it->check;
        // The registry and the built check must both allow decisions. An already acknowledged
        // check no longer has review_required, so it cannot be decided twice.
        if (!it->accepts_decisions || check.status != CheckStatus::review_required)
            return std::unexpected(
                fmt::format("{} is not a check that needs review, so there is nothing to override", id));
        // The emptiness test matters because all_of is true for an empty list. One item with
        // another code, such as a truncation marker, blocks the whole decision.
        const bool acknowledgeable =
            !check.evidence.empty() &&
            std::all_of(check.evidence.begin(), check.evidence.end(),
                        [](const Evidence& e) { return e.code == "detector_residual_identifier"; });
        if (!acknowledgeable)
            return std::unexpected(
                fmt::format("{} lists evidence that is not an acknowledgeable finding (incomplete "
                            "coverage or truncated evidence cannot be overridden)",
                            id));
        // Sizes are compared first because std::equal takes its length from the request and would
        // read past a shorter list. Order counts: the same findings listed in another order are
        // refused.
        const bool same = request.evidence.size() == check.evidence.size() &&
                          std::equal(request.evidence.begin(), request.evidence.end(), check.evidence.begin(),
                                     same_finding);
        if (!same)
            return std::unexpected(
                fmt::format("the findings the operator accepted are not the findings {} lists", id));

        check.status = CheckStatus::acknowledged;
        OperatorDecision record;
        record.check_id = id;
        record.check_version = check.version;
        record.reason_code = request.reason_code;
        record.note = request.note;
        record.actor = channel;
        record.decided_at = request.decided_at;
        record.overridden_status = CheckStatus::review_required;
        record.evidence_count = request.evidence.size();
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace kivora_seal::audit_v2
