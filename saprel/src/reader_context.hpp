#pragma once
// The loader's working record for one load (it holds the password until it goes) and the steps of the
// load that other parts of saprel call: the object pass, the fetch during a load and single-object
// parsing.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "saprel/document.hpp"
#include "saprel/error.hpp"
#include "saprel/parser.hpp"
#include "saprel/reader.hpp"

namespace saprel {

// The loader's working record for one call.
struct ReaderContext {
    PdfDocument document;
    ByteView buffer; // the input from its first "%PDF-" on; every position of the load indexes it
    std::optional<std::string> password;
    std::shared_ptr<const DecryptionState> decryption;
    std::map<ObjectId, Bytes> raw_objects; // for encrypted loads
    bool strict_header = false;
    bool on_demand = false; // LoadOptions::on_demand
    bool borrow_input = false; // LoadOptions::borrow_input

    ReaderContext() = default;
    ReaderContext(const ReaderContext&) = delete;
    ReaderContext& operator=(const ReaderContext&) = delete;
    ~ReaderContext(); // wipes the password
};

// Parses every in-use object of the context's cross-reference table into document.objects, then places
// object-stream members and completes late stream lengths. Never fails. Afterwards max_id covers every
// object present.
void load_indirect_objects(ReaderContext& context, const ObjectFilter& filter, const ObjectVetter& vet = {});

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
