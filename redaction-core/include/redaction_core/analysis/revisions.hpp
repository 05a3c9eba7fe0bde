#pragma once
// Whether a file's raw bytes hold exactly one revision. Reads no object model: checks the header, follows
// the final startxref frame to its cross-reference table or stream, looks for a link to an earlier
// section and counts every well-formed revision terminator. A seal tail line after the last %%EOF is cut
// off before the scan.

#include <expected>
#include <string>
#include <string_view>

namespace redaction_core::engine {

struct RevisionScanFailure {
    std::string message;
    // True when the bytes show that earlier revisions survive; false when a single revision cannot be
    // proven for another reason.
    bool revisions_found = false;

    friend bool operator==(const RevisionScanFailure&, const RevisionScanFailure&) = default;
};

// Success when the file holds exactly one revision terminator and no sign of an earlier section.
std::expected<void, RevisionScanFailure> scan_revisions(std::string_view bytes);

} // namespace redaction_core::engine
