#pragma once
// The third fixed table of the check battery: for each kind of engine finding, the check it belongs to and
// the status it forces on that check; and the evidence-code vocabulary a report may carry.

#include "kivora_audit/audit_v2/words.hpp"
#include "redaction_core/engine/records.hpp"

#include <string_view>

namespace kivora_seal::audit_v2 {

struct FindingCheckRoute {
    std::string_view check_id;
    CheckStatus status = CheckStatus::technical_fail;
};

// Total over the twenty-four kinds.
FindingCheckRoute finding_check_route(redaction_core::engine::EngineFindingKind kind);

inline constexpr std::string_view kEvidenceTruncated = "evidence_truncated";
inline constexpr std::string_view kEngineEvidenceTruncated = "engine_evidence_truncated";
inline constexpr std::string_view kUnrecognizedEvidenceCode = "unrecognized_evidence_code";

// Whether a code belongs to the vocabulary: the seventy table codes, the two truncation markers and the
// twenty-four engine codes (exact bytes).
bool is_evidence_vocabulary_code(std::string_view code);
// The code as a report reads it back: itself when in the vocabulary, else "unrecognized_evidence_code".
std::string_view read_back_evidence_code(std::string_view code);

} // namespace kivora_seal::audit_v2
