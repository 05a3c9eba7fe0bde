#pragma once
// The folder-run commands that read: batch_terms_mac (the keyed MAC of a run the user started) and
// read_batch_manifest (the productions an output folder records and that this installation may continue).
// Both load this installation's seal keys, creating them when it has none, and wipe them when done.

#include "base/json.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "platform/keystore.hpp"

#include <expected>
#include <optional>
#include <string>

namespace kivora_lib::production {

// The answer of read_batch_manifest for output_dir, given this installation's fingerprint (none when its
// keys could be neither loaded nor created): null when the folder holds no production-manifest.json,
// else {"latest": <sealed production>, "earlier": [...]}, the manifests latest resumes, nearest first, at
// most 64; an earlier manifest that cannot be read, trusted or continued ends the list silently.
std::expected<kivora_base::JsonValue, std::string>
read_folder_productions(ApprovedReadPaths& read, ApprovedWritePaths& write, const std::string& output_dir,
                        const std::optional<std::string>& own_fingerprint);

// The term lists the user started a folder run with in this session, by their MACs: batch_terms_mac answers a
// new list only for a click or key press the window saw, and write_batch_manifest seals only such a list
// (the MAC tells whether a list is that of an earlier production, whose terms a manifest keeps secret).
void record_started_term_list(App& app, const std::string& mac);
bool term_list_started(App& app, std::string_view mac);

// Registers batch_terms_mac, read_batch_manifest, write_batch_manifest and verify_batch_manifest. keystore
// must outlive the dispatcher.
void register_production_commands(Dispatcher& commands, kivora_platform::Keystore& keystore);

} // namespace kivora_lib::production
