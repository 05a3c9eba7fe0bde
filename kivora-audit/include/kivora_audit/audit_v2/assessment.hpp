#pragma once
// How a check's status, detail and evidence are put together: parts combined by severity, evidence capped
// at 60 collected items, details cut to 4,096 bytes, and the add-on for a surface whose absence is not
// proven.

#include "kivora_audit/audit_v2/release_check.hpp"
#include "kivora_audit/audit_v2/words.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::audit_v2 {

// pass and not_applicable 0; acknowledged and review_required 1; technical_fail 2; unsafe 3.
int severity(CheckStatus status);

// One contribution to a check's assessment.
struct AssessmentPart {
    CheckStatus status = CheckStatus::pass;
    std::optional<std::string> detail;
};

struct CheckAssessment {
    CheckStatus status = CheckStatus::pass; // pass, unsafe, review_required or technical_fail
    std::optional<std::string> detail;      // never with pass
    std::vector<Evidence> evidence;         // at most kEvidenceCap items, in the order added

    friend bool operator==(const CheckAssessment&, const CheckAssessment&) = default;
};

inline constexpr std::size_t kEvidenceCap = 60;
inline constexpr std::size_t kDetailByteLimit = 4096;

// The most severe part's status (pass for no parts); the detail the parts' texts, each cut by
// truncate_detail, joined with "; " (none with pass).
CheckAssessment combine_assessment_parts(std::span<const AssessmentPart> parts);

// Adds the item unless the list already holds kEvidenceCap items.
void push_evidence(std::vector<Evidence>& evidence, Evidence item);
Evidence evidence_item(std::string_view code, std::optional<std::uint64_t> page = std::nullopt,
                       std::optional<std::uint64_t> region_index = std::nullopt);
// One {labels_present, page} row for each of the first `count` pages (all when there are fewer).
void push_labels_present_rows(std::vector<Evidence>& evidence,
                              std::span<const std::optional<std::uint64_t>> pages, std::size_t count);

// The written list: at most 59 items, then {"code": "evidence_truncated"} when the list holds 60.
std::vector<Evidence> evidence_to_json(std::span<const Evidence> evidence);

// Text of at most `limit` bytes unchanged; longer text cut at a character start at or below the limit, then
// `suffix`.
std::string cut_at_character(std::string_view text, std::size_t limit, std::string_view suffix);
// Text of at most kDetailByteLimit bytes unchanged; longer text cut at a character start at or below the
// limit, then " … (truncated)".
std::string truncate_detail(std::string_view text);

// When the flag is set: a technical_fail part with the text after the assessment's own, and the code as one
// more evidence item.
void add_unproven_surface(CheckAssessment& assessment, bool flag, std::string_view text,
                          std::string_view code);

// The object-graph add-on: the file's objects could not all be read unambiguously.
void add_object_graph_surface(CheckAssessment& assessment, bool object_graph_ambiguous);

// A failure: unsafe with the sentence and the code as the only item; none: pass with no evidence.
CheckAssessment unclassified_failure_part(const std::optional<std::string>& failure, std::string_view code,
                                          std::string_view sentence);

} // namespace kivora_seal::audit_v2
