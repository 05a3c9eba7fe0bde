// Object parser: value grammar, nesting allowances, streams, indirect objects and budget charges.
#include "saprel/parser.hpp"

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace saprel::parser_test {
namespace {

using namespace std::string_literals;

// rest is compared only when value is set. Rows that expect a failure leave it empty, and nothing
// is checked about the input left over after a failure.
struct ValueCase {
    std::string input;
    std::optional<PdfObject> value; // none: mismatch
    std::string rest;
};

// Shorthand for the table: ints({1, 2, 3}) is the value expected from "[1 2 3]".
PdfObject ints(std::initializer_list<std::int64_t> values) {
    Array a;
    for (auto v : values)
        a.push_back(PdfObject::integer(v));
    return PdfObject(std::move(a));
}

TEST(ParseDirectObject, ValueTable) {
    // Each row pins which alternative wins and where it stops. "12 70000 R" is the integer 12
    // because 70000 does not fit a 16-bit generation, and the bytes tried for the reference go
    // back into the rest. Twenty nines overflow a 64-bit integer and mismatch, while the same
    // digits with ".0" are a real. In "(\0053)" the octal escape takes at most three digits, so
    // byte 5 is followed by the character 3. "\400" is 256 and keeps only its low byte, 0. Inside
    // "<...>" white space is skipped but a "%" is a mismatch.
    const ValueCase cases[] = {
        {"[1 2 3]", ints({1, 2, 3}), ""},
        {"[1 0 R 2]", PdfObject(Array{PdfObject::reference(1, 0), PdfObject::integer(2)}), ""},
        {"[12abc]", std::nullopt, ""},
        {"12 0R", PdfObject::reference(12, 0), ""},
        {"12 0 R x", PdfObject::reference(12, 0), " x"},
        {"12 %c\n0 R", PdfObject::reference(12, 0), ""},
        {"12 70000 R", PdfObject::integer(12), " 70000 R"},
        {"1 2 3", PdfObject::integer(1), " 2 3"},
        {"1e5", PdfObject::integer(1), "e5"},
        {"99999999999999999999", std::nullopt, ""},
        {"99999999999999999999.0", PdfObject::real(1e20f), ""},
        {"9223372036854775807", PdfObject::integer(9223372036854775807LL), ""},
        {"-9223372036854775808", PdfObject::integer(std::numeric_limits<std::int64_t>::min()), ""},
        {"9223372036854775808", std::nullopt, ""},
        {"+17", PdfObject::integer(17), ""},
        {"-0", PdfObject::integer(0), ""},
        {"5.", PdfObject::real(5.0f), ""},
        {".5", PdfObject::real(0.5f), ""},
        {"+.5", PdfObject::real(0.5f), ""},
        {"-.5", PdfObject::real(-0.5f), ""},
        {"-3.25x", PdfObject::real(-3.25f), "x"},
        {".", std::nullopt, ""},
        {"-", std::nullopt, ""},
        {"0.1", PdfObject::real(0.1f), ""},
        {"1" + std::string(60, '0') + ".0", PdfObject::real(std::numeric_limits<float>::infinity()), ""},
        {"-1" + std::string(60, '0') + ".0", PdfObject::real(-std::numeric_limits<float>::infinity()), ""},
        {"0." + std::string(80, '0') + "1", PdfObject::real(0.0f), ""},
        {"nullx", PdfObject::null(), "x"},
        {"true", PdfObject::boolean(true), ""},
        {"falsey", PdfObject::boolean(false), "y"},
        {"/A#20B", PdfObject::name("A B"), ""},
        // "#" without two hex digits stays in the name, as other readers keep it.
        {"/A#2G", PdfObject::name("A#2G"), ""},
        {"/A#2", PdfObject::name("A#2"), ""},
        {"/#hash ", PdfObject::name("#hash"), " "},
        {"/]", PdfObject::name(""), "]"},
        {"/a\xFF\x01z ", PdfObject::name("a\xFF\x01z"), " "},
        {"/Type/Page", PdfObject::name("Type"), "/Page"},
        {"<901FA>", PdfObject::string("\x90\x1F\xA0", StringFormat::Hexadecimal), ""},
        {"< 9 0\n1f >", PdfObject::string("\x90\x1F", StringFormat::Hexadecimal), ""},
        {"<>", PdfObject::string("", StringFormat::Hexadecimal), ""},
        {"<90%1F>", std::nullopt, ""},
        {"<90", std::nullopt, ""},
        {"(\\0053)",
         PdfObject::string("\x05"s
                           "3"),
         ""},
        {"(\\101\\400)", PdfObject::string("A\0"s), ""},
        {"(a\\\nb)", PdfObject::string("ab"), ""},
        {"(a\\\r\nb)", PdfObject::string("ab"), ""},
        {"(a\r\nb\rc)", PdfObject::string("a\r\nb\rc"), ""},
        {"(\\n\\r\\t\\b\\f\\(\\)\\\\\\x)", PdfObject::string("\n\r\t\b\f()\\x"), ""},
        {"(a(b)c)", PdfObject::string("a(b)c"), ""},
        {"(a)b)", PdfObject::string("a"), "b)"},
        {"(a(b)", std::nullopt, ""},
        {"(abc\\", std::nullopt, ""},
        {"<< /A 1 /B [/C] >>", std::nullopt, ""}, // replaced below
        {"<</A 1/A 2>>", std::nullopt, ""},       // replaced below
        {"<</A>>", std::nullopt, ""},
        {"<<>>", PdfObject(Dictionary{}), ""},
        {"[]", PdfObject(Array{}), ""},
        {"[ % c\n 1 ]", ints({1}), ""},
        {"{", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto got = parse_direct_object(as_bytes(c.input), kObjectNestingAllowance);
        // These two rows are parsed but not compared here, because their nullopt stands for a
        // dictionary that a table row does not spell out. The Dictionaries test checks inputs of
        // the same shape. Without the skip they would be taken as expected mismatches and fail.
        if (c.input == "<< /A 1 /B [/C] >>" || c.input == "<</A 1/A 2>>") continue;
        if (!c.value) {
            ASSERT_FALSE(got) << c.input;
            // Bad syntax must be reported as Mismatch and not as Fatal. Fatal is what the nesting
            // tests expect when an allowance runs out, and it stops the parser from trying other
            // alternatives.
            EXPECT_EQ(got.error(), ParseFailure::Mismatch) << c.input;
            continue;
        }
        ASSERT_TRUE(got) << c.input;
        EXPECT_EQ(got->value, *c.value) << c.input;
        // The unread input is part of the contract: a parser that takes one byte too many, such as
        // the space after "/#hash", would still give the right value and fail only here.
        EXPECT_EQ(as_text(got->rest), c.rest) << c.input;
    }
}

TEST(ParseDirectObject, Dictionaries) {
    // The text after ">>" follows without a space, so this also shows that the dictionary ends
    // exactly at its second ">".
    auto d = parse_direct_object(as_bytes("<< /A 1 /B [/C] >>rest"), 100);
    ASSERT_TRUE(d);
    EXPECT_EQ(as_text(d->rest), "rest");
    Dictionary expected;
    dict_set_integer(expected, "A", 1);
    dict_set_array(expected, "B", {PdfObject::name("C")});
    EXPECT_EQ(d->value, PdfObject(expected));

    // A repeated key takes the last value but keeps the position of its first appearance. /A is
    // set to 1, /Z to 0, then /A to 2, which leaves two entries with /A still first and holding 2.
    auto dup = parse_direct_object(as_bytes("<</A 1/Z 0/A 2>>"), 100);
    ASSERT_TRUE(dup);
    const Dictionary& dd = *dup->value.as_dictionary();
    ASSERT_EQ(dd.size(), 2u);
    EXPECT_EQ(dd.entry_at(0).first, "A");
    EXPECT_EQ(dd.entry_at(0).second.as_integer(), 2);

    // Both a key with no value and a dictionary that is never closed fail as a whole; the entries
    // read up to that point are not handed back.
    EXPECT_FALSE(parse_direct_object(as_bytes("<</A>>"), 100));
    EXPECT_FALSE(parse_direct_object(as_bytes("<</A 1"), 100));
}

// Containers gather their values in one list per thread, innermost last: values before and after an
// inner container stay with their own container, in order, also after a container that failed midway.
TEST(ParseDirectObject, NestedContainersKeepTheirOwnValues) {
    const auto array_of = [](std::initializer_list<PdfObject> values) { return PdfObject(Array(values)); };
    // Entries go through set in order, so a repeated key in a list behaves as it does in the
    // parser: the last value wins.
    const auto dict_of = [](std::initializer_list<std::pair<std::string, PdfObject>> entries) {
        Dictionary d;
        for (const auto& [key, value] : entries)
            d.set(key, value);
        return PdfObject(std::move(d));
    };
    struct Case {
        std::string input;
        std::optional<PdfObject> value; // none: the parse fails
    };
    // The order of the rows matters, since all are parsed on the same thread. Each failing row is
    // followed by a good one that would expose leftovers: values still in the list after the
    // second row, such as 5 and 6, could turn up in "[7]", and those of "<< /k [1 2" in the /Nine
    // dictionary.
    const std::vector<Case> cases = {
        {"[1 [2 << /a [3 4] /b 5 /a 6 >> 7] 8 [] [[9]] 10]",
         array_of({PdfObject::integer(1),
                   array_of({PdfObject::integer(2),
                             dict_of({{"a", PdfObject::integer(6)}, {"b", PdfObject::integer(5)}}),
                             PdfObject::integer(7)}),
                   PdfObject::integer(8), array_of({}), array_of({array_of({PdfObject::integer(9)})}),
                   PdfObject::integer(10)})},
        // Fails inside the third level: nothing of it may be left for the next parse.
        {"[1 [2 [3 4 << /k [5 6", std::nullopt},
        {"[7]", array_of({PdfObject::integer(7)})},
        {"<< /x [1 << /y 2 /z [3] >>] /w << >> /x 4 >>",
         dict_of({{"x", PdfObject::integer(4)}, {"w", dict_of({})}})},
        {"<< /k [1 2", std::nullopt},
        {"<< /Nine 9 >>", dict_of({{"Nine", PdfObject::integer(9)}})},
    };
    for (const Case& c : cases) {
        auto got = parse_direct_object(as_bytes(c.input), 100);
        // Only success or failure is compared for the failing rows, not the kind of failure. The
        // assertion also guards the access to got->value below.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.input;
        if (c.value) {
            EXPECT_EQ(got->value, *c.value) << c.input;
        }
    }
    // A dictionary past the size that gets a hashed index, with repeated keys and containers in between.
    std::string text = "<<";
    Dictionary expected;
    // With i % 20 the keys K0 to K9 are written twice, at i = 0 to 9 and again at 20 to 29. K3,
    // for example, first gets 3 and ends as [23 << /n 23 >>], while K10 to K19 are written once.
    for (int i = 0; i < 30; ++i) {
        const std::string key = "K" + std::to_string(i % 20);
        text += " /" + key + " [" + std::to_string(i) + " << /n " + std::to_string(i) + " >>]";
        Dictionary inner;
        dict_set_integer(inner, "n", i);
        // set replaces the value of a key it already holds, so expected goes through the same
        // sequence of first writes and overwrites as the text being parsed.
        expected.set(key, PdfObject(Array{PdfObject::integer(i), PdfObject(std::move(inner))}));
    }
    text += " >>";
    auto big = parse_direct_object(as_bytes(text), 100);
    ASSERT_TRUE(big);
    // Thirty entries in the text must collapse to twenty. A lookup that missed an existing key
    // after the switch to the index would leave more.
    ASSERT_EQ(big->value.as_dictionary()->size(), 20u);
    EXPECT_EQ(*big->value.as_dictionary(), expected);
    // Overwriting K0 to K9 late in the text must not move them: the order stays that of first
    // appearance, K0 to K19.
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(big->value.as_dictionary()->entry_at(i).first, "K" + std::to_string(i));
}

// Repeats open, then puts core in the middle, then repeats close. nested("<</K ", ">>", 2, "1")
// gives "<</K <</K 1>>>>", where core is needed because the innermost key must have a value.
std::string nested(const std::string& open, const std::string& close, int depth,
                   const std::string& core = "") {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open;
    s += core;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

TEST(ParseDirectObject, NestingAllowances) {
    // The outer pair of parentheses is added by hand and does not count against the allowance: 100
    // pairs inside it pass and 101 fail, so a string may hold 101 pairs in all.
    EXPECT_TRUE(parse_literal_string(as_bytes("(" + nested("(", ")", 100) + ")")));
    EXPECT_FALSE(parse_literal_string(as_bytes("(" + nested("(", ")", 101) + ")")));

    // An array needs an allowance of at least 1 even when it is empty. A dictionary needs it only
    // once it has a value to parse, so "<<>>" passes with 0 while "<</A 1>>" fails.
    auto empty_array = parse_array(as_bytes("[]"), 0);
    ASSERT_FALSE(empty_array);
    EXPECT_EQ(empty_array.error(), ParseFailure::Fatal);
    EXPECT_TRUE(parse_dictionary(as_bytes("<<>>"), 0));
    auto dict_with_value = parse_dictionary(as_bytes("<</A 1>>"), 0);
    ASSERT_FALSE(dict_with_value);
    EXPECT_EQ(dict_with_value.error(), ParseFailure::Fatal);

    // Each array uses up one level: 100 nested arrays fit an allowance of 100 exactly, and one
    // more is Fatal rather than Mismatch.
    EXPECT_TRUE(parse_direct_object(as_bytes(nested("[", "]", 100)), 100));
    auto deep = parse_direct_object(as_bytes(nested("[", "]", 101)), 100);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), ParseFailure::Fatal);
    // A fatal element failure is not recovered by later alternatives.
    auto mixed = parse_direct_object(as_bytes(nested("<</K ", ">>", 101, "1")), 100);
    ASSERT_FALSE(mixed);
    // If the failure inside the dictionaries came back as Mismatch, an outer level could go on to
    // try other readings of the same bytes. Fatal has to pass unchanged through all the levels
    // above it.
    EXPECT_EQ(mixed.error(), ParseFailure::Fatal);
}

TEST(ParseDirectObject, DictionaryEntriesStopAtTheFirstNonKey) {
    // /CS takes the name /G as its value, which makes three entries and not four keys. "ID" does
    // not start with "/" and ends the list without an error; the space before it has already been
    // consumed.
    auto entries = parse_dictionary_entries(as_bytes("/W 2 /H 3 /CS /G ID data"), 100);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->value.size(), 3u);
    EXPECT_EQ(as_text(entries->rest), "ID data");
    // A key without a value leaves the input at that key.
    auto dangling = parse_dictionary_entries(as_bytes("/W 2 /H ID"), 100);
    // A missing value is not a failure here, unlike in parse_dictionary. The pair /W 2 is kept,
    // and /H goes back into the rest together with what follows.
    ASSERT_TRUE(dangling);
    EXPECT_EQ(as_text(dangling->rest), "/H ID");
}

TEST(LexicalParsers, SpaceAndLines) {
    // The s suffix is needed because the text holds a NUL byte: a plain literal would end there
    // when turned into a string. NUL counts as white space like the others.
    EXPECT_EQ(as_text(skip_space(as_bytes(" \t\r\n\f\0x"s))), "x");
    EXPECT_EQ(as_text(skip_space(as_bytes("%a\r\n%b\r  x"))), "x");
    // A comment is skipped only when an end of line closes it. The blanks before an unclosed one
    // are still consumed, and the "%" is left as the first unread byte.
    EXPECT_EQ(as_text(skip_space(as_bytes("  %no end"))), "%no end");
    // Unlike skip_space, this one stops at a comment, even one that might be closed later.
    EXPECT_EQ(as_text(skip_white_bytes(as_bytes(" %x"))), "%x");
    auto eol = match_eol(as_bytes("\r\nx"));
    ASSERT_TRUE(eol);
    // CR LF has to match as one end of line of two bytes. If only the CR were taken, the LF would
    // be left at the front of what follows.
    EXPECT_EQ(eol->value.size(), 2u);
    EXPECT_FALSE(match_eol(as_bytes(" \n")));
    // 4294967295 is the largest value of 32 bits and passes; one more must fail rather than wrap
    // to 0. A sign is refused as well, although the number grammar for objects accepts "+17".
    EXPECT_EQ(parse_unsigned_32(as_bytes("4294967295"))->value, 4294967295u);
    EXPECT_FALSE(parse_unsigned_32(as_bytes("4294967296")));
    EXPECT_FALSE(parse_unsigned_32(as_bytes("+1")));
}

// A load context whose fetch serves objects from a table and counts how deeply fetches nest.
struct StubLoad {
    std::map<std::uint32_t, std::string> objects; // object number -> "N 0 obj ... endobj"
    // One budget serves every context made from this stub, so charges from nested fetches and from
    // repeated parses add up in the same counters.
    LimitBudgetHandle budget = new_limit_budget();
    std::uint32_t deepest = 0;
    std::uint32_t calls = 0;

    // The fetch captures this, so a returned context must not outlive the stub, and the stub must
    // not be moved while a context is in use.
    LoadContext context() {
        LoadContext ctx;
        ctx.budget = budget;
        ctx.fetch = [this](ObjectId id, SeenSet& seen) -> PdfResult<PdfObject> {
            ++calls;
            deepest = std::max(deepest, seen.fetch_depth);
            // seen is the one set passed by reference through all nested fetches of a parse. An id
            // that is already in it means the chain has come back to an object still being parsed,
            // and this is the only thing here that ends a cycle early.
            if (!seen.insert(id)) return std::unexpected(PdfError::ReferenceCycle{id});
            auto it = objects.find(id.number);
            if (it == objects.end()) return std::unexpected(PdfError::ObjectNotFound{id});
            // The nested parse needs a context with its own fetch, since the fetched object may
            // itself be a stream whose /Length is a reference.
            LoadContext inner = context();
            // Every table entry is a text of its own, so its object starts at offset 0. Passing id
            // as the expected id makes an entry stored under the wrong number an error.
            auto parsed = parse_indirect_object(as_bytes(it->second), 0, id, inner, seen);
            if (!parsed) return std::unexpected(parsed.error());
            return std::move(parsed->object);
        };
        return ctx;
    }
};

PdfResult<ParsedIndirectObject> parse_at(const std::string& buffer, std::uint64_t offset, StubLoad& load,
                                         std::optional<ObjectId> expected = std::nullopt) {
    LoadContext ctx = load.context();
    ctx.buffer = as_bytes(buffer);
    // The set starts empty even when an expected id is given: the object being parsed is not
    // marked as seen. A test that needs the mark inserts it itself.
    SeenSet seen;
    return parse_indirect_object_at(ctx, as_bytes(buffer), offset, expected, seen);
}

TEST(IndirectObject, StreamsWithDirectLength) {
    StubLoad load;
    const std::string file =
        "%PDF-1.7\n4 0 obj\n<</Length 5/Filter/X>>\nstream\r\nabcde\r\nendstream\nendobj\n";
    // "%PDF-1.7\n" is 9 bytes long, so the object starts at offset 9.
    auto parsed = parse_at(file, 9, load);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->id, (ObjectId{4, 0}));
    const Stream* s = parsed->object.as_stream();
    ASSERT_NE(s, nullptr);
    // Neither the CR LF after "stream" nor the one before "endstream" belongs to the data; /Length
    // counts only the five letters.
    EXPECT_EQ(s->content, (Bytes{'a', 'b', 'c', 'd', 'e'}));
    // start_position is set only while the length is unknown. A stream whose length was resolved
    // has its content and needs no later completion.
    EXPECT_FALSE(s->start_position);
    EXPECT_TRUE(s->allows_compression);
    EXPECT_EQ(s->dict.entry_at(0).first, "Length");

    // Two ends of line before "endstream": the object falls back to the bare dictionary.
    const std::string two = "4 0 obj <</Length 5>> stream\nabcde\n\nendstream endobj";
    auto bare = parse_at(two, 0, load);
    ASSERT_TRUE(bare);
    ASSERT_NE(bare->object.as_dictionary(), nullptr);

    // A negative length refuses the whole object. That differs from a length that merely does not
    // fit the data, which still gives the bare dictionary.
    auto negative = parse_at("4 0 obj <</Length -1>> stream\nabc\nendstream endobj", 0, load);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().message(), "invalid indirect object at byte offset 0");

    // Too few bytes left: the bare dictionary again.
    auto short_data = parse_at("4 0 obj <</Length 50>> stream\nabc\nendstream endobj", 0, load);
    ASSERT_TRUE(short_data);
    EXPECT_NE(short_data->object.as_dictionary(), nullptr);
}

