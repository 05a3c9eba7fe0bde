// The four crypt filters and the table of named filters read from /CF.

#include <algorithm>
#include <cstring>

#include "encryption/crypt_filter.hpp"
#include "encryption/crypt_filter_table.hpp"
#include "encryption/primitives.hpp"
#include "encryption/rc4.hpp"
#include "encryption/security_handler.hpp"
#include "saprel/object_decryption.hpp"

namespace saprel {
namespace {

using kivora_base::SecureBytes;
using DE = DecryptionError::Kind;

Bytes copy_bytes(CryptBytes data) {
    return Bytes(data.begin(), data.end());
}

// MD5 over the file key, three low-order bytes of the object number, two of the generation (least
// significant first) and, for AES, "sAlT"; the first min(n + 5, 16) bytes.
std::expected<SecureBytes, DecryptionError> md5_object_key(CryptBytes file_key, ObjectId id, bool aes) {
    // Only the low 24 bits of the object number take part: number 0x012345 contributes 45 23 01.
    // The first five bytes serve both ciphers and the last four are hashed for AES alone, so one
    // object gets different keys under V2 and AESV2.
    const std::uint8_t suffix[9] = {
        static_cast<std::uint8_t>(id.number & 0xFF),
        static_cast<std::uint8_t>((id.number >> 8) & 0xFF),
        static_cast<std::uint8_t>((id.number >> 16) & 0xFF),
        static_cast<std::uint8_t>(id.generation & 0xFF),
        static_cast<std::uint8_t>((id.generation >> 8) & 0xFF),
        's',
        'A',
        'l',
        'T',
    };
    auto key = encryption::digest(encryption::Digest::Md5,
                                  {file_key, CryptBytes(suffix, aes ? std::size_t{9} : std::size_t{5})});
    if (!key) {
        return decryption_failure(DE::NotDecryptable);
    }
    // MD5 gives 16 bytes, so this only ever shortens the key. A 5-byte file key gives a 10-byte
    // object key; from 11 bytes on, the object key has the full 16.
    key->resize(std::min<std::size_t>(file_key.size() + 5, 16));
    return std::move(*key);
}

// RC4 XORs the data with a keystream, so the same call encrypts and decrypts and the output is as
// long as the input. The cipher is built anew per call because the keystream must start from its
// beginning for each string or stream.
std::expected<Bytes, DecryptionError> rc4_apply(CryptBytes key, CryptBytes data) {
    Bytes out(data.size());
    encryption::Rc4 cipher(key);
    cipher.apply(data, out);
    return out;
}

std::expected<Bytes, DecryptionError> aes_decrypt(std::size_t key_size, CryptBytes key, CryptBytes data) {
    // For AES-128 this also turns away file keys under 11 bytes, since md5_object_key then yields
    // fewer than 16.
    if (key.size() != key_size) {
        return decryption_failure(DE::InvalidKeyLength);
    }
    if (data.size() % 16 != 0) {
        return decryption_failure(DE::InvalidCipherTextLength);
    }
    // Past the check above, the size here is 0 or 16: nothing at all, or an initialization vector
    // with no block after it. Both count as empty data, not as a padding error.
    if (data.size() <= 16) {
        return Bytes{};
    }
    // The first block is the initialization vector and the rest is ciphertext, so 48 bytes of
    // input give 32 bytes of padded plaintext.
    auto plain = encryption::aes_cbc_decrypt_raw(key, data.first(16), data.subspan(16));
    if (!plain) {
        return decryption_failure(DE::NotDecryptable);
    }
    // The last byte tells how many padding bytes there are. An empty result gives 0, which the
    // range check rejects.
    const std::size_t pad = plain->empty() ? 0 : (*plain)[plain->size() - 1];
    if (pad < 1 || pad > 16 || pad > plain->size()) {
        return decryption_failure(DE::Padding);
    }
    // Every padding byte must repeat the count. With 32 bytes ending in 5, keep is 27 and bytes 27
    // to 31 must all be 5.
    const std::size_t keep = plain->size() - pad;
    for (std::size_t k = keep; k < plain->size(); ++k) {
        if ((*plain)[k] != pad) {
            return decryption_failure(DE::Padding);
        }
    }
    return Bytes(plain->begin(), plain->begin() + static_cast<std::ptrdiff_t>(keep));
}

std::expected<Bytes, DecryptionError> aes_encrypt(std::size_t key_size, CryptBytes key, CryptBytes data) {
    if (key.size() != key_size) {
        return decryption_failure(DE::InvalidKeyLength);
    }
    // A fresh random vector per call makes equal data encrypt to different bytes under the same
    // key.
    std::uint8_t iv[16];
    if (!encryption::random_bytes(iv)) {
        return decryption_failure(DE::NotDecryptable);
    }
    // The padding is 1 to 16 bytes, never 0, so that decryption can always find a count: 20 bytes
    // get 12 more, and 16 bytes get a whole extra block. The buffer starts out filled with the
    // count and the data then overwrites its front.
    const std::size_t pad = 16 - data.size() % 16;
    Bytes padded(data.size() + pad, static_cast<std::uint8_t>(pad));
    std::copy(data.begin(), data.end(), padded.begin());
    auto cipher = encryption::aes_cbc_encrypt_raw(key, CryptBytes(iv, 16), padded);
    if (!cipher) {
        return decryption_failure(DE::NotDecryptable);
    }
    // The vector goes in front, where aes_decrypt looks for it; 20 bytes of data end up as 16 + 32
    // = 48.
    Bytes out(16 + cipher->size());
    std::copy_n(iv, 16, out.begin());
    std::copy(cipher->begin(), cipher->end(), out.begin() + 16);
    kivora_base::secure_wipe(iv, sizeof iv);
    return out;
}

} // namespace

// --- Identity ---

std::expected<SecureBytes, DecryptionError> IdentityCryptFilter::object_key(CryptBytes file_key,
                                                                            ObjectId) const {
    return SecureBytes(file_key);
}
std::expected<Bytes, DecryptionError> IdentityCryptFilter::encrypt(CryptBytes, CryptBytes data) const {
    return copy_bytes(data);
}
std::expected<Bytes, DecryptionError> IdentityCryptFilter::decrypt(CryptBytes, CryptBytes data) const {
    return copy_bytes(data);
}

// --- RC4 ---

std::expected<SecureBytes, DecryptionError> Rc4CryptFilter::object_key(CryptBytes file_key,
                                                                       ObjectId id) const {
    return md5_object_key(file_key, id, false);
}
std::expected<Bytes, DecryptionError> Rc4CryptFilter::encrypt(CryptBytes key, CryptBytes data) const {
    return rc4_apply(key, data);
}
std::expected<Bytes, DecryptionError> Rc4CryptFilter::decrypt(CryptBytes key, CryptBytes data) const {
    return rc4_apply(key, data);
}

// --- AES-128 ---

std::expected<SecureBytes, DecryptionError> Aes128CryptFilter::object_key(CryptBytes file_key,
                                                                          ObjectId id) const {
    return md5_object_key(file_key, id, true);
}
std::expected<Bytes, DecryptionError> Aes128CryptFilter::encrypt(CryptBytes key, CryptBytes data) const {
    return aes_encrypt(16, key, data);
}
std::expected<Bytes, DecryptionError> Aes128CryptFilter::decrypt(CryptBytes key, CryptBytes data) const {
    return aes_decrypt(16, key, data);
}

// --- AES-256 ---

std::expected<SecureBytes, DecryptionError> Aes256CryptFilter::object_key(CryptBytes file_key,
                                                                          ObjectId) const {
    // The key does not depend on the object id. Its length is not checked here but in aes_encrypt
    // and aes_decrypt, which demand 32 bytes.
    return SecureBytes(file_key);
}
std::expected<Bytes, DecryptionError> Aes256CryptFilter::encrypt(CryptBytes key, CryptBytes data) const {
    return aes_encrypt(32, key, data);
}
std::expected<Bytes, DecryptionError> Aes256CryptFilter::decrypt(CryptBytes key, CryptBytes data) const {
    return aes_decrypt(32, key, data);
}

// The handle is created on the first call, which C++ makes safe across threads, and the returned
// reference stays valid until static objects are destroyed at exit. The three functions below work
// alike.
const CryptFilterHandle& identity_crypt_filter() {
    static const CryptFilterHandle handle = std::make_shared<const IdentityCryptFilter>();
    return handle;
}
const CryptFilterHandle& rc4_crypt_filter() {
    static const CryptFilterHandle handle = std::make_shared<const Rc4CryptFilter>();
    return handle;
}
const CryptFilterHandle& aes128_crypt_filter() {
    static const CryptFilterHandle handle = std::make_shared<const Aes128CryptFilter>();
    return handle;
}
const CryptFilterHandle& aes256_crypt_filter() {
    static const CryptFilterHandle handle = std::make_shared<const Aes256CryptFilter>();
    return handle;
}

CryptFilterMap read_crypt_filters(const EncryptionSource& source) {
    CryptFilterMap filters;
    auto dict = encrypt_dictionary(source);
    if (!dict) {
        return filters;
    }
    const PdfObject* cf = (*dict)->find("CF");
    if (cf == nullptr || cf->as_dictionary() == nullptr) {
        return filters;
    }
    for (const auto& [name, value] : *cf->as_dictionary()) {
        const Dictionary* entry = value.as_dictionary();
        if (entry == nullptr) {
            continue;
        }
        // A missing /Type is accepted, but one that is present must be the name CryptFilter, or
        // the entry is skipped.
        if (const PdfObject* type = entry->find("Type"); type != nullptr) {
            const auto type_name = type->as_name();
            if (!type_name || *type_name != "CryptFilter") {
                continue;
            }
        }
        // Identity stays in place when /CFM is absent or is not a name.
        CryptFilterHandle filter = identity_crypt_filter();
        if (const PdfObject* cfm = entry->find("CFM"); cfm != nullptr && cfm->as_name()) {
            const std::string_view method = *cfm->as_name();
            if (method == "V2") {
                filter = rc4_crypt_filter();
            } else if (method == "AESV2") {
                filter = aes128_crypt_filter();
            } else if (method == "AESV3") {
                filter = aes256_crypt_filter();
            } else if (method != "Identity") {
                // An unknown method adds nothing to the table, unlike a missing /CFM, which still
                // registers the name with Identity.
                continue;
            }
        }
        filters.insert_or_assign(name, std::move(filter));
    }
    return filters;
}

} // namespace saprel
