#include "base/json_writer.hpp"

#include "base/utf.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kivora_base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped_valid(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* esc = nullptr;
        switch (c) {
        case '"':
            esc = "\\\"";
            break;
        case '\\':
            esc = "\\\\";
            break;
        case '\n':
            esc = "\\n";
            break;
        case '\r':
            esc = "\\r";
            break;
        case '\t':
            esc = "\\t";
            break;
        case '\b':
            esc = "\\b";
            break;
        case '\f':
            esc = "\\f";
            break;
        default:
            if (c >= 0x20) continue;
        }
        out.append(text.substr(run, i - run));
        if (esc != nullptr) {
            out.append(esc);
        } else {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
        run = i + 1;
    }
    out.append(text.substr(run));
}

void write_number(std::string& out, const JsonNumber& n) {
    char buf[32];
    switch (n.kind()) {
    case JsonNumber::Kind::unsigned_integer: {
        auto r = std::to_chars(buf, buf + sizeof buf, n.unsigned_value());
        out.append(buf, r.ptr);
        return;
    }
    case JsonNumber::Kind::signed_integer: {
        auto r = std::to_chars(buf, buf + sizeof buf, n.signed_value());
        out.append(buf, r.ptr);
        return;
    }
    case JsonNumber::Kind::floating:
        break;
    }
    out.append(format_json_double(n.double_value()));
}

class Writer {
public:
    Writer(std::string& out, bool pretty, JsonWriteOptions options)
        : out_(out), pretty_(pretty), options_(options) {}

    void value(const JsonValue& v, std::size_t depth) {
        switch (v.kind()) {
        case JsonKind::null:
            out_.append("null");
            return;
        case JsonKind::boolean:
            out_.append(v.as_bool() ? "true" : "false");
            return;
        case JsonKind::number:
            write_number(out_, v.as_number());
            return;
        case JsonKind::string:
            append_json_string(out_, v.as_string());
            return;
        case JsonKind::array: {
            const auto& items = v.as_array();
            if (items.empty()) {
                out_.append("[]");
                return;
            }
            out_.push_back('[');
            for (std::size_t k = 0; k < items.size(); ++k) {
                if (k != 0) out_.push_back(',');
                newline(depth + 1);
                value(items[k], depth + 1);
            }
            newline(depth);
            out_.push_back(']');
            return;
        }
        case JsonKind::object: {
            const auto& members = v.as_object();
            if (members.empty()) {
                out_.append("{}");
                return;
            }
            std::vector<const JsonMember*> order;
            order.reserve(members.size());
            for (const auto& m : members)
                order.push_back(&m);
            if (options_.order == JsonMemberOrder::sorted)
                std::stable_sort(order.begin(), order.end(),
                                 [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
            out_.push_back('{');
            for (std::size_t k = 0; k < order.size(); ++k) {
                if (k != 0) out_.push_back(',');
                newline(depth + 1);
                append_json_string(out_, order[k]->key);
                out_.append(pretty_ ? ": " : ":");
                value(order[k]->value, depth + 1);
            }
            newline(depth);
            out_.push_back('}');
            return;
        }
        }
    }

private:
    void newline(std::size_t depth) {
        if (!pretty_) return;
        out_.push_back('\n');
        out_.append(depth * 2, ' ');
    }

    std::string& out_;
    bool pretty_;
    JsonWriteOptions options_;
};

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    if (utf8_is_valid(text)) {
        append_escaped_valid(out, text);
    } else {
        append_escaped_valid(out, utf8_lossy(text));
    }
    out.push_back('"');
}

std::string json_quote(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

ShortestDecimal shortest_decimal(double value) {
    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]xx.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t epos = sci.find('e');
    ShortestDecimal out;
    for (char c : sci.substr(0, epos))
        if (c != '.') out.digits.push_back(c);
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    out.exponent);
    return out;
}

std::string format_json_double(double value) {
    if (!std::isfinite(value)) return "null";
    std::string out;
    if (std::signbit(value)) out.push_back('-');
    value = std::fabs(value);
    if (value == 0.0) return out + "0.0";
    const auto [digits, exp10] = shortest_decimal(value);
    const int length = static_cast<int>(digits.size());
    const int k = exp10 - (length - 1); // value = digits x 10^k
    const int kk = length + k;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string format_json_number(const JsonNumber& number) {
    std::string out;
    write_number(out, number);
    return out;
}

std::string write_json_compact(const JsonValue& value, JsonWriteOptions options) {
    std::string out;
    Writer(out, false, options).value(value, 0);
    return out;
}

std::string write_json_pretty(const JsonValue& value, JsonWriteOptions options) {
    std::string out;
    Writer(out, true, options).value(value, 0);
    return out;
}

} // namespace kivora_base
