#pragma once
// Lenient lookups into a report's JSON: a missing member, a member of another kind or a lookup into
// something that is not an object all find nothing.

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivora_seal::report_view {

inline const kivora_base::JsonValue* member(const kivora_base::JsonValue* value, std::string_view key) {
    return value == nullptr ? nullptr : value->find(key);
}

inline const kivora_base::JsonArray* array_member(const kivora_base::JsonValue* value, std::string_view key) {
    const auto* found = member(value, key);
    return found != nullptr && found->is_array() ? &found->as_array() : nullptr;
}

inline const std::string* string_member(const kivora_base::JsonValue* value, std::string_view key) {
    const auto* found = member(value, key);
    return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

inline std::string text_or_empty(const kivora_base::JsonValue* value, std::string_view key) {
    const auto* found = string_member(value, key);
    return found != nullptr ? *found : std::string{};
}

// A JSON integer from 0 to 2^64 - 1.
inline std::optional<std::uint64_t> as_index(const kivora_base::JsonValue* value) {
    if (value == nullptr || !value->is_number() ||
        value->as_number().kind() != kivora_base::JsonNumber::Kind::unsigned_integer) {
        return std::nullopt;
    }
    return value->as_number().unsigned_value();
}

inline std::optional<std::uint64_t> index_member(const kivora_base::JsonValue* value, std::string_view key) {
    return as_index(member(value, key));
}

// The report's `page_count` (0 unless a non-negative integer) and the pages read: that count less the
// unreadable pages, never below 0.
struct ReportPages {
    std::uint64_t count = 0;
    std::uint64_t read = 0;
};
inline ReportPages pages_of(std::uint64_t count, std::uint64_t unreadable) {
    return {count, count > unreadable ? count - unreadable : 0};
}
inline ReportPages report_pages(const kivora_base::JsonValue& report, std::uint64_t unreadable) {
    return pages_of(index_member(&report, "page_count").value_or(0), unreadable);
}

} // namespace kivora_seal::report_view
