#pragma once
// The front end's redaction export and password commands:
//   redact_pdf { input, outputPath, sourceFilename?, regions, drawBox, preserveMetadata, removeLabels?,
//                anchorTsaUrl?, encryptPassword?, labels?, matterProfile? }
//       -> { delivery_id, summary }: the output prepared and held as a pending delivery, nothing written;
//   encrypt_pdf { input, password } -> bytes: one flag byte (1: a carried report or seal was removed first)
//       and the encrypted document;
//   decrypt_pdf { input, password } -> bytes: the decrypted document ("WRONG_PASSWORD" for a wrong one);
// and the pending-delivery commands (pending_delivery_bytes, abort_delivery, commit_delivery), and the
// candidate commands (prepare_candidate, candidate_bytes, finalize_candidate, abort_candidate).

#include "kivora_lib/dispatcher.hpp"
#include "platform/keystore.hpp"

namespace kivora_lib {

// The keystore must outlive the dispatcher.
void register_redaction_commands(Dispatcher& commands, kivora_platform::Keystore& keystore);

} // namespace kivora_lib
