#pragma once
// Reading font dictionary entries through indirect references. An entry that does not resolve, or is of
// another kind than asked for, counts as absent.

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace redaction_core::font::detail {

// The object after following references; nullptr when a reference does not resolve.
const saprel::PdfObject* resolve(const saprel::PdfDocument& doc, const saprel::PdfObject* object);

// The resolved entry under `key`, nullptr when absent or unresolvable.
const saprel::PdfObject* entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                               std::string_view key);

const saprel::Dictionary* dictionary_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                           std::string_view key);
const saprel::Stream* stream_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                   std::string_view key);
const saprel::Array* array_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                 std::string_view key);
std::optional<std::string_view> name_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                           std::string_view key);
std::optional<std::int64_t> integer_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                          std::string_view key);
// An Integer or Real read as a 32-bit float and widened to double.
std::optional<double> number_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                   std::string_view key);
std::optional<double> number_value(const saprel::PdfObject* object);

// The font's /FontDescriptor dictionary.
const saprel::Dictionary* font_descriptor(const saprel::PdfDocument& doc, const saprel::Dictionary& font);

// /BaseFont as a name, empty when absent or of another kind.
std::string_view base_font_name(const saprel::PdfDocument& doc, const saprel::Dictionary& font);

} // namespace redaction_core::font::detail
