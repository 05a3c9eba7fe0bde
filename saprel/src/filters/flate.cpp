// The FlateDecode stage: a zlib pass, then, where that pass gives nothing, a raw-deflate pass; under the
// strict flag a raw-deflate comparison pass confirms what a zlib pass that stopped short produced (so a bad
// zlib header or Adler-32 trailer is tolerated while damaged or cut-short deflate data is not).

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "filters/flate_stage.hpp"
#include "saprel/filters.hpp"

namespace saprel::filters {
namespace {

constexpr std::size_t first_pass_chunk = 64 * 1024;
constexpr std::size_t compare_piece = 16 * 1024;

// A zlib or raw-deflate decoder over one input, read like a byte source. Bytes produced before a data
// error are handed out first; the error follows on the next read. Reading 0 bytes means the end of the
// deflate data was reached.
class Inflater {
public:
    Inflater(std::span<const std::uint8_t> input, bool raw) {
        std::memset(&z_, 0, sizeof z_);
        ok_ = inflateInit2(&z_, raw ? -MAX_WBITS : MAX_WBITS) == Z_OK;
        z_.next_in = const_cast<Bytef*>(input.data());
        remaining_ = input.size();
    }
    ~Inflater() {
        if (ok_) {
            inflateEnd(&z_);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool finished() const noexcept { return finished_; }

    std::expected<std::size_t, ReadError> read(std::span<std::uint8_t> dest) {
        if (!ok_) {
            return std::unexpected(ReadError{ENOMEM, "decoder could not start"});
        }
        if (failed_) {
            return std::unexpected(ReadError{EINVAL, "corrupt deflate stream"});
        }
        if (finished_ || dest.empty()) {
            return 0;
        }
        z_.next_out = dest.data();
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(dest.size(), 1u << 30));
        const uInt wanted = z_.avail_out;
        while (z_.avail_out > 0) {
            if (z_.avail_in == 0 && remaining_ > 0) {
                const std::size_t step = std::min<std::size_t>(remaining_, 1u << 30);
                z_.avail_in = static_cast<uInt>(step);
                remaining_ -= step;
            }
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                finished_ = true;
                break;
            }
            if (rc == Z_OK) {
                continue;
            }
            // Z_BUF_ERROR with input left over cannot happen (output room remains); with no input left it
            // means the data was cut short. Everything else is damaged data.
            failed_ = true;
            break;
        }
        const std::size_t produced = wanted - z_.avail_out;
        if (produced == 0 && failed_) {
            return std::unexpected(ReadError{EINVAL, "corrupt deflate stream"});
        }
        return produced;
    }

private:
    z_stream z_{};
    std::size_t remaining_ = 0;
    bool ok_ = false;
    bool finished_ = false;
    bool failed_ = false;
};

LimitedReader make_reader(Inflater& inflater, const LimitBudgetHandle& budget, std::uint64_t allowance) {
    LimitedReader reader;
    reader.source = [&inflater](std::span<std::uint8_t> dest) { return inflater.read(dest); };
    reader.budget = budget;
    reader.allowance = allowance;
    return reader;
}

// Reads an inflater to its end (or its first error) into `out`. Answers the pending refusal when a charge
// was refused; `damaged` tells whether the decoder stopped on bad data.
std::optional<PdfError> drain(Inflater& inflater, LimitedReader& reader, Bytes& out, bool& damaged) {
    damaged = false;
    Bytes chunk(first_pass_chunk);
    for (;;) {
        auto got = limited_read(reader, chunk);
        if (!got) {
            if (reader.pending) {
                return std::move(reader.pending);
            }
            damaged = true;
            return std::nullopt;
        }
        if (*got == 0) {
            damaged = !inflater.finished();
            return std::nullopt;
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

} // namespace

PdfResult<Bytes> flate_stage(std::span<const std::uint8_t> input, const LimitBudgetHandle& budget) {
    if (input.empty()) {
        return Bytes{};
    }
    const LimitSettings& settings = budget->settings();
    const bool strict = settings.strict;

    // First pass: zlib (header, deflate data, Adler-32).
    Bytes first;
    first.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t{input.size()} * 2, settings.per_stage_limit)));
    bool zlib_damaged = false;
    {
        Inflater zlib(input, false);
        LimitedReader reader = make_reader(zlib, budget, 0);
        if (auto refusal = drain(zlib, reader, first, zlib_damaged)) {
            return std::unexpected(std::move(*refusal));
        }
    }
    const std::size_t m = first.size();

    if (input.size() < 3) {
        if (strict) {
            return std::unexpected(corrupt_stream_error(kFlateCorrupt));
        }
        return first;
    }

    const auto deflate_data = input.subspan(2);
    if (m == 0) {
        // Second pass: raw deflate without the two header bytes.
        Bytes out;
        Inflater raw(deflate_data, true);
        LimitedReader reader = make_reader(raw, budget, 0);
        bool damaged = false;
        if (auto refusal = drain(raw, reader, out, damaged)) {
            return std::unexpected(std::move(*refusal));
        }
        if (damaged && strict) {
            return std::unexpected(corrupt_stream_error(kFlateCorrupt));
        }
        return out;
    }

    if (!strict) {
        return first;
    }
    if (!zlib_damaged) {
        // The zlib pass reached the end of its data: the header was a plain two bytes and the Adler-32
        // trailer matched, so raw deflate over the same data from the third byte on could only agree.
        return first;
    }

    // Comparison pass: raw deflate again; the first m bytes were charged by the first pass already.
    Inflater raw(deflate_data, true);
    LimitedReader reader = make_reader(raw, budget, m);
    Bytes piece(compare_piece);
    std::size_t position = 0;
    bool equal = true;
    bool damaged = false;
    for (;;) {
        auto got = limited_read(reader, piece);
        if (!got) {
            if (reader.pending) {
                return std::unexpected(std::move(*reader.pending));
            }
            damaged = true;
            break;
        }
        if (*got == 0) {
            damaged = !raw.finished();
            break;
        }
        const std::size_t k = *got;
        const std::size_t compared = position < m ? std::min(k, m - position) : 0;
        if (compared > 0 && !std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(compared),
                                        first.begin() + static_cast<std::ptrdiff_t>(position))) {
            equal = false;
            break;
        }
        first.insert(first.end(), piece.begin() + static_cast<std::ptrdiff_t>(compared),
                     piece.begin() + static_cast<std::ptrdiff_t>(k));
        position += k;
    }
    if (damaged || !equal || position < m) {
        return std::unexpected(corrupt_stream_error(kFlateCorrupt));
    }
    return first;
}

PdfResult<Bytes> flate_stage_inflated(Bytes inflated, const LimitBudgetHandle& budget) {
    // The zlib pass charges what it reads in pieces of its chunk size.
    std::uint64_t stage_counter = 0;
    for (std::size_t at = 0; at < inflated.size(); at += first_pass_chunk) {
        const std::size_t piece = std::min(first_pass_chunk, inflated.size() - at);
        if (auto charged = account_decoded_bytes(*budget, stage_counter, piece); !charged) {
            return std::unexpected(std::move(charged.error()));
        }
    }
    return inflated;
}

} // namespace saprel::filters
