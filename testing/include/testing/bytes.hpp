#pragma once
// Small conversions every test file would otherwise write again: text and bytes into each other, hex
// test vectors into bytes, a whole file into a string, a Wycheproof vector file as JSON.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"

namespace kivora_testing {

inline std::string text_of(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The bytes of a hex test vector (either case); text that is not hex fails the test and gives no bytes.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    auto bytes = kivora_base::hex_decode(text);
    if (!bytes) {
        ADD_FAILURE() << "not hex: " << text;
        return {};
    }
    return std::move(*bytes);
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace kivora_testing
