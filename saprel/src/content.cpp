// The content-stream parser (lenient and strict) and encoder.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include <zlib.h>

#include "saprel/char_class.hpp"
#include "saprel/content.hpp"
#include "saprel/writer.hpp"

#include "checked_math.hpp"

namespace saprel {
namespace {

// The bytes between "ID" and an inline image's data, and around "EI": space, tab, CR and LF only. Image
// data may begin or end with NUL or form-feed bytes, which the shared white-space class would swallow.
bool is_inline_data_space(std::uint8_t b) {
    return b == ' ' || b == '\t' || b == '\r' || b == '\n';
}

// Most bytes inflated to find where a filtered inline image's compressed data ends.
constexpr std::uint64_t kInlineImageInflateLimit = 67108864; // 64 MiB

bool is_operator_byte(std::uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '*' || b == '\'' || b == '"';
}

// Reads positions over the input.
class ContentReader {
public:
    explicit ContentReader(ByteView input) : input_(input) {}

    std::size_t position() const { return pos_; }
    bool at_end() const { return pos_ >= input_.size(); }
    ByteView rest() const { return input_.subspan(pos_); }
    void move_to(ByteView rest) { pos_ = input_.size() - rest.size(); }
    void advance(std::size_t n) { pos_ += n; }

    bool starts_with(std::string_view text) const {
        return input_.size() - pos_ >= text.size() && as_text(input_.subspan(pos_, text.size())) == text;
    }

    // White-space bytes of the shared class (NUL and form feed included).
    void skip_space() {
        while (pos_ < input_.size() && is_pdf_white_space(input_[pos_]))
            ++pos_;
    }

    void skip_inline_data_space() {
        while (pos_ < input_.size() && is_inline_data_space(input_[pos_]))
            ++pos_;
    }

