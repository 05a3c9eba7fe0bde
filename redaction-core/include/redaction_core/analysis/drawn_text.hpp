#pragma once
// The text helpers through which every number and string of appended page content is written, and the
// Helvetica width of WinAnsi text. The output inspection regenerates appended operators with the same
// functions and compares them byte for byte, so their output is a format: change nothing here lightly.

#include <string>
#include <string_view>

namespace redaction_core::engine {

// The value rounded to 4 decimals (half away from zero), written with at most 4 digits after the point,
// trailing zeros and a trailing point removed; "-0" becomes "0". Never an exponent. A value that is not
// finite is written as "0": no appended operator may carry one.
std::string format_pdf_number(double value);

// Appends a PDF literal string: "(", the bytes with a backslash before each "(", ")" and "\", then ")".
void write_pdf_literal(std::string& out, std::string_view bytes);

// The width of WinAnsi-encoded text in Helvetica, in thousandths of the font size. Bytes below 32 and
// glyphs without metrics count 0.
double helvetica_text_width(std::string_view win_ansi_bytes);

} // namespace redaction_core::engine
