#pragma once
// The earlier revisions of an incrementally updated PDF, each loaded on its own through the bounded
// loader, so that a signature dictionary only an earlier revision shows cannot hide from an inspection.
// Revisions are found by cutting the file after each "%%EOF" but the last, and by re-pointing the file at
// each earlier cross-reference section of its /Prev chain. Whatever cannot be reconstructed or loaded is
// an unreadable result, never skipped; the only markers that are not revisions are the end of a
// linearized file's first-page section and a "%%EOF" that lies inside an object of the final document.

#include "saprel/document.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kivora_verify::signature {

// A loaded revision, or none: unreadable.
using RevisionResult = std::optional<saprel::PdfDocument>;

// The %%EOF revisions in file order (at most 32, then one unreadable when there are more), then the
// revisions of the cross-reference chain. Never fails.
std::vector<RevisionResult> load_signed_revisions(std::span<const std::uint8_t> file);

// --- raw-byte readers (exposed for tests and fuzzing) --------------------------------------------------

struct ObjectHeader {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    std::size_t offset = 0; // of the header text in the bytes given
    std::size_t end = 0;    // after "obj"
};

// "N G obj" at `position`: N of 1 to 10 digits within 32 bits, G below 65,536.
std::optional<ObjectHeader> parse_object_header(std::string_view bytes, std::size_t position);
// Every header that begins at offset 0 or after a white-space byte, scanning on behind each one found.
std::vector<ObjectHeader> scan_object_headers(std::string_view bytes);

enum class BalancedScan { complete, past_end, malformed };
struct BalancedValue {
    BalancedScan scan = BalancedScan::malformed;
    std::size_t end = 0;
};
// Passes over one value with a bracket stack (no depth limit beyond memory).
BalancedValue skip_balanced_value(std::string_view bytes, std::size_t position);

// Classic cross-reference subsections from `position`: whether at least one was read, and where they end.
struct XrefRows {
    bool read = false;
    std::size_t end = 0;
};
XrefRows parse_xref_table_rows(std::string_view bytes, std::size_t position);

struct SectionLinks {
    std::optional<std::uint64_t> prev;
    std::optional<std::uint64_t> xref_stm;
};
// The /Prev and /XRefStm of the section (classic table and trailer, or cross-reference stream) at offset.
std::optional<SectionLinks> read_xref_section_links(std::string_view file, std::size_t offset);

// Whether bytes 0 to `end` hold only allowed object headers with their bodies, classic tables,
// "startxref" lines and at most one trailer of the plain keys.
bool check_revision_region(std::string_view file, std::size_t end,
                           std::span<const std::size_t> allowed_headers);

} // namespace kivora_verify::signature
