#pragma once
// A plain forward byte search used by the raw-bytes revision tools: the first offset at which a needle
// occurs inside a haystack. The needles used are short keywords, so a simple scan is enough.

#include <cstdint>
#include <optional>
#include <string_view>

namespace redaction_core::detect {

// The first offset of `needle` inside `haystack`; none when the needle is longer than the haystack or
// does not occur; 0 for an empty needle.
std::optional<std::uint64_t> find_bytes(std::string_view haystack, std::string_view needle);

} // namespace redaction_core::detect
