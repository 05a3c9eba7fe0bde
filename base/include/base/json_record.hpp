#pragma once
// Mapping JSON values onto C++ records, member by member, with serde's refusal messages:
//   "missing field `x`", "unknown field `x`, expected one of `a`, `b`, `c`", "duplicate field `x`",
//   "invalid type: <found>, expected <wanted>", "invalid value: <found>, expected <wanted>",
//   "invalid length N, expected struct R with M elements", "unknown variant `w`, expected ..."
// each followed by " at line L column C" (the position serde_json would report, see json.hpp).
//
// Usage:
//     std::expected<Term, JsonError> read_term(const JsonValue& v) {
//         RecordReader r(v, "Term");                       // unknown members refused by default
//         Term t;
//         t.text = r.required<std::string>("text");
//         t.aliases = r.required<std::vector<std::string>>("aliases");
//         t.note = r.optional<std::string>("note");        // absent or null -> no value
//         if (auto done = r.finish(); !done) return std::unexpected(done.error());
//         return t;
//     }
// Fields are declared by the calls, in declaration order. A failing call returns a default value and
// the fault is kept; finish() reports the fault serde would report first: the first fault in document
// order (an undeclared or repeated member, a value of the wrong type or out of range, a nested fault),
// and only if there is none, the first absent required field in declaration order.
// A record may also be given as a JSON array of its field values in declaration order (serde's sequence
// form; RecordOptions::accept_array_form): too few elements give "invalid length", too many "trailing
// characters".
// Nested records: specialise JsonDecode<T> (below) or pass a decoding function to required()/optional().
// Note: records are read from a parsed tree, so a JSON syntax fault anywhere in the text is reported
// before any record fault.

#include "base/json.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kivora_base {

// The debug form of a text: quoted, with \" \\ \n \r \t \0 escaped and \u{..} for characters that are
// not printable or are grapheme extenders (Rust's Debug form of a str).
std::string debug_quoted_text(std::string_view text);


// serde's description of a value ("invalid type: <this>, ..."): "null", "boolean `true`",
// "integer `5`", "integer `-5`", "floating point `1.5`", "string \"abc\"" (Rust debug escaping), "sequence",
// "map".
std::string describe_json_value(const JsonValue& value);
// Rust's Display of a double with ".0" added when it has no point: 1e20 -> "100000000000000000000.0".
std::string rust_float_text(double value);
// Where serde_json reports a fault of a value: scalars at their last byte, arrays and objects at the
// byte before their opening bracket.
JsonPosition json_fault_position(const JsonValue& value);
// serde's list of names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string json_one_of(std::span<const std::string_view> names);
std::string json_one_of(std::span<const std::string> names);

JsonError json_invalid_type(const JsonValue& found, std::string_view expected);
JsonError json_invalid_value(const JsonValue& found, std::string_view expected);
JsonError json_invalid_length(std::size_t length, std::string_view expected, JsonPosition where);
// "unknown variant `w`, expected ..." ("there are no variants" for an empty list).
JsonError json_unknown_variant(std::string_view word, std::span<const std::string_view> variants,
                               JsonPosition where);
// "unknown field `x`, expected ..." ("there are no fields" for an empty list).
JsonError json_unknown_field(std::string_view name, std::span<const std::string> fields, JsonPosition where);
JsonError json_missing_field(std::string_view name, JsonPosition where);
JsonError json_duplicate_field(std::string_view name, JsonPosition where);

// Decoding of one value by type. Specialise for your records:
//   template <> struct kivora_base::JsonDecode<Term> {
//       static std::expected<Term, JsonError> decode(const JsonValue& v) { return read_term(v); }
//   };
template <class T> struct JsonDecode;

template <> struct JsonDecode<std::string> {
    static std::expected<std::string, JsonError> decode(const JsonValue& v) {
        if (!v.is_string()) return std::unexpected(json_invalid_type(v, "a string"));
        return v.as_string();
    }
};

template <> struct JsonDecode<bool> {
    static std::expected<bool, JsonError> decode(const JsonValue& v) {
        if (!v.is_bool()) return std::unexpected(json_invalid_type(v, "a boolean"));
        return v.as_bool();
    }
};

template <> struct JsonDecode<double> {
    static std::expected<double, JsonError> decode(const JsonValue& v) {
        if (!v.is_number()) return std::unexpected(json_invalid_type(v, "f64"));
        return v.as_number().as_double();
    }
};

