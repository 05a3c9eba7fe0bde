/*
 * Reads one cross-reference section, in table or stream form, and returns its trailer dictionary.
 * parse_xref_section picks the form from the first keyword at the offset. The two forms deliver
 * differently: a table's rows come back in the section's entries, while a stream's rows go
 * straight into the EntryMap. Both draw on the caller's XrefBudget, which limits the rows and
 * decoded bytes spent over the calls that share it. Faults travel as a Defect and become plain
 * text at the end.
 */
#include "redaction_core/inflate/xref_section.hpp"

#include <optional>

#include "redaction_core/inflate/decode_status_text.hpp"
#include "redaction_core/inflate/raw_value.hpp"
#include "saprel/decode_bounded.hpp"
#include "table_row.hpp"

namespace redaction_core::inflate {

using kivora_base::JsonValue;

namespace {

constexpr std::string_view kTooManyEntries = "too many cross-reference entries to check";
// Object numbers are checked against this before they are cast to 32 bits; without the check a
// large number would wrap onto another object.
constexpr std::uint64_t kTwoTo32 = std::uint64_t{1} << 32;

// Does no checking of its own: table_row_length must have accepted the row first. Ten digits at
// most are passed in, which fit easily.
std::uint64_t digits_value(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

struct Defect {
    std::string text;
    // When true, parse_xref_section adds the section's byte offset to the text; when false, the
    // text goes out unchanged.
    bool wrap = true;
};

// Expects the cursor just past "xref". It reads subsections, a first number and a count followed
// by that many rows, until "trailer" appears. With the header "5 2" the rows describe objects 5
// and 6. A file that ends before "trailer" fails as an unreadable subsection.
std::expected<XrefSection, Defect> parse_table(RawCursor& cursor, XrefBudget& budget) {
    XrefSection section;
    for (;;) {
        skip_space(cursor);
        if (cursor.starts_with("trailer")) break;
        const auto first = read_unsigned(cursor);
        const auto count = read_unsigned(cursor);
        if (!first || !count || *first >= kTwoTo32 || *count >= kTwoTo32) {
            return std::unexpected(Defect{"unreadable subsection"});
        }
        skip_space(cursor);
        for (std::uint64_t i = 0; i < *count; ++i) {
            const std::string_view rest = cursor.rest();
            // The row checks read fixed positions up to byte 19, so 20 bytes must be there even
            // for a row that turns out to be 19 long.
            if (rest.size() < kTableRowLength) return std::unexpected(Defect{"cut row"});
            const std::string_view row = rest.substr(0, kTableRowLength);
            const std::size_t row_length = table_row_length(row);
            if (row_length == 0) return std::unexpected(Defect{"malformed row"});
            // Both parts are below 2^32, so the 64-bit sum cannot wrap and the check that follows
            // sees the true number.
            const std::uint64_t number = *first + i;
            if (number >= kTwoTo32) return std::unexpected(Defect{"object number overflow"});
            // A free row's generation is read by no reader (PDF libraries write 65536 in the free-list
            // head); an object's must name one.
            const std::uint64_t generation = digits_value(row.substr(11, 5));
            if (!table_row_kind_ok(row)) return std::unexpected(Defect{"malformed row"});
            // Five digits can reach 99999, but the generation is stored in 16 bits.
            if (row[17] == 'n' && generation >= 65536)
                return std::unexpected(Defect{"generation out of range"});
            // Rows are charged one at a time as they are found, so a huge count in the header
            // costs nothing unless the rows exist.
            if (budget.rows_left == 0) return std::unexpected(Defect{std::string(kTooManyEntries)});
            --budget.rows_left;
            if (row[17] == 'n') {
                section.entries.emplace_back(
                    static_cast<std::uint32_t>(number),
                    InUse{static_cast<std::uint16_t>(generation), digits_value(row.substr(0, 10))});
            } else {
                section.entries.emplace_back(static_cast<std::uint32_t>(number), Free{});
            }
            // The step is 19 or 20 bytes according to the row's line end; a fixed step of 20 would
            // swallow the first digit after a 19-byte row.
            cursor.position += row_length;
        }
    }
    // Seven is the length of "trailer"; the dictionary follows.
    cursor.position += 7;
    auto trailer = parse_raw_value(cursor, 0);
    if (!trailer || !trailer->is_object()) return std::unexpected(Defect{"unreadable trailer"});
    section.trailer = std::move(*trailer);
    return section;
}

// Takes /Length as a direct number or, when it is a reference such as "12 0 R", looks the object
// up in the document. A missing, negative or non-integer length gives none.
std::optional<std::uint64_t> stream_length(const JsonValue& dict, const saprel::PdfDocument& document) {
    const JsonValue* length = dict.find("/Length");
    if (length == nullptr) return std::nullopt;
    if (const auto direct = json_non_negative_integer(*length)) return direct;
    if (!length->is_string()) return std::nullopt;
    const auto id = parse_reference_text(length->as_string());
    if (!id) return std::nullopt;
    const auto object = saprel::lookup_object(document, *id);
    if (!object) return std::nullopt;
    const auto value = (*object)->as_integer();
    if (!value || *value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

// Every element a non-negative integer; none otherwise (or when the value is no array).
std::optional<std::vector<std::uint64_t>> unsigned_array(const JsonValue* value) {
    if (value == nullptr || !value->is_array()) return std::nullopt;
    // An empty array gives an empty list rather than none. parse_stream refuses that for /W, which
    // needs three widths, but takes an empty /Index as no rows.
    std::vector<std::uint64_t> out;
    for (const JsonValue& element : value->as_array()) {
        const auto number = json_non_negative_integer(element);
        if (!number) return std::nullopt;
        out.push_back(*number);
    }
    return out;
}

// One big-endian field; none when a byte would be shifted into a value of 2^56 or more.
std::optional<std::uint64_t> read_field(std::string_view bytes, std::uint64_t width) {
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < width; ++i) {
        // After seven bytes the value is still below 2^56, so an eighth always fits. Wider fields
        // pass as long as the extra leading bytes are zero, and a width of 0 gives 0.
        if (value >= (std::uint64_t{1} << 56)) return std::nullopt;
        value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
    }
    return value;
}

// Reads "N G obj", the dictionary and the stream data, then unpacks the rows. Sizes are checked
// and rows charged before decoding, so an oversized claim fails early. A failure part-way through
// the rows leaves the entries already inserted in the map.
std::expected<XrefSection, Defect> parse_stream(RawCursor& cursor, std::string_view view,
                                                const saprel::PdfDocument& document, XrefBudget& budget,
                                                EntryMap& map) {
    const auto number = read_unsigned(cursor);
    const auto generation = read_unsigned(cursor);
    skip_space(cursor);
    if (!number || !generation || next_token(cursor) != "obj") {
        return std::unexpected(Defect{"not a cross-reference section"});
    }
    auto dict = parse_raw_value(cursor, 0);
    if (!dict || !dict->is_object()) return std::unexpected(Defect{"unreadable stream dictionary"});
    const JsonValue* type = dict->find("/Type");
    if (type == nullptr || !type->is_string() || type->as_string() != "/XRef") {
        return std::unexpected(Defect{"not a cross-reference stream"});
    }
    skip_space(cursor);
    std::uint64_t data_start = 0;
    // The data starts right after the line end: 6 letters plus CR LF make 8, plus LF alone 7. A
    // lone CR is not accepted.
    if (cursor.starts_with("stream\r\n")) {
        data_start = cursor.position + 8;
    } else if (cursor.starts_with("stream\n")) {
        data_start = cursor.position + 7;
    } else {
        return std::unexpected(Defect{"no stream data"});
    }
    const auto length = stream_length(*dict, document);
    if (!length) return std::unexpected(Defect{"unreadable /Length"});
    std::uint64_t data_end = 0;
    // The sum is tested for overflow before it is compared, since a wrapped end could look as if
    // it lay inside the file.
    if (__builtin_add_overflow(data_start, *length, &data_end) || data_end > view.size()) {
        return std::unexpected(Defect{"stream data runs past the end of the file"});
    }
    const auto widths = unsigned_array(dict->find("/W"));
    if (!widths) return std::unexpected(Defect{"unreadable /W"});
    std::uint64_t row_width = 0;
    // There must be exactly three widths. A total of 0 is refused because rows without bytes would
    // let any count pass the size check.
    if (widths->size() != 3 || __builtin_add_overflow((*widths)[0], (*widths)[1], &row_width) ||
        __builtin_add_overflow(row_width, (*widths)[2], &row_width) || row_width == 0) {
        return std::unexpected(Defect{"unsupported /W"});
    }
    const JsonValue* size_value = dict->find("/Size");
    const auto size = size_value != nullptr ? json_non_negative_integer(*size_value) : std::nullopt;
    if (!size) return std::unexpected(Defect{"unreadable /Size"});
    // Without /Index the section covers objects 0 to /Size - 1; a null /Index counts as absent.
    std::vector<std::uint64_t> index{0, *size};
    if (const JsonValue* index_value = dict->find("/Index");
        index_value != nullptr && !index_value->is_null()) {
        auto pairs = unsigned_array(index_value);
        if (!pairs || pairs->size() % 2 != 0) return std::unexpected(Defect{"unreadable /Index"});
        index = std::move(*pairs);
    }
    std::uint64_t total_rows = 0;
    // The list holds pairs of first number and count, so counts stand at odd places. /Index [0 3
    // 10 2] gives 5 rows, and with /W [1 2 1] each takes 4 bytes, so 20 bytes are needed.
    for (std::size_t i = 1; i < index.size(); i += 2) {
        if (__builtin_add_overflow(total_rows, index[i], &total_rows)) {
            return std::unexpected(Defect{"/Index too large"});
        }
    }
    if (budget.rows_left < total_rows) return std::unexpected(Defect{std::string(kTooManyEntries)});
    budget.rows_left -= total_rows;
    std::uint64_t needed = 0;
    if (__builtin_mul_overflow(total_rows, row_width, &needed))
        return std::unexpected(Defect{"/Index too large"});

    saprel::Stream stream;
    if (auto converted = json_to_pdf_object(*dict); converted.as_dictionary() != nullptr) {
        stream.dict = std::move(*converted.as_dictionary());
    }
    // Stores the resolved length as a direct number, so the copy given to the decoder agrees with
    // the content even where the file had a reference.
    saprel::dict_set_integer(stream.dict, "Length", static_cast<std::int64_t>(*length));
    const std::string_view data = view.substr(data_start, *length);
    stream.content.assign(data.begin(), data.end());
    saprel::DecodedStream decoded = saprel::decode_stream_bounded(document, stream, budget.stream_bytes_left);
    // Decoded bytes are charged before the status is looked at, so a failed decode uses up budget
    // too. The minimum keeps the unsigned counter from wrapping below zero.
    budget.stream_bytes_left -= std::min<std::uint64_t>(budget.stream_bytes_left, decoded.bytes.size());
    if (decoded.status != saprel::DecodeStatus::Complete) {
        return std::unexpected(Defect{"stream could not be decoded in full: " +
                                      std::string(decode_status_text(decoded.status))});
    }
    // Extra bytes after the last declared row are ignored; too few are an error.
    if (decoded.bytes.size() < needed) {
        return std::unexpected(Defect{"stream holds fewer entries than /Index declares"});
    }

    const std::string_view rows(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size());
    std::uint64_t row_start = 0;
    for (std::size_t pair = 0; pair + 1 < index.size(); pair += 2) {
        const std::uint64_t first = index[pair];
        const std::uint64_t count = index[pair + 1];
        if (first >= kTwoTo32) return std::unexpected(Defect{"object number overflow"});
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t object_number = first + i;
            if (object_number >= kTwoTo32) return std::unexpected(Defect{"object number overflow"});
            if (rows.size() - row_start < row_width) return std::unexpected(Defect{"cut entry"});
            std::string_view row = rows.substr(row_start, row_width);
            row_start += row_width;
            // The first field is the entry type and defaults to 1 when its width is 0. With /W [1
            // 2 1] the row 01 01 F4 00 gives 1, 500 and 0: an object in use at offset 500,
            // generation 0.
            std::uint64_t fields[3] = {1, 0, 0};
            for (std::size_t f = 0; f < 3; ++f) {
                const std::uint64_t width = (*widths)[f];
                if (f == 0 && width == 0) continue;
                const auto value = read_field(row, width);
                if (!value) return std::unexpected(Defect{"a cross-reference field does not fit 64 bits"});
                fields[f] = *value;
                row.remove_prefix(width);
            }
            // Type 0 stays free, and so does a type above 2, without an error.
            IndependentEntry entry = Free{};
            if (fields[0] == 1) {
                if (fields[2] >= 65536) return std::unexpected(Defect{"generation out of range"});
                entry = InUse{static_cast<std::uint16_t>(fields[2]), fields[1]};
            } else if (fields[0] == 2) {
                if (fields[1] >= kTwoTo32) return std::unexpected(Defect{"container out of range"});
                // For type 2 the second field is the number of the containing object stream, hence
                // the 32-bit limit.
                entry = Compressed{static_cast<std::uint32_t>(fields[1]), fields[2]};
            }
            if (auto inserted = insert_xref_entry(map, static_cast<std::uint32_t>(object_number), entry);
                !inserted) {
                return std::unexpected(Defect{std::move(inserted.error()), false});
            }
        }
    }
    // The entries list stays empty here because the rows are already in the map.
    XrefSection section;
    section.trailer = std::move(*dict);
    return section;
}

} // namespace

// Drops whatever precedes the "%PDF-" header, so offsets count from there: with 10 bytes in front,
// offset 100 means byte 110 of the input. Without a header the bytes are returned as they are.
std::string_view view_from_header(std::string_view bytes) {
    if (bytes.size() <= 4) return bytes;
    const std::size_t header = bytes.find("%PDF-");
    return header == std::string_view::npos ? bytes : bytes.substr(header);
}

std::expected<XrefSection, std::string> parse_xref_section(std::string_view view,
                                                           const saprel::PdfDocument& document,
                                                           std::uint64_t offset, XrefBudget& budget,
                                                           EntryMap& map) {
    // Starting from this error covers an offset at or past the end, where neither parser runs.
    std::expected<XrefSection, Defect> result = std::unexpected(Defect{"offset outside the file"});
    if (offset < view.size()) {
        RawCursor cursor{view, offset};
        skip_space(cursor);
        if (cursor.starts_with("xref")) {
            cursor.position += 4;
            result = parse_table(cursor, budget);
        } else {
            result = parse_stream(cursor, view, document, budget, map);
        }
    }
    if (result) return std::move(*result);
    if (!result.error().wrap) return std::unexpected(std::move(result.error().text));
    return std::unexpected(result.error().text + " (cross-reference section at byte " +
                           std::to_string(offset) + ")");
}

// The first entry for a number stays and later ones are ignored, so the order in which sections
// are read decides which wins. Only new numbers raise the count. The entry that crosses the limit
// is already in the map when the error is returned.
std::expected<void, std::string> insert_xref_entry(EntryMap& map, std::uint32_t number,
                                                   IndependentEntry entry) {
    if (map.entries.try_emplace(number, entry).second) ++map.count;
    if (map.count > kMaxXrefEntries) return std::unexpected(std::string(kTooManyEntries));
    return {};
}

std::string too_many_sections() {
    return "too many cross-reference sections";
}

} // namespace redaction_core::inflate
