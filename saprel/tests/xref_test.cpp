// Cross-reference sections: the classic-table line grammar, cross-reference streams and the /Prev chain.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <string>

#include "saprel/xref.hpp"
#include "testing/pdf_builder.hpp"

namespace saprel::xref_test {
namespace {

// Feeds hand-written PDF cross-reference bytes to the section reader and the chain reader, then
// checks the resulting entries, trailer keys and exact error messages. Section owns the text
// together with the limit budget that every context built from it shares, so notes recorded during
// a read can be looked up afterwards. The table-driven tests read one section at offset 0, while
// the chain tests start at the newest section and follow /Prev and /XRefStm. The entry container
// is also tested alone, against a std::map that serves as the model.
struct Section {
    std::string bytes;
    LimitBudgetHandle budget = new_limit_budget(LimitSettings{});
    LoadContext context() const { return LoadContext{as_bytes(bytes), budget, nullptr}; }
    PdfResult<XrefSection> read(std::uint64_t at = 0) const {
        return read_xref_section(as_bytes(bytes), at, context());
    }
};

// Gives nothing both for a missing number and for an entry of another kind, such as a compressed
// one. Comparing the result with an XrefNormal therefore checks presence, kind and values in one
// step.
std::optional<XrefNormal> normal(const XrefTable& t, std::uint32_t n) {
    auto it = t.entries.find(n);
    if (it == t.entries.end() || !std::holds_alternative<XrefNormal>(it->second)) {
        return std::nullopt;
    }
    return std::get<XrefNormal>(it->second);
}

// /Size 9 covers object numbers 0 to 8, and 8 is the highest number in the cases that use this
// trailer.
const std::string kTrailer = "trailer\n<< /Size 9 /Root 1 0 R >>\n";

// Each case is a complete section, from the xref keyword to the trailer dictionary, so a change in
// row parsing shows up either in the entries or in the error.
TEST(XrefClassic, GrammarTable) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error; // message, when the section fails
        // The complete set of entries, not a sample: free rows and skipped rows must be absent,
        // because the size is compared as well.
        std::vector<std::pair<std::uint32_t, XrefNormal>> expected{};
    };
    // Every failing case here expects this message, even where the odd part is the xref line or a
    // row rather than the trailer.
    const std::string invalid_trailer = "couldn't parse input: invalid file trailer";
    // Numbers come from the subsection header and advance with each row, including rows that yield
    // no entry. With "1 3", the row with generation 65536 uses up number 1 and the free row number
    // 2, so offset 30 belongs to object 3. The count does not end the list: "4 3" followed by five
    // rows gives objects 4 to 8. The offset 4294967296 is 2^32, one more than 32 bits can hold.
    const std::vector<Case> cases = {
        {"one space and CR LF after xref",
         "xref \r\n0 2\r\n0000000000 65535 f\r\n0000000017 00000 n\r\n" + kTrailer,
         std::nullopt,
         {{1, {17, 0}}}},
        {"two spaces after xref", "xref  \n0 1\n0000000017 00000 n \n" + kTrailer, invalid_trailer},
        {"count 3 with five lines",
         "xref\n4 3\n1 0 n \n2 0 n \n3 0 n \n4 0 n \n5 7 n \n" + kTrailer,
         std::nullopt,
         {{4, {1, 0}}, {5, {2, 0}}, {6, {3, 0}}, {7, {4, 0}}, {8, {5, 7}}}},
        // Rows of 19 bytes (a lone LF or CR after the kind) and of 20 ending in two LFs or two CRs: qpdf,
        // poppler and MuPDF read each such table alike.
        {"n followed by a bare LF",
         "xref\n0 2\n0000000010 00000 n\n0000000020 00000 n \n" + kTrailer,
         std::nullopt,
         {{0, {10, 0}}, {1, {20, 0}}}},
        {"19-byte rows ending in CR",
         "xref\n0 2\n0000000000 65535 f\r0000000020 00000 n\r" + kTrailer,
         std::nullopt,
         {{1, {20, 0}}}},
        {"rows ending in two LFs or two CRs",
         "xref\n1 2\n0000000010 00000 n\n\n0000000020 00000 n\r\r" + kTrailer,
         std::nullopt,
         {{1, {10, 0}}, {2, {20, 0}}}},
        // SPACE CR LF (21 bytes): MuPDF's fixed rows lose step and it rebuilds the table; not read.
        {"rows ending in SPACE CR LF", "xref\n1 2\n0000000010 00000 n \r\n0000000020 00000 n \r\n" + kTrailer,
         invalid_trailer},
        {"generation 65536 skipped, f advances",
         "xref\n1 3\n10 65536 n \n20 0 f \n30 0 n \n" + kTrailer,
         std::nullopt,
         {{3, {30, 0}}}},
        {"two subsections",
         "xref\n1 1\n10 0 n \n7 1\n70 2 n\r\n" + kTrailer,
         std::nullopt,
         {{1, {10, 0}}, {7, {70, 2}}}},
        {"offset beyond 32 bits ends the list", "xref\n1 1\n4294967296 0 n \n" + kTrailer, invalid_trailer},
        {"later line for a number replaces",
         "xref\n1 1\n10 0 n \n1 1\n11 0 n \n" + kTrailer,
         std::nullopt,
         {{1, {11, 0}}}},
        {"no subsection", "xref\n" + kTrailer, invalid_trailer},
        {"trailer without /Size", "xref\n1 1\n10 0 n \ntrailer\n<< /Root 1 0 R >>\n", invalid_trailer},
        {"trailer /Size not an integer", "xref\n1 1\n10 0 n \ntrailer << /Size 1.5 >>", invalid_trailer},
        {"comment before trailer",
         "xref\n1 1\n10 0 n \n% note\ntrailer<</Size 2>>",
         std::nullopt,
         {{1, {10, 0}}}},
    };
    for (const Case& c : cases) {
        Section s{c.text};
        auto result = s.read();
        if (c.error) {
            // An ASSERT leaves the whole test, so cases after a broken one are not run; it also
            // keeps error() from being called on a result that holds a value.
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().message(), *c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
        EXPECT_EQ(result->table.kind, XrefKind::CrossReferenceTable);
        // The loop below looks only at expected numbers, so this size check is what catches an
        // extra entry, such as a free object 0 wrongly kept.
        EXPECT_EQ(result->table.entries.size(), c.expected.size()) << c.name;
        for (const auto& [n, e] : c.expected) {
            EXPECT_EQ(normal(result->table, n), e) << c.name << " object " << n;
        }
    }
}

// An xref stream object with raw (unfiltered) entry data.
std::string xref_stream(const std::string& dict_entries, const std::string& data) {
    // /Length is taken from the string's size, so entry data containing zero bytes must arrive as
    // a std::string of full length. The object begins at offset 0, where read() starts by default.
    return "1 0 obj\n<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
           data + "\nendstream\nendobj\n";
}

TEST(XrefStream, EntriesTable) {
    using namespace std::string_literals;
    {
        // /W [1 2 1] /Index [5 2] and [5 2 9]: objects 5 and 6.
        for (const std::string index : {"[5 2]", "[5 2 9]"}) {
            // Each entry takes 1+2+1 bytes. 01 0010 00 is type 1 with offset 16 and generation 0;
            // 02 0003 04 is type 2, in object stream 3 at index 4. In the second /Index the final
            // 9 has no count to pair with and adds nothing.
            Section s{xref_stream("/Size 7 /W [1 2 1] /Index " + index, "\x01\x00\x10\x00\x02\x00\x03\x04"s)};
            auto r = s.read();
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(normal(r->table, 5), (XrefNormal{16, 0}));
            ASSERT_EQ(r->table.entries.count(6), 1u);
            EXPECT_EQ(std::get<XrefCompressed>(r->table.entries.at(6)), (XrefCompressed{3, 4}));
            EXPECT_EQ(r->table.kind, XrefKind::CrossReferenceStream);
            // Keys that describe only the stream's own encoding must not reach the trailer,
            // whereas /Size must stay.
            EXPECT_FALSE(r->trailer.contains("W"));
            EXPECT_FALSE(r->trailer.contains("Index"));
            EXPECT_FALSE(r->trailer.contains("Length"));
            EXPECT_TRUE(r->trailer.contains("Size"));
        }
    }
    {
        // /W [0 3 0]: every entry type 1, generation 0; no /Type needed; /Index absent -> [0 /Size].
        Section s{xref_stream("/Size 2 /W [0 3 0]", "\x00\x00\x09\x00\x01\x00"s)};
        auto r = s.read();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(normal(r->table, 0), (XrefNormal{9, 0}));
        // Fields are big-endian: 00 01 00 is 1 * 256. Read in the other byte order it would also
        // give 256, so it is the first row, 00 00 09 giving 9, that settles the order.
        EXPECT_EQ(normal(r->table, 1), (XrefNormal{256, 0}));
    }
    {
        // A type 3 entry consumes its fields; the next one is read from the right place.
        Section s{xref_stream("/Size 2 /W [1 1 1]", "\x03\x05\x05\x01\x07\x00"s)};
        auto r = s.read();
        ASSERT_TRUE(r.has_value()) << r.error();
        // The row 03 05 05 leaves no entry but still uses number 0 and three bytes, so 01 07 00 is
        // read as object 1 at offset 7.
        EXPECT_EQ(r->table.entries.count(0), 0u);
        EXPECT_EQ(normal(r->table, 1), (XrefNormal{7, 0}));
    }
    {
        // Field of width 5: 00 FF FF FF FF fits, 01 00 00 00 00 does not.
        Section fits{xref_stream("/Size 1 /W [1 5 0]", "\x01\x00\xFF\xFF\xFF\xFF"s)};
        auto r = fits.read();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(normal(r->table, 0), (XrefNormal{4294967295u, 0}));
        // The value is 2^32, one above the largest accepted offset. It must be refused rather than
        // cut down to its low 32 bits, which would give offset 0.
        Section too_big{xref_stream("/Size 1 /W [1 5 0]", "\x01\x01\x00\x00\x00\x00"s)};
        auto e = too_big.read();
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().message(),
                  "couldn't decompress stream refused, a cross-reference field does not fit 32 bits");
        // The refusal is also recorded in the budget, which is visible here because context()
        // hands the reader the same budget handle.
        EXPECT_TRUE(too_big.budget->has_note("a cross-reference field does not fit 32 bits"));
    }
}

