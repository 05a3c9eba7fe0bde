// The content rewriter against independent readers. Pages are made at test time, their content is
// rewritten with regions and written back into the file, and poppler judges the result:
// - pdftotext -bbox: no word remains inside a region, every word away from the regions is still there
//   with the same box, and the words under the regions are gone from the extracted text;
// - pdftoppm (72 dpi, grey, no anti-aliasing): pixels inside the regions are white, and on the page of
//   paths, pixels away from the regions are as they were;
// - qpdf --check accepts the rewritten file.

#include "redaction_core/content/rewrite.hpp"

#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include "platform/child_process.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/document.hpp"
#include "saprel/walks.hpp"
#include "saprel/writer.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
namespace fs = std::filesystem;
using content::Rect;

constexpr double kPageHeight = 792.0;

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

ToolRun run_tool(const std::string& program, std::vector<std::string> args) {
    kivora_platform::ChildOptions options;
    options.program = program;
    options.args = std::move(args);
    options.time_limit = std::chrono::seconds(120);
    auto result = kivora_platform::run_child(options);
    ToolRun run;
    if (!result) {
        ADD_FAILURE() << "could not run " << program;
        return run;
    }
    run.exit_code = result->end == kivora_platform::ChildEnd::Exited ? result->exit_code : -1;
    run.out.assign(result->stdout_bytes.begin(), result->stdout_bytes.end());
    run.err.assign(result->stderr_bytes.begin(), result->stderr_bytes.end());
    return run;
}

// A private folder for one test's files, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        const fs::path root = fs::path(KIVORA_BINARY_DIR) / "test-fixtures";
        fs::create_directories(root);
        std::string name = (root / "rewrite-XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr) {
            path_ = name;
        }
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) {
            fs::remove_all(path_, ec);
        }
    }
    fs::path file(const std::string& name, const std::string& bytes) const {
        const fs::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Rewritten {
    std::string pdf;
    content::RewriteOutput output;
};

// Rewrites the content of the first page (one content stream) with the regions and writes the file again.
Rewritten rewrite_first_page(const std::string& pdf, const std::vector<Rect>& boxes) {
    Rewritten result;
    auto doc = saprel::load_pdf_bounded(pdf);
    EXPECT_TRUE(doc.has_value());
    if (!doc) {
        return result;
    }
    const saprel::PageList pages = saprel::page_ids_with_fallback(*doc);
    EXPECT_FALSE(pages.ids.empty());
    if (pages.ids.empty()) {
        return result;
    }
    const saprel::ObjectId page = pages.ids.front();
    const std::vector<saprel::ObjectId> streams = saprel::page_content_ids(*doc, page);
    EXPECT_EQ(streams.size(), 1U);
    const saprel::DecodedStream decoded = saprel::decode_contents_bounded(*doc, streams);
    EXPECT_EQ(decoded.status, saprel::DecodeStatus::Complete);
    auto parsed = saprel::decode_content_strict(saprel::ByteView(decoded.bytes.data(), decoded.bytes.size()));
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) {
        return result;
    }
    const detect::LoadedFonts fonts = detect::load_page_fonts(*doc, page);
    const detect::PaintResourceContext resources = detect::load_page_resources(*doc, page);
    std::vector<content::RegionRect> regions;
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        regions.push_back(content::RegionRect{k, boxes[k]});
    }
    result.output =
        content::rewrite_content(std::move(parsed->operations), fonts.fonts, regions, false, {}, {},
                                 &resources, content::Matrix::identity(), detect::default_text_state());
    auto encoded = saprel::encode_content(saprel::PdfContent{result.output.operations});
    EXPECT_TRUE(encoded.has_value());
    if (!encoded) {
        return result;
    }
    saprel::replace_stream_content(*doc, streams.front(), *encoded);
    saprel::Bytes out;
    EXPECT_TRUE(saprel::save_document(*doc, out).has_value());
    result.pdf.assign(out.begin(), out.end());
    return result;
}

