#pragma once
// The glyph-name table of a simple font's /Encoding entry: a base encoding by name, or an encoding
// dictionary with /BaseEncoding and /Differences.

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <array>
#include <optional>
#include <string>

namespace redaction_core::font {

// 256 optional glyph names indexed by code.
using EncodingNames = std::array<std::optional<std::string>, 256>;

// No /Encoding: all entries absent. A known base encoding name: its names, absent codes ".notdef".
// A dictionary: its /BaseEncoding (as a name) or the all-absent table, then /Differences (Integers set
// the code, Names are stored at codes 0 to 255 and advance it). None for an unknown encoding name, a
// /BaseEncoding or /Differences of the wrong kind, a /Differences element that is neither, or an
// /Encoding of any other kind.
std::optional<EncodingNames> encoding_glyph_names(const saprel::PdfDocument& doc,
                                                  const saprel::Dictionary& font);

// True exactly for the names MacRomanEncoding and WinAnsiEncoding.
bool is_mac_or_win_encoding(const saprel::PdfObject* object);

} // namespace redaction_core::font