TEST(XrefStream, FailuresTable) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        // Texts with a zero byte in their data use the s suffix; a plain literal converted to
        // std::string would end at that byte.
        std::string text;
        std::string error;
    };
    // The messages separate the stages of reading. Text that is no object gives the trailer error,
    // while an object that is no stream or lacks /Size gives the table error. Widths [1 9 0] need
    // 10 bytes per entry and only 3 exist, so the widths are refused; with [1 1 1] and 4 bytes,
    // one entry fits and the second runs out of data. A /Length given as a reference ends in the
    // widths message although /W itself is valid.
    const std::vector<Case> cases = {
        {"not an object", "garbage", "couldn't parse input: invalid file trailer"},
        {"not a stream", "1 0 obj << /Size 3 >> endobj",
         "couldn't parse input: invalid cross reference table"},
        {"no /Size", xref_stream("/W [1 1 1]", "\x01\x02\x00"s),
         "couldn't parse input: invalid cross reference table"},
        {"widths all zero", xref_stream("/Size 1 /W [0 0 0]", "\x01\x02\x00"s),
         "couldn't decompress stream refused, a cross-reference stream's field widths cannot describe "
         "entries"},
        {"width beyond data", xref_stream("/Size 1 /W [1 9 0]", "\x01\x02\x00"s),
         "couldn't decompress stream refused, a cross-reference stream's field widths cannot describe "
         "entries"},
        {"two widths", xref_stream("/Size 1 /W [1 2]", "\x01\x02\x00"s),
         "couldn't decompress stream refused, a cross-reference stream's field widths cannot describe "
         "entries"},
        {"data too short", xref_stream("/Size 3 /W [1 1 1]", "\x01\x02\x00\x01"s),
         "IO error: failed to fill whole buffer"},
        {"undecodable data",
         "1 0 obj\n<< /Size 1 /W [1 1 1] /Filter /FlateDecode /Length 3 >>\nstream\nabc\nendstream",
         "couldn't decompress stream refused, a cross-reference stream could not be decoded"},
        {"length by reference",
         "1 0 obj\n<< /Size 1 /W [1 1 1] /Length 9 0 R >>\nstream\n\x01\x02\x00\nendstream"s,
         "couldn't decompress stream refused, a cross-reference stream's field widths cannot describe "
         "entries"},
    };
    for (const Case& c : cases) {
        Section s{c.text};
        auto r = s.read();
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
}

