#pragma once
// One front-end re-check of a delivery, in the fixed gate order.

#include <cstdint>

namespace kivora_lib {

enum class GateKind : std::uint8_t {
    scanned_reocr,
    pii_survivors,
    text_survivors,
    stamp_tally,
    ocr_layer_bound
};

} // namespace kivora_lib
