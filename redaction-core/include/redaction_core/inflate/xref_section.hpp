#pragma once
// An independent reader of one cross-reference section (a classic table with its trailer, or a
// cross-reference stream) straight from a file's bytes, without the object layer's reader, so that what
// the file's own cross-reference data says can be compared with what the loader used. It is strict: every
// deviation from the expected syntax is a defect text, nothing is repaired or guessed.
//
// Entries of every section of one chain gather in one EntryMap in which the first entry for an object
// number wins (chains are walked from the newest section); a shared XrefBudget bounds the whole chain.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "saprel/document.hpp"

namespace redaction_core::inflate {

struct InUse {
    std::uint16_t generation = 0;
    std::uint64_t offset = 0;
    friend bool operator==(const InUse&, const InUse&) = default;
};
struct Compressed {
    std::uint32_t container = 0; // object number of the object stream
    std::uint64_t index = 0;     // position in it
    friend bool operator==(const Compressed&, const Compressed&) = default;
};
struct Free {
    friend bool operator==(const Free&, const Free&) = default;
};
using IndependentEntry = std::variant<InUse, Compressed, Free>;

// Most entries one chain may gather.
inline constexpr std::size_t kMaxXrefEntries = 4194304;

struct EntryMap {
    std::map<std::uint32_t, IndependentEntry> entries;
    std::size_t count = 0;
};

// What one chain may still consume.
struct XrefBudget {
    std::uint64_t rows_left = 33554432;          // table rows and declared stream rows together
    std::uint64_t stream_bytes_left = 134217728; // decoded cross-reference stream bytes (128 MiB)
};

struct XrefSection {
    // A classic table's rows in file order; empty for a stream, whose entries go straight into the map.
    std::vector<std::pair<std::uint32_t, IndependentEntry>> entries;
    // The trailer, or the stream dictionary, as a JSON object keyed by "/Name".
    kivora_base::JsonValue trailer;
};

// The file from its first "%PDF-", where every offset of its cross-reference data counts from, as qpdf and
// poppler count them (the whole file when there is none or it is that short).
std::string_view view_from_header(std::string_view bytes);

// The section at `offset` of `view` (the file from its first "%PDF-"). `document` only resolves an
// indirect /Length. Defects read "<defect> (cross-reference section at byte <offset>)", except the entry
// map's own bound, which is passed on as it stands. Consumed budget and added entries stay on failure.
std::expected<XrefSection, std::string> parse_xref_section(std::string_view view,
                                                           const saprel::PdfDocument& document,
                                                           std::uint64_t offset, XrefBudget& budget,
                                                           EntryMap& map);

// Adds the entry unless the number is present; fails with "too many cross-reference entries to check"
// once the map holds more than kMaxXrefEntries.
std::expected<void, std::string> insert_xref_entry(EntryMap& map, std::uint32_t number,
                                                   IndependentEntry entry);

// "too many cross-reference sections".
std::string too_many_sections();

} // namespace redaction_core::inflate
