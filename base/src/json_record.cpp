#include "base/json_record.hpp"
#include "base/json_writer.hpp"

#include "base/utf.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace kivora_base {
namespace {

// Rust's char::is_printable, as derived from Unicode general categories: not Cc, Cf, Cs, Co, Cn, Zl,
// Zp, and no space separator other than U+0020.
bool rust_printable(char32_t cp) {
    if (cp == ' ') return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
        return false;
    default:
        return true;
    }
}

} // namespace

// Rust's Debug form of a str: quoted, with \" \\ \n \r \t \0 and \u{..} escapes for characters that are
// not printable and for grapheme extenders (combining marks).
std::string debug_quoted_text(std::string_view text) {
    const std::u16string units = utf8_to_utf16_lossy(text);
    std::string out = "\"";
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (!rust_printable(cp) || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
            else
                append_utf8(out, cp);
        }
    }
    out += "\"";
    return out;
}

template <class Names> std::string one_of_impl(const Names& names) {
    std::string out;
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    out = "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k != 0) out += ", ";
        out += fmt::format("`{}`", names[k]);
    }
    return out;
}

std::string rust_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    if (std::signbit(value)) out.push_back('-');
    value = std::fabs(value);
    if (value == 0.0) return out + "0.0";
    const auto [digits, exp10] = shortest_decimal(value);
    // The value is 0.d1d2d3... x 10^(exp10 + 1).
    const long point = static_cast<long>(exp10) + 1; // digits before the decimal point
    const long n = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string describe_json_value(const JsonValue& value) {
    switch (value.kind()) {
    case JsonKind::null:
        return "null";
    case JsonKind::boolean:
        return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonKind::number: {
        const JsonNumber& n = value.as_number();
        switch (n.kind()) {
        case JsonNumber::Kind::unsigned_integer:
            return fmt::format("integer `{}`", n.unsigned_value());
        case JsonNumber::Kind::signed_integer:
            return fmt::format("integer `{}`", n.signed_value());
        case JsonNumber::Kind::floating:
            return fmt::format("floating point `{}`", rust_float_text(n.double_value()));
        }
        break;
    }
    case JsonKind::string:
        return "string " + debug_quoted_text(value.as_string());
    case JsonKind::array:
        return "sequence";
    case JsonKind::object:
        return "map";
    }
    return "value";
}

JsonPosition json_fault_position(const JsonValue& value) {
    if (value.is_array() || value.is_object()) {
        const JsonPosition s = value.start();
        if (s.line == 0) return s;
        return {s.line, s.column - 1};
    }
    return value.end();
}

std::string json_one_of(std::span<const std::string_view> names) {
    return one_of_impl(names);
}
std::string json_one_of(std::span<const std::string> names) {
    return one_of_impl(names);
}

JsonError json_invalid_type(const JsonValue& found, std::string_view expected) {
    return JsonError::at(fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected),
                         json_fault_position(found));
}

JsonError json_invalid_value(const JsonValue& found, std::string_view expected) {
    return JsonError::at(fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected),
                         json_fault_position(found));
}

JsonError json_invalid_length(std::size_t length, std::string_view expected, JsonPosition where) {
    return JsonError::at(fmt::format("invalid length {}, expected {}", length, expected), where);
}

JsonError json_unknown_variant(std::string_view word, std::span<const std::string_view> variants,
                               JsonPosition where) {
    if (variants.empty())
        return JsonError::at(fmt::format("unknown variant `{}`, there are no variants", word), where);
    return JsonError::at(fmt::format("unknown variant `{}`, expected {}", word, json_one_of(variants)),
                         where);
}

JsonError json_unknown_field(std::string_view name, std::span<const std::string> fields, JsonPosition where) {
    if (fields.empty())
        return JsonError::at(fmt::format("unknown field `{}`, there are no fields", name), where);
    return JsonError::at(fmt::format("unknown field `{}`, expected {}", name, json_one_of(fields)), where);
}

