/*
 * Recovers the objects of every revision left in a PDF's raw bytes, without relying on the file's
 * own cross-reference data to find them. Header candidates are searched backwards from "obj",
 * split into layers that hold each object number at most once, and each layer is rebuilt into a
 * buffer with a fresh table that the parser can load. Streams left empty by an unresolved Length
 * can then be repaired, and the spans of loaded objects show which headers were really just bytes
 * inside another object. The last function runs this chain, without the repair, to collect the
 * object numbers that old tables and cross-reference streams mark as free.
 */
#include "redaction_core/detect/prior_scan/raw_revision.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/utf.hpp"
#include "redaction_core/detect/prior_scan/find_bytes.hpp"
#include "redaction_core/pdf_value.hpp"
#include "saprel/char_class.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/parser.hpp"
#include "saprel/reader.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::detect {
namespace {

using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

std::uint64_t skip_back_whitespace(std::string_view bytes, std::uint64_t position) {
    while (position > 0 && saprel::is_pdf_white_space(bytes[position - 1]))
        --position;
    return position;
}

// Walks back over white space and whole comments. A comment ends at a line break, so one is looked
// for only when the white space just skipped contains CR or LF. In "7 %x\n0 obj", starting at the
// 0 (position 5), it skips the line break, finds the percent sign at 2 and ends at 1, right after
// the 7.
std::uint64_t skip_back_whitespace_and_comments(std::string_view bytes, std::uint64_t position) {
    for (;;) {
        const std::uint64_t q = skip_back_whitespace(bytes, position);
        if (q == position) return q;
        const std::string_view skipped = bytes.substr(q, position - q);
        if (skipped.find_first_of("\r\n") == std::string_view::npos) return q;
        std::uint64_t line = q;
        while (line > 0 && bytes[line - 1] != '\r' && bytes[line - 1] != '\n')
            --line;
        // The first percent sign on the line counts as the comment start even if it sits inside a
        // string, which is why find_object_headers also tries the plain white space reading.
        const std::size_t percent = bytes.substr(line, q - line).find('%');
        if (percent == std::string_view::npos) return q;
        position = line + percent;
    }
}

using Skipper = std::uint64_t (*)(std::string_view, std::uint64_t);

std::uint64_t skip_back_digits(std::string_view bytes, std::uint64_t position) {
    while (position > 0 && saprel::is_ascii_digit(bytes[position - 1]))
        --position;
    return position;
}

// Accepts white space, a comment or the first byte of a string, name, dictionary or array, so that
// words such as "object" are passed over.
bool may_follow_obj(char c) {
    return saprel::is_pdf_white_space(c) || c == '%' || c == '(' || c == '/' || c == '<' || c == '[';
}

bool may_precede_number(char c) {
    return saprel::is_pdf_white_space(c) || c == ')' || c == '>' || c == ']' || c == '}';
}

// Reads a header backwards from the position of "obj", with skipper a before the keyword and b
// between the two numbers. For "12 0 obj" the keyword is at 5, then l = 4, g = 3, r = 2 and m = 0,
// giving number 12 from [0, 2) and generation 0 from [3, 4). Each step must move at least one
// byte; this also rejects the "obj" in "endobj", which has no white space before it.
std::optional<ObjectHeader> read_header(std::string_view bytes, std::uint64_t keyword, Skipper a, Skipper b) {
    const std::uint64_t l = a(bytes, keyword);
    if (l >= keyword) return std::nullopt;
    const std::uint64_t g = skip_back_digits(bytes, l);
    if (g >= l) return std::nullopt;
    const std::uint64_t r = b(bytes, g);
    if (r >= g) return std::nullopt;
    const std::uint64_t m = skip_back_digits(bytes, r);
    if (m >= r) return std::nullopt;
    // A number at the very start of the bytes needs no predecessor. Otherwise a digit run glued to
    // other text, as in "x7 0 obj" or "1.7 0 obj", is no object number.
    if (m > 0 && !may_precede_number(bytes[m - 1])) return std::nullopt;
    const auto number = parse_decimal_u32(bytes, m, r);
    const auto generation = parse_decimal_u32(bytes, g, l);
    if (!number || !generation || *generation >= 65536) return std::nullopt;
    return ObjectHeader{m, *number, static_cast<std::uint16_t>(*generation), keyword};
}

// Reads an optional "+" and decimal digits into a u64; none for a lone sign, another byte or overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!saprel::is_ascii_digit(c)) return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161 a next digit of 5
        // gives exactly UINT64_MAX and passes, while 6 is refused.
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Clamps at UINT32_MAX instead of wrapping, so that an oversized subsection cannot mark low object
// numbers as free.
std::uint32_t saturating_add(std::uint32_t first, std::uint64_t index) {
    const std::uint64_t sum = static_cast<std::uint64_t>(first) + index;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

// Tokens separated by PDF white space, read one at a time.
struct TokenReader {
    std::string_view bytes;
    std::size_t position = 0;

    std::optional<std::string_view> next() {
        while (position < bytes.size() && saprel::is_pdf_white_space(bytes[position]))
            ++position;
        if (position >= bytes.size()) return std::nullopt;
        const std::size_t start = position;
        while (position < bytes.size() && !saprel::is_pdf_white_space(bytes[position]))
            ++position;
        return bytes.substr(start, position - start);
    }
};

std::optional<std::uint32_t> token_u32(std::optional<std::string_view> token) {
    if (!token) return std::nullopt;
    return parse_decimal_u32(*token, 0, token->size());
}

// Reads classic tables token by token rather than by fixed 20-byte entries, so irregular spacing
// does no harm. For "xref 0 2 0000000000 65535 f 0000000012 00000 n trailer" it takes first = 0
// and count = 2, records number 0, then stops because "trailer" is no number.
void add_classic_free_entries(std::string_view bytes, FreedNumbers& freed) {
    std::uint64_t from = 0;
    while (from < bytes.size()) {
        const auto hit = find_bytes(bytes.substr(from), "xref");
        if (!hit) break;
        const std::uint64_t at = from + *hit;
        from = at + 4;
        // Keeps the tail of "startxref" from being read as a table.
        if (at > 0 && !saprel::is_pdf_white_space(bytes[at - 1])) continue;
        TokenReader tokens{bytes, at + 4};
        for (;;) {
            const auto first = token_u32(tokens.next());
            if (!first) break;
            const auto count = token_u32(tokens.next());
            if (!count) break;
            bool ended = false;
            // The count comes from the file and may be huge; the loop still ends once the tokens
            // run out.
            for (std::uint64_t i = 0; i < *count && !ended; ++i) {
                const auto offset = tokens.next();
                const auto generation = tokens.next();
                const auto type = tokens.next();
                if (!offset || !generation || !type) {
                    ended = true;
                    break;
                }
                if (*type == "f") freed.numbers.insert(saturating_add(*first, i));
            }
            if (ended) break;
        }
    }
}

// Adds the free entries of one cross-reference stream. Whatever prevents reading it to the end
// clears freed.complete, while numbers already found stay in the set.
void add_stream_free_entries(const PdfDocument& doc, const saprel::Stream& stream, FreedNumbers& freed) {
    const saprel::Array* w_array = saprel::dict_get_array(doc, stream.dict, "W");
    const auto widths = w_array ? array_u64s(*w_array, doc) : std::nullopt;
    // The limit of 8 bytes per field keeps an entry at 24 bytes or less, so the sum of the widths
    // cannot overflow.
    if (!widths || widths->size() != 3 ||
        std::ranges::any_of(*widths, [](std::uint64_t w) { return w > 8; })) {
        freed.complete = false;
        return;
    }
    const auto size_value = stream.dict.find("Size");
    const std::optional<std::int64_t> size_integer = size_value ? size_value->as_integer() : std::nullopt;
    const std::uint64_t size =
        size_integer && *size_integer >= 1 ? static_cast<std::uint64_t>(*size_integer) : 0;

    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    const saprel::Array* index_array = saprel::dict_get_array(doc, stream.dict, "Index");
    const auto index = index_array ? array_u64s(*index_array, doc) : std::nullopt;
    if (index) {
        // Index holds pairs of first number and count, so [0 3 10 2] covers 0 to 2 and 10 to 11.
        // An unpaired last element is ignored.
        for (std::size_t i = 0; i + 1 < index->size(); i += 2)
            ranges.emplace_back((*index)[i], (*index)[i + 1]);
    } else {
        ranges.emplace_back(0, size);
    }

    const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, stream, kXrefStreamDecodeLimit);
    if (decoded.status != saprel::DecodeStatus::Complete) {
        freed.complete = false;
        return;
    }
    const std::uint64_t w0 = (*widths)[0];
    const std::uint64_t entry = w0 + (*widths)[1] + (*widths)[2];
    // With a zero-width type field each entry has the default type 1, in use, so there is nothing
    // free to collect.
    if (w0 == 0 || entry == 0) return;
    std::uint64_t at = 0;
    for (const auto& [first, count] : ranges) {
        for (std::uint64_t i = 0; i < count; ++i) {
            // The subtraction cannot wrap, because at advances by one entry only after this test
            // has passed. It also bounds the loop when a range claims more entries than were
            // decoded.
            if (decoded.bytes.size() - at < entry) {
                freed.complete = false;
                return;
            }
            // Type 0 means free, so a type field of all zero bytes is enough, whatever its width.
            // With W [1 2 1] the entry 00 00 05 01 is free and 01 00 05 01 is not.
            const bool free = std::all_of(decoded.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          decoded.bytes.begin() + static_cast<std::ptrdiff_t>(at + w0),
                                          [](auto b) { return b == 0; });
            if (free) {
                // Both terms come from non-negative signed 64-bit integers, so the sum fits in 64
                // bits before it is clamped.
                const std::uint64_t number = first + i;
                freed.numbers.insert(number > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(number));
            }
            at += entry;
        }
    }
}

} // namespace

