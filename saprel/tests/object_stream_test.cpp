// Object-stream expansion: header tokens, member positions, overlap and offset refusals, notes.

#include <gtest/gtest.h>
#include <zlib.h>

#include "inflated_ahead.hpp"
#include "saprel/object_stream.hpp"

namespace saprel::object_stream_test {
namespace {

// Builds small object streams in memory, expands them with expand_object_stream, and compares the
// members, error texts and budget notes with tables of expected values. A case is a header of
// number and offset pairs plus a body; the helper joins them and sets /First to the header's
// length, so that offsets count from the body's first byte. Budgets are made anew for each
// expansion, so notes and charges belong to that one alone. The tests of data inflated ahead
// depend on state kept outside the streams, so the order of their calls matters. The last tests
// check decoding in place and the count of heap bytes.
Stream object_stream(const std::string& header, const std::string& body,
                     std::optional<std::int64_t> first = {},
                     std::optional<PdfObject> n = PdfObject::integer(1)) {
    Stream s;
    s.dict.set("Type", PdfObject::name("ObjStm"));
    // An empty n leaves /N out altogether, which the failure table needs; the default of 1 stays
    // even where a header lists more pairs.
    if (n) {
        s.dict.set("N", *n);
    }
    // An explicit first serves the bad values -1 and 99, and encoded data, where the header's
    // length can't be taken from the text passed in.
    s.dict.set("First", PdfObject::integer(first.value_or(static_cast<std::int64_t>(header.size()))));
    const std::string data = header + body;
    s.content.assign(data.begin(), data.end());
    s.dict.set("Length", PdfObject::integer(static_cast<std::int64_t>(data.size())));
    return s;
}

TEST(ObjectStream, MembersTable) {
    struct Case {
        const char* name;
        std::string header;
        std::string body;
        // Expected object numbers, in the ascending order in which the members are walked.
        std::vector<std::uint32_t> members;
    };
    // Tokens are paired before they are judged: "-7 0 8 x 9 0 " gives three pairs, and dropping
    // the first two still leaves 9 at offset 0. An offset may also land on a comment: in the qpdf
    // case, 47 is the "[" of member 3, but 53 is the start of "%% Page 1", which is skipped to
    // reach member 4's dictionary. Offset 9 lies past the four-byte body "5   ", so member 11
    // drops out without failing the stream.
    const std::vector<Case> cases = {
        {"dictionary and array", "10 0 11 5 ", "<<>> [1 2]", {10, 11}},
        {"plus sign counts", "+7 0 ", "(x)", {7}},
        {"minus sign or letters drop the pair", "-7 0 8 x 9 0 ", "(x)", {9}},
        {"odd last token ignored", "10 0 11", "(x)", {10}},
        {"five pairs with /N 1", "1 0 2 2 3 4 4 6 5 8 ", "1 2 3 4 5", {1, 2, 3, 4, 5}},
        {"Unicode white space separates tokens",
         "10\xC2\xA0"
         "0\xE2\x80\x83"
         "11 5 ",
         "<<>> [1 2]",
         {10, 11}},
        {"member that never closes drops out", "10 0 11 5 ", "<<>> [1 2", {10}},
        {"dictionary followed by stream", "10 0 11 12 ", "<<>>stream\n 42", {10, 11}},
        {"offset into white space up to the end", "10 0 11 9 ", "5   ", {10}},
        // qpdf's QDF files write a comment line between members: it follows a member's value and is not
        // part of it.
        {"comment lines between members (qpdf --qdf)",
         "2 0 3 47 4 53 ",
         "<< /A 1 >>\n%% Object stream: object 3, index 1\n[1 2]\n%% Page 1\n<< /B 2 >>\n",
         {2, 3, 4}},
        {"no space between members", "10 0 11 4 12 8 ", "<<>><<>>(x)/N", {10, 11, 12}},
    };
    for (const Case& c : cases) {
        Stream s = object_stream(c.header, c.body);
        auto budget = new_limit_budget();
        auto members = expand_object_stream(s, budget);
        ASSERT_TRUE(members.has_value()) << c.name << ": " << members.error();
        std::vector<std::uint32_t> numbers;
        for (const auto& [id, object] : *members) {
            EXPECT_EQ(id.generation, 0);
            numbers.push_back(id.number);
        }
        EXPECT_EQ(numbers, c.members) << c.name;
        // Values here end by themselves, even in "<<>><<>>(x)/N", so none had to be cut at its
        // neighbour's place. Dropped pairs and members leave no note either.
        EXPECT_TRUE(members->cut_at_next().empty()) << c.name;
        EXPECT_TRUE(budget->notes().empty()) << c.name;
    }
}

// Values with no delimiter between them (numbers, a name then a number) are read as current
// readers read them, each member up to the next member's place, and listed (older readers read on).
TEST(ObjectStream, MembersWithNoSpaceBetweenThemEndAtTheNextMember) {
    struct Case {
        const char* name;
        std::string header;
        std::string body;
        std::vector<std::pair<std::uint32_t, PdfObject>> members;
    };
    // In "12345678" with offsets 0 and 4, member 7 must stop before the fifth digit and give 1234;
    // reading on would give it all eight digits. In "1.52.5" the cut at 3 parts 1.5 from 2.5.
    const std::vector<Case> cases = {
        {"numbers", "7 0 8 4 ", "12345678", {{7, PdfObject::integer(1234)}, {8, PdfObject::integer(5678)}}},
        {"reals", "7 0 8 3 ", "1.52.5", {{7, PdfObject::real(1.5)}, {8, PdfObject::real(2.5)}}},
        {"a name then a number",
         "7 0 8 3 ",
         "/Ab12",
         {{7, PdfObject::name("Ab")}, {8, PdfObject::integer(12)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s = object_stream(c.header, c.body);
        auto budget = new_limit_budget();
        auto members = expand_object_stream(s, budget);
        ASSERT_TRUE(members.has_value()) << members.error();
        std::vector<std::pair<std::uint32_t, PdfObject>> read;
        for (const auto& [id, object] : *members)
            read.emplace_back(id.number, object);
        EXPECT_EQ(read, c.members);
        // The last member has no next one to be cut at, so the expected list is every number but
        // the last: {7} for members 7 and 8.
        std::vector<std::uint32_t> cut(c.members.size() - 1);
        std::transform(c.members.begin(), c.members.end() - 1, cut.begin(),
                       [](const auto& member) { return member.first; });
        EXPECT_EQ(members->cut_at_next(), cut);
        EXPECT_TRUE(budget->notes().empty());
    }
}

TEST(ObjectStream, FailuresTable) {
    struct Case {
        const char* name;
        Stream stream;
        // The error is the whole message the caller gets; the note is what the budget records,
        // often in more general words.
        std::string error;
        std::string note;
    };
    const std::string unreadable = "an object stream could not be read";
    // Offsets 4 and 5 in "     7" differ, but white space is skipped first, so both reach the 7 at
    // position 5 and count as one place. In "[1 2 3]" offset 3 is the "2" inside member 1's array,
    // hence the overlap. Unlike a malformed pair, each of these fails the whole stream.
    std::vector<Case> cases = {
        {"two members at one offset", object_stream("1 4 2 5 ", "     7"),
         "couldn't decompress stream refused, an object stream lists two members at one offset",
         "an object stream lists two members at one offset"},
        {"members overlap", object_stream("1 0 2 3 ", "[1 2 3]"),
         "couldn't decompress stream refused, an object stream's members overlap",
         "an object stream's members overlap"},
        {"header not UTF-8", object_stream("1 0\xFF ", "5"),
         "invalid object stream: invalid utf-8 sequence of 1 bytes from index 3", unreadable},
        {"no /N", object_stream("1 0 ", "5", {}, std::nullopt), "missing required dictionary key \"N\"",
         unreadable},
        {"/N not an integer", object_stream("1 0 ", "5", {}, PdfObject::name("x")),
         "object has wrong type; expected type Integer but found type Name", unreadable},
        {"/First negative", object_stream("1 0 ", "5", -1),
         "numberic type cast failed: number too small to fit in target type", unreadable},
        {"/First beyond the data", object_stream("1 0 ", "5", 99), "invalid byte offset", unreadable},
    };
    // The content stays the plain text "1 0 5", which is no zlib data, so naming FlateDecode is
    // enough to make decoding fail.
    Stream bad_filter = object_stream("1 0 ", "5");
    bad_filter.dict.set("Filter", PdfObject::name("FlateDecode"));
    cases.push_back({"undecodable data", bad_filter,
                     "couldn't decompress stream a stream's compressed data is corrupt or cut short",
                     unreadable});
    for (Case& c : cases) {
        auto budget = new_limit_budget();
        auto members = expand_object_stream(c.stream, budget);
        ASSERT_FALSE(members.has_value()) << c.name;
        EXPECT_EQ(members.error().message(), c.error) << c.name;
        // Comparing the whole list also shows that a failure is noted exactly once.
        EXPECT_EQ(budget->notes(), std::vector<std::string>{c.note}) << c.name;
    }
}

// Members come out in ascending id whatever the header's order; of a number listed twice the later
// entry stands.
TEST(ObjectStream, MembersAreOrderedAndTheLaterOfEqualNumbersStands) {
    struct Case {
        const char* name;
        std::string header;
        std::string body;
        std::vector<std::pair<std::uint32_t, std::string>> members;
    };
    // In the interleaved case 7 is listed at offsets 0 and 8 and 3 at offsets 4 and 12, so (c) and
    // (d) replace (a) and (b), and 3 comes out before 7.
    const std::vector<Case> cases = {
        {"ascending", "10 0 11 6 ", "(a10) (b11)", {{10, "a10"}, {11, "b11"}}},
        {"descending", "11 0 10 6 ", "(b11) (a10)", {{10, "a10"}, {11, "b11"}}},
        {"one number twice", "5 0 5 6 ", "(one) (two)", {{5, "two"}}},
        {"two numbers twice, interleaved", "7 0 3 4 7 8 3 12 ", "(a) (b) (c) (d)", {{3, "d"}, {7, "c"}}},
        {"three in no order", "9 0 2 4 5 8 ", "(9) (2) (5)", {{2, "2"}, {5, "5"}, {9, "9"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s = object_stream(c.header, c.body);
        auto members = expand_object_stream(s, new_limit_budget());
        ASSERT_TRUE(members.has_value()) << members.error();
        std::vector<std::pair<std::uint32_t, std::string>> read;
        for (const auto& [id, object] : *members) {
            // Must hold before the next line reads through the pointer.
            ASSERT_NE(object.as_string(), nullptr);
            read.emplace_back(id.number, object.as_string()->bytes);
        }
        EXPECT_EQ(read, c.members);
        // Lookup by id has to agree with the walk, also where the header's order was not ascending
        // or a number was repeated.
        for (const auto& [number, text] : c.members) {
            EXPECT_EQ(members->at(ObjectId{number, 0}), PdfObject::string(text));
            EXPECT_NE(members->find(ObjectId{number, 0}), members->end());
        }
        // No case has a member 4: it would fall before the first member in some cases and between
        // two in others, so a search that stops at the nearest id would show here.
        EXPECT_EQ(members->find(ObjectId{4, 0}), members->end());
        // The number is present but the generation is not: members have generation 0, and lookup
        // compares both parts of the id.
        EXPECT_EQ(members->find(ObjectId{c.members.front().first, 1}), members->end());
        EXPECT_THROW((void)members->at(ObjectId{4, 0}), std::out_of_range);
    }
}

Bytes deflated(std::string_view text) {
    // compress2 takes the buffer's capacity in size and writes the compressed length back to it,
    // so the buffer starts at the upper bound and is cut down afterwards.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    Bytes out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
              9);
    out.resize(size);
    return out;
}

Stream deflated_object_stream(std::string_view text) {
    // /First is 4 because the texts passed in start with the four-byte header "5 0 "; it counts in
    // decoded data, not in compressed bytes.
    Stream s = object_stream("", "", 4);
    s.dict.set("Filter", PdfObject::name("FlateDecode"));
    stream_set_content(s, deflated(text));
    return s;
}

// Data inflated ahead serves the expansion of its own stream, as it holds its data, and only the next
// expansion on the thread: never another stream's, nor the stream's after its data changed.
TEST(ObjectStream, DataInflatedAheadServesOnlyItsStream) {
    const std::string own = "5 0 (own)";
    const auto kept = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    // Expands with a budget of its own and answers the single member, or nothing on failure or any
    // other count. Every text used is nine bytes long, such as "5 0 (own)", so the charge checked
    // below is the same whether the data was kept or decoded.
    const auto member = [](const Stream& s) -> std::optional<PdfObject> {
        auto budget = new_limit_budget(LimitSettings{1 << 20, 1 << 20, 1 << 20, true});
        auto members = expand_object_stream(s, budget);
        if (!members || members->size() != 1) return std::nullopt;
        // The data is charged as the stream's own decoding would charge it.
        EXPECT_EQ(budget->decoded_so_far(), 9u);
        return members->begin()->second;
    };
    Stream a = deflated_object_stream(own);
    Stream b = deflated_object_stream("5 0 (bbb)");
    // Its own stream: the kept data is what is parsed (it differs from the stream's data here, so that
    // its use shows).
    detail::keep_inflated_ahead(a, kept("5 0 (use)"));
    EXPECT_EQ(member(a), PdfObject::string("use"));
    // Taken once: the next expansion decodes the data.
    EXPECT_EQ(member(a), PdfObject::string("own"));
    // Another stream: its own data, and what was kept is gone.
    detail::keep_inflated_ahead(a, kept("5 0 (use)"));
    EXPECT_EQ(member(b), PdfObject::string("bbb"));
    // The expansion of b emptied the slot though it could not use the data, so a decodes its own
    // again.
    EXPECT_EQ(member(a), PdfObject::string("own"));
    // The same stream holding other data.
    detail::keep_inflated_ahead(a, kept("5 0 (use)"));
    stream_set_content(a, deflated("5 0 (new)"));
    EXPECT_EQ(member(a), PdfObject::string("new"));
    // Dropped.
    detail::keep_inflated_ahead(a, kept("5 0 (use)"));
    detail::drop_inflated_ahead();
    // Reads "new" and not "own", because the stream's data was replaced in the step before.
    EXPECT_EQ(member(a), PdfObject::string("new"));
}

TEST(ObjectStream, EmptyDataHasNoMembers) {
    Stream s = object_stream("", "");
    // With no data there is no header to find, so a missing /First is no error here, although /N
    // still says 1.
    s.dict.remove("First");
    auto members = expand_object_stream(s, new_limit_budget());
    ASSERT_TRUE(members.has_value());
    EXPECT_TRUE(members->empty());
}

TEST(ObjectStream, HeaderTokensAreChargedBeforeTheyAreBuilt) {
    std::string header;
    for (int i = 0; i < 100000; ++i) {
        header += "1 ";
    }
    Stream s = object_stream(header, "5");
    // The 200,000-byte header fits the first two limits of 1 MiB; only the third, 100,000, is
    // small enough to be passed by 100,000 tokens. The exact message below shows that this limit
    // ended the expansion, not a later check of the members.
    auto budget = new_limit_budget(LimitSettings{1 << 20, 1 << 20, 100000, true});
    auto members = expand_object_stream(s, budget);
    ASSERT_FALSE(members.has_value());
    EXPECT_EQ(members.error().message(),
              "couldn't decompress stream refused, the objects in the file hold more than the total limit");
}

TEST(ObjectStream, ExpansionLeavesTheStreamAsHeld) {
    // "10 0 11 5 <<>> [1 2]" in ASCII85.
    const std::string a85 = "0ea_(+>GSn2'>\"D5!C)n0d&5W~>";
    // The decoded header "10 0 11 5 " is ten bytes long; the helper would have set /First to 0,
    // since the header passed to it is empty.
    Stream s = object_stream("", a85, 10);
    s.dict.set("Filter", PdfObject::name("ASCII85Decode"));
    const Stream before = s;
    auto members = expand_object_stream(s, new_limit_budget());
    ASSERT_TRUE(members.has_value()) << members.error();
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ(members->at(ObjectId{10, 0}), PdfObject(Dictionary{}));
    EXPECT_EQ(members->at(ObjectId{11, 0}), PdfObject(Array{PdfObject::integer(1), PdfObject::integer(2)}));
    // Expansion must decode into storage of its own: if it changed the content but kept /Filter,
    // or the reverse, the stream could no longer be decoded or written correctly.
    EXPECT_EQ(s, before);
    EXPECT_EQ(s.dict.find("Filter")->as_name(), std::optional<std::string_view>("ASCII85Decode"));
}

TEST(ObjectStream, DecodeInPlaceFixesEntryOrder) {
    Stream s;
    s.dict.set("Length", PdfObject::integer(4));
    s.dict.set("Filter", PdfObject::name("ASCII85Decode"));
    s.dict.set("DecodeParms", PdfObject(Dictionary{}));
    s.dict.set("Type", PdfObject::name("ObjStm"));
    const std::string a85 = "87cUR~>";
    s.content.assign(a85.begin(), a85.end());
    ASSERT_TRUE(decode_stream_in_place(s, new_limit_budget()).has_value());
    // /Filter and /DecodeParms go once the content is plain, or a later reader would decode it a
    // second time; /Length and /Type keep their relative order.
    ASSERT_EQ(s.dict.size(), 2u);
    EXPECT_EQ(s.dict.entry_at(0).first, "Length");
    EXPECT_EQ(s.dict.entry_at(1).first, "Type");
    // Four is the decoded size of "Hell"; the encoded text, with its end marker, is seven bytes.
    EXPECT_EQ(s.dict.find("Length")->as_integer(), 4);
    EXPECT_EQ(s.content, (Bytes{'H', 'e', 'l', 'l'}));
}

TEST(ObjectStream, HeapBytes) {
    Dictionary d;
    d.set("Key", PdfObject::string("abcd"));
    d.set("A", PdfObject(Array{PdfObject::name("xy"), PdfObject::integer(5)}));
    // Each entry counts its key, the bytes of its text and 32: "Key" with "abcd" gives 39, "A"
    // with the name "xy" inside its array gives 35, and the integer 5 adds nothing. The stream
    // below holds the same 74 plus its ten content bytes, 84 in all.
    EXPECT_EQ(object_heap_bytes(PdfObject(d)), (3 + 4 + 32) + (1 + 2 + 32));
    Stream s;
    s.dict = d;
    s.content = Bytes(10);
    EXPECT_EQ(object_heap_bytes(PdfObject(s)), (3 + 4 + 32) + (1 + 2 + 32) + 10u);
}

} // namespace
} // namespace saprel::object_stream_test
