#pragma once
// The byte classes of PDF syntax, one table for every reader of the program: white space (NUL, TAB, LF,
// FF, CR, SPACE), delimiters ( ) < > [ ] { } / % and regular bytes (everything else, 0x80 and above
// included). Two readers that split the same bytes differently would let content hide from one of them,
// so a reader that must differ says why beside its own test. The digit classes below are the ASCII ones
// of numbers, octal escapes and hexadecimal strings, independent of any locale.

#include <array>
#include <cstdint>

namespace saprel {

enum class PdfCharClass : std::uint8_t { Regular, WhiteSpace, Delimiter };

namespace char_class_detail {
constexpr std::array<PdfCharClass, 256> make_table() {
    std::array<PdfCharClass, 256> table{};
    for (const unsigned char b : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20})
        table[b] = PdfCharClass::WhiteSpace;
    for (const unsigned char b : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
        table[b] = PdfCharClass::Delimiter;
    return table;
}
} // namespace char_class_detail

inline constexpr std::array<PdfCharClass, 256> kPdfCharClasses = char_class_detail::make_table();

constexpr PdfCharClass pdf_char_class(std::uint8_t byte) noexcept {
    return kPdfCharClasses[byte];
}
// NUL TAB LF FF CR SPACE.
constexpr bool is_pdf_white_space(std::uint8_t byte) noexcept {
    return pdf_char_class(byte) == PdfCharClass::WhiteSpace;
}
// ( ) < > [ ] { } / %
constexpr bool is_pdf_delimiter(std::uint8_t byte) noexcept {
    return pdf_char_class(byte) == PdfCharClass::Delimiter;
}
// Neither white space nor a delimiter: a byte that continues a name, number or keyword.
constexpr bool is_pdf_regular(std::uint8_t byte) noexcept {
    return pdf_char_class(byte) == PdfCharClass::Regular;
}
// A byte that ends a keyword or number: white space or a delimiter.
constexpr bool is_pdf_token_boundary(std::uint8_t byte) noexcept {
    return !is_pdf_regular(byte);
}

// 0-9
constexpr bool is_ascii_digit(std::uint8_t byte) noexcept {
    return byte >= '0' && byte <= '9';
}
// 0-7: the digits of a literal string's octal escape.
constexpr bool is_octal_digit(std::uint8_t byte) noexcept {
    return byte >= '0' && byte <= '7';
}
// 0-9 A-F a-f
constexpr bool is_hex_digit(std::uint8_t byte) noexcept {
    return is_ascii_digit(byte) || (byte >= 'A' && byte <= 'F') || (byte >= 'a' && byte <= 'f');
}

} // namespace saprel
