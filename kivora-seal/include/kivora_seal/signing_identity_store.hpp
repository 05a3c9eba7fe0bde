#pragma once
// The installation's PAdES signing identity: the private key in the keystore (service
// "app.kivora.pades-signing-key", user "default"), the certificate chain as "kivora-signing-cert-chain.pem"
// in the application data folder. Importing checks everything before anything is written, writes the
// chain atomically, and puts the earlier key back when a later step fails, so a failed import never leaves
// a key beside a chain it does not belong to. Loading checks the pair again.

#include "base/secure_buffer.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "platform/keystore.hpp"
#include "redaction_core/signing/signing_identity.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal {

inline constexpr std::string_view kSigningChainFile = "kivora-signing-cert-chain.pem";

inline constexpr std::string_view kNoDurableKeystore =
    "no durable OS keystore is available on this system, so the certificate's private key cannot be stored "
    "securely; the certificate was NOT imported — keep your certificate file and import it again once a "
    "keystore is available";
inline constexpr std::string_view kNoSigningCertificate =
    "no signing certificate imported yet — use Import Certificate first";
inline constexpr std::string_view kKeyDoesNotMatch =
    "the private key does not match the certificate's public key — check you pasted the correct "
    "certificate/key pair";

struct ImportedCertificate {
    std::optional<std::string> subject_common_name;
    std::string key_algorithm;
    std::vector<std::string> warnings;
};

// Checks the pair and stores it. key_pem is wiped before the call returns, whatever the outcome.
std::expected<ImportedCertificate, std::string>
import_signing_certificate(kivora_platform::Keystore& keystore, const seal_v2::DataFolder& data_folder,
                           std::string_view chain_pem, kivora_base::SecureBytes& key_pem,
                           std::chrono::system_clock::time_point now);

// The storage steps alone: the key into the keystore (read back and compared), then the chain file, then
// the legacy key file removed. A failure after the key was written puts the earlier key back (or removes
// the entry when there was none).
std::expected<void, std::string> store_signing_identity(kivora_platform::Keystore& keystore,
                                                        const seal_v2::DataFolder& data_folder,
                                                        std::string_view chain_pem,
                                                        std::span<const std::uint8_t> key_pem);

// The stored identity, its key checked against the chain's first certificate.
std::expected<redaction_core::signing::SigningIdentity, std::string>
load_signing_identity(kivora_platform::Keystore& keystore, const seal_v2::DataFolder& data_folder);

} // namespace kivora_seal
