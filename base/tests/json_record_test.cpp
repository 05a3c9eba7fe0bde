// Record mapping: every refusal form with its position. The expected texts were produced by serde
// derive + serde_json on the same records and inputs; where we differ on purpose (floats in messages
// carry ".0" as recent serde versions print them; enumerations refuse non-strings as a type mismatch)
// the case says so.
#include "base/json.hpp"
#include "base/json_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace json_record_test {

namespace {

using namespace kivora_base;

// Feeds small JSON texts through record readers and checks the exact refusal text, line and column
// included, or the values read. Most tests are tables: outcome() parses an input, hands the value
// to a reader callback and flattens the result into one string, empty when the record is accepted.
// The callbacks build a RecordReader, ask it for members by name and then call finish(), whose
// result carries any fault. read_rec asks for one member of each value kind and passes read_inner
// down for the nested record.
struct Inner {
    std::string a;
    std::uint64_t b = 0;
};

// The order of the required() calls matters: an array is matched to it by position, so ["q",2]
// gives a = "q" and b = 2, and the messages list the field names in that same order.
std::expected<Inner, JsonError> read_inner(const JsonValue& v) {
    // The name given here reaches the messages, as in "expected struct Inner with 2 elements".
    RecordReader r(v, "Inner");
    Inner i;
    i.a = r.required<std::string>("a");
    i.b = r.required<std::uint64_t>("b");
    // required() hands back a plain value even for a bad member, so the fault comes out through
    // finish(). Without this check a half-filled record would be returned as if it had been read.
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return i;
}

// The position of a word is the value that gets stored, so reordering the list changes results:
// "cancelled" reads as 3. Refusals print the words in this order too. Matching is exact:
// "Complete" and " complete" are both refused.
constexpr std::array<std::string_view, 4> kStatus{"in_progress", "complete", "incomplete", "cancelled"};

// One member for each kind of value the reader converts, so that each kind can be given a wrong
// type or an out-of-range number while the other members stay valid.
struct Rec {
    std::string name;
    std::uint64_t count = 0;
    bool flag = false;
    std::vector<std::string> list;
    Inner inner;
    // Narrower than count on purpose of range: 4294967295 is accepted and 4294967296 is refused as
    // an invalid value for u32.
    std::uint32_t small = 0;
    // Filled from the member "signed", which could not be used as a field name because it is a C++
    // keyword.
    std::int64_t signed_value = 0;
    // Integers are accepted here as well, so 1 reads as 1.0, but the string "1.5" is refused.
    double ratio = 0;
    // Holds an index into kStatus, not the word itself.
    std::size_t status = 0;
};

// The call order fixes the array form and the field list in messages, but not which fault is
// reported. That follows the document: {"zz":1,"name":5} reports zz, while {"name":5,"zz":1}
// reports the bad name. A missing member yields to a fault found in the text, so {"count":1.0}
// reports the float although name, asked for first, is absent.
std::expected<Rec, JsonError> read_rec(const JsonValue& v) {
    RecordReader r(v, "Rec");
    Rec rec;
    rec.name = r.required<std::string>("name");
    rec.count = r.required<std::uint64_t>("count");
    rec.flag = r.required<bool>("flag");
    rec.list = r.required<std::vector<std::string>>("list");
    // The nested reader's error passes through with its own position. For an inner object without
    // b, that is column 64, the closing brace of the inner object rather than of the whole record.
    rec.inner = r.required<Inner>("inner", read_inner);
    rec.small = r.required<std::uint32_t>("small");
    rec.signed_value = r.required<std::int64_t>("signed");
    rec.ratio = r.required<double>("ratio");
    // The last argument is used when the value is not a string, as in "null, expected enum
    // Status". A string that is not in the list gets the "unknown variant" message with the listed
    // words instead.
    rec.status = r.required_enum("status", kStatus, "enum Status");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return rec;
}

// Both members are views and own nothing; the tables fill them from string literals, which outlive
// every test.
struct Case {
    std::string_view input;
    std::string_view expected; // "" = accepted
};

// Parses with duplicates left to the record reader, so that they are reported in document order.
std::string outcome(std::string_view text,
                    const std::function<std::expected<void, JsonError>(const JsonValue&)>& read) {
    JsonReadOptions options;
    // A refusal by the parser would return early with the "syntax: " prefix and the reader would
    // not run, whereas {"name":"n","name":"m"} has to give the reader's own "duplicate field"
    // text.
    options.refuse_duplicate_members = false;
    auto v = parse_json(text, options);
    // The prefix keeps a parse failure apart from a record fault. No table expects it, so a
    // mistyped input shows up as a mismatch instead of passing for a refusal.
    if (!v) return "syntax: " + v.error().text;
    auto r = read(*v);
    // Success must map to the empty string, because that is how the tables mark an accepted input.
    return r ? std::string() : r.error().text;
}

TEST(JsonRecord, RefusesEveryFaultWithSerdeMessageAndPosition) {
    // Most rows repeat one valid record with a single change, so the expected text has one
    // possible cause. Rows that leave members out rely on a fault in the text being reported ahead
    // of a missing field. The range rows come in pairs around a limit: 18446744073709551615 is
    // accepted for count, while 18446744073709551616 no longer fits 64 bits, is held as a floating
    // point number and is refused by type rather than by value.
    const Case cases[] = {
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         ""},
        {"{}", "missing field `name` at line 1 column 2"},
        {"{\"count\":1}", "missing field `name` at line 1 column 11"},
        {"{\"name\":\"n\",\"zz\":1}", "unknown field `zz`, expected one of `name`, `count`, `flag`, `list`, "
                                      "`inner`, `small`, `signed`, `ratio`, `status` at line 1 column 16"},
        {"{\"zz\":1,\"name\":5}", "unknown field `zz`, expected one of `name`, `count`, `flag`, `list`, "
                                  "`inner`, `small`, `signed`, `ratio`, `status` at line 1 column 5"},
        {"{\"name\":5,\"zz\":1}", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"{\"name\":\"n\",\"name\":\"m\"}", "duplicate field `name` at line 1 column 18"},
        {"{\"name\":\"n\",\n \"name\" :\"m\"}", "duplicate field `name` at line 2 column 8"},
        {"{\"Name\":\"n\"}", "unknown field `Name`, expected one of `name`, `count`, `flag`, `list`, "
                             "`inner`, `small`, `signed`, `ratio`, `status` at line 1 column 7"},
        {"{\"name\":null,\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: null, expected a string at line 1 column 12"},
        {"{\"name\":5,\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},\"small\":3,"
         "\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"{\"name\":-5,\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},\"small\":"
         "3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: integer `-5`, expected a string at line 1 column 10"},
        {"{\"name\":1.5,\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},\"small\":"
         "3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
        {"{\"name\":true,\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {"{\"name\":[1],\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},\"small\":"
         "3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: sequence, expected a string at line 1 column 8"},
        {"{\"name\":{\"a\":1},\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: map, expected a string at line 1 column 8"},
        {"{\"name\":{},\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},\"small\":"
         "3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: map, expected a string at line 1 column 8"},
        {"{\"name\":\"n\",\"count\":-1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {"{\"name\":\"n\",\"count\":\"3\",\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: string \"3\", expected u64 at line 1 column 23"},
        {"{\"name\":\"n\",\"count\":2.5,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: floating point `2.5`, expected u64 at line 1 column 23"},
        {"{\"name\":\"n\",\"count\":18446744073709551615,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":"
         "\"q\",\"b\":2},\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         ""},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":4294967296,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 89"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":-1,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid value: integer `-1`, expected u32 at line 1 column 81"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":9223372036854775808,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 109"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-9223372036854775808,\"ratio\":1.5,\"status\":\"complete\"}",
         ""},
        {"{\"name\":\"n\",\"count\":1,\"flag\":0,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},\"small\":"
         "3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: integer `0`, expected a boolean at line 1 column 30"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":\"false\",\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: string \"false\", expected a boolean at line 1 column 36"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":1,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},\"small\":"
         "3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: integer `1`, expected a boolean at line 1 column 30"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":\"x\",\"inner\":{\"a\":\"q\",\"b\":2},\"small\":"
         "3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: string \"x\", expected a sequence at line 1 column 44"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\",1],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: integer `1`, expected a string at line 1 column 47"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\",null],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: null, expected a string at line 1 column 50"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\"},\"small\":3,"
         "\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "missing field `b` at line 1 column 64"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2,\"c\":3},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "unknown field `c`, expected `a` or `b` at line 1 column 73"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":-2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid value: integer `-2`, expected u64 at line 1 column 70"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":[],\"small\":3,\"signed\":-4,"
         "\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid length 0, expected struct Inner with 2 elements at line 1 column 57"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":[\"q\",2],\"small\":3,"
         "\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         ""},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":[\"q\"],\"small\":3,"
         "\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid length 1, expected struct Inner with 2 elements at line 1 column 60"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":[\"q\",2,3],\"small\":3,"
         "\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         "trailing characters at line 1 column 63"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":\"q\",\"small\":3,\"signed\":-"
         "4,\"ratio\":1.5,\"status\":\"complete\"}",
         "invalid type: string \"q\", expected struct Inner at line 1 column 58"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1,\"status\":\"complete\"}",
         ""},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":\"1.5\",\"status\":\"complete\"}",
         "invalid type: string \"1.5\", expected f64 at line 1 column 106"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"Complete\"}",
         "unknown variant `Complete`, expected one of `in_progress`, `complete`, `incomplete`, `cancelled` "
         "at line 1 column 124"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\" complete\"}",
         "unknown variant ` complete`, expected one of `in_progress`, `complete`, `incomplete`, `cancelled` "
         "at line 1 column 125"},
        {"{\"name\":\"n\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},"
         "\"small\":3,\"signed\":-4,\"ratio\":1.5,\"status\":\"\"}",
         "unknown variant ``, expected one of `in_progress`, `complete`, `incomplete`, `cancelled` at line 1 "
         "column 116"},
        {"{\"name\":\"tab\\there \\\"q\\\" \\\\ \\u0001 \\u00e9 \\u200b "
         "\\u0000\",\"count\":1,\"flag\":true,\"list\":[\"x\"],\"inner\":{\"a\":\"q\",\"b\":2},\"small\":3,"
         "\"signed\":-4,\"ratio\":1.5,\"status\":\"complete\"}",
         ""},
        {"{\"zz\":{\"deep\":[1,2]},\"name\":\"n\"}",
         "unknown field `zz`, expected one of `name`, `count`, `flag`, `list`, `inner`, `small`, `signed`, "
         "`ratio`, `status` at line 1 column 5"},
        {"{\n  \"inner\": {\n    \"a\": \"q\",\n    \"b\": \"2\"\n  }\n}",
         "invalid type: string \"2\", expected u64 at line 4 column 12"},
        {"{\n  \"inner\":\n[]}",
         "invalid length 0, expected struct Inner with 2 elements at line 3 column 2"},
        {"{\"list\":\n  [\"x\",\n   7]}", "invalid type: integer `7`, expected a string at line 3 column 4"},
        {"[\"n\",1,true,[\"x\"],{\"a\":\"q\",\"b\":2},3,-4,1.5,\"complete\"]", ""},
        {"[\"n\",1,true,[\"x\"],{\"a\":\"q\",\"b\":2},3,-4,1.5]",
         "invalid length 8, expected struct Rec with 9 elements at line 1 column 43"},
        {"[\"n\",1,true,[\"x\"],{\"a\":\"q\",\"b\":2},3,-4,1.5,\"complete\",5]",
         "trailing characters at line 1 column 55"},
        {"[\"n\",2.5]", "invalid type: floating point `2.5`, expected u64 at line 1 column 8"},
        {"null", "invalid type: null, expected struct Rec at line 1 column 4"},
        {"\"x\"", "invalid type: string \"x\", expected struct Rec at line 1 column 3"},
        {"7", "invalid type: integer `7`, expected struct Rec at line 1 column 1"},
        // Rust's debug form of a string in the description.
        {"{\"count\":\"tab\\there \\\"q\\\" \\\\ \\u0001 \\u00e9 \\u200b \\u0000 \\u0301\"}",
         "invalid type: string \"tab\\there \\\"q\\\" \\\\ \\u{1} \303\251 \\u{200b} \\0 \\u{301}\", "
         "expected u64 at line 1 "
         "column 64"},
        // Recent serde prints floats in descriptions with a decimal point.
        {"{\"count\":1.0}", "invalid type: floating point `1.0`, expected u64 at line 1 column 12"},
        {"{\"count\":1e3}", "invalid type: floating point `1000.0`, expected u64 at line 1 column 12"},
        {"{\"count\":18446744073709551616}",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 29"},
        {"{\"count\":-0}", "invalid type: floating point `-0.0`, expected u64 at line 1 column 11"},
        // Enumerated words must be strings: anything else is a type mismatch naming the enumeration.
        {"{\"status\":null}", "invalid type: null, expected enum Status at line 1 column 14"},
        {"{\"status\":{\"complete\":null}}", "invalid type: map, expected enum Status at line 1 column 10"},
    };
    for (const auto& c : cases) {
        // outcome() takes a reader without a result, so the record is dropped here and only its
        // error is kept. The values themselves are checked in ReadsValuesAndOptionalMembers.
        const std::string got = outcome(c.input, [](const JsonValue& v) -> std::expected<void, JsonError> {
            auto r = read_rec(v);
            if (!r) return std::unexpected(r.error());
            return {};
        });
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
        // input tells which row failed.
        EXPECT_EQ(got, c.expected) << c.input;
    }
}

// The wording depends on how many fields the record has: none gives "there are no fields", one
// gives the bare name, two are joined by "or", and longer lists, as in Rec, start with "one of".
TEST(JsonRecord, ListsExpectedFieldsAsSerdeDoes) {
    const auto one = [](const JsonValue& v) -> std::expected<void, JsonError> {
        RecordReader r(v, "One");
        // The value is ignored because just the message matters, but the call must stay: it is
        // what makes the name known to the reader.
        r.required<std::string>("only");
        return r.finish();
    };
    // With no member asked for before finish(), each name is unknown and the first array element
    // is already one too many, while {} is accepted.
    const auto empty = [](const JsonValue& v) -> std::expected<void, JsonError> {
        RecordReader r(v, "Empty");
        return r.finish();
    };
    // A single field also changes the length message to "1 element". Surplus elements are placed
    // at their first character: in ["x","y"] the second string opens at column 6. The name "o"
    // shows that a prefix of a known name does not match.
    const Case one_cases[] = {
        {"{\"only\":\"x\",\"b\":1}", "unknown field `b`, expected `only` at line 1 column 15"},
        {"{}", "missing field `only` at line 1 column 2"},
        {"[]", "invalid length 0, expected struct One with 1 element at line 1 column 2"},
        {"[\"x\",\"y\"]", "trailing characters at line 1 column 6"},
        {"{\"o\":1}", "unknown field `o`, expected `only` at line 1 column 4"},
    };
    for (const auto& c : one_cases)
        EXPECT_EQ(outcome(c.input, one), c.expected) << c.input;
    const Case empty_cases[] = {
        {"{\"a\":1}", "unknown field `a`, there are no fields at line 1 column 4"},
        {"{}", ""},
        {"[1]", "trailing characters at line 1 column 2"},
    };
    for (const auto& c : empty_cases)
        EXPECT_EQ(outcome(c.input, empty), c.expected) << c.input;
    const std::string_view two[] = {"a", "b"};
    // The helper returns the joined names alone; the word "expected" in front of them in the
    // messages is not part of its result.
    EXPECT_EQ(json_one_of(two), "`a` or `b`");
}

// Ignoring covers just the names the reader did not ask for. The unknown c may even occur twice,
// yet a repeated a, a missing a and an a of the wrong type are refused as before.
TEST(JsonRecord, IgnoresUnknownMembersWhenAsked) {
    const auto loose = [](const JsonValue& v) -> std::expected<void, JsonError> {
        RecordReader r(v, "Loose", {UnknownMembers::ignore});
        r.required<std::string>("a");
        r.required<std::uint64_t>("b");
        return r.finish();
    };
    const Case cases[] = {
        {"{\"c\":1,\"c\":2,\"a\":\"x\",\"b\":1}", ""},
        {"{\"a\":\"x\",\"b\":1,\"a\":\"y\"}", "duplicate field `a` at line 1 column 18"},
        {"{\"z\":{\"q\":1},\"b\":1}", "missing field `a` at line 1 column 19"},
        {"{\"z\":[],\"a\":5,\"b\":1}", "invalid type: integer `5`, expected a string at line 1 column 13"},
    };
    // Skipped members still count towards positions: in the third row z holds a nested object, and
    // the missing a is reported at the final brace, column 19.
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.input, loose), c.expected) << c.input;
}

TEST(JsonRecord, ReadsValuesAndOptionalMembers) {
    // The numbers sit at the limits of their types, and inner lists b before a to show that object
    // members are matched by name and not by position.
    const auto v = parse_json(R"({"name":"n","count":18446744073709551615,"flag":true,"list":["x","y"],
        "inner":{"b":2,"a":"q"},"small":4294967295,"signed":-9223372036854775808,"ratio":1,
        "status":"cancelled"})");
    // This must stop the test on failure, since the next line dereferences v.
    ASSERT_TRUE(v.has_value());
    const auto rec = read_rec(*v);
    ASSERT_TRUE(rec.has_value()) << rec.error().text;
    // Compared as an integer on purpose: a double cannot hold this value and would round it up to
    // 18446744073709551616.
    EXPECT_EQ(rec->count, 18446744073709551615u);
    EXPECT_EQ(rec->list, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(rec->inner.a, "q");
    EXPECT_EQ(rec->small, 4294967295u);
    EXPECT_EQ(rec->signed_value, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(rec->ratio, 1.0);
    // "cancelled" is the fourth word of kStatus, so its index is 3.
    EXPECT_EQ(rec->status, 3u);

    // optional(): absent and null both mean no value; required<std::optional>: present, null allowed.
    const auto read_opt = [](std::string_view text) {
        // The result is dereferenced without a check, so callers must pass well-formed JSON.
        auto value = parse_json(text);
        RecordReader r(*value, "Opt");
        auto note = r.optional<std::string>("note");
        auto limit = r.required<std::optional<std::uint64_t>>("limit");
        auto done = r.finish();
        // Returning both values together with the error text lets one comparison cover everything,
        // and an empty text again means accepted.
        return std::make_tuple(note, limit, done ? std::string() : done.error().text);
    };
    EXPECT_EQ(read_opt(R"({"limit":null})"),
              std::make_tuple(std::optional<std::string>{}, std::optional<std::uint64_t>{}, std::string()));
    EXPECT_EQ(read_opt(R"({"note":null,"limit":5})"),
              std::make_tuple(std::optional<std::string>{}, std::optional<std::uint64_t>{5}, std::string()));
    EXPECT_EQ(
        read_opt(R"({"note":"x","limit":1})"),
        std::make_tuple(std::optional<std::string>{"x"}, std::optional<std::uint64_t>{1}, std::string()));
    // An optional type does not make the member optional: required() still wants limit to be
    // present, and its absence is reported at the closing brace, column 12.
    EXPECT_EQ(std::get<2>(read_opt(R"({"note":"x"})")), "missing field `limit` at line 1 column 12");
    // optional() forgives absence and null but not a wrong type, so 5 is refused just as it is for
    // a required string.
    EXPECT_EQ(std::get<2>(read_opt(R"({"note":5,"limit":1})")),
              "invalid type: integer `5`, expected a string at line 1 column 9");
}

TEST(JsonRecord, ArrayFormCanBeRefused) {
    const auto v = parse_json(R"(["q",2])");
    // The second option turns off the array form, so the same ["q",2] that is accepted for inner
    // in the first test is now a type mismatch.
    RecordReader r(*v, "Inner", {UnknownMembers::refuse, false});
    r.required<std::string>("a");
    r.required<std::uint64_t>("b");
    // Column 0 follows from placing a refused array just before its bracket, which here is the
    // first character of the text.
    EXPECT_EQ(r.finish().error().text, "invalid type: sequence, expected struct Inner at line 1 column 0");
}

TEST(JsonRecord, DescribesValuesAsSerde) {
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"-12", "integer `-12`"},
        {"1.5", "floating point `1.5`"},
        {"1e20", "floating point `100000000000000000000.0`"},
        {"1e-7", "floating point `0.0000001`"},
        {"123.456", "floating point `123.456`"},
        {"\"a\\u007fb\\u00a0c\\u2028\\ud83d\\ude00'\"",
         "string \"a\\u{7f}b\\u{a0}c\\u{2028}\360\237\230\200'\""},
        {"[]", "sequence"},
        {"{}", "map"},
    };
    // parse_json is dereferenced directly, so each input in this table must be valid JSON.
    for (const auto& c : cases)
        EXPECT_EQ(describe_json_value(*parse_json(c.input)), c.expected) << c.input;
}

} // namespace

} // namespace json_record_test
