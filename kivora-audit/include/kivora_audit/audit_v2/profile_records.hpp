#pragma once
// The two records the sealed-output pipeline adds to a report before sealing: which detection profile
// ran (a SHA-256 over a canonical encoding of the built-in parameters and patterns) and, when the run
// used a matter profile, its keyed fingerprints.

#include "base/json.hpp"
#include "kivora_audit/audit_v2/declared.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivora_seal::audit_v2 {

inline constexpr std::string_view kBuiltinDetectionProfileId = "kivora.detector.builtin-all-regions";
inline constexpr std::string_view kDetectionProfileScheme = "kivora.detection-profile/v1";
inline constexpr std::string_view kMatterProfileScheme = "kivora.matter-profile/v1";
// What the encoding of the shipped parameters and built-in patterns hashes to: the version 1 profile.
inline constexpr std::string_view kBuiltinProfileV1Sha256 =
    "12a41340e3094c9a500aff85befeb24bebe3b93b358e97b5ea3776f7c2f4a240";

struct DetectionProfileRecord {
    std::string entity_profile_id;
    std::optional<std::string> entity_profile_revision; // "1" for the version 1 built-in profile
    std::string entity_profile_sha256;
    friend bool operator==(const DetectionProfileRecord&, const DetectionProfileRecord&) = default;
};

// The canonical encoding: the scheme field, the parameter count and each parameter (name field, IEEE 754
// double big-endian), the pattern count and each pattern (kind, region, pattern text, checksum name).
std::string detection_profile_encoding();

DetectionProfileRecord detection_profile_record();

struct MatterProfileInput {
    std::array<std::uint8_t, 32> fingerprint{};
    std::array<std::uint8_t, 32> effective_fingerprint{};
    std::uint64_t exclusions_applied = 0;
};

// {"edited", "effective_fingerprint", "exclusions_applied", "fingerprint", "scheme"} in that order.
kivora_base::JsonValue matter_profile_fingerprints(const MatterProfileInput& input);

} // namespace kivora_seal::audit_v2
