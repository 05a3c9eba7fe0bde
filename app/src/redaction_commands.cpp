#include "kivora_lib/redaction_commands.hpp"

#include "base/json_record.hpp"
#include "base/secure_buffer.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/candidate.hpp"
#include "kivora_lib/delivery_commit.hpp"
#include "kivora_lib/delivery_preparation.hpp"
#include "kivora_lib/matter_profiles/fingerprint.hpp"
#include "kivora_lib/native_documents.hpp"
#include "kivora_lib/original_guard.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_lib/qpdf_location.hpp"
#include "kivora_lib/redaction_arguments.hpp"
#include "kivora_lib/timestamp_commands.hpp"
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
    auto common = read_redaction_arguments(args);
    if (!common) return std::unexpected(common.error());
    auto output_path = args.path("outputPath");
    if (!output_path) return std::unexpected(output_path.error());
    auto anchor = args.optional_text("anchorTsaUrl");
    if (!anchor) return std::unexpected(anchor.error());
    DeliveryRequest request;
    auto password = args.optional_text("encryptPassword");
    if (!password) return std::unexpected(password.error());
    request.encrypt_password = std::move(*password);

    // In this order: regions, matter profile, write gate, the opened document.
    if (common->regions.empty()) return std::unexpected(std::string("no redaction regions supplied"));
    if (common->matter_profile) {
        auto facts = matter_profiles::verify_matter_profile_run(call.app.context(), *common->matter_profile);
        if (!facts) return std::unexpected("the matter profile could not be recorded: " + facts.error());
        request.matter_profile = *facts;
    }
    if (auto writable = check_output_path(call.app, *output_path); !writable)
        return std::unexpected(writable.error());
    if (*anchor)
        if (auto server = timestamp_server_confirmed(call.app, **anchor); !server)
            return std::unexpected(server.error());
    const auto qpdf = locate_qpdf();

    move_request_arguments(*common, request);
    request.output_path = *output_path;
    request.anchor_tsa_url = std::move(*anchor);
    return prepare_and_hold(call.app, keystore, request, qpdf);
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
    candidate::register_candidate_commands(commands, keystore);
    commands.register_command(
        "redact_pdf", CommandRun::async,
        [&keystore](CommandCall& call) -> CommandResult { return redact_pdf(call, keystore); });
    commands.register_command("encrypt_pdf", CommandRun::async, [](CommandCall& call) -> CommandResult {
        auto input = call.args.bytes("input");
        if (!input) return std::unexpected(input.error());
        auto password = password_argument(call.args);
        if (!password) return std::unexpected(password.error());
        if (password->text.empty())
            return std::unexpected(std::string("a password is required to password-protect the output"));
        const auto qpdf = locate_qpdf();
        // The encrypted copy is written anew as a whole: no carried seal can verify over it and a carried
        // report would describe other bytes, so every report and seal it carries goes, intact or not.
        auto cleaned = kivora_verify::remove_every_carried_report(*input);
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
    commands.register_command("decrypt_pdf", CommandRun::async, [](CommandCall& call) -> CommandResult {
        auto input = call.args.bytes("input");
        if (!input) return std::unexpected(input.error());
        auto password = password_argument(call.args);
        if (!password) return std::unexpected(password.error());
        auto decrypted = redaction_core::qpdf::qpdf_decrypt(locate_qpdf(), *input, password->text);
        if (!decrypted) return std::unexpected(decrypted.error());
        // The plain copy of a document the user opened is that document, as the user reads it.
        if (auto name = native_document_name(call.app, *input))
            note_native_document(call.app, *decrypted, std::move(*name));
        return CommandAnswer(std::move(*decrypted));
    });
}

} // namespace kivora_lib
