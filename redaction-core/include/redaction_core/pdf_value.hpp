#pragma once
// A byte-level scanner over raw PDF file bytes: where white space ends, where a name ends and where one
// value ends. It builds no objects and decodes nothing; callers use it to walk trailers, dictionaries and
// object tails directly in a file's bytes. Positions are byte indexes into the caller's slice, which is
// never read at or past its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace redaction_core::pdf_value {

struct PdfValueScan {
    enum class Kind : std::uint8_t {
        Skipped,   // a value was passed over; `position` is just after it
        Number,    // a bare non-negative integer (not the start of a reference); `number`, `position`
        Malformed, // no value could be passed over
    };
    Kind kind = Kind::Malformed;
    std::size_t position = 0;
    std::uint64_t number = 0;
};

// Containers nest at most this deep: a value scanned at this depth is Malformed.
inline constexpr unsigned kMaxValueDepth = 17;

// The first position at or after `position` that is neither white space nor inside a comment, or the
// slice's size when there is none.
std::size_t skip_pdf_whitespace(std::string_view bytes, std::size_t position);

// True for % ( ) / < > [ ] { }.
bool is_pdf_delimiter(unsigned char byte);

struct PdfName {
    std::string_view name; // raw bytes after the slash; "#" escapes are not decoded
    std::size_t end = 0;   // position after the name
};

// The name at `position` (which must hold "/"), none otherwise.
std::optional<PdfName> read_pdf_name(std::string_view bytes, std::size_t position);

// Passes over one value at `position`, which must not be white space. Callers pass depth 0.
PdfValueScan skip_pdf_value(std::string_view bytes, std::size_t position, unsigned depth = 0);

} // namespace redaction_core::pdf_value
