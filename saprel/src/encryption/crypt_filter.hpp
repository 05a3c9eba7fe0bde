#pragma once
// Crypt filters of the standard security handler: how one object's key is made from the file key and how
// its strings and stream data are encrypted or decrypted. The four filters hold no data; one instance
// serves any number of documents and threads, handed around as shared handles.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/secure_buffer.hpp"
#include "saprel/error.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace saprel {

using CryptBytes = std::span<const std::uint8_t>;

class CryptFilter {
public:
    virtual ~CryptFilter() = default;

    // The filter type's name, for diagnostic output ("Rc4CryptFilter", ...).
    virtual std::string_view type_name() const noexcept = 0;
    // The /CFM value the filter stands for ("V2", ...).
    virtual std::string_view cfm_name() const noexcept = 0;
    // The key for one object. Only a failure of the platform's digest can make it fail.
    virtual std::expected<kivora_base::SecureBytes, DecryptionError> object_key(CryptBytes file_key,
                                                                                ObjectId id) const = 0;
    virtual std::expected<Bytes, DecryptionError> encrypt(CryptBytes key, CryptBytes data) const = 0;
    virtual std::expected<Bytes, DecryptionError> decrypt(CryptBytes key, CryptBytes data) const = 0;
};

using CryptFilterHandle = std::shared_ptr<const CryptFilter>;
// Named crypt filters of a document, ordered bytewise by name.
using CryptFilterMap = std::map<std::string, CryptFilterHandle, std::less<>>;

// /CFM Identity: data passes unchanged; the object key is the file key.
class IdentityCryptFilter final : public CryptFilter {
public:
    std::string_view type_name() const noexcept override { return "IdentityCryptFilter"; }
    std::string_view cfm_name() const noexcept override { return "Identity"; }
    std::expected<kivora_base::SecureBytes, DecryptionError> object_key(CryptBytes file_key,
                                                                        ObjectId id) const override;
    std::expected<Bytes, DecryptionError> encrypt(CryptBytes key, CryptBytes data) const override;
    std::expected<Bytes, DecryptionError> decrypt(CryptBytes key, CryptBytes data) const override;
};

// /CFM V2: RC4 under the MD5 object key.
class Rc4CryptFilter final : public CryptFilter {
public:
    std::string_view type_name() const noexcept override { return "Rc4CryptFilter"; }
    std::string_view cfm_name() const noexcept override { return "V2"; }
    std::expected<kivora_base::SecureBytes, DecryptionError> object_key(CryptBytes file_key,
                                                                        ObjectId id) const override;
    std::expected<Bytes, DecryptionError> encrypt(CryptBytes key, CryptBytes data) const override;
    std::expected<Bytes, DecryptionError> decrypt(CryptBytes key, CryptBytes data) const override;
};

// /CFM AESV2: AES-128-CBC with PKCS#7 padding under the MD5 object key salted with "sAlT".
class Aes128CryptFilter final : public CryptFilter {
public:
    std::string_view type_name() const noexcept override { return "Aes128CryptFilter"; }
    std::string_view cfm_name() const noexcept override { return "AESV2"; }
    std::expected<kivora_base::SecureBytes, DecryptionError> object_key(CryptBytes file_key,
                                                                        ObjectId id) const override;
    std::expected<Bytes, DecryptionError> encrypt(CryptBytes key, CryptBytes data) const override;
    std::expected<Bytes, DecryptionError> decrypt(CryptBytes key, CryptBytes data) const override;
};

// /CFM AESV3: AES-256-CBC with PKCS#7 padding; the object key is the file key.
class Aes256CryptFilter final : public CryptFilter {
public:
    std::string_view type_name() const noexcept override { return "Aes256CryptFilter"; }
    std::string_view cfm_name() const noexcept override { return "AESV3"; }
    std::expected<kivora_base::SecureBytes, DecryptionError> object_key(CryptBytes file_key,
                                                                        ObjectId id) const override;
    std::expected<Bytes, DecryptionError> encrypt(CryptBytes key, CryptBytes data) const override;
    std::expected<Bytes, DecryptionError> decrypt(CryptBytes key, CryptBytes data) const override;
};

// Shared instances (the filters are stateless).
const CryptFilterHandle& identity_crypt_filter();
const CryptFilterHandle& rc4_crypt_filter();
const CryptFilterHandle& aes128_crypt_filter();
const CryptFilterHandle& aes256_crypt_filter();

} // namespace saprel
