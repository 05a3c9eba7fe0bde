#pragma once
// The check result the front end shows for a file: a state, a summary and lists of lines, each line a
// sentence with the pages (numbered from 1) and redaction regions it refers to.

#include "base/json.hpp"
#include "kivora_audit/audit_v2/records.hpp"
#include "kivora_audit/audit_v2/words.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::report_view {

enum class CheckState : std::uint8_t { safe_to_send, needs_review, cannot_verify };

std::string_view check_state_word(CheckState state);

struct ResultLine {
    std::string text;
    std::optional<std::vector<std::uint64_t>> pages; // numbered from 1
    std::optional<std::vector<std::uint64_t>> regions;

    friend bool operator==(const ResultLine&, const ResultLine&) = default;
};

using ResultLines = std::vector<ResultLine>;

struct CheckResult {
    CheckState state = CheckState::cannot_verify;
    bool blocking = false;
    std::string summary;
    std::uint64_t pagesTotal = 0;
    std::uint64_t pagesRead = 0;
    ResultLines checked;
    ResultLines notChecked;
    ResultLines problems;
    ResultLines review;
    ResultLines information;
    ResultLines decisions;
    ResultLines reasons;
    ResultLines decidedBy;
    ResultLines detectionProfile;
    ResultLines matterProfile;
    ResultLines ocrLayer;
    ResultLines sealKey;
    std::string checkedAt;
    std::string kivoraVersion;
    std::string sha256;
    std::uint64_t sizeBytes = 0;
    bool canWrite = false;
    std::optional<std::string> producer;
    std::optional<audit_v2::DecisionChannel> decisionChannel;

    friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

ResultLine new_result_line(std::string text, std::optional<std::vector<std::uint64_t>> pages = std::nullopt);

// The two fixed notes on what no check covers.
ResultLines check_limitation_notes();

// The ids of `ids`, in their order, that equal the `id` of some check of the report's release check (none
// when the report has no release check or its `checks` is not a list).
std::vector<std::string_view> listed_check_ids(std::span<const std::string_view> ids,
                                               const kivora_base::JsonValue& report);
// The first of them.
std::optional<std::string_view> find_listed_check_id(std::span<const std::string_view> ids,
                                                     const kivora_base::JsonValue& report);

// A report entry's reason code and its page as the views keep it.
struct EntryPage {
    std::string reason_code;
    std::uint32_t page = 0;
    friend bool operator==(const EntryPage&, const EntryPage&) = default;
};
// The entries' pages as 32-bit numbers; the whole conversion fails with "entry page is out of range" at the
// first page beyond them.
std::expected<std::vector<EntryPage>, std::string>
convert_entry_pages(std::span<const audit_v2::Entry> entries);

} // namespace kivora_seal::report_view
