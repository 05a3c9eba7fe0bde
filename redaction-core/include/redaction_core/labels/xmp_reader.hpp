#pragma once
// A small, strict reader of the XML text of one decoded XMP metadata stream. It builds no tree: it yields
// the pieces of text a reader of the metadata could see - element texts (each element's own text, and its
// whole subtree's text when that differs), attribute values, comment and processing-instruction contents -
// in document order, or refuses the stream with a short reason. Other encodings, document type and entity
// declarations, CDATA sections, undeclared entities and structural errors are refused; no entity beyond
// the five predefined ones is ever expanded, so no input can make the text grow.
//
// Bounds: the units' total byte length is limited by the caller's allowance, their number by 100,000.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::labels {

inline constexpr std::size_t kMaxXmpTextUnits = 100000;

std::expected<std::vector<std::string>, std::string> read_xmp_text_units(std::span<const std::uint8_t> bytes,
                                                                          std::uint64_t allowance);

// Resolves the five predefined entities and character references in character data or an attribute value.
std::expected<std::string, std::string> decode_xml_references(std::string_view text);

// The tag text up to its first white-space character or "/".
std::string_view element_name(std::string_view tag_text);

} // namespace redaction_core::labels
