// JSON writers: exact bytes. Expected layouts and number texts were produced by serde_json on the same
// values (its maps sort members by name, so those cases use the sorted order).
#include "base/json.hpp"
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace json_writer_test {

namespace {

using namespace kivora_base;

// Compares the output of the JSON writers byte for byte with fixed texts, then checks that written
// JSON parses back to an equal value. In the layout test the input of a row is JSON text that is
// parsed first; in the escaping test it is the raw string handed to json_quote. Doubles have a
// table of their own, since their text depends on the magnitude.
struct Case {
    std::string_view input;
    std::string_view expected;
};

TEST(JsonWriter, PrettyLayoutMatchesSerde) {
    const Case cases[] = {
        {"[]", "[]"},
        {"{}", "{}"},
        {"[1,[],{}]", "[\n  1,\n  [],\n  {}\n]"},
        {"{\"b\":{\"y\":[1,2],\"x\":{}},\"a\":\"s\",\"A\":null,\"\303\251\":true,\"z\":[{\"k\":-1.5e-7}]}",
         "{\n  \"A\": null,\n  \"a\": \"s\",\n  \"b\": {\n    \"x\": {},\n    \"y\": [\n      1,\n      2\n  "
         "  ]\n  },\n  \"z\": [\n    {\n      \"k\": -1.5e-7\n    }\n  ],\n  \"\303\251\": true\n}"},
        {"\"x\"", "\"x\""},
        {"[[[1]]]", "[\n  [\n    [\n      1\n    ]\n  ]\n]"},
        {"{\"a\":[{\"b\":[]}]}", "{\n  \"a\": [\n    {\n      \"b\": []\n    }\n  ]\n}"},
    };
    for (const auto& c : cases) {
        const auto v = parse_json(c.input);
        ASSERT_TRUE(v.has_value()) << c.input;
        // Sorting reaches nested objects, so y and x inside b come out as x and y, while array
        // elements keep their order. Empty arrays and objects stay on one line at any depth.
        EXPECT_EQ(write_json_pretty(*v, {JsonMemberOrder::sorted}), c.expected) << c.input;
    }
}

TEST(JsonWriter, KeepsGivenOrderOrSortsBytewise) {
    JsonValue v = JsonValue::object();
    v.add_member("b", 1);
    v.add_member("\xc3\xa9", 2); // é sorts after every ASCII name (bytes compared unsigned)
    v.add_member("B", 3);
    v.add_member("a", JsonValue::array());
    v.add_member("", true);
    // Without options the members keep the order in which they were added.
    EXPECT_EQ(write_json_compact(v), R"({"b":1,"é":2,"B":3,"a":[],"":true})");
    // The order follows the first bytes: the empty name, then B (0x42), a (0x61), b (0x62) and é
    // (0xC3).
    EXPECT_EQ(write_json_compact(v, {JsonMemberOrder::sorted}), R"({"":true,"B":3,"a":[],"b":1,"é":2})");
    EXPECT_EQ(write_json_pretty(v),
              "{\n  \"b\": 1,\n  \"é\": 2,\n  \"B\": 3,\n  \"a\": [],\n  \"\": true\n}");
}

TEST(JsonWriter, EscapesStringsAsSerde) {
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string_view("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x7f \xc2\x85 \xe2\x80\xa8 \xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80",
         "\"\x7f \xc2\x85 \xe2\x80\xa8 \xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\""},
        // Bytes that are not UTF-8 become U+FFFD so the output stays valid JSON.
        {"a\xff"
         "b\xe2\x82",
         "\"a\xef\xbf\xbd"
         "b\xef\xbf\xbd\""},
    };
    // Quotes, backslashes and control characters below 0x20 are escaped; the slash, U+007F, U+0085
    // and U+2028 pass through unchanged. The cut-off sequence e2 82 becomes one U+FFFD, not one
    // for each byte.
    for (const auto& c : cases)
        EXPECT_EQ(json_quote(c.input), c.expected);
}

TEST(JsonWriter, WritesNumbersExactlyAndDoublesShortestAsRyu) {
    EXPECT_EQ(write_json_compact(JsonValue(std::numeric_limits<std::uint64_t>::max())),
              "18446744073709551615");
    EXPECT_EQ(write_json_compact(JsonValue(std::numeric_limits<std::int64_t>::min())),
              "-9223372036854775808");
    // The argument is the int 0, because integers have no negative zero. The double -0.0 in the
    // table below keeps its sign.
    EXPECT_EQ(write_json_compact(JsonValue(-0)), "0");
    struct D {
        double value;
        std::string_view text;
    };
    // serde_json (ryu) texts of the same doubles.
    const D cases[] = {
        {1.0, "1.0"},
        {-1.0, "-1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e20, "1e20"},
        {1.5e-7, "1.5e-7"},
        {1e-7, "1e-7"},
        {0.00001, "0.00001"},
        {123456789.123, "123456789.123"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {18446744073709551616.0, "1.8446744073709552e19"},
        {-9223372036854775809.0, "-9.223372036854776e18"},
        {1.2345678901234568e29, "1.2345678901234568e29"},
        {100000.0, "100000.0"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    // The rows mark where the notation changes: 1e15 is written out in full but 1e16 uses an
    // exponent, and 0.00001 is still plain while 1e-7 is not. Whole numbers written in full keep a
    // ".0", so they read back as floating point.
    for (const auto& c : cases)
        EXPECT_EQ(format_json_double(c.value), c.text) << c.text;
    // Not representable in JSON: written as null, as serde_json does.
    EXPECT_EQ(write_json_compact(JsonValue(std::numeric_limits<double>::quiet_NaN())), "null");
    EXPECT_EQ(write_json_compact(JsonValue(-std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonWriter, OutputReadsBackToTheSameValue) {
    const std::string_view inputs[] = {
        R"({"a":[1,-2,3.25,1e300,-0,18446744073709551615,-9223372036854775808],)"
        R"("b":{"c":null,"d":[true,false]}})",
        R"(["\u0000\u001f\"\\\/","é中😀",{},[],""])",
        "[[[[[[[[[[]]]]]]]]]]",
    };
    for (auto text : inputs) {
        const auto v = parse_json(text);
        ASSERT_TRUE(v.has_value());
        // Both layouts go through the same check, so the whitespace added by the pretty form must
        // not alter the value.
        for (const std::string& out : {write_json_compact(*v), write_json_pretty(*v)}) {
            const auto again = parse_json(out);
            ASSERT_TRUE(again.has_value()) << out;
            // Comparing the parsed values rather than the texts leaves the writers free to spell a
            // number or an escape differently from the input.
            EXPECT_EQ(*again, *v) << out;
        }
    }
}

} // namespace

} // namespace json_writer_test