// --- pdftoppm --------------------------------------------------------------------------------------

struct Gray {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Gray render(const ScratchDir& dir, const std::string& name, const std::string& pdf) {
    const fs::path in = dir.file(name + ".pdf", pdf);
    const fs::path prefix = dir.path() / name;
    const ToolRun run = run_tool("pdftoppm", {"-r", "72", "-gray", "-aa", "no", "-aaVector", "no",
                                              "-singlefile", in.string(), prefix.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::ifstream file(prefix.string() + ".pgm", std::ios::binary);
    std::string magic;
    Gray g;
    int maxval = 0;
    file >> magic >> g.width >> g.height >> maxval;
    file.get();
    EXPECT_EQ(magic, "P5");
    g.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
    file.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
    return g;
}

// Whether `value` occurs in the 3 x 3 neighbourhood of (x, y). The rasteriser may place the edge of a
// path one pixel differently when the path is written as separate pieces (its thin-line and rectangle
// adjustments apply per path), so a pixel counts as changed only when its old value is found nowhere
// next to it in the new image, or its new value nowhere next to it in the old one.
bool near_value(const Gray& image, int x, int y, int value) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx;
            const int ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < image.width && ny < image.height && image.at(nx, ny) == value) {
                return true;
            }
        }
    }
    return false;
}

// The PDF-space box of pixel (x, y).
Rect pixel_box(int x, int y) {
    return Rect{static_cast<double>(x), kPageHeight - y - 1, static_cast<double>(x + 1), kPageHeight - y};
}

// --- pdftotext -------------------------------------------------------------------------------------

struct Word {
    std::string text;
    Rect box; // PDF coordinates
};

std::string unescape_xml(std::string s) {
    const std::vector<std::pair<std::string, std::string>> entities = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
            s.replace(at, from.size(), to);
        }
    }
    return s;
}

std::vector<Word> words_of(const fs::path& pdf) {
    const ToolRun run = run_tool("pdftotext", {"-bbox", pdf.string(), "-"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    static const std::regex word_re(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    std::vector<Word> words;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), word_re);
         it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const double x0 = std::stod(m[1]);
        const double top = std::stod(m[2]);
        const double x1 = std::stod(m[3]);
        const double bottom = std::stod(m[4]);
        words.push_back(Word{unescape_xml(m[5]), Rect{x0, kPageHeight - bottom, x1, kPageHeight - top}});
    }
    return words;
}

Rect inset(const Rect& r, double by) {
    return Rect{r.x0 + by, r.y0 + by, r.x1 - by, r.y1 - by};
}
Rect outset(const Rect& r, double by) {
    return inset(r, -by);
}

// The region over a word: its pdftotext box.
Rect region_over(const std::vector<Word>& words, const std::string& text) {
    for (const Word& w : words) {
        if (w.text == text) {
            return w.box;
        }
    }
    ADD_FAILURE() << "no word " << text;
    return Rect{};
}

