/*
 * Builds the CheckResult shown for a fresh check, for a sealed report and for a file whose report
 * could not be verified. All three start from new_check_result; render_check_summary adds the page
 * counts and check lines. For a sealed report, render_sealed_report_details takes the state from
 * the supplied facts, renders through render_check_summary and adds the detail lines, and
 * report_view_sealed_verdict then replaces the summary and trims notChecked. The unverified path
 * takes nothing from a report.
 */
#include "kivora_audit/report_view/check_view.hpp"

#include "base/time.hpp"
#include "json_lookup.hpp"
#include "kivora_audit/report_view/page_phrases.hpp"
#include "saprel/char_class.hpp"
#include "saprel/digest.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kivora_seal::report_view {
namespace {

using audit_v2::OverallStatus;
using kivora_base::JsonValue;

constexpr std::string_view verify_note =
    "Verify does not re-run the checks. It confirms the file is unchanged since "
    "it was sealed and shows what the sealed report records.";

// Picks the sentence from the state first. `blocking` matters only for needs_review, where it
// separates "should not be sent" from "a person must look".
std::string summary_for(CheckState state, bool blocking, std::uint64_t page_count, std::uint64_t pages_read,
                        const ReleaseCheckLines& lines) {
    const auto read = page_count_phrase(pages_read);
    const auto total = page_count_phrase(page_count);
    std::string out;
    switch (state) {
    case CheckState::safe_to_send:
        out = fmt::format("Every mandatory check that applies to this file passed. {} checked.", read);
        if (lines.not_applicable_count != 0) {
            out += fmt::format(" {} of the {} checks did not apply to this file (below).",
                               lines.not_applicable_count, lines.checks_total);
        }
        return out;
    case CheckState::needs_review:
        if (blocking) {
            // Counts of 0 and 1 share the singular wording, so a blocking result never says "0
            // checks". The review count below works the same way.
            const auto checks = lines.unsafe_count < 2 ? std::string("1 check")
                                                       : fmt::format("{} checks", lines.unsafe_count);
            out = fmt::format(
                "This file should not be sent. {} found content a reader can recover. {} checked.", checks,
                read);
            if (lines.unreadable_pages != 0) {
                out += fmt::format(" {} of {} could not be read.", lines.unreadable_pages, total);
            }
            return out;
        } else {
            const auto n = lines.review.size();
            const auto items = n < 2 ? std::string("1 item needs") : fmt::format("{} items need", n);
            return fmt::format(
                "No problems found, but {} a person to look at {} before this file is sent. {} checked.",
                items, n < 2 ? "it" : "them", read);
        }
    case CheckState::cannot_verify:
        break;
    }
    // Unreadable pages take precedence: when there are any, this sentence is returned and the
    // count of incomplete checks is not mentioned.
    if (lines.unreadable_pages != 0) {
        return fmt::format(
            "Kivora could not read enough of this file to give a result. {} of {} could not be read.",
            lines.unreadable_pages, total);
    }
    out = "Kivora could not complete every check, so it cannot say whether this file is safe to send.";
    if (lines.incomplete_count != 0) {
        out += fmt::format(" {} of the {} checks could not be completed.", lines.incomplete_count,
                           lines.checks_total);
    }
    return out;
}

// Takes the place of summary_for when a sealed report is shown: it speaks of what the report
// records and gives no counts.
std::string_view sealed_summary(CheckState state, bool blocking) {
    switch (state) {
    case CheckState::safe_to_send:
        return "The sealed report records that every check that applies to this file passed, and the file is "
               "unchanged since it was sealed. What was and was not checked is listed below.";
    case CheckState::needs_review:
        return blocking ? "The sealed report records information in this file that a recipient could recover."
                        : "The sealed report records things in this file that need a person to look at them "
                          "before "
                          "it is sent.";
    case CheckState::cannot_verify:
        break;
    }
    return "The sealed report records that Kivora could not complete every check, so it cannot say whether "
           "this file "
           "is safe to send.";
}

// Removes every line that compares equal to an unwanted one, whichever source put it in the list.
void remove_lines(ResultLines& list, const ResultLines& unwanted) {
    std::erase_if(list, [&unwanted](const ResultLine& line) {
        return std::ranges::find(unwanted, line) != unwanted.end();
    });
}

} // namespace

