#include "engine/expansion_counters.hpp"
#include "engine/jpeg_markers.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include <zlib.h>

namespace redaction_core::engine::expansion {
namespace {

// Where decoded bytes go: counted always, kept when asked, never past limit + 1.
class BoundedOutput {
public:
    BoundedOutput(std::uint64_t limit, std::vector<std::uint8_t>* keep) : limit_(limit), keep_(keep) {}

    // Adds `n` bytes (taken from `bytes` when they are kept; `bytes` may be shorter only when not kept).
    void add(const std::uint8_t* bytes, std::uint64_t n) {
        const std::uint64_t taken = std::min(n, room());
        if (keep_ != nullptr && bytes != nullptr)
            keep_->insert(keep_->end(), bytes, bytes + static_cast<std::ptrdiff_t>(taken));
        count_ += taken;
    }
    void add_repeated(std::uint8_t byte, std::uint64_t n) {
        const std::uint64_t taken = std::min(n, room());
        if (keep_ != nullptr) keep_->insert(keep_->end(), static_cast<std::size_t>(taken), byte);
        count_ += taken;
    }
    bool passed() const { return count_ > limit_; }
    std::uint64_t count() const { return count_; }
    bool keeps() const { return keep_ != nullptr; }

private:
    // Bytes that may still be added before the count reaches limit + 1.
    std::uint64_t room() const { return count_ > limit_ ? 0 : limit_ - count_ + 1; }

    std::uint64_t limit_;
    std::vector<std::uint8_t>* keep_;
    std::uint64_t count_ = 0;
};

constexpr std::uint32_t kLzwClear = 256;
constexpr std::uint32_t kLzwEnd = 257;
constexpr std::uint32_t kLzwMaxEntries = 4096;

// The LZW string table as prefix chains: an entry is its prefix entry followed by one byte.
struct LzwTable {
    std::array<std::uint16_t, kLzwMaxEntries> prefix{};
    std::array<std::uint8_t, kLzwMaxEntries> last{};
    std::array<std::uint8_t, kLzwMaxEntries> first{};
    std::array<std::uint16_t, kLzwMaxEntries> length{};
    std::uint32_t size = 258;

    LzwTable() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            last[i] = first[i] = static_cast<std::uint8_t>(i);
            length[i] = 1;
        }
    }
    // Writes entry `code` into `out` (which holds at least length[code] bytes).
    void spell(std::uint32_t code, std::uint8_t* out) const {
        for (std::uint32_t n = length[code]; n > 0; --n) {
            out[n - 1] = last[code];
            code = prefix[code];
        }
    }
};

class MsbBitReader {
public:
    explicit MsbBitReader(ByteSpan input) : input_(input) {}
    std::optional<std::uint32_t> read(unsigned width) {
        while (bits_ < width) {
            if (pos_ >= input_.size()) return std::nullopt;
            buffer_ = (buffer_ << 8) | input_[pos_++];
            bits_ += 8;
        }
        bits_ -= width;
        return static_cast<std::uint32_t>((buffer_ >> bits_) & ((1u << width) - 1));
    }

private:
    ByteSpan input_;
    std::size_t pos_ = 0;
    std::uint64_t buffer_ = 0;
    unsigned bits_ = 0;
};

} // namespace

