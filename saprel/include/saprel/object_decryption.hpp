#pragma once
// Decrypting the objects of a document loaded from an encrypted file: the walk that decrypts every string
// and stream data in one object, with the document's own encryption_state.

#include <expected>

#include "saprel/document.hpp"
#include "saprel/error.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace saprel {

struct DecryptionState;

// Decrypts in place every string and stream data inside `object`, the indirect object `id`. Stream
// dictionaries are not walked; cross-reference streams, and /Type /Metadata objects when metadata is not
// encrypted, are left as they are. The first failure stops the walk: what came before it stays decrypted,
// the failing string or stream and everything after it stay as they were.
std::expected<void, DecryptionError> decrypt_object_tree(const DecryptionState& state, ObjectId id,
                                                         PdfObject& object);

// The object was loaded from an encrypted file and left as the file holds it: a stream typed /Type /XRef,
// or an object typed /Type /Metadata when the file does not encrypt its metadata.
bool left_undecrypted(const PdfDocument& doc, const PdfObject& object);

} // namespace saprel
