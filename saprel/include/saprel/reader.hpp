#pragma once
// The document loader: header, binary mark, startxref, the cross-reference chain, then every object
// parsed on a oneTBB pool (results joined in cross-reference order, so one input always gives one table),
// object streams expanded as they are met, and stream lengths given by reference completed at the end.
// Damaged cross-reference data is not repaired; single objects that fail are left out.

#include <cstdint>
#include <functional>
#include <map>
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

struct LoadOptions {
    std::optional<std::string> password; // tried after the empty password on encrypted files
    ObjectFilter filter;                 // none: every object is kept
    LimitBudgetHandle limits;            // none: the new document's own budget (default settings)
    bool strict_header = false;          // refuse bytes between the version and the header's end of line
};

// The loader's working record for one call.
struct ReaderContext {
    PdfDocument document;
    ByteView buffer; // the input from its first "%PDF-" on; every position of the load indexes it
    std::optional<std::string> password;
    std::shared_ptr<const DecryptionState> decryption;
    std::map<ObjectId, Bytes> raw_objects; // for encrypted loads
    bool strict_header = false;

    ReaderContext() = default;
    ReaderContext(const ReaderContext&) = delete;
    ReaderContext& operator=(const ReaderContext&) = delete;
    ~ReaderContext(); // wipes the password
};

PdfResult<PdfDocument> load_document(ByteView input, LoadOptions options);

// Parses every in-use object of the context's cross-reference table into document.objects, then places
// object-stream members and completes late stream lengths. Never fails. Afterwards max_id covers every
// object present.
void load_indirect_objects(ReaderContext& context, const ObjectFilter& filter);

// The fetch of the parser's load context: the object the cross-reference table gives for `id`.
// ReferenceCycle when the id is already in `seen`; MissingXrefEntry; InvalidOffset; parse errors.
PdfResult<PdfObject> fetch_object_during_load(const ReaderContext& context, ObjectId id, SeenSet& seen);

// The parser's load context for this reader context (buffer, budget and the fetch above).
LoadContext reader_load_context(const ReaderContext& context);

// One indirect object at the start of `slice` (no expected id, a fresh seen set).
PdfResult<ParsedIndirectObject> parse_object_from_bytes(const ReaderContext& context, ByteView slice);

// The last occurrence of `pattern` lying wholly inside [window_start, end of buffer), or none.
std::optional<std::size_t> find_last_in_window(ByteView buffer, std::string_view pattern,
                                               std::size_t window_start);

} // namespace saprel
