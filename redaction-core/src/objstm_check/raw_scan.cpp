/*
 * Walks raw PDF syntax without building objects, to find whether an expected object header stands
 * at an offset and what a stream dictionary gives as its length. scan_dictionary and skip_value
 * call each other to step over nested values, passing the depth down to bound the recursion, and a
 * visitor sees the outer dictionary's keys on the way. length_key_visitor supplies such a visitor,
 * which writes its finding into the caller's LengthEntry. Functions that take a position by
 * reference move it only on success, so a caller can try another reading from the same place.
 */
#include "raw_scan.hpp"

#include <limits>

#include "base/hex.hpp"
#include "redaction_core/inflate/raw_value.hpp"
#include "saprel/char_class.hpp"
#include "saprel/parser.hpp"
#include "saprel/scan_work.hpp"

namespace redaction_core::objstm_check {

namespace {

// The end of the view counts as a boundary, so a token that is the last thing in the file still
// ends.
bool ends_token(std::string_view view, std::uint64_t position) {
    return position >= view.size() || saprel::is_pdf_token_boundary(view[position]);
}

std::uint64_t skip_space_and_comments(std::string_view view, std::uint64_t position) {
    inflate::RawCursor cursor{view, position};
    inflate::skip_space(cursor);
    return cursor.position;
}

std::uint64_t token_end(std::string_view view, std::uint64_t position) {
    while (position < view.size() && !saprel::is_pdf_token_boundary(view[position]))
        ++position;
    return position;
}

// After "G R" following a number (white space and comments before each), or none.
std::optional<std::uint64_t> reference_tail_end(std::string_view view, std::uint64_t position,
                                                std::optional<std::uint64_t>* generation = nullptr) {
    std::uint64_t p = skip_space_and_comments(view, position);
    const auto gen = read_decimal(view, p);
    if (!gen) return std::nullopt;
    p = skip_space_and_comments(view, p);
    // The R must be a whole token: after a 5, " 0 R/Next" completes a reference but " 0 RG" does
    // not.
    if (p >= view.size() || view[p] != 'R' || !ends_token(view, p + 1)) return std::nullopt;
    if (generation != nullptr) *generation = gen;
    return p + 1;
}

// Makes different spellings of a key compare equal: in "L#65ngth" the escape gives 6 * 16 + 5 =
// 101, the letter e, hence "Length". A "#" without two hex digits after it is copied as it stands.
std::string decode_key(std::string_view key) {
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '#' && i + 2 < key.size() && kivora_base::hex_digit_value(key[i + 1]) >= 0 &&
            kivora_base::hex_digit_value(key[i + 2]) >= 0) {
            out.push_back(static_cast<char>(kivora_base::hex_digit_value(key[i + 1]) * 16 +
                                            kivora_base::hex_digit_value(key[i + 2])));
            i += 2;
        } else {
            out.push_back(key[i]);
        }
    }
    return out;
}

} // namespace