TEST(IndirectObject, LengthByReference) {
    StubLoad load;
    load.objects[7] = "7 0 obj 3 endobj";
    const std::string file = "xx1 0 obj <</Length 7 0 R>> stream\nabc\nendstream\nendobj";
    // The "xx" in front shows that parsing starts at the given offset and not at the start of the
    // buffer.
    auto parsed = parse_at(file, 2, load);
    ASSERT_TRUE(parsed);
    const Stream* s = parsed->object.as_stream();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->content.size(), 3u);
    EXPECT_EQ(s->dict.find("Length")->as_integer(), 3); // the reference is replaced

    // Unresolvable length: a stream with its data position for the loader to complete.
    const std::string missing = "xx1 0 obj <</Length 8 0 R>> stream \t\r\nabc\nendstream\nendobj";
    auto open = parse_at(missing, 2, load);
    ASSERT_TRUE(open);
    const Stream* o = open->object.as_stream();
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->content.empty());
    ASSERT_TRUE(o->start_position);
    // The position is that of the first data byte: the blank, the tab and the CR LF after "stream"
    // are all skipped.
    EXPECT_EQ(*o->start_position, missing.find("abc"));
    // The reference must survive in the dictionary, because it is what the loader needs to look
    // the length up again once all objects are loaded.
    EXPECT_EQ(o->dict.find("Length")->as_reference(), (ObjectId{8, 0}));
}

