// The text layer and the labels as poppler sees them: pdftotext -bbox finds the recognised words at their
// boxes, pdftoppm shows no ink from the layer, and labels show as black text inside their regions only,
// on a page with a layer as well as on one without.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "redaction_core/analysis/labels.hpp"
#include "redaction_core/analysis/ocr_layer.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/writer.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_ocr_render_test {

namespace {

namespace fs = std::filesystem;
using namespace redaction_core::engine;

// Returns what the program printed, or nothing if it could not be run, did not exit normally or
// gave a nonzero code. The time limit keeps a hanging tool from blocking the tests. A caller
// cannot tell these failures apart, and a missing tool fails the test.
std::optional<std::string> run(const std::string& program, std::vector<std::string> args) {
    kivora_platform::ChildOptions options;
    options.program = program;
    options.args = std::move(args);
    options.time_limit = std::chrono::seconds(60);
    auto result = kivora_platform::run_child(options);
    if (!result || result->end != kivora_platform::ChildEnd::Exited || result->exit_code != 0)
        return std::nullopt;
    return std::string(result->stdout_bytes.begin(), result->stdout_bytes.end());
}

// Two scanned-looking pages: a light grey image over the whole page, no text.
std::string scanned_pdf() {
    // Both pages share content stream 5 and image 6, so before anything is drawn they look the
    // same.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    const std::string resources = "/Resources << /XObject << /Im0 6 0 R >> >>";
    b.add_object(3,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + resources + " >>");
    b.add_object(4,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + resources + " >>");
    // An image fills the unit square, so the matrix stretches it to the full 612 by 792 page.
    b.add_stream(5, "<< >>", "q 612 0 0 792 0 0 cm /Im0 Do Q");
    // Four by four samples of 8 bits make the 16 bytes given below. The grey value 0xE0 is 224,
    // far above the limit of 64 that the test counts as dark.
    b.add_stream(6,
                 "<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 >>",
                 std::string(16, '\xE0'));
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// Grey pixels, one byte each, stored row by row from the top of the page.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    int at(int col, int row) const { return pixels.at(static_cast<std::size_t>(row) * width + col); }
};

// Gives each test its own temporary directory for the PDFs and the rendered pages.
class LayerOracle : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kivora-ocrlayer-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir_ is
        // set only once it has succeeded.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // After a failed SetUp the path is empty and there is nothing to remove. The error code
        // overload keeps a failed removal from throwing.
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before another program opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // At 72 dots per inch one pixel is one point, so pixel positions compare directly with page
    // coordinates. The output name depends on the page alone: a second PDF overwrites the first
    // one's file, which works because the pixels are already in memory by then.
    std::optional<Raster> render(const fs::path& pdf, int page) {
        const std::string base = (dir_ / ("r" + std::to_string(page))).string();
        if (!run("pdftoppm", {"-r", "72", "-gray", "-singlefile", "-f", std::to_string(page), "-l",
                              std::to_string(page), pdf.string(), base}))
            return std::nullopt;
        std::ifstream pgm(base + ".pgm", std::ios::binary);
        std::string magic;
        Raster r;
        int maxval = 0;
        pgm >> magic >> r.width >> r.height >> maxval;
        // Exactly one white space byte separates the header from the pixels; left in place, it
        // would shift the image by one.
        pgm.get();
        r.pixels.assign(std::istreambuf_iterator<char>(pgm), {});
        // A short or overlong file is refused here, so later pixel reads match the stated size.
        if (magic != "P5" || r.pixels.size() != static_cast<std::size_t>(r.width) * r.height)
            return std::nullopt;
        return r;
    }

    fs::path dir_;
};

