/*
 * Builds small PDFs in memory, runs the resource cleanup on them and checks which image objects
 * become null. Most cleanup tests start from two_pages, which turns a TwoPages description into a
 * loaded document where object 10 is the replaced original, then call cleanup and read its removed
 * list, its findings and the object itself. The expected rule is that an original goes only when
 * the pages provably no longer use it; an unresolved page tree or an unfinished walk keeps it and
 * gives a finding. The last two tests check helpers on their own: flattening annotation hits and
 * working out which fonts content draws with.
 */
#include "redaction_core/engine/resource_cleanup.hpp"
#include "redaction_core/engine/unshown_fonts.hpp"

#include <gtest/gtest.h>

#include "image_test_support.hpp"
#include "saprel/content.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace resource_cleanup_test {

namespace {

using namespace redaction_core::engine;
using saprel::ObjectId;

// Object number and generation. These three must match the numbers two_pages writes into its PDF
// text, or the tests would look at the wrong objects.
constexpr ObjectId kPage1{3, 0};
constexpr ObjectId kPage2{5, 0};
constexpr ObjectId kOriginal{10, 0};

// One pixel of 8-bit gray needs exactly one byte of data, which is why the streams that use this
// dictionary hold just "x" or "y".
const std::string kImage = "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8 >>";

// Two pages (3 and 5, content 4) with the given resources; object 10 is the replaced original image and
// object 11 its redacted copy, which page 3 names as /Im0.
struct TwoPages {
    // Page 3's content is fixed and draws /Im0, so a replacement for this text still has to name
    // /Im0 if the page is to draw its copy.
    std::string page1_resources = "<< /XObject << /Im0 11 0 R >> >>";
    std::string page2_resources = "<< >>";
    // Raw text placed inside page 5's dictionary after /Resources, for instance an /Annots entry.
    std::string page2_extra;
    // Numbers used here must stay clear of 1 to 6, 10 and 11, which two_pages defines itself.
    std::vector<image_test::ExtraObject> objects;
    std::string page2_content = "q 10 0 0 10 0 0 cm /Im0 Do Q"; // what page 5 draws (its own stream 6)
};

// `t` with page 2 drawing `content`.
TwoPages drawing(TwoPages t, std::string content) {
    // Works on a copy, so it can wrap a page2(...) call inside a table row. It is needed whenever
    // the object under test has a name other than /Im0, since the default content draws only that.
    t.page2_content = std::move(content);
    return t;
}

// Leaves page 3's resources and page 5's content at their defaults: page 5 goes on drawing /Im0,
// whether or not `resources` defines it.
TwoPages page2(std::string resources, std::string extra = "",
               std::vector<image_test::ExtraObject> objects = {}) {
    TwoPages t;
    t.page2_resources = std::move(resources);
    t.page2_extra = std::move(extra);
    t.objects = std::move(objects);
    return t;
}

saprel::PdfDocument two_pages(const TwoPages& t) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources " +
                        t.page1_resources + " >>");
    b.add_stream(4, "<< >>", "q 10 0 0 10 0 0 cm /Im0 Do Q");
    b.add_object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R /Resources " +
                        t.page2_resources + " " + t.page2_extra + " >>");
    b.add_stream(6, "<< >>", t.page2_content);
    b.add_stream(10, kImage, "x");
    b.add_stream(11, kImage, "y");
    // The presence of data decides the kind of object, not its length: an empty string still makes
    // a stream, as for a pattern that draws nothing, while std::nullopt makes a plain object.
    for (const auto& o : t.objects) {
        if (o.data)
            b.add_stream(o.num, o.dict, *o.data);
        else
            b.add_object(o.num, o.dict);
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    return image_test::load(b.bytes());
}

// Offers object 10 as the only candidate. The empty fourth argument is the list of whole copies to
// null without proof, which RemovedWholeCopiesAreNulledWithoutProof fills.
ResourceCleanup cleanup(saprel::PdfDocument& doc) {
    const std::vector<ObjectId> pages{kPage1, kPage2};
    const std::vector<ObjectId> originals{kOriginal};
    return apply_resource_cleanup(doc, pages, originals, {}, true);
}

// A removed object is expected to keep its entry in the object table with a null value, so the
// lookup by id still has something to read.
bool is_null(const saprel::PdfDocument& doc, ObjectId id) {
    return doc.objects.at(id).is_null();
}

