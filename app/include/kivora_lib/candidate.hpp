#pragma once
// Redaction candidates: an export that adds a recognised-text layer to scanned pages takes two calls,
// because the page must read the redacted pages itself before the layer exists.
//   prepare_candidate { input, sourceFilename?, regions, drawBox, preserveMetadata, removeLabels?, labels?,
//                       matterProfile? } -> { candidate_id, sha256 }: the engine run once, its output
//       kept in memory with the request under a random id;
//   candidate_bytes { candidateId } -> the redacted bytes (the candidate stays);
//   finalize_candidate { candidateId, outputPath, anchorTsaUrl?, ocrLayer } -> { delivery_id, summary }:
//       the stored input redacted again with the layer, bound to the candidate's digest, and held as a
//       sealed pending delivery;
//   abort_candidate { candidateId } -> null, whether or not the candidate was there.
// At most two candidates are kept; a third evicts the oldest. Nothing survives a restart. Once
// finalisation has taken a candidate out of the store it is gone, whatever happens afterwards.

#include "kivora_lib/delivery_preparation.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/sequenced_store.hpp"
#include "platform/keystore.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

class App;

namespace candidate {

inline constexpr std::size_t kMaxCandidates = 2;

inline constexpr std::string_view unknown_candidate =
    "no candidate with this id — it was already finalised or aborted, was superseded by a newer one, or "
    "never existed";

inline constexpr std::string_view layer_for_other_bytes =
    "refusing the recognised-text layer: it was read from different bytes than the candidate being "
    "finalised — nothing was prepared";

// One prepared redaction: the request as sent, with the matter-profile facts checked for it and neither
// destination, password nor layer (what finalisation adds); the engine's output of the preparation run
// and its digest.
struct Candidate {
    DeliveryRequest request;
    std::vector<std::uint8_t> redacted;
    std::string sha256_hex; // of redacted, 64 lowercase hex digits
    std::uint64_t sequence = 0;
};

class Candidates : public SequencedStore<Candidate, kMaxCandidates> {};

// Takes the candidate out of the store: nothing puts it back.
std::expected<Candidate, std::string> take_candidate(App& app, std::string_view id);

// True when the layer's candidate digest names the candidate: the same length and the same text, the
// letters A to Z compared without case.
bool layer_names_candidate(std::string_view layer_sha256, std::string_view candidate_sha256);

// The keystore must outlive the dispatcher.
void register_candidate_commands(Dispatcher& commands, kivora_platform::Keystore& keystore);

} // namespace candidate

} // namespace kivora_lib
