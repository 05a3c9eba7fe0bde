#pragma once
// Building blocks of the loader's filter chain that know nothing about the load's budget: each decoder
// reports the bytes it produces to a StageSink, which charges them and may refuse, and says how the
// compressed data ended. The budget-aware stage functions live in filter_chain.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "saprel/error.hpp"
#include "saprel/object.hpp"

namespace saprel::filters {

// Receives freshly produced bytes in chunks; a refusal stops the decoder.
class StageSink {
public:
    virtual ~StageSink() = default;
    // Charges `n` bytes that were just produced; answers the refusal, if any.
    virtual std::optional<PdfError> charge(std::uint64_t n) = 0;
};

// How a decoder stopped.
enum class DecodeEnd : std::uint8_t {
    Complete, // the end-of-data marker was reached
    Damaged,  // invalid data, or the input ran out before the end-of-data marker
    Refused,  // the sink refused a chunk; its error is in `refusal`
};

struct DecodeOutcome {
    DecodeEnd end = DecodeEnd::Complete;
    std::optional<PdfError> refusal;
};

// LZW as PDF defines it: MSB-first codes, 9 to 12 bits, clear code 256, end-of-data code 257; the width
// grows one code early when `early_change` is set. Output is appended to `out` and charged to `sink` in
// chunks of at most 64 KiB (charged before the chunk is kept).
DecodeOutcome lzw_decode(std::span<const std::uint8_t> input, bool early_change, Bytes& out, StageSink& sink);

// Undoes PNG row filters (types 0-4) over whole rows of bytes_per_pixel * columns bytes, each preceded by
// its filter-type byte. Errors are IO errors: "invalid PNG filter type (N)", "failed to fill whole
// buffer", or an out-of-memory text.
PdfResult<Bytes> png_unfilter(std::span<const std::uint8_t> data, std::uint64_t bytes_per_pixel,
                              std::uint64_t columns);

// The IO error of input that ends inside a fixed-size field or row.
PdfError end_of_data_error();

} // namespace saprel::filters
