// Structural parsers (arrays, dictionaries, direct objects) and indirect objects with streams.
#include "saprel/parser.hpp"

#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "box_slab.hpp"

namespace saprel {
namespace {

constexpr auto kFatal = std::unexpected(ParseFailure::Fatal);

std::size_t consumed(ByteView from, ByteView rest) {
    return from.size() - rest.size();
}

// Values gathered while parsing nested arrays and dictionaries, in a list per kind and thread where the
// innermost container's values come last. A container moves its values from here into storage of exactly
// their number (inside a box slab scope, arrays take theirs from the slab): parsing makes no container
// grow step by step or keep room to spare.
template <class T> class Pending {
public:
    Pending() noexcept : list_(list()), base_(list_.size()) {}
    ~Pending() {
        list_.erase(begin(), list_.end());
        if (base_ == 0 && list_.capacity() > kKept) std::vector<T>().swap(list_);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    void push_back(T value) { list_.push_back(std::move(value)); }
    std::size_t size() const noexcept { return list_.size() - base_; }
    typename std::vector<T>::iterator begin() noexcept {
        return list_.begin() + static_cast<std::ptrdiff_t>(base_);
    }
    typename std::vector<T>::iterator end() noexcept { return list_.end(); }

private:
    // Room kept between parses; an outermost container that needed more gives it back when done.
    static constexpr std::size_t kKept = 4096;
    static std::vector<T>& list() {
        thread_local std::vector<T> values;
        return values;
    }

    std::vector<T>& list_;
    std::size_t base_;
};

// The elements moved into an array of exactly their number.
Array exact_array(Pending<PdfObject>& elements) {
    const detail::SlabElementsScope exact;
    return Array(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
}

// The loop of key-value pairs shared by dictionaries and inline-image entries.
Outcome<Dictionary> dictionary_entries(ByteView input, std::uint32_t allowance) {
    Pending<std::pair<std::string, PdfObject>> entries;
    ByteView rest = input;
    for (;;) {
        auto key = parse_name(rest);
        if (!key) break;
        ByteView after_key = skip_space(key->rest);
        if (allowance == 0 || !reserve_element()) return kFatal;
        auto value = parse_direct_object(after_key, allowance - 1);
        if (!value) {
            if (value.error() == ParseFailure::Fatal) return kFatal;
            break; // the input stays at the start of this key
        }
        rest = skip_space(value->rest);
        // Counted for the entry's key and slot; the answers are not consulted here, a refusal is kept
        // by the scope and stops the load at its next check.
        (void)reserve_element();
        (void)reserve_element();
        entries.push_back({std::move(key->value), std::move(value->value)});
    }
    Dictionary dict;
    dict.reserve(entries.size());
    for (auto& [key, value] : entries)
        dict.set(key, std::move(value));
    dict.shrink_to_fit(); // a repeated key leaves room over; parsed dictionaries keep none
    return Parsed<Dictionary>{std::move(dict), rest};
}

// The length of a stream from its dictionary: a direct Integer, or an Integer fetched by reference.
std::optional<std::int64_t> stream_length(const Dictionary& dict, const LoadContext& context, SeenSet& seen) {
    const PdfObject* length = dict.find("Length");
    if (!length) return std::nullopt;
    if (auto direct = length->as_integer()) return direct;
    auto ref = length->as_reference();
    if (!ref || !context.fetch) return std::nullopt;
    // Each fetch may parse another stream whose /Length is fetched in turn: bound the nesting so a
    // chain of references cannot exhaust the stack.
    if (seen.fetch_depth >= kMaxLengthFetchDepth) return std::nullopt;
    ++seen.fetch_depth;
    auto fetched = context.fetch(*ref, seen);
    --seen.fetch_depth;
    if (!fetched) return std::nullopt;
    return fetched->as_integer();
}

// An object body that starts with a dictionary: the stream it opens when "stream" and well-formed data
// follow, else the dictionary itself (read once either way).
Outcome<PdfObject> stream_or_dictionary(ByteView input, Parsed<Dictionary> dict, const LoadContext& context,
                                        SeenSet& seen) {
    const auto as_dictionary = [&dict]() -> Outcome<PdfObject> {
        return Parsed<PdfObject>{PdfObject(std::move(dict.value)), dict.rest};
    };
    ByteView rest = skip_space(dict.rest);
    if (!as_text(rest).starts_with("stream")) return as_dictionary();
    rest = rest.subspan(6);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t'))
        rest = rest.subspan(1);
    auto eol = match_eol(rest);
    if (!eol) return as_dictionary();
    rest = eol->rest;

    auto length = stream_length(dict.value, context, seen);
    if (!length) {
        Stream stream;
        stream.dict = std::move(dict.value);
        stream.allows_compression = true;
        stream.start_position = consumed(input, rest);
        return Parsed<PdfObject>{PdfObject(std::move(stream)), rest};
    }
    if (*length < 0) return kFatal;
    const auto count = static_cast<std::uint64_t>(*length);
    if (count > rest.size()) return as_dictionary();
    ByteView data = rest.first(static_cast<std::size_t>(count));
    ByteView after = rest.subspan(static_cast<std::size_t>(count));
    if (auto end_of_line = match_eol(after)) after = end_of_line->rest;
    if (!as_text(after).starts_with("endstream")) return as_dictionary();
    after = after.subspan(9);

    Stream stream;
    stream.dict = std::move(dict.value);
    const PdfObject* type = stream.dict.find("Type");
    const bool object_stream = type != nullptr && type->as_name() == std::optional<std::string_view>("ObjStm");
    if (!context.stream_data_left_out || object_stream) stream.content.assign(data.begin(), data.end());
    stream.allows_compression = true;
    dict_set_integer(stream.dict, "Length", *length);
    return Parsed<PdfObject>{PdfObject(std::move(stream)), after};
}

void shift_start_position(PdfObject& object, std::uint64_t by) {
    if (Stream* stream = object.as_stream(); stream && stream->start_position) *stream->start_position += by;
}


} // namespace

Outcome<Array> parse_array(ByteView input, std::uint32_t allowance) {
    if (input.empty() || input[0] != '[') return kMismatch;
    ByteView rest = skip_space(input.subspan(1));
    Pending<PdfObject> elements;
    for (;;) {
        // The check and the reservation come before every attempt, the one that meets "]" included.
        if (allowance == 0 || !reserve_element()) return kFatal;
        auto element = parse_direct_object(rest, allowance - 1);
        if (!element) {
            if (element.error() == ParseFailure::Fatal) return kFatal;
            break;
        }
        rest = skip_space(element->rest);
        elements.push_back(std::move(element->value));
    }
    if (rest.empty() || rest[0] != ']') return kMismatch;
    return Parsed<Array>{exact_array(elements), rest.subspan(1)};
}

Outcome<Dictionary> parse_dictionary_entries(ByteView input, std::uint32_t allowance) {
    return dictionary_entries(input, allowance);
}

Outcome<Dictionary> parse_dictionary(ByteView input, std::uint32_t allowance) {
    if (!as_text(input).starts_with("<<")) return kMismatch;
    auto entries = dictionary_entries(skip_space(input.subspan(2)), allowance);
    if (!entries) return entries;
    if (!as_text(entries->rest).starts_with(">>")) return kMismatch;
    entries->rest = entries->rest.subspan(2);
    return entries;
}

Outcome<PdfObject> parse_direct_object(ByteView input, std::uint32_t allowance) {
    if (input.empty()) return kMismatch;
    // Alternatives that cannot start with this byte are skipped; the order of trial is unchanged.
    const std::uint8_t first = input[0];
    if (first == 'n') {
        if (auto v = parse_null(input)) return v;
    }
    if (first == 't' || first == 'f') {
        if (auto v = parse_boolean(input)) return v;
    }
    const bool numeric = (first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.';
    if (numeric) {
        if (auto r = parse_reference(input)) return Parsed<PdfObject>{PdfObject(r->value), r->rest};
        if (auto v = parse_real(input)) return Parsed<PdfObject>{PdfObject::real(v->value), v->rest};
        if (auto v = parse_integer(input)) return Parsed<PdfObject>{PdfObject::integer(v->value), v->rest};
        return kMismatch;
    }
    switch (first) {
    case '/': {
        auto v = parse_name(input);
        if (!v) return kMismatch;
        return Parsed<PdfObject>{PdfObject(Name{std::move(v->value)}), v->rest};
    }
    case '(': {
        auto v = parse_literal_string(input);
        if (!v) return kMismatch;
        return Parsed<PdfObject>{PdfObject(PdfString{std::move(v->value), StringFormat::Literal}), v->rest};
    }
    case '<': {
        if (auto v = parse_hex_string(input))
            return Parsed<PdfObject>{PdfObject(PdfString{std::move(v->value), StringFormat::Hexadecimal}),
                                     v->rest};
        auto d = parse_dictionary(input, allowance);
        if (!d) return std::unexpected(d.error());
        return Parsed<PdfObject>{PdfObject(std::move(d->value)), d->rest};
    }
    case '[': {
        auto a = parse_array(input, allowance);
        if (!a) return std::unexpected(a.error());
        return Parsed<PdfObject>{PdfObject(std::move(a->value)), a->rest};
    }
    default:
        return kMismatch;
    }
}

Outcome<PdfObject> parse_object_body(ByteView input, const LoadContext& context, SeenSet& seen) {
    // "<<" cannot open a hexadecimal string, so a body starting so is a dictionary or nothing.
    if (!as_text(input).starts_with("<<")) return parse_direct_object(input, kObjectNestingAllowance);
    auto dict = parse_dictionary(input, kObjectNestingAllowance);
    if (!dict) return std::unexpected(dict.error());
    return stream_or_dictionary(input, std::move(*dict), context, seen);
}

PdfResult<ParsedIndirectObject> parse_indirect_object(ByteView input, std::uint64_t offset,
                                                      std::optional<ObjectId> expected,
                                                      const LoadContext& context, SeenSet& seen) {
    const PdfError invalid = PdfError::IndirectObject{offset};
    auto id = parse_object_id(skip_space(input));
    if (!id || !as_text(id->rest).starts_with("obj")) return std::unexpected(invalid);
    const ByteView body_start = skip_space(id->rest.subspan(3));
    if (expected && *expected != id->value) return std::unexpected(PdfError::ObjectIdMismatch{});

    std::optional<LimitScopeGuard> scope;
    if (context.budget) {
        context.budget->raise_input_length(context.buffer.size());
        scope.emplace(context.budget);
    }
    auto body = parse_object_body(body_start, context, seen);
    ByteView rest;
    if (body) {
        rest = skip_space(body->rest);
        if (as_text(rest).starts_with("endobj")) rest = rest.subspan(6);
        rest = skip_space(rest);
    }
    if (budget_stopped()) return std::unexpected(limit_exceeded_error(kLimitObjectsParse));
    if (!body) return std::unexpected(invalid);
    if (context.budget) {
        if (auto charged = account_parsed_bytes(context.budget, consumed(input, rest)); !charged)
            return std::unexpected(std::move(charged.error()));
    }
    shift_start_position(body->value, consumed(input, body_start));
    return ParsedIndirectObject{id->value, std::move(body->value)};
}

PdfResult<ParsedIndirectObject> parse_indirect_object_at(const LoadContext& context, ByteView buffer,
                                                         std::uint64_t offset,
                                                         std::optional<ObjectId> expected, SeenSet& seen) {
    if (offset > buffer.size()) return std::unexpected(PdfError::InvalidOffset{offset});
    auto parsed = parse_indirect_object(buffer.subspan(static_cast<std::size_t>(offset)), offset, expected,
                                        context, seen);
    if (parsed) shift_start_position(parsed->object, offset);
    return parsed;
}

} // namespace saprel
