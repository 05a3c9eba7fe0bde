#pragma once
// Reading OpenSSL's ASN.1 values: the bytes of a string and the instant of a time.

#include <openssl/asn1.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>

namespace kivora_verify {

// The content bytes of an ASN.1 string; empty for nullptr.
inline std::span<const std::uint8_t> asn1_bytes(const ASN1_STRING* s) {
    if (s == nullptr) return {};
    return {ASN1_STRING_get0_data(s), static_cast<std::size_t>(ASN1_STRING_length(s))};
}

// Seconds since the epoch of an ASN.1 time; none when it cannot be read.
inline std::optional<std::int64_t> asn1_unix_seconds(const ASN1_TIME* time) {
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
    return static_cast<std::int64_t>(timegm(&tm));
}

} // namespace kivora_verify
