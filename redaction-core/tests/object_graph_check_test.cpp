/*
 * Checks check_object_graph against small PDF files built in memory: consistent files must give no
 * findings, and files damaged in one chosen place must give a particular sentence. Small builders
 * produce the bytes, replace_once damages them without moving an offset, and findings_of runs the
 * check and hands its list to the matchers. A check that fails as a whole is a different outcome
 * from one that reports findings, and the tests keep the two apart. The last tests call the raw
 * scanning helpers directly and run whole checks on two threads at once.
 */
#include "redaction_core/objstm_check/object_graph_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "objstm_check/raw_scan.hpp"
#include "testing/pdf_builder.hpp"

namespace redaction_core::objstm_check::object_graph_check_test {
namespace {

using kivora_testing::PdfBuilder;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A failed check comes back as one made-up finding and not as an empty list, so a test that
// expects no findings cannot pass by accident.
std::vector<std::string> findings_of(const std::string& bytes) {
    auto check = check_object_graph(saprel::as_bytes(bytes));
    EXPECT_TRUE(check) << (check ? "" : check.error().message());
    return check ? check->findings : std::vector<std::string>{"(the check failed)"};
}

// Overwrites the first match with text of equal length, so cross-reference offsets and stream
// lengths stay true and the edit is the only damage. The ASSERT macros leave just this function:
// after a mismatch the caller goes on with unchanged bytes, and the failure is recorded.
void replace_once(std::string& bytes, std::string_view from, std::string_view to) {
    ASSERT_EQ(from.size(), to.size()) << "offsets would move";
    const auto at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
}

// Catalog 1, an object stream 2 holding 3 and 4, a cross-reference stream 5.
std::string object_stream_file(const kivora_testing::ObjectStreamOptions& options = {}) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Extra 3 0 R >>");
    // The object list of this stream reads "3 0 4 11": object 3 starts at 0, and object 4 at 11,
    // after the 10 bytes of "<< /A 1 >>" and a separator. The header tests replace exactly this
    // text.
    b.add_object_stream(2, {{3, "<< /A 1 >>"}, {4, "[1 2]"}}, options);
    b.end_xref_stream(5, "<< /Root 1 0 R >>");
    return b.bytes();
}

// One stream object 2 whose body is given whole.
std::string stream_body_file(std::string_view body) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    // The body is added word for word, so a test can give a /Length that disagrees with the data.
    b.add_object(2, body);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

TEST(ObjectGraphCheck, BuilderFilesPass) {
    EXPECT_THAT(findings_of(kivora_testing::one_page_pdf("BT ET")), IsEmpty());
    EXPECT_THAT(findings_of(kivora_testing::one_page_pdf("BT ET", {.object_streams = true, .deflate = true})),
                IsEmpty());
    EXPECT_THAT(findings_of(object_stream_file()), IsEmpty());
    // Offsets count from the first "%PDF-".
    EXPECT_THAT(findings_of("junk before the header\n" + kivora_testing::one_page_pdf("BT ET")), IsEmpty());
}

// The loader refuses some broken headers itself (the stream and its members are then not loaded); either
// way the members the cross-reference data places there are reported.
TEST(ObjectGraphCheck, ObjectStreamHeaders) {
    std::string equal = object_stream_file();
    // Both members now start at offset 0, which leaves object 3 no data of its own; the extra
    // space keeps the length equal.
    replace_once(equal, "3 0 4 11\n", "3 0 4 0 \n");
    EXPECT_THAT(findings_of(equal),
                Contains("object 3 is recorded as entry 0 of object stream 2, which does not "
                         "hold it there"));

    std::string three = object_stream_file();
    // Three numbers cannot form pairs of object number and offset, so the list as a whole is
    // unreadable.
    replace_once(three, "3 0 4 11\n", "3 0 4   \n");
    EXPECT_THAT(findings_of(three), Contains("object stream 2 has an unreadable object list"));

    std::string backwards = object_stream_file();
    // Each pair is valid by itself, but the offsets go from 11 down to 0.
    replace_once(backwards, "3 0 4 11\n", "4 11 3 0\n");
    EXPECT_THAT(findings_of(backwards),
                Contains("object stream 2 has member offsets that overlap, run backwards "
                         "or leave the data"));

    // Only the declared count changes here; the list still holds two pairs.
    EXPECT_THAT(findings_of(object_stream_file({.n_text = "3"})),
                Contains("object stream 2 declares 3 objects but 2 could be read"));
    std::string missing_n = object_stream_file();
    // With /N blanked out the stream cannot say how many members it has, so the entries that the
    // cross-reference stream places in it are reported.
    replace_once(missing_n, "/N 2 ", "     ");
    EXPECT_THAT(findings_of(missing_n),
                Contains("object 4 is recorded as entry 1 of object stream 2, which does not "
                         "hold it there"));
}

TEST(ObjectGraphCheck, StreamEnds) {
    // `finding` only points at its text, so `bad_end` has to be declared before the table and
    // outlive it.
    struct Case {
        const char* body;
        const char* finding; // nullptr: passes
    };
    const std::string bad_end =
        "stream object 2's /Length does not end at its endstream (data beyond the declared "
        "length is read by other PDF readers), so it could not be checked";
    // "hello" is 5 bytes. After the declared length at most one line end (CR, LF or both) may
    // precede endstream; a space there, a length of 4 or one of 99 is reported. Spaces between the
    // stream keyword and its line end are accepted, and so is /Length spelled with a # escape. A
    // real number, and a reference to object 9, which the file does not have, each get their own
    // wording.
    const Case cases[] = {
        {"<< /Length 5 >>\nstream\nhelloendstream", nullptr},
        {"<< /Length 5 >>\nstream\nhello\r\nendstream", nullptr},
        {"<< /Length 5 >>\nstream\nhello\nendstream", nullptr},
        {"<< /Length 5 >>\nstream\nhello\rendstream", nullptr},
        {"<< /Length 5 >>\nstream  \r\nhello\nendstream", nullptr},
        {"<< /Len#67th 5 >>\nstream\nhello\nendstream", nullptr},
        {"<< /Length 5 >>\nstream\nhello \nendstream", bad_end.c_str()},
        {"<< /Length 4 >>\nstream\nhello\nendstream", bad_end.c_str()},
        {"<< /Length 99 >>\nstream\nhello\nendstream", bad_end.c_str()},
        {"<< /Length 5 >>\nstreamhello\nendstream",
         "stream object 2's has no end-of-line after its stream keyword, so it could not be checked"},
        {"<< /Length 5.0 >>\nstream\nhello\nendstream",
         "stream object 2's has no usable /Length, so it could not be checked"},
        {"<< /Length 9 0 R >>\nstream\nhello\nendstream",
         "stream object 2's has a /Length that is not a readable integer, so it could not be checked"},
    };
    for (const Case& c : cases) {
        const auto findings = findings_of(stream_body_file(c.body));
        if (c.finding == nullptr) {
            EXPECT_THAT(findings, IsEmpty()) << c.body;
        } else {
            EXPECT_THAT(findings, Contains(std::string(c.finding))) << c.body;
        }
    }
}

TEST(ObjectGraphCheck, FindingsAreCappedAtFive) {
    // Writes objects 2 to 9 and gives the first `bad` of them offset 0, where the file header
    // stands and no object can start. With 7, objects 2 to 8 are wrong.
    const auto with_bad_offsets = [](int bad) {
        PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog >>");
        std::map<int, std::uint64_t> overrides;
        for (int n = 2; n < 10; ++n) {
            b.add_object(n, "<< /N " + std::to_string(n) + " >>");
            if (n - 2 < bad) overrides[n] = 0;
        }
        b.end_xref_table("<< /Root 1 0 R >>", {.offset_overrides = overrides});
        return b.bytes();
    };
    const auto seven = findings_of(with_bad_offsets(7));
    // Seven findings become five sentences and a closing one with the remaining number. This is an
    // ASSERT because the indexes below would otherwise run past the end.
    ASSERT_EQ(seven.size(), 6u);
    EXPECT_EQ(seven[0], "the cross-reference table puts object 2 where no such object starts");
    EXPECT_EQ(seven[4], "the cross-reference table puts object 6 where no such object starts");
    EXPECT_EQ(seven[5], "and 2 more");
    const auto five = findings_of(with_bad_offsets(5));
    // Exactly five fit under the cap, so no closing sentence is added.
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[4], "the cross-reference table puts object 6 where no such object starts");
}

