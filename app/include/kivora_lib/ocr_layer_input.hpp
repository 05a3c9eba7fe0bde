#pragma once
// The recognised-text layer the front end sends to finalize_candidate (the `ocrLayer` argument), read
// before the command runs, and its conversion into the engine's form. Members with other names are
// ignored in every record of this family.
//
// Page rule: an examined page has `words` (possibly empty) and no `reason`; a page that was not examined
// has no `words`, a `reason`, and `low_coverage` false.

#include "base/json.hpp"
#include "redaction_core/analysis/ocr_layer.hpp"
#include "redaction_core/ocr_assertion.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivora_lib {

using OcrAssertionInput = redaction_core::OcrAssertionInput;
using OcrLayerWordInput = redaction_core::engine::OcrLayerWordInput;

struct OcrLayerPageInput {
    std::uint64_t page = 0; // zero-based
    bool examined = false;
    std::optional<std::vector<OcrLayerWordInput>> words; // absent or null: none
    // Why the page was not examined: 0 render_failed, 1 malformed_rotate, 2 cancelled, 3 timeout,
    // 4 unknown; sent as that text or as an object with the text as its only key and null as its value.
    std::optional<std::uint8_t> reason;
    bool low_coverage = false; // absent: false
};

struct OcrLayerInput {
    OcrAssertionInput asserted;
    std::vector<OcrLayerPageInput> pages;
};

// Refusals are the JSON reader's texts (a missing required member, a member of the wrong type, a number
// out of range such as a min_confidence above 255, a reason that is not one of the five texts).
std::expected<OcrLayerInput, kivora_base::JsonError> read_ocr_layer(const kivora_base::JsonValue& value);

// The engine's page list, in the order given (neither sorted nor merged: order, uniqueness and existence
// are the engine's checks), or "text-layer page <n> mixes examined and unexamined fields" for the first
// page that breaks the page rule (n is the page index plus one).
std::expected<std::vector<redaction_core::engine::OcrLayerPageInput>, std::string>
convert_layer_pages(std::span<const OcrLayerPageInput> pages);

} // namespace kivora_lib
