/*
 * Checks how a page's visible box and rotation are read, how full-page regions grow to the page,
 * and how raw file bytes are classed as encrypted, unreadable or readable. The page tests write a
 * small PDF through PdfBuilder, load it with load_pdf_bounded and ask about a page by object id,
 * so the numbers used in the builders and in the checks must agree. The last test works on bytes
 * alone and runs qpdf to obtain a file that is really encrypted.
 */
#include "redaction_core/analysis/page_box.hpp"

#include <gtest/gtest.h>

#include "qpdf_test_support.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/walks.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_page_box_test {

namespace {

using namespace redaction_core::engine;
using saprel::ObjectId;

// A document whose page 3 has `page_entries`, under a /Pages node 2 with `parent_entries`.
saprel::PdfDocument page_doc(const std::string& page_entries, const std::string& parent_entries = "") {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + parent_entries + " >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R " + page_entries + " >>");
    // Objects 4 and 5 are targets for indirect references. Object 4 is a whole array, so
    // "/MediaBox 4 0 R" resolves to a box, while "[0 0 4 0 R 100]" puts an array where a number
    // belongs and gives no box.
    b.add_object(4, "[0 0 200 100]");
    b.add_object(5, "90");
    b.end_xref_table("<< /Root 1 0 R >>");
    auto doc = saprel::load_pdf_bounded(b.bytes());
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

TEST(PageBox, ReadsInheritedBoxesAndRotation) {
    struct Case {
        std::string page;
        std::string parent;
        std::optional<PageBox> expected;
    };
    // The last PageBox number counts quarter turns: -90 becomes 270 and so 3, 450 becomes 90 and
    // so 1, and 270.9 counts as 270. A rotation of 45 or a name gives no box at all. The crop box
    // is cut to the media box, so [-10 -20 1000 1000] shrinks to the page, and one starting at x
    // 700 on a page 612 wide leaves nothing. A malformed crop box also gives nullopt, with no
    // fallback to the media box.
    const Case cases[] = {
        {"/MediaBox [0 0 612 792]", "", PageBox{0, 0, 612, 792, 0}},
        {"/MediaBox [612 792 0 0]", "", PageBox{0, 0, 612, 792, 0}},
        {"/MediaBox [0 0 612]", "", std::nullopt},
        {"/MediaBox [0 0 612 (x)]", "", std::nullopt},
        {"", "/MediaBox [0 0 595 842] /Rotate 180", PageBox{0, 0, 595, 842, 2}},
        {"/MediaBox 4 0 R /Rotate 5 0 R", "", PageBox{0, 0, 200, 100, 1}},
        {"/MediaBox [0 0 4 0 R 100]", "", std::nullopt},
        {"/MediaBox [0 0 612 792] /CropBox [10 20 600 700]", "", PageBox{10, 20, 600, 700, 0}},
        {"/MediaBox [0 0 612 792] /CropBox [-10 -20 1000 1000]", "", PageBox{0, 0, 612, 792, 0}},
        {"/MediaBox [0 0 612 792] /CropBox [700 0 800 100]", "", std::nullopt},
        {"/MediaBox [0 0 612 792] /CropBox [0 0 1]", "", std::nullopt},
        {"/MediaBox [0 0 612 792]", "/CropBox [0 0 300 300]", PageBox{0, 0, 300, 300, 0}},
        {"/MediaBox [0 0 612 792] /Rotate -90", "", PageBox{0, 0, 612, 792, 3}},
        {"/MediaBox [0 0 612 792] /Rotate 450", "", PageBox{0, 0, 612, 792, 1}},
        {"/MediaBox [0 0 612 792] /Rotate 270.9", "", PageBox{0, 0, 612, 792, 3}},
        {"/MediaBox [0 0 612 792] /Rotate 45", "", std::nullopt},
        {"/MediaBox [0 0 612 792] /Rotate /R90", "", std::nullopt},
        {"/MediaBox [0 0 0 792]", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto doc = page_doc(c.page, c.parent);
        EXPECT_EQ(read_page_box(doc, ObjectId{3, 0}), c.expected) << c.page << " | " << c.parent;
    }
}

// A chain of `levels` /Pages nodes above the page, the top one holding the media box.
saprel::PdfDocument deep_doc(int levels) {
    kivora_testing::PdfBuilder b;
    // The /Pages nodes take numbers 2 to levels + 1 and the page comes next: with 2 levels the
    // nodes are 2 and 3 and the page is 4. Callers work out the page's id from this.
    const int page = 2 + levels;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (int i = 0; i < levels; ++i) {
        const int num = 2 + i;
        const std::string kid = std::to_string(num + 1) + " 0 R";
        std::string body = "<< /Type /Pages /Kids [" + kid + "] /Count 1";
        // Only the top node has a box, so a result proves that the walk climbed through every
        // level.
        if (i == 0) body += " /MediaBox [0 0 10 20]";
        if (i > 0) body += " /Parent " + std::to_string(num - 1) + " 0 R";
        b.add_object(num, body + " >>");
    }
    b.add_object(page, "<< /Type /Page /Parent " + std::to_string(page - 1) + " 0 R >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    auto doc = saprel::load_pdf_bounded(b.bytes());
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

// With 63 levels the page is object 65 and the box sits on its 63rd ancestor, the last one
// examined. One more level makes the page object 66 and puts the box just out of reach, which
// reads as no box.
TEST(PageBox, AncestorWalkExaminesThePageAndSixtyThreeAncestors) {
    const auto grandparent = deep_doc(2);
    EXPECT_EQ(read_page_box(grandparent, ObjectId{4, 0}), (PageBox{0, 0, 10, 20, 0}));
    const auto at_63 = deep_doc(63);
    EXPECT_EQ(read_page_box(at_63, ObjectId{65, 0}), (PageBox{0, 0, 10, 20, 0}));
    const auto at_64 = deep_doc(64);
    EXPECT_EQ(read_page_box(at_64, ObjectId{66, 0}), std::nullopt);
    // Object 1 is the catalog, with neither a box nor a parent. The result must still have one
    // entry per id, in the order asked, so that a failed page does not shift the others.
    const std::vector<ObjectId> pages = {ObjectId{66, 0}, ObjectId{1, 0}};
    EXPECT_EQ(page_boxes(at_64, pages), (std::vector<std::optional<PageBox>>{std::nullopt, std::nullopt}));
}

// The page names itself as parent, and no node holds a /MediaBox to stop at, so the lookup must
// end by itself and return null.
TEST(PageBox, ParentCycleEndsTheWalk) {
    const auto doc = page_doc("/Parent 3 0 R");
    EXPECT_EQ(inherited_page_value(doc, ObjectId{3, 0}, "MediaBox"), nullptr);
}

TEST(FullPageRegions, ExpandToTheMediaBoxOrReportIt) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    // The corners are reversed and there is a small crop box and a rotation. The expected region,
    // 0 0 595 842, shows that expansion sorts the corners and ignores both the crop box and
    // /Rotate.
    b.add_object(3,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [595 842 0 0] /CropBox [0 0 10 10] /Rotate 90 >>");
    b.add_object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 (a) 5] >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    const auto doc = saprel::load_pdf_bounded(b.bytes());
    ASSERT_TRUE(doc);
    const auto pages = saprel::page_ids_with_fallback(*doc).ids;
    ASSERT_EQ(pages.size(), 2u);

    // Only the exact text "FULL_PAGE" asks for expansion; other case or a suffix does not. Page 1
    // has an unreadable box, so its region keeps the client's numbers, even the negative one, and
    // yields a finding. Page index 2 is past the two pages and passes through with no finding.
    const std::vector<RegionInput> regions = {
        {"FULL_PAGE", 0, 5, 5, 1, 1},  {"full_page", 0, 5, 5, 1, 1}, {"FULL_PAGE|X", 0, 5, 5, 1, 1},
        {"FULL_PAGE", 1, 7, 8, -2, 3}, {"FULL_PAGE", 2, 5, 5, 1, 1}, {"PII", 0, 1, 2, 3, 4},
    };
    std::vector<EngineFinding> findings;
    const auto effective = expand_full_page_regions(regions, pages, *doc, findings);
    const std::vector<RegionInput> expected = {
        {"FULL_PAGE", 0, 0, 0, 595, 842}, regions[1], regions[2], regions[3], regions[4], regions[5],
    };
    EXPECT_EQ(effective, expected);
    ASSERT_EQ(findings.size(), 1u);
    // The record counts pages from 0 while its message counts from 1, so index 1 reads "page 2".
    EXPECT_EQ(findings[0].page, 1u);
    EXPECT_EQ(findings[0].kind, EngineFindingKind::FullPageMediaBoxUnreadable);
    EXPECT_EQ(findings[0].message, "page 2: full-page redaction requested but /MediaBox could not be read; "
                                   "everything on the page was removed (its content, annotations and "
                                   "resources), and a box was drawn only over the client-supplied bounds "
                                   "\xE2\x80\x94 review manually");
}

class EncryptionProbeTest : public qpdf_test::QpdfFixture {};

TEST_F(EncryptionProbeTest, ClassifiesEncryptedUnreadableAndPlainFiles) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    for (int i = 3; i <= 5; ++i)
        b.add_object(i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    const std::string plain = b.bytes();
    auto bytes = [](std::string_view s) { return std::span<const std::uint8_t>(qpdf_test::bytes_of(s)); };
    // A readable file also reports its page count, here 3.
    EXPECT_EQ(is_encrypted_probe(qpdf_test::bytes_of(plain)),
              (EncryptionProbe{EncryptionProbe::Readable{3}}));

    const auto in = write_file("plain.pdf", plain);
    const auto out = dir_ / "encrypted.pdf";
    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    // The user password is not empty, so the output cannot be opened without one. Stopping here on
    // failure keeps the next check from reading a file that was not written.
    ASSERT_TRUE(redaction_core::qpdf::run_qpdf_checked(
        settings, {"--encrypt", "u", "o", "256", "--", in.string(), out.string()}));
    EXPECT_EQ(is_encrypted_probe(qpdf_test::bytes_of(read_file(out))),
              (EncryptionProbe{EncryptionProbe::Encrypted{}}));

    // These bytes do not parse as a PDF, so the /Encrypt name in them decides: with it the answer
    // is Encrypted, without it Unreadable.
    EXPECT_EQ(is_encrypted_probe(qpdf_test::bytes_of("%PDF-1.7\ngarbage /Encrypt 5 0 R")),
              (EncryptionProbe{EncryptionProbe::Encrypted{}}));
    EXPECT_EQ(is_encrypted_probe(qpdf_test::bytes_of("%PDF-1.7\ngarbage without it")),
              (EncryptionProbe{EncryptionProbe::Unreadable{}}));
    // Seven bytes, one short of the name /Encrypt: input shorter than the searched text must not
    // match.
    EXPECT_EQ(is_encrypted_probe(qpdf_test::bytes_of("/Encryp")),
              (EncryptionProbe{EncryptionProbe::Unreadable{}}));
    (void)bytes;
}

} // namespace

} // namespace engine_page_box_test
