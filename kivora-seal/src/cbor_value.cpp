#include "kivora_seal/cbor_value.hpp"

#include <algorithm>

namespace kivora_seal {

const CborValue* CborValue::find(std::uint64_t key) const noexcept {
    const Map* entries = if_map();
    if (entries == nullptr) return nullptr;
    auto it = std::lower_bound(entries->begin(), entries->end(), key,
                               [](const Entry& e, std::uint64_t k) { return e.key < k; });
    if (it == entries->end() || it->key != key) return nullptr;
    return &it->value;
}

bool operator==(const CborValue& a, const CborValue& b) noexcept {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case CborValue::Kind::Unsigned:
        return *a.if_unsigned() == *b.if_unsigned();
    case CborValue::Kind::Bytes:
        return std::ranges::equal(*a.if_bytes(), *b.if_bytes());
    case CborValue::Kind::Array:
        return *a.if_array() == *b.if_array();
    case CborValue::Kind::Map: {
        const auto& x = *a.if_map();
        const auto& y = *b.if_map();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].key != y[i].key || !(x[i].value == y[i].value)) return false;
        return true;
    }
    }
    return false;
}

} // namespace kivora_seal
