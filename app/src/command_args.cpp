#include "kivora_lib/command_args.hpp"

#include "base/json_record.hpp"

namespace kivora_lib {
namespace {

using kivora_base::JsonNumber;
using kivora_base::JsonValue;

std::string invalid_type(const JsonValue& v, std::string_view expected) {
    return "invalid type: " + kivora_base::describe_json_value(v) + ", expected " + std::string(expected);
}
std::string invalid_value(const JsonValue& v, std::string_view expected) {
    return "invalid value: " + kivora_base::describe_json_value(v) + ", expected " + std::string(expected);
}

// An unsigned integer no larger than max, with serde's wording for everything else.
std::expected<std::uint64_t, std::string> unsigned_of(const JsonValue& v, std::uint64_t max,
                                                      std::string_view name) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, name));
    const JsonNumber& n = v.as_number();
    switch (n.kind()) {
    case JsonNumber::Kind::unsigned_integer:
        if (n.unsigned_value() > max) return std::unexpected(invalid_value(v, name));
        return n.unsigned_value();
    case JsonNumber::Kind::signed_integer:
        return std::unexpected(invalid_value(v, name));
    case JsonNumber::Kind::floating:
        break;
    }
    return std::unexpected(invalid_type(v, name));
}

std::expected<Bytes, std::string> array_bytes_of(const JsonValue& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    Bytes out;
    out.reserve(v.as_array().size());
    for (const auto& item : v.as_array()) {
        auto b = unsigned_of(item, 255, "u8");
        if (!b) return std::unexpected(b.error());
        out.push_back(static_cast<std::uint8_t>(*b));
    }
    return out;
}

} // namespace

std::expected<Bytes, std::string> ArgReader::bytes_of(const JsonValue& v) const {
    if (v.is_object() && v.as_object().size() == 1 && v.as_object()[0].key == "__kivora_bytes__") {
        const JsonValue& index = v.as_object()[0].value;
        std::size_t count = attachments_ != nullptr ? attachments_->size() : 0;
        if (!index.is_number() || index.as_number().kind() != JsonNumber::Kind::unsigned_integer ||
            index.as_number().unsigned_value() >= count)
            return std::unexpected(invalid_value(v, "an attachment of this call"));
        auto i = static_cast<std::size_t>(index.as_number().unsigned_value());
        taken_.resize(count);
        if (taken_[i]) return std::unexpected(std::string("the attachment was already read"));
        taken_[i] = true;
        return std::move((*attachments_)[i]);
    }
    if (v.is_array() && v.as_array().size() > max_argument_bytes)
        return std::unexpected("more than " + std::to_string(max_argument_bytes) + " bytes");
    return array_bytes_of(v);
}

namespace {

std::optional<std::string> path_fault(const std::string& text) {
    if (text.empty()) return "a path must not be empty";
    if (text.find('\0') != std::string::npos) return "a path must not contain a NUL character";
    return std::nullopt;
}

} // namespace

std::expected<std::string, std::string> ArgReader::path(std::string_view key) const {
    auto t = text(key);
    if (!t) return t;
    if (auto fault = path_fault(*t)) return std::unexpected(refusal(key, *fault));
    return t;
}

std::expected<std::optional<std::string>, std::string> ArgReader::optional_path(std::string_view key) const {
    auto t = optional_text(key);
    if (!t || !*t) return t;
    if (auto fault = path_fault(**t)) return std::unexpected(refusal(key, *fault));
    return t;
}

std::string ArgReader::refusal(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

std::expected<const JsonValue*, std::string> ArgReader::lookup(std::string_view key, bool required) const {
    if (std::holds_alternative<Bytes>(payload_))
        return std::unexpected(refusal(key, "command " + command_ + " expected a value for key " +
                                                std::string(key) + " but the IPC call used a bytes payload"));
    const JsonValue* v = std::get<JsonValue>(payload_).find(key);
    if (v == nullptr && required)
        return std::unexpected(
            refusal(key, "command " + command_ + " missing required key " + std::string(key)));
    return v;
}

std::expected<std::string, std::string> ArgReader::text(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(refusal(key, invalid_type(**v, "a string")));
    return (*v)->as_string();
}

std::expected<std::optional<std::string>, std::string> ArgReader::optional_text(std::string_view key) const {
    auto v = lookup(key, false);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>{};
    if (!(*v)->is_string()) return std::unexpected(refusal(key, invalid_type(**v, "a string")));
    return std::optional<std::string>((*v)->as_string());
}

std::expected<bool, std::string> ArgReader::boolean(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_bool()) return std::unexpected(refusal(key, invalid_type(**v, "a boolean")));
    return (*v)->as_bool();
}

std::expected<std::optional<bool>, std::string> ArgReader::optional_boolean(std::string_view key) const {
    auto v = lookup(key, false);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<bool>{};
    if (!(*v)->is_bool()) return std::unexpected(refusal(key, invalid_type(**v, "a boolean")));
    return std::optional<bool>((*v)->as_bool());
}

std::expected<Bytes, std::string> ArgReader::bytes(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(v.error());
    auto b = bytes_of(**v);
    if (!b) return std::unexpected(refusal(key, b.error()));
    return b;
}

std::expected<std::optional<Bytes>, std::string> ArgReader::optional_bytes(std::string_view key) const {
    auto v = lookup(key, false);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<Bytes>{};
    auto b = bytes_of(**v);
    if (!b) return std::unexpected(refusal(key, b.error()));
    return std::optional<Bytes>(std::move(*b));
}

std::expected<std::vector<std::string>, std::string> ArgReader::list_of_texts(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_array()) return std::unexpected(refusal(key, invalid_type(**v, "a sequence")));
    std::vector<std::string> out;
    for (const auto& item : (*v)->as_array()) {
        if (!item.is_string()) return std::unexpected(refusal(key, invalid_type(item, "a string")));
        out.push_back(item.as_string());
    }
    return out;
}

std::expected<std::uint64_t, std::string> ArgReader::index(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(v.error());
    auto n = unsigned_of(**v, UINT64_MAX, "usize");
    if (!n) return std::unexpected(refusal(key, n.error()));
    return n;
}

std::expected<JsonValue, std::string> ArgReader::record(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_object()) return std::unexpected(refusal(key, invalid_type(**v, "a map")));
    return **v;
}

std::expected<JsonValue, std::string> ArgReader::value(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(v.error());
    return **v;
}

std::expected<std::optional<JsonValue>, std::string> ArgReader::optional_value(std::string_view key) const {
    auto v = lookup(key, false);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<JsonValue>{};
    return std::optional<JsonValue>(**v);
}

std::expected<JsonValue, std::string> ArgReader::record_list(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_array()) return std::unexpected(refusal(key, invalid_type(**v, "a sequence")));
    for (const auto& item : (*v)->as_array())
        if (!item.is_object()) return std::unexpected(refusal(key, invalid_type(item, "a map")));
    return **v;
}

} // namespace kivora_lib
