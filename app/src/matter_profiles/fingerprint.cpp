/*
 * Computes a keyed fingerprint of a matter profile, an HMAC-SHA-256 under the profile's salt over
 * a canonical byte message, and checks a run against fingerprints recorded earlier.
 * fingerprint_message builds the message so that the order of terms, aliases and exclusions does
 * not matter. effective_profile_fingerprints takes two fingerprints, one of the stored profile and
 * one of a copy that carries the run's own lists. verify_matter_profile_run_in compares the pair
 * with the expected one, when there is one, and returns both as raw bytes.
 */
#include "kivora_lib/matter_profiles/fingerprint.hpp"

#include "base/hex.hpp"
#include "kivora_lib/matter_profiles/profile_check.hpp"
#include "kivora_lib/matter_profiles/profile_store.hpp"
#include "kivora_seal/hmac.hpp"

#include <algorithm>
#include <utility>

namespace kivora_lib::matter_profiles {

// Big-endian, highest byte first: 258 becomes six zero bytes, then 1, then 2.
void append_u64(std::string& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length prefix keeps neighbouring fields apart. Without it "ab" followed by "c" would give
// the same bytes as "a" followed by "bc".
void append_text(std::string& out, std::string_view text) {
    append_u64(out, text.size());
    out.append(text);
}

namespace {

// The size of what append_sorted_texts writes: 8 bytes for the count and 8 for the length before
// each text. Texts of 3 and 5 bytes take 8 + 11 + 13 = 32.
std::size_t texts_size(const std::vector<std::string>& texts) {
    std::size_t size = 8;
    for (const std::string& text : texts)
        size += 8 + text.size();
    return size;
}

// The count, then each text in ascending bytewise order.
void append_sorted_texts(std::string& out, const std::vector<std::string>& texts) {
    // Sorting views leaves the profile's own list in its order and copies no text.
    std::vector<std::string_view> sorted(texts.begin(), texts.end());
    std::sort(sorted.begin(), sorted.end());
    append_u64(out, sorted.size());
    for (const std::string_view text : sorted)
        append_text(out, text);
}

// The order and form of these fields are part of the fingerprint, so any change here gives
// existing profiles new fingerprints.
std::string term_encoding(const Term& term) {
    std::string out;
    // The 3 stands for the flag bytes and the 8s for length prefixes. A wrong sum would cost a
    // reallocation but not alter the bytes.
    out.reserve(8 + term.text.size() + texts_size(term.aliases) + 3 + 8 + term.label.size() + 8 +
                term.code.size());
    append_text(out, term.text);
    append_sorted_texts(out, term.aliases);
    out.push_back(term.case_sensitive ? '\1' : '\0');
    out.push_back(term.whole_word ? '\1' : '\0');
    out.push_back(term.regex ? '\1' : '\0');
    append_text(out, term.label);
    append_text(out, term.code);
    return out;
}

} // namespace

// Id, name, schema and times stay out of the message, so renaming a profile keeps its fingerprint.
// The salt is left out too, but acts as the key.
std::string fingerprint_message(const MatterProfile& profile) {
    // Terms are sorted as finished encodings, so two terms that share a text but differ in a flag
    // still have a fixed order. An encoding starts with the length of its text, which puts "b"
    // before "aa".
    std::vector<std::string> terms;
    terms.reserve(profile.terms.size());
    std::size_t size = kFingerprintTag.size() + 1 + 8 + texts_size(profile.exclusions) + 16 +
                       profile.defaults.code.size() + profile.defaults.unlabelled.size();
    for (const Term& term : profile.terms) {
        terms.push_back(term_encoding(term));
        size += terms.back().size();
    }
    // std::string compares as unsigned bytes, a prefix before the longer text.
    std::sort(terms.begin(), terms.end());
    std::string message;
    message.reserve(size);
    message.append(kFingerprintTag);
    message.push_back('\0');
    append_u64(message, terms.size());
    for (const std::string& encoding : terms)
        message += encoding;
    append_sorted_texts(message, profile.exclusions);
    append_text(message, profile.defaults.code);
    append_text(message, profile.defaults.unlabelled);
    return message;
}

std::expected<std::string, std::string> profile_fingerprint_hex(const MatterProfile& profile) {
    // This test is what permits the unchecked *key below: 64 lowercase hex digits decode to 32
    // bytes.
    if (!is_profile_salt(profile.salt))
        return std::unexpected(ProfileError::simple(ProfileErrorKind::bad_salt).text());
    const auto key = kivora_base::hex_decode(profile.salt);
    const std::string message = fingerprint_message(profile);
    const kivora_base::SecureBytes mac = kivora_seal::hmac_sha2(
        kivora_base::Sha2::Sha256, *key,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    return kivora_base::hex_lower(mac.span());
}

std::expected<EffectiveFingerprints, std::string>
effective_profile_fingerprints(const std::filesystem::path& folder, std::string_view id,
                               const std::vector<Term>& terms, const std::vector<std::string>& exclusions) {
    auto stored = read_profile_file(folder, id);
    if (!stored) return std::unexpected(stored.error());
    // The copy keeps the stored salt and defaults, so both fingerprints use one key and can differ
    // through the terms and exclusions alone.
    MatterProfile effective = *stored;
    effective.terms = terms;
    effective.exclusions = exclusions;
    // Holds the caller's lists to the rules for a whole profile, so an empty text, a repeat or an
    // unusable pattern is refused before anything is hashed.
    if (auto checked = check_matter_profile(effective); !checked)
        return std::unexpected(checked.error().text());
    auto fingerprint = profile_fingerprint_hex(*stored);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    auto effective_fingerprint = profile_fingerprint_hex(effective);
    if (!effective_fingerprint) return std::unexpected(effective_fingerprint.error());
    // A mere change of order is not an edit, because the message is sorted.
    const bool edited = *fingerprint != *effective_fingerprint;
    return EffectiveFingerprints{std::move(*fingerprint), std::move(*effective_fingerprint), edited};
}

std::expected<std::array<std::uint8_t, 32>, std::string> parse_fingerprint_hex(std::string_view text) {
    const auto bytes = kivora_base::hex_decode(text);
    if (!bytes) return std::unexpected(std::string("matter profile fingerprint is not hex"));
    // Must come before the copy, since out has room for exactly 32 bytes: 62 digits would leave it
    // part filled and 66 would overrun it.
    if (bytes->size() != 32)
        return std::unexpected(std::string("matter profile fingerprint is not 32 bytes"));
    std::array<std::uint8_t, 32> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

std::expected<MatterProfileFacts, std::string>
verify_matter_profile_run(const AppContext& context, const MatterProfileRunRequest& request) {
    auto folder = profiles_folder(context);
    if (!folder) return std::unexpected(folder.error());
    return verify_matter_profile_run_in(*folder, request);
}

std::expected<MatterProfileFacts, std::string>
verify_matter_profile_run_in(const std::filesystem::path& folder, const MatterProfileRunRequest& request) {
    auto fingerprints = effective_profile_fingerprints(folder, request.id, request.terms, request.exclusions);
    if (!fingerprints) return std::unexpected(fingerprints.error());
    // Without expect nothing is compared and the caller gets the fingerprints as they are now. The
    // stored one is compared first, so a changed profile is reported as such even when the
    // effective one differs as well.
    if (request.expect) {
        if (fingerprints->fingerprint != request.expect->fingerprint)
            return std::unexpected(std::string("the matter profile changed after this run started (its "
                                               "stored fingerprint is not the one the run "
                                               "recorded); nothing was produced"));
        if (fingerprints->effective_fingerprint != request.expect->effective_fingerprint)
            return std::unexpected(
                std::string("the terms sent for this file are not the ones the run recorded (the "
                            "effective fingerprint differs); nothing was produced"));
    }
    auto fingerprint = parse_fingerprint_hex(fingerprints->fingerprint);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    auto effective = parse_fingerprint_hex(fingerprints->effective_fingerprint);
    if (!effective) return std::unexpected(effective.error());
    // This count comes straight from the request and no fingerprint covers it; it is bounded here
    // and passed on unchanged.
    if (request.exclusions_applied > kMaxExclusionsApplied)
        return std::unexpected(std::string("matter profile: too many excluded occurrences to record"));
    return MatterProfileFacts{*fingerprint, *effective, request.exclusions_applied};
}

} // namespace kivora_lib::matter_profiles

namespace kivora_base {

namespace mp = kivora_lib::matter_profiles;

std::expected<mp::ExpectedFingerprints, JsonError>
JsonDecode<mp::ExpectedFingerprints>::decode(const JsonValue& v) {
    // required hands back a plain value, so a field that failed to read shows up through finish. e
    // must not be used before finish succeeds.
    RecordReader r(v, "ExpectedFingerprints");
    mp::ExpectedFingerprints e;
    e.fingerprint = r.required<std::string>("fingerprint");
    e.effective_fingerprint = r.required<std::string>("effective_fingerprint");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return e;
}

std::expected<mp::MatterProfileRunRequest, JsonError>
JsonDecode<mp::MatterProfileRunRequest>::decode(const JsonValue& v) {
    RecordReader r(v, "MatterProfileRunRequest");
    mp::MatterProfileRunRequest q;
    q.id = r.required<std::string>("id");
    q.terms = r.required<std::vector<mp::Term>>("terms");
    q.exclusions = r.required<std::vector<std::string>>("exclusions");
    q.exclusions_applied = r.required<std::uint64_t>("exclusions_applied");
    q.expect = r.optional<mp::ExpectedFingerprints>("expect");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return q;
}

} // namespace kivora_base
