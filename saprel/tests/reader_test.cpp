// The document loader: header and startxref rules, object storage, late lengths, object-stream members,
// determinism of the parallel load, and the highest object number after a load.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "reader_context.hpp"
#include "saprel/object_stream.hpp"
#include "saprel/reader.hpp"
#include "testing/pdf_builder.hpp"

namespace saprel::reader_test {
namespace {

using kivora_testing::PdfBuilder;

// The default options are those of an ordinary load: no filter, and a header that may be followed
// by junk.
PdfResult<PdfDocument> load(const std::string& bytes, LoadOptions options = {}) {
    return load_document(as_bytes(bytes), std::move(options));
}

// Four objects under a plain cross-reference table, with one content stream. Several tests edit
// these bytes or count on exactly four objects.
std::string simple_file() {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.add_stream(4, "<< >>", "BT ET");
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// Returns null when the object was not loaded, which is how the tests check that one was left out.
// The pointer leads into doc.objects, so it is valid only as long as that entry is.
const PdfObject* object(const PdfDocument& doc, std::uint32_t n, std::uint16_t g = 0) {
    auto it = doc.objects.find(ObjectId{n, g});
    return it == doc.objects.end() ? nullptr : &it->second;
}

TEST(Loader, LoadsASimpleFile) {
    auto doc = load(simple_file());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->version, "1.7");
    EXPECT_EQ(doc->objects.size(), 4u);
    EXPECT_EQ(doc->max_id, 4u);
    EXPECT_EQ(doc->reference_table.kind, XrefKind::CrossReferenceTable);
    ASSERT_NE(object(*doc, 4), nullptr);
    EXPECT_EQ(object(*doc, 4)->as_stream()->content, (Bytes{'B', 'T', ' ', 'E', 'T'}));
    EXPECT_GT(doc->xref_start, 0u);
    EXPECT_FALSE(doc->trailer.contains("Prev"));
}

TEST(Loader, JunkBeforeTheHeaderShiftsEveryPosition) {
    // The positions inside the file count from its header, so with 300 bytes in front each of them
    // is off by 300 unless the loader allows for it.
    auto doc = load(std::string(300, 'j') + simple_file());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->objects.size(), 4u);
}

TEST(Loader, HeaderAndTrailerRulesTable) {
    const std::string good = simple_file();
    PdfBuilder junk_builder(kivora_testing::HeaderOptions{"1.7 x", true});
    junk_builder.add_object(1, "<< /Type /Catalog >>");
    junk_builder.end_xref_table("<< /Root 1 0 R >>");
    const std::string with_junk_version = junk_builder.bytes();
    // Trailing blanks push "%%EOF" 600 bytes away from the end, too far for the search that looks
    // for it near the end of the file.
    std::string eof_far = good + std::string(600, ' ');
    std::string startxref_far = good;
    // The line breaks go in front of the last "%%EOF", so "startxref" and its number stay intact
    // and only their distance from the marker grows.
    startxref_far.insert(startxref_far.rfind("%%EOF"), std::string(30, '\n'));
    std::string negative = good;
    // "startxref\n" is 10 characters long, so the minus sign lands directly before the number.
    negative.replace(negative.rfind("startxref\n") + 10, 0, "-");
    struct Case {
        const char* name;
        std::string bytes;
        bool strict_header;
        std::string error; // empty: loads
    };
    // The first failing stage decides the message. "%PDF-1.4\n" passes the header rule and fails
    // on the missing start value, while the same text without its line break fails as a header.
    const std::vector<Case> cases = {
        {"no header", "garbage without a header", false, "couldn't parse input: invalid file header"},
        {"junk after the version", with_junk_version, false, ""},
        {"junk after the version, strict", with_junk_version, true,
         "couldn't parse input: invalid file header"},
        {"%%EOF 600 bytes before the end", eof_far, false,
         "failed parsing cross reference table: invalid start value"},
        {"startxref 30 bytes before %%EOF", startxref_far, false,
         "failed parsing cross reference table: invalid start value"},
        {"negative startxref", negative, false, "failed parsing cross reference table: invalid start value"},
        {"header only", "%PDF-1.4\n", false, "failed parsing cross reference table: invalid start value"},
        {"header without end of line", "%PDF-1.4", false, "couldn't parse input: invalid file header"},
    };
    for (const Case& c : cases) {
        LoadOptions options;
        options.strict_header = c.strict_header;
        auto doc = load(c.bytes, options);
        if (c.error.empty()) {
            ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error();
            // When junk after the version is tolerated, it is also cut off: "1.7 x" is stored as
            // "1.7".
            EXPECT_EQ(doc->version, "1.7") << c.name;
        } else {
            ASSERT_FALSE(doc.has_value()) << c.name;
            EXPECT_EQ(doc.error().message(), c.error) << c.name;
        }
    }
}

TEST(Loader, BinaryMark) {
    auto with_mark = load(simple_file()); // the builder writes "%" E2 E3 CF D3 or similar high bytes
    ASSERT_TRUE(with_mark.has_value());
    // Adding 2 to the position of the first line break skips the break and the "%", which leaves
    // the four bytes of the mark.
    const std::string second_line = simple_file().substr(simple_file().find('\n') + 2, 4);
    EXPECT_EQ(with_mark->binary_mark, second_line);

    PdfBuilder b(kivora_testing::HeaderOptions{"1.7", false});
    // The second line is a comment but has no high bytes, so it does not count as a binary mark
    // and the document gets the default one.
    b.raw("%ascii comment\n");
    b.add_object(1, "<< /Type /Catalog >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    auto plain = load(b.bytes());
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->binary_mark, "\xBB\xAD\xC0\xDE");
}

TEST(Loader, ObjectsAreStoredUnderTheirOwnHeaderId) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    b.add_object(7, "(seven)");
    // The array is still open when ">>" arrives, so object 12 has an entry in the table but cannot
    // be parsed.
    b.add_object(12, "<< /Broken [1 2 >>");
    // raw adds the object without an entry in the table, so its position has to be noted here,
    // before the bytes are written.
    const std::uint64_t sixty = b.bytes().size();
    b.raw("60 0 obj\n(sixty)\nendobj\n");
    // Objects 3 and 9 exist only to get table entries that can be pointed elsewhere below; their
    // own "null" bodies are then no longer reachable.
    b.add_object(3, "null");
    b.add_object(9, "null");
    // Entry 9 points at object 7's bytes, entry 3 at object 60's: 7 is parsed once, 60 lands above the
    // table's largest number.
    b.end_xref_table("<< /Root 1 0 R >>", {.offset_overrides = {{9, *b.offset_of(7)}, {3, sixty}}});
    const std::string bytes = b.bytes();
    auto doc = load(bytes);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_NE(object(*doc, 7), nullptr);
    // The entry for 9 leads to bytes whose header says 7. The header decides the key, so nothing
    // is stored under 9.
    EXPECT_EQ(object(*doc, 9), nullptr);
    EXPECT_EQ(object(*doc, 12), nullptr); // syntax error: left out
    auto missing = lookup_object(*doc, ObjectId{12, 0});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "object ID 12 0 not found");
    ASSERT_NE(object(*doc, 60), nullptr);
    // The size still comes from the table, whose largest number is 12. Taking new numbers from it
    // would start at 13 and in time reach 60, which is in use.
    EXPECT_EQ(doc->reference_table.size, 13u);
    // New objects never take a loaded object's number.
    EXPECT_EQ(doc->max_id, 60u);
    auto id = insert_new_object(*doc, PdfObject::integer(1));
    ASSERT_TRUE(id.has_value());
    // 61 is one above the highest loaded number, and the next line confirms that object 60 was not
    // overwritten.
    EXPECT_EQ(id->number, 61u);
    EXPECT_EQ(object(*doc, 60)->as_string()->bytes, "sixty");
}