TEST(XrefStream, HugeIndexIsBoundedByTheData) {
    using namespace std::string_literals;
    // These limits are low enough that the 1000 entries built below go over the total, which is
    // the error expected at the end.
    auto budget = new_limit_budget(LimitSettings{1 << 20, 1 << 20, 64 * 100, true});
    std::string data;
    for (int i = 0; i < 1000; ++i) {
        data += "\x01\x00\x10"s;
    }
    // /Index claims 4000000000 entries, but the data holds 1000 rows of 3 bytes. The read must
    // stop on the total limit, not on the "failed to fill whole buffer" error that short data
    // gives.
    Section s{xref_stream("/Size 5 /W [1 1 1] /Index [0 4000000000]", data), budget};
    auto r = s.read();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "couldn't decompress stream refused, the objects in the file hold more than the total limit");
}

// The chain is read through the loader's own positions; the builder gives realistic files.
// Entries appended in any order come out ascending with the last entry of a number winning, the map
// operations agree with std::map, and merging keeps the newer table's entries.
TEST(XrefEntriesTable, OrderDuplicatesAndMerge) {
    // The first input must end as 1 at offset 4, 3 at offset 5 and 5 at offset 3. The others cover
    // numbers already in order, mostly descending numbers with repeats, and no entries at all.
    const std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> inputs = {
        {{5, 1}, {3, 2}, {5, 3}, {1, 4}, {3, 5}},
        {{1, 1}, {2, 2}, {3, 3}},
        {{9, 1}, {8, 2}, {7, 3}, {8, 4}, {9, 5}, {0, 6}},
        {},
    };
    for (const auto& input : inputs) {
        XrefEntries entries;
        std::map<std::uint32_t, XrefEntry> model;
        for (const auto& [number, offset] : input) {
            entries.append_unordered(number, XrefNormal{offset, 0});
            // insert_or_assign overwrites, so the model keeps the last offset of a repeated
            // number, the rule the container has to match.
            model.insert_or_assign(number, XrefNormal{offset, 0});
        }
        // Appending leaves order and duplicates unsettled, so this call has to come before the
        // size check, the iteration and the lookups below.
        entries.finish_appending();
        ASSERT_EQ(entries.size(), model.size());
        // std::map iterates in ascending order, so stepping both together checks order as well as
        // content. The size assertion above keeps this iterator from passing the end.
        auto it = entries.begin();
        for (const auto& [number, entry] : model) {
            EXPECT_EQ(it->first, number);
            EXPECT_EQ(it->second, entry);
            EXPECT_EQ(entries.at(number), entry);
            ++it;
        }
        EXPECT_FALSE(entries.contains(100));
        EXPECT_THROW((void)entries.at(100), std::out_of_range);

        XrefEntries older;
        // Numbers 4 and 10 occur in no input, while 0 and 5 each occur in one, so the merge meets
        // both gaps and collisions. The older entries are compressed ones, which makes it plain
        // which table an entry came from.
        for (std::uint32_t n : {0u, 4u, 5u, 10u})
            older.insert_or_assign(n, XrefCompressed{n, 1});
        entries.merge_missing(older);
        for (std::uint32_t n : {0u, 4u, 5u, 10u}) {
            const auto found = model.find(n);
            const XrefEntry expected = found != model.end() ? found->second : XrefEntry(XrefCompressed{n, 1});
            EXPECT_EQ(entries.at(n), expected);
        }
        EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; }));
        // is_sorted with a strict comparison accepts equal neighbours, so duplicates need this
        // separate check.
        EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end(),
                                     [](const auto& a, const auto& b) { return a.first == b.first; }),
                  entries.end());
    }
}

