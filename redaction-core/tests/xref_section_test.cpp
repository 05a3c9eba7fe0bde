#include "redaction_core/inflate/xref_section.hpp"

#include <gtest/gtest.h>

#include <string>

#include "saprel/document.hpp"
#include "testing/pdf_builder.hpp"

namespace redaction_core::inflate::xref_section_test {
namespace {

using Parse = std::expected<XrefSection, std::string>;

class XrefSectionTest : public ::testing::Test {
protected:
    Parse parse(std::string_view view, std::uint64_t offset = 0) {
        return parse_xref_section(view, document_, offset, budget_, map_);
    }
    // A cross-reference stream object: the dictionary entries (without /Type and /Length) and the data.
    static std::string stream_section(std::string_view entries, std::string_view data,
                                      std::string length = "") {
        if (length.empty()) length = std::to_string(data.size());
        return "9 0 obj\n<< /Type /XRef " + std::string(entries) + " /Length " + length + " >>\nstream\n" +
               std::string(data) + "\nendstream\nendobj\n";
    }

    saprel::PdfDocument document_ = saprel::new_document();
    XrefBudget budget_;
    EntryMap map_;
};

TEST_F(XrefSectionTest, ClassicRowEndings) {
    struct Case {
        const char* end;
        bool ok;
    };
    // Rows of 20 bytes, of 19 (a lone line end) and of 20 ending in two line ends: qpdf, poppler and MuPDF
    // read these tables alike. SPACE CR LF (21 bytes) puts MuPDF's fixed rows out of step.
    for (const Case c : {Case{" \n", true}, Case{" \r", true}, Case{"\r\n", true}, Case{"\n\n", true},
                         Case{"\r\r", true}, Case{"\n", true}, Case{"\r", true}, Case{" \r\n", false}}) {
        const std::string view = "%PDF-1.7\nxref\n0 2\n0000000000 65535 f" + std::string(c.end) +
                                 "0000000017 00000 n" + c.end + "trailer\n<< /Size 2 /Root 1 0 R >>\n";
        const Parse section = parse(view, 9);
        if (c.ok) {
            ASSERT_TRUE(section) << section.error();
            ASSERT_EQ(section->entries.size(), 2u);
            EXPECT_EQ(section->entries[0], (std::pair<std::uint32_t, IndependentEntry>{0, Free{}}));
            EXPECT_EQ(section->entries[1], (std::pair<std::uint32_t, IndependentEntry>{1, InUse{0, 17}}));
            EXPECT_EQ(section->trailer.find("/Root")->as_string(), "1 0 R");
        } else {
            EXPECT_EQ(section,
                      std::unexpected(std::string("malformed row (cross-reference section at byte 9)")));
        }
    }
    EXPECT_EQ(budget_.rows_left, 33554432u - 15);
}

// No reader heeds a free row's generation: PyMuPDF writes 65536 in the free-list head.
TEST_F(XrefSectionTest, FreeRowGenerationIsNotRead) {
    const Parse section =
        parse("xref\n0 2\n0000000000 65536 f\r\n0000000017 00000 n\r\ntrailer\n<< /Size 2 >>");
    ASSERT_TRUE(section) << section.error();
    ASSERT_EQ(section->entries.size(), 2u);
    EXPECT_EQ(section->entries[0], (std::pair<std::uint32_t, IndependentEntry>{0, Free{}}));
}

TEST_F(XrefSectionTest, ClassicDefects) {
    struct Case {
        std::string body;
        const char* defect;
    };
    const Case cases[] = {
        {"xref\n0 1\n0000000000 65535 f\r\n", "unreadable subsection"},
        {"xref\n0 4294967296\n", "unreadable subsection"},
        {"xref\n0 2\n0000000000 65535 f\r\n0000000017 00000 n", "cut row"},
        {"xref\n0 1\n0000000000 65535 x\r\ntrailer\n<< >>", "malformed row"},
        {"xref\n0 2\n0000000000 65535 f\r\n0000000017 65536 n\r\ntrailer\n<< >>", "generation out of range"},
        {"xref\n4294967295 2\n0000000000 00000 f\r\n0000000000 00000 f\r\ntrailer\n<< >>",
         "object number overflow"},
        {"xref\n0 1\n0000000000 65535 f\r\ntrailer\n[1]", "unreadable trailer"},
        {"junk", "not a cross-reference section"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.body),
                  std::unexpected(std::string(c.defect) + " (cross-reference section at byte 0)"))
            << c.body;
    }
    const std::string view = "xref\n";
    EXPECT_EQ(parse(view, view.size()),
              std::unexpected(std::string("offset outside the file (cross-reference section at byte 5)")));
}

TEST_F(XrefSectionTest, StreamEntriesGoToTheMap) {
    // Type 1 at offset 0x0102 generation 0, type 2 in stream 7 at index 3.
    const std::string data("\x01\x01\x02\x00\x02\x00\x07\x03", 8);
    const Parse section = parse(stream_section("/W [1 2 1] /Index [5 2] /Size 7", data));
    ASSERT_TRUE(section) << section.error();
    EXPECT_TRUE(section->entries.empty());
    ASSERT_EQ(map_.count, 2u);
    EXPECT_EQ(map_.entries.at(5), IndependentEntry(InUse{0, 0x0102}));
    EXPECT_EQ(map_.entries.at(6), IndependentEntry(Compressed{7, 3}));

    // The newest entry for a number stands; the map is shared with later sections.
    const std::string older("\x00\x00\x00\x00\x01\x00\x10\x00", 8);
    ASSERT_TRUE(parse(stream_section("/W [1 2 1] /Index [5 2] /Size 7", older)));
    EXPECT_EQ(map_.entries.at(5), IndependentEntry(InUse{0, 0x0102}));
    EXPECT_EQ(map_.count, 2u);
}

TEST_F(XrefSectionTest, StreamDefects) {
    document_.objects[saprel::ObjectId{3, 0}] = saprel::PdfObject::real(8.0f);
    const std::string eight(8, '\0');
    const std::string nine_wide("\x01\x00\x00\x00\x00\x00\x00\x00\x01\x02\x00", 11);
    const std::string nine_wide_full("\x01\x01\x00\x00\x00\x00\x00\x00\x01\x02\x00", 11);
    struct Case {
        std::string section;
        const char* defect; // nullptr: accepted
    };
    const Case cases[] = {
        {stream_section("/W [0 0 0] /Size 1", ""), "unsupported /W"},
        {stream_section("/W [1 2] /Size 1", "abc"), "unsupported /W"},
        {stream_section("/W [1 -2 1] /Size 1", "abcd"), "unreadable /W"},
        {stream_section("/Size 1", "abcd"), "unreadable /W"},
        {stream_section("/W [1 9 1] /Size 1", nine_wide), nullptr},
        {stream_section("/W [1 9 1] /Size 1", nine_wide_full),
         "a cross-reference field does not fit 64 bits"},
        {stream_section("/W [1 2 1] /Index [5 2] /Size 7", eight.substr(0, 7)),
         "stream holds fewer entries than /Index declares"},
        {stream_section("/W [1 2 1] /Index [5] /Size 7", eight), "unreadable /Index"},
        {stream_section("/W [1 2 1] /Size 2", eight, "3 0 R"), "unreadable /Length"},
        {stream_section("/W [1 2 1] /Size 2", eight, "99"), "stream data runs past the end of the file"},
        {stream_section("/W [1 2 1] /Size -2", eight), "unreadable /Size"},
        {stream_section("/W [1 2 1] /Index [4294967296 1] /Size 2", eight), "object number overflow"},
        {stream_section("/W [1 2 1] /Size 2 /Filter /FlateDecode", eight),
         "stream could not be decoded in full: left compressed/encoded (a filter this build does not decode, "
         "or "
         "a /Filter entry it cannot resolve)"},
        {"9 0 obj\n<< /Type /XRef /W [1 2 1] /Size 2 /Length 8 >>\nstream\r" + eight, "no stream data"},
        {"9 0 obj\n<< /Type /ObjStm >>\nstream\n", "not a cross-reference stream"},
        {"9 0 obj\n<< /Type /XRef ", "unreadable stream dictionary"},
    };
    for (const Case& c : cases) {
        map_ = {};
        const Parse section = parse(c.section);
        if (c.defect == nullptr) {
            EXPECT_TRUE(section) << c.section << section.error();
        } else {
            EXPECT_EQ(section,
                      std::unexpected(std::string(c.defect) + " (cross-reference section at byte 0)"))
                << c.section;
        }
    }
}

TEST_F(XrefSectionTest, CompressedStreamThroughTheBuilder) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    b.add_object_stream(2, {{3, "<< /A 1 >>"}, {4, "[1 2]"}});
    b.end_xref_stream(5, "<< /Root 1 0 R >>", {.deflate = true});
    const std::string& bytes = b.bytes();
    const Parse section = parse(bytes, *b.last_xref_offset());
    ASSERT_TRUE(section) << section.error();
    EXPECT_EQ(map_.entries.at(1), IndependentEntry(InUse{0, *b.offset_of(1)}));
    EXPECT_EQ(map_.entries.at(4), IndependentEntry(Compressed{2, 1}));
    EXPECT_EQ(section->trailer.find("/Root")->as_string(), "1 0 R");
}

TEST_F(XrefSectionTest, EntryMapBoundIsNotWrapped) {
    map_.count = kMaxXrefEntries;
    EXPECT_EQ(insert_xref_entry(map_, 1, Free{}),
              std::unexpected(std::string("too many cross-reference entries to check")));
    map_ = {};
    map_.count = kMaxXrefEntries;
    EXPECT_EQ(parse(stream_section("/W [1 2 1] /Size 1", std::string(4, '\0'))),
              std::unexpected(std::string("too many cross-reference entries to check")));
    map_ = {};
    budget_.rows_left = 1;
    EXPECT_EQ(parse(stream_section("/W [1 2 1] /Size 2", std::string(8, '\0'))),
              std::unexpected(std::string(
                  "too many cross-reference entries to check (cross-reference section at byte 0)")));
    EXPECT_EQ(too_many_sections(), "too many cross-reference sections");
}

} // namespace
} // namespace redaction_core::inflate::xref_section_test
