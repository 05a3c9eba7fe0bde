// The strict JSON reader: messages and positions (the expected texts were produced by serde_json
// 1.0.87 on the same inputs), duplicates, depth, numbers, strings.
#include "base/json.hpp"
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace json_reader_test {

namespace {

using kivora_base::JsonKind;
using kivora_base::JsonNumber;
using kivora_base::JsonPosition;
using kivora_base::JsonReadOptions;
using kivora_base::JsonValue;
using kivora_base::parse_json;

// One row of a table: the input, and either the full error text or the compact output expected for
// it. Views let a row give an explicit length, which the row with a NUL byte needs, since a plain
// literal would end at that byte.
struct Case {
    std::string_view input;
    std::string_view expected;
};

// Makes an input readable in a failure message: printable ASCII stays as it is, and other bytes
// become a backslash, an x and two hex digits, so a newline shows as \x0a.
std::string show(std::string_view s) {
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up stay positive. As a negative char,
    // 0xff would be widened to an int with its upper bits set and would print as more than two
    // digits.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

TEST(JsonReader, RefusesMalformedInputWithSerdeMessageAndPosition) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" ", "EOF while parsing a value at line 1 column 1"},
        {"\n", "EOF while parsing a value at line 2 column 0"},
        {"n", "EOF while parsing a value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"fals", "EOF while parsing a value at line 1 column 4"},
        {"true false", "trailing characters at line 1 column 6"},
        {"x", "expected value at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,,2]", "expected value at line 1 column 4"},
        {"]", "expected value at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\":1}}", "trailing characters at line 1 column 8"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"[1]\n\n  x", "trailing characters at line 3 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"a\\u12\"", "EOF while parsing a string at line 1 column 7"},
        {"\"a\\u12g4\"", "invalid escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\x\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {std::string_view("\"\000\"", 3),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"\037\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"\377\"", "invalid unicode code point at line 1 column 3"},
        {"\"ab\303\"", "invalid unicode code point at line 1 column 5"},
        {"\"\342\202\"", "invalid unicode code point at line 1 column 4"},
        {"\"\355\240\200\"", "invalid unicode code point at line 1 column 5"},
        {"\"\364\220\200\200\"", "invalid unicode code point at line 1 column 6"},
        {"\"\300\200\"", "invalid unicode code point at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {".5", "expected value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"NaN", "expected value at line 1 column 1"},
        {"Infinity", "expected value at line 1 column 1"},
        {"-Infinity", "invalid number at line 1 column 2"},
        {"[NaN]", "expected value at line 1 column 2"},
        {"{\"a\":\n[1,\n2,\n]}", "trailing comma at line 4 column 1"},
        {"\n\n  {\"a\":\n  }", "expected value at line 4 column 3"},
        {"[\n1,\n\n  x]", "expected value at line 4 column 3"},
        {"{\"a\":1,\n\"b\"\n:\n2\n,\n}", "trailing comma at line 6 column 1"},
        {"\357\273\2771", "expected value at line 1 column 1"},
        {"[\"\\u00\"]", "invalid escape at line 1 column 7"},
        {"\"\\u", "EOF while parsing a string at line 1 column 3"},
    };
    for (const auto& c : cases) {
        const auto r = parse_json(std::string(c.input));
        // This has to be an assertion that stops the test, because reading error() from a result
        // that holds a value is undefined.
        ASSERT_FALSE(r.has_value()) << show(c.input);
        EXPECT_EQ(r.error().text, c.expected) << show(c.input);
    }
}

// Callers can use the parts without taking the text apart. The text is the message followed by the
// position, and the x is the fifth byte of the second line, after two spaces, the 2 and another
// space.
TEST(JsonReader, ErrorCarriesMessageLineAndColumnApart) {
    const auto r = parse_json("{\"a\": [1,\n  2 x]}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "expected `,` or `]`");
    EXPECT_EQ(r.error().line, 2u);
    EXPECT_EQ(r.error().column, 5u);
    EXPECT_EQ(r.error().text, "expected `,` or `]` at line 2 column 5");
}

TEST(JsonReader, ColumnsCountBytesNotCharacters) {
    // "é" is two bytes: the x after it is byte 8 of the line.
    const auto r = parse_json("[\"\xc3\xa9\", x]");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "expected value at line 1 column 8");
}