// With the defaults page 5 has empty resources and page 3 names only object 11, so its /Im0 cannot
// lead to object 10.
TEST(ResourceCleanup, AnOriginalNoPageReachesIsNulled) {
    auto doc = two_pages({});
    const auto result = cleanup(doc);
    EXPECT_EQ(result.removed, std::vector<ObjectId>{kOriginal});
    EXPECT_TRUE(result.findings.empty());
    EXPECT_TRUE(is_null(doc, kOriginal));
    EXPECT_FALSE(is_null(doc, {11, 0}));
}

TEST(ResourceCleanup, AnOriginalStillReachedStays) {
    struct Case {
        const char* label;
        TwoPages pages;
    };
    // The dictionary only names the original as /X. Whether the form uses it depends on the stream
    // data given in the row, here "/X Do".
    const std::string form =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X 10 0 R >> >> >>";
    // Each row leads to object 10 by a different route, and the content uses each link on the way:
    // Do for forms and images, gs for the soft mask, scn or SCN for patterns. The Type3 row only
    // selects its font and shows no text, so selection alone must keep the original. The
    // annotation rows need no drawing content, because an appearance is reached from the page's
    // /Annots; one of them goes through 21, then the /D states in 22, to 10.
    const std::vector<Case> cases = {
        {"named and drawn by another page", page2("<< /XObject << /Im0 10 0 R >> >>")},
        {"inside a form",
         drawing(page2("<< /XObject << /F 20 0 R >> >>", "", {{20, form, "/X Do"}}), "/F Do")},
        {"as another image's soft mask",
         drawing(page2("<< /XObject << /I 20 0 R >> >>", "",
                       {{20, "<< /Subtype /Image /Width 1 /Height 1 /SMask 10 0 R >>", "z"}}),
                 "/I Do")},
        {"as an annotation's normal appearance",
         page2("<< >>", "/Annots [<< /Subtype /Stamp /Rect [0 0 1 1] /AP << /N 10 0 R >> >>]")},
        {"through appearance states held in an object",
         page2("<< >>", "/Annots 21 0 R",
               {{21, "[<< /Subtype /Widget /AP << /D 22 0 R >> >>]", std::nullopt},
                {22, "<< /On 10 0 R >>", std::nullopt}})},
        {"in a Type3 font's resources",
         drawing(page2("<< /Font << /T3 20 0 R >> >>", "",
                       {{20, "<< /Type /Font /Subtype /Type3 /Resources << /XObject << /X 10 0 R >> >> >>",
                         std::nullopt}}),
                 "BT /T3 1 Tf ET")},
        {"in a soft-mask group",
         drawing(page2("<< /ExtGState << /GS << /SMask << /S /Luminosity /G 10 0 R >> >> >> >>"), "/GS gs")},
        {"in a tiling pattern",
         drawing(page2("<< /Pattern << /P 20 0 R >> >>", "",
                       {{20, "<< /PatternType 1 /Resources << /XObject << /X 10 0 R >> >> >>", "/X Do"}}),
                 "/Pattern cs /P scn 0 0 1 1 re f")},
        {"in a pattern stroked with",
         drawing(page2("<< /Pattern << /P 20 0 R >> >>", "",
                       {{20, "<< /PatternType 1 /Resources << /XObject << /X 10 0 R >> >> >>", "/X Do"}}),
                 "/Pattern CS 0.5 /P SCN 0 0 m 1 1 l S")},
    };
    // A fresh document for each row, since cleanup changes the one it is given.
    for (const Case& c : cases) {
        auto doc = two_pages(c.pages);
        const auto result = cleanup(doc);
        EXPECT_TRUE(result.removed.empty()) << c.label;
        EXPECT_FALSE(is_null(doc, kOriginal)) << c.label;
        EXPECT_TRUE(result.findings.empty()) << c.label;
    }
}