// Integers as serde reads them: a fraction or exponent is a type fault ("floating point"), a value out
// of the type's range (negative for unsigned types) is a value fault. Expectations "u8" ... "i64".
template <std::integral T>
requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>) struct JsonDecode<T> {
    static constexpr const char* name() {
        constexpr bool s = std::is_signed_v<T>;
        switch (sizeof(T)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
        }
    }
    static std::expected<T, JsonError> decode(const JsonValue& v) {
        if (!v.is_number() || !v.as_number().is_integer())
            return std::unexpected(json_invalid_type(v, name()));
        const JsonNumber& n = v.as_number();
        if (n.kind() == JsonNumber::Kind::unsigned_integer) {
            if (n.unsigned_value() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(json_invalid_value(v, name()));
            return static_cast<T>(n.unsigned_value());
        }
        if constexpr (std::is_unsigned_v<T>) {
            return std::unexpected(json_invalid_value(v, name()));
        } else {
            if (n.signed_value() < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                return std::unexpected(json_invalid_value(v, name()));
            return static_cast<T>(n.signed_value());
        }
    }
};

// null -> no value; anything else as T.
template <class T> struct JsonDecode<std::optional<T>> {
    static std::expected<std::optional<T>, JsonError> decode(const JsonValue& v) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = JsonDecode<T>::decode(v);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

template <class T, class F>
std::expected<std::vector<T>, JsonError> decode_json_array(const JsonValue& v, F&& element) {
    if (!v.is_array()) return std::unexpected(json_invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const JsonValue& item : v.as_array()) {
        std::expected<T, JsonError> e = element(item);
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
    }
    return out;
}

template <class T> struct JsonDecode<std::vector<T>> {
    static std::expected<std::vector<T>, JsonError> decode(const JsonValue& v) {
        return decode_json_array<T>(v, [](const JsonValue& item) { return JsonDecode<T>::decode(item); });
    }
};

// An object of values keyed by member name, as serde reads a map: every member is decoded as T, and a
// name given twice keeps its later value (duplicate names are only refused for records). Not an object:
// "invalid type: ..., expected a map".
template <class T> struct JsonDecode<std::map<std::string, T>> {
    static std::expected<std::map<std::string, T>, JsonError> decode(const JsonValue& v) {
        if (!v.is_object()) return std::unexpected(json_invalid_type(v, "a map"));
        std::map<std::string, T> out;
        for (const JsonMember& m : v.as_object()) {
            std::expected<T, JsonError> e = JsonDecode<T>::decode(m.value);
            if (!e) return std::unexpected(e.error());
            out.insert_or_assign(m.key, std::move(*e));
        }
        return out;
    }
};

// The whole value, unchecked.
template <> struct JsonDecode<JsonValue> {
    static std::expected<JsonValue, JsonError> decode(const JsonValue& v) { return v; }
};

template <class T> std::expected<T, JsonError> decode_json(const JsonValue& v) {
    return JsonDecode<T>::decode(v);
}

// An enumerated word: a JSON string equal (bytewise) to one of words; answers its index. A non-string is
// "invalid type: <found>, expected <expected>"; another word "unknown variant `w`, expected ...".
std::expected<std::size_t, JsonError> decode_json_enum(const JsonValue& v,
                                                       std::span<const std::string_view> words,
                                                       std::string_view expected = "a string");

enum class UnknownMembers : std::uint8_t { refuse, ignore };

struct RecordOptions {
    UnknownMembers unknown = UnknownMembers::refuse;
    bool accept_array_form = true;
};

class RecordReader {
public:
    // record_name gives the expectation "struct <record_name>" when the value is not a record.
    // The value must outlive the reader.
    RecordReader(const JsonValue& value, std::string record_name, RecordOptions options = {});

    // A member that must be present (null only if T accepts null, e.g. std::optional<U>).
    template <class T> T required(std::string_view name) {
        return required<T>(name, [](const JsonValue& v) { return JsonDecode<T>::decode(v); });
    }
    template <class T, class F> T required(std::string_view name, F&& decode) {
        std::size_t index = 0;
        const JsonValue* v = take(name, true, index);
        if (v == nullptr) return T{};
        std::expected<T, JsonError> r = decode(*v);
        if (!r) {
            fail(index, std::move(r.error()));
            return T{};
        }
        return std::move(*r);
    }

    // A member that may be absent or null: both give no value.
    template <class T> std::optional<T> optional(std::string_view name) {
        return optional<T>(name, [](const JsonValue& v) { return JsonDecode<T>::decode(v); });
    }
    template <class T, class F> std::optional<T> optional(std::string_view name, F&& decode) {
        std::size_t index = 0;
        const JsonValue* v = take(name, false, index);
        if (v == nullptr || v->is_null()) return std::nullopt;
        std::expected<T, JsonError> r = decode(*v);
        if (!r) {
            fail(index, std::move(r.error()));
            return std::nullopt;
        }
        return std::optional<T>(std::move(*r));
    }

    // A member that may be absent (no value) but, when present, must hold a T: null is read as a T, so
    // it is refused unless T accepts null.
    template <class T> std::optional<T> optional_not_null(std::string_view name) {
        return optional_not_null<T>(name, [](const JsonValue& v) { return JsonDecode<T>::decode(v); });
    }
    template <class T, class F> std::optional<T> optional_not_null(std::string_view name, F&& decode) {
        std::size_t index = 0;
        const JsonValue* v = take(name, false, index);
        if (v == nullptr) return std::nullopt;
        std::expected<T, JsonError> r = decode(*v);
        if (!r) {
            fail(index, std::move(r.error()));
            return std::nullopt;
        }
        return std::optional<T>(std::move(*r));
    }

    // An enumerated member (see decode_json_enum); answers the word's index (0 on failure).
    std::size_t required_enum(std::string_view name, std::span<const std::string_view> words,
                              std::string_view expected = "a string");

    // The value of a declared member as it stands (nullptr when absent), for callers that read it
    // themselves; the member counts as declared (optional).
    const JsonValue* member(std::string_view name);

    // The first fault (see the top of this file), or success.
    std::expected<void, JsonError> finish() const;

private:
    const JsonValue* take(std::string_view name, bool required, std::size_t& index);
    void fail(std::size_t index, JsonError error);

    const JsonValue& value_;
    std::string record_name_;
    RecordOptions options_;
    bool array_form_ = false;
    std::optional<JsonError> shape_error_;
    std::vector<std::string> fields_;
    std::optional<std::string> first_missing_;
    std::optional<std::pair<std::size_t, JsonError>> first_fault_;
};

} // namespace kivora_base
