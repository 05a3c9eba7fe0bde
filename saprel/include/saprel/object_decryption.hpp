#pragma once
// Decrypting objects of an encrypted document: the table of named crypt filters from /CF, the choice of
// filter for a string or stream, and the walk that decrypts every string and stream data in one object.

#include <expected>
#include <string_view>

#include "saprel/crypt_filter.hpp"
#include "saprel/decryption_state.hpp"
#include "saprel/error.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"
#include "saprel/security_handler.hpp"

namespace saprel {

// The named filters of the encryption dictionary's /CF (later entries with a repeated name win).
// Never fails: an unusable /CF gives an empty map.
CryptFilterMap read_crypt_filters(const EncryptionSource& source);

// The filter of that name in the state's table; RC4 when the table has none (the empty name included).
const CryptFilterHandle& choose_crypt_filter(const DecryptionState& state, std::string_view name);

// Decrypts in place every string and stream data inside `object`, the indirect object `id`. Stream
// dictionaries are not walked; cross-reference streams, and /Type /Metadata objects when metadata is not
// encrypted, are left as they are. The first failure stops the walk: what came before it stays decrypted,
// the failing string or stream and everything after it stay as they were.
std::expected<void, DecryptionError> decrypt_object_tree(const DecryptionState& state, ObjectId id,
                                                         PdfObject& object);

} // namespace saprel