TEST(JsonReader, AcceptsValidInputAndWritesItBackAsSerdeDoes) {
    // Second column: serde_json's compact output (its maps sort members by name).
    const Case cases[] = {
        {"null", "null"},
        {"true", "true"},
        {"false", "false"},
        {"  true  ", "true"},
        {"\"\\ud83d\\ude00\"", "\"\360\237\230\200\""},
        {"\"\177\"", "\"\177\""},
        {"\"\303\251\"", "\"\303\251\""},
        {"1.5", "1.5"},
        {"-0", "-0.0"},
        {"0", "0"},
        {"-0.0", "-0.0"},
        {"1e-400", "0.0"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e18"},
        {"123456789012345678901234567890", "1.2345678901234568e29"},
        {"1E5", "100000.0"},
        {"1e05", "100000.0"},
        {"0.1", "0.1"},
        {"1e20", "1e20"},
        {"1e15", "1000000000000000.0"},
        {"1e16", "1e16"},
        {"1e-7", "1e-7"},
        {"0.00001", "0.00001"},
        {"1.5e-7", "1.5e-7"},
        {"123456789.123", "123456789.123"},
        {"5e-324", "5e-324"},
        {"1.7976931348623157e308", "1.7976931348623157e308"},
        {"[1]\r\n", "[1]"},
        {"\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"/\\b\\f\\n\\r\\t\\\"\\\\\""},
        {"\"\\u0000\\u001f\\u007f\\u00e9\\u20ac\"", "\"\\u0000\\u001f\177\303\251\342\202\254\""},
        {"{\"a\":{\"b\":{\"c\":[1,{\"d\":2}]}}}", "{\"a\":{\"b\":{\"c\":[1,{\"d\":2}]}}}"},
        {"{\"b\":1,\"a\":2,\"B\":3,\"\303\251\":4,\"_\":5}",
         "{\"B\":3,\"_\":5,\"a\":2,\"b\":1,\"\303\251\":4}"},
        {"[[[]]]", "[[[]]]"},
        {"[{}]", "[{}]"},
        {"{\"\":\"\"}", "{\"\":\"\"}"},
        {"1 ", "1"},
        {" 1", "1"},
        {"[1 ,2 ]", "[1,2]"},
    };
    for (const auto& c : cases) {
        // The argument is a temporary that is gone after this statement, so the parsed value must
        // not refer to it: the writer below still reads names, strings and numbers from it.
        const auto r = parse_json(std::string(c.input));
        ASSERT_TRUE(r.has_value()) << show(c.input) << ": " << r.error().text;
        // The reader keeps members in document order, so sorting is asked for to match the
        // expected column. The order is by bytes: B (0x42), _ (0x5F), a (0x61), b, and then é,
        // whose first byte is 0xC3.
        EXPECT_EQ(kivora_base::write_json_compact(*r, {kivora_base::JsonMemberOrder::sorted}), c.expected)
            << show(c.input);
    }
}

TEST(JsonReader, RecordsStartAndEndOfEveryValue) {
    const std::string text = "{\n  \"name\": \"x\",\n  \"list\": [1, true],\n  \"o\": {}\n}";
    const auto r = parse_json(text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->start(), (JsonPosition{1, 1}));
    EXPECT_EQ(r->end(), (JsonPosition{5, 1}));
    const auto& members = r->as_object();
    // The size is asserted before the members are indexed, so a wrong count stops the test instead
    // of reading past the end.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key_start, (JsonPosition{2, 3}));
    EXPECT_EQ(members[0].key_end, (JsonPosition{2, 8}));
    EXPECT_EQ(members[0].value.start(), (JsonPosition{2, 11}));
    EXPECT_EQ(members[0].value.end(), (JsonPosition{2, 13}));
    const auto& list = members[1].value;
    // The array runs from its bracket at column 11 to the one at 19, and the true inside it from
    // 15 to 18.
    EXPECT_EQ(list.start(), (JsonPosition{3, 11}));
    EXPECT_EQ(list.end(), (JsonPosition{3, 19}));
    EXPECT_EQ(list.as_array()[1].start(), (JsonPosition{3, 15}));
    EXPECT_EQ(list.as_array()[1].end(), (JsonPosition{3, 18}));
    EXPECT_EQ(members[2].value.start(), (JsonPosition{4, 8}));
    // Positions are held in 32 bits: beyond that they stop at the largest value.
    EXPECT_EQ(JsonPosition::saturated(std::size_t{1} << 33, 7), (JsonPosition{UINT32_MAX, 7}));
    // Line and column are clamped each on its own: here the column is one past the 32-bit limit
    // while the line stays 3. The sum is done in size_t, since in 32 bits it would wrap to 0.
    EXPECT_EQ(JsonPosition::saturated(3, UINT32_MAX + std::size_t{1}), (JsonPosition{3, UINT32_MAX}));
}

TEST(JsonReader, RefusesDuplicateMembersComparedAfterUnescaping) {
    const Case cases[] = {
        {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
        {R"({"a":1,"\u0061":2})", "duplicate field `a` at line 1 column 15"},
        {R"({"x":{"b":1,"c":2,"b" :3}})", "duplicate field `b` at line 1 column 22"},
        {"[{\"k\":1},{\"k\":2,\n\"k\"\n:3}]", "duplicate field `k` at line 3 column 0"},
        {R"({"\ud83d\ude00":1,"😀":2})", "duplicate field `😀` at line 1 column 24"},
    };
    for (const auto& c : cases) {
        const auto r = parse_json(c.input);
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error().text, c.expected) << c.input;
    }
    // Names that differ only in case or by escaping a different character are different names.
    EXPECT_TRUE(parse_json(R"({"a":1,"A":2,"a\n":3,"a\\n":4})").has_value());
    // When asked, duplicates are kept in document order.
    JsonReadOptions keep;
    keep.refuse_duplicate_members = false;
    const auto kept = parse_json(R"({"a":1,"a":2})", keep);
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->as_object().size(), 2u);
    // With duplicates kept, a lookup by name answers with the first one, 1 and not 2.
    EXPECT_EQ(kept->find("a")->as_number().unsigned_value(), 1u);
}