TEST(XrefChain, NewestSectionWinsAndTrailerLosesPrev) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    b.add_object(4, "(old)");
    b.end_xref_table("<< /Root 1 0 R >>");
    b.add_object(4, "(new)");
    // The second close makes an incremental update: the builder adds a /Prev that points at the
    // first section, and both sections list object 4.
    b.end_xref_table("<< /Root 1 0 R >>");
    const std::string& pdf = b.bytes();
    // Builder offsets count from the start of its own string, while the text read below starts at
    // the header, so the same amount is subtracted from each position.
    const std::size_t header = pdf.find("%PDF-");
    Section s{pdf.substr(header)};
    auto chain = read_xref_chain(*b.last_xref_offset() - header, s.context());
    ASSERT_TRUE(chain.has_value()) << chain.error();
    EXPECT_EQ(normal(chain->table, 4)->offset, *b.offset_of(4) - header);
    // The highest object number is 4, and /Size is one more than that.
    EXPECT_EQ(chain->table.size, 5u);
    EXPECT_FALSE(chain->trailer.contains("Prev"));
}

TEST(XrefChain, PrevLoopsAndBadPrev) {
    // Hand-made sections: section A at 0 (newest) and B; B's /Prev points back at B itself.
    const std::string b_section = "xref\n4 1\n50 0 n \ntrailer << /Size 5 >>\n";
    // The five zeros are a placeholder of fixed width, so the section's length can be measured
    // before the offset is known. Section A is 52 bytes long, so the placeholder becomes 00052 and
    // the length does not change.
    std::string a_section = "xref\n4 1\n100 0 n \ntrailer << /Size 5 /Prev 00000 >>\n";
    const std::size_t b_at = a_section.size();
    a_section.replace(a_section.find("00000"), 5,
                      std::to_string(b_at).insert(0, 5 - std::to_string(b_at).size(), '0'));
    std::string looping_b = b_section;
    looping_b.insert(looping_b.find(">>"), "/Prev " + std::to_string(b_at) + " ");
    Section s{a_section + looping_b};
    // The chain goes from A to B and then to B again; it must end at the repeated position and
    // still succeed.
    auto chain = read_xref_chain(0, s.context());
    ASSERT_TRUE(chain.has_value()) << chain.error();
    EXPECT_EQ(normal(chain->table, 4)->offset, 100u); // newest wins

    Section bad{"xref\n4 1\n100 0 n \ntrailer << /Size 5 /Prev -1 >>\n"};
    auto e = read_xref_chain(0, bad.context());
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), "failed parsing cross reference table: invalid start value in Prev field");

    // Both links are bad: offset 1 falls inside the xref keyword and 99999 lies past the end of
    // the text, so the message shows which one was followed first.
    Section beyond{"xref\n4 1\n100 0 n \ntrailer << /Size 5 /Prev 1 /XRefStm 99999 >>\n"};
    auto stm = read_xref_chain(0, beyond.context());
    ASSERT_FALSE(stm.has_value());
    // /Prev 1 is not a section: the chain fails with that section's error before /XRefStm is looked at.
    EXPECT_EQ(stm.error().message(), "couldn't parse input: invalid file trailer");

    // 4294967295 is the largest 32-bit number, so a size of one more than it would not fit in 32
    // bits. The section is refused with the table error.
    Section huge{"xref\n4294967295 1\n100 0 n \ntrailer << /Size 5 >>\n"};
    auto h = read_xref_chain(0, huge.context());
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().message(), "couldn't parse input: invalid cross reference table");
}