// Checks a rewritten text page against its original: no word inside a region, every word away from the
// regions unchanged, the target words gone; the operations listed as kept have exactly the reasons given.
void check_text_removal(const std::string& original_pdf, const std::vector<std::string>& targets,
                        const std::vector<content::KeptReason>& kept_reasons = {}) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<Word> before = words_of(dir.file("before.pdf", original_pdf));
    std::vector<Rect> regions;
    for (const std::string& t : targets) {
        regions.push_back(region_over(before, t));
    }
    const Rewritten rewritten = rewrite_first_page(original_pdf, regions);
    ASSERT_FALSE(rewritten.pdf.empty());
    EXPECT_TRUE(rewritten.output.changed);
    std::vector<content::KeptReason> reasons;
    for (const content::KeptOperation& kept : rewritten.output.kept_under_region) {
        reasons.push_back(kept.reason);
    }
    EXPECT_EQ(reasons, kept_reasons);
    const fs::path after_path = dir.file("after.pdf", rewritten.pdf);
    const ToolRun check = run_tool("qpdf", {"--check", after_path.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const std::vector<Word> after = words_of(after_path);

    for (const Word& w : after) {
        for (const Rect& r : regions) {
            EXPECT_FALSE(content::rects_intersect(w.box, inset(r, 0.5)))
                << "word '" << w.text << "' remains inside a region";
        }
        for (const std::string& t : targets) {
            EXPECT_EQ(w.text.find(t), std::string::npos) << "'" << t << "' remains in '" << w.text << "'";
        }
    }
    for (const Word& w : before) {
        const bool near_region = std::any_of(regions.begin(), regions.end(), [&](const Rect& r) {
            return content::rects_intersect(w.box, outset(r, 0.5));
        });
        if (near_region) {
            continue;
        }
        const bool kept = std::any_of(after.begin(), after.end(), [&](const Word& a) {
            return a.text == w.text && std::abs(a.box.x0 - w.box.x0) < 0.01 &&
                   std::abs(a.box.x1 - w.box.x1) < 0.01 && std::abs(a.box.y0 - w.box.y0) < 0.01 &&
                   std::abs(a.box.y1 - w.box.y1) < 0.01;
        });
        EXPECT_TRUE(kept) << "word '" << w.text << "' moved or vanished";
    }
    // Nothing is drawn inside the regions any more.
    auto inked_in_regions = [&](const Gray& image) {
        int inked = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const Rect px = pixel_box(x, y);
                for (const Rect& r : regions) {
                    if (content::rects_intersect(px, inset(r, 1.0)) && image.at(x, y) != 255) {
                        ++inked;
                    }
                }
            }
        }
        return inked;
    };
    EXPECT_GT(inked_in_regions(render(dir, "before", original_pdf)), 0);
    EXPECT_EQ(inked_in_regions(render(dir, "after", rewritten.pdf)), 0) << "pixels inked inside the regions";
    // The removed glyphs spell the targets.
    std::string removed;
    for (const auto& g : rewritten.output.removed_glyphs) {
        removed += g.text.value_or("?");
    }
    for (const std::string& t : targets) {
        EXPECT_NE(removed.find(t), std::string::npos) << removed;
    }
}

TEST(RewritePdf, TextShowsOfEveryKindLoseTheWordsUnderRegions) {
    const std::string page =
        "BT /F1 12 Tf 72 700 Td (Alpha SECRET Bravo) Tj ET\n"
        "BT /F1 12 Tf 72 660 Td [(Charlie ) -250 (HIDDEN) 120 ( Delta)] TJ ET\n"
        "BT /F1 12 Tf 14 TL 72 630 Td (Echo) Tj (Foxtrot PRIVATE Golf) ' ET\n"
        "BT /F1 12 Tf 16 TL 72 570 Td 2 1 (Hotel CLASSIFIED India) \" ET\n"
        "BT /F1 12 Tf 0 1 -1 0 500 300 Tm (Juliet REDACT Kilo) Tj ET\n"
        "q 1 0 0 1 0 -100 cm BT /F1 12 Tf 72 400 Td <4C696D61204D41534B4544204D696B65> Tj ET Q\n"
        "BT /F1 12 Tf 72 200 Td (Nothing here) Tj ET";
    check_text_removal(kivora_testing::one_page_pdf(page),
                       {"SECRET", "HIDDEN", "PRIVATE", "CLASSIFIED", "REDACT", "MASKED"});
}

