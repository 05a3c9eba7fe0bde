#pragma once
// Why a seal key derivation failed. Callers embed the variant's name (keygen_error_text) in their messages.

#include <cstdint>
#include <string_view>

namespace kivora_seal::seal_v2 {

enum class KeygenError : std::uint8_t {
    // The HKDF expansion reported an error.
    Hkdf,
    // Two independent ML-DSA-87 key generations from the same seed gave different public keys.
    MlDsaKeygenDisagrees,
    // The derived P-384 scalar was refused by our own arithmetic or by the cross-checking library.
    P384Scalar,
    // The cross-checking library computed a different P-384 public key from the same scalar.
    P384KeygenDisagrees,
};

// The variant's name, exactly as spelled above ("Hkdf", "MlDsaKeygenDisagrees", ...).
constexpr std::string_view keygen_error_text(KeygenError error) noexcept {
    switch (error) {
    case KeygenError::Hkdf:
        return "Hkdf";
    case KeygenError::MlDsaKeygenDisagrees:
        return "MlDsaKeygenDisagrees";
    case KeygenError::P384Scalar:
        return "P384Scalar";
    case KeygenError::P384KeygenDisagrees:
        return "P384KeygenDisagrees";
    }
    return "KeygenError";
}

} // namespace kivora_seal::seal_v2
