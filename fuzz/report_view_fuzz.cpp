// The check view of any report text: it never fails, every page it shows is numbered from 1, the counts
// agree with one another and the sealed verdict always ends with the verify note.
#include "kivora_audit/report_view/check_view.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace kivora_seal::report_view;

void check(bool ok) {
    if (!ok) std::abort();
}

void check_pages(const ResultLines& lines) {
    for (const auto& line : lines) {
        check(!line.text.empty());
        if (line.pages) {
            for (auto page : *line.pages)
                check(page >= 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SealedReportFacts facts;
    facts.overall = static_cast<kivora_seal::audit_v2::OverallStatus>(size % 5);
    facts.one_time_key = (size & 1U) != 0;
    auto [result, none_lines] = render_sealed_report_details(text, {data, size}, facts);
    for (const auto* list :
         {&result.checked, &result.notChecked, &result.problems, &result.review, &result.information,
          &result.decisions, &result.reasons, &result.ocrLayer, &none_lines}) {
        check_pages(*list);
    }
    check(!result.summary.empty() && result.pagesRead <= result.pagesTotal && result.sizeBytes == size);

    auto parsed = kivora_base::parse_json(text);
    if (parsed) {
        const auto lines = render_release_checks(*parsed);
        check(lines.unsafe_count + lines.incomplete_count + lines.not_applicable_count <= lines.checks_total);
    }
    const auto verdict = report_view_sealed_verdict(text, {data, size}, facts);
    check(!verdict.notChecked.empty() &&
          verdict.notChecked.back().text.starts_with("Verify does not re-run"));
    return 0;
}