// Only `unsafe` sets blocking. A pass with operator decisions is still needs_review, and
// technical_fail or a value outside the enum ends as cannot_verify.
SealedState sealed_state(OverallStatus overall) {
    switch (overall) {
    case OverallStatus::pass:
        return {CheckState::safe_to_send, false};
    case OverallStatus::pass_with_operator_decisions:
    case OverallStatus::review_required:
        return {CheckState::needs_review, false};
    case OverallStatus::unsafe:
        return {CheckState::needs_review, true};
    case OverallStatus::technical_fail:
        break;
    }
    return {CheckState::cannot_verify, false};
}

// Leaves pagesTotal and pagesRead at their defaults; render_check_summary sets them when page
// counts are known. notChecked starts with the fixed limitation notes, which callers must keep,
// move or replace.
CheckResult new_check_result(const CheckedFile& file, CheckState state, bool blocking, std::string summary) {
    CheckResult result;
    result.state = state;
    result.blocking = blocking;
    result.summary = std::move(summary);
    result.checkedAt = file.checkedAt;
    result.kivoraVersion = file.kivoraVersion;
    result.sha256 = file.sha256;
    result.sizeBytes = file.sizeBytes;
    result.notChecked = check_limitation_notes();
    return result;
}

CheckResult render_check_summary(const CheckedFile& file, CheckState state, bool blocking,
                                 std::uint64_t page_count, std::uint64_t pages_read,
                                 const ReleaseCheckLines& lines) {
    auto result =
        new_check_result(file, state, blocking, summary_for(state, blocking, page_count, pages_read, lines));
    result.pagesTotal = page_count;
    result.pagesRead = pages_read;
    result.checked = lines.checked;
    result.problems = lines.problems;
    result.review = lines.review;
    result.information = lines.information;
    result.decisions = lines.decisions;
    result.reasons = lines.reasons;
    // The final order is the report's own unchecked lines, the none_lines, the reasons and last
    // the limitation notes already in result.notChecked. The list is built apart and then moved
    // in, so those notes are copied before they are overwritten.
    ResultLines not_checked = lines.not_checked;
    not_checked.insert(not_checked.end(), lines.none_lines.begin(), lines.none_lines.end());
    // For cannot_verify the reasons stay in result.reasons alone; in the other states they are
    // repeated here as things not checked.
    if (state != CheckState::cannot_verify) {
        not_checked.insert(not_checked.end(), lines.reasons.begin(), lines.reasons.end());
    }
    not_checked.insert(not_checked.end(), result.notChecked.begin(), result.notChecked.end());
    result.notChecked = std::move(not_checked);
    return result;
}

bool is_recorded_version(std::string_view text) {
    if (text.empty() || text.size() > 64) {
        return false;
    }
    const auto dash = text.find('-');
    auto core = text.substr(0, dash);
    for (int part = 0; part < 3; ++part) {
        const auto dot = core.find('.');
        const auto piece = core.substr(0, dot);
        if (piece.empty() || !std::ranges::all_of(piece, saprel::is_ascii_digit)) {
            return false;
        }
        // The first two parts must be followed by a dot and the third must not. For "1.4" the
        // second part has no dot, so both sides are true and the text is rejected.
        if ((part < 2) == (dot == std::string_view::npos)) {
            return false; // too few or too many parts
        }
        core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
    }
    if (dash == std::string_view::npos) {
        return true;
    }
    // The split was at the first dash, so the suffix may hold more dashes, as in "1.4.0-a-b".
    const auto suffix = text.substr(dash + 1);
    return !suffix.empty() && std::ranges::all_of(suffix, [](char c) {
        return saprel::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
               c == '-';
    });
}

