#pragma once
// A sealed check report over a one-page PDF, built by the report builder in presented mode and sealed as
// a JSON document under one-time keys, for the tests of the check-report seal proof and of its publisher.

#include "../../kivora-audit/tests/audit_v2_checks_test_support.hpp"
#include "kivora_audit/audit_v2/applicability_surfaces.hpp"
#include "kivora_audit/audit_v2/build_result.hpp"
#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_seal/seal_v2/json_sealer.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "saprel/digest.hpp"
#include "testing/pdf_builder.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace check_report_fixture {

using Bytes = std::vector<std::uint8_t>;

inline Bytes pdf_saying(std::string_view words) {
    const std::string text =
        kivora_testing::one_page_pdf("BT /F1 24 Tf 72 700 Td (" + std::string(words) + ") Tj ET");
    return Bytes(text.begin(), text.end());
}

// The report text (unsealed) of a clean check of `checked`.
inline std::string check_report_text(const Bytes& checked, const kivora_seal::seal_v2::SealKeys& keys) {
    namespace a2 = kivora_seal::audit_v2;
    namespace sv2 = kivora_seal::seal_v2;
    auto q = checks_test::request(a2::ReportMode::presented);
    const std::string digest = saprel::sha256_hex(saprel::ByteView(checked.data(), checked.size()));
    q.document = {std::nullopt, "presented.pdf", digest, digest};
    q.provenance.build_sha = "unknown";
    q.provenance.decision_channel = a2::DecisionChannel::none; // a check decides nothing
    q.signature = {sv2::seal_key_fingerprint_hex(keys), sv2::format_seal_key_fingerprint(keys), true, true};
    auto built = a2::build_audit_v2_result(checks_test::clean_inspection(), checked, q,
                                           a2::inspect_applicability_surfaces);
    if (!built) throw std::runtime_error("fixture check report: " + built.error());
    return a2::write_audit_document(built->serialize());
}

// The sealed check report of a clean check of `checked`.
inline Bytes sealed_check_report(const Bytes& checked) {
    namespace sv2 = kivora_seal::seal_v2;
    auto keys = sv2::one_time_seal_keys();
    if (!keys) throw std::runtime_error(keys.error());
    const std::string text = check_report_text(checked, *keys);
    const sv2::JsonSealer sealer(std::move(*keys), true,
                                 [](std::span<const std::uint8_t> b, kivora_verify::SealSubject s) {
                                     return kivora_verify::verify_json_seal(b, s);
                                 });
    auto sealed =
        sealer.seal_check_report(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!sealed) throw std::runtime_error(sealed.error());
    return *sealed;
}

} // namespace check_report_fixture