TEST(ObjectGraphCheck, IndependentChain) {
    // A /Prev back to a section already read ends the chain quietly.
    PdfBuilder loop;
    loop.add_object(1, "<< /Type /Catalog >>");
    const std::size_t section = loop.bytes().size();
    // The section's own start offset is taken before it is written and used as its /Prev, so the
    // chain points back at itself; the ASSERT below confirms that the table really begins there.
    loop.end_xref_table("<< /Root 1 0 R >>", {.prev_text = std::to_string(section)});
    ASSERT_EQ(loop.last_xref_offset(), section);
    EXPECT_THAT(findings_of(loop.bytes()), IsEmpty());

    // "%%EOF" outside the last 512 bytes: the loader refuses the file, so the check fails rather than pass
    // it.
    const std::string far = kivora_testing::one_page_pdf("BT ET") + "%" + std::string(600, 'x') + "\n";
    // The appended comment is 602 bytes long, which pushes the marker out of the searched tail.
    EXPECT_FALSE(check_object_graph(saprel::as_bytes(far)));
}

TEST(ObjectGraphCheck, ObjectsNoSectionListsAreReported) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 3 0 R >>");
    b.add_object(3, "<< /Type /Pages /Kids [] /Count 0 >>");
    // The stream data looks like an object 7. ElementsAre allows exactly one finding, so the scan
    // has to pass over stream contents and report object 3 alone.
    b.add_stream(4, "<< >>", "\n7 0 obj\n(inside stream data)\nendobj\n");
    // Object 3 is written to the file and the catalog refers to it, but the table leaves it out.
    b.end_xref_table("<< /Root 1 0 R >>", {.omit = {3}});
    EXPECT_THAT(
        findings_of(b.bytes()),
        ElementsAre("object 3 stands in the file at byte " + std::to_string(*b.offset_of(3)) +
                    ", but no cross-reference data lists it, so PDF readers may disagree on what the file "
                    "holds"));
}

