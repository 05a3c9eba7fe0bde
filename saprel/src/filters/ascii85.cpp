// The ASCII85Decode stage, charged to the budget in steps of at least 64 KiB.

#include <cstdint>

#include "filters/flate_stage.hpp"
#include "saprel/char_class.hpp"

namespace saprel::filters {
namespace {

constexpr std::size_t charge_step = 65535;

PdfError ascii85_error(std::string_view fixed_text) {
    return PdfError::Decompress{DecompressError{DecompressError::Kind::Ascii85, fixed_text}};
}

constexpr std::string_view kZInGroup = "z character is not allowed in the middle of a group";
constexpr std::string_view kOverflow = "multiplication overflow";

// value = value * 85 + digit (digit added modulo 2^32); false when value * 85 does not fit 32 bits.
bool push_digit(std::uint32_t& value, std::uint32_t digit) {
    const std::uint64_t times = std::uint64_t{value} * 85u;
    if (times > 0xFFFFFFFFu) {
        return false;
    }
    value = static_cast<std::uint32_t>(times) + digit;
    return true;
}

void append_group(Bytes& out, std::uint32_t value, std::size_t count) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    out.insert(out.end(), bytes, bytes + count);
}

} // namespace

PdfResult<Bytes> ascii85_stage(std::span<const std::uint8_t> input, LimitBudget& budget) {
    if (input.size() > 1 && input[input.size() - 2] == '~' && input[input.size() - 1] == '>') {
        input = input.first(input.size() - 2);
    }
    const std::uint64_t per_stage = budget.settings().per_stage_limit;
    Bytes out;
    std::size_t charged = 0;
    std::optional<PdfError> error;
    std::uint32_t value = 0;
    std::size_t digits = 0;

    for (const std::uint8_t b : input) {
        if (out.size() > per_stage) {
            record_limit_note(budget, kLimitPerStage);
            error = limit_exceeded_error(kLimitPerStage);
            break;
        }
        if (out.size() - charged > charge_step) {
            std::uint64_t stage_counter = 0;
            auto charge = account_decoded_bytes(budget, stage_counter, out.size() - charged);
            charged = out.size();
            if (!charge) {
                return std::unexpected(std::move(charge.error()));
            }
        }
        if (is_pdf_white_space(b)) {
            continue;
        }
        if (b == 'z') {
            if (digits != 0) {
                error = ascii85_error(kZInGroup);
                break;
            }
            append_group(out, 0, 4);
            continue;
        }
        if (b < '!' || b > 'u') {
            break;
        }
        if (!push_digit(value, b - '!')) {
            error = ascii85_error(kOverflow);
            break;
        }
        if (++digits == 5) {
            append_group(out, value, 4);
            value = 0;
            digits = 0;
        }
    }
    if (!error && digits > 0) {
        const std::size_t kept = digits - 1;
        while (digits < 5) {
            if (!push_digit(value, 84)) {
                error = ascii85_error(kOverflow);
                break;
            }
            ++digits;
        }
        if (!error) {
            append_group(out, value, kept);
        }
    }

    if (out.size() > charged) {
        std::uint64_t stage_counter = 0;
        auto charge = account_decoded_bytes(budget, stage_counter, out.size() - charged);
        if (!charge) {
            return std::unexpected(std::move(charge.error()));
        }
    }
    if (error) {
        return std::unexpected(std::move(*error));
    }
    return out;
}

} // namespace saprel::filters
