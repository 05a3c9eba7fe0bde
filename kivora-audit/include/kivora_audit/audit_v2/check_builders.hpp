#pragma once
// The fifteen check builders: each turns its check's recomputed applicability and the assessment of its
// surface into the written check. An absent check is not assessed (four checks first refuse a report whose
// inspection found something on a surface said to be absent); an applicability that could not be
// established is written applicable with `applicability_not_established` and fails technically.

#include "kivora_audit/audit_v2/applicability.hpp"
#include "kivora_audit/audit_v2/built_check.hpp"
#include "kivora_audit/audit_v2/entry_meta.hpp"
#include "kivora_audit/audit_v2/words.hpp"
#include "redaction_core/inspect/inspection_report.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kivora_seal::audit_v2 {

// What the builders read besides their applicability entry.
struct CheckBuildContext {
    const redaction_core::inspect::InspectionReport& inspection;
    std::span<const EntryMeta> regions;
    ReportMode mode = ReportMode::release;
    // The report's recognised-text layer; none in a presented report.
    const redaction_core::inspect::DeclaredOcrLayer* declared_ocr_layer = nullptr;
};

// The coverage sentence of a registry check; empty for an id outside the registry.
std::string_view check_coverage(std::string_view check_id);

// Builds the check named by the entry's id; fails with the consistency refusal, or for an id outside the
// registry.
std::expected<BuiltCheck, std::string> build_check(const ApplicabilityEntry& applicability,
                                                   const CheckBuildContext& context);

} // namespace kivora_seal::audit_v2
