/*
 * Prepares the version 1 output: engine entries become report entries, the report becomes JSON
 * text, and the PDF goes through qpdf encryption with the given password. The last step returns
 * the encrypted bytes, the report and its text together, so all three belong to the same run.
 */
#include "kivora_audit/audit_v1/classical_output.hpp"

#include "base/json_writer.hpp"
#include "redaction_core/qpdf_password.hpp"

#include <algorithm>

namespace kivora_seal::audit_v1 {

namespace {

// Drops the named members whose value is null.
void drop_null_members(kivora_base::JsonValue& object, std::initializer_list<std::string_view> names) {
    // Both conditions must hold: a null under another name stays, and so does a named member that
    // has a value. The value passed in has to be an object.
    auto& members = object.as_object();
    std::erase_if(members, [&](const kivora_base::JsonMember& m) {
        return m.value.is_null() && std::find(names.begin(), names.end(), m.key) != names.end();
    });
}

} // namespace

// The engine's detail text is carried over only for a failed verification; a passed one drops it.
AuditEntry report_entry(const redaction_core::engine::AuditEntry& entry) {
    AuditEntry out;
    out.page = entry.page;
    out.bbox = {entry.bbox.x, entry.bbox.y, entry.bbox.width, entry.bbox.height};
    out.timestamp = entry.timestamp;
    out.reason_code = entry.reason_code;
    out.verification = entry.verification.passed ? audit_v2::Verification::passed()
                                                 : audit_v2::Verification::failed(entry.verification.detail);
    return out;
}

// Three optional members vanish when null: the top-level signature, and build_sha and
// decision_channel inside provenance. Other nulls, such as a missing qpdf_version, stay in the
// text.
std::string write_audit_v1_report(const AuditReport& report) {
    kivora_base::JsonValue tree = report.serialize();
    drop_null_members(tree, {"signature"});
    for (auto& member : tree.as_object())
        if (member.key == "provenance") drop_null_members(member.value, {"build_sha", "decision_channel"});
    return kivora_base::write_json_pretty(tree);
}

std::expected<ClassicalOutput, std::string>
build_and_embed_audit_report(std::span<const std::uint8_t> pdf, AuditReport report, std::string_view password,
                             const redaction_core::qpdf::QpdfSettings& qpdf,
                             std::vector<std::string>& warnings) {
    // Written before the report is moved into the result below.
    std::string text = write_audit_v1_report(report);
    auto encrypted = redaction_core::qpdf::qpdf_encrypt(qpdf, pdf, password);
    // Comes before the error check, so a leftover folder is reported even when encryption fails.
    // The message goes to the caller's list and not into the report, whose text is already
    // written.
    if (encrypted.leftover_folder)
        warnings.push_back("could not delete the temporary working copy at " +
                           encrypted.leftover_folder->string() +
                           " (overwritten with zeros) — remove it manually if it remains");
    if (!encrypted.bytes) return std::unexpected(encrypted.bytes.error());
    return ClassicalOutput{std::move(*encrypted.bytes), std::move(report), std::move(text)};
}

} // namespace kivora_seal::audit_v1
