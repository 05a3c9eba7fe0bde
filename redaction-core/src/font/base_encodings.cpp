#include "redaction_core/font/base_encodings.hpp"

#include "font/font_tables_data.hpp"

namespace redaction_core::font {

const EncodingTable& standard_encoding() {
    return data::kStandardEncoding;
}
const EncodingTable& win_ansi_encoding() {
    return data::kWinAnsiEncoding;
}
const EncodingTable& mac_roman_encoding() {
    return data::kMacRomanEncoding;
}

const EncodingTable* base_encoding_table(std::string_view name) {
    if (name == "StandardEncoding") return &data::kStandardEncoding;
    if (name == "WinAnsiEncoding") return &data::kWinAnsiEncoding;
    if (name == "MacRomanEncoding") return &data::kMacRomanEncoding;
    return nullptr;
}

} // namespace redaction_core::font
