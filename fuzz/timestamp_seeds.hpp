#pragma once
// What the time-stamp fuzz targets judge their seeds with: the root of the private test hierarchy that
// made the seed tokens (kivora-verify/tests/timestamp/make_tsa_tokens.sh), the digest those tokens
// time-stamp and a clock an hour after they were made.

#include <array>
#include <cstdint>
#include <string_view>

namespace timestamp_seeds {

// The root of the hierarchy that issued the seed tokens (kivora-verify/tests/timestamp/make_tsa_tokens.sh).
constexpr std::string_view kTestRoot = R"(
-----BEGIN CERTIFICATE-----
MIIBmzCCAUGgAwIBAgIUfl5N3TgNHnTy7mgkK2c5HsDQFO8wCgYIKoZIzj0EAwIw
GzEZMBcGA1UEAwwQS2l2b3JhIFRlc3QgUm9vdDAeFw0yNjEyMTYwNzQyMDRaFw0y
NzAxMTUwNzQyMDRaMBsxGTAXBgNVBAMMEEtpdm9yYSBUZXN0IFJvb3QwWTATBgcq
hkjOPQIBBggqhkjOPQMBBwNCAARuSMWszeir7pDnNP1IanubkEOMJ9KbrszMWg6c
d4LS2k57+YIEHBH1c/DN+oouJnFAGPHaPKMzCOTlZsVLYlGTo2MwYTAdBgNVHQ4E
FgQUjuf2ItUkvqVKOMZIzvXnh/HDdyowHwYDVR0jBBgwFoAUjuf2ItUkvqVKOMZI
zvXnh/HDdyowDwYDVR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8EBAMCAQYwCgYIKoZI
zj0EAwIDSAAwRQIhAIE6eYyQos5oL+L4nDjpbGlkG/twiUAL06yiRg1qik30AiAG
f0J6J9aglQ13IEdAHnxl4P/F12IU9ZvpGnHQHqChBQ==
-----END CERTIFICATE-----
)";

// SHA-256 of "kivora anchored output", the payload the seed tokens time-stamp.
constexpr std::array<std::uint8_t, 32> kDigest{
    0x3f, 0xe0, 0x24, 0xdc, 0xa8, 0x23, 0xf5, 0x27, 0x53, 0x37, 0xcc, 0x47, 0x3d, 0x89, 0x49, 0x2a,
    0x91, 0xcb, 0x57, 0x07, 0x5b, 0x96, 0x2b, 0xda, 0xd4, 0xea, 0xd0, 0x69, 0x13, 0x24, 0xc3, 0xf2};
constexpr std::string_view kDigestHex = "3fe024dca823f5275337cc473d89492a91cb57075b962bdad4ead0691324c3f2";

// An hour after the seed tokens were made.
constexpr std::int64_t kNow = 1797410530;

// The output the seed tokens and records anchor.
constexpr std::string_view kPayload = "kivora anchored output";

} // namespace timestamp_seeds
