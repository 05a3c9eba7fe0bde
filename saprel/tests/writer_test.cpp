// The PDF writer: exact bytes of small documents, the byte forms of single objects, the classic table and
// the cross-reference stream, and whole files that qpdf accepts and that load back to the same objects.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "../../testing/tests/run_tool.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/reader.hpp"
#include "saprel/writer.hpp"
#include "testing/pdf_builder.hpp"

namespace saprel::writer_test {
namespace {

using kivora_testing_tests::run_tool;
using kivora_testing_tests::TempDir;

// Builds the string from the iterator range, so NUL bytes in the output are kept; a conversion
// through a C string would stop at the first one, and cross-reference stream data is full of them.
std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Uses the write_object form that appends straight to Bytes and reports no failure. It writes NaN
// and infinities as text, which the byte-form table relies on; the form taking an output sink
// refuses them.
std::string written(const PdfObject& object) {
    Bytes out;
    write_object(out, object);
    return text(out);
}

// Sets the keys in the order listed. The tests compare exact bytes such as <</Type/Page/Count 3>>,
// so reordering entries at a call site changes the expected text.
Dictionary dict(std::initializer_list<std::pair<std::string, PdfObject>> entries) {
    Dictionary d;
    for (const auto& [key, value] : entries)
        d.set(key, value);
    return d;
}

// Four bytes, highest first, as cross-reference stream offsets are stored: 15 becomes 00 00 00 0F.
// The braces pick the character-list constructor, so leading zero bytes stay in the string.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Takes the document by mutable reference because saving can raise max_id, so a second call on the
// same document may give different bytes. A failed save is recorded with EXPECT, and whatever was
// written up to then is still returned.
std::string saved(PdfDocument& doc) {
    Bytes out;
    auto result = save_document(doc, out);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return text(out);
}

// qpdf's verdict on a file: its exit code 0 and no warning.
void expect_qpdf_accepts(const std::string& bytes) {
    TempDir dir;
    const auto file = dir.write("out.pdf", bytes);
    auto checked = run_tool({"qpdf", "--check", file.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
    // A warning counts as a failure in its own right, whatever the exit code says, because qpdf
    // can repair a damaged file and carry on.
    EXPECT_EQ(checked.output.find("WARNING"), std::string::npos) << checked.output;
}

// The objects a reload should give back: everything the writer writes.
ObjectMap written_objects(const PdfDocument& doc) {
    // ObjStm and XRef are dropped only when the object is a stream, since a plain dictionary with
    // that type name is written like any other object. Applying the same filter to the original
    // and to the reload also removes the cross-reference stream that saving itself adds.
    ObjectMap kept;
    for (const auto& [id, object] : doc.objects) {
        auto type = object_type_name(object);
        if (type && (*type == "Linearized" ||
                     (object.is(ObjectKind::Stream) && (*type == "ObjStm" || *type == "XRef"))))
            continue;
        kept.emplace(id, object);
    }
    return kept;
}

// The smallest document whose bytes can be spelled out in full. It has no page tree, so the tests
// that ask qpdf for a verdict use one_page_document instead.
PdfDocument catalog_only_document() {
    PdfDocument doc = new_document();
    doc.objects.emplace(ObjectId{1, 0}, PdfObject(dict({{"Type", PdfObject::name("Catalog")}})));
    // Objects put straight into the map do not go through any numbering step here, so max_id is
    // set by hand. The next number handed out is then 2, which the cross-reference stream takes.
    doc.max_id = 1;
    dict_set(doc.trailer, "Root", PdfObject::reference(1));
    return doc;
}

// A catalog with one page, so that qpdf finds a complete document.
PdfDocument one_page_document() {
    PdfDocument doc = new_document();
    doc.objects.emplace(ObjectId{1, 0}, PdfObject(dict({{"Type", PdfObject::name("Catalog")},
                                                        {"Pages", PdfObject::reference(2)}})));
    doc.objects.emplace(ObjectId{2, 0}, PdfObject(dict({{"Type", PdfObject::name("Pages")},
                                                        {"Kids", PdfObject(Array{PdfObject::reference(3)})},
                                                        {"Count", PdfObject::integer(1)}})));
    doc.objects.emplace(
        ObjectId{3, 0},
        PdfObject(dict({{"Type", PdfObject::name("Page")},
                        {"Parent", PdfObject::reference(2)},
                        {"MediaBox", PdfObject(Array{PdfObject::integer(0), PdfObject::integer(0),
                                                     PdfObject::integer(612), PdfObject::integer(792)})}})));
    // Numbers 1 to 3 are in use, so tests add their own objects from 4 upwards and raise max_id to
    // match, except where a lagging max_id is the point or the save is meant to fail.
    doc.max_id = 3;
    dict_set(doc.trailer, "Root", PdfObject::reference(1));
    return doc;
}

// Each row pairs one object with its complete text, compared byte for byte, so even a change of
// spacing fails here before it shows up in whole files.
TEST(WriteObject, ByteFormsTable) {
    struct Case {
        PdfObject object;
        std::string bytes;
    };
    // In strings only parentheses without a partner are escaped: in a(b)c) the last one gets a
    // backslash, in ((x) the first. A carriage return is escaped but a newline stays raw. In
    // names, spaces, delimiters, #, % and bytes such as E9 become # and two hex digits. Inside
    // arrays a number, keyword or reference gets a space before it unless it comes first, while
    // names, strings, arrays and dictionaries follow directly.
    const std::vector<Case> cases = {
        {PdfObject::null(), "null"},
        {PdfObject::boolean(true), "true"},
        {PdfObject::integer(-42), "-42"},
        {PdfObject::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {PdfObject::real(0.1f), "0.1"},
        {PdfObject::real(-0.0f), "-0"},
        {PdfObject::real(1.0f), "1"},
        {PdfObject::real(1e20f), "100000000000000000000.0"},
        {PdfObject::real(0.0000001f), "0.0000001"},
        {PdfObject::real(-2.5f), "-2.5"},
        {PdfObject::real(std::numeric_limits<float>::quiet_NaN()), "NaN"},
        {PdfObject::real(std::numeric_limits<float>::infinity()), "inf"},
        {PdfObject::real(-std::numeric_limits<float>::infinity()), "-inf"},
        {PdfObject::name("A B#C"), "/A#20B#23C"},
        {PdfObject::name("caf\xE9"), "/caf#E9"},
        {PdfObject::name("a(b)<c>[d]{e}/f%g"), "/a#28b#29#3Cc#3E#5Bd#5D#7Be#7D#2Ff#25g"},
        {PdfObject::name(std::string("\x00\t\n", 3)), "/#00#09#0A"},
        {PdfObject::name(""), "/"},
        {PdfObject::string("\x01\xAB", StringFormat::Hexadecimal), "<01AB>"},
        {PdfObject::string("plain text"), "(plain text)"},
        {PdfObject::string("a(b)c)"), "(a(b)c\\))"},
        {PdfObject::string("()\r"), "(()\\r)"},
        {PdfObject::string("((x)"), "(\\((x))"},
        {PdfObject::string("back\\slash\nline"), "(back\\\\slash\nline)"},
        {PdfObject::reference(12, 3), "12 3 R"},
        {PdfObject(Array{PdfObject::integer(1), PdfObject::name("A"), PdfObject::string("x"),
                         PdfObject::reference(2)}),
         "[1/A(x) 2 0 R]"},
        {PdfObject(Array{PdfObject::name("A"), PdfObject::boolean(false), PdfObject::null(),
                         PdfObject::real(0.5f), PdfObject(Array{}), PdfObject(Dictionary{})}),
         "[/A false null 0.5[]<<>>]"},
        {PdfObject(dict({{"Type", PdfObject::name("Page")}, {"Count", PdfObject::integer(3)}})),
         "<</Type/Page/Count 3>>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(c.object), c.bytes);
}

TEST(WriteObject, StreamIsDictionaryThenDataAsHeld) {
    Stream s;
    // The length is wrong on purpose, 99 for three bytes of data. Writing a single object leaves
    // the dictionary as it is; only saving a whole document puts in the real length.
    s.dict = dict({{"Length", PdfObject::integer(99)}});
    s.content = {'a', '\r', 'b'};
    EXPECT_EQ(written(PdfObject(std::move(s))), "<</Length 99>>stream\na\rb\nendstream");
}

// Every finite float reads back exactly from its written text.
TEST(WriteObject, RealsReadBackAsTheSameFloat) {
    // A fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    // The default range covers every 32-bit pattern, so the samples spread over signs, exponents
    // and subnormals instead of clustering around ordinary numbers.
    std::uniform_int_distribution<std::uint32_t> bits;
    // Extremes that random sampling could miss. 16777217 is 2^24 + 1, which a float cannot hold,
    // so the value tested is really 16777216.
    std::vector<float> values = {std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 16777217.0f,
                                 1.0f / 3.0f};
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t b = bits(rng);
        float f;
        // Copying the bytes turns the random bits into a float without breaking aliasing rules.
        // About one pattern in 256 has the exponent of an infinity or NaN and is left out by the
        // next line.
        std::memcpy(&f, &b, sizeof f);
        if (std::isfinite(f)) values.push_back(f);
    }
    for (const float f : values) {
        const std::string t = format_real(f);
        // PDF numbers have no exponent notation, so even the smallest subnormal has to be written
        // out digit by digit.
        ASSERT_EQ(t.find_first_of("eE"), std::string::npos) << t;
        float back = 0;
        auto result = std::from_chars(t.data(), t.data() + t.size(), back, std::chars_format::fixed);
        ASSERT_EQ(result.ec, std::errc()) << t;
        // Compares bits rather than values, because == would accept 0.0 for -0.0 and hide a lost
        // sign.
        ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << t;
    }
}

TEST(SaveDocument, NewDocumentWithOneCatalogIsExact) {
    PdfDocument doc = catalog_only_document();
    const std::string out = saved(doc);

    const std::string head = "%PDF-1.4\n%\xBB\xAD\xC0\xDE\n1 0 obj\n<</Type/Catalog>>\nendobj\n";
    const auto x = static_cast<std::uint32_t>(head.size());
    // Each entry is one type byte, four offset bytes and two generation bytes, matching /W[1 4 2].
    // The second entry is the cross-reference stream's own, pointing at its own offset, and two
    // entries of 7 bytes give /Length 14.
    const std::string entries = std::string("\x01", 1) + be32(15) + std::string(2, '\0') +
                                std::string("\x01", 1) + be32(x) + std::string(2, '\0');
    const std::string expected =
        head + "2 0 obj\n<</Root 1 0 R/Type/XRef/Size 3/W[1 4 2]/Index[1 2]/Length 14>>stream\n" + entries +
        "\nendstream \nendobj\n\nstartxref\n" + std::to_string(x) + "\n%%EOF";
    EXPECT_EQ(out, expected);
    // The cross-reference stream took number 2, and max_id moves with it so that a later object or
    // save does not reuse the number.
    EXPECT_EQ(doc.max_id, 2u);

    // A second save gives the cross-reference stream the next number.
    const std::string again = saved(doc);
    EXPECT_NE(again.find("3 0 obj\n"), std::string::npos);
    EXPECT_EQ(doc.max_id, 3u);

    // The same layout with a page tree is a file qpdf accepts.
    PdfDocument with_pages = one_page_document();
    expect_qpdf_accepts(saved(with_pages));
}

// The space around a value depends on its kind: 42 has one on both sides, /N only one after it,
// and (s) none, being closed by its own delimiters.
TEST(SaveDocument, IndirectObjectSeparatorsByKind) {
    PdfDocument doc = one_page_document();
    doc.reference_table.kind = XrefKind::CrossReferenceTable;
    doc.objects.emplace(ObjectId{4, 0}, PdfObject::integer(42));
    doc.objects.emplace(ObjectId{5, 0}, PdfObject::name("N"));
    doc.objects.emplace(ObjectId{6, 0}, PdfObject::string("s"));
    doc.max_id = 6;
    const std::string out = saved(doc);
    EXPECT_NE(out.find("4 0 obj\n 42 \nendobj\n"), std::string::npos);
    EXPECT_NE(out.find("5 0 obj\n/N \nendobj\n"), std::string::npos);
    EXPECT_NE(out.find("6 0 obj\n(s)\nendobj\n"), std::string::npos);
    expect_qpdf_accepts(out);

    // A reference as an object's whole value (qpdf does not read those; our loader does).
    PdfDocument with_reference = one_page_document();
    with_reference.objects.emplace(ObjectId{4, 0}, PdfObject::reference(1));
    with_reference.max_id = 4;
    const std::string ref_out = saved(with_reference);
    EXPECT_NE(ref_out.find("4 0 obj\n 1 0 R \nendobj\n"), std::string::npos);
    auto reloaded = load_document(as_bytes(ref_out), {});
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
    EXPECT_EQ(reloaded->objects.at(ObjectId{4, 0}), PdfObject::reference(1));
}

// Objects 3 and 4 are missing, so the table has to break into two subsections while /Size still
// counts up to the highest number plus one, here 6.
TEST(SaveDocument, ClassicTableSubsectionsAndTrailer) {
    PdfDocument doc = new_document();
    doc.reference_table.kind = XrefKind::CrossReferenceTable;
    doc.objects.emplace(ObjectId{1, 0}, PdfObject(dict({{"Type", PdfObject::name("Catalog")},
                                                        {"Pages", PdfObject::reference(2)}})));
    doc.objects.emplace(ObjectId{2, 0}, PdfObject(dict({{"Type", PdfObject::name("Pages")},
                                                        {"Kids", PdfObject(Array{PdfObject::reference(5)})},
                                                        {"Count", PdfObject::integer(1)}})));
    doc.objects.emplace(
        ObjectId{5, 0},
        PdfObject(dict({{"Type", PdfObject::name("Page")},
                        {"Parent", PdfObject::reference(2)},
                        {"MediaBox", PdfObject(Array{PdfObject::integer(0), PdfObject::integer(0),
                                                     PdfObject::integer(612), PdfObject::integer(792)})}})));
    doc.max_id = 5;
    dict_set(doc.trailer, "Root", PdfObject::reference(1));
    const std::string out = saved(doc);

    // Finds the table and not the end of startxref, because the table comes earlier in the file
    // and find returns the first match.
    const std::size_t xref = out.find("xref\n");
    ASSERT_NE(xref, std::string::npos);
    const std::size_t o1 = out.find("1 0 obj\n"), o2 = out.find("2 0 obj\n"), o5 = out.find("5 0 obj\n");
    // One table entry is exactly 20 bytes: ten offset digits, a space, five generation digits, a
    // space, n, a space and a newline. Offset 15 gives 0000000015 00000 n. Readers can jump to an
    // entry by multiplying, so the padding and the trailing space matter.
    auto line = [](std::size_t offset) {
        std::string digits = std::to_string(offset);
        return std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    };
    // The first subsection, 0 3, holds the free entry for object 0 and then objects 1 and 2. The
    // second, 5 1, holds object 5 alone, and the gap gets no entries at all.
    const std::string expected_tail = "xref\n0 3\n0000000000 65535 f \n" + line(o1) + line(o2) + "5 1\n" +
                                      line(o5) + "trailer\n<</Root 1 0 R/Size 6>>\nstartxref\n" +
                                      std::to_string(xref) + "\n%%EOF";
    EXPECT_EQ(out.substr(xref), expected_tail);
    // Unlike a cross-reference stream, a classic table is not an object, so it uses up no number.
    EXPECT_EQ(doc.max_id, 5u);
    expect_qpdf_accepts(out);
}

TEST(SaveDocument, ObjectStreamsAndOldXrefStreamsAreLeftOutAndSplitSubsections) {
    PdfDocument doc = one_page_document();
    Stream objstm;
    objstm.dict = dict({{"Type", PdfObject::name("ObjStm")}});
    Stream old_xref;
    old_xref.dict = dict({{"Type", PdfObject::name("XRef")}});
    doc.objects.emplace(ObjectId{4, 0}, PdfObject(std::move(objstm)));
    // Carries no /Type; the /Linearized key alone is what gets this dictionary left out.
    doc.objects.emplace(ObjectId{5, 0}, PdfObject(dict({{"Linearized", PdfObject::integer(1)}})));
    doc.objects.emplace(ObjectId{6, 0}, PdfObject(std::move(old_xref)));
    doc.objects.emplace(ObjectId{7, 0}, PdfObject(Array{}));
    // Dictionaries that only carry the type name are ordinary objects and stay.
    doc.objects.emplace(ObjectId{9, 0}, PdfObject(dict({{"Type", PdfObject::name("ObjStm")}})));
    doc.objects.emplace(ObjectId{10, 0}, PdfObject(dict({{"Type", PdfObject::name("XRef")}})));
    doc.max_id = 10;
    const std::string out = saved(doc);
    // A plain substring search is enough, as no written object has a longer number ending in 4, 5
    // or 6.
    EXPECT_EQ(out.find("4 0 obj"), std::string::npos);
    EXPECT_EQ(out.find("5 0 obj"), std::string::npos);
    EXPECT_EQ(out.find("6 0 obj"), std::string::npos);
    EXPECT_NE(out.find("7 0 obj\n[]\nendobj\n"), std::string::npos);
    EXPECT_NE(out.find("9 0 obj\n<</Type/ObjStm>>\nendobj\n"), std::string::npos);
    EXPECT_NE(out.find("10 0 obj\n<</Type/XRef>>\nendobj\n"), std::string::npos);
    // The objects left are 1 to 3, 7, and 9 to 11, the last being this stream itself, so /Index
    // has the pairs 1 3, 7 1 and 9 3. Those are 7 entries of 7 bytes, hence /Length 49.
    EXPECT_NE(out.find("11 0 obj\n<</Root 1 0 R/Type/XRef/Size 12/W[1 4 2]/Index[1 3 7 1 9 3]/Length 49>>"),
              std::string::npos);
    expect_qpdf_accepts(out);
}

// A damaged file can leave one object number under two generations: the file written has one body per
// number, the generation its cross-reference table named (else the highest), and reloads as written.
TEST(SaveDocument, OneBodyPerObjectNumber) {
    // Generations 0 and 8 both exist under number 4, so naming either one selects it. Generation 3
    // matches neither body and exercises the fallback to the highest, which is 8.
    for (const std::uint16_t named : {std::uint16_t{0}, std::uint16_t{8}, std::uint16_t{3}}) {
        PdfDocument doc = one_page_document();
        doc.objects.emplace(ObjectId{4, 0}, PdfObject(dict({{"Which", PdfObject::name("zero")}})));
        doc.objects.emplace(ObjectId{4, 8}, PdfObject(dict({{"Which", PdfObject::name("eight")}})));
        doc.reference_table.entries[4] = XrefNormal{100, named};
        doc.max_id = 4;
        const std::string out = saved(doc);
        // Only a table entry naming generation 0 keeps that body; both 8 and the unmatched 3 lead
        // to generation 8.
        const bool zero = named == 0;
        EXPECT_EQ(out.find("4 0 obj") != std::string::npos, zero) << named;
        EXPECT_EQ(out.find("4 8 obj") != std::string::npos, !zero) << named;
        auto reloaded = load_pdf_bounded(out);
        ASSERT_TRUE(reloaded.has_value());
        EXPECT_EQ(reloaded->objects.count(ObjectId{4, zero ? std::uint16_t{0} : std::uint16_t{8}}), 1u);
        expect_qpdf_accepts(out);
    }
}

// A stream's data is written as held; its /Length in the file says how long that data is, whatever the
// loaded dictionary held (wrong, Real, a reference, missing), in the entry's own place.
TEST(SaveDocument, StreamLengthSaysHowMuchDataIsWritten) {
    // In turn: a wrong integer, a Real of the right value, a reference to object 2 (which is the
    // page tree, not a number), no entry at all, and a length that is already correct.
    const std::vector<std::optional<PdfObject>> lengths = {
        PdfObject::integer(99), PdfObject::real(3.0f), PdfObject::reference(2), std::nullopt,
        PdfObject::integer(3)};
    for (const auto& length : lengths) {
        PdfDocument doc = one_page_document();
        Stream s;
        s.dict = dict({{"Type", PdfObject::name("X")}});
        // Set between /Type and /Z so that the output shows whether the entry kept its place.
        // Without a loaded entry the writer adds /Length at the end, after /Z.
        if (length) s.dict.set("Length", *length);
        s.dict.set("Z", PdfObject::integer(1));
        s.content = {'q', ' ', 'Q'};
        doc.objects.emplace(ObjectId{4, 0}, PdfObject(std::move(s)));
        doc.max_id = 4;
        const std::string out = saved(doc);
        const std::string expected = length ? "4 0 obj\n<</Type/X/Length 3/Z 1>>stream\nq Q\nendstream"
                                            : "4 0 obj\n<</Type/X/Z 1/Length 3>>stream\nq Q\nendstream";
        EXPECT_NE(out.find(expected), std::string::npos) << out;
        auto reloaded = load_pdf_bounded(out);
        ASSERT_TRUE(reloaded.has_value());
        const Stream* back = reloaded->objects.at(ObjectId{4, 0}).as_stream();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(text(back->content), "q Q");
        expect_qpdf_accepts(out);
    }
}

TEST(SaveDocument, InvalidBinaryMarkLeavesOnlyTheHeader) {
    PdfDocument doc = catalog_only_document();
    // The second byte, 0x41, is plain ASCII, while the four bytes of the mark in a new document
    // are all above 0x7F.
    doc.binary_mark = "\xBB\x41";
    Bytes out;
    auto result = save_document(doc, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, OutputError::Kind::InvalidData);
    EXPECT_EQ(result.error().message, "Invalid binary mark");
    // The version line is already out when the mark is rejected, so a failed save can leave the
    // start of a file in the buffer. A caller has to look at the result before using the output.
    EXPECT_EQ(text(out), "%PDF-1.4\n");
    EXPECT_EQ(output_error_to_pdf_error(result.error()).message(), "IO error: Invalid binary mark");

    PdfDocument no_mark = one_page_document();
    // An empty mark is accepted, unlike a bad one, and leaves a line with only a percent sign: 9
    // bytes of header plus 2 make the 11 compared below.
    no_mark.binary_mark.clear();
    // The buffer still holds the header from the failed save, which would otherwise mix with the
    // checks on this one.
    out.clear();
    ASSERT_TRUE(save_document(no_mark, out).has_value());
    EXPECT_EQ(text(out).substr(0, 11), "%PDF-1.4\n%\n");
    EXPECT_EQ(text(out).substr(out.size() - 5), "%%EOF");
    expect_qpdf_accepts(text(out));
}

// An object numbered above max_id (a table filled by hand) still gets covered by /Size, and the new
// cross-reference stream takes a free number.
TEST(SaveDocument, ObjectsAboveMaxIdAreCovered) {
    PdfDocument doc = one_page_document();
    doc.objects.emplace(ObjectId{4, 0}, PdfObject::integer(7));
    // Deliberately one behind the highest object. Counting on from it would give the
    // cross-reference stream number 4, which object 4 already has; the stream gets 5 instead and
    // max_id ends there.
    doc.max_id = 3;
    const std::string out = saved(doc);
    EXPECT_NE(out.find("4 0 obj\n 7 \nendobj\n"), std::string::npos);
    EXPECT_NE(out.find("5 0 obj\n<<"), std::string::npos);
    EXPECT_EQ(doc.max_id, 5u);
    expect_qpdf_accepts(out);
    auto reloaded = load_document(as_bytes(out), {});
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
    EXPECT_EQ(reloaded->objects.at(ObjectId{4, 0}), PdfObject::integer(7));
}

// Loaded documents of every cross-reference form are written, accepted by qpdf, and read back to the
// same objects; the same document always gives the same bytes.
TEST(SaveDocument, LoadedFilesRoundTrip) {
    struct Fixture {
        std::string name;
        std::string bytes;
    };
    // Two revisions of different kinds: a classic table first, then a cross-reference stream.
    // Object 4 is replaced in the second, and the /Info target, object 5, only exists there, so
    // the loader has to follow the chain and let the later object win.
    kivora_testing::PdfBuilder incremental;
    incremental.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    incremental.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    incremental.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    incremental.add_stream(4, "<< >>", "0 0 m 10 10 l S");
    incremental.end_xref_table("<< /Root 1 0 R /Info 5 0 R >>");
    incremental.add_object(5, "<< /Title (caf\xE9 \\(x\\)) /Real 0.25 /Neg -3 /Hex <00FF> /N /A#20B >>");
    incremental.add_stream(4, "<< >>", "q 1 0 0 1 5 5 cm Q", {.deflate = true});
    incremental.end_xref_stream(6, "<< /Root 1 0 R /Info 5 0 R >>");

    const std::vector<Fixture> fixtures = {
        {"classic", kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Hello) Tj ET")},
        {"xref stream", kivora_testing::one_page_pdf("BT ET", {.xref_stream = true, .deflate = true})},
        {"object streams", kivora_testing::one_page_pdf("BT (x) Tj ET", {.object_streams = true})},
        {"incremental", incremental.bytes()},
    };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.name);
        auto first = load_document(as_bytes(f.bytes), {});
        // Loaded a second time instead of saving the first document twice, because a save raises
        // max_id and the next cross-reference stream would get another number and so other bytes.
        auto second = load_document(as_bytes(f.bytes), {});
        ASSERT_TRUE(first.has_value()) << first.error();
        ASSERT_TRUE(second.has_value()) << second.error();
        // Taken before the save, which receives the document by mutable reference.
        const ObjectMap expected = written_objects(*first);
        const std::string out = saved(*first);
        EXPECT_EQ(saved(*second), out);
        EXPECT_EQ(out.substr(out.size() - 5), "%%EOF");
        expect_qpdf_accepts(out);

        auto reloaded = load_document(as_bytes(out), {});
        ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
        EXPECT_EQ(written_objects(*reloaded), expected);
        // Only /Root is compared, as entries such as /Size follow the new numbering and may
        // rightly differ from the loaded file.
        ASSERT_NE(reloaded->trailer.find("Root"), nullptr);
        EXPECT_EQ(*reloaded->trailer.find("Root"), *first->trailer.find("Root"));
    }
}

TEST(SaveDocument, FileOutputGivesTheSameBytes) {
    // Two equal documents, one for each kind of output, since saving changes the document and
    // could shift the numbering of a second save.
    PdfDocument a = one_page_document();
    PdfDocument b = one_page_document();
    Stream big;
    big.content.assign(300000, 'x');
    big.dict = dict({{"Length", PdfObject::integer(300000)}});
    a.objects.emplace(ObjectId{4, 0}, PdfObject(big));
    b.objects.emplace(ObjectId{4, 0}, PdfObject(big));
    a.max_id = b.max_id = 4;
    const std::string memory = saved(a);

    TempDir dir;
    const auto path = dir.path() / "file.pdf";
    // O_EXCL makes the open fail if the file is already there, so the bytes read back can only
    // come from this save.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The test opens the descriptor and closes it itself, before the file is read back and
    // compared.
    ASSERT_TRUE(save_document_to_file(b, fd).has_value());
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, memory);
    expect_qpdf_accepts(memory);

    // A descriptor that cannot be written reports the system's error.
    PdfDocument c = catalog_only_document();
    // The open succeeds and only the write fails: POSIX reports EBADF for writing to a descriptor
    // opened for reading. The code has to reach the caller unchanged.
    const int read_only = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    auto failed = save_document_to_file(c, read_only);
    ::close(read_only);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, OutputError::Kind::Os);
    EXPECT_EQ(failed.error().code, EBADF);
}

TEST(XrefParts, StreamEntriesAndIndex) {
    NewXrefTable table;
    table.size = 1;
    // Distinct bytes in the offset and generation make a swapped byte order or field visible: the
    // entry must come out as 1, then 1 2 3 4, then 5 6.
    table.record(1, 0x01020304, 0x0506);
    table.record(2, 9, 0);
    table.record(7, 10, 1);
    // Recording a number raises size to at least that number plus one, so 7 gives 8.
    EXPECT_EQ(table.size, 8u);
    const XrefStreamData data = build_xref_stream(table);
    // Pairs of first number and count: objects 1 and 2 form one run, 7 stands alone.
    EXPECT_EQ(data.index, (Array{PdfObject::integer(1), PdfObject::integer(2), PdfObject::integer(7),
                                 PdfObject::integer(1)}));
    const Bytes expected = {1, 1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 9, 0, 0, 1, 0, 0, 0, 10, 0, 1};
    EXPECT_EQ(data.data, expected);

    // Number plus one would wrap to 0 here and make the table look empty, so size stops at the
    // largest 32-bit value instead.
    table.record(std::numeric_limits<std::uint32_t>::max(), 1, 0);
    EXPECT_EQ(table.size, std::numeric_limits<std::uint32_t>::max());
}

// Whole reals beyond the signed 64-bit range are written so that our parser and qpdf both read them back
// as the same number; whole reals inside it stay in integer form.
TEST(WriteObject, WholeRealsOutsideInt64ReadBackAsTheSameNumber) {
    // Values on both sides of the limit: 2^63 is just too large for a signed 64-bit integer, while
    // -2^63 and 2^62 still fit.
    const std::vector<float> values = {9223372036854775808.0f, -9223372036854775808.0f * 2, 1e19f, -1e19f,
                                       1e20f, 18446744073709551616.0f, std::numeric_limits<float>::max(),
                                       -std::numeric_limits<float>::max(), 4611686018427387904.0f,
                                       -9223372036854775808.0f};
    Array reals;
    for (const float f : values) {
        SCOPED_TRACE(format_real(f));
        const std::string t = written(PdfObject::real(f));
        auto parsed = parse_direct_object(as_bytes(t), kObjectNestingAllowance);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_TRUE(parsed->rest.empty());
        // Either reading is allowed, depending on size: a number beyond the range must come back
        // as a real, and one inside it as an integer written without a decimal point.
        if (auto real = parsed->value.as_real()) {
            EXPECT_EQ(*real, f);
        } else {
            // Only numbers that fit are read as integers, and then exactly.
            ASSERT_TRUE(parsed->value.as_integer().has_value());
            EXPECT_EQ(static_cast<float>(*parsed->value.as_integer()), f);
            EXPECT_EQ(t.find('.'), std::string::npos);
        }
        reals.push_back(PdfObject::real(f));
    }

    PdfDocument doc = one_page_document();
    // Stored in the catalog, object 1, so that the qpdf call below can print the array by object
    // number.
    dict_set_array(*doc.objects.at(ObjectId{1, 0}).as_dictionary(), "Nums", reals);
    const std::string out = saved(doc);
    expect_qpdf_accepts(out);
    TempDir dir;
    const auto file = dir.write("reals.pdf", out);
    const auto shown = run_tool({"qpdf", "--show-object=1", file.string()});
    ASSERT_EQ(shown.exit_code, 0) << shown.output;
    const std::size_t open = shown.output.find("/Nums [");
    ASSERT_NE(open, std::string::npos) << shown.output;
    // Skips the 7 characters of the search text, so the first token read is the first number. The
    // tokens then line up with values by position.
    std::istringstream numbers(shown.output.substr(open + 7));
    for (const float f : values) {
        std::string token;
        numbers >> token;
        // strtod stops at the first character that is not part of a number, so a bracket joined to
        // the last token does no harm.
        EXPECT_EQ(static_cast<float>(std::strtod(token.c_str(), nullptr)), f) << token;
    }
}

// No PDF syntax expresses infinity or NaN: every writer path refuses them instead of writing text that
// readers take for a name, a keyword or garbage.
TEST(SaveDocument, NonFiniteRealsAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float bad : {nan, inf, -inf}) {
        SCOPED_TRACE(format_real(bad));
        // The bad number sits in a dictionary inside an array, so a check that looks only at the
        // top level would miss it.
        PdfObject nested(Array{PdfObject::integer(1), PdfObject(dict({{"X", PdfObject::real(bad)}}))});
        EXPECT_TRUE(holds_non_finite_real(nested));

        PdfDocument in_object = one_page_document();
        in_object.objects.emplace(ObjectId{4, 0}, nested);
        Bytes out;
        auto result = save_document(in_object, out);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, OutputError::Kind::InvalidData);
        EXPECT_EQ(result.error().message, kNonFiniteReal);

