#pragma once
// Test data for the expansion guard: zlib data made from long runs of zeros without holding the run in
// memory, an LZW code stream that spells a long run of zeros, run-length data, and qpdf-shaped
// descriptions with their data files in a raw folder.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace expansion_test {

using Bytes = std::vector<std::uint8_t>;

inline std::string as_text(const Bytes& b) {
    return {b.begin(), b.end()};
}

inline Bytes deflate_bytes(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// zlib data of `count` zero bytes, made one MiB at a time. Each MiB is compressed with a full flush, which
// makes its compressed form independent of what came before, so one compressed MiB is repeated: 10 GiB of
// zeros come out as about 10 MiB, made in milliseconds.
inline Bytes deflate_zeros(std::uint64_t count) {
    constexpr std::uint64_t kChunk = 1 << 20;
    const Bytes zeros(kChunk, 0);
    z_stream z{};
    // Run-length matching finds the same 258-byte matches as level 9 on zeros, at a fraction of the cost.
    deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
    Bytes out;
    Bytes buffer(kChunk);
    auto run = [&](std::size_t n, int flush) {
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(n);
        Bytes produced;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            produced.insert(produced.end(), buffer.begin(), buffer.end() - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in != 0);
        return produced;
    };
    std::uint64_t left = count;
    const Bytes first = run(static_cast<std::size_t>(std::min(left, kChunk)), Z_FULL_FLUSH);
    out = first;
    left -= std::min(left, kChunk);
    Bytes repeated;
    if (left >= kChunk) {
        repeated = run(kChunk, Z_FULL_FLUSH);
        out.insert(out.end(), repeated.begin(), repeated.end());
        left -= kChunk;
    }
    while (left >= kChunk) {
        out.insert(out.end(), repeated.begin(), repeated.end());
        left -= kChunk;
    }
    deflateEnd(&z);
    // The rest through a fresh compressor's raw blocks would need its own state; finish with a stored
    // block of the remaining zeros (at most one MiB, split into 65,535-byte pieces), then the final empty
    // block and the Adler-32 of the whole run.
    while (left > 0) {
        const std::uint64_t n = std::min<std::uint64_t>(left, 65535);
        out.push_back(0x00); // not final, stored
        out.push_back(static_cast<std::uint8_t>(n & 0xFF));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n & 0xFF));
        out.push_back(static_cast<std::uint8_t>((~n >> 8) & 0xFF));
        out.insert(out.end(), static_cast<std::size_t>(n), 0);
        left -= n;
    }
    out.push_back(0x03); // final fixed block holding only its end code
    out.push_back(0x00);
    // Adler-32 of `count` zeros: a stays 1, b grows by 1 per byte.
    const std::uint32_t b = static_cast<std::uint32_t>(count % 65521);
    const std::uint32_t adler = (b << 16) | 1;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

// MSB-first codes whose width follows the decoder's rule (early change on).
class LzwCodeWriter {
public:
    void code(std::uint32_t c) {
        for (int i = static_cast<int>(width_) - 1; i >= 0; --i)
            bit((c >> i) & 1);
        if (c == 256) {
            size_ = 258;
            width_ = 9;
            started_ = false;
            return;
        }
        if (c == 257) return;
        if (started_ && size_ <= 4095) ++size_;
        started_ = true;
        if (width_ < 12 && size_ + 1 >= (1u << width_)) ++width_;
    }
    Bytes finish() {
        while (bits_ != 0)
            bit(0);
        return out_;
    }

private:
    void bit(unsigned b) {
        acc_ = static_cast<std::uint8_t>((acc_ << 1) | b);
        if (++bits_ == 8) {
            out_.push_back(acc_);
            bits_ = 0;
            acc_ = 0;
        }
    }
    Bytes out_;
    std::uint8_t acc_ = 0;
    unsigned bits_ = 0;
    unsigned width_ = 9;
    std::uint32_t size_ = 258;
    bool started_ = false;
};

// LZW codes spelling a run of zeros, `cycles` times: a clear code, 0, then each new table entry (one zero
// longer each time) until the table is full. Then the longest entry `repeats` times (which readers that
// stop at a full table do not decode), then the end code. One cycle decodes to 1 + (2 + ... + 3839) bytes.
inline Bytes lzw_zero_run(std::uint64_t cycles, std::uint64_t repeats = 0) {
    LzwCodeWriter w;
    for (std::uint64_t k = 0; k < cycles; ++k) {
        w.code(256);
        w.code(0);
        for (std::uint32_t c = 258; c <= 4095; ++c)
            w.code(c);
    }
    for (std::uint64_t i = 0; i < repeats; ++i)
        w.code(4095);
    w.code(257);
    return w.finish();
}
inline std::uint64_t lzw_zero_run_size(std::uint64_t cycles, std::uint64_t repeats = 0) {
    std::uint64_t n = 1;
    for (std::uint64_t len = 2; len <= 3839; ++len)
        n += len;
    return cycles * n + repeats * 3839;
}

// Run-length data: `pairs` runs of 128 copies of one byte, then the end marker.
inline Bytes run_length_runs(std::uint64_t pairs) {
    Bytes out;
    for (std::uint64_t i = 0; i < pairs; ++i) {
        out.push_back(129);
        out.push_back(static_cast<std::uint8_t>('a' + i % 26));
    }
    out.push_back(128);
    return out;
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A JSON string literal.
inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// A description in qpdf's shape from "key": value members of the object table.
inline kivora_base::JsonValue description(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "{\"version\":2,\"qpdf\":[{\"jsonversion\":2},{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += ",";
        text += quoted(entries[i].first) + ":" + entries[i].second;
    }
    text += "}]}";
    auto parsed = kivora_base::parse_json(text);
    if (!parsed) throw std::runtime_error(parsed.error().text + " in " + text);
    return std::move(*parsed);
}

} // namespace expansion_test