TEST(IndirectObject, LengthCycleGivesOpenStream) {
    StubLoad load;
    load.objects[1] = "1 0 obj <</Length 2 0 R>> stream\nabc\nendstream endobj";
    load.objects[2] = "2 0 obj <</Length 1 0 R>> stream\nabc\nendstream endobj";
    LoadContext ctx = load.context();
    ctx.buffer = as_bytes(load.objects[1]);
    SeenSet seen;
    // Object 1 is parsed directly and not through the fetch, so it has to be marked by hand.
    // Parsing 1 then fetches 2, whose length fetches 1 again, where insert fails. Object 2
    // therefore stays an open stream, which is no integer, and object 1 stays open too.
    seen.insert({1, 0});
    auto parsed = parse_indirect_object(as_bytes(load.objects[1]), 0, ObjectId{1, 0}, ctx, seen);
    ASSERT_TRUE(parsed);
    const Stream* s = parsed->object.as_stream();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->start_position);
    EXPECT_TRUE(s->content.empty());
}

// A chain of streams whose /Length each refers to the next stream: the nesting of fetches stops at the
// bound, and the outermost stream stays open for the loader.
TEST(IndirectObject, LengthChainIsBounded) {
    StubLoad load;
    // The chain must be longer than kMaxLengthFetchDepth, so that it is the bound and not the
    // missing object 5001 that ends it.
    constexpr std::uint32_t kChain = 5000;
    for (std::uint32_t i = 1; i <= kChain; ++i)
        load.objects[i] = std::to_string(i) + " 0 obj <</Length " + std::to_string(i + 1) +
                          " 0 R>> stream\nabc\nendstream endobj";
    auto parsed = parse_at(load.objects[1], 0, load, ObjectId{1, 0});
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->object.as_stream()->start_position);
    EXPECT_EQ(load.deepest, kMaxLengthFetchDepth);
    // Each level makes a single fetch, so the number of calls equals the greatest depth. More
    // calls would mean that some level tried its length again after the refusal.
    EXPECT_EQ(load.calls, kMaxLengthFetchDepth);
    EXPECT_EQ(limit_scope_state(), LimitScopeState::Idle);

    // A short chain ending in an integer resolves through every level.
    StubLoad short_chain;
    short_chain.objects[2] = "2 0 obj <</Length 3 0 R>> stream\nabcd\nendstream endobj";
    short_chain.objects[3] = "3 0 obj 4 endobj";
    // Object 3 gives 4, which completes object 2 with "abcd". The lookup for object 1 then
    // succeeds but yields a stream.
    auto resolved = parse_at("1 0 obj <</Length 2 0 R>> stream\nabc\nendstream endobj", 0, short_chain);
    ASSERT_TRUE(resolved);
    // Object 2 is a stream, not an Integer: object 1 has no known length.
    EXPECT_TRUE(resolved->object.as_stream()->start_position);
}

