#pragma once
// Loading an encrypted file: the loader hands a file whose trailer has /Encrypt to setup_decryption
// instead of its parallel object loading. It finds every object by its header, authenticates with the
// empty password (then the caller's), decrypts every object, expands object streams after their
// containers are decrypted, and leaves a plain document that keeps how it was encrypted in
// encryption_state. Everything runs on the calling thread.
//
// When neither password opens the file and the caller gave none, the result is a document shell: the
// trailer (still with /Encrypt), the cross-reference table and the encryption dictionary object only.
//
// An object whose decryption fails (wholly or part-way) stays in the document as far as it got and is
// recorded as a note in the load's budget ("object N G could not be decrypted: ..."), so that the bounded
// load entry reports it and refuses the file instead of handing out ciphertext as content.

#include "reader_context.hpp"
#include "saprel/document.hpp"
#include "saprel/error.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace saprel {

// Called once by load_document after the cross-reference chain and trailer are read. A trailer whose
// /Encrypt names nothing (null, an object not in use, the null object) is a file that is not encrypted: the
// entry is dropped and the answer is false, for the caller to load the file as any other. An /Encrypt that
// is not a reference to a dictionary fails as PdfError::ObjectType.
PdfResult<bool> setup_decryption(ReaderContext& context);

// For fetch_object_during_load: once the context has its decryption state, an object fetched by
// reference (other than the encryption dictionary itself) is decrypted before it is answered; a failure
// fails the fetch as PdfError::Decryption. Without a decryption state nothing happens.
PdfResult<void> decrypt_fetched_object(const ReaderContext& context, ObjectId id, PdfObject& object);

// Most per-object decryption notes one load records; further failures share one note.
inline constexpr std::size_t kMaxDecryptionNotes = 32;
inline constexpr std::string_view kFurtherObjectsNotDecrypted = "further objects could not be decrypted";

} // namespace saprel
