#pragma once
// The keyed MAC of a run's term list: a production manifest records it instead of the terms, so that
// whoever holds this installation's seal keys can tell whether a given list is the one a production
// used, while the manifest discloses none of the terms.
//
// Message: a 21-byte domain tag, the number of terms and the terms' entries sorted as byte strings, the
// number of exclusions and their entries sorted likewise (every count and length an unsigned 64-bit
// big-endian integer). A term's entry: its text's length and bytes, its label's length and bytes, and one
// byte (0 or 1) for each of case_sensitive, whole_word and regex. Repeats are kept, so the order in which
// terms arrive does not change the MAC while repeating one does.
// Key: HKDF-SHA-512 over the ML-DSA-87 key-generation seed of the seal keys, 32 bytes. MAC: HMAC-SHA-256,
// written as 64 lowercase hexadecimal digits. The key and every intermediate are wiped when released.

#include "base/json.hpp"
#include "kivora_seal/seal_v2/keys.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::production {

// The fixed texts of the MAC (never changed: every recorded MAC depends on them).
inline constexpr std::string_view kTermsMacTag = "kivora.term-list-mac"; // written with a zero byte after it
inline constexpr std::string_view kTermsMacSalt = "kivora.batch.term.salt";
inline constexpr std::string_view kTermsMacInfo = "kivora.batch.term.mackey";
static_assert(kTermsMacTag.size() == 20 && kTermsMacSalt.size() == 22 && kTermsMacInfo.size() == 24);

// One search term of a run as the front end sends it.
struct RunTerm {
    std::string text;
    std::string label;
    bool case_sensitive = false;
    bool whole_word = false;
    bool regex = false;
    friend bool operator==(const RunTerm&, const RunTerm&) = default;
};

// Reads one term: exactly the five members, none null (record refusal messages, without position).
std::expected<RunTerm, kivora_base::JsonError> run_term_from_value(const kivora_base::JsonValue& value);
// Reads an array of terms.
std::expected<std::vector<RunTerm>, kivora_base::JsonError>
run_terms_from_value(const kivora_base::JsonValue& value);

// The MAC's message (it holds no secret).
std::vector<std::uint8_t> encode_term_list(std::span<const RunTerm> terms,
                                           std::span<const std::string> exclusions);

// The MAC under the keys' ML-DSA-87 key-generation seed.
std::string compute_terms_mac(const seal_v2::SealKeys& keys, std::span<const RunTerm> terms,
                              std::span<const std::string> exclusions);
// The same from the 32-byte seed itself.
std::string compute_terms_mac_from_seed(std::span<const std::uint8_t, 32> mldsa_seed,
                                        std::span<const RunTerm> terms,
                                        std::span<const std::string> exclusions);

} // namespace kivora_seal::production
