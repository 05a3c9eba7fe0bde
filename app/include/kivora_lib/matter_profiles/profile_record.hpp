#pragma once
// The matter profile record and every JSON form it travels in: the profile file (pretty JSON, members in
// their declared order), the compact form of command answers, the export file and the readers of command
// arguments.
//
// Reading is strict: a record is an object whose members may come in any order, each present exactly once,
// none unknown, every value of its JSON type (null is never a text); the array of a record's values in the
// declared order is read as the record too. Nothing is trimmed, normalised or given a default; the checks
// of profile_check.hpp run afterwards. Reader errors are the JSON reader's texts ("missing field `x` at
// line L column C", "unknown field `x`, expected one of ...", "duplicate field `x`", "invalid type: ...").

#include "base/json.hpp"
#include "base/json_record.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib::matter_profiles {

inline constexpr std::string_view kProfileSchema = "kivora.matter-profile/v1";
// The only value of defaults.unlabelled: a plain box, nothing drawn.
inline constexpr std::string_view kUnlabelledBlackbox = "blackbox";

struct Term {
    std::string text; // a regular-expression pattern when regex is true
    std::vector<std::string> aliases;
    bool case_sensitive = false;
    bool whole_word = false;
    bool regex = false;
    std::string label; // "" = none
    std::string code;  // "" = none
    friend bool operator==(const Term&, const Term&) = default;
};

struct Defaults {
    std::string code; // "" = none
    std::string unlabelled{kUnlabelledBlackbox};
    friend bool operator==(const Defaults&, const Defaults&) = default;
};

struct MatterProfile {
    std::string schema{kProfileSchema};
    std::string id;
    std::string name;
    std::string salt; // 64 lowercase hex digits
    std::vector<Term> terms;
    std::vector<std::string> exclusions;
    Defaults defaults;
    std::string created_at;
    std::string updated_at;
    friend bool operator==(const MatterProfile&, const MatterProfile&) = default;
};

struct ProfileCode {
    std::string id;
    std::string label;
    friend bool operator==(const ProfileCode&, const ProfileCode&) = default;
};

// The export file.
struct ProfileFile {
    MatterProfile profile;
    std::vector<ProfileCode> codes;
    friend bool operator==(const ProfileFile&, const ProfileFile&) = default;
};

struct ProfileWithFingerprint {
    MatterProfile profile;
    std::string fingerprint; // 64 lowercase hex digits
};

// A new profile id: 16 bytes of the system's random source as a lowercase UUID version 4. A failing
// source gives "random: " and its error text.
std::expected<std::string, std::string> new_profile_id();
// A new salt: 32 random bytes as 64 lowercase hex digits; failures as for new_profile_id.
std::expected<std::string, std::string> new_profile_salt();

// The JSON values of the records, members in declared order.
kivora_base::JsonValue term_json(const Term& term);
kivora_base::JsonValue code_json(const ProfileCode& code);
kivora_base::JsonValue profile_json(const MatterProfile& profile);
kivora_base::JsonValue profile_file_json(const ProfileFile& file);
kivora_base::JsonValue profile_with_fingerprint_json(const ProfileWithFingerprint& saved);

// The file form: two spaces per level, "[]" for an empty list, texts in raw UTF-8, no final line feed.
std::string write_profile_pretty(const MatterProfile& profile);
std::string write_profile_file_pretty(const ProfileFile& file);
// The same members with no white space.
std::string write_profile_compact(const MatterProfile& profile);
std::string write_profile_with_fingerprint(const ProfileWithFingerprint& saved);

// Exactly one JSON value (white space around it only) holding a MatterProfile; the error is the reader's
// text.
std::expected<MatterProfile, std::string> read_matter_profile(std::string_view bytes);
std::expected<ProfileFile, std::string> read_profile_file_json(std::string_view bytes);

} // namespace kivora_lib::matter_profiles

// Strict decoders of the records, for command arguments that carry them.
template <> struct kivora_base::JsonDecode<kivora_lib::matter_profiles::Term> {
    static std::expected<kivora_lib::matter_profiles::Term, JsonError> decode(const JsonValue& v);
};
template <> struct kivora_base::JsonDecode<kivora_lib::matter_profiles::Defaults> {
    static std::expected<kivora_lib::matter_profiles::Defaults, JsonError> decode(const JsonValue& v);
};
template <> struct kivora_base::JsonDecode<kivora_lib::matter_profiles::MatterProfile> {
    static std::expected<kivora_lib::matter_profiles::MatterProfile, JsonError> decode(const JsonValue& v);
};
template <> struct kivora_base::JsonDecode<kivora_lib::matter_profiles::ProfileCode> {
    static std::expected<kivora_lib::matter_profiles::ProfileCode, JsonError> decode(const JsonValue& v);
};
template <> struct kivora_base::JsonDecode<kivora_lib::matter_profiles::ProfileFile> {
    static std::expected<kivora_lib::matter_profiles::ProfileFile, JsonError> decode(const JsonValue& v);
};