// The default limit of 128 refuses the opening bracket that would make the 128th level, so 127
// nested containers are the most that can be read. The error is placed at that bracket.
TEST(JsonReader, NestingLimitCountsContainersLikeSerde) {
    const auto nested = [](std::size_t n, char open, char close) {
        return std::string(n, open) + std::string(n, close);
    };
    EXPECT_TRUE(parse_json(nested(127, '[', ']')).has_value());
    const auto deep = parse_json(nested(128, '[', ']'));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().text, "recursion limit exceeded at line 1 column 128");
    // Objects count the same way, mixed with arrays.
    std::string mixed;
    for (int k = 0; k < 64; ++k)
        mixed += "{\"a\":[";
    // Each round adds two containers in six bytes, so 64 rounds reach level 128 at byte 64 * 6 =
    // 384, the last bracket. The text is never closed, which does not matter because the limit is
    // hit before the end of input.
    EXPECT_EQ(parse_json(mixed).error().text, "recursion limit exceeded at line 1 column 384");
    // Far deeper input is refused without exhausting the stack.
    EXPECT_EQ(parse_json(std::string(1'000'000, '[')).error().message, "recursion limit exceeded");

    JsonReadOptions shallow;
    // A limit of 3 works the same way: two levels pass, and the third opening is refused, whether
    // it is an array (column 3) or an object (column 7).
    shallow.max_depth = 3;
    EXPECT_TRUE(parse_json("[[1]]", shallow).has_value());
    EXPECT_EQ(parse_json("[[[1]]]", shallow).error().text, "recursion limit exceeded at line 1 column 3");
    EXPECT_EQ(parse_json("[{\"a\":{}}]", shallow).error().text,
              "recursion limit exceeded at line 1 column 7");
}

// Containers count as one value each, besides what they hold, and member names do not count. The
// object with "a" and "b" therefore has five: itself, the array, true, null and "x". With a limit
// of 4 the refusal comes at the first byte of "x", column 22.
TEST(JsonReader, ValueLimitCountsEveryValueAndRefusesThePastOne) {
    // Hides the struct of the same name above for this test, as the rows here also need a limit.
    struct Case {
        const char* text;
        std::size_t max_values;
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {"[1,2]", 3, ""},
        {"[1,2]", 2, "too many values at line 1 column 4"},
        {R"({"a":[true,null],"b":"x"})", 5, ""},
        {R"({"a":[true,null],"b":"x"})", 4, "too many values at line 1 column 22"},
        {"7", 1, ""},
        {"7", 0, "too many values at line 1 column 1"},
        {"[[],{}]", 3, ""},
    };
    for (const Case& c : cases) {
        JsonReadOptions options;
        options.max_values = c.max_values;
        auto parsed = parse_json(c.text, options);
        // An accepted text turns into an empty string, so one comparison covers both outcomes and
        // a failure shows the unexpected error.
        EXPECT_EQ(parsed ? "" : parsed.error().text, c.error) << c.text << " with " << c.max_values;
    }
}

