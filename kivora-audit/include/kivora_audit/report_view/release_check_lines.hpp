#pragma once
// The lines a reader sees for the release check of a version 2 report: one sentence for each kind of
// evidence a check lists, placed by the check's status, one line for each area of the file that was
// checked or does not occur, and the counts the summary sentences need.

#include "base/json.hpp"
#include "kivora_audit/report_view/check_result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::report_view {

struct ReleaseCheckLines {
    ResultLines checked;     // areas checked and passed
    ResultLines reasons;     // lines of checks that did not complete
    ResultLines problems;    // lines of unsafe checks
    ResultLines review;      // lines of checks that need review
    ResultLines information; // information sentences of any check
    ResultLines decisions;   // one line per acknowledged check
    ResultLines none_lines;  // areas that do not occur in the file
    ResultLines not_checked; // passing checks on areas too small to search
    std::uint64_t unreadable_pages = 0;
    std::uint64_t checks_total = 0;
    std::uint64_t not_applicable_count = 0;
    std::uint64_t unsafe_count = 0;
    std::uint64_t incomplete_count = 0;

    friend bool operator==(const ReleaseCheckLines&, const ReleaseCheckLines&) = default;
};

// The line of the area of hidden layers, embedded files and comments when all three checks passed. The
// embedded-files check passes over the program's own report and seal attachments, which a sealed output
// always carries; a page of such an output names them instead (the HTML audit page does).
inline constexpr std::string_view kHiddenContentPassedLine = "No hidden layers, embedded files or comments";

// One evidence item of a check as the lines read it.
struct ReleaseCheckItem {
    std::string code;
    std::optional<std::uint64_t> page;
    std::optional<std::uint64_t> region;
};

// One check of the release check as the lines read it: its id, its status word and its evidence items.
struct ReleaseCheckRow {
    std::string id;
    std::string status;
    std::vector<ReleaseCheckItem> evidence;
};

// The lines of the checks in their recorded order, of a report of `page_count` pages.
ReleaseCheckLines render_release_checks(std::span<const ReleaseCheckRow> checks, std::uint64_t page_count);

// Reads the report leniently: missing members and members of another kind give empty values.
ReleaseCheckLines render_release_checks(const kivora_base::JsonValue& report);

} // namespace kivora_seal::report_view
