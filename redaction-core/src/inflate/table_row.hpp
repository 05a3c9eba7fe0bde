#pragma once
// The fixed 20-byte row of a classic cross-reference table, as the independent readers check it.

#include <cstddef>
#include <string_view>

namespace redaction_core::inflate {

inline constexpr std::size_t kTableRowLength = 20;

// The length of the row `row` starts with: ten ASCII digits, SPACE, five ASCII digits, SPACE, (byte 17 not
// looked at), then a two-byte end (CR LF, SPACE LF, SPACE CR, LF LF, CR CR: 20 bytes) or a lone LF or CR
// (19 bytes), which qpdf, poppler and MuPDF all read alike; 0 for anything else. `row` holds at least
// kTableRowLength bytes.
inline std::size_t table_row_length(std::string_view row) {
    for (std::size_t i = 0; i < 16; ++i) {
        const bool ok = (i == 10) ? row[i] == ' ' : (row[i] >= '0' && row[i] <= '9');
        if (!ok) return 0;
    }
    if (row[16] != ' ') return 0;
    const std::string_view end = row.substr(18, 2);
    if (end == "\r\n" || end == " \n" || end == " \r" || end == "\n\n" || end == "\r\r")
        return kTableRowLength;
    return row[18] == '\n' || row[18] == '\r' ? kTableRowLength - 1 : 0;
}

inline bool table_row_kind_ok(std::string_view row) {
    return row[17] == 'n' || row[17] == 'f';
}

} // namespace redaction_core::inflate
