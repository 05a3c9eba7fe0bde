// The placement pass run as the redaction runs it on a page (walk, pass, rewrite, write-back, cleanup),
// checked against what poppler draws (pdftoppm) and extracts (pdfimages), and against the pass's records.

#include "redaction_core/engine/placement.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "image_test_support.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/engine/page_content_write.hpp"
#include "redaction_core/engine/resource_cleanup.hpp"
#include "redaction_core/inspect/page_geometry.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace placement_test {

namespace {

using namespace redaction_core::engine;
using image_test::ExtraObject;
using image_test::text_of;
using redaction_core::content::RegionRect;
using saprel::ObjectId;
namespace detect = redaction_core::detect;
namespace content = redaction_core::content;

// Carries the pass state out of redact_page so a test can check drops and renames. The written
// flag stays false when the content doesn't parse, can't be encoded or can't be written back, so
// tests that look at the resulting page assert it first.
struct PageOutcome {
    PlacementPass pass;
    bool written = false;
};

// Runs the pass on page `index` (0-based) and writes the rewritten content back.
PageOutcome redact_page(saprel::PdfDocument& doc, std::uint64_t index, const std::vector<RegionRect>& regions,
                        PlacementRecords& records) {
    PageOutcome out;
    // The page map is keyed from 1 while index counts from 0, so index 0 looks up page 1.
    const ObjectId page = saprel::page_map(doc).at(static_cast<std::uint32_t>(index + 1));
    const auto ids = saprel::page_content_ids(doc, page);
    const auto decoded = saprel::decode_contents_bounded(doc, ids);
    auto parsed = saprel::decode_content_strict(saprel::ByteView(decoded.bytes));
    EXPECT_TRUE(parsed.has_value());
    // Without parsed operations there is nothing to walk or rewrite. The default outcome is
    // returned with written still false, and the failed expectation above already marks the test.
    if (!parsed) return out;
    const auto fonts = detect::load_page_fonts(doc, page);
    // The walk supplies the placements and their graphics states to the pass. It runs on the same
    // operation list that is rewritten further down, because the drops and renames it leads to are
    // matched to operations of that list.
    const auto walk = detect::walk_text_operations(parsed->operations, fonts.fonts,
                                                   content::Matrix::identity(), detect::default_text_state());
    const saprel::Dictionary resources = redaction_core::inspect::page_resource_dicts(doc, page);
    out.pass = new_placement_pass(regions, 0);
    // This call changes the document as well as out.pass and records: the copies and the page's
    // new resource entries are in place when it returns, while the content stream still has its
    // old operators until the write-back below.
    run_placement_pass(
        doc, PlacementPage{page, index, walk.placements, walk.placement_states, regions, &resources},
        out.pass, records);
    // Loaded after the pass, so the rewrite sees the resources as the pass left them, including
    // names it repointed or added.
    const auto paint = detect::load_page_resources(doc, page);
    // The parsed operations are moved in here, so parsed must not be read afterwards. The rewrite
    // applies the pass's two results: operations in drop_set go, and those in rename_map draw
    // under their new name.
    const auto rewritten = content::rewrite_content(std::move(parsed->operations), fonts.fonts, regions,
                                                    {.dropped_operations = out.pass.drop_set,
                                                     .xobject_retargets = out.pass.rename_map,
                                                     .paint_context = &paint});
    const auto bytes = saprel::encode_content(saprel::PdfContent{rewritten.operations});
    EXPECT_TRUE(bytes.has_value());
    // The short-circuit keeps a failed encoding from reaching write_page_content. In that case the
    // page keeps its old content and written is false.
    out.written = bytes && write_page_content(doc, page, *bytes).has_value();
    return out;
}

// Finishes what the pass only recorded: it hands over the replaced originals and the objects
// removed whole, together with the list of pages in the document. It must run after redact_page,
// since that fills the records, and before saving when a test expects the originals to be gone
// from the file. An original that another page still uses has to survive this.
void cleanup(saprel::PdfDocument& doc, const PlacementRecords& records) {
    std::vector<ObjectId> pages;
    for (const auto& [n, id] : saprel::page_map(doc))
        pages.push_back(id);
    apply_resource_cleanup(doc, pages, records.replaced_originals, records.removed_whole_ids, true);
}

// Builds the dictionary for an image stored with one byte per colour component, so the matching
// data must hold w * h bytes for DeviceGray and three times that for DeviceRGB. The filter entry
// means the data has to go through flate first. The extra text is placed just before the closing
// brackets and is used to add entries such as /Decode.
std::string image_dict(int w, int h, const std::string& space, const std::string& extra = "") {
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /BitsPerComponent 8 /ColorSpace /" + space + " /Filter /FlateDecode " + extra + ">>";
}

// Compresses raw samples to the zlib form that /FlateDecode expects and returns them as a string,
// the type the object helpers take for stream data.
std::string flate(const image_test::Bytes& pixels) {
    return text_of(image_test::zlib_of(pixels));
}

// Helvetica is one of the standard PDF fonts, so the tests can draw and extract text without
// embedding a font program or giving widths.
const std::string kFontObject = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// True when each channel of the pixels from (x0, y0) up to but not including (x1, y1) is zero,
// with row 0 at the top. The far bounds are exclusive, so columns 20..39 are written as 20, 40. An
// empty rectangle gives true.
bool region_black(const image_test::Raster& r, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < r.channels; ++c)
                if (r.at(x, y, c) != 0) return false;
    return true;
}