TEST(XrefChain, XRefStmReadOnlyWithPrev) {
    using namespace std::string_literals;
    // Main table lists 4; its /XRefStm stream lists 4 and 5; /Prev table lists 4 and 6.
    const std::string stream = xref_stream("/Size 6 /W [1 1 1] /Index [4 2]", "\x01\x11\x00\x01\x22\x00"s);
    const std::string prev = "xref\n4 1\n33 0 n \n6 1\n66 0 n \ntrailer << /Size 7 >>\n";
    const std::size_t stream_at = 0;
    const std::size_t prev_at = stream.size();
    // The layout is stream, older table, main table, so reading starts at the last piece and both
    // links point backwards.
    const std::size_t main_at = prev_at + prev.size();
    const std::string main_with_prev = "xref\n4 1\n44 0 n \ntrailer << /Size 7 /XRefStm " +
                                       std::to_string(stream_at) + " /Prev " + std::to_string(prev_at) +
                                       " >>\n";
    Section s{stream + prev + main_with_prev};
    auto chain = read_xref_chain(main_at, s.context());
    ASSERT_TRUE(chain.has_value()) << chain.error();
    // All three sections list object 4, with offsets 44, 0x11 and 33; the main table's own entry
    // wins.
    EXPECT_EQ(normal(chain->table, 4)->offset, 44u);
    EXPECT_EQ(normal(chain->table, 5)->offset, 0x22u); // from the /XRefStm stream
    EXPECT_EQ(normal(chain->table, 6)->offset, 66u);
    EXPECT_FALSE(chain->trailer.contains("XRefStm"));

    // /XRefStm 0 points at a valid stream, so the absence of object 5 shows that the link was not
    // followed, not that it was broken.
    const std::string main_alone = "xref\n4 1\n44 0 n \ntrailer << /Size 7 /XRefStm 0 >>\n";
    Section alone{stream + main_alone};
    auto chain2 = read_xref_chain(stream.size(), alone.context());
    ASSERT_TRUE(chain2.has_value()) << chain2.error();
    EXPECT_EQ(chain2->table.entries.count(5), 0u); // not read without /Prev
    // The key is removed only when the stream was read along with /Prev; here it stays in the
    // trailer.
    EXPECT_TRUE(chain2->trailer.contains("XRefStm"));
}

} // namespace
} // namespace saprel::xref_test
