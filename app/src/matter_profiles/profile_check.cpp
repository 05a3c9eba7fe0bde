/*
 * Decides whether a matter profile is acceptable and describes the first problem found.
 * check_matter_profile moves from single fields to counts, then to the texts and codes, and stops
 * at the first failure. check_codes_known runs it and then looks the codes up in the caller's
 * list, while the times are covered by check_profile_times alone, which has to be called
 * separately. A ProfileError holds a kind and the values its message needs; text() turns them into
 * a sentence. The length and control character tests count on valid UTF-8.
 */
#include "kivora_lib/matter_profiles/profile_check.hpp"

#include "base/case_mapping.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "redaction_core/detect/term_regex.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_set>
#include <utility>

namespace kivora_lib::matter_profiles {

namespace {

std::string_view kind_word(TextKind kind) {
    switch (kind) {
    case TextKind::term:
        return "term";
    case TextKind::label:
        return "label";
    case TextKind::alias:
        return "alias";
    case TextKind::exclusion:
        return "exclusion";
    }
    // Reached when no case matches; running off the end of a function that returns a value would
    // be undefined behaviour.
    return "term";
}

// Longer than limit characters, checked on the byte length first so that a long text is refused without
// a scan.
bool longer_than(std::string_view text, std::uint64_t limit) {
    // A UTF-8 character takes at most 4 bytes, so with a limit of 120 anything above 480 bytes is
    // too long without counting. A text of 200 bytes has to be counted: 100 characters of two
    // bytes pass.
    return text.size() > 4 * limit || character_count(text) > limit;
}

// An empty text passes. Callers that need one test for that beforehand, which leaves a term's
// label free to be empty.
std::expected<void, ProfileError> check_text(std::string_view text, TextKind kind, std::uint64_t limit) {
    if (longer_than(text, limit))
        return std::unexpected(ProfileError::about_text(ProfileErrorKind::text_too_long, kind, limit));
    if (has_control_character(text))
        return std::unexpected(ProfileError::about_text(ProfileErrorKind::control_character, kind));
    return {};
}

// Compiles the pattern alone, as every search would, and drops it.
std::expected<void, ProfileError> check_pattern(const Term& term) {
    namespace detect = redaction_core::detect;
    // whole_word is not handed over, because check_matter_profile has refused it for a pattern
    // before it calls this.
    auto compiled = detect::build_term_regex({detect::RegexTerm{term.text, term.case_sensitive}});
    if (compiled) return {};
    const detect::TermRegexError& error = compiled.error();
    std::string reason;
    if (const auto* compile = std::get_if<detect::term_error::Compile>(&error))
        reason = compile->message;
    else if (std::holds_alternative<detect::term_error::EmptyMatchPattern>(error))
        reason = "the pattern can match the empty string";
    else
        reason = detect::term_regex_error_display(error);
    return std::unexpected(ProfileError::unusable_pattern(term.text, std::move(reason)));
}

// Adds the lowercased text to seen; false when it was there already.
bool add_lowercased(std::unordered_set<std::string>& seen, std::string_view text) {
    // Letter case is folded before the lookup, so "ACME" after "Acme" gives false: both are kept
    // as "acme".
    return seen.insert(profile_lowercase(text)).second;
}

// Goes through the terms' codes in order, then the default code, skipping empty ones, and returns
// the first failure. A code used by several terms is checked again for each of them.
template <class F> std::expected<void, ProfileError> for_each_code(const MatterProfile& profile, F&& check) {
    for (const Term& term : profile.terms)
        if (!term.code.empty())
            if (auto r = check(term.code); !r) return r;
    if (!profile.defaults.code.empty())
        if (auto r = check(profile.defaults.code); !r) return r;
    return {};
}

} // namespace

// A message reads just the fields that belong to its kind. An error built through a factory that
// leaves one of them unset would print a default value, so a new kind needs a case here and a
// factory that fills what the case prints.
std::string ProfileError::text() const {
    switch (kind) {
    case ProfileErrorKind::wrong_schema:
        return "the profile's schema is not \"kivora.matter-profile/v1\"";
    case ProfileErrorKind::bad_id:
        return "the profile id is not a lowercase UUID v4";
    case ProfileErrorKind::bad_name:
        return "the profile name must be 1 to 120 characters with no control characters";
    case ProfileErrorKind::bad_salt:
        return "the profile salt must be exactly 64 lowercase hex characters";
    case ProfileErrorKind::too_many_terms_and_aliases:
        return fmt::format("the profile searches for {} terms and aliases; the limit is {}", count, limit);
    case ProfileErrorKind::empty_term:
        return "a term has no text";
    case ProfileErrorKind::empty_alias:
        return "an alias has no text";
    case ProfileErrorKind::empty_exclusion:
        return "an exclusion has no text";
    case ProfileErrorKind::text_too_long:
        return fmt::format("a {} is longer than {} characters", kind_word(text_kind), limit);
    case ProfileErrorKind::control_character:
        return fmt::format("a {} contains a control character", kind_word(text_kind));
    case ProfileErrorKind::too_many_exclusions:
        return fmt::format("the profile has {} exclusions; the limit is {}", count, limit);
    case ProfileErrorKind::repeated_exclusion:
        return fmt::format("the exclusion \"{}\" appears more than once (letter case is ignored)", value);
    case ProfileErrorKind::repeated_term:
        return fmt::format(
            "\"{}\" appears more than once among the terms and aliases (letter case is ignored)", value);
    case ProfileErrorKind::unusable_pattern:
        return fmt::format("the regular expression \"{}\" cannot be used: {}", value, reason);
    case ProfileErrorKind::whole_word_pattern:
        return fmt::format(
            "the regular expression \"{}\" is marked whole word; whole word does not apply to a "
            "regular expression (write \\b in the pattern instead)",
            value);
    case ProfileErrorKind::unknown_code:
        return fmt::format("the code \"{}\" does not exist on this device", value);
    case ProfileErrorKind::wrong_unlabelled:
        return "defaults.unlabelled must be \"blackbox\"";
    case ProfileErrorKind::file_too_large:
        return fmt::format("the file is {} bytes; the limit is {}", count, limit);
    case ProfileErrorKind::not_a_profile_file:
        return "the file is not a valid matter profile: " + value;
    case ProfileErrorKind::bad_code_id:
        return fmt::format("the code \"{}\" is not a valid code id", value);
    case ProfileErrorKind::code_listed_twice:
        return fmt::format("the code \"{}\" appears twice in the file", value);
    case ProfileErrorKind::too_many_codes:
        return fmt::format("the file lists more than {} codes", limit);
    }
    return {};
}

// The common start of the other factories, which call it directly or through with_value or
// with_count. The remaining fields keep their defaults.
ProfileError ProfileError::simple(ProfileErrorKind kind) {
    ProfileError e;
    e.kind = kind;
    return e;
}

ProfileError ProfileError::with_value(ProfileErrorKind kind, std::string value) {
    ProfileError e = simple(kind);
    e.value = std::move(value);
    return e;
}

ProfileError ProfileError::with_count(ProfileErrorKind kind, std::uint64_t count, std::uint64_t limit) {
    ProfileError e = simple(kind);
    e.count = count;
    e.limit = limit;
    return e;
}

// Serves two messages: text_too_long prints the limit, while control_character does not, so its
// callers leave the limit out.
ProfileError ProfileError::about_text(ProfileErrorKind kind, TextKind text_kind, std::uint64_t limit) {
    ProfileError e = simple(kind);
    e.text_kind = text_kind;
    e.limit = limit;
    return e;
}

ProfileError ProfileError::unusable_pattern(std::string pattern, std::string reason) {
    ProfileError e = with_value(ProfileErrorKind::unusable_pattern, std::move(pattern));
    e.reason = std::move(reason);
    return e;
}

ProfileError ProfileError::file_too_large(std::uint64_t size) {
    return with_count(ProfileErrorKind::file_too_large, size, kMaxProfileFileBytes);
}

// Counts code points, not what the eye sees as letters. An e followed by a combining accent counts
// 2, and the single code point for the accented letter, bytes C3 A9, counts 1 because A9 is a
// continuation byte.
std::uint64_t character_count(std::string_view text) {
    // Every character of valid UTF-8 has exactly one byte that is not a continuation byte.
    return static_cast<std::uint64_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool has_control_character(std::string_view text) {
    // In valid UTF-8 the C0 controls and DEL are single bytes, and U+0080 to U+009F are 0xC2 followed by
    // 0x80 to 0x9F.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where plain char is signed, bytes from 0x80 up are negative and would all fall below
        // 0x20, so the conversion has to come before the comparisons. Tab and newline are refused
        // like the other controls.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // The index test stops a read past the end. No lower bound is needed, as a continuation
        // byte is at least 0x80: C2 85 is refused, while C2 A0, the no-break space, passes.
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

// The result serves as a key for finding repeats; the profile keeps the text as it was written.
std::string profile_lowercase(std::string_view text) {
    // The full mapping of ASCII text is A to Z alone.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lowered(text);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lowered;
    }
    // A single byte outside ASCII sends the whole text here, and the lowered text may have another
    // byte length than the input.
    return kivora_base::unicode_lower(text);
}

// "A-1.b" passes, while ".b", "-b" and "_b" fail on their first character. The empty test must
// stay first, because front() on an empty view is undefined.
bool is_code_id(std::string_view text) {
    if (text.empty() || text.size() > kMaxCodeIdBytes) return false;
    auto alnum = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    if (!alnum(text.front())) return false;
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return alnum(c) || c == '-' || c == '.' || c == '_'; });
}

