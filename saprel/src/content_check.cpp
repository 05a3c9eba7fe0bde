// The content-stream check that reports where parsing stopped.
#include <algorithm>
#include <string>
#include <vector>

#include "saprel/char_class.hpp"
#include "saprel/content_check.hpp"

namespace saprel {
namespace {

// How many final "d0"/"d1" positions are retried.
constexpr std::size_t kGlyphWidthRetries = 4;

} // namespace

// A successful result comes from decode_content_strict, run on the bytes as given or on a slightly
// repaired copy. The lenient decoder at the end only supplies the operation count for the error
// message.
PdfResult<PdfContent> lex_content_stream(ByteView bytes) {
    if (auto strict = decode_content_strict(bytes)) return strict;

    std::size_t end = bytes.size();
    while (end > 0 && is_pdf_white_space(bytes[end - 1]))
        --end;
    const ByteView trimmed = bytes.first(end);
    Bytes retry(trimmed.begin(), trimmed.end());
    retry.push_back('\n');
    // The copy ends in one newline in place of its trailing white space. Input already in that
    // form, such as "q Q\n", equals the copy, and decoding it strictly again would only repeat the
    // first failure.
    if (!std::equal(retry.begin(), retry.end(), bytes.begin(), bytes.end())) {
        if (auto strict = decode_content_strict(ByteView(retry))) return strict;
    }

    // A final glyph-width operator written d0/d1 reads as "d" followed by a stray number.
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i + 1 < trimmed.size(); ++i) {
        if (trimmed[i] != 'd' || (trimmed[i + 1] != '0' && trimmed[i + 1] != '1')) continue;
        const bool before_ok = i == 0 || is_pdf_token_boundary(trimmed[i - 1]);
        const bool after_ok = i + 2 >= trimmed.size() || is_pdf_token_boundary(trimmed[i + 2]);
        if (before_ok && after_ok) positions.push_back(i);
    }
    const std::size_t tries = std::min(positions.size(), kGlyphWidthRetries);
    for (std::size_t t = 0; t < tries; ++t) {
        // Works from the end: matches at 3, 40 and 90 are tried as 90, 40, 3. Each try starts from
        // a fresh copy, so only one digit is dropped at a time.
        const std::size_t at = positions[positions.size() - 1 - t];
        Bytes fixed;
        fixed.reserve(trimmed.size() + 1);
        fixed.insert(fixed.end(), trimmed.begin(), trimmed.begin() + static_cast<std::ptrdiff_t>(at + 1));
        // Leaves out the digit at at + 1, so "500 0 d0" becomes "500 0 d" before the newline is
        // added.
        fixed.insert(fixed.end(), trimmed.begin() + static_cast<std::ptrdiff_t>(at + 2), trimmed.end());
        fixed.push_back('\n');
        auto strict = decode_content_strict(ByteView(fixed));
        // Parsing is not enough: the last operation must be "d", or the dropped digit did not
        // belong to the final operator.
        if (strict && !strict->operations.empty() && strict->operations.back().operator_ == "d")
            return strict;
    }

    auto lenient = decode_content(bytes);
    if (!lenient) return std::unexpected(std::move(lenient.error()));
    return std::unexpected(PdfError::InvalidStream{
        "content stream stopped parsing after " + std::to_string(lenient->content.operations.size()) +
        " operation(s) at a malformed token; the rest of the stream was not read"});
}

// With skip set nothing is parsed, so false does not prove that the content is malformed.
bool content_parses_cleanly(ByteView bytes, bool skip) {
    if (skip) return false;
    return lex_content_stream(bytes).has_value();
}

} // namespace saprel