TEST(IndirectObject, HeaderBodyAndIds) {
    StubLoad load;
    // "endobj" is optional: the object is complete once its value has been read.
    auto plain = parse_at("1 0 obj 5", 0, load);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->object, PdfObject::integer(5));

    // A new stub starts with untouched counters, so the checks below can show that a wrong id is
    // refused before anything is charged, even the length of the input.
    StubLoad fresh;
    auto mismatch = parse_at("5 0 obj 5 endobj", 0, fresh, ObjectId{4, 0});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message(), "found object ID does not match expected object ID");
    EXPECT_EQ(fresh.budget->input_length.load(), 0u);
    EXPECT_EQ(fresh.budget->parsed_bytes.load(), 0u);
    EXPECT_EQ(fresh.budget->reserved_elements.load(), 0u);
    EXPECT_EQ(fresh.budget->remaining_object_bytes.load(), LimitSettings{}.object_total_limit);

    // In turn: a misspelt keyword, a number that is not one, a body that starts no value, and no
    // body at all.
    const std::string bad_inputs[] = {"1 0 ob 5", "x 0 obj 5", "1 0 obj ]", "1 0 obj"};
    for (const auto& in : bad_inputs) {
        auto bad = parse_at("  " + in, 2, load);
        ASSERT_FALSE(bad) << in;
        // The error carries the offset where the object starts, here 2 because of the two blanks,
        // and not the place where parsing broke off.
        EXPECT_EQ(bad.error(), PdfError(PdfError::IndirectObject{2})) << in;
    }

    // Running out of nesting allowance is reported like any other bad object; the Fatal kind does
    // not show in the error. The 100 levels are the same as in parse_direct_object.
    auto deep = parse_at("1 0 obj " + nested("[", "]", 101) + " endobj", 0, load);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "invalid indirect object at byte offset 0");
    EXPECT_TRUE(parse_at("1 0 obj " + nested("[", "]", 100) + " endobj", 0, load));

    // Offset 4 lies past the end of the three-byte buffer and gets its own error instead of the
    // one for a malformed object.
    auto offset = parse_at("abc", 4, load);
    ASSERT_FALSE(offset);
    EXPECT_TRUE(offset.error().is<PdfError::InvalidOffset>());
}

