#include "kivora_lib/production/output_attachments.hpp"

#include "kivora_verify/carried/carried_report.hpp"
#include "redaction_core/inspect/attachments.hpp"
#include "redaction_core/inspect/object_walks.hpp"
#include "saprel/bounded_load.hpp"

namespace kivora_lib::production {

bool check_output_attachments(std::span<const std::uint8_t> pdf) {
    auto doc = saprel::load_pdf_bounded(pdf);
    if (!doc) return false;
    const kivora_verify::SealAttachmentConsistency own = kivora_verify::seal_attachment_consistent(pdf);
    const std::vector<std::string> allowlist =
        redaction_core::inspect::own_attachment_allowlist(own.region_consistent, own.trusted_report);
    return redaction_core::inspect::check_attachments_clean(*doc, allowlist).has_value();
}

void register_output_attachment_command(Dispatcher& commands) {
    commands.register_command(
        "output_attachments_clean", CommandRun::async, [](CommandCall& call) -> CommandResult {
            auto pdf = call.args.bytes("pdf");
            if (!pdf) return std::unexpected(pdf.error());
            auto work = [&]() -> std::expected<bool, std::string> { return check_output_attachments(*pdf); };
            // A check that died answers like one that failed.
            const auto clean = kivora_base::run_guarded("checking the output's attachments", work);
            return kivora_base::JsonValue(clean.value_or(false));
        });
}

} // namespace kivora_lib::production
