// LZW decoding for the LZWDecode filter (codes of 9 to 12 bits, most significant bit first).

#include <array>
#include <cstdint>

#include "filters/filter_stage.hpp"

namespace saprel::filters {
namespace {

constexpr std::uint32_t clear_code = 256;
constexpr std::uint32_t end_code = 257;
constexpr std::uint32_t first_free = 258;
constexpr std::uint32_t table_size = 4096;
constexpr std::size_t chunk_bytes = 64 * 1024;

// One dictionary entry: the entry it extends, its last byte, its first byte and its length.
struct Entry {
    std::uint16_t prefix = 0;
    std::uint8_t last = 0;
    std::uint8_t first = 0;
    std::uint16_t length = 0;
};

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> input) : input_(input) {}

    // The next `width` bits, or none when fewer remain.
    std::optional<std::uint32_t> read(unsigned width) {
        while (have_ < width) {
            if (pos_ >= input_.size()) {
                return std::nullopt;
            }
            bits_ = (bits_ << 8) | input_[pos_++];
            have_ += 8;
        }
        have_ -= width;
        const std::uint32_t code = static_cast<std::uint32_t>(bits_ >> have_) & ((1u << width) - 1u);
        bits_ &= (std::uint64_t{1} << have_) - 1u;
        return code;
    }

private:
    std::span<const std::uint8_t> input_;
    std::size_t pos_ = 0;
    std::uint64_t bits_ = 0;
    unsigned have_ = 0;
};

} // namespace

DecodeOutcome lzw_decode(std::span<const std::uint8_t> input, bool early_change, Bytes& out,
                         StageSink& sink) {
    std::array<Entry, table_size> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        table[i] = Entry{0, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 1};
    }
    const std::uint32_t early = early_change ? 1u : 0u;
    std::uint32_t next = first_free;
    unsigned width = 9;
    constexpr std::uint32_t none = 0xFFFFFFFFu;
    std::uint32_t previous = none; // the code decoded before this one
    std::size_t charged_up_to = out.size();

    // Charges everything appended since the last charge.
    auto flush = [&]() -> std::optional<PdfError> {
        const std::size_t fresh = out.size() - charged_up_to;
        charged_up_to = out.size();
        if (fresh == 0) {
            return std::nullopt;
        }
        return sink.charge(fresh);
    };
    auto finish = [&](DecodeEnd end) -> DecodeOutcome {
        if (auto refusal = flush()) {
            return DecodeOutcome{DecodeEnd::Refused, std::move(refusal)};
        }
        return DecodeOutcome{end, std::nullopt};
    };

    BitReader reader(input);
    for (;;) {
        const auto code_read = reader.read(width);
        if (!code_read) {
            return finish(DecodeEnd::Damaged);
        }
        const std::uint32_t code = *code_read;
        if (code == clear_code) {
            next = first_free;
            width = 9;
            previous = none;
            continue;
        }
        if (code == end_code) {
            return finish(DecodeEnd::Complete);
        }

        // The string for this code; a code one past the table is the previous string plus its own first
        // byte (the KwKwK case).
        std::uint32_t emit = code;
        bool kwkwk = false;
        if (code >= next) {
            if (code != next || previous == none || next >= table_size) {
                return finish(DecodeEnd::Damaged);
            }
            emit = previous;
            kwkwk = true;
        }
        const Entry& entry = table[emit];
        const std::size_t start = out.size();
        const std::size_t length = entry.length + (kwkwk ? 1u : 0u);
        out.resize(start + length);
        std::uint32_t walk = emit;
        std::size_t pos = start + entry.length;
        while (pos > start) {
            out[--pos] = table[walk].last;
            walk = table[walk].prefix;
        }
        if (kwkwk) {
            out[start + entry.length] = entry.first;
        }

        if (previous != none && next < table_size) {
            const Entry& before = table[previous];
            table[next] = Entry{static_cast<std::uint16_t>(previous), out[start], before.first,
                                static_cast<std::uint16_t>(before.length + 1)};
            ++next;
        }
        if (next + early >= (1u << width) && width < 12) {
            ++width;
        }
        previous = code;

        if (out.size() - charged_up_to >= chunk_bytes) {
            if (auto refusal = flush()) {
                return DecodeOutcome{DecodeEnd::Refused, std::move(refusal)};
            }
        }
    }
}

} // namespace saprel::filters
