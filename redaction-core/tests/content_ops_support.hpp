#pragma once
// Content operations for the rewriter and path-cutting tests: parsed from content text, and written back
// as a compact line ("0 0 29.95 100 re; f") with numbers shown to six significant digits, so that
// expectations read like the content stream they describe.

#include "saprel/content.hpp"
#include "saprel/object.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace content_ops {

inline std::vector<saprel::ContentOperation> parse_ops(std::string_view text) {
    auto parsed = saprel::decode_content_strict(text);
    EXPECT_TRUE(parsed.has_value()) << "bad content text: " << text;
    return parsed ? parsed->operations : std::vector<saprel::ContentOperation>{};
}

inline void describe_object(std::ostringstream& out, const saprel::PdfObject& object) {
    if (auto i = object.as_integer()) {
        out << *i;
    } else if (auto r = object.as_real()) {
        out << std::setprecision(6) << static_cast<double>(*r);
    } else if (auto n = object.as_name()) {
        out << '/' << *n;
    } else if (const auto* s = object.as_string()) {
        out << (s->format == saprel::StringFormat::Literal ? "(" : "<") << s->bytes
            << (s->format == saprel::StringFormat::Literal ? ")" : ">");
    } else if (const auto* a = object.as_array()) {
        out << '[';
        for (std::size_t k = 0; k < a->size(); ++k) {
            if (k > 0) {
                out << ' ';
            }
            describe_object(out, (*a)[k]);
        }
        out << ']';
    } else {
        out << '?' << saprel::object_kind_name(object);
    }
}

inline std::string describe(std::span<const saprel::ContentOperation> ops) {
    std::ostringstream out;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        if (k > 0) {
            out << "; ";
        }
        for (const auto& operand : ops[k].operands) {
            describe_object(out, operand);
            out << ' ';
        }
        out << ops[k].operator_;
    }
    return out.str();
}

// Every number operand written by the rewriter must be a Real.
inline bool numbers_are_reals(std::span<const saprel::ContentOperation> ops) {
    for (const auto& op : ops) {
        for (const auto& operand : op.operands) {
            if (operand.is(saprel::ObjectKind::Integer)) {
                return false;
            }
            if (const auto* a = operand.as_array()) {
                for (const auto& element : *a) {
                    if (element.is(saprel::ObjectKind::Integer)) {
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

} // namespace content_ops