TEST_F(LayerOracle, WordsAreFoundAtTheirBoxesAndLabelsShowOnlyInTheirRegions) {
    const std::string original = scanned_pdf();
    // Labels and layer are drawn into this document, while the original bytes stay unchanged for
    // the comparison render.
    auto doc = saprel::load_pdf_bounded(original);
    ASSERT_TRUE(doc);
    const std::vector<saprel::ObjectId> pages{{3, 0}, {4, 0}};
    const std::vector<std::optional<PageBox>> boxes = page_boxes(*doc, pages);

    // A region with a label on each page; 50 words on the first page, clear of the region.
    const std::vector<RegionInput> regions{{"PII", 0, 300, 100, 200, 30}, {"PII", 1, 300, 100, 200, 30}};
    // Five columns and ten rows: x runs from 50 to 490 and y from 700 down to 250, well above the
    // region's top at 130. Each text is unique, which the lookup by text below depends on.
    std::vector<OcrLayerWordInput> words;
    for (int i = 0; i < 50; ++i)
        words.push_back({"word" + std::to_string(i), 50.0 + (i % 5) * 110, 700.0 - (i / 5) * 50, 70, 14});
    // Only page index 0 is listed, so the second page gets a label without a layer.
    const OcrLayerInput input{{"tesseract", "5.3.0", "eng", 60, 2.0, std::string(64, 'a'), {}},
                              {{0, true, words, std::nullopt, false}}};
    const auto layer = insert_ocr_layer(regions, boxes, 2, input);
    ASSERT_TRUE(layer) << ocr_layer_error_text(layer.error());
    ASSERT_EQ(layer->drawn_words, 50u);
    const auto size = size_label("REDACTED", 200, 30, true);
    ASSERT_TRUE(std::holds_alternative<LabelSizing::Sized>(size.value));
    const double label_size = std::get<LabelSizing::Sized>(size.value).size;
    const std::vector<PlacedLabel> labels{{"REDACTED", 0, label_size}, {"REDACTED", 1, label_size}};
    ASSERT_TRUE(draw_labels(*doc, pages, regions, labels, &*layer));
    saprel::Bytes out;
    ASSERT_TRUE(saprel::save_document(*doc, out));
    const fs::path output = write("out.pdf", std::string(out.begin(), out.end()));
    const fs::path input_path = write("in.pdf", original);

    const auto html = run("pdftotext", {"-bbox", "-f", "1", "-l", "1", output.string(), "-"});
    ASSERT_TRUE(html) << "pdftotext failed";
    std::map<std::string, std::array<double, 4>> found;
    // Each key below is six characters long, hence the fixed step to its number. The search starts
    // at the current tag, so values come from this word and not an earlier one.
    for (std::size_t at = html->find("<word "); at != std::string::npos; at = html->find("<word ", at + 1)) {
        std::array<double, 4> box{};
        const char* keys[] = {"xMin=\"", "yMin=\"", "xMax=\"", "yMax=\""};
        for (int k = 0; k < 4; ++k)
            box[k] = std::stod(html->substr(html->find(keys[k], at) + 6));
        const std::size_t open = html->find('>', at) + 1;
        found[html->substr(open, html->find("</word>", open) - open)] = box;
    }
    for (const OcrLayerWordInput& w : words) {
        const auto hit = found.find(w.text);
        ASSERT_NE(hit, found.end()) << w.text << " not extracted";
        const auto [x0, top, x1, bottom] = hit->second;
        EXPECT_NEAR(x0, w.x, 1.0) << w.text;
        EXPECT_NEAR(x1, w.x + w.width, 1.0) << w.text;
        // pdftotext measures y downwards from the top of the page, so it is turned round with the
        // page height of 792.
        EXPECT_NEAR(792 - bottom, w.y, 1.0) << w.text;
        // poppler tops a word at Helvetica's ascent (0.718 em above a baseline 0.2 em over the box's bottom),
        // so the top lies within the box, at most a tenth of the height below its upper edge.
        EXPECT_LE(792 - top, w.y + w.height + 1.0) << w.text;
        // For a word at y 700 and height 14 the expected top is about 700 + 0.918 * 14 = 712.9,
        // between the bounds 711.6 and 715.
        EXPECT_GE(792 - top, w.y + 0.9 * w.height - 1.0) << w.text;
    }
    EXPECT_EQ(found.count("REDACTED"), 1u); // the label is real text too

    // These are page numbers for pdftoppm, which count from one.
    for (const int page : {1, 2}) {
        const auto before = render(input_path, page);
        const auto after = render(output, page);
        ASSERT_TRUE(before && after) << "pdftoppm failed";
        ASSERT_EQ(before->width, after->width);
        int dark_inside = 0;
        int changed_outside = 0;
        for (int row = 0; row < after->height; ++row) {
            for (int col = 0; col < after->width; ++col) {
                // Takes the pixel's centre and flips the row, so row 0 of 792 lies at y 791.5.
                const double x = col + 0.5, y = after->height - row - 0.5;
                const bool inside = x >= 300 && x <= 500 && y >= 100 && y <= 130;
                if (inside && after->at(col, row) < 64) ++dark_inside;
                // The comparison is exact: even a faint trace of the invisible words would count
                // as a change.
                if (!inside && after->at(col, row) != before->at(col, row)) ++changed_outside;
            }
        }
        EXPECT_GT(dark_inside, 50) << "page " << page << ": the label is not visible";
        EXPECT_EQ(changed_outside, 0) << "page " << page << ": ink outside the label's region";
    }
}

} // namespace

} // namespace engine_ocr_render_test
