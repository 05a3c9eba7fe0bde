#pragma once
// Reading content-stream operands as numbers, the way every content-stream consumer of this library does:
// through a 32-bit float, with a missing or non-numeric operand reading as 0.

#include <cstddef>
#include <span>

#include "saprel/object.hpp"

namespace redaction_core::content {

// The operand at `index` as a 32-bit float widened to double (an Integer is first rounded to the nearest
// float). 0.0 when the index is past the end or the operand is neither an Integer nor a Real.
double operand_as_f64(std::span<const saprel::PdfObject> operands, std::size_t index);

} // namespace redaction_core::content
