#include "kivora_seal/production/terms_mac.hpp"

#include "base/hex.hpp"
#include "base/json_record.hpp"
#include "kivora_seal/hkdf.hpp"
#include "kivora_seal/hmac.hpp"

#include <algorithm>
#include <new>

namespace kivora_seal::production {

using kivora_base::JsonError;
using kivora_base::JsonValue;

namespace {

void put_u64(std::string& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_text(std::string& out, std::string_view text) {
    put_u64(out, text.size());
    out.append(text);
}

// Appends the count and the entries sorted bytewise (std::string compares its characters as unsigned).
void put_section(std::string& out, std::vector<std::string> entries) {
    std::sort(entries.begin(), entries.end());
    put_u64(out, entries.size());
    for (const std::string& e : entries)
        out.append(e);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

std::expected<RunTerm, JsonError> run_term_from_value(const JsonValue& value) {
    kivora_base::RecordReader r(value, "RunTerm", {kivora_base::UnknownMembers::refuse, false});
    RunTerm t;
    t.text = r.required<std::string>("text");
    t.label = r.required<std::string>("label");
    t.case_sensitive = r.required<bool>("case_sensitive");
    t.whole_word = r.required<bool>("whole_word");
    t.regex = r.required<bool>("regex");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return t;
}

std::expected<std::vector<RunTerm>, JsonError> run_terms_from_value(const JsonValue& value) {
    return kivora_base::decode_json_array<RunTerm>(value, run_term_from_value);
}

std::vector<std::uint8_t> encode_term_list(std::span<const RunTerm> terms,
                                           std::span<const std::string> exclusions) {
    std::string message(kTermsMacTag);
    message.push_back('\0');
    std::vector<std::string> entries;
    entries.reserve(terms.size());
    for (const RunTerm& t : terms) {
        std::string e;
        put_text(e, t.text);
        put_text(e, t.label);
        e.push_back(t.case_sensitive ? '\x01' : '\x00');
        e.push_back(t.whole_word ? '\x01' : '\x00');
        e.push_back(t.regex ? '\x01' : '\x00');
        entries.push_back(std::move(e));
    }
    put_section(message, std::move(entries));
    entries.clear();
    for (const std::string& x : exclusions) {
        std::string e;
        put_text(e, x);
        entries.push_back(std::move(e));
    }
    put_section(message, std::move(entries));
    return {message.begin(), message.end()};
}

std::string compute_terms_mac_from_seed(std::span<const std::uint8_t, 32> mldsa_seed,
                                        std::span<const RunTerm> terms,
                                        std::span<const std::string> exclusions) {
    const std::vector<std::uint8_t> message = encode_term_list(terms, exclusions);
    // Wiping buffers: the key and the tag are overwritten when they go out of scope.
    auto key = hkdf_sha512(mldsa_seed, bytes_of(kTermsMacSalt), bytes_of(kTermsMacInfo), 32);
    if (!key) throw std::bad_alloc(); // 32 bytes are always within HKDF's range
    const kivora_base::SecureBytes tag = hmac_sha2(kivora_base::Sha2::Sha256, key->span(), message);
    return kivora_base::hex_lower(tag.span());
}

std::string compute_terms_mac(const seal_v2::SealKeys& keys, std::span<const RunTerm> terms,
                              std::span<const std::string> exclusions) {
    return compute_terms_mac_from_seed(keys.mldsa_seed, terms, exclusions);
}

} // namespace kivora_seal::production
