#pragma once
// File names of filespec dictionaries: the keys a name may sit under, the several ways a PDF
// writes a file name (UTF-8, UTF-16 with either byte-order mark, UTF-8 with a mark, trailing NULs), and
// the related-files (/RF) test that decides whether a filespec dictionary can be proven to carry nothing
// beyond its own streams.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::inspect {

// Keys that carry a filespec dictionary's name, in the order they are tried.
inline constexpr std::array<std::string_view, 5> kFilespecNameKeys = {"UF", "F", "DOS", "Mac", "Unix"};

// The value is a String (or a Reference whose object in the table is a String) that, read as UTF-8, as
// UTF-16BE after FE FF, as UTF-16LE after FF FE or as UTF-8 after EF BB BF, with trailing U+0000 removed,
// equals `name` byte for byte.
bool filespec_string_matches(const saprel::PdfDocument& doc, const saprel::PdfObject& value,
                             std::string_view name);

// Some name key present in the dictionary carries `name`.
bool filespec_names_match(const saprel::PdfDocument& doc, const saprel::Dictionary& filespec,
                          std::string_view name);

// The object resolves to a dictionary whose names carry `name`.
bool filespec_has_name(const saprel::PdfDocument& doc, const saprel::PdfObject& object,
                       std::string_view name);

// Every name key present carries `name`, and /UF or /F is present.
bool filespec_names_consistent(const saprel::PdfDocument& doc, const saprel::Dictionary& filespec,
                               std::string_view name);

// /UF, else /F, whichever is first a direct String, read as UTF-8 with replacement; none when the object
// does not resolve to a dictionary or neither key holds a direct String.
std::optional<std::string> filespec_primary_name(const saprel::PdfDocument& doc,
                                                 const saprel::PdfObject& object);

// True when the filespec dictionary has /RF that does not resolve to a dictionary, or one of whose values
// does not resolve to an array. Such related files cannot be proven to hold only what is expected.
bool rf_unproven(const saprel::PdfDocument& doc, const saprel::Dictionary& filespec);

} // namespace redaction_core::inspect
