/*
 * Screens a PDF for streams whose /Filter and /DecodeParms differ in shape, one an array and the
 * other not, where a predictor could be in play. The streams in the qpdf description are tested
 * first, then the cross-reference streams found by following the file's own chain from its last
 * startxref. Both passes share one shape test and one resolver, which looks references up in the
 * description. The outcome is a pass, a mismatch naming the stream, or a refusal when the
 * description or the chain cannot be read; the read functions turn the last two into error text.
 */
#include "redaction_core/inflate/filter_shape.hpp"

#include <array>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "redaction_core/inflate/raw_value.hpp"
#include "redaction_core/inflate/xref_section.hpp"
#include "table_row.hpp"

namespace redaction_core::inflate {

using kivora_base::JsonNumber;
using kivora_base::JsonValue;

namespace {

// Bounds the walk along references, so entries that refer to each other in a ring still end it.
constexpr std::size_t kMaxResolveSteps = 8;
// Going past this many distinct sections fails the whole chain instead of returning the part
// already read.
constexpr std::size_t kMaxChainSections = 4096;
// Used in two ways: a filter array longer than this counts as predictor-capable without looking at
// its names, and only this many leading elements of a parameter array are tested.
constexpr std::size_t kShortListLength = 4;

// Full and abbreviated names, compared exactly and with their slash. A name missing here, even an
// unknown one, is taken to allow a predictor.
constexpr std::array<std::string_view, 13> kFiltersWithoutPredictor = {
    "/ASCIIHexDecode", "/AHx", "/ASCII85Decode", "/A85", "/RunLengthDecode", "/RL",
    "/CCITTFaxDecode", "/CCF", "/DCTDecode",     "/DCT", "/JPXDecode",       "/JBIG2Decode",
    "/Crypt"};

// Skips a classic table's subsections up to and past "trailer"; false when the rows are not well formed.
bool skip_table_rows(RawCursor& cursor) {
    // Each pass takes one subsection: a header such as "0 3" must be followed by exactly three
    // well-formed rows before the next header or "trailer". Running out of bytes fails a read and
    // ends the loop with false.
    for (;;) {
        skip_space(cursor);
        if (cursor.starts_with("trailer")) {
            cursor.position += 7;
            return true;
        }
        const auto first = read_unsigned(cursor);
        const auto count = read_unsigned(cursor);
        if (!first || !count) return false;
        skip_space(cursor);
        for (std::uint64_t i = 0; i < *count; ++i) {
            const std::string_view rest = cursor.rest();
            // The size check comes first so that table_row_length is not handed fewer bytes than a
            // row; zero then stands for a malformed row.
            const std::size_t row_length = rest.size() < kTableRowLength ? 0 : table_row_length(rest);
            if (row_length == 0 || !table_row_kind_ok(rest)) return false;
            cursor.position += row_length;
        }
    }
}

struct ChainStream {
    std::uint64_t offset = 0;
    JsonValue dict;
};

struct SectionDict {
    bool table = false;
    JsonValue dict; // the trailer, or the cross-reference stream's dictionary
};

// The dictionary of the cross-reference section at `offset`; none when it is not well formed.
std::optional<SectionDict> section_dict(std::string_view bytes, std::uint64_t offset) {
    if (offset >= bytes.size()) return std::nullopt;
    RawCursor cursor{bytes, offset};
    skip_space(cursor);
    const bool table = cursor.starts_with("xref");
    if (table) {
        cursor.position += 4;
        if (!skip_table_rows(cursor)) return std::nullopt;
    } else {
        const auto number = read_unsigned(cursor);
        const auto generation = read_unsigned(cursor);
        skip_space(cursor);
        if (!number || !generation || next_token(cursor) != "obj") return std::nullopt;
    }
    // Both branches leave the cursor just before a dictionary, after "trailer" in a table or after
    // "N G obj" in a stream, so one parse serves both.
    auto dict = parse_raw_value(cursor, 0);
    if (!dict || !dict->is_object()) return std::nullopt;
    if (!table) {
        // For a stream section the cursor must now stand at the "stream" keyword, ended by LF or
        // CRLF; a lone CR is refused.
        skip_space(cursor);
        const JsonValue* type = dict->find("/Type");
        if (type == nullptr || !type->is_string() || type->as_string() != "/XRef" ||
            !(cursor.starts_with("stream\n") || cursor.starts_with("stream\r\n"))) {
            return std::nullopt;
        }
    }
    return SectionDict{table, std::move(*dict)};
}

std::optional<std::uint64_t> last_startxref(std::string_view bytes) {
    // Searches from the end, since each incremental update appends its own startxref and the last
    // one names the newest section.
    const std::size_t startxref = bytes.rfind("startxref");
    if (startxref == std::string_view::npos) return std::nullopt;
    RawCursor start{bytes, startxref + 9};
    return read_unsigned(start);
}

// The cross-reference streams of the chain, in the order found; none when the chain cannot be followed.
std::optional<std::vector<ChainStream>> chain_streams(std::string_view file) {
    const std::string_view bytes = view_from_header(file);
    const auto first_offset = last_startxref(bytes);
    if (!first_offset) return std::nullopt;

    std::vector<std::uint64_t> stack{*first_offset};
    std::set<std::uint64_t> visited;
    std::vector<ChainStream> streams;
    while (!stack.empty()) {
        const std::uint64_t offset = stack.back();
        stack.pop_back();
        // An offset already seen is skipped, not refused, so a /Prev loop ends and a section
        // reached by two paths is listed once.
        if (!visited.insert(offset).second) continue;
        if (offset >= bytes.size() || visited.size() > kMaxChainSections) return std::nullopt;
        auto section = section_dict(bytes, offset);
        if (!section) return std::nullopt;
        for (const std::string_view key : {"/Prev", "/XRefStm"}) {
            if (const JsonValue* next = section->dict.find(key)) {
                // A link that is present but is no non-negative integer fails the chain, because
                // the sections behind it would go untested.
                const auto next_offset = json_non_negative_integer(*next);
                if (!next_offset) return std::nullopt;
                stack.push_back(*next_offset);
            }
        }
        // The dictionary is moved out only after both links are read, as the lookups above point
        // into it.
        if (!section->table) streams.push_back(ChainStream{offset, std::move(section->dict)});
    }
    return streams;
}

} // namespace

// True only for opposite shapes: a filter array beside a single parameter dictionary, or a single
// filter name beside a parameter array. For example, [/FlateDecode] with << /Predictor 12 >>
// matches, while [/DCTDecode] with the same dictionary does not, since no filter there takes a
// predictor. An empty filter array gives false.
bool json_filter_chain_test(const JsonValue& dict, const JsonResolver& resolve,
                            const JsonElementTest& filter_test, const JsonElementTest& parms_test) {
    const JsonValue* filter_entry = dict.find("/Filter");
    const JsonValue* parms_entry = dict.find("/DecodeParms");
    if (filter_entry == nullptr || parms_entry == nullptr) return false;

    const JsonValue filter = resolve(*filter_entry);
    bool filter_is_array = false;
    if (filter.is_array()) {
        const auto& filters = filter.as_array();
        bool capable = filters.size() > kShortListLength;
        for (std::size_t i = 0; !capable && i < filters.size(); ++i) {
            capable = filter_test(filters[i]);
        }
        if (!capable) return false;
        filter_is_array = true;
    } else if (filter.is_string()) {
        if (!filter_test(filter)) return false;
    } else {
        return false;
    }

    const JsonValue parms = resolve(*parms_entry);
    if (parms.is_object()) return filter_is_array && parms_test(parms);
    if (parms.is_array() && !filter_is_array) {
        const auto& list = parms.as_array();
        for (std::size_t i = 0; i < list.size() && i < kShortListLength; ++i) {
            if (parms_test(list[i])) return true;
        }
    }
    return false;
}

// A value that is not a string, such as the null left by a failed lookup, counts as allowing a
// predictor, so doubt leans towards reporting a mismatch.
bool filter_allows_predictor(const JsonValue& value) {
    if (!value.is_string()) return true;
    for (const std::string_view name : kFiltersWithoutPredictor) {
        if (value.as_string() == name) return false;
    }
    return true;
}

// Absent, null and integer 1 mean no predictor. Anything else counts as declared, including a
// string or a number not held as an integer.
bool json_parms_declare_predictor(const JsonValue& value, const JsonResolver& resolve) {
    const JsonValue* predictor_entry = value.is_object() ? value.find("/Predictor") : nullptr;
    if (predictor_entry == nullptr) return false;
    const JsonValue predictor = resolve(*predictor_entry);
    if (predictor.is_null()) return false;
    if (predictor.is_number()) {
        const JsonNumber& number = predictor.as_number();
        const bool integer_one =
            (number.kind() == JsonNumber::Kind::unsigned_integer && number.unsigned_value() == 1) ||
            (number.kind() == JsonNumber::Kind::signed_integer && number.signed_value() == 1);
        return !integer_one;
    }
    return true;
}

// Keeps pointers to the map's values, so the map must outlive this object and stay unchanged. A
// map that is no object leaves the index empty, and every lookup then gives nullptr.
DescriptionObjects::DescriptionObjects(const JsonValue& object_map) {
    if (!object_map.is_object()) return;
    for (const kivora_base::JsonMember& member : object_map.as_object()) {
        entries_.emplace(member.key, &member.value);
    }
}

const JsonValue* DescriptionObjects::find(std::string_view key) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
}

