#pragma once
// Readers for embedded Type 1 font programs (/FontFile): PostScript tokenisers, the split into clear text
// and eexec part, eexec decryption, the built-in /Encoding of the clear text and the glyph names of the
// /CharStrings dictionary. All reads stay inside the given bytes; nothing here fails with an error.
//
//     auto parts = split_type1_program(data, length1);
//     auto plain = eexec_decrypt(hex_or_binary(parts->encrypted));   // first 4 bytes are random

#include "redaction_core/font/encoding_names.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace redaction_core::font {

using Type1Bytes = std::span<const std::uint8_t>;

// Two hexadecimal digits (0-9, A-F, a-f) to one byte; none when either is not a digit.
std::optional<std::uint8_t> hex_pair_to_byte(std::uint8_t high, std::uint8_t low);

// Tokens of the clear-text part up to the token "eexec": separators are bytes 0, 9, 10, 12, 13 and 32,
// % starts a comment to the end of the line, a string becomes the token "()" (an unterminated string
// ends the clear text), < > [ ] { } and ) are one-byte tokens, and every other run of bytes up to a
// separator or one of % ( ) / < > [ ] { } is one token (a name keeps its slash).
std::vector<std::string_view> tokenize_type1_cleartext(std::string_view text);

// The next token at or after `pos`, by the rules of tokenize_type1_cleartext; a string is one token
// spanning its parentheses.
struct PsToken {
    enum class Kind : std::uint8_t { Token, End, UnterminatedString };
    Kind kind = Kind::End;
    std::size_t begin = 0;
    std::size_t end = 0; // one past the token
};
PsToken next_ps_token(std::string_view text, std::size_t pos);

// An optional +, then decimal digits, or base#digits with a base from 2 to 36; none for anything else,
// a minus sign or a value above 2^32 - 1.
std::optional<std::uint32_t> parse_ps_unsigned(std::string_view token);

// The bytes 0-9, A-F and a-f of the range, in order.
std::vector<std::uint8_t> collect_hex_digits(Type1Bytes bytes);
// Consecutive digit pairs as bytes (a lone last digit is dropped).
std::vector<std::uint8_t> decode_hex_pairs(Type1Bytes digits);

// Type 1 eexec decryption (key 55665); the first four plain bytes are left in.
std::vector<std::uint8_t> eexec_decrypt(Type1Bytes cipher);

// False when any token is put, copy, Encoding, /Encoding, putinterval or StandardEncoding.
bool encoding_untouched_after(std::span<const std::string_view> tokens);

// The clear text and encrypted part of a program: PFB segments (0x80, type, 4-byte little-endian length)
// when the data starts with 0x80; else the /Length1 value when above 0 and below the data length; else
// up to behind "eexec" and the white space after it. None when the program cannot be split.
struct Type1Parts {
    std::string clear;
    std::vector<std::uint8_t> encrypted;
};
std::optional<Type1Parts> split_type1_program(Type1Bytes program, std::optional<std::int64_t> length1);

// The eexec part decrypted, hexadecimal text first turned into bytes; the four random bytes dropped.
std::vector<std::uint8_t> decrypt_type1_private(Type1Bytes encrypted);

// The built-in encoding of the clear-text tokens, read only when exactly one token is /Encoding or
// Encoding: "StandardEncoding def", or the standard "256 array 0 1 255 {1 index exch /.notdef put} for"
// prologue followed by "dup code /name put" groups up to "def" or "readonly def". None for any other form
// or when a later token may change the encoding.
std::optional<EncodingNames> type1_builtin_encoding(std::span<const std::string_view> tokens);

// The glyph names of the /CharStrings dictionary of the decrypted private part. `all_unknown` is set
// when the glyph set cannot be known (a second /CharStrings, one inside braces, an unterminated string).
struct Type1GlyphSet {
    std::set<std::string> names;
    bool all_unknown = false;
};
Type1GlyphSet type1_charstring_names(std::string_view plain);

// Where the keys of every /CharStrings dictionary of the decrypted private part lie (offset, length, the
// slash left out), at any depth, up to eight dictionaries; a string left open ends the search.
std::vector<std::pair<std::size_t, std::size_t>> type1_charstring_keys(std::string_view plain);

} // namespace redaction_core::font