TEST(Loader, LateLengthIsCompletedAfterLoading) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    // Writes /Length 5 0 R in place of the number, so the length depends on another object.
    b.add_stream(4, "<< >>", "hello", {.length_text = "5 0 R"});
    b.add_object(5, "5");
    b.add_object(6, "null");
    // No entry for 5: the fetch during parsing fails; entry 6 points at object 5's bytes.
    b.end_xref_table("<< /Root 1 0 R >>", {.offset_overrides = {{6, *b.offset_of(5)}}, .omit = {5}});
    // While stream 4 is parsed, looking up 5 fails and the stream stays open. Entry 6 then leads
    // to the bytes headed "5 0 obj", which are stored under 5, and the pass after loading finds
    // the length there.
    auto doc = load(b.bytes());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const Stream* s = object(*doc, 4)->as_stream();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->content, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // Completing the stream also replaces the reference in the dictionary by the number that was
    // found.
    EXPECT_EQ(s->dict.find("Length")->as_integer(), 5);
}

TEST(Loader, LengthThatPointsBeyondTheEndKeepsEmptyData) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    b.add_stream(4, "<< >>", "hello", {.length_text = "5 0 R"});
    // The late lookup succeeds, but the length is far larger than the file. The load must still
    // succeed, with the stream left empty instead of being read past the end.
    b.add_object(5, "99999999");
    b.add_object(6, "null");
    b.end_xref_table("<< /Root 1 0 R >>", {.offset_overrides = {{6, *b.offset_of(5)}}, .omit = {5}});
    auto doc = load(b.bytes());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_TRUE(object(*doc, 4)->as_stream()->content.empty());
}