    // White space and comments in any order; a "%" without an end of line after it is no comment.
    void skip_space_then_comments() { move_to(saprel::skip_space(rest())); }

private:
    ByteView input_;
    std::size_t pos_ = 0;
};

PdfError invalid_content() {
    return PdfError::Parse{ParseError::InvalidContentStream};
}

// Optional sign and digits outside the signed 64-bit range, read as renderers read such a number in a
// content stream: the nearest float, beyond the float range infinity of that sign. Anything else (an
// integer in range included) is a mismatch.
Outcome<float> parse_overlong_integer(ByteView input) noexcept {
    if (parse_integer(input)) return kMismatch;
    std::size_t i = 0;
    const bool negative = i < input.size() && input[i] == '-';
    if (i < input.size() && (input[i] == '+' || input[i] == '-')) ++i;
    std::size_t end = i;
    while (end < input.size() && input[end] >= '0' && input[end] <= '9')
        ++end;
    if (end == i) return kMismatch;
    const char* first = reinterpret_cast<const char*>(input.data()) + i;
    const char* last = reinterpret_cast<const char*>(input.data()) + end;
    float value = 0.0f;
    const auto [stop, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        value = std::numeric_limits<float>::infinity();
    } else if (ec != std::errc() || stop != last) {
        return kMismatch;
    }
    return Parsed<float>{negative ? -value : value, input.subspan(end)};
}

// One operand by the value parsers in their fixed order. Fatal failures surface as such.
Outcome<PdfObject> parse_operand(ByteView input) {
    if (auto v = parse_null(input)) return v;
    if (auto v = parse_boolean(input)) return v;
    if (auto v = parse_real(input)) return Parsed<PdfObject>{PdfObject::real(v->value), v->rest};
    if (auto v = parse_integer(input)) return Parsed<PdfObject>{PdfObject::integer(v->value), v->rest};
    // Digits beyond the 64-bit range: renderers read a number, so the operation stays one operation.
    if (auto v = parse_overlong_integer(input)) return Parsed<PdfObject>{PdfObject::real(v->value), v->rest};
    if (auto v = parse_name(input)) return Parsed<PdfObject>{PdfObject(Name{std::move(v->value)}), v->rest};
    if (auto v = parse_literal_string(input)) {
        return Parsed<PdfObject>{PdfObject(PdfString{std::move(v->value), StringFormat::Literal}), v->rest};
    }
    if (auto v = parse_hex_string(input)) {
        return Parsed<PdfObject>{PdfObject(PdfString{std::move(v->value), StringFormat::Hexadecimal}),
                                 v->rest};
    }
    auto array = parse_array(input, kContentNestingAllowance);
    if (array) return Parsed<PdfObject>{PdfObject(std::move(array->value)), array->rest};
    if (array.error() == ParseFailure::Fatal) return std::unexpected(ParseFailure::Fatal);
    auto dict = parse_dictionary(input, kContentNestingAllowance);
    if (dict) return Parsed<PdfObject>{PdfObject(std::move(dict->value)), dict->rest};
    return std::unexpected(dict.error());
}

// The entries that decide how many bytes an image's data holds, by abbreviated and full name.
constexpr std::pair<std::string_view, std::string_view> kImageEntryNames[] = {
    {"W", "Width"},       {"H", "Height"},     {"BPC", "BitsPerComponent"},
    {"CS", "ColorSpace"}, {"IM", "ImageMask"}, {"F", "Filter"}};

const PdfObject* image_entry(const Dictionary& dict, std::string_view short_name,
                             std::string_view long_name) {
    if (const PdfObject* v = dict.find(short_name)) return v;
    return dict.find(long_name);
}

// The data length an inline image's entries describe, when it can be computed without decoding.
// Negative numbers and products past 64 bits cannot be used (the scan fallback then finds the end).
std::optional<std::uint64_t> inline_image_length(const Dictionary& entries) {
    const PdfObject* w = image_entry(entries, "W", "Width");
    const PdfObject* h = image_entry(entries, "H", "Height");
    const PdfObject* bpc = image_entry(entries, "BPC", "BitsPerComponent");
    if (!w || !h || !bpc) return std::nullopt;
    auto width = w->as_integer();
    auto height = h->as_integer();
    auto bits = bpc->as_integer();
    if (!width || !height || !bits || *width < 0 || *height < 0 || *bits < 0) return std::nullopt;

    std::uint64_t components = 0;
    const PdfObject* mask = image_entry(entries, "IM", "ImageMask");
    if (mask && mask->as_bool() == std::optional<bool>(true)) {
        components = 1;
    } else {
        const PdfObject* cs = image_entry(entries, "CS", "ColorSpace");
        if (!cs) return std::nullopt;
        auto name = cs->as_name();
        if (!name) return std::nullopt;
        if (*name == "DeviceRGB" || *name == "RGB")
            components = 3;
        else if (*name == "DeviceCMYK" || *name == "CMYK" || *name == "DeviceRGBA" || *name == "RGBA")
            components = 4;
        else if (*name == "DeviceGray" || *name == "G" || *name == "Gray")
            components = 1;
        else
            return std::nullopt;
    }
    if (image_entry(entries, "F", "Filter")) return std::nullopt;

    auto row_bits = checked_mul(static_cast<std::uint64_t>(*width), static_cast<std::uint64_t>(*bits));
    if (!row_bits) return std::nullopt;
    row_bits = checked_mul(*row_bits, components);
    if (!row_bits) return std::nullopt;
    const std::uint64_t row_bytes = *row_bits / 8 + (*row_bits % 8 != 0 ? 1 : 0);
    return checked_mul(static_cast<std::uint64_t>(*height), row_bytes);
}

// The bytes that must stand around "EI" when an image's end is searched for: space, CR and LF only, so that
// binary data holding NUL, tab or form-feed bytes next to the letters EI does not end the image early.
bool is_scan_space(std::uint8_t b) {
    return b == ' ' || b == '\r' || b == '\n';
}

// After "BI": the entries, "ID", the data, "EI". The reader ends after the white space behind "EI".
PdfResult<ContentOperation> read_inline_image(ContentReader& reader) {
    reader.advance(2);
    reader.skip_space();
    auto entries = parse_dictionary_entries(reader.rest(), kContentNestingAllowance);
    if (!entries) return std::unexpected(invalid_content());
    reader.move_to(entries->rest);
    if (!reader.starts_with("ID")) return std::unexpected(invalid_content());
    reader.advance(2);
    // Readers take the data from one byte after "ID".
    const ByteView after_id = reader.rest();
    reader.skip_inline_data_space();

    const ByteView data = reader.rest();
    const auto length = inline_image_length(entries->value);
    if (length && *length <= data.size()) {
        const auto n = static_cast<std::size_t>(*length);
        reader.advance(n);
        reader.skip_inline_data_space();
        if (!reader.starts_with("EI")) return std::unexpected(invalid_content());
        reader.advance(2);
        reader.skip_space();

        Stream stream;
        stream.dict = std::move(entries->value);
        dict_set_integer(stream.dict, "Length", static_cast<std::int64_t>(n));
        stream.content.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        stream.allows_compression = true;
        ContentOperation op;
        op.operator_ = "BI";
        op.operands.push_back(PdfObject(std::move(stream)));
        return op;
    }

    // The end cannot be computed: the first "EI" standing between white-space bytes ends the image.
    for (std::size_t p = 0; p + 3 < data.size(); ++p) {
        if (is_scan_space(data[p]) && data[p + 1] == 'E' && data[p + 2] == 'I' &&
            is_scan_space(data[p + 3])) {
            reader.advance(p + 3);
            reader.skip_space();
            ContentOperation op;
            op.operator_ = "BI";
            // The data as readers see it, from one byte after "ID" to the white space before "EI": kept
            // so that check_inline_image can tell whether it may be written back (filtered data).
            const std::size_t skipped = static_cast<std::size_t>(data.data() - after_id.data());
            if (skipped >= 1) {
                Stream stream;
                stream.dict = std::move(entries->value);
                const ByteView kept = after_id.subspan(1, skipped - 1 + p);
                stream.content.assign(kept.begin(), kept.end());
                stream.allows_compression = true;
                op.operands.push_back(PdfObject(std::move(stream)));
            }
            return op;
        }
    }
    return std::unexpected(invalid_content());
}

// True when `object` is or holds a Stream. Walks the nesting without recursion.
bool holds_stream(const PdfObject& object) {
    return any_value_in(object, [](const PdfObject& value) { return value.is(ObjectKind::Stream); });
}

} // namespace

PdfResult<DecodedContent> decode_content(ByteView bytes) {
    DecodedContent result;
    ContentReader reader(bytes);
    reader.skip_space_then_comments();
    for (;;) {
        const std::size_t operation_start = reader.position();
        if (reader.starts_with("BI")) {
            // "BI" run into more of a keyword ("BIID") is one unknown keyword to some renderers, after which
            // they draw what follows, and an inline image to others, which take what follows as its data:
            // what such a stream shows cannot be settled, so it is not read at all.
            if (const ByteView rest = reader.rest(); rest.size() > 2 && !is_pdf_token_boundary(rest[2]))
                return std::unexpected(invalid_content());
            auto image = read_inline_image(reader);
            if (!image) return std::unexpected(std::move(image.error()));
            result.content.operations.push_back(std::move(*image));
            reader.skip_space_then_comments();
            continue;
        }

        ContentOperation op;
        for (;;) {
            auto operand = parse_operand(reader.rest());
            if (!operand) {
                if (operand.error() == ParseFailure::Fatal) return std::unexpected(invalid_content());
                break;
            }
            reader.move_to(operand->rest);
            op.operands.push_back(std::move(operand->value));
            reader.skip_space_then_comments();
        }
        const ByteView rest = reader.rest();
        std::size_t length = 0;
        while (length < rest.size() && is_operator_byte(rest[length]))
            ++length;
        if (length == 0) {
            // Nothing more that reads as an operation: the rest is left unread.
            result.consumed = operation_start;
            break;
        }
        op.operator_.assign(as_text(rest.first(length)));
        reader.advance(length);
        result.content.operations.push_back(std::move(op));
        reader.skip_space_then_comments();
    }
    result.complete = result.consumed == bytes.size();
    return result;
}

PdfResult<PdfContent> decode_content_strict(ByteView bytes) {
    auto decoded = decode_content(bytes);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (!decoded->complete) return std::unexpected(invalid_content());
    return std::move(decoded->content);
}

namespace {

PdfResult<void> check_operand(const PdfObject& operand) {
    if (holds_stream(operand)) {
        return std::unexpected(PdfError::InvalidStream{"a content-stream operand cannot hold a stream"});
    }
    if (holds_non_finite_real(operand)) {
        return std::unexpected(PdfError::InvalidStream{std::string(kNonFiniteReal)});
    }
    return {};
}

PdfError unwritable_image(std::string_view why) {
    return PdfError::InvalidInlineImage{"an inline image cannot be written back into a content stream: " +
                                        std::string(why)};
}

// Where the encoded data of one filter ends, for the filters whose end can be found without decoding the
// image: the length read through the end marker, none when the data holds no end.
std::optional<std::size_t> run_length_end(ByteView data) {
    std::size_t at = 0;
    while (at < data.size()) {
        const std::uint8_t length = data[at];
        if (length == 128) return at + 1;
        at += length < 128 ? std::size_t{length} + 2 : 2;
    }
    return std::nullopt;
}

std::optional<std::size_t> flate_end(ByteView data) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    std::array<Bytef, 16384> sink{};
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), std::numeric_limits<uInt>::max()));
    std::uint64_t produced = 0;
    int status = Z_OK;
    while (status == Z_OK && produced <= kInlineImageInflateLimit) {
        z.next_out = sink.data();
        z.avail_out = static_cast<uInt>(sink.size());
        status = inflate(&z, Z_NO_FLUSH);
        produced += sink.size() - z.avail_out;
        if (status == Z_BUF_ERROR && z.avail_out != 0) break; // input exhausted before the end
    }
    const std::size_t consumed = static_cast<std::size_t>(z.total_in);
    inflateEnd(&z);
    if (status != Z_STREAM_END) return std::nullopt;
    return consumed;
}

