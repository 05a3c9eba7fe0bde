#include "font/font_dict.hpp"

#include "saprel/decode_bounded.hpp"

namespace redaction_core::font::detail {

using saprel::Dictionary;
using saprel::PdfDocument;
using saprel::PdfObject;

const PdfObject* resolve(const PdfDocument& doc, const PdfObject* object) {
    if (object == nullptr) return nullptr;
    return saprel::resolve_reference(doc, *object);
}

const PdfObject* entry(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    return resolve(doc, dict.find(key));
}

const Dictionary* dictionary_entry(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    const PdfObject* object = entry(doc, dict, key);
    return object ? object->as_dictionary() : nullptr;
}

const saprel::Stream* stream_entry(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    const PdfObject* object = entry(doc, dict, key);
    return object ? object->as_stream() : nullptr;
}

const saprel::Array* array_entry(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    const PdfObject* object = entry(doc, dict, key);
    return object ? object->as_array() : nullptr;
}

std::optional<std::string_view> name_entry(const PdfDocument& doc, const Dictionary& dict,
                                           std::string_view key) {
    const PdfObject* object = entry(doc, dict, key);
    return object ? object->as_name() : std::nullopt;
}

std::optional<std::int64_t> integer_entry(const PdfDocument& doc, const Dictionary& dict,
                                          std::string_view key) {
    const PdfObject* object = entry(doc, dict, key);
    return object ? object->as_integer() : std::nullopt;
}

std::optional<double> number_value(const PdfObject* object) {
    if (object == nullptr) return std::nullopt;
    if (const auto i = object->as_integer()) return static_cast<double>(static_cast<float>(*i));
    if (const auto r = object->as_real()) return static_cast<double>(*r);
    return std::nullopt;
}

std::optional<double> number_entry(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    return number_value(entry(doc, dict, key));
}

const Dictionary* font_descriptor(const PdfDocument& doc, const Dictionary& font) {
    return dictionary_entry(doc, font, "FontDescriptor");
}

std::string_view base_font_name(const PdfDocument& doc, const Dictionary& font) {
    return name_entry(doc, font, "BaseFont").value_or(std::string_view());
}

} // namespace redaction_core::font::detail
