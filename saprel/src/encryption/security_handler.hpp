#pragma once
// The standard security handler, reading side: reads the encryption dictionary, prepares and checks a
// password, and derives the file encryption key for revisions 2 to 6. Nothing here encrypts.
//
// The functions read a document through an EncryptionSource (its trailer and how a reference resolves
// to a dictionary), so they serve both a loaded document and one still being loaded.
//
// Secrets: prepared passwords, intermediate digests and keys are held in SecureBytes and wiped when
// released; callers keep them that way.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "base/secure_buffer.hpp"
#include "encryption/crypt_filter.hpp"
#include "encryption/decryption_state.hpp"
#include "saprel/error.hpp"
#include "saprel/object.hpp"

namespace saprel {

// A failed step of the handler or of a crypt filter, as their functions return it.
inline std::unexpected<DecryptionError> decryption_failure(DecryptionError::Kind kind) {
    return std::unexpected(DecryptionError{kind});
}

// What the security handler reads of a document.
struct EncryptionSource {
    const Dictionary& trailer;
    // A Dictionary object by id, after following references; fails as the document's lookup does.
    std::function<PdfResult<const Dictionary*>(ObjectId)> lookup_dictionary;
};

// The 32-byte password padding string.
extern const std::uint8_t kPasswordPadding[32];

// The trailer's /Encrypt, which must be a Reference to a Dictionary (a direct dictionary is refused).
// Errors: DictKey("Encrypt"), ObjectType("Reference", found), or the lookup's error.
PdfResult<const Dictionary*> encrypt_dictionary(const EncryptionSource& source);
// True when the trailer's /Encrypt is a Reference that resolves to a Dictionary.
bool has_encrypt_dictionary(const EncryptionSource& source);

// Reads and checks the encryption dictionary, entry by entry in a fixed order; the first failure is the
// result (wrapped as PdfError::Decryption, except TryFromInt and ObjectType for /Length).
PdfResult<SecurityParams> read_security_params(const EncryptionSource& source);

// Prepares the password for the dictionary's revision and checks it as owner and as user password.
// Answers the bytes from which derive_file_key computes the key. Errors: NotEncrypted, the errors of
// read_security_params, UnsupportedRevision, StringPrep, or the user check's error.
PdfResult<kivora_base::SecureBytes> authenticate_password(const EncryptionSource& source,
                                                          std::string_view password);

// The file encryption key from the bytes that authentication accepted.
std::expected<kivora_base::SecureBytes, DecryptionError>
derive_file_key(const SecurityParams& params, const EncryptionSource& source, CryptBytes password);

// The user password check of revisions 2 to 4.
std::expected<void, DecryptionError>
check_user_password_md5(const SecurityParams& params, const EncryptionSource& source, CryptBytes password);

// The key of revisions 2 to 4 (MD5 over password, /O, /P, the first /ID element and, for revision 4
// without metadata encryption, FF FF FF FF).
std::expected<kivora_base::SecureBytes, DecryptionError>
derive_file_key_md5(const SecurityParams& params, const EncryptionSource& source, CryptBytes password);

// The password hash of revisions 5 (SHA-256) and 6 (the iterated SHA-2/AES hash). The password is at
// most 127 bytes, the salt 8 bytes, the user data 48 bytes or none. Answers 32 bytes; fails only when the
// platform's digest or cipher fails.
std::expected<kivora_base::SecureBytes, DecryptionError>
hash_password_r5_r6(std::int64_t revision, CryptBytes password, CryptBytes salt,
                    std::optional<CryptBytes> user_data);

// Password preparation: revisions 2 to 4 convert the text (UTF-8) to PDFDocEncoding, dropping what it
// cannot express; revisions 5 and 6 apply SASLprep. Other revisions: UnsupportedRevision.
std::expected<kivora_base::SecureBytes, DecryptionError> prepare_password(std::int64_t revision,
                                                                          std::string_view password);

// PDFDocEncoding of a text, by UTF-16 code unit; units without a byte are dropped.
kivora_base::SecureBytes pdf_doc_encode_password(std::string_view utf8);

// SASLprep (RFC 4013) of a text; the result is UTF-8. Text made only of U+0020 to U+007E is answered
// unchanged. Invalid UTF-8 sequences are read as U+FFFD.
std::expected<kivora_base::SecureBytes, SaslPrepError> saslprep(std::string_view utf8);

} // namespace saprel
