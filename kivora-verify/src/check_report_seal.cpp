#include "kivora_verify/check_report_seal.hpp"

#include "base/json.hpp"
#include "kivora_seal/seal_v2/tail.hpp"
#include "kivora_verify/audit_v2/read.hpp"
#include "kivora_verify/audit_v2/validate.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "kivora_verify/v1.hpp"
#include "saprel/digest.hpp"

#include <algorithm>
#include <string_view>

namespace kivora_verify {

std::expected<ValidatedAuditV2, std::string> verify_check_report_seal(std::span<const std::uint8_t> report,
                                                                      std::span<const std::uint8_t> file) {
    namespace sv2 = kivora_seal::seal_v2;
    const std::string no_seal = "the check report carries no seal";
    std::string_view text;
    sv2::SealOutcome outcome;
    if (auto v2 = verify_json_seal(report, SealSubject::CheckReport)) {
        if (v2->state != SealV2State::Valid)
            return std::unexpected("the check report's seal does not verify: " + v2->message.value_or(""));
        auto tail = sv2::parse_seal_v2_tail(report);
        if (!tail) return std::unexpected(std::string("the check report's seal has no tail"));
        text = audit_v2::report_text(report.first(std::min<std::size_t>(tail->region_offset, report.size())));
        outcome = sv2::V2Seal{std::move(*v2)};
    } else {
        auto v1 = v1::verify_seal_v1(report);
        if (!v1) return std::unexpected(no_seal);
        const std::string_view whole = audit_v2::report_text(report);
        const auto marker = whole.rfind("\n%%KIVORA-SEAL v1 ");
        if (marker == std::string_view::npos) return std::unexpected(no_seal);
        text = whole.substr(0, marker);
        outcome = sv2::V1Seal{std::move(*v1)};
    }
    const auto summary = summarize_seal_outcome(outcome);
    auto validated = validate_audit_v2(text, summary, file, kivora_seal::audit_v2::ReportMode::presented);
    if (!validated) return std::unexpected(validated.error());

    auto json = kivora_base::parse_json(text);
    if (!json) return std::unexpected("parse check report: " + json.error().text);
    const std::string digest = saprel::sha256_hex(saprel::ByteView(file.data(), file.size()));
    const kivora_base::JsonValue* document = json->find("document");
    auto names_file = [&](std::string_view member) {
        const kivora_base::JsonValue* value = document ? document->find(member) : nullptr;
        return value && value->is_string() && value->as_string() == digest;
    };
    if (!names_file("input_sha256") || !names_file("inspected_content_sha256"))
        return std::unexpected(std::string("the check report describes a different file"));
    return validated;
}

} // namespace kivora_verify