namespace {

// Follows "N G R" strings through the entries' "value" members, as looked up by `find`.
template <class Find>
JsonValue resolve_through_values(const Find& find, const JsonValue& value) {
    // "7 0 R" is looked up as "obj:7 0 R" and replaced by that entry's "value". An entry without
    // one, such as a stream, gives null. When the steps run out, the result is still a reference
    // string.
    const JsonValue* current = &value;
    for (std::size_t step = 0; step < kMaxResolveSteps; ++step) {
        if (!current->is_string()) break;
        const std::string& text = current->as_string();
        if (text.size() < 2 || !text.ends_with(" R")) break;
        const JsonValue* entry = find("obj:" + text);
        const JsonValue* next = entry != nullptr && entry->is_object() ? entry->find("value") : nullptr;
        if (next == nullptr) return JsonValue();
        current = next;
    }
    return *current;
}

} // namespace

JsonValue resolve_description_reference(const DescriptionObjects& objects, const JsonValue& value) {
    return resolve_through_values([&objects](std::string_view key) { return objects.find(key); }, value);
}

ScreenOutcome parse_qpdf_description(const QpdfDescription& description, std::string_view bytes) {
    if (!description.shaped()) return ScreenOutcome{ScreenOutcome::Kind::Refused, std::string(kUnexpectedDescription)};
    const JsonResolver resolve = [&description](const JsonValue& v) {
        return resolve_through_values([&description](std::string_view key) { return description.entry(key); }, v);
    };
    const JsonElementTest filter_test = [&resolve](const JsonValue& v) {
        return filter_allows_predictor(resolve(v));
    };
    const JsonElementTest parms_test = [&resolve](const JsonValue& v) {
        return json_parms_declare_predictor(resolve(v), resolve);
    };

    // The entries come sorted by key as text, so with several mismatches the first in that order
    // is named: "obj:10 0 R" before "obj:2 0 R".
    for (const QpdfDescription::StreamEntry& entry : description.streams()) {
        const JsonValue* stream = entry.entry->find("stream");
        const JsonValue* dict = stream != nullptr && stream->is_object() ? stream->find("dict") : nullptr;
        if (dict == nullptr || !dict->is_object()) continue;
        if (json_filter_chain_test(*dict, resolve, filter_test, parms_test)) {
            std::string_view id = entry.key;
            if (id.starts_with("obj:")) id.remove_prefix(4);
            return ScreenOutcome{ScreenOutcome::Kind::Mismatch, std::string(id)};
        }
    }

    // These dictionaries are read from the bytes themselves, so they are tested whether or not the
    // description lists them. A chain that cannot be followed refuses the file even though the
    // streams above passed.
    const auto streams = chain_streams(bytes);
    if (!streams) return ScreenOutcome{ScreenOutcome::Kind::Refused, std::string(kUnreadableChain)};
    for (const ChainStream& stream : *streams) {
        if (json_filter_chain_test(stream.dict, resolve, filter_test, parms_test)) {
            return ScreenOutcome{ScreenOutcome::Kind::Mismatch,
                                 "(cross-reference stream at byte " + std::to_string(stream.offset) + ")"};
        }
    }
    return ScreenOutcome{};
}

