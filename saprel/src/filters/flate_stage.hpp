#pragma once
// The budget-aware decoding stages of the loader's filter chain (without the predictor step).

#include <span>

#include "saprel/error.hpp"
#include "saprel/kivora_limits.hpp"
#include "saprel/object.hpp"

namespace saprel::filters {

// FlateDecode: zlib pass, raw-deflate pass and, under the strict flag, the comparison pass.
PdfResult<Bytes> flate_stage(std::span<const std::uint8_t> input, const LimitBudgetHandle& budget);

// FlateDecode over data whose zlib pass was already run elsewhere, reached the end of the data and
// produced `inflated` (not empty, not yet charged): charges it as flate_stage's zlib pass would have and
// answers what flate_stage would, without inflating again.
PdfResult<Bytes> flate_stage_inflated(Bytes inflated, const LimitBudgetHandle& budget);

// decode_stream_filters of a stream whose one filter is FlateDecode, given `inflated` as above for its data.
PdfResult<Bytes> decode_inflated_flate(const Stream& stream, Bytes inflated, const LimitBudgetHandle& budget);

// LZWDecode with or without EarlyChange.
PdfResult<Bytes> lzw_stage(std::span<const std::uint8_t> input, bool early_change, LimitBudget& budget);

// ASCII85Decode.
PdfResult<Bytes> ascii85_stage(std::span<const std::uint8_t> input, LimitBudget& budget);

} // namespace saprel::filters