TEST(Loader, FilterSeesEveryObjectAndMayDrop) {
    // The counter is atomic because objects are loaded in parallel and the filter may run on
    // several threads at once.
    std::atomic<int> calls{0};
    LoadOptions options;
    options.filter = [&](std::uint32_t number, std::uint16_t,
                         PdfObject&) -> std::optional<std::pair<ObjectId, PdfObject>> {
        ++calls;
        if (number == 3) {
            return std::nullopt;
        }
        // Answers with a null object to show that only the choice between keeping and dropping
        // counts: object 2 must not turn into null.
        return std::make_pair(ObjectId{number, 0}, PdfObject());
    };
    auto doc = load(simple_file(), options);
    ASSERT_TRUE(doc.has_value());
    // One call for each of the four objects, including the one that is dropped.
    EXPECT_EQ(calls.load(), 4);
    EXPECT_EQ(object(*doc, 3), nullptr);
    EXPECT_NE(object(*doc, 2), nullptr); // the discarded answer does not replace the object
    EXPECT_FALSE(object(*doc, 2)->is_null());
}

TEST(Loader, ObjectStreamMembers) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Entry 30 holds the body object whose header says 3 0; the table lists 3 in object stream 10.
    const std::uint64_t body_three = b.bytes().size();
    // Written raw so that the builder does not enter it as object 3, whose entry must point into
    // the object stream. Entry 30 makes these bytes reachable.
    b.raw("3 0 obj\n(from the body)\nendobj\n");
    b.add_object(30, "null");
    b.add_object_stream(10, {{2, "<< /Type /Pages /Kids [] /Count 0 >>"}, {3, "(member)"}, {4, "[1 2]"}},
                        {.deflate = true});
    // Object 4 is written into both containers and listed under this one, the later of the two.
    b.add_object_stream(11, {{4, "(other container)"}, {5, "42"}});
    b.end_xref_stream(20, "<< /Root 1 0 R >>", {.offset_overrides = {{30, body_three}}});
    auto doc = load(b.bytes());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    // Object 3 exists twice, as a body object and as a member of stream 10. The one from the body
    // wins, although the table names the stream.
    EXPECT_EQ(object(*doc, 3)->as_string()->bytes, "from the body");
    ASSERT_NE(object(*doc, 2), nullptr);
    EXPECT_EQ(object(*doc, 5)->as_integer(), 42);
    // Entry 4 names object stream 11: the member of 10 with that number is dropped.
    ASSERT_NE(object(*doc, 4), nullptr);
    EXPECT_EQ(object(*doc, 4)->as_string()->bytes, "other container");
    // The container stays as the file holds it: still compressed, and its data gives the members.
    const Stream* container = object(*doc, 10)->as_stream();
    ASSERT_NE(container, nullptr);
    ASSERT_NE(container->dict.find("Filter"), nullptr);
    EXPECT_EQ(container->dict.find("Filter")->as_name(), std::optional<std::string_view>("FlateDecode"));
    // /Length must match the compressed bytes still held, so the container can be written out
    // again unchanged.
    EXPECT_EQ(container->dict.find("Length")->as_integer(), static_cast<std::int64_t>(container->content.size()));
    auto members = expand_object_stream_default(*container);
    ASSERT_TRUE(members.has_value()) << members.error();
    // Expanding the container directly gives all three members, including 3 and 4, for which the
    // load kept another object. Choosing between rivals is the loader's task, not that of the
    // expansion.
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ(members->at(ObjectId{2, 0}), *object(*doc, 2));
    EXPECT_EQ(members->at(ObjectId{3, 0}), PdfObject::string("member"));
    EXPECT_EQ(members->at(ObjectId{4, 0}), PdfObject(Array{PdfObject::integer(1), PdfObject::integer(2)}));
    EXPECT_EQ(doc->reference_table.kind, XrefKind::CrossReferenceStream);
}

