#include "kivora_seal/cbor_encoder.hpp"

#include <cstdio>
#include <cstdlib>

namespace kivora_seal {
namespace {

constexpr std::uint8_t kMajorUnsigned = 0;
constexpr std::uint8_t kMajorBytes = 2;
constexpr std::uint8_t kMajorArray = 4;
constexpr std::uint8_t kMajorMap = 5;

[[noreturn]] void unordered_map_keys() {
    std::fputs("deterministic CBOR map keys must be strictly ascending\n", stderr);
    std::abort();
}

// One open array or map on the encoder's explicit stack: the value and the next child to write.
struct Frame {
    const CborValue* value;
    std::size_t next;
};

// Writes the head of value (and the bytes of a byte string); answers whether it has children.
bool write_item_start(const CborValue& value, std::vector<std::uint8_t>& out) {
    switch (value.kind()) {
    case CborValue::Kind::Unsigned:
        write_cbor_head(kMajorUnsigned, *value.if_unsigned(), out);
        return false;
    case CborValue::Kind::Bytes: {
        const auto& b = *value.if_bytes();
        write_cbor_head(kMajorBytes, b.size(), out);
        out.insert(out.end(), b.begin(), b.end());
        return false;
    }
    case CborValue::Kind::Array:
        write_cbor_head(kMajorArray, value.if_array()->size(), out);
        return !value.if_array()->empty();
    case CborValue::Kind::Map: {
        const auto& entries = *value.if_map();
        for (std::size_t i = 1; i < entries.size(); ++i)
            if (entries[i].key <= entries[i - 1].key) unordered_map_keys();
        write_cbor_head(kMajorMap, entries.size(), out);
        return !entries.empty();
    }
    }
    return false;
}

} // namespace

void write_cbor_head(std::uint8_t major_type, std::uint64_t argument, std::vector<std::uint8_t>& out) {
    const auto initial = static_cast<std::uint8_t>((major_type & 0x07) << 5);
    int width = 0;
    if (argument < 24) {
        out.push_back(static_cast<std::uint8_t>(initial | argument));
        return;
    } else if (argument <= 0xFF) {
        out.push_back(initial | 24);
        width = 1;
    } else if (argument <= 0xFFFF) {
        out.push_back(initial | 25);
        width = 2;
    } else if (argument <= 0xFFFFFFFFull) {
        out.push_back(initial | 26);
        width = 4;
    } else {
        out.push_back(initial | 27);
        width = 8;
    }
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
}

void encode_cbor(const CborValue& value, std::vector<std::uint8_t>& out) {
    // Iterative walk, so that no nesting depth can exhaust the stack.
    std::vector<Frame> stack;
    if (write_item_start(value, out)) stack.push_back({&value, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const CborValue* child = nullptr;
        if (const auto* items = top.value->if_array()) {
            if (top.next == items->size()) {
                stack.pop_back();
                continue;
            }
            child = &(*items)[top.next++];
        } else {
            const auto& entries = *top.value->if_map();
            if (top.next == entries.size()) {
                stack.pop_back();
                continue;
            }
            const auto& entry = entries[top.next++];
            write_cbor_head(kMajorUnsigned, entry.key, out);
            child = &entry.value;
        }
        if (write_item_start(*child, out)) stack.push_back({child, 0});
    }
}

std::vector<std::uint8_t> encode_cbor(const CborValue& value) {
    std::vector<std::uint8_t> out;
    encode_cbor(value, out);
    return out;
}

} // namespace kivora_seal