// Whether the first filter of the /Filter entry (a name, or an array of names) reaches its end marker
// inside the data: FlateDecode (the end of the zlib stream), ASCIIHexDecode (">"), ASCII85Decode ("~>") or
// RunLengthDecode (the length byte 128). Decoders stop reading there, so every reader then finds the "EI"
// after the data. Other filters (LZW, CCITT fax, DCT) may read on past it and are not accepted.
bool first_filter_ends_within(const PdfObject& filter, ByteView data) {
    const PdfObject* first = &filter;
    if (const Array* list = filter.as_array()) {
        if (list->empty()) return false;
        first = &list->front();
    }
    const auto name = first->as_name();
    if (!name) return false;
    const std::string_view text = as_text(data);
    if (*name == "AHx" || *name == "ASCIIHexDecode") return text.find('>') != std::string_view::npos;
    if (*name == "A85" || *name == "ASCII85Decode") return text.find("~>") != std::string_view::npos;
    if (*name == "RL" || *name == "RunLengthDecode") return run_length_end(data).has_value();
    if (*name == "Fl" || *name == "FlateDecode") return flate_end(data).has_value();
    return false;
}

// "BI", the entries, "ID", one space, the data, a line feed, "EI".
void write_inline_image(Bytes& out, const Stream& image) {
    const auto text = [&out](std::string_view t) { out.insert(out.end(), t.begin(), t.end()); };
    text("BI");
    for (std::size_t n = 0; n < image.dict.size(); ++n) {
        const auto& [key, value] = image.dict.entry_at(n);
        out.push_back(' ');
        write_object(out, PdfObject::name(key));
        out.push_back(' ');
        write_object(out, value);
    }
    text(" ID ");
    out.insert(out.end(), image.content.begin(), image.content.end());
    text("\nEI");
}

} // namespace

