#pragma once
// Scans of a file's raw bytes for the object-graph check: where an indirect object's header stands, and
// where a stream's /Length takes its data. Positions index the view (the file from its first "%PDF-").

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace redaction_core::objstm_check {

inline constexpr unsigned kMaxSkipDepth = 100;

// 1 to 10 ASCII digits at `position` (a sign or an eleventh digit fails); the position moves past them.
std::optional<std::uint64_t> read_decimal(std::string_view view, std::uint64_t& position);

// Called with each key (its "/" removed, escapes not decoded) and the position where its value starts.
using DictionaryVisitor = std::function<void(std::string_view key, std::uint64_t value_start)>;

// The dictionary at `position` ("<<" ... ">>"); on success the position is after ">>".
bool scan_dictionary(std::string_view view, std::uint64_t& position, unsigned depth,
                     const DictionaryVisitor& visit);
// Passes over one value; fails past kMaxSkipDepth levels.
bool skip_value(std::string_view view, std::uint64_t& position, unsigned depth);

// What a stream dictionary's /Length says.
struct LengthEntry {
    enum class Kind : std::uint8_t { Absent, Unusable, Direct, Reference };
    Kind kind = Kind::Absent;
    std::uint64_t value = 0;      // Direct
    std::uint32_t number = 0;     // Reference
    std::uint16_t generation = 0; // Reference
};
// The visitor that records the last /Length key (with "#xx" escapes decoded) of a dictionary.
DictionaryVisitor length_key_visitor(std::string_view view, LengthEntry& entry);

// Position just after "N G obj" when the header of that object starts at `offset`; none otherwise.
std::optional<std::uint64_t> object_header_end(std::string_view view, std::uint64_t offset,
                                               std::uint32_t number, std::uint16_t generation);
inline bool object_starts_at(std::string_view view, std::uint64_t offset, std::uint32_t number,
                             std::uint16_t generation) {
    return object_header_end(view, offset, number, generation).has_value();
}

// After a line end at `position` (CR LF, LF or CR), or none when there is none.
std::optional<std::uint64_t> skip_line_end(std::string_view view, std::uint64_t position);

} // namespace redaction_core::objstm_check
