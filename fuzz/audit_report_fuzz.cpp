// The audit report readers the verification views call: the intake that tells the report's version from
// its envelope, the version 1 reader, and the summary a view shows of a carried report under a seal. The
// input is the report, optionally followed by the separator line and the delivered file's bytes.
//
// A version 1 report that reads is written again and reads back as the same report; the summary fails
// exactly when the intake does, with its text; and under no seal, or a seal that does not hold over the
// whole file, no summary trusts the report's verdict (no "Safe to Send", no passed version 1 report, and
// the caveat on reliance always given).
#include "kivora_audit/audit_v1/classical_output.hpp"
#include "kivora_verify/audit_v2/read.hpp"
#include "kivora_verify/carried/delivery_summary.hpp"
#include "kivora_verify/report_dispatch.hpp"
#include "report_and_file.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace {

namespace a1 = kivora_seal::audit_v1;
using kivora_verify::AuditVerification;
using kivora_verify::SealSummary;

void check(bool ok) {
    if (!ok) std::abort();
}

bool trusts_verdict(const AuditVerification& v) {
    return v.seal_valid || v.all_passed || !v.reliance_not_safe ||
           v.user_verdict == kivora_verify::CheckState::safe_to_send;
}

bool warns_unverified(const AuditVerification& v) {
    return std::find(v.warnings.begin(), v.warnings.end(), kivora_verify::kWarnSealInvalid) !=
           v.warnings.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [report, delivered] = kivora_fuzz::split_report_and_file(data, size);

    const auto intake = kivora_verify::dispatch_audit_report(report);
    std::optional<std::string> key;
    if (intake) {
        if (const auto* v1 = std::get_if<a1::AuditReport>(&*intake)) {
            const std::string written = a1::write_audit_v1_report(*v1);
            const auto again = kivora_verify::dispatch_audit_report(written);
            check(again.has_value());
            const auto* back = std::get_if<a1::AuditReport>(&*again);
            check(back != nullptr && *back == *v1);
            check(a1::write_audit_v1_report(*back) == written);
            if (v1->signature) key = v1->signature->public_key;
        } else if (auto v2_key = kivora_verify::audit_v2::read_report_key(report)) {
            key = *v2_key;
        }
    } else {
        check(!intake.error().empty());
    }

    // No seal, a seal that does not hold over the whole file, and a whole-file seal under the report's key.
    const std::optional<SealSummary> seals[] = {
        std::nullopt,
        SealSummary{key.value_or(""), "aa:bb", false},
        SealSummary{key.value_or(""), "aa:bb", true},
    };
    for (const auto& seal : seals) {
        const auto summary = kivora_verify::summarise_sealed_delivery(report, delivered, delivered, seal);
        check(summary.has_value() == intake.has_value());
        if (!summary) {
            check(summary.error() == intake.error());
            continue;
        }
        check(summary->found_report && summary->report_schema.has_value());
        const bool holds = seal && seal->whole_file_valid;
        if (!holds) check(!trusts_verdict(*summary));
        if (std::holds_alternative<a1::AuditReport>(*intake) && !summary->seal_valid)
            check(warns_unverified(*summary) && !summary->all_passed);
        if (summary->user_verdict == kivora_verify::CheckState::safe_to_send)
            check(!summary->reliance_not_safe);
    }
    return 0;
}
