#include "redaction_core/pdf_value.hpp"

#include "saprel/char_class.hpp"
#include "saprel/scan_work.hpp"

#include <limits>

namespace redaction_core::pdf_value {

namespace {

unsigned char byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

PdfValueScan skipped(std::size_t position) {
    return {PdfValueScan::Kind::Skipped, position, 0};
}
PdfValueScan malformed_scan() {
    return {};
}

// After an unsigned integer ending at `p`: does "<digits> R" follow, with R ending at the slice's end,
// white space or a delimiter? Gives the position after the R.
std::optional<std::size_t> reference_tail(std::string_view bytes, std::size_t p) {
    const std::size_t n = bytes.size();
    p = skip_pdf_whitespace(bytes, p);
    const std::size_t digits = p;
    while (p < n && saprel::is_ascii_digit(byte_at(bytes, p)))
        ++p;
    if (p == digits) return std::nullopt;
    p = skip_pdf_whitespace(bytes, p);
    if (p >= n || byte_at(bytes, p) != 'R') return std::nullopt;
    ++p;
    if (p < n && saprel::is_pdf_regular(byte_at(bytes, p))) return std::nullopt;
    return p;
}

PdfValueScan scan_token(std::string_view bytes, std::size_t p) {
    const std::size_t n = bytes.size();
    std::size_t end = p;
    while (end < n && saprel::is_pdf_regular(byte_at(bytes, end)))
        ++end;
    if (end == p) return malformed_scan();
    // Only [+]digits within 64 bits make an integer; everything else (keywords, reals, negative numbers,
    // bytes that are not UTF-8) is passed over as one token.
    std::size_t digits = p;
    if (byte_at(bytes, digits) == '+') ++digits;
    if (digits == end) return skipped(end);
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = digits; i < end; ++i) {
        const unsigned char c = byte_at(bytes, i);
        if (!saprel::is_ascii_digit(c)) return skipped(end);
        const std::uint64_t digit = c - '0';
        if (value > (kMax - digit) / 10) return skipped(end);
        value = value * 10 + digit;
    }
    if (const auto after = reference_tail(bytes, end)) return skipped(*after);
    return {PdfValueScan::Kind::Number, end, value};
}

} // namespace

bool is_pdf_delimiter(unsigned char byte) {
    return saprel::is_pdf_delimiter(byte);
}

std::size_t skip_pdf_whitespace(std::string_view bytes, std::size_t position) {
    const std::size_t n = bytes.size();
    std::size_t p = position;
    while (p < n) {
        const unsigned char c = byte_at(bytes, p);
        if (saprel::is_pdf_white_space(c)) {
            ++p;
        } else if (c == '%') {
            ++p;
            while (p < n && byte_at(bytes, p) != '\r' && byte_at(bytes, p) != '\n')
                ++p;
        } else {
            break;
        }
    }
    return p < n ? p : n;
}

std::optional<PdfName> read_pdf_name(std::string_view bytes, std::size_t position) {
    const std::size_t n = bytes.size();
    if (position >= n || byte_at(bytes, position) != '/') return std::nullopt;
    std::size_t end = position + 1;
    while (end < n && saprel::is_pdf_regular(byte_at(bytes, end)))
        ++end;
    return PdfName{bytes.substr(position + 1, end - position - 1), end};
}

PdfValueScan skip_pdf_value(std::string_view bytes, std::size_t position, unsigned depth) {
    const std::size_t n = bytes.size();
    std::size_t p = position;
    if (depth >= kMaxValueDepth || p >= n) return malformed_scan();
    switch (byte_at(bytes, p)) {
    case '(': {
        std::size_t count = 1;
        for (++p; p < n; ++p) {
            const unsigned char c = byte_at(bytes, p);
            if (c == '\\') {
                ++p;
            } else if (c == '(') {
                ++count;
            } else if (c == ')') {
                if (count == 1) return skipped(p + 1);
                --count;
            }
        }
        saprel::count_unclosed_string(n - position);
        return malformed_scan();
    }
    case '/':
        return skipped(read_pdf_name(bytes, p)->end);
    case '<': {
        if (p + 1 < n && byte_at(bytes, p + 1) == '<') {
            p += 2;
            for (;;) {
                p = skip_pdf_whitespace(bytes, p);
                if (p + 1 < n && byte_at(bytes, p) == '>' && byte_at(bytes, p + 1) == '>')
                    return skipped(p + 2);
                const auto key = read_pdf_name(bytes, p);
                if (!key) return malformed_scan();
                p = skip_pdf_whitespace(bytes, key->end);
                const PdfValueScan value = skip_pdf_value(bytes, p, depth + 1);
                if (value.kind == PdfValueScan::Kind::Malformed) return malformed_scan();
                p = value.position;
            }
        }
        const auto close = bytes.find('>', p);
        if (close == std::string_view::npos) return malformed_scan();
        return skipped(close + 1);
    }
    case '[': {
        ++p;
        for (;;) {
            p = skip_pdf_whitespace(bytes, p);
            if (p < n && byte_at(bytes, p) == ']') return skipped(p + 1);
            const PdfValueScan value = skip_pdf_value(bytes, p, depth + 1);
            if (value.kind == PdfValueScan::Kind::Malformed) return malformed_scan();
            p = value.position;
        }
    }
    default:
        return scan_token(bytes, p);
    }
}

} // namespace redaction_core::pdf_value
