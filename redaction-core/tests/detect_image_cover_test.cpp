// Images drawn over text hide it as well as a black box does: the text stays in the file for anyone to
// copy. The covered-text check must list such text, and must agree with an independent renderer: pdftoppm
// draws the page the same with and without the text exactly when the check lists it.

#include "redaction_core/detect/covered_text.hpp"
#include "redaction_core/detect/image_cover.hpp"

#include "detect_scan_support.hpp"
#include "render_oracle.hpp"
#include "saprel/walks.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace detect_image_cover_test {

namespace {

namespace detect = redaction_core::detect;

constexpr std::string_view kText = "BT /F1 12 Tf 72 700 Td (Jane Roe) Tj ET\n";

constexpr std::string_view kGrey = "/BitsPerComponent 8 /ColorSpace /DeviceGray";

// A 2 x 2 image with the given sample entries (grey by default).
std::string image(const std::string& entries = "") {
    return "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 " +
           (entries.empty() ? std::string(kGrey) : entries) + " >>";
}

// One page drawing `content` with the image as /Im1 (object 20), a form as /Fm1 (object 21) placing it, a
// fully transparent soft mask (object 22), a fully opaque one (23) and a stencil that paints everywhere (24).
std::string page_pdf(const std::string& content, const std::string& image_extra = "") {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
                 "<< /F1 5 0 R >> /XObject << /Im1 20 0 R /Fm1 21 0 R >> >> >>");
    b.add_stream(4, "<< >>", content);
    b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.add_stream(20, image(image_extra), std::string(4, '\x40'));
    b.add_stream(21,
                 "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Im1 20 0 R "
                 ">> >> >>",
                 "q 200 0 0 30 60 690 cm /Im1 Do Q");
    b.add_stream(22, image(), std::string(4, '\0'));
    b.add_stream(23, image(), std::string(4, '\xff'));
    b.add_stream(
        24, "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ImageMask true /BitsPerComponent 1 >>",
        std::string(2, '\0'));
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

std::vector<detect::PageHit> covered(const std::string& bytes) {
    const saprel::PdfDocument doc = detect_scan_support::load(bytes);
    std::vector<detect::PageHit> hits;
    std::vector<std::uint64_t> unchecked;
    detect::check_covered_text(doc, saprel::page_ids_with_fallback(doc).ids, detect::load_pii_spec(), hits,
                               unchecked);
    EXPECT_TRUE(unchecked.empty());
    return hits;
}

TEST(ImageCover, ListedExactlyWhenTheRendererHidesTheText) {
    struct Case {
        const char* name;
        std::string content; // drawn after or before the text, as the case says
        std::string image_extra;
        bool before = false;
        int code = -1; // the cover code when listed; -1: not listed
    };
    const std::vector<Case> cases = {
        {"image placed over the text", "q 200 0 0 30 60 690 cm /Im1 Do Q", "", false, 2},
        {"inline image over the text",
         "q 200 0 0 30 60 690 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x40\x40\x40\x40 EI Q", "", false, 2},
        {"image placed by a form over the text", "/Fm1 Do", "", false, 2},
        {"page-sized image over the text", "q 612 0 0 792 0 0 cm /Im1 Do Q", "", false, 0},
        {"image placed before the text", "q 200 0 0 30 60 690 cm /Im1 Do Q", "", true},
        {"image beside the text", "q 200 0 0 30 60 500 cm /Im1 Do Q", ""},
        {"image with a transparent soft mask", "q 200 0 0 30 60 690 cm /Im1 Do Q",
         std::string(kGrey) + " /SMask 22 0 R"},
        {"stencil mask", "q 200 0 0 30 60 690 cm /Im1 Do Q",
         "/ImageMask true /BitsPerComponent 1 /Decode [1 0]"},
        // Masks that let the image through over the text: it hides the text as a plain image does.
        {"image with an opaque soft mask", "q 200 0 0 30 60 690 cm /Im1 Do Q",
         std::string(kGrey) + " /SMask 23 0 R", false, 2},
        {"stencil mask painting over the text", "q 200 0 0 30 60 690 cm /Im1 Do Q",
         "/ImageMask true /BitsPerComponent 1", false, 2},
        {"inline stencil mask painting over the text",
         "q 0 g 200 0 0 30 60 690 cm BI /W 2 /H 2 /IM true /BPC 1 /D [1 0] ID \xff\xff EI Q", "", false, 2},
        {"image with a stencil of its own", "q 200 0 0 30 60 690 cm /Im1 Do Q",
         std::string(kGrey) + " /Mask 24 0 R", false, 2},
        {"colour key masking no sample", "q 200 0 0 30 60 690 cm /Im1 Do Q",
         std::string(kGrey) + " /Mask [0 10]", false, 2},
        {"colour key masking every sample", "q 200 0 0 30 60 690 cm /Im1 Do Q",
         std::string(kGrey) + " /Mask [60 70]"},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora_image_cover_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto drawn = [&](std::string_view text) {
            return c.before ? c.content + "\n" + std::string(text) : std::string(text) + c.content;
        };
        const std::string with = page_pdf(drawn(kText), c.image_extra);
        const auto shown = render_oracle::render_gray(with, dir);
        const auto bare = render_oracle::render_gray(page_pdf(drawn(""), c.image_extra), dir);
        ASSERT_TRUE(shown && bare) << "pdftoppm did not render";
        EXPECT_EQ(shown->pixels == bare->pixels, c.code >= 0) << "the renderer disagrees";
        const std::vector<detect::PageHit> hits = covered(with);
        ASSERT_EQ(hits.size(), c.code >= 0 ? 1u : 0u);
        if (c.code >= 0) {
            EXPECT_EQ(hits[0].text, "Jane Roe");
            EXPECT_EQ(hits[0].cover_code, c.code);
        }
    }
    std::filesystem::remove_all(dir);
}

// A page drawing the text and then `placements` times one image whose soft mask (object 21) is `width` x
// `height` samples, opaque in its left half; `declared` replaces the mask's declared size.
std::string masked_page_pdf(int placements, int width, int height, const std::string& declared = "") {
    std::string content(kText);
    for (int k = 0; k < placements; ++k)
        content += "q 200 0 0 30 60 690 cm /Im1 Do Q\n";
    std::string row(static_cast<std::size_t>(width), '\0');
    std::fill(row.begin(), row.begin() + width / 2, '\xff');
    std::string samples;
    for (int y = 0; y < height; ++y)
        samples += row;
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
                 "<< /F1 5 0 R >> /XObject << /Im1 20 0 R >> >> >>");
    b.add_stream(4, "<< >>", content);
    b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.add_stream(20, image(std::string(kGrey) + " /SMask 21 0 R"), std::string(4, '\0'));
    b.add_stream(21,
                 "<< /Type /XObject /Subtype /Image " +
                     (declared.empty()
                          ? "/Width " + std::to_string(width) + " /Height " + std::to_string(height)
                          : declared) +
                     " " + std::string(kGrey) + " >>",
                 samples);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

TEST(ImageCover, OneMaskIsReadOncePerCheckWithinTheCheckBudget) {
    const saprel::PdfDocument doc = detect_scan_support::load(masked_page_pdf(1, 256, 64));
    const saprel::Stream* placed = doc.objects.find(saprel::ObjectId{20, 0})->second.as_stream();
    ASSERT_NE(placed, nullptr);

    // However often the image is placed, its mask is read once.
    detect::ImageOpacityReader reader(doc);
    bool over_budget = false;
    const detect::ImageOpacity first = reader.opacity(*placed, true, over_budget);
    ASSERT_EQ(first.opaque.size(), 1u);
    EXPECT_EQ(first.opaque[0], (redaction_core::content::Rect{0.0, 0.0, 0.5, 1.0}));
    for (int k = 0; k < 1000; ++k)
        EXPECT_EQ(reader.opacity(*placed, true, over_budget).opaque, first.opaque);
    EXPECT_FALSE(over_budget);
    EXPECT_EQ(reader.masks_read(), 1u);
    EXPECT_EQ(reader.samples_read(), 256u * 64u);

    // A budget that does not cover the mask leaves it unread: it counts as painting everywhere, and says so.
    detect::ImageOpacityReader small(doc, 256 * 64 - 1);
    const detect::ImageOpacity unread = small.opacity(*placed, true, over_budget);
    EXPECT_TRUE(over_budget);
    EXPECT_EQ(unread.opaque, (std::vector<redaction_core::content::Rect>{{0.0, 0.0, 1.0, 1.0}}));
    EXPECT_EQ(small.masks_read(), 0u);
}

TEST(ImageCover, ManyPlacementsOfOneMaskAndAMaskPastTheBudget) {
    // A thousand placements of the mask over the text: the text is listed, the page checked.
    const std::vector<detect::PageHit> hits = covered(masked_page_pdf(1000, 512, 128));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].text, "Jane Roe");

    // A mask declared larger than the check's budget for a file of this size is not read: the mask counts as
    // painting everywhere and the page is listed as not fully checked.
    const saprel::PdfDocument doc =
        detect_scan_support::load(masked_page_pdf(3, 16, 16, "/Width 65536 /Height 65536"));
    std::vector<detect::PageHit> listed;
    std::vector<std::uint64_t> unchecked;
    detect::check_covered_text(doc, saprel::page_ids_with_fallback(doc).ids, detect::load_pii_spec(), listed,
                               unchecked);
    EXPECT_EQ(unchecked, (std::vector<std::uint64_t>{0}));
    ASSERT_EQ(listed.size(), 1u);
}

} // namespace

} // namespace detect_image_cover_test
