#include "kivora_verify/v2/signature_range.hpp"

#include "base/hex.hpp"
#include "kivora_seal/seal_v2/format.hpp"
#include "saprel/char_class.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace kivora_verify::v2 {
namespace {

constexpr std::string_view kByteRange = "/ByteRange";
constexpr std::string_view kContents = "/Contents";
constexpr std::size_t kFieldWidth = 10;
constexpr std::size_t kFieldCount = 4;

int hex_value(char c) noexcept {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// [a, a_end) and [b, b_end) share a byte.
bool overlaps(std::uint64_t a, std::uint64_t a_end, std::uint64_t b, std::uint64_t b_end) noexcept {
    return a < b_end && b < a_end;
}

// One /ByteRange field: 1 to 10 digits, no leading zero unless the single digit 0, then only spaces.
std::optional<std::uint64_t> read_field(std::string_view field) noexcept {
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (digits < field.size() && field[digits] >= '0' && field[digits] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(field[digits] - '0');
        ++digits;
    }
    if (digits == 0 || (field[0] == '0' && digits > 1)) return std::nullopt;
    for (std::size_t i = digits; i < field.size(); ++i)
        if (field[i] != ' ') return std::nullopt;
    return value;
}

// The DER checks on the hex digits of the value, decoded on the fly.
std::optional<std::string> check_der(std::string_view digits) {
    const std::size_t size = digits.size() / 2;
    auto byte_at = [&](std::size_t i) {
        return static_cast<std::uint8_t>(hex_value(digits[2 * i]) << 4 | hex_value(digits[2 * i + 1]));
    };
    const char* not_sequence = "signature value is not a single DER SEQUENCE";
    if (size < 2 || byte_at(0) != 0x30) return not_sequence;
    std::uint64_t content = 0;
    std::size_t header = 2;
    const std::uint8_t first = byte_at(1);
    if (first < 0x80) {
        content = first;
    } else if (first >= 0x81 && first <= 0x84) {
        const std::size_t count = first - 0x80;
        if (size < 2 + count || byte_at(2) == 0) return not_sequence;
        for (std::size_t i = 0; i < count; ++i)
            content = (content << 8) | byte_at(2 + i);
        if (content < 128) return not_sequence;
        header += count;
    } else {
        return not_sequence;
    }
    const char* trailing = "non-zero bytes after the signature value";
    if (content > size - header) return trailing;
    for (std::size_t i = header + static_cast<std::size_t>(content); i < size; ++i)
        if (byte_at(i) != 0) return trailing;
    return std::nullopt;
}

} // namespace

std::optional<std::string> check_signature_value_range(std::span<const std::uint8_t> file,
                                                       std::uint64_t marker_offset,
                                                       std::uint64_t region_offset,
                                                       std::uint64_t region_length,
                                                       const kivora_seal::seal_v2::ExcludedRange& range) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const std::uint64_t o = range.offset;
    const std::uint64_t l = range.length;
    const std::uint64_t f = text.size();
    const std::uint64_t sealed_end = std::min<std::uint64_t>(marker_offset, f);
    const std::uint64_t region_end = region_length > std::numeric_limits<std::uint64_t>::max() - region_offset
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : region_offset + region_length;

    // 1-3: size and place.
    if (l % 2 != 0 || l < 2 || l > kivora_seal::seal_v2::kMaxExcludedLength)
        return "signature-value range has an invalid length";
    if (o > std::numeric_limits<std::uint64_t>::max() - l) return "signature-value range overflow";
    const std::uint64_t end = o + l;
    if (o < 2 || end >= sealed_end || overlaps(o, end, region_offset, region_end))
        return "signature-value range lies outside the sealed bytes or overlaps the region";
    const std::size_t lt = static_cast<std::size_t>(o - 1);
    const std::size_t gt = static_cast<std::size_t>(end);

    // 4-7: the value itself.
    if (text[lt] != '<' || text[gt] != '>') return "signature-value range is not delimited by < and >";
    const std::string_view digits = text.substr(static_cast<std::size_t>(o), static_cast<std::size_t>(l));
    if (!kivora_base::is_lower_hex(digits)) return "signature-value range is not lowercase hex";
    if (auto der = check_der(digits)) return der;

    // 8-9: the /ByteRange that frames it.
    if (lt < kByteRange.size()) return "no /ByteRange before the signature value";
    const std::size_t q = text.rfind(kByteRange, lt - kByteRange.size());
    if (q == std::string_view::npos) return "no /ByteRange before the signature value";
    if (overlaps(q, gt + 1, region_offset, region_end))
        return "the signature framing overlaps the seal region";

    // 10: white space, then "[".
    std::size_t pos = q + kByteRange.size();
    while (pos < lt && saprel::is_pdf_white_space(static_cast<std::uint8_t>(text[pos])))
        ++pos;
    if (pos >= lt || text[pos] != '[') return "malformed /ByteRange";

    // 11: four fixed-width fields, each followed by its separator.
    std::array<std::uint64_t, kFieldCount> numbers{};
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const std::size_t start = pos + 1 + i * (kFieldWidth + 1);
        const std::size_t separator = start + kFieldWidth;
        if (separator > lt) return "malformed /ByteRange";
        const auto value = read_field(text.substr(start, kFieldWidth));
        if (!value) return "malformed /ByteRange window";
        numbers[i] = *value;
        const char expected = i + 1 < kFieldCount ? ' ' : ']';
        if (separator == lt || text[separator] != expected) return "malformed /ByteRange separator";
    }

    // 12: white space, "/Contents", white space, then exactly the "<" of the value.
    const char* no_contents = "/ByteRange is not followed by the signature's /Contents";
    pos = pos + 1 + kFieldCount * (kFieldWidth + 1);
    while (pos < lt && saprel::is_pdf_white_space(static_cast<std::uint8_t>(text[pos])))
        ++pos;
    if (pos >= lt || text.substr(pos, kContents.size()) != kContents || pos + kContents.size() > lt)
        return no_contents;
    pos += kContents.size();
    while (pos < lt && saprel::is_pdf_white_space(static_cast<std::uint8_t>(text[pos])))
        ++pos;
    if (pos != lt) return no_contents;

    // 13: the byte range leaves out exactly the digits and runs to the end of the file.
    if (numbers[0] != 0 || numbers[1] != o || numbers[2] != end || numbers[3] != f - end)
        return "/ByteRange does not match the signature-value range";
    return std::nullopt;
}

} // namespace kivora_verify::v2