        Stream stream;
        // A stream's dictionary has to be searched too, not just direct arrays and dictionaries.
        stream.dict = dict({{"Decode", PdfObject(Array{PdfObject::real(bad)})}});
        PdfDocument in_stream = one_page_document();
        in_stream.objects.emplace(ObjectId{4, 0}, PdfObject(std::move(stream)));
        out.clear();
        EXPECT_FALSE(save_document(in_stream, out).has_value());

        PdfDocument in_trailer = one_page_document();
        // With a classic table the trailer is written as a dictionary of its own, separate from
        // the objects, so the bad value is met on a different path.
        in_trailer.reference_table.kind = XrefKind::CrossReferenceTable;
        dict_set(in_trailer.trailer, "Odd", PdfObject::real(bad));
        out.clear();
        result = save_document(in_trailer, out);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, kNonFiniteReal);

        Bytes single;
        BufferOutput sink(single);
        EXPECT_FALSE(write_object(sink, nested).has_value());
        // The refusal comes before the first byte, so a single-object write leaves no partial text
        // behind.
        EXPECT_TRUE(single.empty());
    }
    // The largest finite float is the boundary case and must still be accepted.
    EXPECT_FALSE(holds_non_finite_real(PdfObject::real(std::numeric_limits<float>::max())));
}

// A loaded file's /XRefStm points into that file; the written file has no such section, so the entry is
// not carried over (a reader following it would find arbitrary bytes at that offset).
TEST(SaveDocument, StaleXRefStmIsNotWritten) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.end_xref_table("<< /Root 1 0 R /XRefStm 17 >>");
    for (const XrefKind kind : {XrefKind::CrossReferenceTable, XrefKind::CrossReferenceStream}) {
        // Loaded afresh for each kind, because saving changes the document.
        auto doc = load_document(as_bytes(b.bytes()), {});
        ASSERT_TRUE(doc.has_value()) << doc.error();
        // Makes sure the loader kept the entry; if it had been dropped on loading, the search of
        // the output below would pass without testing the writer.
        ASSERT_TRUE(doc->trailer.contains("XRefStm"));
        doc->reference_table.kind = kind;
        const std::string out = saved(*doc);
        EXPECT_EQ(out.find("XRefStm"), std::string::npos) << out;
        expect_qpdf_accepts(out);
    }
}

} // namespace
} // namespace saprel::writer_test