TEST(JsonReader, KeepsIntegersExactAndApartFromDoubles) {
    // A row gives the spelling, the kind it must be read as, and what both accessors answer. A
    // floating number has 0 in bits, and an integer has 0 in d.
    struct NumberCase {
        std::string_view text;
        JsonNumber::Kind kind;
        std::uint64_t bits; // unsigned value, or the two's complement of the signed one
        double d;
    };
    using K = JsonNumber::Kind;
    // The kind follows from the spelling and the range. Plain digits up to 2^64 - 1 are unsigned,
    // negative ones down to -2^63 are signed, and one step beyond either bound becomes a double. A
    // fraction or an exponent always gives a double, so 1e3 is not an integer, and neither is -0,
    // since an integer zero cannot keep the sign.
    const NumberCase cases[] = {
        {"0", K::unsigned_integer, 0, 0},
        {"18446744073709551615", K::unsigned_integer, 18446744073709551615u, 0},
        {"9007199254740993", K::unsigned_integer, 9007199254740993u, 0}, // not representable as double
        {"-1", K::signed_integer, static_cast<std::uint64_t>(-1), 0},
        {"-9223372036854775808", K::signed_integer, std::uint64_t{1} << 63, 0},
        {"-9223372036854775809", K::floating, 0, -9223372036854775809.0},
        {"18446744073709551616", K::floating, 0, 18446744073709551616.0},
        {"-0", K::floating, 0, -0.0},
        {"1.0", K::floating, 0, 1.0},
        {"1e3", K::floating, 0, 1000.0},
        {"2.5E-3", K::floating, 0, 0.0025},
        {"1e-400", K::floating, 0, 0.0},
        {"0.30000000000000004", K::floating, 0, 0.30000000000000004},
    };
    for (const auto& c : cases) {
        const auto r = parse_json(c.text);
        ASSERT_TRUE(r.has_value()) << c.text;
        ASSERT_EQ(r->kind(), JsonKind::number);
        const JsonNumber& n = r->as_number();
        EXPECT_EQ(n.kind(), c.kind) << c.text;
        // The number keeps its original spelling, so 2.5E-3 is not rewritten in another form.
        EXPECT_EQ(n.text(), c.text);
        // The accessor of the other kind answers 0.
        EXPECT_EQ(n.unsigned_value(), c.bits) << c.text;
        EXPECT_EQ(n.double_value(), c.d) << c.text;
        // The comparison above cannot tell -0.0 from 0.0, as they are equal, so the sign is
        // checked apart.
        EXPECT_EQ(std::signbit(n.double_value()), std::signbit(c.d)) << c.text;
        EXPECT_TRUE(n == JsonNumber(n)) << c.text;
    }
    EXPECT_EQ(parse_json("-5")->as_number().signed_value(), -5);
    // An exponent too large for serde_json's 32-bit counter is refused at the digit where it overflows.
    EXPECT_EQ(parse_json("1e8446844674407").error().text, "number out of range at line 1 column 12");
    // With a zero in front, the result is zero whatever the exponent, so the same overflow is
    // accepted here. A huge negative exponent likewise gives 0 and no error.
    EXPECT_TRUE(parse_json("0e8446844674407").has_value());
    EXPECT_EQ(parse_json("1e-8446844674407")->as_number().double_value(), 0.0);
}

TEST(JsonReader, DecodesEscapesAndKeepsUtf8) {
    const auto r = parse_json(R"(["\"\\\/\b\f\n\r\t", "\u0000\u00e9\u20AC\ud83d\ude00", "é中😀"])");
    ASSERT_TRUE(r.has_value());
    const auto& a = r->as_array();
    EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
    // The NUL needs an explicit length, or the expected string would lose it. The two surrogates
    // join into one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is the four bytes
    // f0 9f 98 80.
    EXPECT_EQ(a[1].as_string(), std::string("\0", 1) + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(a[2].as_string(), "é中😀");
}

