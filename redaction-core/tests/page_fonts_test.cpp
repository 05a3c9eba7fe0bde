#include "redaction_core/detect/page_fonts.hpp"

#include "saprel/bounded_load.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace page_fonts_test {

namespace {

namespace detect = redaction_core::detect;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

PdfDocument load(const std::string& bytes) {
    auto doc = saprel::load_pdf_bounded(bytes);
    EXPECT_TRUE(doc.has_value()) << (doc ? std::string() : doc.error().message());
    return std::move(*doc);
}

// Helvetica with explicit widths (every code 250), so that loaded fonts can be told from the default font.
const char* const kNarrowFont =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 /Widths [250] >>";

double width_of(const detect::LoadedFonts& fonts, const std::string& name) {
    const auto& font = *fonts.fonts.at(name);
    const auto it = font.widths.find(65);
    return it == font.widths.end() ? -1 : it->second;
}

TEST(PageFonts, NearerLevelsWinAndFailuresStandInAsDefault) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(
        2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 5 0 R /F2 5 0 R >> >> >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R >>");
    b.add_object(4, "<< /Font << /F1 6 0 R /F3 7 0 R /F4 99 0 R >> >>");
    b.add_object(5, kNarrowFont);
    b.add_object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 65 /Widths [777] >>");
    b.add_object(7, "<< /Subtype /Bogus >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    const PdfDocument doc = load(b.bytes());

    const auto levels = detect::collect_inherited_resources(doc, ObjectId{3, 0});
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_TRUE(levels[0].contains("Font"));

    const detect::LoadedFonts fonts = detect::load_page_fonts(doc, ObjectId{3, 0});
    EXPECT_FALSE(fonts.unresolved);
    EXPECT_EQ(width_of(fonts, "F1"), 777); // the page's own definition wins
    EXPECT_EQ(width_of(fonts, "F2"), 250); // inherited
    EXPECT_TRUE(fonts.fonts.contains("F3"));
    EXPECT_FALSE(fonts.fonts.contains("F4")); // a reference to nothing is skipped
}

TEST(PageFonts, UnresolvableFontMapsSetTheFlag) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font 50 0 R >> >>");
    b.add_object(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font 12 >> >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    const PdfDocument doc = load(b.bytes());
    for (const std::uint32_t page : {3u, 4u}) {
        const detect::LoadedFonts fonts = detect::load_page_fonts(doc, ObjectId{page, 0});
        EXPECT_TRUE(fonts.unresolved) << page;
        EXPECT_TRUE(fonts.fonts.empty()) << page;
    }
}

TEST(PageFonts, ParentChainsAreBoundedAndCycleSafe) {
    // 100 levels, each with /Resources: 65 are collected.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    for (int i = 10; i < 110; ++i) {
        std::string parent = i + 1 < 110 ? "/Parent " + std::to_string(i + 1) + " 0 R " : "/Parent 2 0 R ";
        b.add_object(i, "<< " + parent + "/Resources << /ProcSet [/PDF] >> >>");
    }
    // A loop: 200 -> 201 -> 200; each node has resources given by reference to an integer (skipped) or a
    // dict.
    b.add_object(200, "<< /Type /Page /Parent 201 0 R /Resources 202 0 R >>");
    b.add_object(201, "<< /Type /Pages /Parent 200 0 R /Resources << /Font << >> >> >>");
    b.add_object(202, "7");
    b.end_xref_table("<< /Root 1 0 R >>");
    const PdfDocument doc = load(b.bytes());
    EXPECT_EQ(detect::collect_inherited_resources(doc, ObjectId{10, 0}).size(), 65u);
    EXPECT_EQ(detect::collect_inherited_resources(doc, ObjectId{200, 0}).size(), 1u);
    EXPECT_TRUE(detect::load_page_fonts(doc, ObjectId{200, 0}).unresolved); // the loop is reported
}

TEST(PageFonts, ResolvingReaders) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /XObject << /Im 5 0 R >> >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add_object(3, "3");
    b.add_object(4, "<< /XObject 1 0 R >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    const PdfDocument doc = load(b.bytes());
    EXPECT_EQ(detect::object_as_number(doc, PdfObject::integer(5)), 5.0);
    EXPECT_EQ(detect::object_as_number(doc, PdfObject::real(2.5f)), 2.5);
    EXPECT_EQ(detect::object_as_number(doc, PdfObject::reference(3)), 3.0);
    EXPECT_EQ(detect::object_as_number(doc, PdfObject::name("N")), std::nullopt);
    EXPECT_EQ(detect::object_as_number(doc, PdfObject::reference(77)), std::nullopt);
    // Integers reach object_as_number exactly, resolved_number through single precision.
    EXPECT_EQ(detect::object_as_number(doc, PdfObject::integer(16777217)), 16777217.0);
    EXPECT_EQ(detect::resolved_number(doc, PdfObject::integer(16777217)), 16777216.0f);
    const saprel::Array mixed{PdfObject::integer(1), PdfObject::name("N"), PdfObject::reference(3),
                              PdfObject::integer(2)};
    EXPECT_EQ(detect::collect_array_numbers(doc, mixed), (std::vector<double>{1.0, 3.0, 2.0}));

    saprel::Dictionary direct;
    direct.set("XObject", PdfObject::reference(1));
    saprel::Dictionary none;
    none.set("XObject", PdfObject::integer(4));
    const std::vector<saprel::Dictionary> levels{direct, none, saprel::Dictionary{}};
    const auto maps = detect::xobject_dictionaries(doc, levels);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_TRUE(maps[0].contains("XObject")); // the catalog itself, reached through the reference
    EXPECT_FALSE(detect::as_dictionary(nullptr).has_value());
}


// Two pages naming the same font object, and one more naming an equal font written in place.
PdfDocument two_pages_one_font(const char* font) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Count 3 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    b.add_object(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    b.add_object(5, font);
    b.add_object(6, std::string("<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 ") + font + " >> >> >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    return load(b.bytes());
}

bool same_font(const PdfDocument& doc, std::uint32_t page_a, std::uint32_t page_b) {
    const auto a = detect::load_page_fonts(doc, ObjectId{page_a, 0});
    const auto b = detect::load_page_fonts(doc, ObjectId{page_b, 0});
    return a.fonts.at("F1").same_record(b.fonts.at("F1"));
}

TEST(PageFonts, AMemoLoadsEachFontObjectOfItsOwnDocumentOnce) {
    const PdfDocument narrow = two_pages_one_font(kNarrowFont);
    const PdfDocument wide =
        two_pages_one_font("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 65 /Widths [777] >>");
    EXPECT_FALSE(same_font(narrow, 3, 4)); // without a memo every page loads its own
    {
        const detect::FontMemo narrow_memo(narrow);
        const detect::FontMemo wide_memo(wide);
        EXPECT_TRUE(same_font(narrow, 3, 4));
        EXPECT_TRUE(same_font(wide, 3, 4));
        // The same object number in another document is that document's own font.
        EXPECT_EQ(width_of(detect::load_page_fonts(narrow, ObjectId{4, 0}), "F1"), 250);
        EXPECT_EQ(width_of(detect::load_page_fonts(wide, ObjectId{4, 0}), "F1"), 777);
        // A font written in place is loaded as before; so is one through the resource dictionary reader.
        EXPECT_FALSE(same_font(narrow, 3, 6));
        EXPECT_EQ(width_of(detect::load_page_fonts(narrow, ObjectId{6, 0}), "F1"), 250);
        {
            const detect::FontMemo again(narrow); // adds nothing; its end leaves the first in place
        }
        EXPECT_TRUE(same_font(narrow, 3, 4));
    }
    EXPECT_FALSE(same_font(narrow, 3, 4)); // the memo's end ends the reuse
}

TEST(PageFonts, AMemoKeepsNoFontOfADocumentLoadedAfterIt) {
    // A document loaded at the same place after the first one ended gets its own fonts.
    for (const auto& [font, width] : {std::pair{kNarrowFont, 250}, std::pair{"<< /Type /Font /Subtype /Type1 "
                                                                             "/BaseFont /Courier /FirstChar 65 "
                                                                             "/Widths [777] >>",
                                                                             777}}) {
        const PdfDocument doc = two_pages_one_font(font);
        const detect::FontMemo memo(doc);
        EXPECT_EQ(width_of(detect::load_page_fonts(doc, ObjectId{3, 0}), "F1"), width) << font;
        EXPECT_EQ(width_of(detect::load_page_fonts(doc, ObjectId{4, 0}), "F1"), width) << font;
    }
}

} // namespace

} // namespace page_fonts_test
