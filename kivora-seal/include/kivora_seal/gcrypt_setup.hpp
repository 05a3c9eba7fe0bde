#pragma once
// libgcrypt's one-time process set-up, done here for the whole program: version check, secure memory for
// secret scalars (so that libgcrypt uses its constant-time paths for them and wipes them), then the end of
// initialisation. Every user of libgcrypt (the P-384 code, implementation B's SHAKE) asks here first:
// libgcrypt must be set up before any thread uses it, so the set-up runs once, under one flag, and never
// beside another thread's hashing or signing.

namespace kivora_seal::detail {

// Answers whether libgcrypt is usable.
bool gcrypt_ready() noexcept;

} // namespace kivora_seal::detail