// A name that nothing using its resources draws keeps no original: the name goes, and so does the original.
TEST(ResourceCleanup, AnOriginalNamedWhereNothingDrawsItIsNulled) {
    struct Case {
        const char* label;
        TwoPages pages;
    };
    const std::string form =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X 10 0 R >> >> >>";
    // Counterparts of the rows in the test above, with one link unused: either the inner stream
    // never draws /X, or the page never uses the outer name. In the last row both pages share
    // object 22 and both draw /Im0 from it, so /Old may go only because neither of them draws it.
    // That row sets no page2_content and so keeps the default.
    const std::vector<Case> cases = {
        {"named by another page under a name it never draws", page2("<< /XObject << /Im5 10 0 R >> >>")},
        {"inside a form that never draws it",
         page2("<< /XObject << /F 20 0 R >> >>", "", {{20, form, "0 0 1 1 re f"}})},
        {"in a tiling pattern that never draws it",
         page2("<< /Pattern << /P 20 0 R >> >>", "",
               {{20, "<< /PatternType 1 /Resources << /XObject << /X 10 0 R >> >> >>", ""}})},
        {"under a pattern name nothing paints with",
         page2("<< /Pattern << /P 20 0 R >> >>", "",
               {{20, "<< /PatternType 1 /Resources << /XObject << /X 10 0 R >> >> >>", "/X Do"}})},
        {"in a soft-mask group of a graphics state nothing sets",
         page2("<< /ExtGState << /GS << /SMask << /S /Luminosity /G 10 0 R >> >> >> >>")},
        {"in a Type3 font nothing selects",
         page2("<< /Font << /T3 20 0 R >> >>", "",
               {{20, "<< /Type /Font /Subtype /Type3 /Resources << /XObject << /X 10 0 R >> >> >>",
                 std::nullopt}})},
        {"inside a form under a name nothing draws",
         page2("<< /XObject << /F 20 0 R >> >>", "", {{20, form, "/X Do"}})},
        {"in resources the two pages share, under a second name",
         TwoPages{.page1_resources = "22 0 R",
                  .page2_resources = "22 0 R",
                  .page2_extra = "",
                  .objects = {{22, "<< /XObject << /Im0 11 0 R /Old 10 0 R >> >>", std::nullopt}}}},
    };
    for (const Case& c : cases) {
        auto doc = two_pages(c.pages);
        const auto result = cleanup(doc);
        EXPECT_EQ(result.removed, std::vector<ObjectId>{kOriginal}) << c.label;
        EXPECT_TRUE(is_null(doc, kOriginal)) << c.label;
        EXPECT_TRUE(result.findings.empty()) << c.label;
    }
}