// A composite font (Identity-H, two-byte codes, widths from /W, text from a ToUnicode map).
std::string type0_pdf(const std::string& content) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F2 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4, "<< /Type /Font /Subtype /Type0 /BaseFont /TestCID /Encoding /Identity-H "
                    "/DescendantFonts [6 0 R] /ToUnicode 7 0 R >>");
    b.add_stream(5, "<< >>", content);
    b.add_object(6, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TestCID /CIDSystemInfo << /Registry "
                    "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R "
                    "/W [1 [500 600 700 250]] /DW 1000 >>");
    b.add_stream(7, "<< >>",
                 "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test def\n"
                 "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                 "4 beginbfchar <0001> <0041> <0002> <0042> <0003> <0043> <0004> <0020> endbfchar\n"
                 "endcmap CMapName currentdict /CMap defineresource pop end end");
    b.add_object(8, "<< /Type /FontDescriptor /FontName /TestCID /Flags 4 /FontBBox [0 -200 1000 900] "
                    "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

TEST(RewritePdf, CompositeFontGlyphsAreRemovedByCode) {
    const std::string page = "BT /F2 20 Tf 72 600 Td <00010002000300040003000200010004000100010001> Tj ET\n"
                             "BT /F2 20 Tf 72 500 Td [<000200020002> -500 <0004000300030003>] TJ ET";
    check_text_removal(type0_pdf(page), {"CBA", "CCC"});
}

TEST(RewritePdf, PaintInsideRegionsIsGoneAndOutsideUnchanged) {
    // Region edges sit 0.05 inside whole points, so the grown fill regions fall on pixel edges.
    const std::string page = "0 0 1 rg 100 100 200 100 re f\n"                  // cut into left and right
                             "0 g 100 300 50 50 re 200 300 50 50 re f\n"        // two rectangles, one path
                             "q 2 0 0 2 0 0 cm 0.5 g 200 100 40 40 re f Q\n"    // scaled user space
                             "1 J 1 j 1 M 1 0 0 RG 4 w 100 500 m 500 500 l S\n" // thick horizontal line
                             "3 w 100 550 m 300 700 l S\n"                      // diagonal line
                             "0 0 1 RG 2 w 400 550 100 100 re S\n"              // stroked rectangle
                             "0 g 2 w 50 700 m 150 750 l 250 700 l h S\n"       // closed triangle
                             "0 1 0 rg 0 0 1 RG 350 250 100 60 re B\n";         // fill and stroke
    const std::vector<Rect> regions = {{150.05, 80.05, 199.95, 229.95},  {120.05, 320.05, 219.95, 339.95},
                                       {430.05, 230.05, 499.95, 299.95}, {250.05, 480.05, 299.95, 519.95},
                                       {180.05, 600.05, 219.95, 639.95}, {450.05, 500.05, 549.95, 599.95},
                                       {90.05, 720.05, 109.95, 739.95},  {380.05, 200.05, 419.95, 279.95}};
    const std::string original = kivora_testing::one_page_pdf(page);
    const Rewritten rewritten = rewrite_first_page(original, regions);
    ASSERT_FALSE(rewritten.pdf.empty());
    EXPECT_TRUE(rewritten.output.kept_under_region.empty());
    EXPECT_FALSE(rewritten.output.cut_limit_reached);

    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const ToolRun check = run_tool("qpdf", {"--check", dir.file("after.pdf", rewritten.pdf).string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const Gray before = render(dir, "before", original);
    const Gray after = render(dir, "after", rewritten.pdf);
    ASSERT_EQ(before.width, after.width);
    ASSERT_EQ(before.height, after.height);

    // Largest stroke outset on the page (width 4, miter limit 1): sqrt(2) * 4 * 0.5.
    const double band = 2.0 * std::sqrt(2.0) + 2.0;
    int painted_before = 0;
    int outside_checked = 0;
    std::vector<std::string> problems;
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            const Rect px = pixel_box(x, y);
            const bool inside = std::any_of(regions.begin(), regions.end(), [&](const Rect& r) {
                return content::rects_intersect(px, inset(r, 0.5));
            });
            const bool near = std::any_of(regions.begin(), regions.end(), [&](const Rect& r) {
                return content::rects_intersect(px, outset(r, band));
            });
            if (inside) {
                painted_before += before.at(x, y) != 255 ? 1 : 0;
                if (after.at(x, y) != 255 && problems.size() < 20) {
                    problems.push_back("paint left inside a region at pixel " + std::to_string(x) + "," +
                                       std::to_string(y));
                }
            } else if (!near) {
                ++outside_checked;
                const bool changed =
                    !near_value(after, x, y, before.at(x, y)) || !near_value(before, x, y, after.at(x, y));
                if (changed && problems.size() < 20) {
                    problems.push_back("pixel " + std::to_string(x) + "," + std::to_string(y) +
                                       " changed from " + std::to_string(before.at(x, y)) + " to " +
                                       std::to_string(after.at(x, y)));
                }
            }
        }
    }
    EXPECT_GT(painted_before, 1000); // the regions did hold paint
    EXPECT_GT(outside_checked, 100000);
    for (const std::string& p : problems) {
        ADD_FAILURE() << p;
    }
}

} // namespace

