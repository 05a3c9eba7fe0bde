#include "base/json.hpp"

#include <fmt/format.h>

#include <bit>

namespace kivora_base {

JsonError JsonError::at(std::string message, JsonPosition where) {
    if (where.line == 0) return without_position(std::move(message));
    JsonError e;
    e.text = fmt::format("{} at line {} column {}", message, where.line, where.column);
    e.message = std::move(message);
    e.line = where.line;
    e.column = where.column;
    return e;
}

JsonError JsonError::without_position(std::string message) {
    JsonError e;
    e.text = message;
    e.message = std::move(message);
    return e;
}

JsonNumber JsonNumber::from_unsigned(std::uint64_t v) {
    JsonNumber n;
    n.kind_ = Kind::unsigned_integer;
    n.bits_ = v;
    return n;
}

JsonNumber JsonNumber::from_signed(std::int64_t v) {
    if (v >= 0) return from_unsigned(static_cast<std::uint64_t>(v));
    JsonNumber n;
    n.kind_ = Kind::signed_integer;
    n.bits_ = static_cast<std::uint64_t>(v);
    return n;
}

JsonNumber JsonNumber::from_double(double v) {
    JsonNumber n;
    n.kind_ = Kind::floating;
    n.bits_ = std::bit_cast<std::uint64_t>(v);
    return n;
}

JsonNumber JsonNumber::parsed(Kind kind, std::uint64_t bits, double d, std::string text) {
    JsonNumber n;
    n.kind_ = kind;
    n.bits_ = kind == Kind::floating ? std::bit_cast<std::uint64_t>(d) : bits;
    n.text_ = std::move(text);
    return n;
}

double JsonNumber::as_double() const {
    switch (kind_) {
    case Kind::unsigned_integer:
        return static_cast<double>(bits_);
    case Kind::signed_integer:
        return static_cast<double>(signed_value());
    case Kind::floating:
        break;
    }
    return double_value();
}

bool operator==(const JsonNumber& a, const JsonNumber& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == JsonNumber::Kind::floating)
        return a.bits_ == b.bits_ || a.double_value() == b.double_value();
    return a.bits_ == b.bits_;
}

const JsonValue* JsonValue::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const JsonMember& m : as_object())
        if (m.key == key) return &m.value;
    return nullptr;
}

JsonValue& JsonValue::push_back(JsonValue v) {
    auto& items = as_array();
    items.push_back(std::move(v));
    return items.back();
}

JsonValue& JsonValue::add_member(std::string key, JsonValue v) {
    auto& members = as_object();
    members.push_back(JsonMember{std::move(key), std::move(v), {}, {}});
    return members.back().value;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    return a.data_ == b.data_;
}

} // namespace kivora_base
