#pragma once
// libgcrypt's one-time process set-up, done here for the whole program: version check, secure memory for
// secret scalars (so that libgcrypt uses its constant-time paths for them and wipes them), then the end of
// initialisation. Other users of libgcrypt in this library only call gcry_check_version.

namespace kivora_seal::detail {

// Answers whether libgcrypt is usable.
bool gcrypt_ready() noexcept;

} // namespace kivora_seal::detail
