#include "redaction_core/inspect/shown_strings.hpp"

#include <cstdint>

#include "saprel/char_class.hpp"
#include "saprel/parser.hpp"

namespace redaction_core::inspect {
namespace {

bool shows_text(std::string_view op) {
    return op == "Tj" || op == "'" || op == "\"" || op == "TJ";
}

} // namespace

std::optional<std::vector<ShownString>> shown_strings(std::string_view content) {
    const saprel::ByteView all = saprel::as_bytes(content);
    std::vector<ShownString> shown;
    std::vector<ShownString> operands; // the strings since the last operator, in arrays at any depth
    std::string open;                  // the open arrays, dictionaries and procedures: '[', '<', '{'
    std::size_t dictionaries = 0;      // how many of them are dictionaries
    std::size_t at = 0;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(content[k]); };
    while (at < content.size()) {
        const std::uint8_t c = byte(at);
        if (saprel::is_pdf_white_space(c)) {
            ++at;
        } else if (c == '%') {
            while (at < content.size() && byte(at) != '\n' && byte(at) != '\r')
                ++at;
        } else if (c == '(' || (c == '<' && (at + 1 >= content.size() || byte(at + 1) != '<'))) {
            const saprel::ByteView rest = all.subspan(at);
            auto parsed = c == '(' ? saprel::parse_literal_string(rest) : saprel::parse_hex_string(rest);
            if (!parsed) return std::nullopt;
            const std::size_t end = content.size() - parsed->rest.size();
            // A string inside a dictionary is a value no text-showing operator draws, whatever follows
            // (and a repeated key keeps only one of its values to readers).
            if (dictionaries == 0) operands.push_back(ShownString{at, end, std::move(parsed->value)});
            at = end;
        } else if (c == '<' || c == '[' || c == '{') {
            open.push_back(static_cast<char>(c));
            if (c == '<') ++dictionaries;
            at += c == '<' ? 2 : 1;
        } else if (c == '>' || c == ']' || c == '}') {
            const char opener = c == '>' ? '<' : c == ']' ? '[' : '{';
            if (open.empty() || open.back() != opener ||
                (c == '>' && (at + 1 >= content.size() || byte(at + 1) != '>')))
                return std::nullopt;
            open.pop_back();
            if (c == '>') --dictionaries;
            at += c == '>' ? 2 : 1;
        } else if (c == '/') {
            ++at;
            while (at < content.size() && saprel::is_pdf_regular(byte(at)))
                ++at;
        } else if (c == ')') {
            return std::nullopt;
        } else {
            const std::size_t start = at;
            while (at < content.size() && saprel::is_pdf_regular(byte(at)))
                ++at;
            const std::string_view token = content.substr(start, at - start);
            const bool number = token.find_first_not_of("0123456789+-.") == std::string_view::npos;
            if (number || token == "true" || token == "false" || token == "null") continue;
            if (!open.empty()) continue; // a keyword inside an array or dictionary is an operand to readers
            // Inline image data is not tokens: what it holds cannot be placed.
            if (token == "BI" || token == "ID") return std::nullopt;
            if (shows_text(token))
                for (ShownString& s : operands)
                    shown.push_back(std::move(s));
            operands.clear();
        }
    }
    if (!open.empty()) return std::nullopt;
    return shown;
}

} // namespace redaction_core::inspect