// A photo (RGB, 40 x 40 over (20, 100)-(100, 180)) and a scanned signature (grey, 40 x 20 over
// (110, 20)-(190, 60)), each partly under a region, on a page with some text.
TEST(PlacementPass, PhotoAndSignatureLosePixelsOnlyUnderTheRegions) {
    image_test::ToolDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The pattern samples are kept so that pixels outside the regions can later be compared with
    // their exact original values.
    const auto photo = image_test::pattern_pixels(40, 40, 3);
    const auto signature = image_test::pattern_pixels(40, 20, 1);
    auto doc = image_test::load(image_test::one_page_pdf(
        "q 80 0 0 80 20 100 cm /Photo Do Q q 80 0 0 40 110 20 cm /Sig Do Q", "/Photo 10 0 R /Sig 11 0 R",
        {{10, image_dict(40, 40, "DeviceRGB"), flate(photo)},
         {11, image_dict(40, 20, "DeviceGray"), flate(signature)}}));
    // Rendered before the pass runs, since redact_page changes the document in place.
    const auto before = dir.render(dir.save("before.pdf", doc));
    ASSERT_TRUE(before);

    // Photo columns 20..39, rows 10..29 (two points a pixel); signature columns 20..34, rows 5..14.
    const std::vector<RegionRect> regions = {{0, {60, 120, 140, 160}}, {1, {150, 30, 180, 50}}};
    PlacementRecords records;
    const auto outcome = redact_page(doc, 0, regions, records);
    ASSERT_TRUE(outcome.written);
    // Both images are handled by clearing pixels in a copy, so their Do operators stay in the
    // content and nothing is dropped.
    EXPECT_TRUE(outcome.pass.drop_set.empty());
    EXPECT_TRUE(records.findings.empty());
    // Each image's placements now show the copy, which is why both originals are handed to the
    // cleanup.
    EXPECT_EQ(records.replaced_originals, (std::vector<ObjectId>{{10, 0}, {11, 0}}));
    cleanup(doc, records);
    const auto out = dir.save("after.pdf", doc);

    const auto images = dir.extract_images(out);
    ASSERT_EQ(images.size(), 2u); // the originals are gone from the file
    for (const auto& image : images) {
        // The images are told apart by height, 40 against 20, so the check does not depend on the
        // order in which pdfimages writes them.
        if (image.height == 40) {
            EXPECT_TRUE(region_black(image, 20, 10, 40, 30));
            // Samples are stored row by row with three interleaved channels, so column 5 of row 5
            // starts at (5 * 40 + 5) * 3 = 615. The next check takes the green sample at column
            // 18, row 35, which is two columns left of the cleared area and below it.
            EXPECT_EQ(image.at(5, 5, 0), photo[(5 * 40 + 5) * 3]);
            EXPECT_EQ(image.at(18, 35, 1), photo[(35 * 40 + 18) * 3 + 1]);
        } else {
            ASSERT_EQ(image.height, 20);
            EXPECT_TRUE(region_black(image, 20, 5, 35, 15));
            EXPECT_EQ(image.at(3, 3), signature[3 * 40 + 3]);
            // Column 37 and row 18 lie past the cleared columns 20..34 and rows 5..14, so this
            // covers the far side of the region as the check above covers the near side.
            EXPECT_EQ(image.at(37, 18), signature[18 * 40 + 37]);
        }
    }
    const auto after = dir.render(out);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->width, before->width);
    int changed_outside = 0;
    for (int y = 0; y < after->height; ++y) {
        for (int x = 0; x < after->width; ++x) {
            // The page is rendered at one pixel per point, so the pixel centre is half a point in.
            // Raster rows run downwards, so the height is flipped: x = 80, y = 60 becomes the page
            // point (80.5, 139.5).
            const double px = x + 0.5;
            const double py = 200 - (y + 0.5);
            // Cleared pixels may reach one image pixel (2 points) past a region's far edges, and poppler
            // smooths one output pixel across the edge of an upscaled image.
            constexpr double m = 4;
            bool near = false;
            for (const auto& r : regions)
                near = near ||
                       (px > r.rect.x0 - m && px < r.rect.x1 + m && py > r.rect.y0 - m && py < r.rect.y1 + m);
            // Only pixels outside the widened rectangles count. Region 0, for instance, excuses x
            // from 56 to 144 and y from 116 to 164; a difference anywhere else means the redaction
            // touched content it should have left.
            if (!near && after->at(x, y) != before->at(x, y)) ++changed_outside;
        }
    }
    EXPECT_EQ(changed_outside, 0);
    EXPECT_EQ(after->at(80, 200 - 140), 0); // inside region 0, over the photo
    EXPECT_EQ(after->at(165, 200 - 40), 0); // inside region 1, over the signature
}