// qpdf 11.3's description of a PDF file writes a name's bytes as they are ("/" then the name, not always
// UTF-8) and a real as the file spells it ("612.", "+.5"): read so only when asked, and only there.
TEST(JsonReader, ReadsQpdfNamesAndPdfRealsOnlyWhenAsked) {
    JsonReadOptions qpdf;
    qpdf.raw_bytes_in_slash_strings = true;
    qpdf.pdf_real_numbers = true;
    // Rows for names with raw bytes. The flag tells whether the text is read once both options are
    // set; without them each row must be refused.
    struct StringCase {
        std::string_view text;
        bool read_when_asked;
    };
    const StringCase strings[] = {
        {"\"/\xba\xda\xcc\xe5,Bold\"", true},                             // GBK bytes of a font name
        {"{\"/\x82\xa0\": \"/\x83\x53\x83\x56\x83\x62\x83\x4e\"}", true}, // Shift-JIS, key and value
        {"\"/A\\u0001\xff\"", true},
        {"\"u:\xba\xda\"", false}, // a string of the document is always UTF-8 or hex
        {"\"\xba/\"", false},
        {"\"\\/\xba\"", false}, // the slash as written must come first
        {"[\"/\xba\", \"x\xba\"]", false},
    };
    for (const StringCase& c : strings) {
        // The default options come first: the refusal must be for the encoding, which shows that a
        // row has no other mistake and that the option alone makes the difference.
        const auto strict = parse_json(c.text);
        ASSERT_FALSE(strict.has_value()) << show(c.text);
        EXPECT_EQ(strict.error().message, "invalid unicode code point") << show(c.text);
        EXPECT_EQ(parse_json(c.text, qpdf).has_value(), c.read_when_asked) << show(c.text);
    }
    // The bytes come back unchanged, neither converted nor replaced by U+FFFD, so the string
    // handed out here is not valid UTF-8.
    EXPECT_EQ(parse_json("\"/\xba\xda\"", qpdf)->as_string(), "/\xba\xda");
    const auto keyed = parse_json("{\"/\x82\xa0\": 1}", qpdf);
    ASSERT_TRUE(keyed.has_value());
    // Names of members follow the same rule as values, and keep their slash.
    EXPECT_EQ(keyed->as_object().at(0).key, "/\x82\xa0");

    // Has the same columns as the number rows of the earlier test. Integers may appear here too,
    // because with the option a plus sign or leading zeros do not turn a number into a double: 007
    // is the unsigned 7.
    struct RealCase {
        std::string_view text;
        JsonNumber::Kind kind;
        std::uint64_t bits;
        double d;
    };
    using K = JsonNumber::Kind;
    // The forms qpdf writes for a real of the file (it turns ".5" into "0.5" and normalises integers).
    const RealCase reals[] = {
        {"612.", K::floating, 0, 612.0},    {"-3.", K::floating, 0, -3.0},
        {"-0.", K::floating, 0, -0.0},      {"+3.5", K::floating, 0, 3.5},
        {"+.5", K::floating, 0, 0.5},       {"+0.", K::floating, 0, 0.0},
        {"007.", K::floating, 0, 7.0},      {"-00.10", K::floating, 0, -0.1},
        {"+007.50", K::floating, 0, 7.5},   {".5", K::floating, 0, 0.5},
        {"-.5", K::floating, 0, -0.5},      {"+3", K::unsigned_integer, 3, 0},
        {"007", K::unsigned_integer, 7, 0}, {"-007", K::signed_integer, static_cast<std::uint64_t>(-7), 0},
    };
    for (const RealCase& c : reals) {
        EXPECT_FALSE(parse_json(c.text).has_value()) << c.text;
        // In an array the number is followed by a bracket and not by the end of input, so the
        // reader must see that "612." ends after its point and leave the bracket for the array.
        const std::string in_array = "[" + std::string(c.text) + "]";
        const auto r = parse_json(in_array, qpdf);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text;
        const JsonNumber& n = r->as_array().at(0).as_number();
        EXPECT_EQ(n.kind(), c.kind) << c.text;
        // The spelling is kept here too, with its plus sign, leading zeros and bare point,
        // although the value is computed without them.
        EXPECT_EQ(n.text(), c.text);
        EXPECT_EQ(n.unsigned_value(), c.bits) << c.text;
        EXPECT_EQ(n.double_value(), c.d) << c.text;
        EXPECT_EQ(std::signbit(n.double_value()), std::signbit(c.d)) << c.text;
    }
    // What is not a number in PDF either stays refused; JSON's own numbers read as before.
    for (const std::string_view bad :
         {"+", ".", "-.", "+.", "1.2.3", "++1", "+-1", "-+1", "612.x", "[1 .]", "NaN"})
        EXPECT_FALSE(parse_json(bad, qpdf).has_value()) << bad;
    // The option adds forms and takes none away: exponents still work, and -0 keeps its spelling.
    EXPECT_EQ(parse_json("1.5e3", qpdf)->as_number().double_value(), 1500.0);
    EXPECT_EQ(parse_json("-0", qpdf)->as_number().text(), "-0");
}