JsonError json_missing_field(std::string_view name, JsonPosition where) {
    return JsonError::at(fmt::format("missing field `{}`", name), where);
}

JsonError json_duplicate_field(std::string_view name, JsonPosition where) {
    return JsonError::at(fmt::format("duplicate field `{}`", name), where);
}

std::expected<std::size_t, JsonError>
decode_json_enum(const JsonValue& v, std::span<const std::string_view> words, std::string_view expected) {
    if (!v.is_string()) return std::unexpected(json_invalid_type(v, expected));
    for (std::size_t k = 0; k < words.size(); ++k)
        if (words[k] == v.as_string()) return k;
    return std::unexpected(json_unknown_variant(v.as_string(), words, v.end()));
}

RecordReader::RecordReader(const JsonValue& value, std::string record_name, RecordOptions options)
    : value_(value), record_name_(std::move(record_name)), options_(options) {
    if (value.is_array() && options.accept_array_form)
        array_form_ = true;
    else if (!value.is_object())
        shape_error_ = json_invalid_type(value, "struct " + record_name_);
}

const JsonValue* RecordReader::take(std::string_view name, bool required, std::size_t& index) {
    fields_.emplace_back(name);
    if (shape_error_) return nullptr;
    if (array_form_) {
        index = fields_.size() - 1;
        const auto& items = value_.as_array();
        return index < items.size() ? &items[index] : nullptr;
    }
    const auto& members = value_.as_object();
    for (std::size_t k = 0; k < members.size(); ++k) {
        if (members[k].key == name) {
            index = k;
            return &members[k].value;
        }
    }
    if (required && !first_missing_) first_missing_ = std::string(name);
    return nullptr;
}

void RecordReader::fail(std::size_t index, JsonError error) {
    if (!first_fault_ || index < first_fault_->first) first_fault_.emplace(index, std::move(error));
}

std::size_t RecordReader::required_enum(std::string_view name, std::span<const std::string_view> words,
                                        std::string_view expected) {
    return required<std::size_t>(name,
                                 [&](const JsonValue& v) { return decode_json_enum(v, words, expected); });
}

const JsonValue* RecordReader::member(std::string_view name) {
    std::size_t index = 0;
    return take(name, false, index);
}

std::expected<void, JsonError> RecordReader::finish() const {
    if (shape_error_) return std::unexpected(*shape_error_);
    std::optional<std::pair<std::size_t, JsonError>> fault = first_fault_;
    if (array_form_) {
        if (fault) return std::unexpected(fault->second);
        const auto& items = value_.as_array();
        if (items.size() < fields_.size())
            return std::unexpected(
                json_invalid_length(items.size(),
                                    fmt::format("struct {} with {} element{}", record_name_, fields_.size(),
                                                fields_.size() == 1 ? "" : "s"),
                                    value_.end()));
        if (items.size() > fields_.size())
            return std::unexpected(JsonError::at("trailing characters", items[fields_.size()].start()));
        return {};
    }
    const auto& members = value_.as_object();
    // Records declare a few dozen fields at most: each member is looked up among them in order, and the
    // declared fields already seen are marked by their place.
    std::vector<bool> seen(fields_.size(), false);
    const std::size_t limit = fault ? fault->first : members.size();
    for (std::size_t k = 0; k < limit; ++k) {
        const JsonMember& m = members[k];
        const auto declared = std::find(fields_.begin(), fields_.end(), m.key);
        if (declared == fields_.end()) {
            if (options_.unknown == UnknownMembers::refuse)
                return std::unexpected(json_unknown_field(m.key, fields_, m.key_end));
            continue;
        }
        const auto place = static_cast<std::size_t>(declared - fields_.begin());
        if (seen[place]) return std::unexpected(json_duplicate_field(m.key, m.key_end));
        seen[place] = true;
    }
    if (fault) return std::unexpected(fault->second);
    if (first_missing_) return std::unexpected(json_missing_field(*first_missing_, value_.end()));
    return {};
}

} // namespace kivora_base