TEST(IndirectObject, ChargesTheBudget) {
    StubLoad load;
    const std::string file = "1 0 obj [1 2 3] endobj\n% trailing";
    auto parsed = parse_at(file, 0, load);
    ASSERT_TRUE(parsed);
    // The input length is that of the whole buffer, including what follows the object.
    EXPECT_EQ(load.budget->input_length.load(), file.size());
    // Consumed through the white space after "endobj" (the comment without an end of line stays).
    EXPECT_EQ(load.budget->parsed_bytes.load(), file.find('%'));
    // n + 1 reservations for an n-element array; cached elements went back when the scope closed.
    EXPECT_EQ(load.budget->reserved_elements.load(), 4u);
    EXPECT_EQ(limit_scope_state(), LimitScopeState::Idle);

    // A dictionary that is not a stream is parsed once (it was parsed, and charged, twice before): 3
    // reservations per entry.
    StubLoad dict_load;
    ASSERT_TRUE(parse_at("1 0 obj <</A 1/B 2>> endobj", 0, dict_load));
    EXPECT_EQ(dict_load.budget->reserved_elements.load(), 6u);
}

TEST(IndirectObject, BudgetRefusalIsReportedAsLimit) {
    StubLoad load;
    LimitSettings tight;
    // An element is charged 120 bytes, so this total pays for 10 of them. The array below has 12
    // elements and would ask for 13.
    tight.object_total_limit = 120 * 10;
    load.budget = new_limit_budget(tight);
    auto refused = parse_at("1 0 obj [1 2 3 4 5 6 7 8 9 10 11 12] endobj", 0, load);
    ASSERT_FALSE(refused);
    // A refusal by the budget must not be disguised as a syntax error at an offset, and it also
    // leaves a note in the budget.
    EXPECT_EQ(refused.error().message(),
              "couldn't decompress stream refused, the objects in the file are more than the load may parse");
    EXPECT_TRUE(load.budget->has_note(kLimitObjectsTotal));
    EXPECT_EQ(limit_scope_state(), LimitScopeState::Idle);

    // Parsing the same bytes over and over: the parsed-bytes rule refuses.
    StubLoad shared;
    // The text is 300016 bytes long but holds a single integer, so it is the bytes read again and
    // again, not the number of elements, that reach a limit.
    const std::string file = "1 0 obj " + std::string(300000, ' ') + "1 endobj";
    PdfResult<ParsedIndirectObject> last = parse_at(file, 0, shared);
    // Stops at the first refusal and keeps it in last. Up to 11 parses read about 3.3 million
    // bytes out of a buffer of 300016.
    for (int i = 0; i < 10 && last; ++i)
        last = parse_at(file, 0, shared);
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error(), limit_exceeded_error(kLimitParsedShareBytes));
}

