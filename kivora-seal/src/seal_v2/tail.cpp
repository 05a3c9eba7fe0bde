/*
 * Reads the tail line of a sealed file: the last marker, a number, one space, a second number and
 * a newline. Any departure from that form gives no tail at all.
 */
#include "kivora_seal/seal_v2/tail.hpp"

#include "kivora_seal/byte_search.hpp"
#include "kivora_seal/seal_v2/format.hpp"

#include <string_view>

namespace kivora_seal::seal_v2 {
namespace {

// Ten digits reach at most 9999999999, so the value built in read_number cannot overflow 64 bits.
constexpr std::size_t kMaxDigits = 10;

// Reads 1 to 10 ASCII digits at pos, the first not 0; advances pos past them.
std::optional<std::uint64_t> read_number(std::string_view text, std::size_t& pos) noexcept {
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (pos + digits < text.size() && text[pos + digits] >= '0' && text[pos + digits] <= '9') {
        // An eleventh digit refuses the number instead of cutting it short.
        if (digits == kMaxDigits) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(text[pos + digits] - '0');
        ++digits;
    }
    // A lone 0 is refused as well, and pos stays where it was on failure.
    if (digits == 0 || text[pos] == '0') return std::nullopt;
    pos += digits;
    return value;
}

} // namespace

std::optional<SealV2Tail> parse_seal_v2_tail(std::span<const std::uint8_t> file) noexcept {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const std::size_t marker = find_last(text, kTailMarker);
    if (marker == std::string_view::npos) return std::nullopt;
    std::size_t pos = marker + kTailMarker.size();
    const auto offset = read_number(text, pos);
    if (!offset || pos >= text.size() || text[pos] != ' ') return std::nullopt;
    ++pos;
    const auto length = read_number(text, pos);
    if (!length || pos >= text.size() || text[pos] != '\n') return std::nullopt;
    ++pos;
    // Bytes after the newline do not fail the parse; the last field tells whether the line ends
    // the file.
    return SealV2Tail{marker, *offset, *length, pos == text.size()};
}

} // namespace kivora_seal::seal_v2
