/*
 * Ranks check statuses, folds the parts an assessor gathers into one result, and keeps evidence
 * lists and detail texts within fixed limits. An assessor combines its parts first and lays an
 * unproven surface on the finished result afterwards; that step lifts a lower status to
 * technical_fail and leaves unsafe as it is. The functions keep no state of their own, so the
 * assessment or evidence list passed in by reference is the only thing a call changes.
 */
#include "kivora_audit/audit_v2/assessment.hpp"

#include <algorithm>

namespace kivora_seal::audit_v2 {
namespace {

constexpr std::string_view kTruncatedSuffix = " \xE2\x80\xA6 (truncated)";
constexpr std::string_view kObjectGraphText =
    "the file's objects could not all be read unambiguously: the PDF library's view of them may differ from "
    "another reader's, so absence on this surface is not proven";

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

int severity(CheckStatus status) {
    switch (status) {
    case CheckStatus::pass:
    case CheckStatus::not_applicable:
        return 0;
    case CheckStatus::acknowledged:
    case CheckStatus::review_required:
        return 1;
    case CheckStatus::technical_fail:
        return 2;
    case CheckStatus::unsafe:
        return 3;
    }
    // A value outside the enumerators gets the worst rank, so a corrupt status cannot read as a
    // pass.
    return 3;
}

CheckAssessment combine_assessment_parts(std::span<const AssessmentPart> parts) {
    CheckAssessment out;
    // The strict comparison keeps the first of two equally ranked statuses: acknowledged followed
    // by review_required stays acknowledged.
    for (const AssessmentPart& part : parts)
        if (severity(part.status) > severity(out.status)) out.status = part.status;
    if (out.status == CheckStatus::pass) return out;
    std::string detail;
    bool any = false;
    for (const AssessmentPart& part : parts) {
        // A pass part only carries an earlier result, which has no detail.
        if (!part.detail || part.status == CheckStatus::pass) continue;
        if (any) detail += "; ";
        detail += truncate_detail(*part.detail);
        any = true;
    }
    if (any) out.detail = std::move(detail);
    return out;
}

void push_evidence(std::vector<Evidence>& evidence, Evidence item) {
    if (evidence.size() < kEvidenceCap) evidence.push_back(std::move(item));
}

Evidence evidence_item(std::string_view code, std::optional<std::uint64_t> page,
                       std::optional<std::uint64_t> region_index) {
    return Evidence{std::string(code), page, region_index};
}

void push_labels_present_rows(std::vector<Evidence>& evidence,
                              std::span<const std::optional<std::uint64_t>> pages, std::size_t count) {
    for (const auto& page : pages.first(std::min(count, pages.size())))
        evidence.push_back(evidence_item("labels_present", page));
}

std::vector<Evidence> evidence_to_json(std::span<const Evidence> evidence) {
    // The last row is kept for the marker. push_evidence drops items past the cap without a trace,
    // so a list that is exactly full counts as truncated: kEvidenceCap items become kEvidenceCap -
    // 1 and evidence_truncated.
    const std::size_t written = std::min(evidence.size(), kEvidenceCap - 1);
    std::vector<Evidence> out(evidence.begin(), evidence.begin() + static_cast<std::ptrdiff_t>(written));
    if (evidence.size() >= kEvidenceCap) out.push_back(evidence_item("evidence_truncated"));
    return out;
}

std::string cut_at_character(std::string_view text, std::size_t limit, std::string_view suffix) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    // text[cut] is the first byte left out. With a limit of 400 and a three-byte character at
    // bytes 398 to 400, cut moves back to 398 and the whole character goes. The suffix is added
    // beyond the limit.
    while (cut > 0 && is_continuation_byte(text[cut]))
        --cut;
    std::string out(text.substr(0, cut));
    out += suffix;
    return out;
}

std::string truncate_detail(std::string_view text) {
    return cut_at_character(text, kDetailByteLimit, kTruncatedSuffix);
}

void add_unproven_surface(CheckAssessment& assessment, bool flag, std::string_view text,
                          std::string_view code) {
    if (!flag) return;
    const std::string part = truncate_detail(text);
    // Text held by a pass is replaced, since it describes no problem.
    if (assessment.status == CheckStatus::pass || !assessment.detail) {
        assessment.detail = part;
    } else {
        *assessment.detail += "; ";
        *assessment.detail += part;
    }
    if (severity(assessment.status) < severity(CheckStatus::technical_fail))
        assessment.status = CheckStatus::technical_fail;
    push_evidence(assessment.evidence, evidence_item(code));
}

void add_object_graph_surface(CheckAssessment& assessment, bool object_graph_ambiguous) {
    add_unproven_surface(assessment, object_graph_ambiguous, kObjectGraphText, "object_graph_ambiguous");
}

CheckAssessment unclassified_failure_part(const std::optional<std::string>& failure, std::string_view code,
                                          std::string_view sentence) {
    CheckAssessment out;
    if (!failure) return out;
    out.status = CheckStatus::unsafe;
    out.detail = std::string(sentence);
    out.evidence.push_back(evidence_item(code));
    return out;
}

} // namespace kivora_seal::audit_v2