TEST(IndirectObject, StartPositionCountsFromTheBuffer) {
    StubLoad load;
    const std::string file = "%PDF-1.4\n% c\n12 0 obj\n<</Length 99 0 R>>\nstream\nDATA\nendstream\nendobj\n";
    const auto offset = file.find("12 0 obj");
    auto parsed = parse_at(file, offset, load);
    ASSERT_TRUE(parsed);
    // The object starts at byte 13, yet the position is measured from the start of the buffer, so
    // it can be used without knowing the object's offset.
    EXPECT_EQ(parsed->object.as_stream()->start_position, file.find("DATA"));
}

// Worker threads parsing objects against one budget, as the loader does: every reservation that was
// handed out is counted exactly once, and every thread's scope is closed afterwards.
TEST(IndirectObject, ConcurrentParsesShareOneBudget) {
    auto budget = new_limit_budget();
    std::string file;
    std::vector<std::size_t> offsets;
    for (int i = 1; i <= 64; ++i) {
        // The offset is taken before the text is appended, which makes it the start of this
        // object. The growing run of blanks gives every object a different length.
        offsets.push_back(file.size());
        file +=
            std::to_string(i) + " 0 obj [1" + std::string(static_cast<std::size_t>(i), ' ') + "2 3] endobj\n";
    }
    // No fetch is set: the objects are plain arrays, so there is no /Length to look up. All
    // threads use this one context.
    LoadContext ctx;
    ctx.buffer = as_bytes(file);
    ctx.budget = budget;
    // The workers count failures instead of asserting, since an ASSERT would only leave the lambda
    // and not the test.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 10; ++round) {
                for (std::size_t k = 0; k < offsets.size(); ++k) {
                    // Each parse gets its own set, so neither another thread nor an earlier round
                    // can make an id look already visited.
                    SeenSet seen;
                    auto parsed = parse_indirect_object_at(ctx, ctx.buffer, offsets[k], std::nullopt, seen);
                    if (!parsed || parsed->object.as_array()->size() != 3) ++failures;
                }
            }
            // The scope belongs to the thread, so it has to be checked inside the worker; after
            // the join nobody could ask for it.
            if (limit_scope_state() != LimitScopeState::Idle) ++failures;
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // Each object reserves 4 elements (3 elements + the attempt that meets "]").
    EXPECT_EQ(budget->reserved_elements.load(), 8u * 10u * 64u * 4u);
    // The same 20480 elements at 120 bytes each take 2457600 bytes from the total, so both
    // counters have to agree.
    EXPECT_EQ(budget->remaining_object_bytes.load(),
              LimitSettings{}.object_total_limit - 8u * 10u * 64u * 4u * 120u);
    EXPECT_TRUE(budget->notes().empty());
}

} // namespace
} // namespace saprel::parser_test
