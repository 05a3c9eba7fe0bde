#include "probe_check.hpp"

#include "probe_io.hpp"

#include "base/json_writer.hpp"
#include "kivora_audit/audit_v2/applicability_surfaces.hpp"
#include "kivora_audit/audit_v2/build_result.hpp"
#include "kivora_audit/report_view/check_result.hpp"
#include "kivora_seal/check/check_report.hpp"
#include "kivora_verify/carried/delivery_summary.hpp"
#include "redaction_core/inspect/battery.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/digest.hpp"
#include "saprel/document.hpp"

#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>

namespace {

namespace a2 = kivora_seal::audit_v2;
using kivora_base::json_quote;

int refuse(const std::string& text) {
    std::cout << "{\"error\":" << json_quote(text) << "}\n";
    return 0;
}

} // namespace

int probe_check(const char* path) {
    const std::optional<std::string> bytes = read_probe_file(path);
    if (!bytes) return refuse(std::string("cannot read ") + path);
    // The program's check asks this first: an unreadable file, or one without pages, gets its reason and no
    // result. An encrypted file that opens with the empty password is still checked here (the program asks
    // for a copy without a password first), so that the battery is tried on it.
    const auto admitted = kivora_seal::check::check_admission(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!admitted && admitted.error() != kivora_seal::check::kReasonEncrypted)
        return refuse(std::string(admitted.error()));
    auto doc = saprel::load_pdf_bounded(*bytes);
    if (!doc) return refuse(doc.error().message());
    const redaction_core::inspect::BatteryOutcome outcome = redaction_core::inspect::inspect_residual_content(
        *bytes, *doc, redaction_core::inspect::InspectionInput{}, {}, false, false, nullptr);
    if (const auto* failed = outcome.scan_failed()) return refuse(failed->error.message);
    const redaction_core::inspect::InspectionReport* report = outcome.report();
    if (report == nullptr) return refuse("the inspection was cancelled");

    const std::string digest = saprel::sha256_hex(*bytes);
    a2::AuditV2Request request;
    request.page_count = saprel::page_map(*doc).size();
    request.created_at = "1970-01-01T00:00:00Z";
    request.document.output_filename = std::filesystem::path(path).filename().string();
    request.document.input_sha256 = digest;
    request.document.inspected_content_sha256 = digest;
    request.provenance.kivora_version = "probe";
    request.provenance.engine_version = "probe";
    request.provenance.platform = "linux";
    request.provenance.build_sha = "probe";
    request.profile_id = "probe";
    request.mode = a2::ReportMode::presented;
    const std::span<const std::uint8_t> delivered(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                                  bytes->size());
    auto built = a2::build_audit_v2_result(*report, delivered, request, a2::inspect_applicability_surfaces);
    if (!built) return refuse(built.error());

    const a2::ReleaseCheck& release = built->release_check;
    std::string out = "{\"overall\":" + json_quote(a2::word(release.overall)) + ",\"user_verdict\":" +
                      json_quote(kivora_seal::report_view::check_state_word(
                          kivora_verify::verdict_of(release.overall))) +
                      ",\"checks\":[";
    for (std::size_t i = 0; i < release.checks.size(); ++i) {
        const a2::Check& check = release.checks[i];
        if (i != 0) out += ",";
        out += "{\"id\":" + json_quote(check.id) + ",\"status\":" + json_quote(a2::word(check.status)) +
               ",\"detail\":" + (check.detail ? json_quote(*check.detail) : std::string("null")) +
               ",\"evidence\":[";
        for (std::size_t k = 0; k < check.evidence.size(); ++k)
            out += (k != 0 ? "," : "") + json_quote(check.evidence[k].code);
        out += "]}";
    }
    std::cout << out << "]}\n";
    return 0;
}
