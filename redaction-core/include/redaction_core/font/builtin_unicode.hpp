#pragma once
// The Unicode value of each one-byte code of a simple font according to the font's own encoding: the
// built-in encoding of an embedded Type 1 program, the (3,0) 'cmap' of a symbolic Wingdings/Webdings
// TrueType program, or the standard encodings, then /Encoding and its /Differences.

#include "redaction_core/font/font.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::font {

// Values in the sense of glyph_name_to_unicode: a scalar, kNoGlyphMarker, kKnownGlyphMarker or kNoValue.
BuiltinUnicode builtin_unicode_table(const saprel::PdfDocument& doc, const saprel::Dictionary& font);

} // namespace redaction_core::font
