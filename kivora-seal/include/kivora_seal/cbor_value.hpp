#pragma once
// The value model of the seal's deterministic CBOR: unsigned integers, byte strings (views of bytes owned
// elsewhere), arrays, and maps keyed by unsigned integers in strictly ascending order. Nothing else exists
// in this subset: no negative integers, text strings, tags, floats, simple values or indefinite lengths.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace kivora_seal {

class CborValue {
public:
    // The kinds, in the order of their variant alternatives.
    enum class Kind : std::uint8_t { Unsigned = 0, Bytes = 1, Array = 2, Map = 3 };

    using Bytes = std::span<const std::uint8_t>;
    using Array = std::vector<CborValue>;
    struct Entry;
    using Map = std::vector<Entry>;

    // An unsigned zero.
    CborValue() noexcept;

    static CborValue unsigned_int(std::uint64_t v);
    // The bytes are borrowed: they must outlive the value and every encoding made from it.
    static CborValue bytes(Bytes b);
    static CborValue array(Array items);
    // The entries' keys must be strictly ascending; the encoder asserts it, the decoder guarantees it.
    static CborValue map(Map entries);

    Kind kind() const noexcept;

    // The content of the given kind, or null when the value is of another kind.
    const std::uint64_t* if_unsigned() const noexcept;
    const Bytes* if_bytes() const noexcept;
    const Array* if_array() const noexcept;
    Array* if_array() noexcept;
    const Map* if_map() const noexcept;
    Map* if_map() noexcept;

    // The value under key in a map (binary search over the ascending keys); null for a missing key or
    // a value that is not a map.
    const CborValue* find(std::uint64_t key) const noexcept;

    // Structural equality: byte strings compare by content, not by address.
    friend bool operator==(const CborValue& a, const CborValue& b) noexcept;

private:
    using Storage = std::variant<std::uint64_t, Bytes, Array, Map>;
    template <std::size_t I, class Arg> CborValue(std::in_place_index_t<I> tag, Arg&& arg);

    Storage value_;
};

struct CborValue::Entry {
    std::uint64_t key = 0;
    CborValue value;
};

// Defined here, where Entry is complete.
template <std::size_t I, class Arg>
inline CborValue::CborValue(std::in_place_index_t<I> tag, Arg&& arg) : value_(tag, std::forward<Arg>(arg)) {}
inline CborValue::CborValue() noexcept : value_(std::in_place_index<0>, std::uint64_t{0}) {}
inline CborValue CborValue::unsigned_int(std::uint64_t v) {
    return CborValue(std::in_place_index<0>, v);
}
inline CborValue CborValue::bytes(Bytes b) {
    return CborValue(std::in_place_index<1>, b);
}
inline CborValue CborValue::array(Array items) {
    return CborValue(std::in_place_index<2>, std::move(items));
}
inline CborValue CborValue::map(Map entries) {
    return CborValue(std::in_place_index<3>, std::move(entries));
}
inline CborValue::Kind CborValue::kind() const noexcept {
    return static_cast<Kind>(value_.index());
}
inline const std::uint64_t* CborValue::if_unsigned() const noexcept {
    return std::get_if<0>(&value_);
}
inline const CborValue::Bytes* CborValue::if_bytes() const noexcept {
    return std::get_if<1>(&value_);
}
inline const CborValue::Array* CborValue::if_array() const noexcept {
    return std::get_if<2>(&value_);
}
inline CborValue::Array* CborValue::if_array() noexcept {
    return std::get_if<2>(&value_);
}
inline const CborValue::Map* CborValue::if_map() const noexcept {
    return std::get_if<3>(&value_);
}
inline CborValue::Map* CborValue::if_map() noexcept {
    return std::get_if<3>(&value_);
}

} // namespace kivora_seal
