#pragma once
// The key commands of the settings page: remove_signing_keys and create_new_signing_key. Both run on the
// thread that serves commands; create_new_signing_key waits there for the seal key lock.

#include "kivora_lib/dispatcher.hpp"
#include "platform/keystore.hpp"

namespace kivora_lib {

// remove_signing_keys answers {"seal_key_removed": bool, "pades_key_removed": bool}: a member is true
// only when its keystore entries and the signing side's key files in the application data folder are
// gone. create_new_signing_key answers the new seal key's fingerprint in colon form, or one error text.
// keystore must outlive the dispatcher.
void register_signing_key_commands(Dispatcher& commands, kivora_platform::Keystore& keystore);

} // namespace kivora_lib
