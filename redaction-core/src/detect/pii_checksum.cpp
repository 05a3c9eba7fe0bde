/*
 * Check-digit tests for identifiers, working on digit values 0 to 9 and not on characters.
 * passes_checksum extracts the digits of a matched text and hands them to a validator, which
 * validator_named picks by name. The validators check the length before they index, so digit runs
 * of any length may be passed in.
 */
#include "redaction_core/detect/pii_checksum.hpp"

#include <array>
#include <vector>

namespace redaction_core::detect {

namespace {

// The caller must supply at least N digits; digits after the first N are ignored.
template <std::size_t N>
int weighted_sum(std::span<const std::uint8_t> digits, const std::array<int, N>& weights) {
    int sum = 0;
    for (std::size_t i = 0; i < N; ++i)
        sum += weights[i] * digits[i];
    return sum;
}

} // namespace

bool validate_medicare(std::span<const std::uint8_t> d) {
    if (d.size() != 10 && d.size() != 11) return false;
    if (d[0] < 2 || d[0] > 6) return false;
    static constexpr std::array<int, 8> kWeights{1, 3, 7, 9, 1, 3, 7, 9};
    // For 21234567 the sum is 170, so the ninth digit must be 0. Later digits are not checked.
    return weighted_sum(d, kWeights) % 10 == d[8];
}

bool validate_acn(std::span<const std::uint8_t> d) {
    if (d.size() != 9) return false;
    static constexpr std::array<int, 8> kWeights{8, 7, 6, 5, 4, 3, 2, 1};
    // The outer % 10 handles a remainder of 0: 12345678 sums to 120, and 10 - 0 would otherwise
    // give 10, which no digit equals.
    const int check = (10 - weighted_sum(d, kWeights) % 10) % 10;
    return check == d[8];
}

bool validate_abn(std::span<const std::uint8_t> d) {
    if (d.size() != 11) return false;
    static constexpr std::array<int, 11> kWeights{10, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
    // The first digit is reduced by one and weighs 10, so a leading 0 contributes -10.
    const int sum = weighted_sum(d, kWeights) - kWeights[0];
    return sum % 89 == 0;
}

bool validate_tfn(std::span<const std::uint8_t> d) {
    if (d.size() != 9) return false;
    static constexpr std::array<int, 9> kWeights{1, 4, 3, 7, 5, 8, 6, 9, 10};
    return weighted_sum(d, kWeights) % 11 == 0;
}

bool validate_luhn(std::span<const std::uint8_t> d) {
    // An empty run would sum to 0 and pass.
    if (d.empty()) return false;
    int total = 0;
    for (std::size_t pos = 0; pos < d.size(); ++pos) {
        int v = d[d.size() - 1 - pos];
        if (pos % 2 == 1) {
            v *= 2;
            // Equals adding the two digits of the product: 7 doubles to 14, and both ways give 5.
            if (v > 9) v -= 9;
        }
        total += v;
    }
    return total % 10 == 0;
}

bool validate_ihi(std::span<const std::uint8_t> d) {
    static constexpr std::array<std::uint8_t, 6> kPrefix{8, 0, 0, 3, 6, 0};
    if (d.size() != 16) return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i)
        if (d[i] != kPrefix[i]) return false;
    return validate_luhn(d);
}

std::optional<DigitValidator> validator_named(std::string_view name) {
    if (name == "tfn") return &validate_tfn;
    if (name == "abn") return &validate_abn;
    if (name == "acn") return &validate_acn;
    if (name == "ihi") return &validate_ihi;
    if (name == "medicare") return &validate_medicare;
    if (name == "luhn") return &validate_luhn;
    return std::nullopt;
}

bool passes_checksum(DigitValidator validator, std::string_view matched) {
    if (validator == nullptr) return true;
    std::array<std::uint8_t, 64> local{};
    std::vector<std::uint8_t> spill;
    std::size_t count = 0;
    for (const char c : matched) {
        if (c < '0' || c > '9') continue;
        const auto v = static_cast<std::uint8_t>(c - '0');
        if (count < local.size()) {
            local[count] = v;
        } else {
            // On the 65th digit the 64 held locally are copied first, so spill holds the whole run
            // in order.
            if (spill.empty()) spill.assign(local.begin(), local.end());
            spill.push_back(v);
        }
        ++count;
    }
    if (count <= local.size()) return validator(std::span<const std::uint8_t>(local.data(), count));
    return validator(spill);
}

} // namespace redaction_core::detect
