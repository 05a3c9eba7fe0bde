/*
 * Formats numbers and byte strings for PDF content and sums Helvetica glyph widths over WinAnsi
 * bytes; the functions do not call one another and keep no state.
 */
#include "redaction_core/analysis/drawn_text.hpp"

#include <cmath>

#include <fmt/format.h>

#include "redaction_core/analysis/records.hpp"
#include "redaction_core/font/base_encodings.hpp"
#include "redaction_core/font/standard_fonts.hpp"

namespace redaction_core::engine {

std::string format_pdf_number(double value) {
    // PDF has no notation for infinity or NaN, so either becomes 0.
    if (!std::isfinite(value)) return "0";
    // Beyond 2^53 every double is a whole number: rounding would only risk overflowing the product.
    const double rounded = std::fabs(value) < 9007199254740992.0 ? round_to_4_decimals(value) : value;
    std::string text = fmt::format("{:.4f}", rounded);
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    // A tiny negative such as -0.00001 prints as -0.0000 and is trimmed to -0, which must become
    // 0.
    if (text.empty() || text == "-0") return "0";
    return text;
}

void write_pdf_literal(std::string& out, std::string_view bytes) {
    out.reserve(out.size() + bytes.size() + 2);
    out.push_back('(');
    for (const char c : bytes) {
        // An unescaped parenthesis could end the literal early, so a)b is written as (a\)b).
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back(')');
}

double helvetica_text_width(std::string_view win_ansi_bytes) {
    const font::EncodingTable& table = font::win_ansi_encoding();
    double width = -0.0;
    for (const char c : win_ansi_bytes) {
        const auto code = static_cast<unsigned char>(c);
        // Control bytes, and codes without a glyph or metrics, add no width.
        if (code < 32) continue;
        const auto name = font::encoding_glyph(table, code);
        if (!name) continue;
        if (const auto metrics = font::standard_font_glyph_width(font::StandardFont::Helvetica, *name))
            width += metrics->width;
    }
    return width;
}

} // namespace redaction_core::engine
