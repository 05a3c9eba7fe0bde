// Reading values through indirect references.
#include "saprel/resolve.hpp"

#include <cmath>

namespace saprel {

namespace {

// The value itself, or the object one Reference names when that object is no Reference; nullptr otherwise.
const PdfObject* one_lookup(const PdfDocument& doc, const PdfObject* value) {
    if (value == nullptr) return nullptr;
    const auto id = value->as_reference();
    if (!id) return value;
    const auto found = doc.objects.find(*id);
    if (found == doc.objects.end() || found->second.is(ObjectKind::Reference)) return nullptr;
    return &found->second;
}

} // namespace

const PdfObject* resolve_reference(const PdfDocument& doc, const PdfObject& object) {
    if (!object.is(ObjectKind::Reference)) return &object;
    auto followed = follow_references(doc, object);
    if (!followed) return nullptr;
    return followed->object;
}

const PdfObject* resolve_value(const PdfDocument& doc, const PdfObject* value) {
    return value != nullptr ? resolve_reference(doc, *value) : nullptr;
}

const Dictionary* dict_get_dictionary(const PdfDocument& doc, const PdfObject* value) {
    const PdfObject* resolved = resolve_value(doc, value);
    return resolved != nullptr ? resolved->as_dictionary() : nullptr;
}

const Dictionary* dict_get_dictionary(const PdfDocument& doc, const PdfObject& value) {
    return dict_get_dictionary(doc, &value);
}

const Array* dict_get_array(const PdfDocument& doc, const PdfObject* value) {
    const PdfObject* resolved = resolve_value(doc, value);
    return resolved != nullptr ? resolved->as_array() : nullptr;
}

const Array* dict_get_array(const PdfDocument& doc, const PdfObject& value) {
    return dict_get_array(doc, &value);
}

const Stream* dict_get_stream(const PdfDocument& doc, const PdfObject* value) {
    const PdfObject* resolved = resolve_value(doc, value);
    return resolved != nullptr ? resolved->as_stream() : nullptr;
}

std::optional<std::string_view> dict_get_name(const PdfDocument& doc, const PdfObject* value) {
    const PdfObject* resolved = resolve_value(doc, value);
    return resolved != nullptr ? resolved->as_name() : std::nullopt;
}

std::optional<std::int64_t> dict_get_integer(const PdfDocument& doc, const PdfObject* value) {
    const PdfObject* resolved = resolve_value(doc, value);
    return resolved != nullptr ? resolved->as_integer() : std::nullopt;
}

std::optional<double> dict_get_number(const PdfDocument& doc, const PdfObject* value) {
    const PdfObject* resolved = resolve_value(doc, value);
    if (resolved == nullptr) return std::nullopt;
    const auto number = object_as_float(*resolved);
    return number ? std::optional<double>(*number) : std::nullopt;
}

const PdfObject* dict_get_resolved(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    return resolve_value(doc, dict.find(key));
}

const Dictionary* dict_get_dictionary(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    return dict_get_dictionary(doc, dict.find(key));
}

const Array* dict_get_array(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    return dict_get_array(doc, dict.find(key));
}

const Stream* dict_get_stream(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    return dict_get_stream(doc, dict.find(key));
}

std::optional<std::string_view> dict_get_name(const PdfDocument& doc, const Dictionary& dict,
                                              std::string_view key) {
    return dict_get_name(doc, dict.find(key));
}

std::optional<std::int64_t> dict_get_integer(const PdfDocument& doc, const Dictionary& dict,
                                             std::string_view key) {
    return dict_get_integer(doc, dict.find(key));
}

std::optional<double> dict_get_number(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    return dict_get_number(doc, dict.find(key));
}

std::optional<std::vector<double>> dict_get_finite_numbers(const PdfDocument& doc, const Dictionary& dict,
                                                           std::string_view key, std::size_t count) {
    const PdfObject* entry = one_lookup(doc, dict.find(key));
    const Array* array = entry != nullptr ? entry->as_array() : nullptr;
    if (array == nullptr || array->size() != count) return std::nullopt;
    std::vector<double> numbers;
    numbers.reserve(count);
    for (const PdfObject& element : *array) {
        const PdfObject* value = one_lookup(doc, &element);
        if (value == nullptr) return std::nullopt;
        const auto number = object_as_float(*value);
        if (!number || !std::isfinite(*number)) return std::nullopt;
        numbers.push_back(static_cast<double>(*number));
    }
    return numbers;
}

} // namespace saprel
