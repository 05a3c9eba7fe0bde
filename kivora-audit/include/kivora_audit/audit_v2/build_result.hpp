#pragma once
// Building a new version 2 audit report from the inspection of one delivered PDF: the refusals of
// inconsistent input, the entries, the fifteen checks with the engine's findings routed into them, operator
// decisions and the overall status. Pure: it reads only its arguments and the delivered bytes (through the
// applicability inspector), and two builds from the same arguments are equal.

#include "kivora_audit/audit_v2/applicability.hpp"
#include "kivora_audit/audit_v2/entry_meta.hpp"
#include "kivora_audit/audit_v2/operator_decisions.hpp"
#include "kivora_audit/audit_v2/records.hpp"
#include "kivora_audit/audit_v2/report_summary.hpp"
#include "redaction_core/engine/records.hpp"
#include "redaction_core/inspect/inspection_report.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivora_seal::audit_v2 {

struct ProvenanceInput {
    std::string kivora_version;
    std::string engine_version;
    std::string platform;
    std::string build_sha;
    std::optional<std::string> qpdf_version;
    DecisionChannel decision_channel = DecisionChannel::none;
};

struct DetectionProfileInput {
    std::string id;
    std::optional<std::string> revision;
    std::optional<std::string> content_sha256;
};

// The arguments after the inspection and the delivered bytes, in their order.
struct AuditV2Request {
    std::vector<EntryMeta> entries_meta; // one per region, in region order
    std::uint64_t page_count = 0;
    std::vector<redaction_core::engine::EngineFinding> findings; // in the engine's order
    std::string created_at;
    DocumentV2 document;
    ProvenanceInput provenance;
    SignatureInput signature;
    std::string profile_id;
    ReportMode mode = ReportMode::release;
    std::optional<DetectionProfileInput> detection_profile;
    std::vector<OperatorDecisionRequest> decisions;
};

// The report without `session` and `matter_profile` (the caller adds them), or the refusal text.
// `applicability` computes the fifteen applicability entries from the delivered bytes; a build without one,
// or whose inspector does not answer every registry check or decides a check otherwise than the report's
// facts settle it, is refused.
std::expected<AuditV2, std::string>
build_audit_v2_result(const redaction_core::inspect::InspectionReport& inspection,
                      std::span<const std::uint8_t> delivered, const AuditV2Request& request,
                      const ApplicabilityInspector& applicability);

} // namespace kivora_seal::audit_v2
