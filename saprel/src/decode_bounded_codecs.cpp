// The bounded decoders behind the never-failing stream decoder: zlib inflation in fixed steps, and the
// ASCIIHex and ASCII85 decoders, each stopping as soon as its cap is passed.
#include <zlib.h>

#include <algorithm>
#include <array>

#include "base/hex.hpp"
#include "saprel/char_class.hpp"
#include "saprel/decode_bounded.hpp"

namespace saprel {
namespace {

class ZStream {
public:
    ZStream() = default;
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;
    ~ZStream() {
        if (initialised_) inflateEnd(&z_);
    }
    bool init() {
        initialised_ = inflateInit(&z_) == Z_OK;
        return initialised_;
    }
    z_stream& get() { return z_; }

private:
    z_stream z_{};
    bool initialised_ = false;
};

} // namespace

std::optional<InflateResult> inflate_bounded(ByteView bytes, std::uint64_t cap) {
    InflateResult result;
    if (bytes.empty()) return result;

    ZStream stream;
    if (!stream.init()) return std::nullopt;
    z_stream& z = stream.get();
    // zlib takes 32-bit lengths: feed the input in pieces of at most 1 GiB.
    constexpr std::size_t kMaxFeed = std::size_t{1} << 30;
    std::size_t fed = 0;
    auto feed = [&]() {
        if (z.avail_in == 0 && fed < bytes.size()) {
            const std::size_t n = std::min(kMaxFeed, bytes.size() - fed);
            z.next_in = const_cast<Bytef*>(bytes.data() + fed);
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
    };
    std::array<std::uint8_t, kInflateStep> scratch;
    for (;;) {
        feed();
        const uInt before_in = z.avail_in;
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = scratch.size() - z.avail_out;
        const std::size_t consumed = before_in - z.avail_in;
        const std::uint64_t room = cap - result.bytes.size();
        const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(produced, room));
        result.bytes.insert(result.bytes.end(), scratch.begin(),
                            scratch.begin() + static_cast<std::ptrdiff_t>(kept));
        if (produced > room) {
            result.cut = true;
            return result;
        }
        if (rc == Z_STREAM_END) return result;
        const bool broken = rc != Z_OK && rc != Z_BUF_ERROR;
        const bool stalled = produced == 0 && consumed == 0;
        if (broken || stalled) {
            if (result.bytes.empty()) return std::nullopt;
            result.cut = true;
            return result;
        }
    }
}

std::optional<Bytes> decode_ascii_hex_bounded(ByteView bytes, std::uint64_t cap) {
    Bytes out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, bytes.size() / 2)));
    int pending = -1;
    for (const std::uint8_t b : bytes) {
        if (is_pdf_white_space(b)) continue;
        if (b == '>') {
            if (pending >= 0) {
                if (out.size() >= cap) return std::nullopt;
                out.push_back(static_cast<std::uint8_t>(pending << 4));
            }
            return out;
        }
        const int nibble = kivora_base::hex_digit_value(b);
        if (nibble < 0) return std::nullopt;
        if (pending < 0) {
            pending = nibble;
        } else {
            if (out.size() >= cap) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>((pending << 4) | nibble));
            pending = -1;
        }
    }
    return std::nullopt; // no ">"
}

std::optional<Bytes> decode_ascii85_bounded(ByteView bytes, std::uint64_t cap) {
    Bytes out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, bytes.size() / 5 * 4 + 4)));
    std::uint64_t value = 0;
    int digits = 0;
    auto append_group = [&](std::uint64_t group, int count) {
        for (int k = 0; k < count; ++k)
            out.push_back(static_cast<std::uint8_t>(group >> (24 - 8 * k)));
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        if (is_pdf_white_space(b)) continue;
        if (b == 'z') {
            if (digits != 0) return std::nullopt;
            append_group(0, 4);
        } else if (b >= '!' && b <= 'u') {
            value = value * 85 + (b - '!');
            if (++digits == 5) {
                if (value > 0xFFFFFFFFu) return std::nullopt;
                append_group(value, 4);
                value = 0;
                digits = 0;
            }
        } else if (b == '~') {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '>') return std::nullopt;
            if (digits == 1) return std::nullopt;
            if (digits > 1) {
                for (int k = digits; k < 5; ++k)
                    value = value * 85 + 84;
                if (value > 0xFFFFFFFFu) return std::nullopt;
                append_group(value, digits - 1);
            }
            if (out.size() > cap) return std::nullopt;
            return out;
        } else {
            return std::nullopt;
        }
        if (out.size() > cap) return std::nullopt;
    }
    return std::nullopt; // no "~>"
}

} // namespace saprel
