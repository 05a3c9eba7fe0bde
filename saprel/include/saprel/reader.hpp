#pragma once
// The document loader: header, binary mark, startxref, the cross-reference chain, then every object
// parsed on a oneTBB pool (results joined in cross-reference order, so one input always gives one table),
// object streams expanded as they are met, and stream lengths given by reference completed at the end.
// An object stream stays in the document as the file holds it (its data still encoded, /Filter and
// /DecodeParms kept); the decoded data its members are parsed from is freed straight after.
// Damaged cross-reference data is not repaired; single objects that fail are left out. With on_demand the
// same pass checks every object but keeps only where it lies (see LoadOptions). The loader's own working
// record and steps are private to saprel (src/reader_context.hpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "saprel/document.hpp"
#include "saprel/error.hpp"
#include "saprel/kivora_limits.hpp"
#include "saprel/parser.hpp"

namespace saprel {

// Called for every object the loader parses itself (and every object-stream member), possibly from
// several threads at once. None drops the object. For a directly parsed object any other answer is
// discarded and the object, as the filter left it, goes on; for a member the answered pair takes the
// member's place.
using ObjectFilter = std::function<std::optional<std::pair<ObjectId, PdfObject>>(
    std::uint32_t number, std::uint16_t generation, PdfObject& object)>;

// Called for every object the loader parses from its own place in the file (never for object-stream
// members), possibly from several threads at once, before the filter and before an object stream is
// expanded: it may change the object in place.
using ObjectVetter = std::function<void(ObjectId id, PdfObject& object)>;

struct LoadOptions {
    std::optional<std::string> password; // tried after the empty password on encrypted files
    ObjectFilter filter;                 // none: every object is kept
    ObjectVetter vet;                    // none: objects go on as parsed
    LimitBudgetHandle limits;            // none: the new document's own budget (default settings)
    bool strict_header = false;          // refuse bytes between the version and the header's end of line
    // Every object is parsed and checked during the load as ever (the same objects, errors and charges),
    // but the document keeps only where each one lies, and parses it again when it is first asked for,
    // from a copy of the input that the document keeps. Objects a vetter replaced, streams whose length
    // is completed after the load, and every object of a load with a filter or of an encrypted file are
    // kept as parsed. A vetter used with this may only replace objects with Null.
    bool on_demand = false;
    // With on_demand, the document reads the objects it left pending from the caller's bytes instead of a
    // copy of its own: the caller keeps `input` alive and unchanged for as long as the document or any
    // copy of its table lives, and wipes it when that matters. Loads of encrypted files keep every object
    // as parsed, so this changes nothing for them.
    bool borrow_input = false;
};

PdfResult<PdfDocument> load_document(ByteView input, LoadOptions options);

} // namespace saprel
