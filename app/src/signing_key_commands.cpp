#include "kivora_lib/signing_key_commands.hpp"

#include "base/json_record.hpp"
#include "base/json_texts.hpp"
#include "base/secure_buffer.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/held_destination.hpp"
#include "kivora_lib/message_box.hpp"
#include "kivora_lib/native_documents.hpp"
#include "kivora_lib/original_guard.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/signing_commands.hpp"
#include "kivora_lib/timestamp_commands.hpp"
#include "kivora_lib/user_actions.hpp"
#include "kivora_lib/write_file_bytes.hpp"
#include "kivora_publish/output_kinds.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "kivora_seal/signing_identity_store.hpp"
#include "platform/data_folders.hpp"

#include <chrono>

namespace kivora_lib {

using kivora_base::JsonValue;
namespace seal_v2 = kivora_seal::seal_v2;

namespace {

seal_v2::DataFolder data_folder(const CommandCall& call) {
    return kivora_platform::app_data_dir(call.app.context().product.identifier);
}

JsonValue optional_text_json(const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue(nullptr);
}

// A change of the user's keys is made only for a click or key press the window saw, and only once the user
// confirmed it in a box the program shows itself. The answer is false when the user declined.
std::expected<bool, std::string> key_change_confirmed(CommandCall& call, MessageBoxRequest question) {
    if (!take_user_action(call.app, call.received_at)) return std::unexpected(std::string(no_user_action_refusal));
    return confirm_natively(call.app, question);
}

const MessageBoxRequest import_question{
    "Import this signing certificate?",
    "Kivora will sign documents with this certificate and its private key, which it stores in the system "
    "keyring. A certificate imported before is replaced.",
    {"Import", "Cancel"}};
const MessageBoxRequest create_question{
    "Create a new signing key?",
    "From now on, Kivora seals documents with a new key, and the fingerprint shown on every seal changes. "
    "Documents you already sealed keep verifying: each seal carries its own public key.",
    {"Create new key", "Cancel"}};
const MessageBoxRequest remove_question{
    "Remove the signing keys stored on this machine?",
    "This permanently deletes the seal-signing key and the PAdES signing key from the system keyring. A new "
    "seal key is generated automatically the next time you redact a document. If you imported a signing "
    "certificate, you will need to re-import it before signing again. This cannot be undone.",
    {"Remove signing keys", "Cancel"}};

constexpr std::chrono::minutes sign_choice_lifetime{10};
constexpr std::string_view sign_not_chosen_refusal =
    "sign refused: choose where the signed copy goes in the save dialog first";
constexpr std::string_view sign_not_native_refusal =
    "sign refused: only the document as it was opened, or a copy Kivora produced, can be signed; save the "
    "changes, open the saved copy and sign that";

MessageBoxRequest sign_question(const std::string& document, const std::string& output) {
    return {"Sign this document?",
            "Kivora will sign this document with your signing certificate:\n\n" + document +
                "\n\nand save the signed copy as:\n\n" + output + "\n\nSign it?",
            {"Sign", "Cancel"}};
}

// The private key's text is taken out of the argument into a wiping buffer, and the argument's own copy
// is overwritten, so that it outlives the command nowhere in this process's memory that we own.
CommandResult import_signing_certificate(CommandCall& call, kivora_platform::Keystore& keystore) {
    auto input = call.args.record("input");
    if (!input) return std::unexpected(input.error());
    const JsonValue* chain = input->find("certificate_chain_pem");
    const JsonValue* key = input->find("private_key_pkcs8_pem");
    for (auto [name, value] :
         {std::pair{"certificate_chain_pem", chain}, std::pair{"private_key_pkcs8_pem", key}}) {
        if (!value)
            return std::unexpected(call.args.refusal("input", std::string("missing field `") + name + "`"));
        if (!value->is_string())
            return std::unexpected(
                call.args.refusal("input", "invalid type: " + kivora_base::describe_json_value(*value) +
                                               ", expected a string"));
    }
    kivora_base::SecureBytes key_pem{std::string_view(key->as_string())};
    std::string& key_copy = const_cast<std::string&>(key->as_string());
    kivora_base::secure_wipe(std::span<char>(key_copy.data(), key_copy.size()));
    // The import is asked for by a click or key press on the panel's Import button, then confirmed in the
    // program's own box, which names what it does.
    auto confirmed = key_change_confirmed(call, import_question);
    if (!confirmed) return std::unexpected(confirmed.error());
    if (!*confirmed) return JsonValue(nullptr);
    auto imported = kivora_seal::import_signing_certificate(keystore, data_folder(call), chain->as_string(),
                                                            key_pem, std::chrono::system_clock::now());
    if (!imported) return std::unexpected(imported.error());
    JsonValue answer = JsonValue::object();
    answer.add_member("subject_common_name", optional_text_json(imported->subject_common_name));
    answer.add_member("key_algorithm", JsonValue(imported->key_algorithm));
    answer.add_member("warnings", kivora_base::json_text_array(imported->warnings));
    return answer;
}

CommandResult sign_pdf(CommandCall& call, kivora_platform::Keystore& keystore) {
    auto pdf = call.args.bytes("pdf");
    if (!pdf) return std::unexpected(pdf.error());
    auto output = call.args.path("outputPath");
    if (!output) return std::unexpected(output.error());
    auto tsa_url = call.args.optional_text("timestampUrl");
    if (!tsa_url) return std::unexpected(tsa_url.error());

    // 1. The write gates.
    ApprovedWritePaths* write = approved_write_paths(call.app);
    if (!write) return std::unexpected(std::string("approved-write-paths state poisoned"));
    if (auto allowed = check_write_allowed(*write, *output); !allowed)
        return std::unexpected(allowed.error());
    if (auto guarded = guard_verified_output(*write, *output); !guarded)
        return std::unexpected(guarded.error());
    if (auto original = guard_not_original(approved_read_paths(call.app), *output); !original)
        return std::unexpected(original.error());
    // 2. Asked for by the user: the signed copy's place was chosen in the save dialog just now (the dialog
    // opens only for a click or key press the window saw), and the bytes are a document this side handed
    // out (the file the user opened, or a copy Kivora produced), which the user then confirms by name in
    // the program's own box.
    if (!take_latest_save_choice(*write, *output, sign_choice_lifetime))
        return std::unexpected(std::string(sign_not_chosen_refusal));
    auto document = native_document_name(call.app, *pdf);
    if (!document) return std::unexpected(std::string(sign_not_native_refusal));
    // 3.-8. The identity, the user's yes, the signing time, and the signed copy.
    const auto folder = data_folder(call);
    auto identity = kivora_seal::load_signing_identity(keystore, folder);
    if (!identity) return std::unexpected(identity.error());
    auto confirmed = confirm_natively(call.app, sign_question(*document, *output));
    if (!confirmed) return std::unexpected(confirmed.error());
    if (!*confirmed) return JsonValue(nullptr);
    if (*tsa_url)
        if (auto server = timestamp_server_confirmed(call.app, **tsa_url); !server)
            return std::unexpected(server.error());
    const auto signing_time = std::chrono::system_clock::now();
    std::optional<std::string_view> url;
    if (*tsa_url) url = **tsa_url;
    auto copy = sign_for_publishing(keystore, folder, *identity, *pdf, url, signing_time);
    if (!copy) return std::unexpected(copy.error());
    // 9.-10. Published beside its read-back check (replacing only what the user chose in a save dialog or
    // this session wrote; into a chosen folder through the folder held since it was chosen), then open for
    // its sidecars.
    const auto mode = replace_mode_for(call.app, *output);
    auto target = publish_target(approved_read_paths(call.app), *write, *output);
    if (!target) return std::unexpected(target.error());
    if (auto published = publish_at(std::move(*target),
                                    [&](auto&& destination) {
                                        return kivora_publish::publish_sealed_pdf(std::move(destination),
                                                                                  copy->document.bytes, mode,
                                                                                  copy->expectation);
                                    });
        !published)
        return std::unexpected(published.error());
    approve_output_sidecars(*write, *output);
    note_session_written(call.app, *output);
    note_native_document(call.app, copy->document.bytes, *output);

    JsonValue answer = JsonValue::object();
    answer.add_member("output_path", JsonValue(*output));
    answer.add_member("signer_common_name", optional_text_json(copy->document.signer_common_name));
    answer.add_member("key_algorithm", JsonValue(copy->document.key_algorithm));
    answer.add_member("timestamped", JsonValue(copy->document.timestamped));
    answer.add_member("warnings", kivora_base::json_text_array(copy->document.warnings));
    return answer;
}

} // namespace

void register_signing_key_commands(Dispatcher& commands, kivora_platform::Keystore& keystore) {
    // The key commands wait for the user's answer and for the system keyring (which may itself ask the user
    // to unlock it): they run off the window's thread.
    commands.register_command(
        "remove_signing_keys", CommandRun::async, [&keystore](CommandCall& call) -> CommandResult {
            auto confirmed = key_change_confirmed(call, remove_question);
            if (!confirmed) return std::unexpected(confirmed.error());
            if (!*confirmed) return JsonValue(nullptr);
            auto removal = seal_v2::remove_signing_keys(keystore, data_folder(call));
            JsonValue answer = JsonValue::object();
            answer.add_member("seal_key_removed", JsonValue(removal.seal_key_removed));
            answer.add_member("pades_key_removed", JsonValue(removal.pades_key_removed));
            return answer;
        });
    commands.register_command(
        "create_new_signing_key", CommandRun::async, [&keystore](CommandCall& call) -> CommandResult {
            auto confirmed = key_change_confirmed(call, create_question);
            if (!confirmed) return std::unexpected(confirmed.error());
            if (!*confirmed) return JsonValue(nullptr);
            auto fingerprint = seal_v2::create_new_signing_key(keystore, data_folder(call));
            if (!fingerprint) return std::unexpected(fingerprint.error());
            return JsonValue(std::move(*fingerprint));
        });
    commands.register_command(
        "import_signing_certificate", CommandRun::async,
        [&keystore](CommandCall& call) { return import_signing_certificate(call, keystore); });
    commands.register_command("sign_pdf", CommandRun::async,
                              [&keystore](CommandCall& call) { return sign_pdf(call, keystore); });
}

} // namespace kivora_lib
