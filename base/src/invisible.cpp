/*
 * Finds and removes invisible Unicode characters in UTF-8 text. One walk splits the input into
 * runs to keep and runs to drop; fold_invisible also records where each kept byte came from and
 * where something was removed, while fold_invisible_text keeps only the text. Bytes that are not
 * valid UTF-8 never count as invisible, so they stay as they are.
 */
#include "base/invisible.hpp"

#include "base/utf.hpp"

#include <unicode/uchar.h>

namespace kivora_base {

bool is_invisible_character(char32_t code_point) {
    const auto c = static_cast<UChar32>(code_point);
    return u_charType(c) == U_FORMAT_CHAR || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

namespace {

// Calls keep(offset, length) for every run of bytes to keep and drop() after each run of invisible
// characters, in input order.
template <class Keep, class Drop> void walk_invisible(std::string_view input, Keep&& keep, Drop&& drop) {
    std::size_t i = 0;
    std::size_t kept_from = 0;
    // Neighbouring invisible characters form one run, so drop() comes once for them all. "a",
    // U+200B, "b" gives keep(0, 1), drop(), keep(4, 1), since U+200B takes three bytes.
    bool dropping = false;
    while (i < input.size()) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (byte < 0x80) {
            // No ASCII character is a format character or default-ignorable.
            if (dropping) {
                drop();
                dropping = false;
                kept_from = i;
            }
            ++i;
            continue;
        }
        const Utf8Char ch = decode_utf8_char(input, i);
        const bool invisible = ch.valid && is_invisible_character(ch.code_point);
        if (invisible && !dropping) {
            // The run is empty when the input starts with an invisible character.
            keep(kept_from, i - kept_from);
            dropping = true;
        } else if (!invisible && dropping) {
            drop();
            dropping = false;
            kept_from = i;
        }
        i += ch.length;
    }
    if (dropping)
        drop();
    else
        keep(kept_from, input.size() - kept_from);
}

} // namespace

bool has_invisible_characters(std::string_view input) {
    for (std::size_t i = 0; i < input.size();) {
        if (static_cast<unsigned char>(input[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char ch = decode_utf8_char(input, i);
        if (ch.valid && is_invisible_character(ch.code_point)) return true;
        i += ch.length;
    }
    return false;
}

FoldedText fold_invisible(std::string_view input) {
    FoldedText out;
    out.folded.reserve(input.size());
    out.offsets.reserve(input.size());
    walk_invisible(
        input,
        [&](std::size_t from, std::size_t length) {
            out.folded.append(input.substr(from, length));
            // offsets has one entry per byte of folded, so a hit in the folded text can be traced
            // to the input: "a", U+200B, "b" folds to "ab" with offsets 0 and 4 and a seam at 1.
            const std::size_t at = out.offsets.size();
            out.offsets.resize(at + length);
            for (std::size_t k = 0; k < length; ++k)
                out.offsets[at + k] = from + k;
        },
        [&] { out.seams.push_back(out.folded.size()); });
    return out;
}

std::string fold_invisible_text(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    walk_invisible(
        input, [&](std::size_t from, std::size_t length) { out.append(input.substr(from, length)); }, [] {});
    return out;
}

} // namespace kivora_base
