#pragma once
// Writing an output folder's production manifest: the manifest a folder run sends (when it starts, after
// every file and at its end) is completed with what only this side knows (the build, the term-list MAC),
// held against the run's terms and the manifest standing in the folder, sealed and published in its place.
// A run that continues the standing production first keeps the standing manifest under its run id.
//
// Calls for the same manifest are serialised within the process (keyed by its canonical path), so two
// overlapping calls cannot each replace the manifest the other one read.
//
// The standing manifest is read on every call, and verified unless it still holds the bytes an earlier
// call of this process published or verified (same file metadata, the same bytes): a run's own manifest is
// not verified again after every file, and anything changed behind its back is.
//
// A run keeps, in memory only, the installation's keys derived from the stored seed (every call still
// reads the seed, and derives again when it changed), the sealed text of the rows it has written and the
// rows read from its last texts (KeptRowReads); all are wiped when the run writes its final manifest or
// another run writes the folder's manifest.

#include "kivora_lib/path_gates.hpp"
#include "kivora_seal/production/terms_mac.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "platform/keystore.hpp"

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace kivora_lib::production {

struct ManifestWriteRequest {
    std::string output_dir;
    std::string manifest_json;
    std::vector<kivora_seal::production::RunTerm> terms;
    std::vector<std::string> exclusions;
    // Whether the list of this MAC is one a run was started with; none: every list is.
    std::function<bool(std::string_view mac)> terms_started;
};

inline constexpr std::string_view kTermsNotStarted =
    "the run's terms are not a list a folder run was started with in this session; nothing was sealed";

// What the manifest records of the program that wrote it.
struct BuildIdentity {
    std::string app_version;
    std::string engine_commit; // 40 lowercase hexadecimal digits
};

// Where the installation's seal keys are loaded from (and created in when it has none).
struct SealKeySource {
    kivora_platform::Keystore& keystore;
    kivora_seal::seal_v2::DataFolder data_folder;
};

inline constexpr std::string_view kManifestTooLarge =
    "the production manifest would be larger than Kivora reads back (64 MiB); nothing was replaced";

// Publishes the sealed manifest as production-manifest.json in request.output_dir and answers that path's
// text, or the first refusal. The installation's keys are loaded (or created) only once the request has
// passed every check that needs none; when they cannot be had, one-time keys seal the manifest.
std::expected<std::string, std::string> write_batch_manifest(ApprovedWritePaths& write,
                                                             const SealKeySource& keys,
                                                             const BuildIdentity& build,
                                                             const ManifestWriteRequest& request);

} // namespace kivora_lib::production
