#pragma once
// The security handler and the crypt-filter table read from a PdfDocument: its trailer, and references
// resolved through its object table.

#include <string_view>

#include "base/secure_buffer.hpp"
#include "encryption/crypt_filter.hpp"
#include "encryption/decryption_state.hpp"
#include "encryption/security_handler.hpp"
#include "saprel/document.hpp"
#include "saprel/error.hpp"

namespace saprel {

// A view of the document for the security handler (valid while the document lives and is not moved).
EncryptionSource encryption_source(const PdfDocument& document);

PdfResult<const Dictionary*> encrypt_dictionary(const PdfDocument& document);
PdfResult<SecurityParams> read_security_params(const PdfDocument& document);
PdfResult<kivora_base::SecureBytes> authenticate_password(const PdfDocument& document,
                                                          std::string_view password);
std::expected<kivora_base::SecureBytes, DecryptionError>
derive_file_key(const SecurityParams& params, const PdfDocument& document, CryptBytes password);
CryptFilterMap read_crypt_filters(const PdfDocument& document);

} // namespace saprel
