#pragma once
// Random bytes from the operating system (getrandom(2)), and random identifiers.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kivora_base {

// Fills out completely from the kernel's random source, retrying interrupted and short reads.
// The error is a sentence naming the failing call and errno's text.
std::expected<void, std::string> os_random_bytes(std::span<std::uint8_t> out);

// 16 random bytes as 32 lowercase hex digits.
std::expected<std::string, std::string> random_id_hex32();

} // namespace kivora_base
