#pragma once
// WinAnsiEncoding (the Windows-1252 code page) between bytes and UTF-8 text. Control characters and
// the five unassigned bytes have no text: the whole call answers none.

#include <optional>
#include <string>
#include <string_view>

#include "saprel/object.hpp"
#include "saprel/parser.hpp"

namespace saprel {

// Bytes to UTF-8 text; none for any byte below 0x20, 0x7F, 0x81, 0x8D, 0x8F, 0x90 or 0x9D.
std::optional<std::string> decode_win_ansi(ByteView bytes);
inline std::optional<std::string> decode_win_ansi(std::string_view bytes) {
    return decode_win_ansi(as_bytes(bytes));
}
// UTF-8 text to bytes; none for invalid UTF-8 or any character the code page cannot hold.
std::optional<Bytes> encode_win_ansi(std::string_view text);

} // namespace saprel
