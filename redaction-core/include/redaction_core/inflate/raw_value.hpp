#pragma once
// A small, strict reader of PDF syntax straight from a file's bytes, independent of the PDF object layer:
// trailers, cross-reference stream dictionaries and section headers. Values come out as JSON in the shape
// of qpdf's JSON description of a document (names "/Name", references "12 0 R", numbers, booleans, null;
// string contents are not kept), so that one stream-dictionary test serves both qpdf's description and
// the raw file; json_to_pdf_object turns such a value back into a PdfObject when a stream must be decoded.
//
// Nothing here reads at or past the end of the bytes; nesting is bounded (kMaxRawValueDepth).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::inflate {

// A read position over raw bytes.
struct RawCursor {
    std::string_view bytes;
    std::uint64_t position = 0;

    bool at_end() const { return position >= bytes.size(); }
    // The bytes from the position on (empty at the end).
    std::string_view rest() const { return at_end() ? std::string_view() : bytes.substr(position); }
    bool starts_with(std::string_view text) const { return rest().starts_with(text); }
};

// Containers nest at most this many levels below the top value.
inline constexpr unsigned kMaxRawValueDepth = 16;

// Advances over PDF white space and "%" comments (a comment runs up to, not including, CR or LF).
void skip_space(RawCursor& cursor);
// The bytes up to the next white-space or delimiter byte (or the end), advancing past them; may be empty.
std::string_view next_token(RawCursor& cursor);
// skip_space, then a token of 1 to 18 ASCII digits.
std::optional<std::uint64_t> read_unsigned(RawCursor& cursor);

enum class IntegerTextError : std::uint8_t { Empty, InvalidDigit, Overflow, Underflow };
// A whole token as a signed 64-bit decimal with an optional "+" or "-".
std::expected<std::int64_t, IntegerTextError> parse_integer_text(std::string_view token);

// One value at the cursor, which is left just after it; none when the bytes hold no readable value (the
// cursor is then anywhere). Callers pass depth 0.
std::optional<kivora_base::JsonValue> parse_raw_value(RawCursor& cursor, unsigned depth = 0);

// "N G R" exactly (single spaces, optional leading "+" on each number; N fits 32 bits, G 16 bits).
std::optional<saprel::ObjectId> parse_reference_text(std::string_view text);

// The PdfObject a JSON value of the shape above stands for. Dictionary members are added in ascending
// byte order of their names.
saprel::PdfObject json_to_pdf_object(const kivora_base::JsonValue& value);

// A JSON number that is a non-negative integer, as unsigned 64-bit; none for anything else.
std::optional<std::uint64_t> json_non_negative_integer(const kivora_base::JsonValue& value);

} // namespace redaction_core::inflate