ScreenOutcome parse_qpdf_description(const JsonValue& description, std::string_view bytes) {
    return parse_qpdf_description(QpdfDescription::over(description), bytes);
}

// Reads /Size from the newest section alone, without following /Prev; a missing or unusable /Size
// gives none.
std::optional<std::uint64_t> declared_object_count(std::string_view file) {
    const std::string_view bytes = view_from_header(file);
    const auto offset = last_startxref(bytes);
    if (!offset) return std::nullopt;
    const auto section = section_dict(bytes, *offset);
    if (!section) return std::nullopt;
    const JsonValue* size = section->dict.find("/Size");
    return size != nullptr ? json_non_negative_integer(*size) : std::nullopt;
}

std::expected<void, std::string> read_qpdf_description(const QpdfDescription& description, std::string_view bytes) {
    const ScreenOutcome outcome = parse_qpdf_description(description, bytes);
    switch (outcome.kind) {
    case ScreenOutcome::Kind::Passed:
        return {};
    case ScreenOutcome::Kind::Refused:
        return std::unexpected(outcome.text + "; it cannot be redacted safely");
    case ScreenOutcome::Kind::Mismatch:
        return std::unexpected(
            "stream " + outcome.text +
            " has a /Filter and /DecodeParms of different shapes (array vs single dictionary); "
            "PDF readers disagree on what it contains, so it cannot be redacted safely");
    }
    return {};
}

std::expected<void, std::string> read_qpdf_description(const JsonValue& description, std::string_view bytes) {
    return read_qpdf_description(QpdfDescription::over(description), bytes);
}

} // namespace redaction_core::inflate