PdfResult<void> check_inline_image(const ContentOperation& op) {
    if (op.operator_ != "BI") return std::unexpected(unwritable_image("not an inline image"));
    const Stream* image = op.operands.size() == 1 ? op.operands.front().as_stream() : nullptr;
    if (image == nullptr) return std::unexpected(unwritable_image("its data was not kept"));
    for (std::size_t n = 0; n < image->dict.size(); ++n) {
        if (auto fine = check_operand(image->dict.entry_at(n).second); !fine) return fine;
    }
    // Readers differ in which name they look up first; with both present they could read other sizes.
    for (const auto& [short_name, long_name] : kImageEntryNames) {
        if (image->dict.contains(short_name) && image->dict.contains(long_name)) {
            return std::unexpected(unwritable_image("an entry is given under both of its names"));
        }
    }
    const Bytes& data = image->content;
    if (const PdfObject* filter = image_entry(image->dict, "F", "Filter")) {
        // Readers of filtered data end it where the first filter stops reading, then look for "EI": the
        // data must hold that filter's end (and no "EI", below).
        if (!first_filter_ends_within(*filter, data)) {
            return std::unexpected(unwritable_image("its first filter does not end inside its data"));
        }
    } else {
        // Unfiltered data: every reader computes its length from the entries.
        const auto computed = inline_image_length(image->dict);
        if (!computed || *computed != data.size()) {
            return std::unexpected(unwritable_image("its length is not the one its entries describe"));
        }
    }
    for (std::string_view key : {"L", "Length"}) {
        const PdfObject* given = image->dict.find(key);
        if (given &&
            given->as_integer() != std::optional<std::int64_t>(static_cast<std::int64_t>(data.size()))) {
            return std::unexpected(unwritable_image("its /L or /Length is not the data's length"));
        }
    }
    if (data.empty()) return std::unexpected(unwritable_image("it has no data"));
    // Readers skip one byte after "ID", this parser all white space there.
    if (is_inline_data_space(data.front())) {
        return std::unexpected(unwritable_image("its data begins with white space"));
    }
    // Readers that scan for the end take the first "EI" after white space; readers that read fewer bytes
    // than the entries describe (an image they cannot draw, hidden content) take the first "EI" after
    // what they read, white space or not. Data without "EI" ends where every reader ends it.
    for (std::size_t p = 0; p + 1 < data.size(); ++p) {
        if (data[p] == 'E' && data[p + 1] == 'I') {
            return std::unexpected(unwritable_image("its data holds an end marker"));
        }
    }
    return {};
}

PdfResult<Bytes> encode_content(const PdfContent& content) {
    Bytes out;
    bool first = true;
    for (const ContentOperation& op : content.operations) {
        if (!first) out.push_back('\n');
        first = false;
        if (op.operator_ == "BI") {
            if (auto fine = check_inline_image(op); !fine) return std::unexpected(std::move(fine.error()));
            write_inline_image(out, *op.operands.front().as_stream());
            continue;
        }
        for (const PdfObject& operand : op.operands) {
            if (auto fine = check_operand(operand); !fine) return std::unexpected(std::move(fine.error()));
            write_object(out, operand);
            out.push_back(' ');
        }
        out.insert(out.end(), op.operator_.begin(), op.operator_.end());
    }
    return out;
}

ContentOperation new_operation(std::string_view operator_text, Array operands) {
    return ContentOperation{std::string(operator_text), std::move(operands)};
}

} // namespace saprel
