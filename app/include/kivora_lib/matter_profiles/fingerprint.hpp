#pragma once
// Keyed fingerprints of matter profiles, and the check a redaction that names a matter profile passes
// before it produces anything.
//
// A fingerprint is HMAC-SHA-256, keyed with the profile's 32-byte salt, over a canonical message of the
// terms (with all their members), the exclusions and both defaults, independent of the order of terms,
// aliases and exclusions and of the name, id and times. The message format is permanent: every stored
// report and production manifest depends on it.
//
// Message: the 23-byte tag "kivora/matter-profile/1" and one zero byte; the number of terms (u64
// big-endian); the term encodings sorted bytewise (shorter first when one is a prefix of the other); the
// number of exclusions and the exclusions sorted bytewise; defaults.code; defaults.unlabelled. A text is
// its byte length (u64 big-endian) and its UTF-8 bytes. A term's encoding is its text, the number of its
// aliases and the aliases sorted bytewise, three bytes 0 or 1 (case_sensitive, whole_word, regex), its
// label and its code.

#include "kivora_audit/audit_v2/profile_records.hpp"
#include "kivora_lib/app_context.hpp"
#include "kivora_lib/matter_profiles/profile_record.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib::matter_profiles {

inline constexpr std::string_view kFingerprintTag = "kivora/matter-profile/1";
static_assert(kFingerprintTag.size() == 23);
// The most occurrences kept visible by exclusions that a run may record.
inline constexpr std::uint64_t kMaxExclusionsApplied = 1000000;

// The pieces of the profile digests' messages: a number as a u64 big-endian, and a text as its byte length
// (u64 big-endian) followed by its bytes.
void append_u64(std::string& out, std::uint64_t value);
void append_text(std::string& out, std::string_view text);

// The canonical message the fingerprint is computed over.
std::string fingerprint_message(const MatterProfile& profile);

// 64 lowercase hex digits, or the salt's error text when the salt is not 64 digits of
// "0123456789abcdef".
std::expected<std::string, std::string> profile_fingerprint_hex(const MatterProfile& profile);

struct EffectiveFingerprints {
    std::string fingerprint;           // of the stored profile
    std::string effective_fingerprint; // of the stored profile with the given terms and exclusions
    bool edited = false;               // the two differ
};

// Reads the stored profile of id, puts the given terms and exclusions in its place, checks that copy
// (without the known-code rule) and fingerprints both. Errors are the store's, the check's or the salt's
// text.
std::expected<EffectiveFingerprints, std::string>
effective_profile_fingerprints(const std::filesystem::path& folder, std::string_view id,
                               const std::vector<Term>& terms, const std::vector<std::string>& exclusions);

// "matter profile fingerprint is not hex" (odd length, or a character that is not a hex digit) or
// "matter profile fingerprint is not 32 bytes".
std::expected<std::array<std::uint8_t, 32>, std::string> parse_fingerprint_hex(std::string_view text);

struct ExpectedFingerprints {
    std::string fingerprint;
    std::string effective_fingerprint;
};

// The matter profile a redaction names: the stored profile, the terms and exclusions this file is searched
// with, how many occurrences exclusions kept visible, and the fingerprints the run recorded at its start
// (none when absent or null).
struct MatterProfileRunRequest {
    std::string id;
    std::vector<Term> terms;
    std::vector<std::string> exclusions;
    std::uint64_t exclusions_applied = 0;
    std::optional<ExpectedFingerprints> expect;
};

// What a passed run check hands to the sealed-output pipeline.
using MatterProfileFacts = kivora_seal::audit_v2::MatterProfileInput;

// The run check against the profiles folder of the data folder.
std::expected<MatterProfileFacts, std::string>
verify_matter_profile_run(const AppContext& context, const MatterProfileRunRequest& request);
// The same against a given profiles folder.
std::expected<MatterProfileFacts, std::string>
verify_matter_profile_run_in(const std::filesystem::path& folder, const MatterProfileRunRequest& request);

} // namespace kivora_lib::matter_profiles

template <> struct kivora_base::JsonDecode<kivora_lib::matter_profiles::ExpectedFingerprints> {
    static std::expected<kivora_lib::matter_profiles::ExpectedFingerprints, JsonError>
    decode(const JsonValue& v);
};
template <> struct kivora_base::JsonDecode<kivora_lib::matter_profiles::MatterProfileRunRequest> {
    static std::expected<kivora_lib::matter_profiles::MatterProfileRunRequest, JsonError>
    decode(const JsonValue& v);
};
