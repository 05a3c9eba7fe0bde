#include "kivora_audit/report_view/check_result.hpp"

#include "json_lookup.hpp"

namespace kivora_seal::report_view {

std::string_view check_state_word(CheckState state) {
    switch (state) {
    case CheckState::safe_to_send:
        return "safe_to_send";
    case CheckState::needs_review:
        return "needs_review";
    case CheckState::cannot_verify:
        break;
    }
    return "cannot_verify";
}

ResultLine new_result_line(std::string text, std::optional<std::vector<std::uint64_t>> pages) {
    return ResultLine{std::move(text), std::move(pages), std::nullopt};
}

ResultLines check_limitation_notes() {
    return {new_result_line("Text inside images is not read: this check does no OCR."),
            new_result_line("Pictures under a box (a box drawn over a scanned image) are not checked.")};
}

std::vector<std::string_view> find_listed_check_id(std::span<const std::string_view> ids,
                                                   const kivora_base::JsonValue& report) {
    std::vector<std::string_view> listed;
    const auto* checks = array_member(member(&report, "release_check"), "checks");
    if (checks == nullptr) {
        return listed;
    }
    for (const auto id : ids) {
        for (const auto& check : *checks) {
            const auto* check_id = string_member(&check, "id");
            if (check_id != nullptr && *check_id == id) {
                listed.push_back(id);
                break;
            }
        }
    }
    return listed;
}

} // namespace kivora_seal::report_view
