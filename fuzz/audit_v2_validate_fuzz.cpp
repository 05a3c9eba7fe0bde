// Validation of version 2 reports: any report, over any delivered file, is either refused with one
// non-empty sentence or validated; a validated report's recomputed overall status is the one it records,
// and validating it again gives the same answer. The input is the report, optionally followed by the
// separator line and the delivered file's bytes. The seal summary names the key the report records, so
// that inputs get past the trust decision into the report's own rules.
#include "kivora_verify/audit_v2/read.hpp"
#include "kivora_verify/audit_v2/validate.hpp"
#include "report_and_file.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [report, delivered] = kivora_fuzz::split_report_and_file(data, size);
    std::optional<kivora_verify::SealSummary> summary;
    if (auto key = kivora_verify::audit_v2::read_report_key(report))
        summary = kivora_verify::SealSummary{*key, "", true};
    for (auto mode :
         {kivora_seal::audit_v2::ReportMode::release, kivora_seal::audit_v2::ReportMode::presented}) {
        auto validated = kivora_verify::validate_audit_v2(report, summary, delivered, mode);
        if (!validated) {
            check(!validated.error().empty());
            continue;
        }
        check(validated->overall == validated->report.release_check.overall);
        check(validated->report.all_passed ==
              (validated->overall == kivora_seal::audit_v2::OverallStatus::pass));
        auto again = kivora_verify::validate_audit_v2(report, summary, delivered, mode);
        check(again.has_value() && again->overall == validated->overall);
    }
    return 0;
}
