#include "kivora_lib/production/privilege_log.hpp"

#include "kivora_lib/app.hpp"
#include "kivora_lib/check_commands.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/production/consistency.hpp"
#include "kivora_verify/audit_v2/validate.hpp"
#include "kivora_verify/carried/delivery_summary.hpp"
#include "kivora_verify/carried/seal_summary.hpp"
#include "kivora_verify/report_dispatch.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "saprel/digest.hpp"

namespace kivora_lib::production {

using kivora_base::JsonValue;

namespace {

constexpr std::string_view kNotVerified = "the audit report in this file could not be verified";
constexpr std::string_view kNotVersion2 = "the audit report in this file is not kivora.audit/v2";

} // namespace

std::expected<JsonValue, std::string> privilege_log_rows(std::span<const std::uint8_t> file,
                                                         std::string_view expected_sha256) {
    if (!kivora_seal::production::is_lowercase_hex64(expected_sha256))
        return std::unexpected(std::string("the expected SHA-256 is not 64 lowercase hex characters"));
    if (saprel::sha256_hex(file) != expected_sha256)
        return std::unexpected(
            std::string("this file is not the one the sealed production manifest records"));
    const auto outcome = kivora_verify::verify_sealed_file(file);
    if (kivora_verify::seal_outcome_label(outcome)) return std::unexpected(std::string(kNotVerified));
    auto attachment = kivora_seal::find_attachment(file, kivora_seal::kAuditAttachmentName);
    if (!attachment || !*attachment)
        return std::unexpected(std::string("no single embedded Kivora audit report found in this file"));
    const std::string_view report(reinterpret_cast<const char*>((*attachment)->data()),
                                  (*attachment)->size());
    auto dispatched = kivora_verify::dispatch_audit_report(report);
    if (!dispatched) return std::unexpected(dispatched.error());
    const auto* unread = std::get_if<kivora_verify::UnreadAuditReport>(&*dispatched);
    if (unread == nullptr || unread->schema != "kivora.audit/v2")
        return std::unexpected(std::string(kNotVersion2));
    const auto summary = kivora_verify::summarize_seal_outcome(outcome);
    auto validated =
        kivora_verify::validate_audit_v2(report, summary, file, kivora_seal::audit_v2::ReportMode::release);
    if (!validated) return std::unexpected(std::string(kNotVerified));
    JsonValue rows = JsonValue::array();
    for (const auto& entry : validated->report.entries) {
        JsonValue row = JsonValue::object();
        row.add_member("page", JsonValue(entry.page));
        row.add_member("reason_code", JsonValue(entry.reason_code));
        rows.push_back(std::move(row));
    }
    return rows;
}

void register_privilege_log_command(Dispatcher& commands) {
    commands.register_command("privilege_log_entries", CommandRun::async,
                              [](CommandCall& call) -> CommandResult {
                                  auto path = call.args.path("path");
                                  if (!path) return std::unexpected(path.error());
                                  auto expected = call.args.text("expectedSha256");
                                  if (!expected) return std::unexpected(expected.error());
                                  if (auto allowed = check_read_allowed(call.app, *path); !allowed)
                                      return std::unexpected(allowed.error());
                                  auto work = [&]() -> CommandResult {
                                      auto file = check::read_file_to_check(*path);
                                      if (!file) return std::unexpected(file.error());
                                      auto rows = privilege_log_rows(*file, *expected);
                                      if (!rows) return std::unexpected(rows.error());
                                      return std::move(*rows);
                                  };
                                  return kivora_base::run_guarded("the privilege-log read", work);
                              });
}

} // namespace kivora_lib::production