// Parses the half-open range [from, to). An empty range, one past the end, a byte that is not a
// digit, or a value above UINT32_MAX gives none; a leading "+" is accepted.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view bytes, std::uint64_t from, std::uint64_t to) {
    if (from >= to || to > bytes.size()) return std::nullopt;
    const std::string_view text = bytes.substr(from, to - from);
    const auto value = parse_decimal_u64(text);
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// All or nothing: one token that is no number voids the list, while blank input gives an empty
// list rather than none. "7 0 %c\n9 15" gives 7, 0, 9, 15.
std::optional<std::vector<std::uint64_t>> parse_whitespace_u64s(std::string_view bytes) {
    // A comment reads as white space, as in any other PDF syntax: qpdf's QDF form, for one, names each
    // object stream member in a comment line, the first of them before /First.
    std::string text(bytes);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n')
            text[i++] = ' ';
    }
    std::vector<std::uint64_t> values;
    TokenReader tokens{text, 0};
    while (const auto token = tokens.next()) {
        const auto value = parse_decimal_u64(*token);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

// One element that is negative or yields no integer voids the whole array, so callers never work
// with shifted positions.
std::optional<std::vector<std::uint64_t>> array_u64s(std::span<const PdfObject> elements,
                                                     const PdfDocument& doc) {
    std::vector<std::uint64_t> values;
    values.reserve(elements.size());
    for (const PdfObject& element : elements) {
        const auto value = saprel::dict_get_integer(doc, &element);
        if (!value || *value < 0) return std::nullopt;
        values.push_back(static_cast<std::uint64_t>(*value));
    }
    return values;
}

// Elements that are not references are left out, so positions in the result need not match those
// in the array; order and duplicates are kept.
std::vector<ObjectId> reference_ids(std::span<const PdfObject> elements) {
    std::vector<ObjectId> ids;
    for (const PdfObject& element : elements) {
        if (const auto id = element.as_reference()) ids.push_back(*id);
    }
    return ids;
}

// Tries four combinations of skippers at each "obj", since the bytes before it can't tell for
// certain whether a percent sign begins a comment. One keyword may therefore yield several
// candidates, which later loading has to sort out.
std::vector<ObjectHeader> find_object_headers(std::string_view bytes) {
    static constexpr std::pair<Skipper, Skipper> kReadings[] = {
        {skip_back_whitespace, skip_back_whitespace},
        {skip_back_whitespace, skip_back_whitespace_and_comments},
        {skip_back_whitespace_and_comments, skip_back_whitespace},
        {skip_back_whitespace_and_comments, skip_back_whitespace_and_comments},
    };
    std::vector<ObjectHeader> headers;
    std::uint64_t from = 0;
    while (from < bytes.size()) {
        const auto hit = find_bytes(bytes.substr(from), "obj");
        if (!hit) break;
        const std::uint64_t k = from + *hit;
        from = k + 3;
        if (k + 3 < bytes.size() && !may_follow_obj(bytes[k + 3])) continue;
        // Duplicates are dropped only among the readings of this one keyword. For a plain "7 0
        // obj" all four agree and one header remains.
        const std::size_t first_of_occurrence = headers.size();
        for (const auto& [a, b] : kReadings) {
            const auto header = read_header(bytes, k, a, b);
            if (!header) continue;
            const bool seen = std::any_of(headers.begin() + static_cast<std::ptrdiff_t>(first_of_occurrence),
                                          headers.end(), [&](const ObjectHeader& h) {
                                              return h.start == header->start && h.number == header->number &&
                                                     h.generation == header->generation;
                                          });
            if (!seen) headers.push_back(*header);
        }
    }
    // Candidates arrive in keyword order, but split_header_layers and its callers count on order
    // by start. The stable sort keeps equal starts in the order they were found.
    std::ranges::stable_sort(headers, {}, &ObjectHeader::start);
    return headers;
}

// The nth header with a given number goes to layer n, so headers 4, 5, 4 become {4, 5} and {4}.
// Generation plays no part: "4 0" and "4 1" land in different layers, because a rebuilt table has
// one entry per number. Within a layer the order by start is kept.
std::vector<HeaderLayer> split_header_layers(std::span<const ObjectHeader> headers) {
    std::vector<HeaderLayer> layers;
    std::unordered_map<std::uint32_t, std::size_t> seen;
    for (const ObjectHeader& header : headers) {
        const std::size_t layer = seen[header.number]++;
        if (layer >= layers.size()) layers.resize(layer + 1);
        layers[layer].push_back(header);
    }
    return layers;
}

// Surrounds the unchanged bytes with a header line and a new table with one subsection per object.
// The first line must be exactly kBaseOffset bytes long, since offsets here and in layer_spans are
// shifted by that constant.
RebuiltLayer rebuild_revision_layer(std::string_view bytes, const HeaderLayer& layer) {
    RebuiltLayer rebuilt;
    std::string& out = rebuilt.buffer;
    // Only a size hint: an object with a one-digit number takes 4 bytes for its subsection line
    // and 20 for its entry, and longer numbers just make the string grow.
    out.reserve(bytes.size() + 24 * layer.size() + 73);
    out += "%PDF-1.7\n";
    out += bytes;
    out += '\n';
    const std::uint64_t xref = out.size();
    out += "xref\n0 1\n0000000000 65535 f \n";
    std::uint64_t size = 1;
    for (const ObjectHeader& header : layer) {
        out += fmt::format("{} 1\n{:010} {:05} n \n", header.number, header.start + RebuiltLayer::kBaseOffset,
                           header.generation);
        // Size must be one above the highest object number, so numbers 4 and 9 give 10. The sum is
        // done in 64 bits and capped, so the largest number does not wrap to 0.
        size = std::max<std::uint64_t>(size,
                                       std::min<std::uint64_t>(std::uint64_t{header.number} + 1, UINT32_MAX));
    }
    out += fmt::format("trailer\n<< /Size {} >>\nstartxref\n{}\n%%EOF\n", size, xref);
    return rebuilt;
}

// Renaming the Type in place keeps the loader from treating the stream as a container and adding
// its members, which could otherwise mix objects without a header of their own into the layer.
void hide_object_streams(ObjectId /*id*/, PdfObject& object) {
    saprel::Stream* stream = object.as_stream();
    if (stream == nullptr) return;
    PdfObject* type = stream->dict.find("Type");
    if (type != nullptr && type->as_name() == std::optional<std::string_view>("ObjStm")) {
        *type = PdfObject::name("KivoraObjStm");
    }
}

saprel::PdfResult<PdfDocument> load_revision_layer(const RebuiltLayer& layer) {
    saprel::LoadOptions options;
    // A vetter changes the object in place before any object stream would be expanded; the rebuilt
    // table lists every object at its own place, so no member is ever met.
    options.vet = hide_object_streams;
    const saprel::ByteView view(reinterpret_cast<const std::uint8_t*>(layer.buffer.data()),
                                layer.buffer.size());
    return saprel::load_document(view, std::move(options));
}

// Handles streams that loaded empty because their Length is a reference the layer could not
// resolve, by looking the length up in length_document. Results go into a separate map and loaded
// stays unchanged. One failure clears all_succeeded but does not stop the other repairs.
LengthRepair repair_indirect_length(const RebuiltLayer& layer, const PdfDocument& loaded,
                                    const HeaderLayer& headers, const PdfDocument* length_document) {
    LengthRepair result;
    const std::string_view buffer = layer.buffer;
    for (const ObjectHeader& header : headers) {
        const ObjectId id{header.number, header.generation};
        const auto found = loaded.objects.find(id);
        if (found == loaded.objects.end()) continue;
        const saprel::Stream* stream = found->second.as_stream();
        // Streams that have content, no known start or a direct Length are passed over and do not
        // count as failures.
        if (stream == nullptr || !stream->content.empty() || !stream->start_position) continue;
        const PdfObject* length = stream->dict.find("Length");
        if (length == nullptr || !length->as_reference()) continue;
        if (length_document == nullptr) {
            result.all_succeeded = false;
            continue;
        }
        const auto target = saprel::lookup_object(*length_document, *length->as_reference());
        const std::optional<std::int64_t> value = target ? (*target)->as_integer() : std::nullopt;
        const std::uint64_t s = *stream->start_position;
        // The start is checked before the subtraction so that the remaining size cannot wrap.
        if (!value || *value < 0 || s > buffer.size() ||
            static_cast<std::uint64_t>(*value) > buffer.size() - s) {
            result.all_succeeded = false;
            continue;
        }
        const std::uint64_t e = s + static_cast<std::uint64_t>(*value);
        std::uint64_t after = e;
        if (buffer.substr(after, 2) == "\r\n") {
            after += 2;
        } else if (after < buffer.size() && (buffer[after] == '\r' || buffer[after] == '\n')) {
            after += 1;
        }
        // The length counts only if "endstream" follows, after at most one line break. With s =
        // 100 and a length of 20, the data ends at 120; a line feed there means the word must
        // begin at 121. This rejects a length taken from a different revision that does not fit
        // this stream.
        if (buffer.substr(after, 9) != "endstream") {
            result.all_succeeded = false;
            continue;
        }
        saprel::Stream copy = *stream;
        const std::string_view data = buffer.substr(s, e - s);
        saprel::stream_set_content(copy, saprel::Bytes(data.begin(), data.end()));
        result.repaired.insert_or_assign(id, PdfObject(std::move(copy)));
    }
    return result;
}

// Gives the end of the object's value or stream data, not of its "endobj". All positions refer to
// the rebuilt buffer. When no end can be found it returns header_start, which makes an empty span
// that covers nothing.
std::uint64_t object_body_end(std::string_view buffer, std::uint64_t header_start, std::uint64_t keyword,
                              const PdfObject& object) {
    const std::uint64_t after_keyword = keyword + 3;
    if (after_keyword > buffer.size()) return header_start;
    const saprel::Stream* stream = object.as_stream();
    if (stream == nullptr) {
        const std::size_t value = pdf_value::skip_pdf_whitespace(buffer, after_keyword);
        if (value >= buffer.size()) return header_start;
        const auto scan = pdf_value::skip_pdf_value(buffer, value, 0);
        return scan.kind == pdf_value::PdfValueScan::Kind::Malformed ? header_start : scan.position;
    }
    if (stream->start_position) return *stream->start_position + stream->content.size();
    // Without a recorded start, the data is taken to begin after the first "stream" behind the
    // keyword and its line break, be it CR, LF or both.
    const auto found = find_bytes(buffer.substr(after_keyword), "stream");
    if (!found) return header_start;
    std::uint64_t s = after_keyword + *found + 6;
    if (s < buffer.size() && buffer[s] == '\r') ++s;
    if (s < buffer.size() && buffer[s] == '\n') ++s;
    return s + stream->content.size();
}

// A repaired copy takes precedence over the loaded object. The pointer refers into the layer's own
// maps and is valid only as long as they are.
const PdfObject* layer_object(const LoadedLayer& layer, ObjectId id) {
    if (layer.repaired != nullptr) {
        const auto repaired = layer.repaired->find(id);
        if (repaired != layer.repaired->end()) return &repaired->second;
    }
    if (layer.document == nullptr) return nullptr;
    const auto found = layer.document->objects.find(id);
    return found == layer.document->objects.end() ? nullptr : &found->second;
}

// Places the objects of all layers on one scale, which works because each rebuilt buffer holds the
// same bytes at the same offset. Headers without a loaded object are reported as uncovered unless
// they lie inside a kept object, where they are mere content.
LayerSpans layer_spans(std::span<const LoadedLayer> layers) {
    std::vector<ObjectSpan> spans;
    std::vector<std::uint64_t> unloaded;
    for (const LoadedLayer& layer : layers) {
        if (layer.headers == nullptr || layer.rebuilt == nullptr) continue;
        for (const ObjectHeader& header : *layer.headers) {
            const ObjectId id{header.number, header.generation};
            const std::uint64_t start = header.start + RebuiltLayer::kBaseOffset;
            const PdfObject* object = layer_object(layer, id);
            if (object == nullptr) {
                unloaded.push_back(start);
                continue;
            }
            const std::uint64_t end = object_body_end(layer.rebuilt->buffer, start,
                                                      header.keyword + RebuiltLayer::kBaseOffset, *object);
            spans.push_back(ObjectSpan{start, end, layer.index, id});
        }
    }
    std::ranges::stable_sort(spans, [](const ObjectSpan& a, const ObjectSpan& b) {
        return std::pair(a.start, a.end) < std::pair(b.start, b.end);
    });
    LayerSpans result;
    std::uint64_t largest_end = 0;
    for (const ObjectSpan& span : spans) {
        // The earliest start wins: of [10, 50), [20, 30) and [50, 60) the second is dropped as
        // content of the first, and the third stays because ends are exclusive.
        if (span.start < largest_end) continue;
        largest_end = std::max(largest_end, span.end);
        result.kept.push_back(span);
    }
    // Kept spans do not overlap and are sorted, so the one that may cover p is the last starting before it.
    for (const std::uint64_t p : unloaded) {
        // Using those spans, an unloaded header at 25 finds [10, 50) before it and is covered,
        // while one at 70 finds [50, 60) and is reported.
        const auto after = std::ranges::upper_bound(result.kept, p, {}, &ObjectSpan::start);
        const bool covered =
            after != result.kept.begin() && std::prev(after)->start < p && p < std::prev(after)->end;
        if (!covered) result.uncovered.push_back(p);
    }
    return result;
}

FreedNumbers freed_object_numbers(std::string_view bytes) {
    FreedNumbers freed;
    // Works on the original bytes, because every rebuilt buffer carries a free entry for object 0
    // of its own making.
    add_classic_free_entries(bytes, freed);

    const std::vector<ObjectHeader> headers = find_object_headers(bytes);
    if (headers.empty()) return freed;
    const std::vector<HeaderLayer> layers = split_header_layers(headers);
    // Each layer copies the whole input, so memory grows with input size times layer count. Beyond
    // the limits only the classic tables' results are returned, marked incomplete.
    if (headers.size() > kMaxRevisionHeaders || layers.size() > kMaxHeaderLayers) {
        freed.complete = false;
        return freed;
    }
    std::vector<RebuiltLayer> rebuilt;
    std::vector<PdfDocument> documents;
    std::vector<std::uint64_t> loaded_index;
    rebuilt.reserve(layers.size());
    documents.reserve(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        rebuilt.push_back(rebuild_revision_layer(bytes, layers[i]));
        auto document = load_revision_layer(rebuilt.back());
        if (!document) {
            freed.complete = false;
            continue;
        }
        documents.push_back(std::move(*document));
        // Failed layers leave no gap in documents, so the original index is kept alongside. If
        // layer 1 of three fails, documents holds layers 0 and 2 and loaded_index is {0, 2}.
        loaded_index.push_back(i);
    }
    std::vector<LoadedLayer> loaded;
    for (std::size_t j = 0; j < documents.size(); ++j) {
        const std::uint64_t i = loaded_index[j];
        // These pointers refer to elements of layers, rebuilt and documents, so none of those
        // vectors may grow from here on.
        loaded.push_back(LoadedLayer{i, &layers[i], &rebuilt[i], &documents[j], nullptr});
        for (const auto& [id, object] : documents[j].objects) {
            const saprel::Stream* stream = object.as_stream();
            if (stream == nullptr) continue;
            const PdfObject* type = stream->dict.find("Type");
            if (type == nullptr || type->as_name() != std::optional<std::string_view>("XRef")) continue;
            add_stream_free_entries(documents[j], *stream, freed);
        }
    }
    // An uncovered header may belong to a cross-reference stream that was never read, so the set
    // of freed numbers can't be called complete.
    if (!layer_spans(loaded).uncovered.empty()) freed.complete = false;
    return freed;
}

} // namespace redaction_core::detect
