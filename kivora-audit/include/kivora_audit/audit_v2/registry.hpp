#pragma once
// The fixed vocabulary of the check battery: the fifteen checks of a release check and the seventy
// evidence codes with the sentence a reader is shown for each. Lookups compare exact bytes.

#include "kivora_audit/audit_v2/words.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kivora_seal::audit_v2 {

// Which facts decide whether a check applies to a file.
enum class ApplicabilityDerivation : std::uint8_t {
    always,
    regions,
    removed_bytes,
    detection_profile,
    form_surface,
    semantic_surface,
    ocr_layer
};

struct CheckRegistryEntry {
    std::string_view id;
    std::string_view title;                    // the title of the area the check covers
    std::optional<std::string_view> none_text; // the area's "none in this file" wording, on four checks
    ApplicabilityDerivation derivation = ApplicabilityDerivation::always;
    CheckClass check_class = CheckClass::mandatory_safety;
    bool accepts_decisions = false;
};

enum class EvidenceCategory : std::uint8_t { problem, needs_review, information, not_checked, no_sentence };

struct EvidenceCodeEntry {
    std::string_view code;
    EvidenceCategory category = EvidenceCategory::problem;
    std::string_view sentence; // empty for no_sentence
};

// The fifteen checks in report order.
std::span<const CheckRegistryEntry> check_registry();
// The seventy evidence codes in lookup order.
std::span<const EvidenceCodeEntry> evidence_codes();

const CheckRegistryEntry* find_registry_check(std::string_view id);
const EvidenceCodeEntry* lookup_evidence_code(std::string_view code);

} // namespace kivora_seal::audit_v2
