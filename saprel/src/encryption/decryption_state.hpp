#pragma once
// SecurityParams (the values of one encryption dictionary of the standard security handler) and
// DecryptionState (everything needed to decrypt the objects of one document: those values, the file key
// and the crypt filters). A document loaded from an encrypted file keeps its state in encryption_state.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/secure_buffer.hpp"
#include "encryption/crypt_filter.hpp"
#include "saprel/object.hpp"

namespace saprel {

struct SecurityParams {
    // /Length in bits; none when the dictionary has no /Length.
    std::optional<std::uint64_t> key_length;
    // /O: 32 bytes for revisions up to 4, its first 48 bytes from revision 5 on.
    Bytes owner_value;
    // /OE: 32 bytes from revision 5 on; before, the entry's bytes when it is a string, else empty.
    Bytes owner_key;
    // /U and /UE, with the rules of /O and /OE.
    Bytes user_value;
    Bytes user_key;
    // /Perms: 16 bytes from revision 5 on; before, the entry's bytes when it is a string, else empty.
    Bytes permissions_block;
    std::int64_t version = 0;     // /V (1, 2, 4 or 5 once read)
    std::int64_t revision = 0;    // /R, not range-checked when read
    std::int64_t permissions = 0; // /P as written; only its low-order 32 bits are used
    bool encrypt_metadata = true; // /EncryptMetadata, true when absent

    friend bool operator==(const SecurityParams&, const SecurityParams&) = default;
};

// Built once per load of an encrypted file and never changed afterwards. Copies share the crypt filters
// (they hold no state) and carry their own copy of the file key; every copy wipes its key when it goes.
struct DecryptionState : SecurityParams {
    // The file encryption key: 5 to 16 bytes for revisions 2 to 4, 32 bytes for revisions 5 and 6.
    kivora_base::SecureBytes file_key;
    // /StmF and /StrF names (versions 4 and 5, when they are names); empty otherwise.
    std::string stream_filter;
    std::string string_filter;
    // The named filters of /CF; empty for version 3 and below.
    CryptFilterMap crypt_filters;

    DecryptionState() = default;
    DecryptionState(const DecryptionState& other)
        : SecurityParams(other), file_key(other.file_key.clone()), stream_filter(other.stream_filter),
          string_filter(other.string_filter), crypt_filters(other.crypt_filters) {}
    DecryptionState(DecryptionState&&) noexcept = default;
    DecryptionState& operator=(const DecryptionState& other) {
        if (this != &other) {
            DecryptionState copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    DecryptionState& operator=(DecryptionState&&) noexcept = default;
    ~DecryptionState() = default;
};

} // namespace saprel