TEST(ObjectGraphCheck, TooManySections) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    // Each round adds a new version of object 2, 3 or 4 and closes it with another table, which
    // gives 4097 sections for only four object numbers.
    for (int i = 0; i < 4097; ++i) {
        b.add_object(2 + i % 3, "<< /Revision " + std::to_string(i) + " >>");
        b.end_xref_table("<< /Root 1 0 R >>");
    }
    const auto check = check_object_graph(saprel::as_bytes(b.bytes()));
    // If the loader refuses so long a chain, there are no findings to look at, so the test is
    // skipped and not failed.
    if (!check) GTEST_SKIP() << "the loader refuses the chain itself: " << check.error().message();
    EXPECT_THAT(check->findings,
                Contains("the cross-reference data could not be read independently (too many cross-reference "
                         "sections), so it could not be checked that every object was loaded"));
}

TEST(ObjectGraphCheck, RawScanHelpers) {
    // `p` is both the start position and, after a call, the place where reading stopped, so it is
    // set back to 0 before each new text.
    std::uint64_t p = 0;
    EXPECT_EQ(read_decimal("1234567890", p), 1234567890u);
    p = 0;
    // Ten digits are accepted and eleven are not; a sign is refused as well.
    EXPECT_FALSE(read_decimal("12345678901", p));
    p = 0;
    EXPECT_FALSE(read_decimal("-1", p));
    // Position 1 is the space before "12": leading white space is skipped.
    EXPECT_TRUE(object_starts_at("x 12 0 obj", 1, 12, 0));
    // A comment separates the two numbers as white space would, and "<<" may follow the keyword
    // directly. In the refused cases below, "objx" is a longer word, "120" is one number, and
    // position 8 is the end of the text.
    EXPECT_TRUE(object_starts_at("12%c\n0 obj<<", 0, 12, 0));
    EXPECT_FALSE(object_starts_at("12 0 objx", 0, 12, 0));
    EXPECT_FALSE(object_starts_at("120 obj", 0, 12, 0));
    EXPECT_FALSE(object_starts_at("12 0 obj", 8, 12, 0));
    LengthEntry length;
    // The key occurs twice, the second time with an escape, and the later direct 7 replaces the
    // reference. The escaped parenthesis inside the nested string must not end it early, or the
    // brackets would no longer balance.
    std::string_view dict = "<< /Length 3 0 R /Deep [[<< /X (a\\)b) >>]] /Len#67th 7 >>";
    p = 0;
    EXPECT_TRUE(scan_dictionary(dict, p, 0, length_key_visitor(dict, length)));
    EXPECT_EQ(p, dict.size());
    EXPECT_EQ(length.kind, LengthEntry::Kind::Direct);
    EXPECT_EQ(length.value, 7u);
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    p = 0;
    EXPECT_TRUE(skip_value(nested(101), p, 0)); // the innermost at depth 100
    p = 0;
    // One more level puts the innermost array at depth 101, which is refused.
    EXPECT_FALSE(skip_value(nested(102), p, 0));
}

// Each check holds the capture slot to its own load: two at once give what two in a row give.
TEST(ObjectGraphCheck, ConcurrentChecksDoNotMixCaptures) {
    // The two files differ in outcome: the first has findings, the second has none. A load that
    // picked up the other's captured data would therefore show in the comparison.
    std::string a = object_stream_file({.n_text = "3"});
    std::string b = kivora_testing::one_page_pdf("BT ET", {.object_streams = true, .deflate = true});
    const auto serial_a = findings_of(a);
    const auto serial_b = findings_of(b);
    // Each vector is written by one thread and read only after both joins, so no lock is needed;
    // it keeps the result of the last of five rounds.
    std::vector<std::string> parallel_a, parallel_b;
    std::thread ta([&] {
        for (int i = 0; i < 5; ++i)
            parallel_a = findings_of(a);
    });
    std::thread tb([&] {
        for (int i = 0; i < 5; ++i)
            parallel_b = findings_of(b);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(parallel_a, serial_a);
    EXPECT_EQ(parallel_b, serial_b);
    EXPECT_THAT(serial_b, IsEmpty());
}

} // namespace
} // namespace redaction_core::objstm_check::object_graph_check_test
