#pragma once
// Checksum validators of personal-data kinds: pure functions over the digit sequence of a matched text
// (the values of its ASCII digits in order; every other byte is skipped).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace redaction_core::detect {

using DigitValidator = bool (*)(std::span<const std::uint8_t> digits);

bool validate_medicare(std::span<const std::uint8_t> digits);
bool validate_acn(std::span<const std::uint8_t> digits);
bool validate_abn(std::span<const std::uint8_t> digits);
bool validate_tfn(std::span<const std::uint8_t> digits);
bool validate_luhn(std::span<const std::uint8_t> digits);
bool validate_ihi(std::span<const std::uint8_t> digits);

// The validator of a checksum name ("medicare", "acn", "abn", "tfn", "luhn", "ihi"), or none.
std::optional<DigitValidator> validator_named(std::string_view name);

// True without a validator; otherwise the validator's answer on the digits of `matched`.
bool passes_checksum(DigitValidator validator, std::string_view matched);

} // namespace redaction_core::detect
