#pragma once
// Cutting /ActualText, /Alt and /E string entries out of the inline property lists of BDC and DP operators
// in raw content bytes, for streams whose parsed form cannot be written back faithfully.

#include <cstddef>
#include <optional>
#include <string_view>

#include "saprel/object.hpp"

namespace redaction_core::engine {

struct SplicedContent {
    saprel::Bytes bytes;
    std::size_t removed = 0;
};

// The bytes without each "/Key (value)" or "/Key <hex>" of a semantic key inside a dictionary that is
// immediately followed by BDC or DP. None when a value cannot be read, no entry was found, or two found
// entries overlap.
std::optional<SplicedContent> splice_semantic_payloads(std::string_view bytes);

} // namespace redaction_core::engine