// The page's own map names its copy Im0; the page tree's map, which the page inherits and a field's
// appearance uses, still names the original Im0. The page draws Im0 through its own map, the appearance
// draws nothing: the inherited name goes, and so does the original.
TEST(ResourceCleanup, AnInheritedNameThePageShadowsKeepsNoOriginal) {
    // Built by hand because two_pages cannot put /Resources on the page tree node, which this case
    // needs.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 22 0 R >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [21 0 R] "
                    "/Resources << /XObject << /Im0 11 0 R >> >> >>");
    b.add_stream(4, "<< >>", "q 10 0 0 10 0 0 cm /Im0 Do Q");
    b.add_stream(10, kImage, "x");
    b.add_stream(11, kImage, "y");
    // Shares map 22 with the page tree but fills only a rectangle. Through the widget's /AP it
    // gives the map a second user, so that user's content must be checked for /Im0 as well.
    b.add_stream(20, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 22 0 R >>",
                 "0 0 5 5 re f");
    b.add_object(21, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /AP << /N 20 0 R >> >>");
    b.add_object(22, "<< /XObject << /Im0 10 0 R >> >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    auto doc = image_test::load(b.bytes());
    const std::vector<ObjectId> pages{{3, 0}};
    const std::vector<ObjectId> originals{kOriginal};
    const auto result = apply_resource_cleanup(doc, pages, originals, {}, true);
    EXPECT_EQ(result.removed, std::vector<ObjectId>{kOriginal});
    EXPECT_TRUE(is_null(doc, kOriginal));
    EXPECT_FALSE(is_null(doc, {11, 0}));
}

TEST(ResourceCleanup, NearestDefinitionWinsAndInheritedMapsAreRead) {
    // The page's own /Im0 shadows the inherited one that names the original: the original is orphaned.
    TwoPages t;
    // Page 5 holds its resources as a reference, so the lookup has to follow 22 0 R to find object
    // 11. This calls page_resource_references directly and runs no cleanup.
    t.page2_resources = "22 0 R";
    t.objects = {{22, "<< /XObject << /Im0 11 0 R >> >>", std::nullopt}};
    auto doc = two_pages(t);
    EXPECT_FALSE(page_resource_references(doc, kPage2, "XObject").contains(kOriginal));
    EXPECT_TRUE(page_resource_references(doc, kPage2, "XObject").contains(ObjectId{11, 0}));
}

TEST(ResourceCleanup, UnresolvedResourcesKeepEveryCandidate) {
    // Page 2's parent is a missing object: its inherited resources cannot be listed.
    auto doc = two_pages(page2("<< >>"));
    // Changed in the loaded document, so the PDF text itself keeps an intact page tree. Apart from
    // this parent the pages equal those of the first test, where the original is nulled; the
    // broken link alone makes the difference.
    doc.objects.at(kPage2).as_dictionary()->set("Parent", saprel::PdfObject::reference(99));
    ASSERT_TRUE(any_page_resources_unresolved(std::vector<ObjectId>{kPage1, kPage2}, doc));
    const auto result = cleanup(doc);
    EXPECT_TRUE(result.removed.empty());
    // ASSERT rather than EXPECT: the next line indexes findings[0], which must not run on an empty
    // list.
    ASSERT_EQ(result.findings.size(), 1u);
    EXPECT_EQ(result.findings[0].kind, EngineFindingKind::PageResourcesUnresolved);
    EXPECT_FALSE(is_null(doc, kOriginal));
}

// A chain of forms `length` deep below page 2, the last naming the original.
TwoPages form_chain(int length) {
    TwoPages t;
    t.page2_resources = "<< /XObject << /F 100 0 R >> >>";
    // Links each form to the next number and the last one to the original. For length 3: 100 names
    // 101, 101 names 102, and 102 names 10. All the streams are empty, so the forms name things
    // but draw nothing.
    for (int k = 0; k < length; ++k) {
        const std::string next = k + 1 < length ? std::to_string(101 + k) + " 0 R" : "10 0 R";
        t.objects.push_back(
            {100 + k, "<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /N " + next + " >> >> >>",
             ""});
    }
    return t;
}

TEST(ResourceCleanup, DeepChainsMakeTheProofIncomplete) {
    {
        // Forms 100 to 139. The walk gives up before the end, so not having found the original
        // proves nothing and cleanup must keep it.
        auto doc = two_pages(form_chain(40));
        const auto reach = reachable_from_pages(doc, std::vector<ObjectId>{kPage1, kPage2});
        EXPECT_TRUE(reach.incomplete);
        const auto result = cleanup(doc);
        EXPECT_TRUE(result.removed.empty());
        ASSERT_EQ(result.findings.size(), 1u);
        EXPECT_EQ(result.findings[0].kind, EngineFindingKind::OrphanhoodUnprovable);
        EXPECT_FALSE(is_null(doc, kOriginal));
    }
    {
        // 20 deep: finished, and the original is reachable.
        auto doc = two_pages(form_chain(20));
        // Page 5 never draws /F and the forms are empty, yet the original counts as reachable:
        // this walk follows names and does not ask what is drawn.
        const auto reach = reachable_from_pages(doc, std::vector<ObjectId>{kPage1, kPage2});
        EXPECT_FALSE(reach.incomplete);
        EXPECT_TRUE(reach.reachable.contains(kOriginal));
    }
    {
        // The deep chain's inner objects also reached shallowly from page 1: the walk is complete.
        TwoPages t = form_chain(40);
        // Enters the chain at its 21st form. Forms 120 to 139 are then at most 20 deep from page
        // 3, and 100 to 119 at most 20 deep from page 5, the depth that finished above. An object
        // met too deep on one path must therefore still be followed on a shorter one.
        t.page1_resources = "<< /XObject << /Im0 11 0 R /G 120 0 R >> >>";
        auto doc = two_pages(t);
        EXPECT_FALSE(reachable_from_pages(doc, std::vector<ObjectId>{kPage1, kPage2}).incomplete);
    }
}

TEST(ResourceCleanup, RemovedWholeCopiesAreNulledWithoutProof) {
    // Page 5 names and draws the original, so it must stay, while page 3 still names object 11 as
    // /Im0. Object 11 is nulled all the same, because it is passed as a whole copy.
    auto doc = two_pages(page2("<< /XObject << /Im0 10 0 R >> >>"));
    const std::vector<ObjectId> pages{kPage1, kPage2};
    const std::vector<ObjectId> whole{ObjectId{11, 0}};
    const std::vector<ObjectId> originals{kOriginal};
    const auto result = apply_resource_cleanup(doc, pages, originals, whole, true);
    // Comparing the full list also shows that the original was not reported as removed.
    EXPECT_EQ(result.removed, whole);
    EXPECT_TRUE(is_null(doc, {11, 0}));
    EXPECT_FALSE(is_null(doc, kOriginal));
}

TEST(ResourceCleanup, FlattensAnnotationHitsInOrder) {
    const std::vector<PageAnnotationHits> hits = {
        {kPage1, {saprel::PdfObject::reference(7), saprel::PdfObject::reference(8)}},
        {kPage2, {saprel::PdfObject::reference(9)}},
    };
    // Page order comes first, then the order within a page: index 1 is page 3's second entry and
    // index 2 is page 5's only one.
    const auto flat = flatten_annotation_hits(hits);
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[1].page, kPage1);
    EXPECT_EQ(flat[1].entry, saprel::PdfObject::reference(8));
    EXPECT_EQ(flat[2].page, kPage2);
}

