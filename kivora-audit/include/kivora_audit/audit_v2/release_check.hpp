#pragma once
// The release check of a version 2 audit report: the checks with their statuses, applicability and
// evidence, the operator decisions and the overall verdict.

#include "base/json.hpp"
#include "kivora_audit/audit_v2/words.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora_seal::audit_v2 {

// Whether a check applies to the file, and the evidence code that says so.
struct ReportApplicability {
    ApplicabilityState state = ApplicabilityState::applicable;
    std::string evidence_code;
    std::optional<std::string> detail; // read when present; written only when set

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const ReportApplicability&, const ReportApplicability&) = default;
};

// One finding behind a check's status.
struct Evidence {
    std::string code;
    std::optional<std::uint64_t> page;         // zero-based
    std::optional<std::uint64_t> region_index; // index into the report's entries

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const Evidence&, const Evidence&) = default;
};

// One check of the battery.
struct Check {
    std::string id;
    std::uint32_t version = 1;
    CheckClass check_class = CheckClass::mandatory_safety; // member `class`
    CheckStatus status = CheckStatus::pass;
    ReportApplicability applicability;
    std::string coverage;
    std::vector<Evidence> evidence;
    std::optional<std::string> reason_code;
    std::optional<std::string> detail;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const Check&, const Check&) = default;
};

// An accepted override of a check.
struct OperatorDecision {
    std::string check_id;
    std::uint32_t check_version = 1;
    std::string reason_code;
    std::optional<std::string> note;
    DecisionChannel actor = DecisionChannel::none;
    std::string decided_at;
    CheckStatus overridden_status = CheckStatus::review_required;
    std::uint64_t evidence_count = 0;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const OperatorDecision&, const OperatorDecision&) = default;
};

struct ReleaseCheck {
    std::string profile_id;
    std::uint32_t profile_version = 1;
    ReportMode mode = ReportMode::release;
    OverallStatus overall = OverallStatus::pass;
    std::vector<Check> checks;
    std::vector<OperatorDecision> operator_decisions;
    std::optional<std::string> entity_profile_id;
    std::optional<std::string> entity_profile_revision;
    std::optional<std::string> entity_profile_sha256;
    // Absent reads false; written only when true.
    bool no_removed_text = false;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const ReleaseCheck&, const ReleaseCheck&) = default;
};

} // namespace kivora_seal::audit_v2
