#pragma once
// The sentences that stand for a stream decode that did not give the whole data, as reports of the
// inspection modules word them.

#include <string_view>

#include "saprel/decode_bounded.hpp"

namespace redaction_core::inflate {

// "fully decoded", or the description of a cut, undecoded or external-file result.
std::string_view decode_status_text(saprel::DecodeStatus status);

} // namespace redaction_core::inflate
