#include "kivora_lib/signing_key_commands.hpp"

#include "kivora_lib/app.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "platform/data_folders.hpp"

namespace kivora_lib {

using kivora_base::JsonValue;
namespace seal_v2 = kivora_seal::seal_v2;

namespace {

seal_v2::DataFolder data_folder(const CommandCall& call) {
    return kivora_platform::app_data_dir(call.app.context().product.identifier);
}

} // namespace

void register_signing_key_commands(Dispatcher& commands, kivora_platform::Keystore& keystore) {
    commands.register_command(
        "remove_signing_keys", CommandRun::sync, [&keystore](CommandCall& call) -> CommandResult {
            auto removal = seal_v2::remove_signing_keys(keystore, data_folder(call));
            JsonValue answer = JsonValue::object();
            answer.add_member("seal_key_removed", JsonValue(removal.seal_key_removed));
            answer.add_member("pades_key_removed", JsonValue(removal.pades_key_removed));
            return answer;
        });
    commands.register_command(
        "create_new_signing_key", CommandRun::sync, [&keystore](CommandCall& call) -> CommandResult {
            auto fingerprint = seal_v2::create_new_signing_key(keystore, data_folder(call));
            if (!fingerprint) return std::unexpected(fingerprint.error());
            return JsonValue(std::move(*fingerprint));
        });
}

} // namespace kivora_lib
