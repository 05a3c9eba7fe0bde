#pragma once
// The table of named crypt filters from an encryption dictionary's /CF, and the choice of filter for a
// string or stream.

#include <string_view>

#include "encryption/crypt_filter.hpp"
#include "encryption/decryption_state.hpp"
#include "encryption/security_handler.hpp"

namespace saprel {

// The named filters of the encryption dictionary's /CF (later entries with a repeated name win).
// Never fails: an unusable /CF gives an empty map.
CryptFilterMap read_crypt_filters(const EncryptionSource& source);

// The filter of that name in the state's table; RC4 when the table has none (the empty name included).
const CryptFilterHandle& choose_crypt_filter(const DecryptionState& state, std::string_view name);

} // namespace saprel