std::uint64_t lzw_decode_bounded(ByteSpan input, bool early_change, std::uint64_t limit,
                                 std::vector<std::uint8_t>* keep) {
    BoundedOutput out(limit, keep);
    auto table = std::make_unique<LzwTable>();
    std::array<std::uint8_t, kLzwMaxEntries + 1> spelled{};
    MsbBitReader reader(input);
    unsigned width = 9;
    const std::uint32_t early = early_change ? 1 : 0;
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    std::uint32_t previous = kNone; // no predecessor

    while (!out.passed()) {
        const auto code = reader.read(width);
        if (!code) break;
        if (*code == kLzwClear) {
            table->size = 258;
            width = 9;
            previous = kNone;
            continue;
        }
        if (*code == kLzwEnd) break;

        std::uint32_t emitted_length = 0;
        std::uint8_t emitted_first = 0;
        if (previous == kNone) {
            if (*code >= 256) break;
            emitted_length = 1;
            emitted_first = static_cast<std::uint8_t>(*code);
            spelled[0] = emitted_first;
        } else if (*code < table->size) {
            emitted_length = table->length[*code];
            emitted_first = table->first[*code];
            if (out.keeps()) table->spell(*code, spelled.data());
        } else if (*code == table->size) {
            // The previous string followed by its own first byte.
            emitted_length = table->length[previous] + 1u;
            emitted_first = table->first[previous];
            if (out.keeps()) {
                table->spell(previous, spelled.data());
                spelled[emitted_length - 1] = emitted_first;
            }
        } else {
            break;
        }
        out.add(out.keeps() ? spelled.data() : nullptr, emitted_length);

        if (previous != kNone && table->size <= kLzwMaxEntries - 1) {
            const std::uint32_t entry = table->size++;
            table->prefix[entry] = static_cast<std::uint16_t>(previous);
            table->first[entry] = table->first[previous];
            table->last[entry] = emitted_first;
            table->length[entry] = static_cast<std::uint16_t>(table->length[previous] + 1u);
        }
        if (width < 12 && table->size + early >= (1u << width)) ++width;
        previous = *code;
    }
    return out.count();
}

std::uint64_t run_length_decode_bounded(ByteSpan input, std::uint64_t limit,
                                        std::vector<std::uint8_t>* keep) {
    BoundedOutput out(limit, keep);
    std::size_t pos = 0;
    while (!out.passed() && pos < input.size()) {
        const std::uint8_t length = input[pos++];
        if (length == 128) break;
        if (length < 128) {
            const std::size_t n = std::min<std::size_t>(length + 1u, input.size() - pos);
            out.add(input.data() + pos, n);
            pos += n;
        } else {
            if (pos >= input.size()) break;
            out.add_repeated(input[pos++], 257u - length);
        }
    }
    return out.count();
}

InflateCount count_inflated_bounded(ByteSpan data, std::uint64_t maximum) {
    InflateCount result;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        result.outcome = InflateOutcome::Damaged;
        return result;
    }
    // zlib takes 32-bit lengths: feed the input in pieces of at most 1 GiB.
    constexpr std::size_t kMaxFeed = std::size_t{1} << 30;
    std::size_t fed = 0;
    auto scratch = std::make_unique<std::array<std::uint8_t, 65536>>();
    for (;;) {
        if (z.avail_in == 0 && fed < data.size()) {
            const std::size_t n = std::min(kMaxFeed, data.size() - fed);
            z.next_in = const_cast<Bytef*>(data.data() + fed);
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        const uInt before_in = z.avail_in;
        z.next_out = scratch->data();
        z.avail_out = static_cast<uInt>(scratch->size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::uint64_t produced = scratch->size() - z.avail_out;
        const std::uint64_t consumed = before_in - z.avail_in;
        const std::uint64_t allowance = maximum - result.count;
        if (produced > allowance) {
            result.count = maximum;
            result.outcome = InflateOutcome::Exceeded;
            break;
        }
        result.count += produced;
        if (rc == Z_STREAM_END) {
            result.outcome = InflateOutcome::Complete;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            result.outcome = InflateOutcome::Damaged;
            break;
        }
        if (produced == 0 && consumed == 0) {
            result.outcome = InflateOutcome::Stalled;
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

std::optional<std::uint64_t> jpeg_frame_size(ByteSpan data) {
    if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    for (;;) {
        const auto marker = read_jpeg_marker(data, pos);
        if (!marker || *marker == 0xD9 || *marker == 0xDA) return std::nullopt;
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) continue; // TEM and restarts: no length
        const auto payload = read_jpeg_segment(data, pos);
        if (!payload) return std::nullopt;
        if (!is_jpeg_frame_marker(*marker)) continue;
        // Precision, height (2), width (2), component count.
        if (payload->size() < 6) return std::nullopt;
        const auto& p = *payload;
        const std::uint64_t precision = p[0];
        const std::uint64_t height = (std::uint64_t{p[1]} << 8) | p[2];
        const std::uint64_t width = (std::uint64_t{p[3]} << 8) | p[4];
        const std::uint64_t components = p[5];
        if (height == 0 || width == 0 || components == 0) return std::nullopt;
        const std::uint64_t bytes_per_sample = std::max<std::uint64_t>((precision + 7) / 8, 1);
        return width * height * components * bytes_per_sample;
    }
}

} // namespace redaction_core::engine::expansion
