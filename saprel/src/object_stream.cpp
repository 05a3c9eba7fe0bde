// Object streams: in-place decoding and expansion into members under the load's budget.

#include "saprel/object_stream.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utf.hpp"
#include "filters/flate_stage.hpp"
#include "inflated_ahead.hpp"
#include "pending_objects.hpp"
#include "saprel/char_class.hpp"
#include "saprel/filters.hpp"
#include "sorted_pairs.hpp"

namespace saprel {
namespace {

constexpr std::uint64_t header_token_cost = 20;

bool is_limit_refusal(const PdfError& error) {
    const auto* decompress = error.get<PdfError::Decompress>();
    return decompress != nullptr && decompress->error.kind == DecompressError::Kind::LimitExceeded;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point at `i` of valid UTF-8 text, and its byte length.
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    len = std::min<std::size_t>(b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4, text.size() - i);
    char32_t c = b0;
    if (len > 1) {
        c = b0 & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) {
            c = (c << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        }
    }
    return c;
}

// Calls `token(start, length)` for every run of valid UTF-8 text between Unicode white space.
template <class F> void for_each_token(std::string_view text, F&& token) {
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        std::size_t len = 1;
        const bool space = is_unicode_white_space(code_point_at(text, i, len));
        if (space && start != std::string_view::npos) {
            token(start, i - start);
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) {
        token(start, text.size() - start);
    }
}

// Optional "+" then decimal digits, value at most 4294967295.
std::optional<std::uint32_t> token_number(std::string_view token) {
    if (token.starts_with('+')) {
        token.remove_prefix(1);
    }
    if (token.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char ch : token) {
        if (ch < '0' || ch > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(ch - '0');
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

struct MemberSlot {
    std::uint32_t number;
    std::size_t position;
};

// The members of an object stream whose dictionary is `dict` and whose decoded data is `data`.
// With `pending`, every member is checked and charged as it would be kept, and a pending read of it (in
// the object stream the file reader lists as `*pending`) takes its place.
PdfResult<ObjectStreamMembers> expand_decoded(const Dictionary& dict, ByteView data,
                                              const LimitBudgetHandle& budget,
                                              std::optional<std::uint64_t> pending = std::nullopt) {
    if (data.empty()) {
        return ObjectStreamMembers{};
    }
    const PdfObject* first_value = dict.find("First");
    if (first_value == nullptr) {
        return std::unexpected(PdfError::DictKey{"First"});
    }
    const auto first = first_value->as_integer();
    if (!first) {
        return std::unexpected(PdfError::ObjectType{"Integer", object_kind_name(*first_value)});
    }
    if (*first < 0) {
        return std::unexpected(PdfError::NumericCast{"number too small to fit in target type"});
    }
    if (static_cast<std::uint64_t>(*first) > data.size()) {
        return std::unexpected(PdfError::InvalidOffset{static_cast<std::uint64_t>(*first)});
    }
    const std::size_t header_length = static_cast<std::size_t>(*first);
    const std::string_view header(reinterpret_cast<const char*>(data.data()), header_length);
    if (auto valid = kivora_base::validate_utf8(header); !valid) {
        return std::unexpected(PdfError::InvalidObjectStream{valid.error().message()});
    }

    // Count the tokens and charge their working lists before building them.
    std::uint64_t count = 0;
    for_each_token(header, [&count](std::size_t, std::size_t) { ++count; });
    const std::uint64_t cost =
        count > UINT64_MAX / header_token_cost ? UINT64_MAX : count * header_token_cost;
    if (auto reserved = reserve_object_bytes(budget, cost); !reserved) {
        return std::unexpected(std::move(reserved.error()));
    }
    std::vector<std::string_view> tokens;
    tokens.reserve(static_cast<std::size_t>(count));
    for_each_token(header, [&](std::size_t start, std::size_t length) {
        tokens.push_back(header.substr(start, length));
    });

    const PdfObject* n_value = dict.find("N");
    if (n_value == nullptr) {
        return std::unexpected(PdfError::DictKey{"N"});
    }
    if (!n_value->as_integer()) {
        return std::unexpected(PdfError::ObjectType{"Integer", object_kind_name(*n_value)});
    }

    std::vector<MemberSlot> members;
    members.reserve(tokens.size() / 2);
    bool overflowed = false;
    for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
        const auto number = token_number(tokens[i]);
        const auto offset = token_number(tokens[i + 1]);
        if (!number || !offset) {
            continue;
        }
        // /First + offset cannot pass 64 bits here (both are at most 2^32 and the data length); the
        // check stays for the record.
        std::uint64_t position = 0;
        if (__builtin_add_overflow(static_cast<std::uint64_t>(header_length), std::uint64_t{*offset},
                                   &position)) {
            overflowed = true;
            continue;
        }
        // White space and comment lines before the member's value (qpdf's QDF files write "%% Page 1"
        // there) are passed over, as every reader's tokenizer passes over them.
        if (position < data.size()) {
            position = data.size() - skip_space(data.subspan(static_cast<std::size_t>(position))).size();
        }
        if (position < data.size()) {
            members.push_back(MemberSlot{*number, static_cast<std::size_t>(position)});
        }
    }
    if (overflowed) {
        record_limit_note(*budget, kLimitObjectStreamOffsetFit);
        return std::unexpected(limit_exceeded_error(kLimitObjectStreamOffsetFit));
    }

    std::vector<std::size_t> positions;
    positions.reserve(members.size());
    for (const MemberSlot& m : members) {
        positions.push_back(m.position);
    }
    std::sort(positions.begin(), positions.end());
    if (std::adjacent_find(positions.begin(), positions.end()) != positions.end()) {
        record_limit_note(*budget, kLimitObjectStreamSameOffset);
        return std::unexpected(limit_exceeded_error(kLimitObjectStreamSameOffset));
    }

    ObjectStreamMembers result;
    result.reserve(members.size());
    LimitScopeGuard scope(budget);
    for (const MemberSlot& m : members) {
        const auto after = std::upper_bound(positions.begin(), positions.end(), m.position);
        const std::size_t next = after != positions.end() ? *after : data.size();
        auto member = parse_object_stream_member(data.subspan(m.position));
        if (budget_stopped()) {
            return std::unexpected(limit_exceeded_error(kLimitObjectsParse));
        }
        if (member) {
            if (auto charged = account_parsed_bytes(budget, member->consumed); !charged) {
                return std::unexpected(std::move(charged.error()));
            }
        }
        // The value's own bytes: the white space and comment lines after it (qpdf writes one before each
        // member of its QDF files) belong to no member. A value that runs on into the next member without
        // a delimiter ("12345678" for members at 0 and 4) is read, as current readers read it, up to the
        // next member's place, and listed. One that is no value there ("[1 2 3]" cut at "[1 ") overlaps
        // the next member.
        const bool runs_on = member && m.position + member->value_length > next;
        bool cut_at_next = false;
        if (runs_on || (!member && next < data.size())) {
            auto cut = parse_object_stream_member(data.subspan(m.position, next - m.position));
            if (budget_stopped()) {
                return std::unexpected(limit_exceeded_error(kLimitObjectsParse));
            }
            if (cut) {
                if (auto charged = account_parsed_bytes(budget, cut->consumed); !charged) {
                    return std::unexpected(std::move(charged.error()));
                }
                member = std::move(cut);
                cut_at_next = true;
                result.add_cut_at_next(m.number);
            } else if (runs_on) {
                record_limit_note(*budget, kLimitObjectStreamOverlap);
                return std::unexpected(limit_exceeded_error(kLimitObjectStreamOverlap));
            }
        }
        if (!member) {
            continue;
        }
        if (auto reserved = reserve_object_bytes(budget, object_heap_bytes(member->object)); !reserved) {
            return std::unexpected(std::move(reserved.error()));
        }
        // A pending read parses from the member's place to the end of the data: a member cut at the next
        // one is kept as read.
        if (pending && !cut_at_next) {
            result.add(ObjectId{m.number, 0},
                       PdfObject::pending({detail::PendingRead::Form::Member, m.position, *pending}));
        } else {
            result.add(ObjectId{m.number, 0}, std::move(member->object));
        }
    }
    result.finish();
    return result;
}

} // namespace

ObjectStreamMembers::iterator ObjectStreamMembers::find(ObjectId id) noexcept {
    return detail::find_key(members_, id);
}

ObjectStreamMembers::const_iterator ObjectStreamMembers::find(ObjectId id) const noexcept {
    return detail::find_key(members_, id);
}

PdfObject& ObjectStreamMembers::at(ObjectId id) {
    const auto found = find(id);
    if (found == members_.end()) {
        throw std::out_of_range("no object stream member " + std::to_string(id.number));
    }
    return found->second;
}

const PdfObject& ObjectStreamMembers::at(ObjectId id) const {
    return const_cast<ObjectStreamMembers&>(*this).at(id);
}

void ObjectStreamMembers::finish() {
    detail::order_keeping_last(members_);
}

PdfResult<void> decode_stream_in_place(Stream& stream, const LimitBudgetHandle& budget) {
    auto decoded = decode_stream_filters(stream, budget);
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    dict_remove(stream.dict, "DecodeParms");
    dict_remove(stream.dict, "Filter");
    // The decoders grow their output as they go; the stream keeps the data for as long as the document
    // lives, so it gives back what was reserved beyond it.
    decoded->shrink_to_fit();
    stream_set_content(stream, std::move(*decoded));
    return {};
}

namespace {

struct InflatedAhead {
    const Stream* stream = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    Bytes inflated;
};

thread_local InflatedAhead t_inflated_ahead;

} // namespace

void detail::keep_inflated_ahead(const Stream& stream, Bytes inflated) {
    t_inflated_ahead =
        InflatedAhead{&stream, stream.content.data(), stream.content.size(), std::move(inflated)};
}

std::optional<Bytes> detail::take_inflated_ahead(const Stream& stream) noexcept {
    InflatedAhead& kept = t_inflated_ahead;
    if (kept.stream == nullptr) {
        return std::nullopt;
    }
    std::optional<Bytes> taken;
    if (kept.stream == &stream && kept.data == stream.content.data() && kept.size == stream.content.size()) {
        taken.emplace(std::move(kept.inflated));
    }
    drop_inflated_ahead();
    return taken;
}

void detail::drop_inflated_ahead() noexcept {
    InflatedAhead& kept = t_inflated_ahead;
    kept.stream = nullptr;
    kept.data = nullptr;
    kept.size = 0;
    Bytes().swap(kept.inflated);
}

namespace {

PdfResult<ObjectStreamMembers> expand_members(const Stream& stream, const LimitBudgetHandle& budget,
                                              std::optional<std::uint64_t> pending) {
    budget->raise_input_length(stream.content.size());
    std::optional<Bytes> inflated = detail::take_inflated_ahead(stream);
    auto result = [&]() -> PdfResult<ObjectStreamMembers> {
        // The decoded data lives only while the members are parsed; the stream keeps its data as held.
        // Data without usable filter names is read as it is (as the decoder answers it).
        const auto names = stream_filters(stream);
        if (!names || names->empty()) {
            return expand_decoded(stream.dict, stream.content, budget, pending);
        }
        auto decoded = inflated && names->size() == 1 && names->front() == "FlateDecode"
                           ? filters::decode_inflated_flate(stream, std::move(*inflated), budget)
                           : decode_stream_filters(stream, budget);
        inflated.reset();
        if (!decoded) {
            return std::unexpected(std::move(decoded.error()));
        }
        return expand_decoded(stream.dict, *decoded, budget, pending);
    }();
    if (!result && !is_limit_refusal(result.error())) {
        record_limit_note(*budget, kLimitObjectStreamUnreadable);
    }
    return result;
}

} // namespace

PdfResult<ObjectStreamMembers> expand_object_stream(const Stream& stream, const LimitBudgetHandle& budget) {
    return expand_members(stream, budget, std::nullopt);
}

PdfResult<ObjectStreamMembers> detail::expand_object_stream_pending(const Stream& stream,
                                                                    const LimitBudgetHandle& budget,
                                                                    std::uint64_t listed_as) {
    return expand_members(stream, budget, listed_as);
}

PdfResult<ObjectStreamMembers> expand_object_stream_default(const Stream& stream) {
    return expand_object_stream(stream, new_limit_budget(LimitSettings{}));
}

std::optional<ObjectStreamMember> parse_object_stream_member(ByteView input) {
    if (!reserve_element()) {
        return std::nullopt;
    }
    auto parsed = parse_direct_object(input, kObjectStreamMemberAllowance);
    if (!parsed) {
        return std::nullopt;
    }
    const ByteView rest = skip_space(parsed->rest);
    return ObjectStreamMember{std::move(parsed->value), input.size() - rest.size(),
                              input.size() - parsed->rest.size()};
}

std::uint64_t object_heap_bytes(const PdfObject& object) {
    // Iterative walk: values built in memory may nest deeper than parsed ones. Every member of every
    // object stream is measured, so the walk's stack is kept per thread rather than allocated each time
    // (the walk calls nothing that measures again); a stack that grew large is given back afterwards.
    constexpr std::size_t kKeptPending = 4096;
    thread_local std::vector<const PdfObject*> pending;
    struct GiveBackLarge {
        std::vector<const PdfObject*>& stack;
        ~GiveBackLarge() {
            stack.clear();
            if (stack.capacity() > kKeptPending) std::vector<const PdfObject*>().swap(stack);
        }
    } give_back{pending};
    pending.push_back(&object);
    std::uint64_t total = 0;
    const auto add = [&total](std::uint64_t n) { total = n > UINT64_MAX - total ? UINT64_MAX : total + n; };
    const auto add_dictionary = [&](const Dictionary& dict) {
        for (const auto& [key, value] : dict) {
            add(key.size());
            add(32);
            pending.push_back(&value);
        }
    };
    while (!pending.empty()) {
        const PdfObject* current = pending.back();
        pending.pop_back();
        if (auto name = current->as_name()) {
            add(name->size());
        } else if (const PdfString* string = current->as_string()) {
            add(string->bytes.size());
        } else if (const Array* array = current->as_array()) {
            for (const PdfObject& element : *array) {
                pending.push_back(&element);
            }
        } else if (const Dictionary* dict = current->as_dictionary()) {
            add_dictionary(*dict);
        } else if (const Stream* stream = current->as_stream()) {
            add_dictionary(stream->dict);
            add(stream->content.size());
        }
    }
    return total;
}

} // namespace saprel