// The cases of plain RFC 8259 syntax on which python3's json module (with NaN and Infinity turned off)
// must agree with us about acceptance.
TEST(JsonReader, AgreesWithPythonOnAcceptance) {
    const std::string_view inputs[] = {
        "",
        "1",
        " [1, 2.5e3, -0, \"x\"] ",
        "[1,]",
        "{\"a\":1,}",
        "01",
        "1.",
        ".5",
        "-",
        "1e",
        "[\"\\x\"]",
        "[\"\\u12\"]",
        "\"\t\"",
        "{1:2}",
        "[1 2]",
        "nul",
        "true false",
        "{\"a\" 1}",
        "\"\\u00e9\"",
        "[[[]]]",
        "{\"a\":{\"b\":[null,true,false]}}",
        "1e999",
        "NaN",
        "[Infinity]",
        "\"a\\/b\"",
        "-01",
        "1E+2",
        "[1,,2]",
    };
    // The script prints one character for each input, 1 for accepted and 0 for refused. NaN and
    // Infinity are made to raise through parse_constant. Python reads 1e999 as infinity where this
    // reader reports a number out of range, so inputs containing e999 are counted as refused.
    std::string script = "import json,sys\n"
                         "def bad(x): raise ValueError(x)\n"
                         "for line in sys.stdin.read().split('\\x1e'):\n"
                         "    try:\n"
                         "        v=json.loads(line, parse_constant=bad)\n"
                         "        ok=not (isinstance(v,float) and v!=v) and 'e999' not in line\n"
                         "    except Exception: ok=False\n"
                         "    print('1' if ok else '0', end='')\n";
    std::string input;
    for (std::size_t k = 0; k < std::size(inputs); ++k) {
        // The separator goes only between inputs, since one at the end would make the script see
        // an extra, empty input. Byte 0x1E occurs in none of them, so the split gives back the
        // same list.
        if (k != 0) input += '\x1e';
        input += inputs[k];
    }
    const std::string in_path = std::string(KIVORA_BINARY_DIR) + "/json_python_oracle_in.txt";
    const std::string py_path = std::string(KIVORA_BINARY_DIR) + "/json_python_oracle.py";
    {
        // Binary mode writes the bytes as they are, and both files are closed before the command
        // starts, so that Python finds their full contents.
        std::FILE* f = std::fopen(in_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
        std::FILE* p = std::fopen(py_path.c_str(), "wb");
        ASSERT_NE(p, nullptr);
        std::fwrite(script.data(), 1, script.size(), p);
        std::fclose(p);
    }
    // The quotes keep a directory with spaces in one piece, and Python's own error output is
    // dropped because only the verdicts matter.
    const std::string command = "python3 '" + py_path + "' < '" + in_path + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) GTEST_SKIP() << "python3 not available";
    std::string verdicts;
    char buf[256];
    // A read of zero bytes ends the loop, so the output is taken in full before the pipe is
    // closed.
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        verdicts.append(buf, n);
    const int status = ::pclose(pipe);
    // The shell starts even when python3 is missing, so that case shows in the exit status. The
    // length must match as well, because the loop below takes verdict k for input k.
    if (status != 0 || verdicts.size() != std::size(inputs)) GTEST_SKIP() << "python3 not usable";
    for (std::size_t k = 0; k < std::size(inputs); ++k)
        EXPECT_EQ(parse_json(inputs[k]).has_value(), verdicts[k] == '1') << show(inputs[k]);
}

} // namespace

} // namespace json_reader_test
