#pragma once
// Asking a timestamp authority (TSA) the user named for an RFC 3161 time-stamp over one SHA-256 digest.
// The reply is checked for transport and protocol faults only; whether its token is trustworthy is the
// token check's question.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

// https, or http to a loopback host only. Every refusal is one sentence.
std::expected<void, std::string> check_tsa_url(std::string_view url);
// The host a request to url connects to (after any user information: "https://a.example:443@b.example/" is
// b.example), or check_tsa_url's refusal.
std::expected<std::string, std::string> tsa_url_host(std::string_view url);

// A reply that passed every check: its status (0 granted, 1 granted with modifications) and the DER of its
// token's ContentInfo.
struct TimeStampReply {
    long status = 0;
    std::vector<std::uint8_t> token_der;
};

struct TimestampRequestLimits {
    long header_seconds = 8; // connecting, sending, and the status line and headers
    long body_seconds = 8;   // reading the body, from its start
};

std::expected<TimeStampReply, std::string> request_timestamp(std::string_view url,
                                                             std::span<const std::uint8_t> digest,
                                                             const TimestampRequestLimits& limits = {});

// The standard reason phrase of an HTTP status code, or "<unknown status code>".
std::string_view http_reason_phrase(long code);

} // namespace kivora_lib
