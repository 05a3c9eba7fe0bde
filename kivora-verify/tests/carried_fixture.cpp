#include "carried_fixture.hpp"

#include "base/json_writer.hpp"
#include "kivora_audit/audit_v2/applicability_surfaces.hpp"
#include "kivora_audit/audit_v2/build_result.hpp"
#include "kivora_audit/audit_v2/built_check.hpp"
#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v2/pdf_sealer.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "seal_fixture.hpp"
// The check battery tests' clean inspection and request, shared rather than copied.
#include "../../kivora-audit/tests/audit_v2_checks_test_support.hpp"
#include "testing/pdf_builder.hpp"

#include "platform/child_process.hpp"
#include <array>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace carried_fixture {

namespace a2 = kivora_seal::audit_v2;
namespace sv2 = kivora_seal::seal_v2;

const sv2::SealKeys& keys() {
    return seal_fixture::keys();
}

const sv2::SealKeys& other_keys() {
    static const sv2::SealKeys derived = [] {
        std::array<std::uint8_t, sv2::kSealSeedSize> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<std::uint8_t>(0x11 + 3 * i);
        auto result = sv2::derive_seal_v2_keys(seed);
        if (!result) throw std::runtime_error("fixture keys");
        return std::move(*result);
    }();
    return derived;
}

Bytes plain_pdf() {
    const std::string text = kivora_testing::one_page_pdf("BT /F1 24 Tf 72 700 Td (Quarterly figures) Tj ET");
    return Bytes(text.begin(), text.end());
}

a2::AuditV2 v2_report(const sv2::SealKeys& recorded, OverallStatus overall) {
    auto q = checks_test::request(a2::ReportMode::release);
    q.document = {std::string("brief.pdf"), "brief-redacted.pdf", std::string(64, 'a'), std::string(64, 'b')};
    q.provenance.build_sha = "unknown";
    q.signature = {sv2::seal_key_fingerprint_hex(recorded), sv2::format_seal_key_fingerprint(recorded), true,
                   false};
    const Bytes delivered = plain_pdf();
    auto built = a2::build_audit_v2_result(checks_test::clean_inspection(), delivered, q,
                                           a2::inspect_applicability_surfaces);
    if (!built) throw std::runtime_error("fixture report: " + built.error());
    a2::AuditV2 r = std::move(*built);
    const auto check = [&](std::string_view id) -> a2::Check& {
        for (auto& c : r.release_check.checks)
            if (c.id == id) return c;
        throw std::runtime_error("fixture check");
    };
    switch (overall) {
    case OverallStatus::pass:
        break;
    case OverallStatus::review_required:
        check("kivora.check.metadata").status = a2::CheckStatus::review_required;
        break;
    case OverallStatus::unsafe:
        check("kivora.check.metadata").status = a2::CheckStatus::unsafe;
        break;
    case OverallStatus::technical_fail:
        check("kivora.check.metadata").status = a2::CheckStatus::technical_fail;
        break;
    case OverallStatus::pass_with_operator_decisions: {
        // An acknowledged residual identifier of a requested detection profile.
        r.release_check.entity_profile_id = "kivora.detector.builtin-all-regions";
        a2::Check& detection = check("kivora.check.detection-profile");
        detection.status = a2::CheckStatus::acknowledged;
        detection.applicability = {a2::ApplicabilityState::applicable,
                                   "report_derived_detection_profile_requested", std::nullopt};
        detection.evidence = {{"detector_residual_identifier", 0, std::nullopt}};
        a2::OperatorDecision decision;
        decision.check_id = detection.id;
        decision.reason_code = "reviewed";
        decision.actor = a2::DecisionChannel::human_desktop;
        decision.decided_at = "2026-01-02T03:04:05Z";
        decision.evidence_count = 1;
        r.release_check.operator_decisions.push_back(decision);
        break;
    }
    }
    r.release_check.overall = a2::derive_overall_status(r.release_check.checks);
    r.all_passed = r.release_check.overall == OverallStatus::pass;
    return r;
}

std::string v2_report_json(const sv2::SealKeys& recorded, OverallStatus overall) {
    return a2::write_audit_document(v2_report(recorded, overall).serialize());
}

std::string v1_report_json(std::string public_key, std::string kivora_version,
                           std::vector<std::string> warnings) {
    kivora_seal::audit_v1::AuditReport r;
    r.created_at = "2024-05-06T07:08:09Z";
    r.all_passed = true;
    r.metadata_scrubbed = true;
    r.provenance.kivora_version = std::move(kivora_version);
    r.provenance.engine_version = "engine-3";
    r.provenance.platform = "linux";
    r.provenance.decision_channel = "human_desktop";
    r.document = {std::string("in.pdf"), "out.pdf", std::string(64, 'c'), std::string(64, 'd'), "whole file"};
    r.region_count = 2;
    r.page_count = 1;
    r.summary_by_reason = {{"name", 2}};
    r.warnings = std::move(warnings);
    r.signature = kivora_seal::audit_v1::SignatureBlock{"ed25519", std::move(public_key), "fp", "whole file"};
    return kivora_base::write_json_compact(r.serialize());
}

std::span<const std::uint8_t> as_span(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Bytes sealed_delivery(const std::string& report, const sv2::SealKeys& sealer) {
    const Bytes plain = plain_pdf();
    auto attached = kivora_seal::attach_file_to_pdf(
        plain, kivora_seal::kAuditAttachmentName, kivora_seal::kAuditAttachmentMime,
        kivora_seal::kAuditAttachmentDescription, as_span(report));
    if (!attached) throw std::runtime_error("fixture attach");
    const sv2::SealFileVerifier verify = [](std::span<const std::uint8_t> file) {
        return kivora_verify::verify_sealed_file(file);
    };
    auto sealed = sv2::embed_report_and_seal({attached->bytes, sealer, as_span(report)}, verify);
    if (!sealed) throw std::runtime_error("fixture seal: " + sv2::mint_error_debug(sealed.error()));
    return std::move(*sealed);
}

const std::string& standard_report() {
    static const std::string report = v2_report_json(keys());
    return report;
}

const Bytes& standard_delivery() {
    static const Bytes delivery = sealed_delivery(standard_report(), keys());
    return delivery;
}

kivora_verify::SealSummary summary_for(const sv2::SealKeys& k, bool valid) {
    return {sv2::seal_key_fingerprint_hex(k), sv2::format_seal_key_fingerprint(k), valid};
}

Bytes replace_once(Bytes bytes, std::string_view from, std::string_view to) {
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    if (at == bytes.end() || from.size() != to.size()) throw std::runtime_error("fixture replace");
    std::copy(to.begin(), to.end(), at);
    return bytes;
}

Run run_tool(const std::vector<std::string>& argv) {
    kivora_platform::ChildOptions options;
    options.program = argv.front();
    options.args.assign(argv.begin() + 1, argv.end());
    options.time_limit = std::chrono::seconds(30);
    auto run = kivora_platform::run_child(options, {});
    if (!run || run->end != kivora_platform::ChildEnd::Exited) return {};
    Run out{run->exit_code, std::string(run->stdout_bytes.begin(), run->stdout_bytes.end())};
    out.out.append(run->stderr_bytes.begin(), run->stderr_bytes.end());
    return out;
}

} // namespace carried_fixture