// Form 20 is named by the pages' shared parent resources and paints "Secret" and "Public".
std::string two_page_form_pdf() {
    // Neither page has /Resources of its own; both inherit object 7 from the page tree.
    // Redirecting /Fm0 for one page therefore needs resources belonging to that page, because an
    // edit to object 7 or form 20 would show on both.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2,
                 "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 200 200] /Resources 7 0 R >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.add_stream(4, "<< >>", "/Fm0 Do");
    b.add_object(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
    b.add_stream(6, "<< >>", "/Fm0 Do");
    b.add_object(7, "<< /XObject << /Fm0 20 0 R >> >>");
    b.add_stream(
        20, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 30 0 R >> >> >>",
        "BT /F1 24 Tf 20 150 Td (Secret) Tj ET BT /F1 24 Tf 20 40 Td (Public) Tj ET");
    b.add_object(30, kFontObject);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// Extracts the text of one page, counted from 1, by giving it as both first and last page. If the
// tool fails the result is "<failed>", which makes the searches for words that must still be
// present fail.
std::string page_text(const std::filesystem::path& pdf, int page) {
    return image_test::run_tool("pdftotext",
                                {"-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"})
        .value_or("<failed>");
}

TEST(PlacementPass, SharedFormRedactedOnOnePageLeavesTheOtherAsItWas) {
    image_test::ToolDir dir;
    auto doc = image_test::load(two_page_form_pdf());
    const auto before = dir.save("before.pdf", doc);
    PlacementRecords records;
    // The region spans y from 140 to 180, which covers "Secret" with its baseline at 150 and stays
    // clear of "Public" at 40.
    const auto outcome = redact_page(doc, 0, {{0, {10, 140, 190, 180}}}, records);
    ASSERT_TRUE(outcome.written);
    EXPECT_EQ(outcome.pass.rename_map.size(), 1u);
    // The redacted copy is drawn under a fresh name, so the single Do operator of page 1 is
    // renamed instead of the shared form being edited.
    EXPECT_EQ(outcome.pass.rename_map.begin()->second, "KvFm1");
    EXPECT_TRUE(records.findings.empty());
    // Every placement switched: the old name points at the copy too, and the original is handed on.
    EXPECT_EQ(records.replaced_originals, (std::vector<ObjectId>{{20, 0}}));
    const ObjectId page1 = saprel::page_map(doc).at(1);
    const ObjectId page2 = saprel::page_map(doc).at(2);
    EXPECT_NE(xobject_resource_id(doc, page1, "Fm0"), std::optional<ObjectId>(ObjectId{20, 0}));
    // Page 2 still resolves the name to the original. Form 20 must thus outlive the cleanup even
    // though it is listed in replaced_originals, and the text and pixel checks on page 2 below
    // confirm that it does.
    EXPECT_EQ(xobject_resource_id(doc, page2, "Fm0"), std::optional<ObjectId>(ObjectId{20, 0}));
    cleanup(doc, records);
    const auto after = dir.save("after.pdf", doc);

    const std::string text1 = page_text(after, 1);
    EXPECT_EQ(text1.find("Secret"), std::string::npos);
    EXPECT_NE(text1.find("Public"), std::string::npos);
    EXPECT_NE(page_text(after, 2).find("Secret"), std::string::npos);
    const auto old2 = dir.render(before, 2);
    const auto new2 = dir.render(after, 2);
    ASSERT_TRUE(old2 && new2);
    // Exact pixel equality, with no tolerance: the page that was not redacted must be drawn
    // exactly as before.
    EXPECT_EQ(old2->pixels, new2->pixels);
}

// Both pages use resources object 7, whose /XObject map is object 8.
TEST(PlacementPass, ResourcesSharedByTwoPagesAreCopiedForThePageAlone) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources 7 0 R >>");
    b.add_stream(4, "<< >>", "q 100 0 0 100 50 50 cm /Im0 Do Q");
    b.add_object(5, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources 7 0 R >>");
    b.add_object(7, "<< /XObject 8 0 R >>");
    b.add_object(8, "<< /Im0 10 0 R >>");
    b.add_stream(10, image_dict(10, 10, "DeviceGray"), flate(image_test::pattern_pixels(10, 10, 1)));
    b.end_xref_table("<< /Root 1 0 R >>");
    auto doc = image_test::load(b.bytes());
    // Copies of the two shared objects, taken before the pass so they can be compared by value
    // afterwards.
    const auto shared_before = doc.objects.at({7, 0});
    const auto map_before = doc.objects.at({8, 0});
    PlacementRecords records;
    // The image covers (50, 50)-(150, 150), so the region takes its lower left quarter and the
    // image is edited rather than dropped.
    const auto outcome = redact_page(doc, 0, {{0, {50, 50, 100, 100}}}, records);
    ASSERT_TRUE(outcome.written);
    const ObjectId page1 = saprel::page_map(doc).at(1);
    const ObjectId page2 = saprel::page_map(doc).at(2);
    const auto copy = xobject_resource_id(doc, page1, "Im0");
    ASSERT_TRUE(copy);
    EXPECT_NE(*copy, (ObjectId{10, 0}));
    // Unlike a form, the image keeps its name: /Im0 on this page now points at the copy, and
    // page_copies records that copy under the same name.
    EXPECT_EQ(outcome.pass.page_copies.at("Im0"), *copy);
    EXPECT_EQ(xobject_resource_id(doc, page2, "Im0"), std::optional<ObjectId>(ObjectId{10, 0}));
    EXPECT_EQ(doc.objects.at({7, 0}), shared_before);
    EXPECT_EQ(doc.objects.at({8, 0}), map_before);
    // The page's new content went into its own stream; page 2 keeps stream 4 as it was.
    EXPECT_EQ(saprel::page_content_ids(doc, page2), (std::vector<ObjectId>{{4, 0}}));
    // Both pages started with stream 4 as their content, so writing the rewritten operators into
    // it would have changed page 2 as well.
    EXPECT_NE(saprel::page_content_ids(doc, page1), (std::vector<ObjectId>{{4, 0}}));
    cleanup(doc, records);
    // The lookup throws if the cleanup removed object 10, so this also checks that being listed as
    // replaced is not enough to delete an object that is still in use.
    EXPECT_TRUE(doc.objects.at({10, 0}).as_stream()); // still used by page 2
}

// Page copies for each way a page can hold the name; page 5 shares what page 3 may use and must keep it.
TEST(PlacementPass, PageCopiesNeverChangeWhatAnotherPageUses) {
    struct Case {
        const char* label;
        std::string parent_extra;
        std::string page_resources;
    };
    // In each case the first page reaches the name map in object 8 by a different route, and the
    // second page refers to object 8 directly. In the second case the page has /Resources without
    // /XObject, and the name must still be found through the parent's resources.
    const std::vector<Case> cases = {
        {"own resources, map in its own object", "", "/Resources << /XObject 8 0 R >>"},
        {"own resources, map inherited", "/Resources 9 0 R", "/Resources << /Font << >> >>"},
        {"no resources, all inherited", "/Resources 9 0 R", ""},
        {"resources shared by reference", "", "/Resources 9 0 R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 200 200] " +
                            c.parent_extra + " >>");
        b.add_object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + c.page_resources + " >>");
        b.add_stream(4, "<< >>", "");
        b.add_object(5, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject 8 0 R >> >>");
        b.add_object(8, "<< /Im0 10 0 R /Im1 11 0 R >>");
        b.add_object(9, "<< /XObject 8 0 R >>");
        b.add_stream(10, "<< /Subtype /Image >>", "a");
        b.add_stream(11, "<< /Subtype /Image >>", "b");
        b.end_xref_table("<< /Root 1 0 R >>");
        auto doc = image_test::load(b.bytes());
        // A full copy of the object table, so that a change to any object that existed beforehand
        // can be found below.
        const auto before = doc.objects;
        const ObjectId page1 = saprel::page_map(doc).at(1);
        const ObjectId page2 = saprel::page_map(doc).at(2);
        // Called directly, without a walk or a pass, as the page content is empty. The result
        // pairs the id of the new copy with the id of the original.
        const auto made = copy_xobject_for_page(doc, page1, "Im0");
        ASSERT_TRUE(made);
        EXPECT_EQ(made->second, (ObjectId{10, 0}));
        EXPECT_EQ(xobject_resource_id(doc, page1, "Im0"), std::optional<ObjectId>(made->first));
        // The page's own map must carry the sibling entries over. A map holding just /Im0 would
        // make /Im1 vanish from this page.
        EXPECT_EQ(xobject_resource_id(doc, page1, "Im1"), std::optional<ObjectId>(ObjectId{11, 0}));
        EXPECT_EQ(xobject_resource_id(doc, page2, "Im0"), std::optional<ObjectId>(ObjectId{10, 0}));
        for (const auto& [id, object] : before) {
            // The page object may change, since it has to point at its own resources. Objects 8
            // and 9 must not, and the newly added objects are not part of the snapshot.
            if (id != page1) {
                EXPECT_EQ(doc.objects.at(id), object) << id.number;
            }
        }
        EXPECT_EQ(doc.objects.at(made->first), before.at({10, 0}));
    }
}

// A form with text and an image, used by three pages; a region on the middle page covers part of both.
TEST(PlacementPass, FormOnThreePagesRedactedOnOneOnly) {
    image_test::ToolDir dir;
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(
        2, "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 200 200] /Resources 7 0 R >>");
    for (const int page : {3, 5, 6})
        b.add_object(page, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    // One content stream and one inherited resource object serve the three pages, so both must be
    // split off for the middle page without disturbing its neighbours.
    b.add_stream(4, "<< >>", "/Fm0 Do");
    b.add_object(7, "<< /XObject << /Fm0 20 0 R >> >>");
    b.add_stream(20,
                 "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 30 0 R >> "
                 "/XObject << /Im0 10 0 R >> >> >>",
                 "BT /F1 24 Tf 20 150 Td (Secret) Tj ET q 80 0 0 80 100 20 cm /Im0 Do Q");
    b.add_stream(10, image_dict(40, 40, "DeviceGray"), flate(image_test::pattern_pixels(40, 40, 1)));
    b.add_object(30, kFontObject);
    b.end_xref_table("<< /Root 1 0 R >>");
    auto doc = image_test::load(b.bytes());
    const auto before = dir.save("before.pdf", doc);
    PlacementRecords records;
    // Region 0 covers the word at baseline 150. Region 1 covers the lower left quarter of the
    // image, which the form draws over (100, 20)-(180, 100) at two points a pixel: columns 0..19
    // and rows 20..39.
    const std::vector<RegionRect> regions = {{0, {10, 140, 190, 180}}, {1, {100, 20, 140, 60}}};
    const auto outcome = redact_page(doc, 1, regions, records);
    ASSERT_TRUE(outcome.written);
    EXPECT_TRUE(records.findings.empty());
    cleanup(doc, records);
    const auto after = dir.save("after.pdf", doc);
    EXPECT_EQ(page_text(after, 2).find("Secret"), std::string::npos);
    for (const int page : {1, 3}) {
        const auto old_page = dir.render(before, page);
        const auto new_page = dir.render(after, page);
        ASSERT_TRUE(old_page && new_page);
        EXPECT_EQ(old_page->pixels, new_page->pixels) << page;
    }
    const auto old2 = dir.render(before, 2);
    const auto new2 = dir.render(after, 2);
    ASSERT_TRUE(old2 && new2);
    int image_pixels_left = 0; // original image pixels still drawn inside region 1
    // The scan is set in by 2 points, one image pixel, from each edge of region 1, so smoothing at
    // the border is not counted. Page heights 22 to 58 become raster rows 142 to 177.
    for (int y = 200 - 58; y < 200 - 22; ++y)
        for (int x = 102; x < 138; ++x)
            if (new2->at(x, y) == old2->at(x, y) && old2->at(x, y) != 255) ++image_pixels_left;
    EXPECT_EQ(image_pixels_left, 0);
}

// When a Do names something missing, of an unsupported subtype or with unusable geometry, the pass
// can't tell where it paints. It is dropped wherever the regions lie, and a finding asks for a
// manual look.
TEST(PlacementPass, UnresolvedPlacementsAreDroppedWithAFinding) {
    struct Case {
        const char* label;
        std::string xobjects;
        std::vector<ExtraObject> objects;
    };
    // The infinite matrix case writes a 1 followed by 40 zeros, about 1e40, where a float ends
    // near 3.4e38. In the chain case the last matrix number is object 21, which is itself a
    // reference to object 22.
    const std::vector<Case> cases = {
        {"missing", "", {}},
        {"five-number bbox",
         "/Im9 20 0 R",
         {{20, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10 5] >>", "0 0 m 5 5 l S"}}},
        {"other subtype", "/Im9 20 0 R", {{20, "<< /Subtype /PS >>", "x"}}},
        // Where a form lands is unknown when its /Matrix is not six finite numbers: a number beyond the
        // float range reads as an infinity, and readers differ on a number behind a chain of references.
        {"infinite matrix",
         "/Im9 20 0 R",
         {{20, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1" + std::string(40, '0') +
                   ".0 0 0 1 0 0] >>",
           "0 0 m 5 5 l S"}}},
        {"matrix number behind a chain",
         "/Im9 20 0 R",
         {{20, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 0 21 0 R] >>",
           "0 0 m 5 5 l S"},
          {21, "22 0 R", std::nullopt},
          {22, "0", std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto doc =
            image_test::load(image_test::one_page_pdf("q 10 0 0 10 5 5 cm /Im9 Do Q", c.xobjects, c.objects));
        PlacementRecords records;
        // The region carries index 4 although it is the only one in the list, so the check on
        // region_index shows that the record keeps the region's own index and not its position.
        const auto outcome = redact_page(doc, 0, {{4, {150, 150, 160, 160}}}, records); // far from the Do
        EXPECT_EQ(outcome.pass.drop_set.size(), 1u);
        // The dropped drawing still gets a removal record. It is assigned to region 4 even though
        // that region doesn't touch the nominal drawing area from (5, 5) to (15, 15).
        ASSERT_EQ(records.placement_glyphs.size(), 1u);
        EXPECT_EQ(records.placement_glyphs[0].origin, content::RemovedOrigin::WholeDrawing);
        EXPECT_EQ(records.placement_glyphs[0].region_index, 4u);
        ASSERT_EQ(records.findings.size(), 1u);
        EXPECT_EQ(records.findings[0].kind, EngineFindingKind::XObjectUnresolvable);
        EXPECT_EQ(records.findings[0].message,
                  "page 1: XObject /Im9 could not be resolved or safely bounded; its Do "
                  "operator was dropped \u2014 review manually");
    }
}

// A document in which no object can be added any more: no page copy can be made.
TEST(PlacementPass, ObjectsThatCannotBeCopiedAreNeverPassedSilently) {
    auto doc = image_test::load(image_test::one_page_pdf(
        "q 100 0 0 100 50 50 cm /Im0 Do Q /Fm0 Do", "/Im0 10 0 R /Fm0 20 0 R",
        {{10, image_dict(10, 10, "DeviceGray"), flate(image_test::pattern_pixels(10, 10, 1))},
         {20, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] >>", "0 0 200 200 re sh"}}));
    // With the highest id already at the 32-bit limit there is no number left for a new object, so
    // making a copy must fail.
    doc.max_id = std::numeric_limits<std::uint32_t>::max();
    PlacementRecords records;
    const auto pass = new_placement_pass(std::vector<RegionRect>{{2, {60, 60, 70, 70}}}, 0);
    const auto ids = saprel::page_content_ids(doc, saprel::page_map(doc).at(1));
    auto decoded = saprel::decode_contents_bounded(doc, ids);
    auto parsed = saprel::decode_content_strict(saprel::ByteView(decoded.bytes));
    ASSERT_TRUE(parsed);
    const auto walk = detect::walk_text_operations(parsed->operations, {}, content::Matrix::identity(),
                                                   detect::default_text_state());
    // The pass writes its results into its argument, so it works on this mutable copy. The steps
    // stop after the pass, and the checks read state and records without any rewritten content.
    PlacementPass state = pass;
    const std::vector<RegionRect> regions = {{2, {60, 60, 70, 70}}};
    // Left empty on purpose of the call below, yet the findings still tell the image from the
    // form, so the pass finds these XObjects through the document and page instead.
    const saprel::Dictionary resources;
    run_placement_pass(
        doc, {saprel::page_map(doc).at(1), 0, walk.placements, walk.placement_states, regions, &resources},
        state, records);
    // Neither object could be replaced by a redacted copy, so both invocations are dropped. Their
    // data remains in the document, which is why each one must also produce a finding saying it
    // was not removed.
    EXPECT_EQ(state.drop_set.size(), 2u);
    ASSERT_EQ(records.findings.size(), 2u);
    EXPECT_EQ(records.findings[0].kind, EngineFindingKind::XObjectUnresolvable);
    EXPECT_NE(records.findings[0].message.find("page 1: image XObject /Im0"), std::string::npos);
    EXPECT_NE(records.findings[0].message.find("NOT removed"), std::string::npos);
    EXPECT_EQ(
        records.findings[1].message,
        "page 1: Form XObject /Fm0 intersects a redaction region but its resource path could not be safely "
        "cloned; the invocation was dropped but its content stream was NOT removed \u2014 review manually");
    EXPECT_EQ(records.placement_glyphs.size(), 2u);
}

// The reversed /Decode array keeps the pass from clearing single pixels, so the image object is
// removed whole. That takes away its other placements too, including those no region meets, and
// the notice has to report this.
TEST(PlacementPass, ImageRemovedWholeDropsEveryPlacementWithANotice) {
    auto doc = image_test::load(image_test::one_page_pdf(
        "q 20 0 0 20 10 10 cm /Im1 Do Q q 20 0 0 20 100 10 cm /Im1 Do Q q 20 0 0 20 100 100 cm /Im1 Do Q",
        "/Im1 10 0 R",
        {{10, image_dict(10, 10, "DeviceGray", "/Decode [1 0] "),
          flate(image_test::pattern_pixels(10, 10, 1))}}));
    PlacementRecords records;
    // The region lies inside the first placement, (10, 10)-(30, 30), and meets neither of the
    // others. The message below therefore counts 3 placements, 1 met and 3 - 1 = 2 removed without
    // being in a region.
    const auto outcome = redact_page(doc, 0, {{0, {12, 12, 18, 18}}}, records);
    EXPECT_EQ(outcome.pass.drop_set.size(), 3u);
    ASSERT_EQ(records.image_removals.size(), 1u);
    EXPECT_EQ(records.image_removals[0].reason, "image has a non-default /Decode array");
    ASSERT_EQ(records.notices.size(), 2u);
    EXPECT_EQ(
        records.notices[1],
        "page 1: XObject /Im1 is placed 3 times on this page and 1 placement met a redaction region; the "
        "object "
        "had to be removed whole, so all 3 placements were removed \u2014 2 of them were never inside a "
        "requested region (over-redaction, never a leak). Re-place the image as a separate object if the "
        "other "
        "placements must survive.");
}

// Clearing pixels in an image shows at each place it is drawn. The notice is due only when a
// placement shows cleared areas that no region on it accounts for, so the two blocks run the same
// page with and without a matching second region.
TEST(PlacementPass, AnImagePlacedTwiceReportsPixelsClearedThroughTheOtherPlacement) {
    const std::string content = "q 40 0 0 40 10 10 cm /Im1 Do Q q 40 0 0 40 100 100 cm /Im1 Do Q";
    const std::vector<ExtraObject> objects = {
        {10, image_dict(10, 10, "DeviceGray"), flate(image_test::pattern_pixels(10, 10, 1))}};
    {
        auto doc = image_test::load(image_test::one_page_pdf(content, "/Im1 10 0 R", objects));
        PlacementRecords records;
        // At 4 points a pixel this region clears columns 0..4 and rows 5..9. The second placement
        // then shows the same black area at (100, 100)-(120, 120), where no region was drawn.
        redact_page(doc, 0, {{0, {10, 10, 30, 30}}}, records);
        ASSERT_EQ(records.notices.size(), 1u);
        EXPECT_TRUE(records.notices[0].starts_with(
            "page 1: image /Im1 is placed 2 times on this page. Kivora clears the covered pixels inside the "
            "image "
            "itself, which every placement shows, so 1 placement also shows blacked-out areas that were "
            "redacted "
            "through another placement, outside any region drawn on it (over-redaction, never a leak)."));
    }
    {
        // The same image area drawn over on the second placement: nothing shows beyond a region.
        auto doc = image_test::load(image_test::one_page_pdf(content, "/Im1 10 0 R", objects));
        PlacementRecords records;
        // The second region is the first one moved by 90 points in both directions, exactly as the
        // placements are, so it maps to the same image pixels.
        redact_page(doc, 0, {{0, {10, 10, 30, 30}}, {1, {100, 100, 120, 120}}}, records);
        EXPECT_TRUE(records.notices.empty());
    }
}

// The two drawings of the form need separate copies, as each has its own position relative to the
// regions. New names are numbered upwards and skip any the page already uses.
TEST(PlacementPass, FormsPlacedTwiceGetTwoCopiesAndFreshNamesSkipTakenOnes) {
    auto doc = image_test::load(image_test::one_page_pdf(
        "/Fm0 Do q 1 0 0 1 0 -100 cm /Fm0 Do Q", "/Fm0 20 0 R /KvFm1 21 0 R",
        {{20,
          "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 30 0 R >> >> >>",
          "BT /F1 12 Tf 20 150 Td (Secret) Tj ET"},
         {21, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", ""},
         {30, kFontObject, std::nullopt}}));
    PlacementRecords records;
    // The second drawing is shifted down by 100, which puts its text at baseline 50 instead of
    // 150. Each region therefore covers the word in one of the two drawings.
    const auto outcome = redact_page(doc, 0, {{0, {10, 140, 190, 170}}, {1, {10, 40, 190, 70}}}, records);
    ASSERT_TRUE(outcome.written);
    std::vector<std::string> names;
    for (const auto& [op, name] : outcome.pass.rename_map)
        names.push_back(name);
    // Sorted so the comparison doesn't depend on the order in which the rename map lists its
    // operations. KvFm1 already belongs to form 21, so numbering continues with 2 and 3.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"KvFm2", "KvFm3"}));
    const ObjectId page = saprel::page_map(doc).at(1);
    ASSERT_TRUE(outcome.pass.form_renames.contains("Fm0"));
    // Only one copy can take over the old name, and it is the first one made.
    EXPECT_EQ(xobject_resource_id(doc, page, "Fm0"), outcome.pass.form_renames.at("Fm0").first_copy);
    // The original is listed once although two placements were switched away from it.
    EXPECT_EQ(records.replaced_originals, (std::vector<ObjectId>{{20, 0}}));
    // Six letters of "Secret" removed in each of two drawings gives 12 records.
    EXPECT_EQ(outcome.pass.form_context.removed_glyphs.size(), 12u);
}

// A form whose content the redaction refuses is not kept in part: its Do is dropped, the form is
// listed for removal and its text is recorded, so the removed words can still be reported.
TEST(PlacementPass, FormRefusedByRedactionIsRemovedWholeWithItsText) {
    auto doc = image_test::load(image_test::one_page_pdf(
        "q 1 0 0 1 0 0 cm /Fm0 Do Q", "/Fm0 20 0 R",
        {{20, "<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /Font << /F1 30 0 R >> >> >>",
          "BT /F1 12 Tf 5 5 Td (Hidden) Tj ET 0 0 10 10 re sh"},
         {30, kFontObject, std::nullopt}}));
    PlacementRecords records;
    // The form's box ends at 50 and the regions start at 150, so the removal here does not depend
    // on a region reaching the box. The first region, index 7, is the one recorded for it.
    const auto outcome = redact_page(doc, 0, {{7, {150, 150, 160, 160}}, {8, {170, 170, 180, 180}}}, records);
    ASSERT_TRUE(outcome.written);
    EXPECT_EQ(outcome.pass.drop_set.size(), 1u);
    ASSERT_EQ(records.notices.size(), 1u);
    EXPECT_EQ(
        records.notices[0],
        "page 1: Form XObject /Fm0 overlapped a redacted area and was removed whole; Kivora removes a whole "
        "form rather than editing inside it, so content in it outside the redacted area is gone too");
    ASSERT_EQ(records.form_removals.size(), 1u);
    EXPECT_EQ(records.form_removals[0].region_index, 7u);
    std::string text;
    // The glyph records carry the readable text but no character code, and joining them in order
    // gives back the word that went with the form.
    for (const auto& g : records.placement_glyphs) {
        EXPECT_TRUE(g.code.empty());
        text += g.text.value_or("");
    }
    EXPECT_EQ(text, "Hidden");
    // The form is entered here rather than as a replaced original, since no copy takes its place.
    // It was removed completely, so a notice is enough and no finding is raised.
    EXPECT_EQ(records.removed_whole_ids.size(), 1u);
    EXPECT_TRUE(records.findings.empty());
}

} // namespace

} // namespace placement_test
