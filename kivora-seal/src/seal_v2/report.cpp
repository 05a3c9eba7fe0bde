/*
 * Turns seal results into text and builds reports that carry just a state and a message. The
 * switches have no default branch, so a compiler can warn when a new enum value is left out.
 */
#include "kivora_seal/seal_v2/report.hpp"

#include "base/json_record.hpp"

namespace kivora_seal::seal_v2 {

std::string_view seal_v2_state_name(SealV2State state) noexcept {
    switch (state) {
    case SealV2State::Valid:
        return "Valid";
    case SealV2State::PolicyInsufficient:
        return "PolicyInsufficient";
    case SealV2State::Invalid:
        return "Invalid";
    case SealV2State::Unsupported:
        return "Unsupported";
    }
    // Reached only by a value outside the listed cases, which then reads as a failing state and
    // not as a pass.
    return "Invalid";
}

std::string_view leg_status_name(LegStatus status) noexcept {
    switch (status) {
    case LegStatus::Verified:
        return "Verified";
    case LegStatus::Failed:
        return "Failed";
    case LegStatus::NotChecked:
        return "NotChecked";
    }
    return "Failed";
}

// Fields other than these two keep the defaults of SealV2Report.
SealV2Report new_seal_issue(SealV2State state, std::string message) {
    SealV2Report report;
    report.state = state;
    report.message = std::move(message);
    return report;
}

std::string debug_quoted(std::string_view text) {
    return kivora_base::debug_quoted_text(text);
}

// An empty list gives [], and the separator goes before each entry but the first.
std::string debug_text_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quoted(texts[i]);
    }
    out += ']';
    return out;
}

} // namespace kivora_seal::seal_v2
