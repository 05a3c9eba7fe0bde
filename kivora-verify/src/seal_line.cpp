#include "seal_line.hpp"

#include "base/utf.hpp"
#include "kivora_seal/byte_search.hpp"

namespace kivora_verify {

std::vector<std::string_view> split_seal_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size();) {
        const kivora_base::Utf8Char c = kivora_base::decode_utf8_char(line, i);
        const bool space = c.valid && kivora_base::is_unicode_white_space(c.code_point);
        if (space && in_word) words.push_back(line.substr(start, i - start));
        if (!space && !in_word) start = i;
        in_word = !space;
        i += c.length;
    }
    if (in_word) words.push_back(line.substr(start));
    return words;
}

std::optional<SealLineSpot> find_seal_line(std::span<const std::uint8_t> file, std::string_view marker) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const std::size_t at = kivora_seal::find_last(text, marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at + marker.size());
    // A PDF reader ends the comment at the first CR or LF: whatever follows a lone CR is file syntax
    // (objects, a cross-reference section) and so is never part of the line.
    const std::size_t eol = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, eol);
    const std::string_view after = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol);
    if (line.empty() || !kivora_base::utf8_is_valid(line)) return std::nullopt;
    return SealLineSpot{at, line, after.empty() || after == "\n" || after == "\r\n"};
}

} // namespace kivora_verify