TEST(Loader, EncryptedFileIsLoadedWithoutCallingTheFilter) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    b.add_object(2, "<< /Filter /Standard /V 1 /R 2 >>");
    // The /Encrypt entry in the trailer is what marks the file as encrypted.
    b.end_xref_table("<< /Root 1 0 R /Encrypt 2 0 R >>");
    bool called = false;
    LoadOptions options;
    options.filter = [&](std::uint32_t, std::uint16_t,
                         PdfObject&) -> std::optional<std::pair<ObjectId, PdfObject>> {
        called = true;
        return std::nullopt;
    };
    (void)load(b.bytes(), options); // decryption decides the outcome; the filter is never called
    EXPECT_FALSE(called);
}

TEST(Loader, ParallelLoadIsDeterministic) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    // Numbers 2 to 19999 plus object 1 make 19999 objects, enough work for the parallel load to be
    // spread over threads.
    for (int i = 2; i < 20000; ++i) {
        b.add_object(i, "<< /N " + std::to_string(i) + " /A [1 2 (x)] >>");
    }
    // Duplicate header ids: entries 20000.. point at copies of ids already used.
    b.add_object(5, "(second five)");
    b.end_xref_table("<< /Root 1 0 R >>");
    const std::string bytes = b.bytes();
    auto first = load(bytes);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->objects.size(), 19999u);
    for (int run = 0; run < 5; ++run) {
        auto again = load(bytes);
        ASSERT_TRUE(again.has_value());
        // Compares whole objects and not just their number: if the outcome depended on which
        // thread finished first, a run could keep other contents under the same ids.
        EXPECT_TRUE(again->objects == first->objects);
    }
}

TEST(Loader, FindLastInWindow) {
    const std::string text = "abcXYZdefXYZ";
    // The last argument is where the window starts. Of the matches at 3 and 9 the later one is
    // returned, counted from the start of the text and not of the window.
    EXPECT_EQ(find_last_in_window(as_bytes(text), "XYZ", 0), 9u);
    // A match has to begin inside the window: from 10 on only "YZ" is left. A window that starts
    // exactly at 9 still includes the match.
    EXPECT_EQ(find_last_in_window(as_bytes(text), "XYZ", 10), std::nullopt);
    EXPECT_EQ(find_last_in_window(as_bytes(text), "XYZ", 9), 9u);
    // The pattern is longer than the text; the search must report nothing instead of computing a
    // start position below zero.
    EXPECT_EQ(find_last_in_window(as_bytes(std::string("ab")), "XYZ", 0), std::nullopt);
}

} // namespace
} // namespace saprel::reader_test
