#pragma once
// Reading PDF objects out of raw bytes: direct values, indirect objects and streams.
//
// Value parsers take a read-only byte slice and answer a match (the value and the rest of the slice),
// a mismatch (the caller may try its next alternative at the same position) or a fatal failure (ends
// the enclosing object's parse). They never read past the slice. Only the object-level operations turn
// outcomes into PdfError values.
//
// Hardening: nesting is bounded by an allowance (100 for an indirect object's body and a stream's
// dictionary, 99 for object-stream members), every array element and dictionary value is reserved
// against the thread's limit scope (see kivora_limits.hpp) before it is parsed, and the bytes each
// indirect object spans are charged to the load's budget.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>

#include "saprel/char_class.hpp"
#include "saprel/error.hpp"
#include "saprel/kivora_limits.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace saprel {

using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
inline std::string_view as_text(ByteView bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Starting nesting allowances.
inline constexpr std::uint32_t kObjectNestingAllowance = 100;
inline constexpr std::uint32_t kObjectStreamMemberAllowance = 99;
inline constexpr std::uint32_t kLiteralStringNestingAllowance = 100;
// Most /Length fetches that may be nested inside one another during a load. A deeper one is treated as
// a stream without a known length (which the loader completes after the load); no legitimate file
// chains lengths at all.
inline constexpr std::uint32_t kMaxLengthFetchDepth = 32;

enum class ParseFailure : std::uint8_t {
    Mismatch, // recoverable: try the next alternative
    Fatal,    // ends the parse of the enclosing object
};

template <class T> struct Parsed {
    T value;
    ByteView rest;
};

template <class T> using Outcome = std::expected<Parsed<T>, ParseFailure>;

// What a parser returns when its input is not its kind of object.
inline constexpr std::unexpected<ParseFailure> kMismatch{ParseFailure::Mismatch};

// Byte classes: is_pdf_white_space, is_pdf_delimiter and is_pdf_regular come from saprel/char_class.hpp.

// --- lexical parsers (always match or mismatch, never fatal) --------------------------------------------

// White space and comments; a comment that reaches the end of input without an end of line is not skipped.
ByteView skip_space(ByteView input) noexcept;
// White-space bytes only ("%" is not special).
ByteView skip_white_bytes(ByteView input) noexcept;
// One end of line: CR LF, LF or CR (in that order of trial).
Outcome<ByteView> match_eol(ByteView input) noexcept;
Outcome<PdfObject> parse_null(ByteView input);
Outcome<PdfObject> parse_boolean(ByteView input);
Outcome<std::uint32_t> parse_unsigned_32(ByteView input) noexcept;
// Object number, space, generation, space (spaces may be empty; comments count as space).
Outcome<ObjectId> parse_object_id(ByteView input) noexcept;
// parse_object_id followed by the letter R.
Outcome<ObjectId> parse_reference(ByteView input) noexcept;
// Optional sign, digits with a point (no exponent); nearest float, overflow to infinity.
Outcome<float> parse_real(ByteView input) noexcept;
// Optional sign and digits; outside the signed 64-bit range is a mismatch.
Outcome<std::int64_t> parse_integer(ByteView input) noexcept;
// "/" and the name's bytes with #xx escapes resolved.
Outcome<std::string> parse_name(ByteView input);
// "(" ... ")" with escapes and up to 100 nested levels of balanced parentheses.
Outcome<std::string> parse_literal_string(ByteView input);
// "<" hex digits and white space ">"; an odd final digit is the high half of a last byte.
Outcome<std::string> parse_hex_string(ByteView input);

// --- structural parsers (a fatal failure: allowance exhausted or element refused by the budget) ----------

Outcome<Array> parse_array(ByteView input, std::uint32_t allowance);
Outcome<Dictionary> parse_dictionary(ByteView input, std::uint32_t allowance);
// Key-value pairs without the angle brackets (inline images); stops in front of the first non-key.
Outcome<Dictionary> parse_dictionary_entries(ByteView input, std::uint32_t allowance);
// null, boolean, reference, real, integer, name, literal string, hex string, array, dictionary - the
// first that matches.
Outcome<PdfObject> parse_direct_object(ByteView input, std::uint32_t allowance);

// --- object level ------------------------------------------------------------------------------------------

// The ids fetched along one chain of /Length lookups (the fetch adds each id it fetches, so a chain
// cannot loop) and the number of such fetches currently nested on this chain.
struct SeenSet {
    std::unordered_set<ObjectId, ObjectIdHash> ids;
    std::uint32_t fetch_depth = 0;

    bool contains(ObjectId id) const { return ids.contains(id); }
    // True when the id was not yet in the set.
    bool insert(ObjectId id) { return ids.insert(id).second; }
};

// Fetches an indirect object by id while a file is being loaded (the loader supplies it with its
// cross-reference table). It may parse further objects with the same seen set.
using FetchDuringLoad = std::function<PdfResult<PdfObject>(ObjectId id, SeenSet& seen)>;

// What an object-level parse reads (and does not change).
struct LoadContext {
    ByteView buffer;          // the file's bytes from its first "%PDF-" on; offsets count from there
    LimitBudgetHandle budget; // the load's budget; none means nothing is charged
    FetchDuringLoad fetch;    // none: every fetch fails (a /Length by reference then has no length)
    // A stream other than an object stream (/Type /ObjStm) is answered without its data (content left
    // empty, /Length set to the data's size as ever): for reads that need only the dictionary, and for a
    // load that reads the stream again later. The stream is found and checked exactly as otherwise.
    bool stream_data_left_out = false;
};

struct ParsedIndirectObject {
    ObjectId id;
    PdfObject object;
};

// Parses the indirect object at `offset` of `buffer` (offset <= buffer.size(), checked by callers).
// A stream's start_position is the offset of its first data byte in the buffer.
PdfResult<ParsedIndirectObject> parse_indirect_object_at(const LoadContext& context, ByteView buffer,
                                                         std::uint64_t offset,
                                                         std::optional<ObjectId> expected, SeenSet& seen);

// The same on a slice that starts where the object starts; `offset` is reported in errors only, and a
// stream's start_position is relative to the slice.
// Errors: IndirectObject{offset} (header or body unparseable), ObjectIdMismatch (only with `expected`,
// before anything is charged), Decompress/LimitExceeded "the objects in the file are more than the load
// may parse" (an element was refused), or the refusal of account_parsed_bytes.
PdfResult<ParsedIndirectObject> parse_indirect_object(ByteView input, std::uint64_t offset,
                                                      std::optional<ObjectId> expected,
                                                      const LoadContext& context, SeenSet& seen);

// After "obj": the stream form, else a direct object with allowance 100. start_position of a stream
// without a known length is relative to the start of `input`.
Outcome<PdfObject> parse_object_body(ByteView input, const LoadContext& context, SeenSet& seen);

} // namespace saprel
