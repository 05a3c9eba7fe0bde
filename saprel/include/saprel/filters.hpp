#pragma once
// The loader's own stream filter chain: FlateDecode, LZWDecode and ASCII85Decode with the PNG row
// predictors, every stage charged to the load's LimitBudget while it decodes.
//
// Used for cross-reference streams and object streams while a file is loaded. Other code decodes stream
// data through the bounded stream decoder, which has its own filter set.

#include <cstdint>
#include <span>
#include <string_view>

#include "saprel/error.hpp"
#include "saprel/kivora_limits.hpp"
#include "saprel/object.hpp"

namespace saprel {

// Decoder texts carried by Decompress/Corrupt.
inline constexpr std::string_view kFlateCorrupt = "a stream's compressed data is corrupt or cut short";
inline constexpr std::string_view kLzwCorrupt = "a stream's compressed data is corrupt";
// The feature named by Unimplemented for a filter this chain does not know.
inline constexpr std::string_view kUnknownFilterFeature = "decompression algorithms";

// The stream's stored bytes decoded through its /Filter list (a Name or an Array of Names), in order.
// No /Filter, a malformed one, or an empty array: a copy of the stored bytes. An unknown filter name:
// Unimplemented("decompression algorithms"). /DecodeParms counts only as a direct Dictionary and serves
// every stage. The stream is not changed.
PdfResult<Bytes> decode_stream_filters(const Stream& stream, const LimitBudgetHandle& budget);

// Undoes a PNG predictor (/Predictor 10-15) over one FlateDecode or LZWDecode stage's output; any other
// predictor value, or no parameters, leaves the data unchanged. A row longer than half the per-stage
// limit is refused ("a PNG predictor row is larger than the per-stage limit") before decoding.
PdfResult<Bytes> apply_stream_predictor(Bytes data, const Dictionary* params, LimitBudget& budget);

// Undoes PNG row filters over rows of bytes_per_pixel * columns bytes, each led by its filter-type byte.
// Fails with an IO error: "invalid PNG filter type (N)" or "failed to fill whole buffer".
PdfResult<Bytes> apply_png_predictor(std::span<const std::uint8_t> data, std::uint64_t bytes_per_pixel,
                                     std::uint64_t columns);

} // namespace saprel
