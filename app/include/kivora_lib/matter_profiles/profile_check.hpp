#pragma once
// The checks every matter profile passes before anything else is done with it (read from the store, saved,
// duplicated, imported or used by a run), and the one error type whose texts every profile operation
// reports. The checks are pure and answer the first failure in a fixed order.
//
// Characters are Unicode scalar values; a control character is one below U+0020 or from U+007F to U+009F;
// "lowercased" is the full Unicode lowercase mapping of the whole text (a final capital sigma becomes a
// final sigma), with no other folding, so "STRASSE" and "straße" stay different.

#include "kivora_lib/matter_profiles/profile_record.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kivora_lib::matter_profiles {

inline constexpr std::uint64_t kMaxTermsAndAliases = 200;
inline constexpr std::uint64_t kMaxExclusions = 200;
inline constexpr std::uint64_t kMaxTermCharacters = 200; // terms, aliases and exclusions
inline constexpr std::uint64_t kMaxLabelCharacters = 64;
inline constexpr std::uint64_t kMaxNameCharacters = 120;
inline constexpr std::uint64_t kMaxCodeIdBytes = 64;
inline constexpr std::uint64_t kMaxProfileFileBytes = 1048576;
inline constexpr std::uint64_t kMaxFileCodes = 500;

enum class ProfileErrorKind : std::uint8_t {
    wrong_schema,
    bad_id,
    bad_name,
    bad_salt,
    too_many_terms_and_aliases, // count, limit
    empty_term,
    empty_alias,
    empty_exclusion,
    text_too_long,       // text_kind, limit
    control_character,   // text_kind
    too_many_exclusions, // count, limit
    repeated_exclusion,  // value: the exclusion
    repeated_term,       // value: the term or alias
    unusable_pattern,    // value: the pattern, reason
    whole_word_pattern,  // value: the pattern
    unknown_code,        // value: the code
    wrong_unlabelled,
    file_too_large,     // count: the size, limit
    not_a_profile_file, // value: the reader's text
    bad_code_id,        // value: the code
    code_listed_twice,  // value: the code
    too_many_codes,     // limit
};

// The kind word of the length and control-character texts.
enum class TextKind : std::uint8_t { term, label, alias, exclusion };

struct ProfileError {
    ProfileErrorKind kind = ProfileErrorKind::wrong_schema;
    TextKind text_kind = TextKind::term;
    std::uint64_t count = 0;
    std::uint64_t limit = 0;
    std::string value;
    std::string reason;

    // The error's text, as every command reports it.
    std::string text() const;
    friend bool operator==(const ProfileError&, const ProfileError&) = default;

    static ProfileError simple(ProfileErrorKind kind);
    static ProfileError with_value(ProfileErrorKind kind, std::string value);
    static ProfileError with_count(ProfileErrorKind kind, std::uint64_t count, std::uint64_t limit);
    static ProfileError about_text(ProfileErrorKind kind, TextKind text_kind, std::uint64_t limit = 0);
    static ProfileError unusable_pattern(std::string pattern, std::string reason);
    // "the file is <size> bytes; the limit is 1048576"
    static ProfileError file_too_large(std::uint64_t size);
};

// Texts are valid UTF-8 (the JSON reader refuses anything else).
// The number of Unicode scalar values of a text.
std::uint64_t character_count(std::string_view text);
bool has_control_character(std::string_view text);
// The full Unicode lowercase form used by every comparison that ignores letter case.
std::string profile_lowercase(std::string_view text);
// 1 to 64 bytes, the first an ASCII letter or digit, every one an ASCII letter, digit, "-", "." or "_".
bool is_code_id(std::string_view text);
// Exactly 64 characters from "0123456789abcdef".
bool is_profile_salt(std::string_view text);

std::expected<void, ProfileError> check_matter_profile(const MatterProfile& profile);
// check_matter_profile, then every non-empty code of the terms (in order) and of the defaults must be one
// of known_code_ids (exact comparison).
std::expected<void, ProfileError> check_codes_known(const MatterProfile& profile,
                                                    std::span<const std::string> known_code_ids);
// created_at, then updated_at, must be RFC 3339 date-times; the error is
// "the profile's created_at is not an RFC 3339 time" or "the profile's updated_at is not an RFC 3339 time".
std::expected<void, std::string> check_profile_times(const MatterProfile& profile);
// The date-time production of RFC 3339: "T"/"t", "Z"/"z" or a numeric offset, a fraction of any length.
bool is_rfc3339_date_time(std::string_view text);

} // namespace kivora_lib::matter_profiles
