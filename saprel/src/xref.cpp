// Cross-reference sections (classic tables and cross-reference streams) and their /Prev chain.

#include "saprel/xref.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>

#include "saprel/object_stream.hpp"
#include "sorted_pairs.hpp"

namespace saprel {
namespace {

// A read position over the buffer for the classic-table grammar.
struct Cursor {
    ByteView data;
    std::size_t pos = 0;

    bool at_end() const { return pos >= data.size(); }
    bool peek(std::uint8_t b) const { return pos < data.size() && data[pos] == b; }
    bool literal(std::string_view text) {
        if (data.size() - pos < text.size() ||
            std::string_view(reinterpret_cast<const char*>(data.data() + pos), text.size()) != text) {
            return false;
        }
        pos += text.size();
        return true;
    }
    // CR LF, LF or CR.
    bool eol() { return literal("\r\n") || literal("\n") || literal("\r"); }
    bool optional_space() {
        if (peek(' ')) {
            ++pos;
        }
        return true;
    }
    // One or more decimal digits whose value is at most `max`; nothing consumed on a mismatch.
    std::optional<std::uint64_t> digits(std::uint64_t max) {
        std::size_t p = pos;
        std::uint64_t value = 0;
        while (p < data.size() && data[p] >= '0' && data[p] <= '9') {
            const std::uint64_t d = data[p] - '0';
            if (value > (max - d) / 10) {
                return std::nullopt;
            }
            value = value * 10 + d;
            ++p;
        }
        if (p == pos) {
            return std::nullopt;
        }
        pos = p;
        return value;
    }
};

// Subsection header: first number (u64), one space, count (u32), at most one space, an end of line.
std::optional<std::uint64_t> subsection_header(Cursor& c) {
    Cursor t = c;
    auto first = t.digits(UINT64_MAX);
    if (!first || !t.literal(" ") || !t.digits(UINT32_MAX) || !t.optional_space() || !t.eol()) {
        return std::nullopt;
    }
    c = t;
    return first;
}

struct EntryLine {
    std::uint32_t offset;
    std::uint32_t generation;
    bool in_use;
};

// offset, one space, generation, one space, n or f, then " \r", " \n", "\r\n", "\n\n" or "\r\r" (20-byte
// rows), or a lone "\n" or "\r" (19-byte rows, which qpdf, poppler and MuPDF read alike).
std::optional<EntryLine> entry_line(Cursor& c) {
    Cursor t = c;
    auto offset = t.digits(UINT32_MAX);
    if (!offset || !t.literal(" ")) {
        return std::nullopt;
    }
    auto generation = t.digits(UINT32_MAX);
    if (!generation || !t.literal(" ")) {
        return std::nullopt;
    }
    bool in_use = false;
    if (t.literal("n")) {
        in_use = true;
    } else if (!t.literal("f")) {
        return std::nullopt;
    }
    if (!t.literal(" \r") && !t.literal(" \n") && !t.literal("\r\n") && !t.literal("\n\n") &&
        !t.literal("\r\r") && !t.literal("\n") && !t.literal("\r")) {
        return std::nullopt;
    }
    c = t;
    return EntryLine{static_cast<std::uint32_t>(*offset), static_cast<std::uint32_t>(*generation), in_use};
}

enum class ClassicOutcome { Section, NotATable, InvalidTrailer };

struct ClassicResult {
    ClassicOutcome outcome = ClassicOutcome::NotATable;
    XrefSection section;
};

ClassicResult read_classic_table(ByteView input) {
    ClassicResult result;
    Cursor c{input, 0};
    if (!c.literal("xref") || !c.optional_space() || !c.eol()) {
        return result;
    }
    XrefTable& table = result.section.table;
    table.kind = XrefKind::CrossReferenceTable;
    bool any_subsection = false;
    while (auto first = subsection_header(c)) {
        any_subsection = true;
        std::uint32_t number = static_cast<std::uint32_t>(*first);
        while (auto line = entry_line(c)) {
            if (line->in_use && line->generation <= 65535) {
                table.entries.append_unordered(
                    number, XrefNormal{line->offset, static_cast<std::uint16_t>(line->generation)});
            }
            ++number; // wraps at 2^32
        }
    }
    table.entries.finish_appending();
    if (!any_subsection) {
        return result;
    }
    ByteView rest = skip_space(input.subspan(c.pos));
    if (!as_text(rest).starts_with("trailer")) {
        return result;
    }
    rest = skip_space(rest.subspan(7));
    auto dict = parse_dictionary(rest, kObjectNestingAllowance);
    if (!dict) {
        // A trailer that fails without a second chance (nested too deeply) ends as InvalidTrailer; the
        // stream attempt gives the same answer for text that starts with "xref".
        result.outcome =
            dict.error() == ParseFailure::Fatal ? ClassicOutcome::InvalidTrailer : ClassicOutcome::NotATable;
        return result;
    }
    const PdfObject* size = dict->value.find("Size");
    if (size == nullptr || !size->as_integer()) {
        result.outcome = ClassicOutcome::InvalidTrailer;
        return result;
    }
    result.section.trailer = std::move(dict->value);
    result.outcome = ClassicOutcome::Section;
    return result;
}

PdfError parse_error(ParseError kind) {
    return PdfError::Parse{kind};
}

// What the budget takes for each entry a cross-reference stream adds to its table.
constexpr std::uint64_t kStreamEntryCost = 64;

// How many entries of a cross-reference stream's data the table will keep (types 1 and 2; with no type
// field, every entry), read ahead from the type fields alone so that the table is sized once. Never more
// than the budget lets the section charge, nor than the data holds.
std::size_t count_kept_entries(ByteView data, const std::vector<std::int64_t>& index, std::uint64_t type_width,
                               std::uint64_t entry_width, const LimitBudget& budget) {
    std::uint64_t listed = 0;
    for (std::size_t i = 0; i + 1 < index.size(); i += 2) {
        if (index[i + 1] > 0) listed = std::min<std::uint64_t>(listed + static_cast<std::uint64_t>(index[i + 1]), UINT32_MAX);
    }
    const std::uint64_t entries = std::min<std::uint64_t>(listed, data.size() / entry_width);
    std::uint64_t kept = entries;
    if (type_width != 0) {
        kept = 0;
        for (std::uint64_t k = 0; k < entries; ++k) {
            const std::size_t at = static_cast<std::size_t>(k * entry_width);
            std::uint64_t type = 0;
            for (std::uint64_t b = 0; b < type_width && type <= 2; ++b) {
                type = (type << 8) | data[at + static_cast<std::size_t>(b)];
            }
            kept += type == 1 || type == 2;
        }
    }
    const std::uint64_t affordable = budget.remaining_object_bytes.load(std::memory_order_relaxed) / kStreamEntryCost;
    return static_cast<std::size_t>(std::min(kept, affordable));
}

PdfResult<XrefSection> read_xref_stream(ByteView input, const LoadContext& context) {
    SeenSet seen;
    auto parsed = parse_indirect_object(input, 0, std::nullopt, context, seen);
    if (!parsed) {
        return std::unexpected(parse_error(ParseError::InvalidTrailer));
    }
    Stream* stream = parsed->object.as_stream();
    if (stream == nullptr) {
        return std::unexpected(parse_error(ParseError::InvalidXref));
    }
    LimitBudget& budget = *context.budget;
    if (stream->dict.contains("Filter")) {
        auto decoded = decode_stream_in_place(*stream, context.budget);
        if (!decoded) {
            const auto* decompress = decoded.error().get<PdfError::Decompress>();
            if (decompress != nullptr && decompress->error.kind == DecompressError::Kind::LimitExceeded) {
                return std::unexpected(std::move(decoded.error()));
            }
            record_limit_note(budget, kLimitXrefStreamUndecodable);
            return std::unexpected(limit_exceeded_error(kLimitXrefStreamUndecodable));
        }
    }
    const PdfObject* size_value = stream->dict.find("Size");
    if (size_value == nullptr || !size_value->as_integer()) {
        return std::unexpected(parse_error(ParseError::InvalidXref));
    }
    const std::int64_t declared_size = *size_value->as_integer();

    XrefSection section;
    XrefTable& table = section.table;
    table.size = static_cast<std::uint32_t>(declared_size);
    table.kind = XrefKind::CrossReferenceStream;

    std::vector<std::int64_t> index;
    if (auto listed = parse_integer_array(stream->dict, "Index")) {
        index = std::move(*listed);
    } else {
        index = {0, declared_size};
    }

    const ByteView data(stream->content);
    auto widths = parse_integer_array(stream->dict, "W");
    const auto usable_width = [&](std::int64_t w) {
        return w >= 0 && static_cast<std::uint64_t>(w) <= data.size();
    };
    if (!widths || widths->size() < 3 || !usable_width((*widths)[0]) || !usable_width((*widths)[1]) ||
        !usable_width((*widths)[2]) || ((*widths)[0] == 0 && (*widths)[1] == 0 && (*widths)[2] == 0)) {
        record_limit_note(budget, kLimitXrefWidths);
        return std::unexpected(limit_exceeded_error(kLimitXrefWidths));
    }
    const std::uint64_t w0 = static_cast<std::uint64_t>((*widths)[0]);
    const std::uint64_t w1 = static_cast<std::uint64_t>((*widths)[1]);
    const std::uint64_t w2 = static_cast<std::uint64_t>((*widths)[2]);

    table.entries.reserve(count_kept_entries(data, index, w0, w0 + w1 + w2, budget));
    XrefFieldCursor cursor{data, 0};
    for (std::size_t i = 0; i + 1 < index.size(); i += 2) {
        const std::int64_t start = index[i];
        const std::int64_t count = index[i + 1];
        if (count <= 0) {
            continue;
        }
        std::uint32_t number = static_cast<std::uint32_t>(start);
        // Every entry reads at least one byte, so the data length bounds the loop whatever the count.
        for (std::int64_t n = 0; n < count; ++n, ++number) {
            std::uint32_t type = 1;
            if (w0 != 0) {
                auto t = read_xref_field(cursor, w0, budget);
                if (!t) {
                    return std::unexpected(std::move(t.error()));
                }
                type = *t;
            }
            auto f1 = read_xref_field(cursor, w1, budget);
            if (!f1) {
                return std::unexpected(std::move(f1.error()));
            }
            auto f2 = read_xref_field(cursor, w2, budget);
            if (!f2) {
                return std::unexpected(std::move(f2.error()));
            }
            if (type != 1 && type != 2) {
                continue;
            }
            if (auto reserved = reserve_object_bytes(context.budget, kStreamEntryCost); !reserved) {
                return std::unexpected(std::move(reserved.error()));
            }
            const auto low16 = static_cast<std::uint16_t>(*f2 & 0xFFFFu);
            if (type == 1) {
                table.entries.append_unordered(number, XrefNormal{*f1, low16});
            } else {
                table.entries.append_unordered(number, XrefCompressed{*f1, low16});
            }
            const std::uint32_t after = number == UINT32_MAX ? UINT32_MAX : number + 1;
            table.size = std::max(table.size, after);
        }
    }
    table.entries.finish_appending();

    dict_remove(stream->dict, "Length");
    dict_remove(stream->dict, "W");
    dict_remove(stream->dict, "Index");
    section.trailer = std::move(stream->dict);
    return section;
}

} // namespace

XrefEntries::const_iterator XrefEntries::lower_bound(std::uint32_t number) const {
    return detail::lower_bound_key(items_, number);
}

XrefEntries::iterator XrefEntries::lower_bound(std::uint32_t number) {
    return detail::lower_bound_key(items_, number);
}

XrefEntries::const_iterator XrefEntries::find(std::uint32_t number) const {
    return detail::find_key(items_, number);
}

XrefEntries::iterator XrefEntries::find(std::uint32_t number) {
    return detail::find_key(items_, number);
}

const XrefEntry& XrefEntries::at(std::uint32_t number) const {
    const auto it = find(number);
    if (it == items_.end()) throw std::out_of_range("no cross-reference entry for object " + std::to_string(number));
    return it->second;
}

XrefEntry& XrefEntries::at(std::uint32_t number) {
    const auto it = find(number);
    if (it == items_.end()) throw std::out_of_range("no cross-reference entry for object " + std::to_string(number));
    return it->second;
}

XrefEntry& XrefEntries::operator[](std::uint32_t number) {
    return try_emplace(number, XrefFree{}).first->second;
}

std::pair<XrefEntries::iterator, bool> XrefEntries::try_emplace(std::uint32_t number, XrefEntry entry) {
    if (items_.empty() || items_.back().first < number) {
        items_.emplace_back(number, entry);
        return {items_.end() - 1, true};
    }
    const auto it = lower_bound(number);
    if (it != items_.end() && it->first == number) return {it, false};
    return {items_.insert(it, value_type{number, entry}), true};
}

std::pair<XrefEntries::iterator, bool> XrefEntries::insert_or_assign(std::uint32_t number, XrefEntry entry) {
    auto [it, inserted] = try_emplace(number, entry);
    if (!inserted) it->second = entry;
    return {it, inserted};
}

std::size_t XrefEntries::erase(std::uint32_t number) {
    const auto it = find(number);
    if (it == items_.end()) return 0;
    items_.erase(it);
    return 1;
}

void XrefEntries::append_unordered(std::uint32_t number, XrefEntry entry) {
    items_.emplace_back(number, entry);
}

void XrefEntries::finish_appending() {
    detail::order_keeping_last(items_);
}

void XrefEntries::merge_missing(const XrefEntries& older) {
    std::vector<value_type> merged;
    merged.reserve(items_.size() + older.items_.size());
    auto a = items_.begin();
    auto b = older.items_.begin();
    while (a != items_.end() || b != older.items_.end()) {
        if (b == older.items_.end() || (a != items_.end() && a->first <= b->first)) {
            if (b != older.items_.end() && a->first == b->first) ++b;
            merged.push_back(*a++);
        } else {
            merged.push_back(*b++);
        }
    }
    items_ = std::move(merged);
}

void xref_insert(XrefTable& table, std::uint32_t number, XrefEntry entry) {
    table.entries.insert_or_assign(number, entry);
}

void xref_merge(XrefTable& newer, const XrefTable& older) {
    newer.entries.merge_missing(older.entries);
}

PdfResult<std::uint32_t> read_xref_field(XrefFieldCursor& cursor, std::uint64_t width, LimitBudget& budget) {
    const std::size_t left = cursor.data.size() - std::min(cursor.position, cursor.data.size());
    if (width > left) {
        cursor.position = cursor.data.size();
        return std::unexpected(PdfError::IO{EIO, "failed to fill whole buffer"});
    }
    std::uint32_t value = 0;
    for (std::uint64_t i = 0; i < width; ++i) {
        if (value > 16777215u) {
            record_limit_note(budget, kLimitXrefField32);
            return std::unexpected(limit_exceeded_error(kLimitXrefField32));
        }
        value = value * 256u + cursor.data[cursor.position++];
    }
    return value;
}

PdfResult<std::vector<std::int64_t>> parse_integer_array(const Dictionary& dict, std::string_view key) {
    auto found = dict_get(dict, key);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    const PdfObject* value = *found;
    const Array* array = value->as_array();
    if (array == nullptr) {
        return std::unexpected(PdfError::ObjectType{"Array", object_kind_name(*value)});
    }
    std::vector<std::int64_t> out;
    out.reserve(array->size());
    for (const PdfObject& element : *array) {
        auto n = element.as_integer();
        if (!n) {
            return std::unexpected(PdfError::ObjectType{"Integer", object_kind_name(element)});
        }
        out.push_back(*n);
    }
    return out;
}

PdfResult<XrefSection> read_xref_section(ByteView buffer, std::uint64_t position,
                                         const LoadContext& context) {
    const ByteView input =
        position <= buffer.size() ? buffer.subspan(static_cast<std::size_t>(position)) : ByteView{};
    ClassicResult classic = read_classic_table(input);
    switch (classic.outcome) {
    case ClassicOutcome::Section:
        return std::move(classic.section);
    case ClassicOutcome::InvalidTrailer:
        return std::unexpected(parse_error(ParseError::InvalidTrailer));
    case ClassicOutcome::NotATable:
        break;
    }
    return read_xref_stream(input, context);
}

PdfResult<XrefSection> read_xref_chain(std::uint64_t startxref, const LoadContext& context) {
    auto first = read_xref_section(context.buffer, startxref, context);
    if (!first) {
        return first;
    }
    XrefSection result = std::move(*first);
    XrefTable& table = result.table;
    Dictionary& trailer = result.trailer;
    const std::uint64_t length = context.buffer.size();

    std::optional<PdfObject> prev = dict_remove(trailer, "Prev");
    std::set<std::int64_t> followed;
    while (prev) {
        const auto p = prev->as_integer();
        if (!p || !followed.insert(*p).second) {
            break;
        }
        if (*p < 0 || static_cast<std::uint64_t>(*p) > length) {
            return std::unexpected(PdfError::Xref{XrefError::PrevStart});
        }
        auto older = read_xref_section(context.buffer, static_cast<std::uint64_t>(*p), context);
        if (!older) {
            return std::unexpected(std::move(older.error()));
        }
        xref_merge(table, older->table);
        if (auto xref_stm = dict_remove(trailer, "XRefStm")) {
            if (auto x = xref_stm->as_integer()) {
                if (*x < 0 || static_cast<std::uint64_t>(*x) > length) {
                    return std::unexpected(PdfError::Xref{XrefError::StreamStart});
                }
                auto hybrid = read_xref_section(context.buffer, static_cast<std::uint64_t>(*x), context);
                if (!hybrid) {
                    return std::unexpected(std::move(hybrid.error()));
                }
                xref_merge(table, hybrid->table);
            }
        }
        prev.reset();
        if (const PdfObject* next = older->trailer.find("Prev")) {
            prev = *next;
        }
    }

    if (table.entries.empty()) {
        table.size = 1;
    } else {
        const std::uint32_t largest = table.entries.rbegin()->first;
        if (largest == UINT32_MAX) {
            return std::unexpected(parse_error(ParseError::InvalidXref));
        }
        table.size = largest + 1;
    }
    table.entries.shrink_to_fit();
    return result;
}

} // namespace saprel