// Which fonts content draws with, and the bytes it shows in each: saved states restore the selection, a
// spacing number shows nothing, a form drawn while a font is selected may show text in it.
TEST(ResourceCleanup, FontUsesFollowTheSelectionInForce) {
    struct Case {
        const char* content;
        std::vector<std::string> drawing;   // fonts that draw
        std::vector<std::string> selected;  // fonts selected without drawing
        std::string f1_codes;               // the bytes shown in /F1
    };
    // In the third row the empty string shows nothing, so /F1 is only selected, and /F2 draws "c"
    // and "d". In the fourth, Q brings /F1 back before "x" is shown. The form row counts /F1 as
    // drawing but records no bytes, since the form's text is not known here. In the last row the
    // quote operator takes two spacing numbers before its string, and the two Q without a matching
    // q must do no harm.
    const std::vector<Case> cases = {
        {"BT /F1 12 Tf (ab) Tj ET", {"F1"}, {}, "ab"},
        {"BT /F1 12 Tf [-250] TJ ET", {}, {"F1"}, ""},
        {"BT /F1 12 Tf () Tj /F2 10 Tf [(c) 5 (d)] TJ ET", {"F2"}, {"F1"}, ""},
        {"/F1 12 Tf q /F2 9 Tf Q BT (x) ' ET", {"F1"}, {}, "x"},
        {"/F1 12 Tf q /F2 9 Tf (y) Tj Q", {"F2"}, {"F1"}, ""},
        {"/F1 12 Tf /Fx0 Do", {"F1"}, {}, ""},
        {"/Fx0 Do BT (z) Tj ET", {}, {}, ""},
        {"BT /F1 12 Tf 1 2 (e) \" ET Q Q", {"F1"}, {}, "e"},
    };
    for (const Case& c : cases) {
        auto parsed = saprel::decode_content(std::string_view(c.content));
        ASSERT_TRUE(parsed.has_value()) << c.content;
        const FontUses uses = font_uses(parsed->content.operations);
        for (const std::string& name : c.drawing)
            EXPECT_TRUE(uses.contains(name) && uses.at(name).draws) << c.content << " " << name;
        // A font that was selected but never drew may be missing from the result or present with
        // draws false; both pass.
        for (const std::string& name : c.selected)
            EXPECT_TRUE(!uses.contains(name) || !uses.at(name).draws) << c.content << " " << name;
        // Collects the recorded bytes in ascending order, each once, so f1_codes must be written
        // sorted and without repeats. If /F1 is not in the result the string stays empty.
        std::string f1;
        if (const auto found = uses.find("F1"); found != uses.end())
            for (std::size_t code = 0; code < 256; ++code)
                if (found->second.codes.one_byte.test(code)) f1 += static_cast<char>(code);
        EXPECT_EQ(f1, c.f1_codes) << c.content;
    }
}

} // namespace

} // namespace resource_cleanup_test
