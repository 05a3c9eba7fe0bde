/*
 * Lets the security handler and the crypt-filter reader work directly on a PdfDocument: each
 * overload wraps the document in a new EncryptionSource, forwards to the overload that takes one
 * and hands back its result or error unchanged.
 */
#include "encryption/document_encryption.hpp"

#include "encryption/crypt_filter_table.hpp"
#include "saprel/object_decryption.hpp"

namespace saprel {

EncryptionSource encryption_source(const PdfDocument& document) {
    // The lambda holds a reference to the document and looks an id up only when called, so it sees
    // objects added in the meantime.
    return EncryptionSource{document.trailer,
                            [&document](ObjectId id) { return lookup_dictionary(document, id); }};
}

PdfResult<const Dictionary*> encrypt_dictionary(const PdfDocument& document) {
    return encrypt_dictionary(encryption_source(document));
}

PdfResult<SecurityParams> read_security_params(const PdfDocument& document) {
    return read_security_params(encryption_source(document));
}

PdfResult<kivora_base::SecureBytes> authenticate_password(const PdfDocument& document,
                                                          std::string_view password) {
    return authenticate_password(encryption_source(document), password);
}

std::expected<kivora_base::SecureBytes, DecryptionError>
derive_file_key(const SecurityParams& params, const PdfDocument& document, CryptBytes password) {
    return derive_file_key(params, encryption_source(document), password);
}

CryptFilterMap read_crypt_filters(const PdfDocument& document) {
    return read_crypt_filters(encryption_source(document));
}

} // namespace saprel
