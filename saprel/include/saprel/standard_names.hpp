#pragma once
// The names PDF's own vocabulary defines that files commonly hold: dictionary keys, types and subtypes,
// filters, colour spaces, blend modes, annotation and action kinds, structure types and attributes, page
// layouts and modes, the standard fonts and encodings. A name among them is the file's syntax, never text
// someone wrote.

#include <string_view>

namespace saprel {

bool is_standard_name(std::string_view name) noexcept;

} // namespace saprel
