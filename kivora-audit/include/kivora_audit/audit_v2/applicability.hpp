#pragma once
// Applicability of the checks: the four report facts, one recomputed entry per check, and the part of the
// decision that the report facts settle on their own (the derivations that need no file).

#include "kivora_audit/audit_v2/registry.hpp"
#include "kivora_audit/audit_v2/words.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivora_seal::audit_v2 {

struct ApplicabilityFacts {
    bool regions_present = false;
    bool removed_bytes_searched = false;
    bool detection_profile_requested = false;
    bool ocr_layer_declared = false;

    friend bool operator==(const ApplicabilityFacts&, const ApplicabilityFacts&) = default;
};

// Whether one check applies, and the applicability evidence code that says why.
struct ApplicabilityEntry {
    std::string check_id;
    ApplicabilityState state = ApplicabilityState::indeterminate;
    std::string evidence_code;

    friend bool operator==(const ApplicabilityEntry&, const ApplicabilityEntry&) = default;
};

// Fifteen entries in registry order.
using RecomputedApplicability = std::vector<ApplicabilityEntry>;

// The decision for a check whose derivation the report facts settle: always applicable; regions; removed
// bytes; detection profile; and the recognised-text layer when the report declares one. None when the
// delivered file must decide (form surface, semantic surface, an undeclared recognised-text layer).
std::optional<ApplicabilityEntry> report_derived_applicability(const CheckRegistryEntry& check,
                                                               const ApplicabilityFacts& facts);

// Computes the fifteen entries from the delivered bytes and the facts.
using ApplicabilityInspector = std::function<RecomputedApplicability(std::span<const std::uint8_t> delivered,
                                                                     const ApplicabilityFacts&)>;

} // namespace kivora_seal::audit_v2
