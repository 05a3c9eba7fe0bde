#pragma once
// Whether one parsed text-showing operation has exactly the operands the content-stream syntax gives it.

#include "saprel/object.hpp"

#include <span>
#include <string_view>

namespace redaction_core::strict_lex {

// True when a Tj, TJ, ' or " operation has exactly its operands: numbers (Integer or Real) first, then a
// String (an Array for TJ) last. The elements of a TJ array are not examined. Never fails.
bool is_well_formed_text_show(std::string_view name, std::span<const saprel::PdfObject> operands);

} // namespace redaction_core::strict_lex
