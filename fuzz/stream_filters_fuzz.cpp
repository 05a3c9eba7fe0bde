// The hand-written stream decoders (LZW, ASCII85, ASCIIHex, the PNG row predictors after Flate or LZW),
// driven directly through the loader's filter chain and the bounded decoder, under small limits.
//
// Input: 4 header bytes, then a payload.
//   0   bits 0-2: the chain (see kChains); bit 3: encode first (otherwise the payload is decoded as it is);
//       bit 4: EarlyChange 0 for LZW
//   1   columns - 1 for a predictor (1 to 64)
//   2   colours - 1 for a predictor (1 to 4), eight bits per component
//   3   row filter types for an encoded predictor: two bits a row, repeating
//
// Encoded inputs check that each decoder inverts an encoder written here, independently of the decoders:
// the decoded bytes must equal the payload. Raw inputs check only that decoding ends within its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "saprel/decode_bounded.hpp"
#include "saprel/filters.hpp"
#include "saprel/kivora_limits.hpp"
#include "saprel/object.hpp"

namespace {

using saprel::Bytes;

constexpr std::uint64_t kStageLimit = 1 << 20;

enum class Chain : std::uint8_t { Lzw, Ascii85, FlatePng, LzwPng, AsciiHex };
constexpr Chain kChains[8] = {Chain::Lzw,      Chain::Ascii85, Chain::FlatePng, Chain::LzwPng,
                              Chain::AsciiHex, Chain::Lzw,     Chain::Ascii85,  Chain::FlatePng};

[[noreturn]] void fail() {
    __builtin_trap();
}

// LZW with codes of 9 to 12 bits, most significant bit first, clear code 256, end code 257, a clear code
// whenever the table fills. The code width follows the decoder's table, which lags the encoder's by one
// entry: the decoder adds an entry for every code but the first after a clear.
Bytes lzw_encode(const Bytes& in, bool early_change) {
    Bytes out;
    std::uint64_t bits = 0;
    unsigned have = 0;
    auto put = [&](std::uint32_t code, unsigned width) {
        bits = (bits << width) | code;
        have += width;
        while (have >= 8) {
            have -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> have));
        }
        bits &= (std::uint64_t{1} << have) - 1;
    };
    std::vector<std::vector<std::int32_t>> children(4096); // per code: child code by next byte (-1 none)
    std::uint32_t enc_next = 258;
    std::uint32_t dec_next = 258;
    unsigned width = 9;
    std::size_t since_clear = 0;
    const std::uint32_t early = early_change ? 1 : 0;
    auto emit = [&](std::uint32_t code) {
        put(code, width);
        if (since_clear > 0 && dec_next < 4096) ++dec_next;
        ++since_clear;
        if (dec_next + early >= (1u << width) && width < 12) ++width;
    };
    auto clear = [&] {
        put(256, width);
        children.assign(4096, std::vector<std::int32_t>());
        enc_next = 258;
        dec_next = 258;
        width = 9;
        since_clear = 0;
    };
    put(256, width);
    if (!in.empty()) {
        std::uint32_t current = in[0];
        for (std::size_t i = 1; i < in.size(); ++i) {
            const std::uint8_t b = in[i];
            std::vector<std::int32_t>& kids = children[current];
            if (!kids.empty() && kids[b] >= 0) {
                current = static_cast<std::uint32_t>(kids[b]);
                continue;
            }
            emit(current);
            if (kids.empty()) kids.assign(256, -1);
            kids[b] = static_cast<std::int32_t>(enc_next++);
            if (enc_next == 4096) clear();
            current = b;
        }
        emit(current);
    }
    put(257, width);
    if (have > 0) out.push_back(static_cast<std::uint8_t>(bits << (8 - have)));
    return out;
}

Bytes ascii85_encode(const Bytes& in) {
    Bytes out;
    std::size_t i = 0;
    for (; i + 4 <= in.size(); i += 4) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 24) | (std::uint32_t{in[i + 1]} << 16) |
                                (std::uint32_t{in[i + 2]} << 8) | in[i + 3];
        if (v == 0) {
            out.push_back('z');
            continue;
        }
        char digits[5];
        std::uint32_t rest = v;
        for (int k = 4; k >= 0; --k) {
            digits[k] = static_cast<char>('!' + rest % 85);
            rest /= 85;
        }
        out.insert(out.end(), digits, digits + 5);
    }
    if (i < in.size()) {
        std::uint8_t tail[4] = {0, 0, 0, 0};
        const std::size_t n = in.size() - i;
        for (std::size_t k = 0; k < n; ++k)
            tail[k] = in[i + k];
        std::uint32_t rest = (std::uint32_t{tail[0]} << 24) | (std::uint32_t{tail[1]} << 16) |
                             (std::uint32_t{tail[2]} << 8) | tail[3];
        char digits[5];
        for (int k = 4; k >= 0; --k) {
            digits[k] = static_cast<char>('!' + rest % 85);
            rest /= 85;
        }
        out.insert(out.end(), digits, digits + n + 1);
    }
    out.push_back('~');
    out.push_back('>');
    return out;
}

