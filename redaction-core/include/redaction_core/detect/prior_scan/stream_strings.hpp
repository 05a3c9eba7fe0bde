#pragma once
// Byte-level readers for stream data and raw object bytes that no parser has vetted: the string tokens
// they hold (the pieces of one array joined, so the parts of a TJ array are searched as one text), and
// whether the bytes look like a content stream that draws text.

#include <string>
#include <string_view>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::detect {

// Appends every literal and hexadecimal string of `bytes` (decoded), those inside arrays joined per
// outermost array. False when a string token was malformed (unterminated, or a non-hex byte).
bool extract_pdf_strings(std::string_view bytes, std::vector<std::string>& out);

// True when the bytes hold both a "BT" operator and a text-showing operator (Tj, TJ, ' or ").
bool looks_like_text_stream(std::string_view bytes);

// True when /Filter resolves to one image codec name (CCITTFax, JBIG2, DCT or JPX), directly or as the
// only element of an array.
bool is_image_codec_filter(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);

} // namespace redaction_core::detect
