/*
 * Turns an inspection report and a caller's request into a finished AuditV2, or into an error
 * string. The request is first checked against the evidence, then reduced to a few facts that are
 * handed, with the delivered bytes, to the applicability callback. Each registry row then yields
 * one check. Engine findings and operator decisions are applied to those checks before the overall
 * status is derived from them. The first failing step ends the build, so a partly filled report is
 * not returned.
 */
#include "kivora_audit/audit_v2/build_result.hpp"
#include "kivora_audit/audit_v2/assessors.hpp"

#include "base/hex.hpp"
#include "kivora_audit/audit_v2/built_check.hpp"
#include "kivora_audit/audit_v2/check_builders.hpp"
#include "kivora_audit/audit_v2/engine_routes.hpp"
#include "kivora_audit/audit_v2/registry.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kivora_seal::audit_v2 {
namespace {

namespace inspect = redaction_core::inspect;

// Measured in bytes, as std::string::size counts them: 256 is accepted, 257 is refused.
constexpr std::size_t kProfileTextLimit = 256;

// The length is tested separately because 64 hex digits spell the 32 bytes of a SHA-256 digest,
// and a shorter hex string must not pass.
bool is_lower_hex_digest(const std::string& text) {
    return text.size() == 64 && kivora_base::is_lower_hex(text);
}

bool bad_profile_text(const std::string& text) {
    return text.empty() || text.size() > kProfileTextLimit;
}

// Gives the text of the first reason not to build, or nullopt when the build may go on. Later
// steps rely on it having run: report_entries indexes the verdicts without a bounds check of its
// own.
std::optional<std::string> refusal(const inspect::InspectionReport& inspection,
                                   const AuditV2Request& request) {
    const std::size_t n = request.entries_meta.size();
    if (inspection.signature_dictionary_present)
        return "refusing to build an audit-v2 result: the candidate already carries a PAdES signature "
               "(combined PAdES/Safe-to-Send mode is unsupported)";
    // These vectors run parallel to entries_meta, one element per entry. With 3 entries and 2
    // region verdicts, reading the verdict of entry 2 would run past the end.
    if (inspection.region_verdicts.size() != n || inspection.byte_search_verdicts.size() != n ||
        inspection.region_searchable.size() != n)
        return fmt::format(
            "entries_meta ({}) does not match evidence region count (emptiness {}, byte-survivor {})", n,
            inspection.region_verdicts.size(), inspection.byte_search_verdicts.size());
    if (request.mode == ReportMode::presented && !inspection.declared_labels.empty())
        return "a presented report cannot declare replacement labels";
    // Indexes are zero-based: 3 entries allow 0 to 2, and a report without entries allows no label
    // at all.
    for (const auto& label : inspection.declared_labels)
        if (label.region_index >= n) return "a declared label names an entry the report does not have";
    if (const auto& profile = request.detection_profile) {
        if (request.mode == ReportMode::presented)
            return "a presented report cannot record a detection profile";
        // A missing revision is accepted, but one that is present and empty is refused.
        if (bad_profile_text(profile->id) || (profile->revision && bad_profile_text(*profile->revision)))
            return "the detection-profile id or revision is empty or too long";
        if (profile->content_sha256 && !is_lower_hex_digest(*profile->content_sha256))
            return "the detection-profile content hash is not 64 lowercase hex";
    }
    // Checked in release mode only, because report_facts treats the layer as undeclared in other
    // modes. Pages count from zero, so a page_count of 4 allows 0 to 3.
    if (request.mode == ReportMode::release && inspection.declared_ocr_layer)
        for (const auto& page : inspection.declared_ocr_layer->pages)
            if (page.page >= request.page_count)
                return "the declared recognised-text layer names a page the report does not have";
    return std::nullopt;
}

ApplicabilityFacts report_facts(const inspect::InspectionReport& inspection, const AuditV2Request& request) {
    ApplicabilityFacts facts;
    facts.regions_present = !request.entries_meta.empty();
    // One searchable region is enough; the others may all be false.
    const bool any_searched =
        std::find(inspection.region_searchable.begin(), inspection.region_searchable.end(), true) !=
        inspection.region_searchable.end();
    // A finding routed to this check also counts as a search, even if no region was searchable.
    const bool routed_to_bytes =
        std::any_of(request.findings.begin(), request.findings.end(), [](const auto& finding) {
            return finding_check_route(finding.kind).check_id == "kivora.check.removed-byte-survivor";
        });
    // The string sweep searches the output's string objects for the removed text whenever the regions
    // removed any, even when none of it was long enough for the byte search (a short word, text cut out of
    // a form): the check then covers what the sweep found.
    facts.removed_bytes_searched =
        facts.regions_present && (any_searched || routed_to_bytes || string_sweep_ran(inspection));
    facts.detection_profile_requested = request.detection_profile.has_value();
    // This flag decides whether the layer reaches the check builders and the report, so outside
    // release mode a declared layer is left out of both.
    facts.ocr_layer_declared =
        request.mode == ReportMode::release && inspection.declared_ocr_layer.has_value();
    return facts;
}

// Entry r joins metadata r with verdict r, so the request's order is kept and label region indexes
// stay valid for the result.
std::vector<Entry> report_entries(const inspect::InspectionReport& inspection,
                                  const AuditV2Request& request) {
    std::vector<Entry> entries;
    entries.reserve(request.entries_meta.size());
    for (std::size_t r = 0; r < request.entries_meta.size(); ++r) {
        const EntryMeta& meta = request.entries_meta[r];
        Entry entry;
        entry.page = meta.page;
        entry.bbox = {meta.x, meta.y, meta.width, meta.height};
        entry.timestamp = meta.timestamp;
        entry.reason_code = meta.reason_code;
        // The sense is inverted: a verdict that tests true means the region failed.
        entry.verification = inspection.region_verdicts[r]
                                 ? Verification::failed("region failed the geometric re-check")
                                 : Verification::passed();
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

// The delivered bytes go only to the applicability callback; the other evidence comes from the
// inspection.
std::expected<AuditV2, std::string> build_audit_v2_result(const inspect::InspectionReport& inspection,
                                                          std::span<const std::uint8_t> delivered,
                                                          const AuditV2Request& request,
                                                          const ApplicabilityInspector& applicability) {
    if (auto text = refusal(inspection, request)) return std::unexpected(std::move(*text));
    if (!applicability)
        return std::unexpected(
            std::string("the applicability of the checks to the delivered file was not computed"));

    const ApplicabilityFacts facts = report_facts(inspection, request);
    AuditV2 report;
    report.entries = report_entries(inspection, request);
    // Counts entries per reason code: codes A, A, B give A = 2 and B = 1.
    for (const EntryMeta& meta : request.entries_meta)
        ++report.summary_by_reason[meta.reason_code];

    const RecomputedApplicability recomputed = applicability(delivered, facts);
    // Borrows from the inspection without copying. The dereference is sound because the flag is
    // set only when the optional holds a value.
    const inspect::DeclaredOcrLayer* declared_layer =
        facts.ocr_layer_declared ? &*inspection.declared_ocr_layer : nullptr;
    const CheckBuildContext context{inspection, request.entries_meta, request.mode, declared_layer};
    std::vector<BuiltCheck> checks;
    // Walking the registry rather than the recomputed list fixes the order of the checks and makes
    // a row without an applicability entry an error.
    for (const CheckRegistryEntry& row : check_registry()) {
        const auto entry = std::find_if(recomputed.begin(), recomputed.end(),
                                        [&](const ApplicabilityEntry& e) { return e.check_id == row.id; });
        if (entry == recomputed.end())
            return std::unexpected(fmt::format("registry has no check {}", row.id));
        // What the report's facts settle must not be decided otherwise by the file's inspection.
        if (const auto derived = report_derived_applicability(row, facts); derived && *derived != *entry)
            return std::unexpected(
                fmt::format("the applicability of {} disagrees with what the report's facts settle", row.id));
        auto built = build_check(*entry, context);
        if (!built) return std::unexpected(std::move(built.error()));
        checks.push_back(std::move(*built));
    }

    // Runs before the operator decisions, so these are applied to checks that already reflect the
    // findings. Here a returned value means failure, unlike the std::expected results nearby.
    if (auto text = route_engine_warnings(checks, request.findings)) return std::unexpected(std::move(*text));
    auto decisions =
        apply_operator_decisions(checks, request.decisions, request.mode == ReportMode::presented,
                                 request.provenance.decision_channel);
    if (!decisions) return std::unexpected(std::move(decisions.error()));

    ReleaseCheck& release = report.release_check;
    release.profile_id = request.profile_id;
    release.profile_version = 1;
    release.mode = request.mode;
    // Moves the checks out, so the local vector must not be read for them afterwards.
    for (BuiltCheck& built : checks)
        release.checks.push_back(std::move(built.check));
    // Needs the filled list, with findings and decisions already applied.
    release.overall = derive_overall_status(release.checks);
    release.operator_decisions = std::move(*decisions);
    if (const auto& profile = request.detection_profile) {
        release.entity_profile_id = profile->id;
        release.entity_profile_revision = profile->revision;
        release.entity_profile_sha256 = profile->content_sha256;
    }
    // With 2 regions and no search of any kind this is true; with no regions it is false, since
    // there was nothing to search for.
    release.no_removed_text = facts.regions_present && !facts.removed_bytes_searched;

    // A failure this late still discards the whole report.
    if (declared_layer) {
        auto layer = take_declared_ocr_layer(*declared_layer);
        if (!layer) return std::unexpected(std::move(layer.error()));
        report.declared_ocr_layer = std::move(*layer);
    }
    // Without labels the report's field keeps its default instead of receiving an empty list.
    if (!inspection.declared_labels.empty()) {
        std::vector<DeclaredLabelV2> labels;
        for (const auto& label : inspection.declared_labels)
            labels.push_back({label.region_index, label.text, label.font_size});
        report.declared_labels = std::move(labels);
    }

    report.created_at = request.created_at;
    // Any overall status other than pass gives false.
    report.all_passed = release.overall == OverallStatus::pass;
    // Both must be gone: absent metadata with piece info left over gives false.
    report.metadata_scrubbed = inspection.metadata_absent && inspection.piece_info_absent;
    report.region_count = report.entries.size();
    report.page_count = request.page_count;
    // The findings serve twice: routed into the checks above, and listed here as codes.
    report.warnings = engine_warning_codes(request.findings);
    report.signature = build_report_signature(request.signature);
    const ProvenanceInput& p = request.provenance;
    // Filled by position, so the order must follow the member order of the provenance type;
    // swapping two values of the same type would still compile.
    report.provenance = {p.kivora_version, p.engine_version,   p.qpdf_version,
                         p.platform,       p.decision_channel, p.build_sha};
    report.document = request.document;
    return report;
}

} // namespace kivora_seal::audit_v2
