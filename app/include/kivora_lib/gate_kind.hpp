#pragma once
// One front-end re-check of a delivery, in the fixed gate order, and the outcome the page reports for it.

#include "base/json.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

enum class GateKind : std::uint8_t {
    scanned_reocr,
    pii_survivors,
    text_survivors,
    stamp_tally,
    ocr_layer_bound
};

// The names the page sends ("scanned_reocr", ...), in gate order.
inline constexpr std::array<std::string_view, 5> gate_json_names = {
    "scanned_reocr", "pii_survivors", "text_survivors", "stamp_tally", "ocr_layer_bound"};

// The name refusals use: "ScannedReocr", "PiiSurvivors", "TextSurvivors", "StampTally", "OcrLayerBound".
std::string_view gate_debug_name(GateKind gate);

// One re-check reported to the commit: which gate, whether it passed, the SHA-256 (hexadecimal) of the
// bytes it examined, and for scanned_reocr and ocr_layer_bound the number of targets it verified.
struct GateOutcome {
    GateKind gate = GateKind::scanned_reocr;
    bool passed = false;
    std::string bytes_sha256;
    std::optional<std::uint32_t> targets; // absent and null both mean none
    friend bool operator==(const GateOutcome&, const GateOutcome&) = default;
};

// A list of outcomes: each an object (unknown members ignored, a repeated member refused) or an array of
// the four values in field order, the last optional. A gate name other than the five is refused with the
// reader's unknown-variant text, which lists them.
std::expected<std::vector<GateOutcome>, kivora_base::JsonError>
read_gate_outcomes(const kivora_base::JsonValue& value);

} // namespace kivora_lib