namespace {

// Text state that changes spacing, scale, rise and orientation: the glyph boxes must follow all of it.
TEST(RewritePdf, TextStateOperatorsAreFollowed) {
    struct Case {
        std::string page;
        std::string target;
        std::vector<content::KeptReason> kept_reasons{};
    };
    const std::vector<Case> cases = {
        {"BT /F1 12 Tf 60 Tz 3 Tc 72 700 Td (Alpha SECRET Bravo) Tj ET", "SECRET"},
        {"BT /F1 12 Tf 9 Tw 72 660 Td (Charlie HIDDEN Delta) Tj ET", "HIDDEN"},
        {"BT /F1 12 Tf 7 Ts 72 620 Td (Echo PRIVATE Golf) Tj ET", "PRIVATE"},
        {"BT /F1 12 Tf 1 0 0.6 1 72 580 Tm (Hotel          SKEWED          India) Tj ET", "SKEWED"},
        {"BT /F1 -12 Tf -1 0 0 -1 300 540 Tm (Juliet NEGATIVE Kilo) Tj ET", "NEGATIVE"},
        {"BT /F1 12 Tf 72 500 Td [(Lima) -3000 (FARAWAY) 2000 ( Mike)] TJ ET", "FARAWAY"},
        {"BT /F1 12 Tf 72 460 Td q 2 0 0 2 0 0 cm Q (November SAVED Oscar) Tj ET", "SAVED"},
        // Rewritten as any other show, and listed: the outline may reach past the glyph boxes.
        {"BT /F1 12 Tf 2 Tr 72 420 Td (Papa OUTLINED Quebec) Tj ET",
         "OUTLINED",
         {content::KeptReason::StrokedTextShow}},
        {"BT /F1 12 Tf 130 Tz 72 380 Td (Romeo WIDE Sierra) Tj", "WIDE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        check_text_removal(kivora_testing::one_page_pdf(c.page), {c.target}, c.kept_reasons);
    }
}

} // namespace

namespace {

// A simple font with its own /Widths (Helvetica drawn, one width per code): no ink extents are known.
std::string widths_font_pdf(const std::string& content) {
    std::string widths;
    for (int c = 32; c <= 126; ++c) {
        widths += c == 'W' ? "944 " : c == 'm' ? "833 " : "556 "; // poppler scales by the width of m
    }
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F3 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
                    "/Widths [" +
                        widths + "] /Encoding /WinAnsiEncoding >>");
    b.add_stream(5, "<< >>", content);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// Whether the region still holds ink after the rewrite while no kept operation accounts for it. The region
// must hold ink before.
void check_ink_removed(const std::string& original, const Rect& region) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    auto inked = [&](const Gray& image) {
        int n = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                if (content::rects_intersect(pixel_box(x, y), inset(region, 0.5)) && image.at(x, y) != 255) {
                    ++n;
                }
            }
        }
        return n;
    };
    ASSERT_GT(inked(render(dir, "before", original)), 0) << "the region holds no ink to begin with";
    const Rewritten rewritten = rewrite_first_page(original, {region});
    ASSERT_FALSE(rewritten.pdf.empty());
    if (rewritten.output.kept_under_region.empty()) {
        EXPECT_EQ(inked(render(dir, "after", rewritten.pdf)), 0) << "ink left inside the region";
    }
}