std::optional<std::uint64_t> read_decimal(std::string_view view, std::uint64_t& position) {
    std::uint64_t p = position;
    std::uint64_t value = 0;
    while (p < view.size() && saprel::is_ascii_digit(view[p])) {
        // Ten digits give at most 9999999999, which fits in 64 bits, so the multiplication below
        // cannot overflow.
        if (p - position == 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(view[p] - '0');
        ++p;
    }
    if (p == position) return std::nullopt;
    position = p;
    return value;
}

bool scan_dictionary(std::string_view view, std::uint64_t& position, unsigned depth,
                     const DictionaryVisitor& visit) {
    // substr throws when its start lies past the end, so the position is clamped first; one beyond
    // the view then gives an empty slice and a plain false.
    if (view.substr(std::min<std::uint64_t>(position, view.size())).substr(0, 2) != "<<") return false;
    std::uint64_t p = position + 2;
    for (;;) {
        p = skip_space_and_comments(view, p);
        if (p >= view.size()) return false;
        if (view.substr(p, 2) == ">>") {
            position = p + 2;
            return true;
        }
        if (view[p] != '/') return false;
        const std::uint64_t key_end = token_end(view, p + 1);
        const std::string_view key = view.substr(p + 1, key_end - p - 1);
        p = skip_space_and_comments(view, key_end);
        const std::uint64_t value_start = p;
        if (!skip_value(view, p, depth)) return false;
        // The visitor runs before the closing ">>" has been found. A false result can follow calls
        // already made, so what a visitor recorded describes a whole dictionary only when the scan
        // returns true.
        if (visit) visit(key, value_start);
    }
}

bool skip_value(std::string_view view, std::uint64_t& position, unsigned depth) {
    if (depth > kMaxSkipDepth || position >= view.size()) return false;
    std::uint64_t p = position;
    switch (view[p]) {
    case '[':
        ++p;
        for (;;) {
            p = skip_space_and_comments(view, p);
            if (p >= view.size()) return false;
            if (view[p] == ']') {
                position = p + 1;
                return true;
            }
            if (!skip_value(view, p, depth + 1)) return false;
        }
    case '/':
        position = token_end(view, p + 1);
        return true;
    case '<': {
        // This test must come before the search for a single ">", which would otherwise take a
        // dictionary for a hex string.
        if (view.substr(p, 2) == "<<") return scan_dictionary(view, position, depth + 1, {});
        const std::size_t close = view.find('>', p + 1);
        if (close == std::string_view::npos) return false;
        position = close + 1;
        return true;
    }
    case '(': {
        const std::uint64_t start = p;
        std::uint64_t nesting = 0;
        for (; p < view.size(); ++p) {
            // A backslash hides the next byte, so an escaped parenthesis does not change the
            // nesting. In "(a(b)c)" the count goes 1, 2, 1, 0 and the string ends at the last
            // byte.
            if (view[p] == '\\') {
                ++p;
            } else if (view[p] == '(') {
                ++nesting;
            } else if (view[p] == ')' && --nesting == 0) {
                position = p + 1;
                return true;
            }
        }
        // The search has run to the end of the view, so the number of bytes from the opening
        // parenthesis onwards is reported as its cost.
        saprel::count_unclosed_string(view.size() - start);
        return false;
    }
    case ')':
    case '%':
    case '>':
    case ']':
    case '{':
    case '}':
        return false;
    default: {
        const std::uint64_t end = token_end(view, p);
        // Nothing was consumed: the byte is a boundary, such as white space, which callers skip
        // beforehand. Failing here also keeps the array loop from standing still.
        if (end == p) return false;
        bool digits_only = true;
        for (std::uint64_t i = p; i < end; ++i)
            digits_only = digits_only && saprel::is_ascii_digit(view[i]);
        position = end;
        // A whole number may open a reference. "12 0 R" is passed over as one value; in "[12 0 5]"
        // no R follows, so only 12 is. Without this look ahead, a dictionary scan would meet the 0
        // where it needs a key.
        if (digits_only) {
            if (const auto tail = reference_tail_end(view, end)) position = *tail;
        }
        return true;
    }
    }
}

DictionaryVisitor length_key_visitor(std::string_view view, LengthEntry& entry) {
    // The entry is held by reference and the view does not own its bytes, so both the entry and
    // the bytes must outlive the visitor. Each matching key overwrites the entry, which is why the
    // last one wins.
    return [view, &entry](std::string_view key, std::uint64_t value_start) {
        if (decode_key(key) != "Length") return;
        std::uint64_t p = value_start;
        const auto number = read_decimal(view, p);
        // The number must fill its token: "12.5" reads as 12 but stops at the point, so it is
        // unusable rather than 12.
        if (!number || !ends_token(view, p)) {
            entry = LengthEntry{LengthEntry::Kind::Unusable};
            return;
        }
        std::optional<std::uint64_t> generation;
        if (reference_tail_end(view, p, &generation)) {
            // The range is checked before the casts, which would silently cut the value down:
            // 4294967296 has only ten digits, yet would become object 0.
            if (*number > std::numeric_limits<std::uint32_t>::max() ||
                *generation > std::numeric_limits<std::uint16_t>::max()) {
                entry = LengthEntry{LengthEntry::Kind::Unusable};
            } else {
                entry = LengthEntry{LengthEntry::Kind::Reference, 0, static_cast<std::uint32_t>(*number),
                                    static_cast<std::uint16_t>(*generation)};
            }
            return;
        }
        entry = LengthEntry{LengthEntry::Kind::Direct, *number};
    };
}

std::optional<std::uint64_t> object_header_end(std::string_view view, std::uint64_t offset,
                                               std::uint32_t number, std::uint16_t generation) {
    if (offset >= view.size()) return std::nullopt;
    std::uint64_t p = skip_space_and_comments(view, offset);
    // At least one byte of white space or comment between the parts, skipped whole.
    const auto separated = [&view](std::uint64_t& position) {
        const std::uint64_t after = skip_space_and_comments(view, position);
        if (after == position) return false;
        position = after;
        return true;
    };
    // An empty result compares unequal to every number, so a missing number fails just like a
    // wrong one.
    if (read_decimal(view, p) != number || !separated(p)) return std::nullopt;
    if (read_decimal(view, p) != generation || !separated(p)) return std::nullopt;
    if (view.substr(p, 3) != "obj") return std::nullopt;
    p += 3;
    if (p < view.size()) {
        const char c = view[p];
        // A letter or digit here would make a longer word, as in "object". "obj<<" and an "obj" at
        // the very end are accepted.
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return std::nullopt;
    }
    return p;
}

std::optional<std::uint64_t> skip_line_end(std::string_view view, std::uint64_t position) {
    // The pair is tried before a lone CR; otherwise its LF would be left over as the first byte
    // after the line end.
    if (view.substr(std::min<std::uint64_t>(position, view.size()), 2) == "\r\n") return position + 2;
    if (position < view.size() && (view[position] == '\n' || view[position] == '\r')) return position + 1;
    return std::nullopt;
}

} // namespace redaction_core::objstm_check
