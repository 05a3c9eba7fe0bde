#include "kivora_lib/redaction_commands.hpp"

#include "base/json_record.hpp"
#include "base/secure_buffer.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/delivery_commit.hpp"
#include "kivora_lib/delivery_preparation.hpp"
#include "kivora_lib/matter_profiles/fingerprint.hpp"
#include "kivora_lib/original_guard.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_lib/qpdf_location.hpp"
#include "kivora_verify/carried/carried_report.hpp"
#include "platform/data_folders.hpp"
#include "redaction_core/qpdf_password.hpp"

namespace kivora_lib {

namespace {

using kivora_base::JsonValue;

// A password argument, overwritten with zeros (its whole capacity) when it goes.
struct Password {
    std::string text;
    Password() = default;
    Password(Password&& other) noexcept : text(std::move(other.text)) {}
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    ~Password() { kivora_base::secure_wipe(text.data(), text.capacity()); }
};

CommandResult redact_pdf(CommandCall& call, kivora_platform::Keystore& keystore) {
    const ArgReader& args = call.args;
    DeliveryRequest request;
    auto input = args.bytes("input");
    if (!input) return std::unexpected(input.error());
    auto output_path = args.path("outputPath");
    if (!output_path) return std::unexpected(output_path.error());
    auto source = args.optional_text("sourceFilename");
    if (!source) return std::unexpected(source.error());
    auto regions_value = args.record_list("regions");
    if (!regions_value) return std::unexpected(regions_value.error());
    auto regions = read_regions(*regions_value);
    if (!regions) return std::unexpected(args.refusal("regions", regions.error().text));
    auto draw_box = args.boolean("drawBox");
    if (!draw_box) return std::unexpected(draw_box.error());
    auto preserve = args.boolean("preserveMetadata");
    if (!preserve) return std::unexpected(preserve.error());
    auto remove_labels = args.optional_boolean("removeLabels");
    if (!remove_labels) return std::unexpected(remove_labels.error());
    auto anchor = args.optional_text("anchorTsaUrl");
    if (!anchor) return std::unexpected(anchor.error());
    auto password = args.optional_text("encryptPassword");
    if (!password) return std::unexpected(password.error());
    request.encrypt_password = std::move(*password);
    auto labels_value = args.optional_value("labels");
    if (!labels_value) return std::unexpected(labels_value.error());
    auto labels = read_labels(*labels_value ? &**labels_value : nullptr);
    if (!labels) return std::unexpected(args.refusal("labels", labels.error().text));
    auto profile_value = args.optional_value("matterProfile");
    if (!profile_value) return std::unexpected(profile_value.error());
    std::optional<matter_profiles::MatterProfileRunRequest> profile;
    if (*profile_value) {
        auto decoded = kivora_base::decode_json<matter_profiles::MatterProfileRunRequest>(**profile_value);
        if (!decoded) return std::unexpected(args.refusal("matterProfile", decoded.error().text));
        profile = std::move(*decoded);
    }

    // In this order: regions, matter profile, write gate, the opened document.
    if (regions->empty()) return std::unexpected(std::string("no redaction regions supplied"));
    if (profile) {
        auto facts = matter_profiles::verify_matter_profile_run(call.app.context(), *profile);
        if (!facts) return std::unexpected("the matter profile could not be recorded: " + facts.error());
        request.matter_profile = *facts;
    }
    ApprovedWritePaths* write = approved_write_paths(call.app);
    if (!write) return std::unexpected(std::string("approved-write-paths state poisoned"));
    if (auto allowed = check_write_allowed(*write, *output_path); !allowed)
        return std::unexpected(allowed.error());
    if (auto guarded = guard_not_original(approved_read_paths(call.app), *output_path); !guarded)
        return std::unexpected(guarded.error());
    const auto qpdf = locate_qpdf();

    request.input = std::move(*input);
    request.regions = std::move(*regions);
    request.labels = std::move(*labels);
    request.source_filename = std::move(*source);
    request.draw_box = *draw_box;
    request.preserve_metadata = *preserve;
    request.remove_labels = remove_labels->value_or(false);
    request.output_path = *output_path;
    request.anchor_tsa_url = std::move(*anchor);
    auto delivery = prepare_delivery(
        request, qpdf,
        installation_keys(keystore, kivora_platform::app_data_dir(call.app.context().product.identifier)));
    if (!delivery) return std::unexpected(delivery.error());
    DeliverySummary summary = delivery->summary;
    auto id = pending_delivery::register_pending_delivery(call.app, std::move(*delivery));
    if (!id) return std::unexpected(id.error());
    auto answer = kivora_base::parse_json(write_delivery_answer(*id, summary));
    if (!answer) return std::unexpected(std::string("internal error: the answer could not be written"));
    return std::move(*answer);
}

std::expected<Password, std::string> password_argument(const ArgReader& args) {
    auto text = args.text("password");
    if (!text) return std::unexpected(text.error());
    Password password;
    password.text = std::move(*text);
    return password;
}

} // namespace

void register_redaction_commands(Dispatcher& commands, kivora_platform::Keystore& keystore) {
    pending_delivery::register_pending_delivery_commands(commands);
    register_commit_delivery(commands);
    commands.register_command(
        "redact_pdf", CommandRun::sync,
        [&keystore](CommandCall& call) -> CommandResult { return redact_pdf(call, keystore); });
    commands.register_command("encrypt_pdf", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        auto input = call.args.bytes("input");
        if (!input) return std::unexpected(input.error());
        auto password = password_argument(call.args);
        if (!password) return std::unexpected(password.error());
        if (password->text.empty())
            return std::unexpected(std::string("a password is required to password-protect the output"));
        const auto qpdf = locate_qpdf();
        auto cleaned = kivora_verify::remove_carried_report(*input);
        if (!cleaned) return std::unexpected(cleaned.error());
        auto encrypted = redaction_core::qpdf::qpdf_encrypt(qpdf, cleaned->bytes, password->text);
        if (encrypted.leftover_folder)
            return std::unexpected("could not delete the temporary working copy at " +
                                   encrypted.leftover_folder->string() +
                                   " (overwritten with zeros) — remove it manually; nothing was saved");
        if (!encrypted.bytes) return std::unexpected(encrypted.bytes.error());
        Bytes answer;
        answer.reserve(encrypted.bytes->size() + 1);
        answer.push_back(cleaned->removed ? 1 : 0);
        answer.insert(answer.end(), encrypted.bytes->begin(), encrypted.bytes->end());
        return CommandAnswer(std::move(answer));
    });
    commands.register_command("decrypt_pdf", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        auto input = call.args.bytes("input");
        if (!input) return std::unexpected(input.error());
        auto password = password_argument(call.args);
        if (!password) return std::unexpected(password.error());
        auto decrypted = redaction_core::qpdf::qpdf_decrypt(locate_qpdf(), *input, password->text);
        if (!decrypted) return std::unexpected(decrypted.error());
        return CommandAnswer(std::move(*decrypted));
    });
}

} // namespace kivora_lib
