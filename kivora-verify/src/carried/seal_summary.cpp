#include "kivora_verify/carried/seal_summary.hpp"

#include "base/hex.hpp"
#include "base/sha2.hpp"

#include <algorithm>
#include <variant>

namespace kivora_verify {

namespace sv2 = kivora_seal::seal_v2;

bool seal_outcome_verifies(const sv2::SealOutcome& outcome) {
    if (const auto* v1 = std::get_if<sv2::V1Seal>(&outcome)) return v1->report && v1->report->valid;
    if (const auto* v2 = std::get_if<sv2::V2Seal>(&outcome)) {
        const auto& report = v2->report;
        return report.state == sv2::SealV2State::Valid && report.notes.empty() &&
               std::none_of(report.legs.begin(), report.legs.end(), [](const sv2::LegResult& leg) {
                   return leg.status == sv2::LegStatus::NotChecked;
               });
    }
    return false;
}

std::string sha384_hex(std::span<const std::uint8_t> bytes) {
    return kivora_base::hex_lower(kivora_base::sha384(bytes));
}

std::optional<SealSummary> summarize_seal_outcome(const sv2::SealOutcome& outcome,
                                                  std::optional<std::span<const std::uint8_t>> report) {
    if (const auto* v1 = std::get_if<sv2::V1Seal>(&outcome)) {
        if (!v1->report) return std::nullopt;
        return SealSummary{v1->report->public_key_hex, v1->report->fingerprint, v1->report->valid};
    }
    const auto* v2 = std::get_if<sv2::V2Seal>(&outcome);
    if (v2 == nullptr) return std::nullopt;
    const auto& r = v2->report;
    const bool bound = !report || (r.report_binding_hex && *r.report_binding_hex == sha384_hex(*report));
    return SealSummary{r.fingerprint_hex.value_or(""), r.fingerprint.value_or(""),
                       bound && r.state == sv2::SealV2State::Valid};
}

} // namespace kivora_verify
