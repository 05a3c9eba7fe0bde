/*
 * Three commands over the bytes of a PDF: check its audit report, export a certificate built from
 * that report, and inspect its PAdES signature. Each reads its arguments first and returns the
 * first error it meets as the command's error. Only export_certificate writes to a path the caller
 * names, so only it passes the write gates and updates the record of files written in this run.
 */
#include "kivora_lib/verify_commands.hpp"

#include "kivora_lib/app.hpp"
#include "kivora_lib/held_destination.hpp"
#include "kivora_lib/original_guard.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/qpdf_location.hpp"
#include "kivora_lib/usage_log.hpp"
#include "kivora_lib/write_file_bytes.hpp"
#include "kivora_publish/output_kinds.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_verify/audit_certificate.hpp"
#include "kivora_verify/carried/audit_verification_json.hpp"
#include "kivora_verify/carried/delivery_summary.hpp"
#include "kivora_verify/signature/inspection.hpp"

#include <optional>
#include <span>

namespace kivora_lib {

namespace {

CommandResult verify_audit(CommandCall& call) {
    auto pdf = call.args.bytes("pdf");
    if (!pdf) return std::unexpected(pdf.error());
    auto source = call.args.optional_bytes("sourceInput");
    if (!source) return std::unexpected(source.error());
    std::optional<std::span<const std::uint8_t>> source_bytes;
    // The span borrows the bytes that source holds, so source must outlive the verify call.
    // Without sourceInput the optional stays empty.
    if (*source) source_bytes = std::span<const std::uint8_t>(**source);
    auto verification = kivora_verify::verify_audit_file(*pdf, source_bytes);
    if (!verification) return std::unexpected(verification.error());
    // The usage event needs both a report and an output hash; the answer goes back to the caller
    // either way.
    if (verification->found_report && !verification->output_sha256.empty())
        log_funnel_event({funnel_timestamp(), "verifier_used", verification->output_sha256});
    return kivora_verify::audit_verification_json(*verification);
}

CommandResult export_certificate(CommandCall& call) {
    auto pdf = call.args.bytes("pdf");
    if (!pdf) return std::unexpected(pdf.error());
    auto path = call.args.path("outputPath");
    if (!path) return std::unexpected(path.error());
    // The path gates run before any certificate work, so a refused path costs nothing and leaves
    // the destination untouched.
    ApprovedWritePaths* write = approved_write_paths(call.app);
    if (!write) return std::unexpected(std::string("approved-write-paths state poisoned"));
    if (auto allowed = check_write_allowed(*write, *path); !allowed) return std::unexpected(allowed.error());
    if (auto guarded = guard_verified_output(*write, *path); !guarded)
        return std::unexpected(guarded.error());
    if (auto original = guard_not_original(approved_read_paths(call.app), *path); !original)
        return std::unexpected(original.error());
    const auto report = kivora_seal::find_audit_attachment(*pdf);
    if (!report) return std::unexpected(std::string(kivora_verify::kCertificateNoReport));
    auto certificate = kivora_verify::build_audit_certificate(*pdf, *report);
    if (!certificate) return std::unexpected(certificate.error());
    // Chosen before publishing, because note_session_written below changes the answer. For a path
    // with no approval of its own, a first export gets NeverReplace; a second gets Replace, as
    // long as the file is still the one this run wrote.
    const auto mode = replace_mode_for(call.app, *path);
    auto target = publish_target(approved_read_paths(call.app), *write, *path);
    if (!target) return std::unexpected(target.error());
    if (auto published = publish_at(std::move(*target),
                                    [&](auto&& destination) {
                                        return kivora_publish::publish_audit_certificate(
                                            std::move(destination), *certificate, mode);
                                    });
        !published)
        return std::unexpected(published.error());
    // Reached only after a successful publish, so a failed export approves no sidecars. The
    // session note must also come after it: the file is keyed by its volume, index and change
    // time, which are read from the file now at the path.
    approve_output_sidecars(*write, *path);
    note_session_written(call.app, *path);
    return kivora_base::JsonValue(nullptr);
}

// The PAdES signature of the given bytes, judged in place: nothing is written but qpdf's temporary copy,
// which is removed, and no usage event is recorded.
CommandResult verify_signature(CommandCall& call) {
    auto pdf = call.args.bytes("pdf");
    if (!pdf) return std::unexpected(pdf.error());
    kivora_verify::signature::InspectionOptions options;
    options.qpdf = locate_qpdf();
    auto inspection = kivora_verify::signature::inspect_pades_signature(*pdf, options);
    if (!inspection) return std::unexpected(inspection.error());
    return kivora_verify::signature::signature_inspection_json(*inspection);
}

} // namespace

void register_verify_commands(Dispatcher& commands) {
    // Sync commands run one at a time on the main thread, where checking a large PDF would hold up
    // the rest; these run async instead.
    commands.register_command("verify_audit", CommandRun::async, verify_audit);
    commands.register_command("export_certificate", CommandRun::async, export_certificate);
    commands.register_command("verify_signature", CommandRun::async, verify_signature);
}

} // namespace kivora_lib