// Regions placed on the ink that pdftoppm draws (not on any text box): after the rewrite, either nothing
// is inked inside a region any more, or the operation that inks it is listed as kept.
TEST(RewritePdf, InkUnderRegionIsRemovedOrListed) {
    struct Case {
        std::string page;
        Rect region;
        bool standard_font = false; // /F1 with the built-in metrics (ink extents known) instead of /F3
    };
    // W is 944/1000 em wide (22.656 at size 24). Regions cover only the part of a W away from its pen.
    const std::vector<Case> cases = {
        // Negative character spacing: each W is drawn wider than the pen moves.
        {"BT /F3 24 Tf -10 Tc 100 600 Td (WWWWWW) Tj ET", Rect{180.0, 598.0, 185.0, 612.0}},
        // Negative font size with positive spacing: drawn turned half round, to the left of the pen.
        {"BT /F3 -24 Tf 10 Tc 300 600 Td (WWWWWW) Tj ET", Rect{215.0, 585.0, 220.0, 598.0}},
        // Mirrored by a negative horizontal scale.
        {"BT /F3 24 Tf -100 Tz -10 Tc 300 600 Td (WWWWWW) Tj ET", Rect{215.0, 602.0, 220.0, 612.0}},
        // The same two with ink extents from the standard font metrics.
        {"BT /F1 -24 Tf 10 Tc 300 600 Td (WWWWWW) Tj ET", Rect{215.0, 585.0, 220.0, 598.0}, true},
        {"BT /F1 24 Tf -100 Tz -10 Tc 300 600 Td (WWWWWW) Tj ET", Rect{215.0, 602.0, 220.0, 612.0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        check_ink_removed(c.standard_font ? kivora_testing::one_page_pdf(c.page) : widths_font_pdf(c.page),
                          c.region);
    }
}

// Vertical writing (Identity-V): the glyphs run down the page from the pen, but the layout places them
// along a horizontal line, so a region over the column misses every glyph box. Such a show must be listed.
TEST(RewritePdf, VerticalWritingUnderRegionIsRemovedOrListed) {
    std::string pdf = type0_pdf("BT /F2 20 Tf 300 600 Td <00240025002600240025002600240025> Tj ET");
    const std::string from = "/Identity-H";
    pdf.replace(pdf.find(from), from.size(), "/Identity-V");
    check_ink_removed(pdf, Rect{285.0, 460.0, 315.0, 540.0});
}

} // namespace

namespace {

// A thick outline (stroking render mode) reaches past the glyph box by half the line width, which the
// layout does not know: the show must be listed.
TEST(RewritePdf, InkBeyondTheGlyphBoxIsRemovedOrListed) {
    check_ink_removed(widths_font_pdf("BT /F3 24 Tf 1 Tr 16 w 100 600 Td (WWW) Tj ET"),
                      Rect{93.0, 603.0, 98.5, 612.0});
}

// A Type 3 glyph may draw well above 0.9 em, which the glyph box does not cover: the show must be listed.
TEST(RewritePdf, Type3InkAboveTheGlyphBoxIsRemovedOrListed) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /T3 4 0 R >> >> /Contents 5 0 R >>");
    b.add_object(4,
                 "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 2000] /FontMatrix [0.001 0 0 0.001 0 0] "
                 "/CharProcs << /tall 6 0 R >> /Encoding << /Differences [97 /tall] >> "
                 "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources << >> >>");
    b.add_stream(5, "<< >>", "BT /T3 20 Tf 100 600 Td (aaa) Tj ET");
    b.add_stream(6, "<< >>", "1000 0 0 0 1000 2000 d1 0 0 1000 2000 re f");
    b.end_xref_table("<< /Root 1 0 R >>");
    check_ink_removed(b.bytes(), Rect{102.0, 625.0, 118.0, 637.0});
}

} // namespace
