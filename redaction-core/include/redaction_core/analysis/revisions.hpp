#pragma once
// Whether a file's raw bytes hold exactly one revision. Reads no object model: checks the header, follows
// the final startxref frame to its cross-reference table or stream, looks for a link to an earlier
// section and counts every well-formed revision terminator. A seal tail line after the last %%EOF is cut
// off before the scan.

#include <cstddef>
#include <expected>
#include <optional>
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

// Where the "%PDF-" header starts, when it does within the first 1024 bytes (with its version), where
// readers look for it; offsets in the file count from there.
std::optional<std::size_t> header_offset(std::string_view file);

// Success when the file holds exactly one revision terminator and no sign of an earlier section. Bytes
// before the header are passed over (offsets count from the header); an offset that reads only when counted
// from the start of the file fails.
std::expected<void, RevisionScanFailure> scan_revisions(std::string_view bytes);

} // namespace redaction_core::engine
