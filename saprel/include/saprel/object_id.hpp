#pragma once
// The name of an indirect object: object number and generation.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace saprel {

struct ObjectId {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;

    // Ordered by number, then by generation.
    friend constexpr auto operator<=>(const ObjectId&, const ObjectId&) = default;
    friend constexpr bool operator==(const ObjectId&, const ObjectId&) = default;
};

struct ObjectIdHash {
    std::size_t operator()(const ObjectId& id) const noexcept {
        return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(id.number) << 16) | id.generation);
    }
};

} // namespace saprel
