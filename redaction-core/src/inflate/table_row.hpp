#pragma once
// The fixed 20-byte row of a classic cross-reference table, as the independent readers check it.

#include <cstddef>
#include <string_view>

namespace redaction_core::inflate {

inline constexpr std::size_t kTableRowLength = 20;

// Ten ASCII digits, SPACE, five ASCII digits, SPACE, (byte 17 not looked at), then CR LF, SPACE LF or
// SPACE CR. `row` holds at least kTableRowLength bytes.
inline bool table_row_frame_ok(std::string_view row) {
    for (std::size_t i = 0; i < 16; ++i) {
        const bool ok = (i == 10) ? row[i] == ' ' : (row[i] >= '0' && row[i] <= '9');
        if (!ok) return false;
    }
    const std::string_view end = row.substr(18, 2);
    return row[16] == ' ' && (end == "\r\n" || end == " \n" || end == " \r");
}

inline bool table_row_kind_ok(std::string_view row) {
    return row[17] == 'n' || row[17] == 'f';
}

} // namespace redaction_core::inflate
