/*
 * Small helpers that the report views share: the wording of a state, the making of result lines,
 * the lookup of check ids in a report and the narrowing of entry page numbers. None of them keeps
 * state.
 */
#include "kivora_audit/report_view/check_result.hpp"

#include "json_lookup.hpp"

#include <limits>

namespace kivora_seal::report_view {

// cannot_verify leaves the switch, so a value outside the enum also reads as "cannot_verify" and
// not as a better result.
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

// report_view_sealed_verdict calls this again to find and remove these lines by equality, so each
// call must return the same lines.
ResultLines check_limitation_notes() {
    return {new_result_line("Text inside images is not read: this check does no OCR."),
            new_result_line("Pictures under a box (a box drawn over a scanned image) are not checked.")};
}

// The result follows the order of `ids`, not of the report, and the break adds an id once even if
// the report lists it twice. The views returned are those from `ids`, so they do not depend on the
// report's lifetime.
std::vector<std::string_view> listed_check_ids(std::span<const std::string_view> ids,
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

std::optional<std::string_view> find_listed_check_id(std::span<const std::string_view> ids,
                                                     const kivora_base::JsonValue& report) {
    const auto listed = listed_check_ids(ids, report);
    if (listed.empty()) return std::nullopt;
    return listed.front();
}

// One page number above 4294967295 fails the whole conversion; no partial list is returned.
std::expected<std::vector<EntryPage>, std::string>
convert_entry_pages(std::span<const audit_v2::Entry> entries) {
    std::vector<EntryPage> out;
    out.reserve(entries.size());
    for (const audit_v2::Entry& e : entries) {
        if (e.page > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(std::string("entry page is out of range"));
        out.push_back({e.reason_code, static_cast<std::uint32_t>(e.page)});
    }
    return out;
}

} // namespace kivora_seal::report_view
