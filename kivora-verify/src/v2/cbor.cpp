#include "kivora_verify/v2/cbor.hpp"

#include <algorithm>
#include <limits>

namespace kivora_verify::v2 {
namespace {

using kivora_seal::CborValue;

// Reservations never exceed this many elements up front; longer arrays and maps grow as they are
// read, so a short input cannot make the decoder allocate far more than it holds.
constexpr std::size_t kMaxReserve = 1024;

std::expected<CborValue, std::string> cbor_failure(std::string text) {
    return std::unexpected(std::move(text));
}

} // namespace

std::expected<CborValue, std::string> decode_cbor_item(std::span<const std::uint8_t> input,
                                                       std::size_t& offset, std::uint32_t depth) {
    if (depth > kCborMaxDepth)
        return cbor_failure("CBOR nesting deeper than " + std::to_string(kCborMaxDepth));
    if (offset >= input.size()) return cbor_failure("truncated CBOR");

    const std::uint8_t initial = input[offset++];
    const std::uint8_t major = initial >> 5;
    const std::uint8_t info = initial & 0x1F;

    std::uint64_t argument = 0;
    if (info < 24) {
        argument = info;
    } else if (info <= 27) {
        const std::size_t width = std::size_t{1} << (info - 24);
        if (input.size() - offset < width) return cbor_failure("truncated CBOR argument");
        for (std::size_t i = 0; i < width; ++i)
            argument = (argument << 8) | input[offset + i];
        offset += width;
        static constexpr std::uint64_t kMinimum[] = {24, 256, 65536, 4294967296ull};
        if (argument < kMinimum[info - 24])
            return cbor_failure("non-shortest integer encoding of " + std::to_string(argument));
    } else if (info <= 30) {
        return cbor_failure("reserved CBOR additional information");
    } else {
        return cbor_failure("indefinite lengths are not allowed");
    }

    const std::size_t remaining = input.size() - offset;
    switch (major) {
    case 0:
        return CborValue::unsigned_int(argument);
    case 1:
        return cbor_failure("negative integers are not allowed");
    case 2: {
        if (argument > std::numeric_limits<std::uint64_t>::max() - offset)
            return cbor_failure("byte string length overflow");
        if (argument > remaining) return cbor_failure("truncated byte string");
        const auto view = input.subspan(offset, static_cast<std::size_t>(argument));
        offset += static_cast<std::size_t>(argument);
        return CborValue::bytes(view);
    }
    case 3:
        return cbor_failure("text strings are not allowed");
    case 4: {
        // Every element takes at least one byte.
        if (argument > remaining) return cbor_failure("array longer than the remaining input");
        CborValue::Array items;
        items.reserve(std::min<std::size_t>(static_cast<std::size_t>(argument), kMaxReserve));
        for (std::uint64_t i = 0; i < argument; ++i) {
            auto item = decode_cbor_item(input, offset, depth + 1);
            if (!item) return item;
            items.push_back(std::move(*item));
        }
        return CborValue::array(std::move(items));
    }
    case 5: {
        // Every entry takes at least two bytes.
        if (argument > remaining / 2) return cbor_failure("map longer than the remaining input");
        CborValue::Map entries;
        entries.reserve(std::min<std::size_t>(static_cast<std::size_t>(argument), kMaxReserve));
        for (std::uint64_t i = 0; i < argument; ++i) {
            auto key = decode_cbor_item(input, offset, depth + 1);
            if (!key) return key;
            const std::uint64_t* k = key->if_unsigned();
            if (k == nullptr) return cbor_failure("map key is not an unsigned integer");
            if (!entries.empty()) {
                const std::uint64_t previous = entries.back().key;
                if (*k == previous) return cbor_failure("duplicate map key " + std::to_string(*k));
                if (*k < previous)
                    return cbor_failure("map keys not ascending (" + std::to_string(previous) + " then " +
                                        std::to_string(*k) + ")");
            }
            auto value = decode_cbor_item(input, offset, depth + 1);
            if (!value) return value;
            entries.push_back({*k, std::move(*value)});
        }
        return CborValue::map(std::move(entries));
    }
    case 6:
        return cbor_failure("tags are not allowed");
    default:
        return cbor_failure("floats and simple values are not allowed");
    }
}

std::expected<CborValue, std::string> decode_cbor(std::span<const std::uint8_t> input) {
    std::size_t offset = 0;
    auto value = decode_cbor_item(input, offset, 1);
    if (!value) return value;
    if (offset != input.size())
        return cbor_failure(std::to_string(input.size() - offset) + " trailing byte(s) after the CBOR item");
    return value;
}

} // namespace kivora_verify::v2
