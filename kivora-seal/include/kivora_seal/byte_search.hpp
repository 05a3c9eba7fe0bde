#pragma once
// The last occurrence of a marker in a file, found from the end with memrchr on the marker's first byte
// (std::string_view::rfind compares at every position, which costs a full memcmp call per byte).

#include <cstddef>
#include <string_view>

namespace kivora_seal {

// Offset of the last occurrence of needle in text, or npos; an empty needle is found at text.size().
std::size_t find_last(std::string_view text, std::string_view needle) noexcept;

} // namespace kivora_seal
