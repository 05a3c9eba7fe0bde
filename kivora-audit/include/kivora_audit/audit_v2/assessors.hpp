#pragma once
// The check assessors: each turns its check's facts of the residual-content inspection (and, for some, the
// regions or the report mode) into a status, a detail and evidence. None fails: whatever could not be
// established becomes a part and an evidence item.

#include "kivora_audit/audit_v2/assessment.hpp"
#include "kivora_audit/audit_v2/entry_meta.hpp"
#include "kivora_audit/audit_v2/words.hpp"
#include "redaction_core/inspect/inspection_report.hpp"

#include <span>

namespace kivora_seal::audit_v2 {

using redaction_core::inspect::InspectionReport;

CheckAssessment assess_region_emptiness(const InspectionReport& inspection,
                                        std::span<const EntryMeta> regions);
CheckAssessment assess_removed_byte_survivor(const InspectionReport& inspection,
                                             std::span<const EntryMeta> regions);
CheckAssessment assess_metadata(const InspectionReport& inspection, ReportMode mode);
CheckAssessment assess_optional_content(const InspectionReport& inspection);
CheckAssessment assess_embedded_files(const InspectionReport& inspection, ReportMode mode);
CheckAssessment assess_active_content(const InspectionReport& inspection, ReportMode mode);
CheckAssessment assess_incremental_revisions(const InspectionReport& inspection, ReportMode mode);
CheckAssessment assess_thumbnails(const InspectionReport& inspection);
CheckAssessment assess_annotations(const InspectionReport& inspection, ReportMode mode);
CheckAssessment assess_form_values(const InspectionReport& inspection);
CheckAssessment assess_page_text_coverage(const InspectionReport& inspection);
CheckAssessment assess_semantic_content(const InspectionReport& inspection, ReportMode mode);
CheckAssessment assess_detection_profile(const InspectionReport& inspection);
CheckAssessment assess_cover_without_removal(const InspectionReport& inspection);
// `declared` is the report's recognised-text layer (none in a presented report).
CheckAssessment assess_ocr_layer(const InspectionReport& inspection,
                                 const redaction_core::inspect::DeclaredOcrLayer* declared);

// Whether the inspection's facts settle these (shared with the builders' consistency rules).
bool string_sweep_ran(const InspectionReport& inspection);
std::uint64_t ocr_marker_sequences(const InspectionReport& inspection);

} // namespace kivora_seal::audit_v2
