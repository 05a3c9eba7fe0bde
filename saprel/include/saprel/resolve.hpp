#pragma once
// Reading values through indirect references: the one place where a Reference chain is followed for a
// reader. Every reader here follows a chain as follow_references does (number and generation must match,
// at most 128 hops in a row) and answers nullptr / none when
//   - the value is absent (the key is missing, or the value pointer is nullptr),
//   - a Reference does not resolve (a missing object, a chain over the hop limit),
//   - or, for the typed readers, the value is of another kind than asked for: Null, and a chain that ends
//     at Null, read as absent.
// The untyped readers (resolve_reference, resolve_value, dict_get_resolved) give a Null as it is, for the
// few callers that tell a Null entry from a missing one. Pointers refer into the document or into the
// value passed in.
//
//     const Dictionary* resources = dict_get_dictionary(doc, page, "Resources");
//     const std::optional<std::string_view> subtype = dict_get_name(doc, stream.dict, "Subtype");
//     const std::optional<double> line_width = dict_get_number(doc, graphics_state, "LW");

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace saprel {

// A Reference followed through the document (at most 128 hops); any other object, Null included, as it
// is. nullptr when the chain does not resolve.
const PdfObject* resolve_reference(const PdfDocument& doc, const PdfObject& object);

// --- a value in hand (nullptr: the key was absent) -----------------------------------------------------

// The object `value` stands for (resolve_reference); nullptr when `value` is nullptr or does not resolve.
const PdfObject* resolve_value(const PdfDocument& doc, const PdfObject* value);
const Dictionary* dict_get_dictionary(const PdfDocument& doc, const PdfObject* value);
const Dictionary* dict_get_dictionary(const PdfDocument& doc, const PdfObject& value);
const Array* dict_get_array(const PdfDocument& doc, const PdfObject* value);
const Array* dict_get_array(const PdfDocument& doc, const PdfObject& value);
const Stream* dict_get_stream(const PdfDocument& doc, const PdfObject* value);
std::optional<std::string_view> dict_get_name(const PdfDocument& doc, const PdfObject* value);
std::optional<std::int64_t> dict_get_integer(const PdfDocument& doc, const PdfObject* value);
// An Integer or a Real read at single precision, as object_as_float reads numbers (a Real is a 32-bit
// float; an Integer beyond 2^24 is rounded likewise), widened to double.
std::optional<double> dict_get_number(const PdfDocument& doc, const PdfObject* value);

// --- an entry of a dictionary ----------------------------------------------------------------------------

// The object the entry stands for (Null as it is); nullptr when absent or unresolvable.
const PdfObject* dict_get_resolved(const PdfDocument& doc, const Dictionary& dict, std::string_view key);
const Dictionary* dict_get_dictionary(const PdfDocument& doc, const Dictionary& dict, std::string_view key);
const Array* dict_get_array(const PdfDocument& doc, const Dictionary& dict, std::string_view key);
const Stream* dict_get_stream(const PdfDocument& doc, const Dictionary& dict, std::string_view key);
std::optional<std::string_view> dict_get_name(const PdfDocument& doc, const Dictionary& dict,
                                              std::string_view key);
std::optional<std::int64_t> dict_get_integer(const PdfDocument& doc, const Dictionary& dict,
                                             std::string_view key);
std::optional<double> dict_get_number(const PdfDocument& doc, const Dictionary& dict, std::string_view key);
// The entry as an array of exactly `count` finite numbers (an Integer or a Real read at single precision,
// as dict_get_number reads them); none when absent, of another length, or holding anything else (a NaN or
// an infinity included: where such a box or matrix puts anything is unknown). Unlike the readers above,
// the entry and each element are read through at most one reference: renderers differ on a reference to
// an object that is itself a reference (some follow the chain, some read the entry's default), so such a
// value is unusable here and the caller removes, lists or refuses.
std::optional<std::vector<double>> dict_get_finite_numbers(const PdfDocument& doc, const Dictionary& dict,
                                                           std::string_view key, std::size_t count);

} // namespace saprel