// Uppercase digits are refused, which leaves one spelling for a given salt.
// profile_fingerprint_hex relies on this test before it decodes the key.
bool is_profile_salt(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The order of the checks settles which error a profile with several problems gets, so moving one
// changes what the user is told.
std::expected<void, ProfileError> check_matter_profile(const MatterProfile& profile) {
    using K = ProfileErrorKind;
    if (profile.schema != kProfileSchema) return std::unexpected(ProfileError::simple(K::wrong_schema));
    if (!kivora_base::is_lowercase_uuid_v4(profile.id))
        return std::unexpected(ProfileError::simple(K::bad_id));
    if (profile.name.empty() || longer_than(profile.name, kMaxNameCharacters) ||
        has_control_character(profile.name))
        return std::unexpected(ProfileError::simple(K::bad_name));
    if (!is_profile_salt(profile.salt)) return std::unexpected(ProfileError::simple(K::bad_salt));

    // Aliases count like terms: 3 terms with 2 aliases each make 9. Both totals are tested before
    // the loops below, so an overlong list is refused before any of its patterns is compiled.
    std::uint64_t searched = profile.terms.size();
    for (const Term& term : profile.terms)
        searched += term.aliases.size();
    if (searched > kMaxTermsAndAliases)
        return std::unexpected(
            ProfileError::with_count(K::too_many_terms_and_aliases, searched, kMaxTermsAndAliases));
    if (profile.exclusions.size() > kMaxExclusions)
        return std::unexpected(
            ProfileError::with_count(K::too_many_exclusions, profile.exclusions.size(), kMaxExclusions));

    // Terms and aliases share one set, so an alias that equals its own term, another term or
    // another alias is a repeat.
    std::unordered_set<std::string> term_set;
    for (const Term& term : profile.terms) {
        if (term.text.empty()) return std::unexpected(ProfileError::simple(K::empty_term));
        if (auto r = check_text(term.text, TextKind::term, kMaxTermCharacters); !r) return r;
        if (auto r = check_text(term.label, TextKind::label, kMaxLabelCharacters); !r) return r;
        if (term.regex) {
            if (term.whole_word)
                return std::unexpected(ProfileError::with_value(K::whole_word_pattern, term.text));
            if (auto r = check_pattern(term); !r) return r;
        }
        // The flags play no part here: "US" and "us" are a repeat even when both terms are case
        // sensitive.
        if (!add_lowercased(term_set, term.text))
            return std::unexpected(ProfileError::with_value(K::repeated_term, term.text));
        // Aliases are checked as plain texts and never compiled, even when their term is a regular
        // expression.
        for (const std::string& alias : term.aliases) {
            if (alias.empty()) return std::unexpected(ProfileError::simple(K::empty_alias));
            if (auto r = check_text(alias, TextKind::alias, kMaxTermCharacters); !r) return r;
            if (!add_lowercased(term_set, alias))
                return std::unexpected(ProfileError::with_value(K::repeated_term, alias));
        }
    }

    // A set of its own, so an exclusion may have the same text as a term.
    std::unordered_set<std::string> exclusion_set;
    for (const std::string& exclusion : profile.exclusions) {
        if (exclusion.empty()) return std::unexpected(ProfileError::simple(K::empty_exclusion));
        if (auto r = check_text(exclusion, TextKind::exclusion, kMaxTermCharacters); !r) return r;
        if (!add_lowercased(exclusion_set, exclusion))
            return std::unexpected(ProfileError::with_value(K::repeated_exclusion, exclusion));
    }

    if (auto r = for_each_code(profile,
                               [](const std::string& code) -> std::expected<void, ProfileError> {
                                   // Tests the form alone. Whether the code exists is left to
                                   // check_codes_known, as this function has no list to look in.
                                   if (is_code_id(code)) return {};
                                   return std::unexpected(ProfileError::with_value(K::bad_code_id, code));
                               });
        !r)
        return r;
    if (profile.defaults.unlabelled != kUnlabelledBlackbox)
        return std::unexpected(ProfileError::simple(K::wrong_unlabelled));
    return {};
}

std::expected<void, ProfileError> check_codes_known(const MatterProfile& profile,
                                                    std::span<const std::string> known_code_ids) {
    // Runs first, so unknown_code is reported solely for ids that are well formed. The lookup
    // below is exact: "a1" does not match a known "A1".
    if (auto r = check_matter_profile(profile); !r) return r;
    return for_each_code(profile, [&](const std::string& code) -> std::expected<void, ProfileError> {
        if (std::find(known_code_ids.begin(), known_code_ids.end(), code) != known_code_ids.end()) return {};
        return std::unexpected(ProfileError::with_value(ProfileErrorKind::unknown_code, code));
    });
}

bool is_rfc3339_date_time(std::string_view text) {
    // The reader takes up to nine fraction digits; the grammar allows any number, and digits past the
    // ninth change nothing about whether the rest is a valid time.
    constexpr std::size_t fraction_start = 20; // after "YYYY-MM-DDTHH:MM:SS."
    // The longer-than test also makes reading index 19 valid. A fraction of 1234567891 before "Z"
    // has ten digits, so it is cut to 123456789 and the "Z" is put back. Up to nine digits, or no
    // point at index 19, the text goes to the reader as it is.
    if (text.size() > fraction_start && text[fraction_start - 1] == '.') {
        std::size_t end = fraction_start;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end - fraction_start > 9) {
            std::string shortened(text.substr(0, fraction_start + 9));
            shortened.append(text.substr(end));
            return kivora_base::parse_rfc3339(shortened).has_value();
        }
    }
    return kivora_base::parse_rfc3339(text).has_value();
}

std::expected<void, std::string> check_profile_times(const MatterProfile& profile) {
    if (!is_rfc3339_date_time(profile.created_at))
        return std::unexpected(std::string("the profile's created_at is not an RFC 3339 time"));
    if (!is_rfc3339_date_time(profile.updated_at))
        return std::unexpected(std::string("the profile's updated_at is not an RFC 3339 time"));
    return {};
}

} // namespace kivora_lib::matter_profiles