Bytes ascii_hex_encode(const Bytes& in) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Bytes out;
    for (std::uint8_t b : in) {
        out.push_back(static_cast<std::uint8_t>(kHex[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(kHex[b & 15]));
    }
    out.push_back('>');
    return out;
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// PNG row filters over whole rows (the payload is cut to whole rows first); row k uses the filter type in
// bits 2k..2k+1 of `types` (types 1 to 4 by turns with 0 when the bits are 0).
Bytes png_filter(Bytes& payload, std::size_t bpp, std::size_t columns, std::uint8_t types) {
    const std::size_t row = bpp * columns;
    payload.resize(payload.size() / row * row);
    Bytes out;
    std::vector<std::uint8_t> prior(row, 0);
    for (std::size_t r = 0; r * row < payload.size(); ++r) {
        const std::uint8_t* cur = payload.data() + r * row;
        const std::uint8_t type = static_cast<std::uint8_t>(((types >> (2 * (r % 4))) & 3) + (r % 2));
        out.push_back(type);
        for (std::size_t i = 0; i < row; ++i) {
            const int left = i >= bpp ? cur[i - bpp] : 0;
            const int up = prior[i];
            const int up_left = i >= bpp ? prior[i - bpp] : 0;
            int predicted = 0;
            switch (type) {
            case 1: predicted = left; break;
            case 2: predicted = up; break;
            case 3: predicted = (left + up) / 2; break;
            case 4: predicted = paeth(left, up, up_left); break;
            default: break;
            }
            out.push_back(static_cast<std::uint8_t>(cur[i] - predicted));
        }
        prior.assign(cur, cur + row);
    }
    return out;
}

Bytes zlib_compress(const Bytes& in) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size);
    if (compress(out.data(), &size, in.data(), static_cast<uLong>(in.size())) != Z_OK) fail();
    out.resize(size);
    return out;
}

saprel::Stream stream_of(Bytes content, const char* filter, saprel::Dictionary parms) {
    saprel::Stream stream;
    saprel::dict_set_name(stream.dict, "Filter", filter);
    if (!parms.empty()) stream.dict.set("DecodeParms", saprel::PdfObject(std::move(parms)));
    stream.content = std::move(content);
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const Chain chain = kChains[data[0] & 7];
    const bool encode = (data[0] & 8) != 0;
    const bool early_change = (data[0] & 16) == 0;
    const std::size_t columns = (data[1] & 63) + 1;
    const std::size_t colours = (data[2] & 3) + 1;
    Bytes payload(data + 4, data + size);
    const bool predicted = chain == Chain::FlatePng || chain == Chain::LzwPng;

    saprel::Dictionary parms;
    if (!early_change) saprel::dict_set_integer(parms, "EarlyChange", 0);
    if (predicted) {
        saprel::dict_set_integer(parms, "Predictor", 10 + (data[3] % 5));
        saprel::dict_set_integer(parms, "Colors", static_cast<std::int64_t>(colours));
        saprel::dict_set_integer(parms, "BitsPerComponent", 8);
        saprel::dict_set_integer(parms, "Columns", static_cast<std::int64_t>(columns));
    }

    Bytes stored = payload;
    if (encode) {
        if (predicted) stored = png_filter(payload, colours, columns, data[3]);
        switch (chain) {
        case Chain::Lzw:
        case Chain::LzwPng: stored = lzw_encode(stored, early_change); break;
        case Chain::Ascii85: stored = ascii85_encode(stored); break;
        case Chain::FlatePng: stored = zlib_compress(stored); break;
        case Chain::AsciiHex: stored = ascii_hex_encode(stored); break;
        }
    }

    // The loader's chain (it has no ASCIIHexDecode).
    if (chain != Chain::AsciiHex) {
        const char* filter = chain == Chain::Ascii85    ? "ASCII85Decode"
                             : chain == Chain::FlatePng ? "FlateDecode"
                                                        : "LZWDecode";
        saprel::LimitSettings settings;
        settings.per_stage_limit = kStageLimit;
        settings.decoded_total_limit = 4 * kStageLimit;
        const saprel::Stream stream = stream_of(stored, filter, parms);
        const auto decoded = saprel::decode_stream_filters(stream, saprel::new_limit_budget(settings));
        if (decoded && decoded->size() > kStageLimit + 65536 + 4) fail();
        if (encode && payload.size() <= kStageLimit / 2 && (!decoded || *decoded != payload)) fail();
    }

    // The bounded decoder (no LZW).
    if (chain == Chain::Ascii85 || chain == Chain::AsciiHex || chain == Chain::FlatePng) {
        const saprel::FilterCode code = chain == Chain::Ascii85    ? saprel::FilterCode::Ascii85
                                        : chain == Chain::AsciiHex ? saprel::FilterCode::AsciiHex
                                                                   : saprel::FilterCode::Flate;
        const saprel::PredictorParms p =
            predicted ? saprel::PredictorParms::png(colours, 8, columns) : saprel::PredictorParms::none();
        const saprel::StageLimits limits{kStageLimit, kStageLimit, kStageLimit};
        const saprel::DecodedStream out =
            saprel::run_filter_chain_bounded(saprel::ByteView(stored), {&code, 1}, {&p, 1}, {&limits, 1}, false);
        if (out.bytes.size() > kStageLimit + 4) fail();
        if (encode && payload.size() <= kStageLimit / 2 &&
            (out.status != saprel::DecodeStatus::Complete || out.bytes != payload))
            fail();
    }
    return 0;
}
