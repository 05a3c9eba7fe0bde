#pragma once
// Whether a content stream parses to its end, with the retries that forgive harmless endings (trailing
// white space, a final d0/d1 glyph-width operator), and an error that says where parsing stopped.

#include <string_view>

#include "saprel/content.hpp"
#include "saprel/error.hpp"
#include "saprel/parser.hpp"

namespace saprel {

// The operations when the stream (or a forgiven variant of it) parses whole; otherwise the lenient
// parser's error, or InvalidStream "content stream stopped parsing after N operation(s) at a malformed
// token; the rest of the stream was not read".
PdfResult<PdfContent> lex_content_stream(ByteView bytes);
inline PdfResult<PdfContent> lex_content_stream(std::string_view bytes) {
    return lex_content_stream(as_bytes(bytes));
}

// False when `skip` is set; otherwise whether lex_content_stream succeeds.
bool content_parses_cleanly(ByteView bytes, bool skip);

} // namespace saprel
