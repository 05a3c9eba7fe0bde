#pragma once
// Shared fixtures of the check-battery tests: a clean inspection, a request and an applicability inspector
// whose file-decided answers a test can set.

#include "kivora_audit/audit_v2/applicability.hpp"
#include "kivora_audit/audit_v2/build_result.hpp"
#include "kivora_audit/audit_v2/registry.hpp"
#include "redaction_core/inspect/inspection_report.hpp"

#include <map>
#include <string>

namespace checks_test {

using namespace kivora_seal::audit_v2;
using redaction_core::inspect::InspectionReport;

// An inspection of a file with nothing on any surface, for `regions` regions that all passed.
inline InspectionReport clean_inspection(std::size_t regions = 0) {
    InspectionReport r;
    r.metadata_absent = true;
    r.piece_info_absent = true;
    r.region_verdicts.resize(regions);
    r.byte_search_verdicts.resize(regions);
    r.region_searchable.assign(regions, true);
    r.region_has_removed_bytes.assign(regions, true);
    r.survivor_evidence.resize(regions);
    return r;
}

inline AuditV2Request request(ReportMode mode, std::size_t regions = 0) {
    AuditV2Request q;
    for (std::size_t k = 0; k < regions; ++k)
        q.entries_meta.push_back({"2026-01-02T03:04:05Z", "MANUAL", k, 10.0, 20.0, 30.0, 40.0});
    q.page_count = regions + 1;
    q.created_at = "2026-01-02T03:04:05Z";
    q.document = {std::nullopt, "out.pdf", std::string(64, 'a'), std::string(64, 'b')};
    q.provenance = {"5.5.0", "engine-1", "linux-x86_64", "abc123", "11.3.0", DecisionChannel::human_desktop};
    q.signature = {"PUBKEY", "FP", true, false};
    q.profile_id = mode == ReportMode::release ? "default" : "check-any-pdf";
    q.mode = mode;
    return q;
}

// Answers the report-derived entries itself and, for the checks the file decides, the entry set in
// `file_decided` (default: absent with the derivation's "no surface" code).
struct FakeInspector {
    std::map<std::string, ApplicabilityEntry> file_decided;

    RecomputedApplicability operator()(std::span<const std::uint8_t>, const ApplicabilityFacts& facts) const {
        RecomputedApplicability out;
        for (const CheckRegistryEntry& row : check_registry()) {
            if (auto derived = report_derived_applicability(row, facts)) {
                out.push_back(*derived);
                continue;
            }
            const std::string id(row.id);
            if (auto it = file_decided.find(id); it != file_decided.end()) {
                out.push_back(it->second);
                continue;
            }
            const char* code = row.derivation == ApplicabilityDerivation::form_surface ? "no_form_surface"
                               : row.derivation == ApplicabilityDerivation::semantic_surface
                                   ? "no_semantic_surface"
                                   : "no_ocr_layer_sequence";
            out.push_back({id, ApplicabilityState::absent, code});
        }
        return out;
    }
    void set(const std::string& id, ApplicabilityState state, const std::string& code) {
        file_decided[id] = {id, state, code};
    }
};

} // namespace checks_test
