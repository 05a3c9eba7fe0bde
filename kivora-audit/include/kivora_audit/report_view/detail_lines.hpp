#pragma once
// The detail lines of a sealed report: the detection profile, the matter profile, the recognised-text
// layer, who made the redaction decisions and whether the seal key was a one-time key. The wording never
// claims more than the report records.

#include "base/json.hpp"
#include "kivora_audit/audit_v2/declared.hpp"
#include "kivora_audit/audit_v2/words.hpp"
#include "kivora_audit/report_view/check_result.hpp"
#include "kivora_audit/report_view/release_check_lines.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kivora_seal::report_view {

// The detection profile a report records.
struct DetectionProfileNotRequested {
    friend bool operator==(const DetectionProfileNotRequested&,
                           const DetectionProfileNotRequested&) = default;
};
struct DetectionProfileWithoutHash {
    friend bool operator==(const DetectionProfileWithoutHash&, const DetectionProfileWithoutHash&) = default;
};
struct ReleasedDetectionProfile {
    std::string label;
    std::uint32_t revision = 0;
    std::string id; // the profile's own name, e.g. "kivora.detector.builtin-all-regions"
    friend bool operator==(const ReleasedDetectionProfile&, const ReleasedDetectionProfile&) = default;
};
struct DetectionProfileHash {
    std::string sha256;
    std::optional<ReleasedDetectionProfile> released; // set when this version released that profile
    friend bool operator==(const DetectionProfileHash&, const DetectionProfileHash&) = default;
};
using DetectionProfileFact =
    std::variant<DetectionProfileNotRequested, DetectionProfileWithoutHash, DetectionProfileHash>;

// The facts of a validated version 2 report that its check view reads.
struct SealedReportFacts {
    audit_v2::OverallStatus overall = audit_v2::OverallStatus::technical_fail;
    std::optional<audit_v2::DecisionChannel> decision_channel;
    bool one_time_key = false;
    DetectionProfileFact detection_profile;
    std::optional<audit_v2::MatterProfileV2> matter_profile;
    // The release-check lines and page count validation kept; when set, the view shows these rather than
    // what it reads of the report's JSON.
    struct ValidatedChecks {
        ReleaseCheckLines lines;
        std::uint64_t page_count = 0;
    };
    std::optional<ValidatedChecks> validated_checks;
};

ResultLines detection_profile_lines(const DetectionProfileFact& profile);
ResultLines matter_profile_lines(const std::optional<audit_v2::MatterProfileV2>& profile);
// From the report's declared recognised-text layer; no lines when the layer is missing or its assertion
// is not in the allowed form.
ResultLines ocr_layer_lines(const kivora_base::JsonValue& report);

// Sets `decisionChannel` and replaces `decidedBy`.
void note_operator_decisions(CheckResult& result, std::optional<audit_v2::DecisionChannel> channel);
// Replaces `sealKey`.
void note_one_time_key(CheckResult& result, bool one_time_key);

} // namespace kivora_seal::report_view
