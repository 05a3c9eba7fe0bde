/*
 * Decides from the report's own facts whether a check applies, without looking at the PDF. An
 * empty result means that the facts do not settle the question and the file has to be inspected.
 */
#include "kivora_audit/audit_v2/applicability.hpp"

namespace kivora_seal::audit_v2 {

// Each answer pairs a state with a code naming the fact behind it, so the reason can be recomputed
// from the same facts.
std::optional<ApplicabilityEntry> report_derived_applicability(const CheckRegistryEntry& check,
                                                               const ApplicabilityFacts& facts) {
    const auto entry = [&](ApplicabilityState state, std::string_view code) {
        return ApplicabilityEntry{std::string(check.id), state, std::string(code)};
    };
    using enum ApplicabilityState;
    switch (check.derivation) {
    case ApplicabilityDerivation::always:
        return entry(applicable, "registry_always_applicable");
    case ApplicabilityDerivation::regions:
        return facts.regions_present ? entry(applicable, "report_derived_regions_present")
                                     : entry(absent, "report_derived_no_regions");
    // Regions are tested first, so a report without regions gives that as the reason rather than
    // the missing byte search.
    case ApplicabilityDerivation::removed_bytes:
        if (!facts.regions_present) return entry(absent, "report_derived_no_regions");
        return facts.removed_bytes_searched ? entry(applicable, "report_derived_regions_present")
                                            : entry(absent, "report_derived_no_region_byte_searched");
    case ApplicabilityDerivation::detection_profile:
        return facts.detection_profile_requested
                   ? entry(applicable, "report_derived_detection_profile_requested")
                   : entry(absent, "report_derived_no_detection_profile");
    // A declared layer settles the check. An undeclared one does not prove absence, so the
    // question is passed on to the file.
    case ApplicabilityDerivation::ocr_layer:
        if (facts.ocr_layer_declared) return entry(applicable, "report_derived_ocr_layer_declared");
        return std::nullopt;
    case ApplicabilityDerivation::form_surface:
    case ApplicabilityDerivation::semantic_surface:
        return std::nullopt;
    }
    // Reached only by a value outside the cases above, which is then treated as undecided.
    return std::nullopt;
}

} // namespace kivora_seal::audit_v2