// Returns the none_lines next to the result because they are already merged into notChecked, and
// report_view_sealed_verdict needs them separately to take them out again.
std::pair<CheckResult, ResultLines> render_sealed_report_details(std::string_view report_json,
                                                                 std::span<const std::uint8_t> delivered,
                                                                 const SealedReportFacts& facts) {
    // A report that does not parse is replaced by a default JsonValue, so rendering goes on; the
    // state still comes from facts.overall.
    const JsonValue report = kivora_base::parse_json(report_json).value_or(JsonValue{});

    CheckedFile file;
    // checkedAt is the time the report was created, not the time it is viewed. It stays unset if
    // the text is not a valid RFC 3339 time.
    if (const auto* created = string_member(&report, "created_at")) {
        if (const auto parsed = kivora_base::parse_rfc3339(*created)) {
            file.checkedAt = parsed->canonical();
        }
    }
    if (const auto* version = string_member(member(&report, "provenance"), "kivora_version");
        version != nullptr && is_recorded_version(*version)) {
        file.kivoraVersion = *version;
    }
    // Hash and size are computed from the delivered bytes, not copied from what the report says
    // about them.
    file.sha256 = saprel::sha256_hex(delivered);
    file.sizeBytes = delivered.size();

    // Validated checks, when present, supply both the lines and the page count; otherwise both are
    // read from the report. Keep the two choices on the same condition, since unreadable_pages
    // from one is used to work out the pages read in the other.
    const auto lines = facts.validated_checks ? facts.validated_checks->lines : render_release_checks(report);
    const auto pages = facts.validated_checks
                           ? pages_of(facts.validated_checks->page_count, lines.unreadable_pages)
                           : report_pages(report, lines.unreadable_pages);
    const auto [state, blocking] = sealed_state(facts.overall);
    auto result = render_check_summary(file, state, blocking, pages.count, pages.read, lines);
    note_operator_decisions(result, facts.decision_channel);
    result.detectionProfile = detection_profile_lines(facts.detection_profile);
    result.matterProfile = matter_profile_lines(facts.matter_profile);
    result.ocrLayer = ocr_layer_lines(report);
    note_one_time_key(result, facts.one_time_key);
    return {std::move(result), lines.none_lines};
}

CheckResult report_view_sealed_verdict(std::string_view report_json, std::span<const std::uint8_t> delivered,
                                       const SealedReportFacts& facts) {
    auto [result, none_lines] = render_sealed_report_details(report_json, delivered, facts);
    // Both removals rely on line equality and must run on the merged list. The verify note is
    // added after them and so ends the list.
    remove_lines(result.notChecked, none_lines);
    result.summary = std::string(sealed_summary(result.state, result.blocking));
    remove_lines(result.notChecked, check_limitation_notes());
    result.notChecked.push_back(new_result_line(std::string(verify_note)));
    return result;
}

CheckResult report_view_unverified(std::span<const std::uint8_t> delivered, UnverifiedReason reason) {
    // The two empty fields are checkedAt and kivoraVersion: only the bytes themselves are
    // described here.
    CheckedFile file{{}, {}, saprel::sha256_hex(delivered), delivered.size()};
    auto result =
        new_check_result(file, CheckState::cannot_verify, false,
                         "Kivora could not verify the report sealed into this file, so it cannot say "
                         "whether this file is safe to send.");
    std::string_view line;
    switch (reason) {
    case UnverifiedReason::seal_does_not_verify:
        line = "The file's seal does not verify: the file was changed after it was sealed, or its report was "
               "sealed "
               "with a different key.";
        break;
    case UnverifiedReason::seal_removed:
        line = "The file's seal was removed: it carries a sealed Kivora report but no seal, so it was "
               "re-saved or "
               "changed after it was sealed.";
        break;
    case UnverifiedReason::report_unverifiable:
    // Shares the most general wording with values outside the enum, so `line` is set on every
    // path.
    default:
        line = "The report sealed into this file is not one this version of Kivora can verify, or it does "
               "not match "
               "the file.";
        break;
    }
    result.reasons = {new_result_line(std::string(line))};
    // Assigns rather than appends, which drops the limitation notes set by new_check_result.
    result.notChecked = {new_result_line(std::string(verify_note))};
    return result;
}

} // namespace kivora_seal::report_view
