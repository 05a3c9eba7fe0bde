// The standard security handler: reading the encryption dictionary, checking passwords and deriving the
// file key for revisions 2 to 6.

#include <algorithm>
#include <array>
#include <cstring>

#include "encryption/primitives.hpp"
#include "encryption/rc4.hpp"
#include "encryption/security_handler.hpp"

namespace saprel {

const std::uint8_t kPasswordPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                           0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                           0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

using kivora_base::SecureBytes;
using DE = DecryptionError::Kind;
using encryption::Digest;

constexpr std::size_t kMaxHashedPassword = 127;

PdfError wrap(DecryptionError error) {
    return PdfError(PdfError::Decryption{error});
}

CryptBytes bytes_of(const std::string& text) {
    return CryptBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

Bytes to_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

bool is_new_revision(std::int64_t revision) {
    return revision >= 5;
}

std::array<std::uint8_t, 4> low_32_le(std::int64_t value) {
    const auto v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The first 32 bytes of the password, filled up to 32 from the start of the padding string.
SecureBytes padded_password(CryptBytes password) {
    SecureBytes out(std::size_t{32});
    const std::size_t n = std::min<std::size_t>(password.size(), 32);
    std::copy_n(password.begin(), n, out.begin());
    std::copy_n(kPasswordPadding, 32 - n, out.begin() + n);
    return out;
}

std::expected<SecureBytes, DecryptionError> hash(Digest kind, std::initializer_list<CryptBytes> parts) {
    auto out = encryption::digest(kind, parts);
    if (!out) {
        return decryption_failure(DE::NotDecryptable);
    }
    return std::move(*out);
}

// The bytes of the first element of the trailer's /ID.
std::expected<CryptBytes, DecryptionError> first_file_id(const Dictionary& trailer) {
    const PdfObject* id = trailer.find("ID");
    if (id == nullptr) {
        return decryption_failure(DE::MissingFileID);
    }
    const Array* array = id->as_array();
    if (array == nullptr || array->empty() || (*array)[0].as_string() == nullptr) {
        return decryption_failure(DE::InvalidType);
    }
    return bytes_of((*array)[0].as_string()->bytes);
}

// n of revisions 2 to 4: 5 for revision 2 and below; /Length / 8 (or 5 without /Length) above.
std::expected<std::size_t, DecryptionError> md5_key_length(const SecurityParams& params) {
    std::uint64_t n = 5;
    if (params.revision >= 3 && params.key_length) {
        n = *params.key_length / 8;
    }
    if (n > 16) {
        return decryption_failure(DE::InvalidKeyLength);
    }
    return static_cast<std::size_t>(n);
}

// RC4 under `key` with every byte XORed with `x`.
void rc4_xored(CryptBytes key, std::uint8_t x, std::span<std::uint8_t> data) {
    SecureBytes round_key(key);
    for (auto& b : round_key) {
        b = static_cast<std::uint8_t>(b ^ x);
    }
    encryption::Rc4 cipher(round_key);
    cipher.apply(data);
}

// Owner check of revisions 2 to 4: recovers the user password from /O and checks it. Gives back the
// recovered user password (32 bytes) when it passes.
std::expected<SecureBytes, DecryptionError>
check_owner_password_md5(const SecurityParams& params, const EncryptionSource& source, CryptBytes password) {
    const SecureBytes padded = padded_password(password);
    auto digest = hash(Digest::Md5, {padded});
    if (!digest) {
        return std::unexpected(digest.error());
    }
    if (params.revision >= 3) {
        for (int round = 0; round < 50; ++round) {
            auto next = hash(Digest::Md5, {*digest});
            if (!next) {
                return std::unexpected(next.error());
            }
            *digest = std::move(*next);
        }
    }
    std::uint64_t n = 5;
    if (params.revision >= 3 && params.key_length) {
        n = *params.key_length / 8;
    }
    if (n > 16) {
        return decryption_failure(DE::InvalidKeyLength);
    }
    const CryptBytes key = digest->span().first(static_cast<std::size_t>(n));
    SecureBytes user_password(params.owner_value);
    if (params.revision == 2) {
        encryption::Rc4 cipher(key);
        cipher.apply(user_password);
    } else {
        for (int x = 19; x >= 0; --x) {
            rc4_xored(key, static_cast<std::uint8_t>(x), user_password);
        }
    }
    if (auto checked = check_user_password_md5(params, source, user_password); !checked) {
        return std::unexpected(checked.error());
    }
    return user_password;
}

// Owner and user tests of revisions 5 and 6 (the hash of the password with the validation salt).
std::expected<bool, DecryptionError> r6_owner_matches(const SecurityParams& params, CryptBytes password) {
    if (params.owner_value.size() < 48 || params.user_value.size() < 48) {
        return decryption_failure(DE::InvalidHashLength);
    }
    const CryptBytes owner(params.owner_value);
    auto h = hash_password_r5_r6(params.revision, password, owner.subspan(32, 8),
                                 CryptBytes(params.user_value).first(48));
    if (!h) {
        return std::unexpected(h.error());
    }
    return std::equal(h->begin(), h->end(), owner.begin());
}

std::expected<bool, DecryptionError> r6_user_matches(const SecurityParams& params, CryptBytes password) {
    if (params.user_value.size() < 48) {
        return decryption_failure(DE::InvalidHashLength);
    }
    const CryptBytes user(params.user_value);
    auto h = hash_password_r5_r6(params.revision, password, user.subspan(32, 8), std::nullopt);
    if (!h) {
        return std::unexpected(h.error());
    }
    return std::equal(h->begin(), h->end(), user.begin());
}

CryptBytes cut_password(CryptBytes password) {
    return password.first(std::min(password.size(), kMaxHashedPassword));
}

// AES-256-CBC with a zero IV and no padding of a 32-byte /OE or /UE under the intermediate key.
std::expected<SecureBytes, DecryptionError> unwrap_file_key(CryptBytes intermediate, const Bytes& wrapped) {
    if (wrapped.size() != 32) {
        return decryption_failure(DE::InvalidCipherTextLength);
    }
    static constexpr std::uint8_t kZeroIv[16] = {};
    auto key = encryption::aes_cbc_decrypt_raw(intermediate, CryptBytes(kZeroIv, 16), wrapped);
    if (!key) {
        return decryption_failure(DE::NotDecryptable);
    }
    return std::move(*key);
}

std::expected<SecureBytes, DecryptionError> derive_file_key_r5_r6(const SecurityParams& params,
                                                                  CryptBytes password) {
    password = cut_password(password);
    auto owner = r6_owner_matches(params, password);
    if (!owner) {
        return std::unexpected(owner.error());
    }
    const CryptBytes owner_value(params.owner_value);
    const CryptBytes user_value(params.user_value);
    if (*owner) {
        auto intermediate =
            hash_password_r5_r6(params.revision, password, owner_value.subspan(40, 8), user_value.first(48));
        if (!intermediate) {
            return std::unexpected(intermediate.error());
        }
        return unwrap_file_key(*intermediate, params.owner_key);
    }
    auto user = r6_user_matches(params, password);
    if (!user) {
        return std::unexpected(user.error());
    }
    if (!*user) {
        return decryption_failure(DE::IncorrectPassword);
    }
    auto intermediate =
        hash_password_r5_r6(params.revision, password, user_value.subspan(40, 8), std::nullopt);
    if (!intermediate) {
        return std::unexpected(intermediate.error());
    }
    auto file_key = unwrap_file_key(*intermediate, params.user_key);
    if (!file_key) {
        return file_key;
    }
    // The user path checks /Perms: "adb" at 9..11, /P at 0..3, T or F at 8.
    if (params.permissions_block.size() != 16) {
        return decryption_failure(DE::InvalidCipherTextLength);
    }
    auto perms = encryption::aes_ecb_decrypt_block(*file_key, params.permissions_block);
    if (!perms) {
        return decryption_failure(DE::NotDecryptable);
    }
    const auto p = low_32_le(params.permissions);
    const bool ok = (*perms)[9] == 'a' && (*perms)[10] == 'd' && (*perms)[11] == 'b' &&
                    std::equal(p.begin(), p.end(), perms->begin()) &&
                    (*perms)[8] == (params.encrypt_metadata ? 'T' : 'F');
    if (!ok) {
        return decryption_failure(DE::IncorrectPassword);
    }
    return file_key;
}

} // namespace

PdfResult<const Dictionary*> encrypt_dictionary(const EncryptionSource& source) {
    auto value = dict_get(source.trailer, "Encrypt");
    if (!value) {
        return std::unexpected(value.error());
    }
    const auto id = (*value)->as_reference();
    if (!id) {
        return std::unexpected(PdfError(PdfError::ObjectType{"Reference", object_kind_name(**value)}));
    }
    if (!source.lookup_dictionary) {
        return std::unexpected(PdfError(PdfError::ObjectNotFound{*id}));
    }
    return source.lookup_dictionary(*id);
}

bool has_encrypt_dictionary(const EncryptionSource& source) {
    return encrypt_dictionary(source).has_value();
}

PdfResult<SecurityParams> read_security_params(const EncryptionSource& source) {
    auto dict_result = encrypt_dictionary(source);
    if (!dict_result) {
        return std::unexpected(wrap(DecryptionError{DE::MissingEncryptDictionary}));
    }
    const Dictionary& dict = **dict_result;
    const auto wrapped = [](DE kind) { return std::unexpected(wrap(DecryptionError{kind})); };
    SecurityParams params;

    if (const PdfObject* value = dict.find("EncryptMetadata"); value != nullptr) {
        const auto flag = value->as_bool();
        if (!flag) {
            return wrapped(DE::InvalidType);
        }
        params.encrypt_metadata = *flag;
    }

    if (const PdfObject* value = dict.find("Length"); value != nullptr) {
        const auto length = value->as_integer();
        if (!length) {
            return std::unexpected(PdfError(PdfError::ObjectType{"Integer", object_kind_name(*value)}));
        }
        if (*length < 0) {
            return std::unexpected(PdfError(PdfError::TryFromInt{IntConversionBound::TooSmall}));
        }
        params.key_length = static_cast<std::uint64_t>(*length);
    }

    const PdfObject* v = dict.find("V");
    if (v == nullptr) {
        return wrapped(DE::MissingVersion);
    }
    if (!v->as_integer()) {
        return wrapped(DE::InvalidType);
    }
    params.version = *v->as_integer();
    const auto version = static_cast<std::uint64_t>(params.version);
    if (version > 5) {
        return wrapped(DE::UnsupportedVersion);
    }
    if (version == 0 || version == 3) {
        return wrapped(DE::InvalidVersion);
    }
    if (params.key_length) {
        const std::uint64_t bits = *params.key_length;
        bool fits = false;
        switch (version) {
        case 1:
            fits = bits == 40;
            break;
        case 2:
            fits = bits % 8 == 0 && bits >= 40 && bits <= 128;
            break;
        case 4:
            fits = bits == 128;
            break;
        case 5:
            fits = bits == 256;
            break;
        default:
            break;
        }
        if (!fits) {
            return wrapped(DE::InvalidKeyLength);
        }
    }

    const PdfObject* r = dict.find("R");
    if (r == nullptr) {
        return wrapped(DE::MissingRevision);
    }
    if (!r->as_integer()) {
        return wrapped(DE::InvalidType);
    }
    params.revision = *r->as_integer();
    const bool fresh = is_new_revision(params.revision);

    // /O and /U: 48 bytes or more (cut to 48) from revision 5 on, exactly 32 before.
    const auto read_hash = [&](std::string_view key, DE missing,
                               Bytes& out) -> std::expected<void, PdfError> {
        const PdfObject* value = dict.find(key);
        if (value == nullptr) {
            return wrapped(missing);
        }
        const PdfString* string = value->as_string();
        if (string == nullptr) {
            return wrapped(DE::InvalidType);
        }
        if (fresh) {
            if (string->bytes.size() < 48) {
                return wrapped(DE::InvalidHashLength);
            }
            out.assign(string->bytes.begin(), string->bytes.begin() + 48);
        } else {
            if (string->bytes.size() != 32) {
                return wrapped(DE::InvalidHashLength);
            }
            out = to_bytes(string->bytes);
        }
        return {};
    };
    // /OE, /UE and /Perms: a string of exactly `size` bytes from revision 5 on; before, any string's
    // bytes, or empty.
    const auto read_block = [&](std::string_view key, std::size_t size,
                                Bytes& out) -> std::expected<void, PdfError> {
        const PdfObject* value = dict.find(key);
        const PdfString* string = value != nullptr ? value->as_string() : nullptr;
        if (fresh) {
            if (string == nullptr || string->bytes.size() != size) {
                return wrapped(DE::InvalidCipherTextLength);
            }
            out = to_bytes(string->bytes);
        } else if (string != nullptr) {
            out = to_bytes(string->bytes);
        }
        return {};
    };

    if (auto done = read_hash("O", DE::MissingOwnerPassword, params.owner_value); !done) {
        return std::unexpected(done.error());
    }
    if (auto done = read_block("OE", 32, params.owner_key); !done) {
        return std::unexpected(done.error());
    }
    if (auto done = read_hash("U", DE::MissingUserPassword, params.user_value); !done) {
        return std::unexpected(done.error());
    }
    if (auto done = read_block("UE", 32, params.user_key); !done) {
        return std::unexpected(done.error());
    }
    const PdfObject* p = dict.find("P");
    if (p == nullptr) {
        return wrapped(DE::MissingPermissions);
    }
    if (!p->as_integer()) {
        return wrapped(DE::InvalidType);
    }
    params.permissions = *p->as_integer();
    if (auto done = read_block("Perms", 16, params.permissions_block); !done) {
        return std::unexpected(done.error());
    }
    return params;
}

std::expected<SecureBytes, DecryptionError>
derive_file_key_md5(const SecurityParams& params, const EncryptionSource& source, CryptBytes password) {
    const SecureBytes padded = padded_password(password);
    const auto permissions = low_32_le(params.permissions);
    auto file_id = first_file_id(source.trailer);
    if (!file_id) {
        return std::unexpected(file_id.error());
    }
    static constexpr std::uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const bool no_metadata = params.revision >= 4 && !params.encrypt_metadata;
    auto digest = hash(Digest::Md5, {padded, params.owner_value, permissions, *file_id,
                                     no_metadata ? CryptBytes(kNoMetadata, 4) : CryptBytes()});
    if (!digest) {
        return digest;
    }
    std::size_t n = 5;
    if (params.revision >= 3) {
        auto length = md5_key_length(params);
        if (!length) {
            return std::unexpected(length.error());
        }
        n = *length;
        for (int round = 0; round < 50; ++round) {
            auto next = hash(Digest::Md5, {digest->span().first(n)});
            if (!next) {
                return next;
            }
            *digest = std::move(*next);
        }
    }
    digest->resize(n);
    return digest;
}

std::expected<void, DecryptionError>
check_user_password_md5(const SecurityParams& params, const EncryptionSource& source, CryptBytes password) {
    auto key = derive_file_key_md5(params, source, password);
    if (!key) {
        return std::unexpected(key.error());
    }
    if (params.revision == 2) {
        SecureBytes check(CryptBytes(kPasswordPadding, 32));
        encryption::Rc4 cipher(*key);
        cipher.apply(check);
        if (params.user_value.size() != 32 ||
            !std::equal(check.begin(), check.end(), params.user_value.begin())) {
            return decryption_failure(DE::IncorrectPassword);
        }
        return {};
    }
    if (params.revision == 3 || params.revision == 4) {
        auto file_id = first_file_id(source.trailer);
        if (!file_id) {
            return std::unexpected(file_id.error());
        }
        auto check = hash(Digest::Md5, {CryptBytes(kPasswordPadding, 32), *file_id});
        if (!check) {
            return std::unexpected(check.error());
        }
        for (int x = 0; x < 20; ++x) {
            rc4_xored(*key, static_cast<std::uint8_t>(x), *check);
        }
        if (params.user_value.size() < 16 ||
            !std::equal(check->begin(), check->end(), params.user_value.begin())) {
            return decryption_failure(DE::IncorrectPassword);
        }
        return {};
    }
    return decryption_failure(DE::InvalidRevision);
}

std::expected<SecureBytes, DecryptionError> hash_password_r5_r6(std::int64_t revision, CryptBytes password,
                                                                CryptBytes salt,
                                                                std::optional<CryptBytes> user_data) {
    password = cut_password(password);
    const CryptBytes extra = user_data ? *user_data : CryptBytes();
    auto k = hash(Digest::Sha256, {password, salt, extra});
    if (!k || revision == 5) {
        return k;
    }
    // The iterated hash: K1 = 64 x (password, K, user data), E = AES-128-CBC(K1) under K's first 16 bytes
    // with the next 16 as IV, then K = SHA-256/384/512(E) chosen by the sum of E's first 16 bytes mod 3.
    SecureBytes k1;
    k1.reserve(64 * (password.size() + extra.size()) + 4096);
    for (std::uint32_t round = 1;; ++round) {
        k1.clear();
        for (int copy = 0; copy < 64; ++copy) {
            k1.append(password);
            k1.append(k->span());
            k1.append(extra);
        }
        auto e = encryption::aes_cbc_encrypt_raw(k->span().first(16), k->span().subspan(16, 16), k1);
        if (!e) {
            return decryption_failure(DE::NotDecryptable);
        }
        unsigned sum = 0;
        for (std::size_t i = 0; i < 16; ++i) {
            sum += (*e)[i];
        }
        static constexpr Digest kChoice[3] = {Digest::Sha256, Digest::Sha384, Digest::Sha512};
        auto next = hash(kChoice[sum % 3], {*e});
        if (!next) {
            return next;
        }
        *k = std::move(*next);
        if (round >= 64 && (*e)[e->size() - 1] <= round - 32) {
            break;
        }
    }
    k->resize(32);
    return k;
}

std::expected<SecureBytes, DecryptionError>
derive_file_key(const SecurityParams& params, const EncryptionSource& source, CryptBytes password) {
    if (params.revision >= 2 && params.revision <= 4) {
        return derive_file_key_md5(params, source, password);
    }
    if (params.revision == 5 || params.revision == 6) {
        return derive_file_key_r5_r6(params, password);
    }
    return decryption_failure(DE::UnsupportedRevision);
}

PdfResult<SecureBytes> authenticate_password(const EncryptionSource& source, std::string_view password) {
    if (!has_encrypt_dictionary(source)) {
        return std::unexpected(PdfError(PdfError::NotEncrypted{}));
    }
    auto params = read_security_params(source);
    if (!params) {
        return std::unexpected(params.error());
    }
    auto prepared = prepare_password(params->revision, password);
    if (!prepared) {
        return std::unexpected(wrap(prepared.error()));
    }
    if (params->revision <= 4) {
        auto owner = check_owner_password_md5(*params, source, *prepared);
        auto user = check_user_password_md5(*params, source, *prepared);
        if (user) {
            return std::move(*prepared);
        }
        if (owner) {
            return std::move(*owner);
        }
        return std::unexpected(wrap(user.error()));
    }
    const CryptBytes hashed = cut_password(*prepared);
    auto owner = r6_owner_matches(*params, hashed);
    auto user = r6_user_matches(*params, hashed);
    if (user && *user) {
        return std::move(*prepared);
    }
    if (owner && *owner) {
        return std::move(*prepared);
    }
    if (!user) {
        return std::unexpected(wrap(user.error()));
    }
    return std::unexpected(wrap(DecryptionError{DE::IncorrectPassword}));
}

} // namespace saprel
