#pragma once
// The budget-aware decoding stages of the loader's filter chain (without the predictor step).

#include <span>

#include "saprel/error.hpp"
#include "saprel/kivora_limits.hpp"
#include "saprel/object.hpp"

namespace saprel::filters {

// FlateDecode: zlib pass, raw-deflate pass and, under the strict flag, the comparison pass.
PdfResult<Bytes> flate_stage(std::span<const std::uint8_t> input, const LimitBudgetHandle& budget);

// LZWDecode with or without EarlyChange.
PdfResult<Bytes> lzw_stage(std::span<const std::uint8_t> input, bool early_change, LimitBudget& budget);

// ASCII85Decode.
PdfResult<Bytes> ascii85_stage(std::span<const std::uint8_t> input, LimitBudget& budget);

} // namespace saprel::filters
