#pragma once
// HMAC over the SHA-2 digests (RFC 2104, OpenSSL). The tag is held in a wiping buffer because it is often
// key material itself (an HKDF pseudo-random key).

#include "base/secure_buffer.hpp"
#include "base/sha2.hpp"

#include <cstdint>
#include <span>

namespace kivora_seal {

kivora_base::SecureBytes hmac_sha2(kivora_base::Sha2 algorithm, std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> data);

} // namespace kivora_seal
