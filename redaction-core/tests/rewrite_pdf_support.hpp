#pragma once
// Helpers of the tests that rewrite pages and let poppler judge the result: rewriting the first page of a
// file under regions, rendering with pdftoppm, reading words with pdftotext -bbox, and the checks built on
// them (no word or ink left inside a region unless the rewriter lists the operation that draws it).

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

namespace rewrite_pdf {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
namespace fs = std::filesystem;
using content::Rect;

inline constexpr double kPageHeight = 792.0;

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

inline ToolRun run_tool(const std::string& program, std::vector<std::string> args) {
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
inline Rewritten rewrite_first_page(const std::string& pdf, const std::vector<Rect>& boxes) {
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
    result.output = content::rewrite_content(std::move(parsed->operations), fonts.fonts, regions,
                                             {.paint_context = &resources});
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

// A binary grey map (P5, one byte a sample).
inline Gray read_pgm(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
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

inline Gray render(const ScratchDir& dir, const std::string& name, const std::string& pdf) {
    const fs::path in = dir.file(name + ".pdf", pdf);
    const fs::path prefix = dir.path() / name;
    const ToolRun run = run_tool("pdftoppm", {"-r", "72", "-gray", "-aa", "no", "-aaVector", "no",
                                              "-singlefile", in.string(), prefix.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_pgm(prefix.string() + ".pgm");
}

// Whether `value` occurs in the 3 x 3 neighbourhood of (x, y). The rasteriser may place the edge of a
// path one pixel differently when the path is written as separate pieces (its thin-line and rectangle
// adjustments apply per path), so a pixel counts as changed only when its old value is found nowhere
// next to it in the new image, or its new value nowhere next to it in the old one.
inline bool near_value(const Gray& image, int x, int y, int value) {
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
inline Rect pixel_box(int x, int y) {
    return Rect{static_cast<double>(x), kPageHeight - y - 1, static_cast<double>(x + 1), kPageHeight - y};
}

// The PDF-space box of pixel (x, y) of a drawing at `pixel` points a pixel.
inline Rect pixel_box(int x, int y, double pixel) {
    return Rect{x * pixel, kPageHeight - (y + 1) * pixel, (x + 1) * pixel, kPageHeight - y * pixel};
}

// Inked pixels that lie wholly outside every box, and where the first of them lies.
struct Outside {
    int count = 0;
    std::string first;
};

inline Outside ink_outside(const Gray& image, const std::vector<Rect>& boxes, double pixel) {
    Outside outside;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y) == 255) continue;
            const Rect px = pixel_box(x, y, pixel);
            // Without anti-aliasing a rasteriser inks every pixel an edge passes through: a pixel next to
            // a box's edge is the box's.
            const Rect near{px.x0 - pixel, px.y0 - pixel, px.x1 + pixel, px.y1 + pixel};
            if (std::any_of(boxes.begin(), boxes.end(),
                            [&](const Rect& b) { return content::rects_intersect(near, b); }))
                continue;
            if (outside.count++ == 0) {
                std::ostringstream at;
                at << "pixel " << px.x0 << " " << px.y0 << " " << px.x1 << " " << px.y1;
                outside.first = at.str();
            }
        }
    }
    return outside;
}

// Inked pixels that lie wholly inside the region.
inline int ink_inside(const Gray& image, const Rect& region, double pixel) {
    int inside = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Rect px = pixel_box(x, y, pixel);
            if (image.at(x, y) != 255 && px.x0 >= region.x0 && px.x1 <= region.x1 && px.y0 >= region.y0 &&
                px.y1 <= region.y1)
                ++inside;
        }
    }
    return inside;
}

// The removal box of every glyph shown on the first page, as the layout computes it.
inline std::vector<Rect> glyph_ink_boxes(const std::string& pdf) {
    std::vector<Rect> boxes;
    auto doc = saprel::load_pdf_bounded(pdf);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return boxes;
    const saprel::ObjectId page = saprel::page_ids_with_fallback(*doc).ids.front();
    const saprel::DecodedStream decoded =
        saprel::decode_contents_bounded(*doc, saprel::page_content_ids(*doc, page));
    auto parsed = saprel::decode_content_strict(saprel::ByteView(decoded.bytes.data(), decoded.bytes.size()));
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) return boxes;
    const detect::LoadedFonts fonts = detect::load_page_fonts(*doc, page);
    const detect::DefaultTextWalk walk = detect::walk_text_default(parsed->operations, fonts.fonts);
    for (const content::TextShow& s : walk.shows) {
        for (const content::Glyph& g : s.glyphs) {
            if (const content::ShownGlyph* shown = g.shown()) boxes.push_back(shown->ink_box);
        }
    }
    return boxes;
}

// --- pdftotext -------------------------------------------------------------------------------------

struct Word {
    std::string text;
    Rect box; // PDF coordinates
};

inline std::string unescape_xml(std::string s) {
    const std::vector<std::pair<std::string, std::string>> entities = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
            s.replace(at, from.size(), to);
        }
    }
    return s;
}

inline std::vector<Word> words_of(const fs::path& pdf) {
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

inline Rect inset(const Rect& r, double by) {
    return Rect{r.x0 + by, r.y0 + by, r.x1 - by, r.y1 - by};
}
inline Rect outset(const Rect& r, double by) {
    return inset(r, -by);
}

// The region over a word: its pdftotext box.
inline Rect region_over(const std::vector<Word>& words, const std::string& text) {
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
inline void check_text_removal(const std::string& original_pdf, const std::vector<std::string>& targets,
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

// A composite font (Identity-H, two-byte codes, widths from /W, text from a ToUnicode map).
inline std::string type0_pdf(const std::string& content) {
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
    // The font is known only by its /FontBBox and, as it is not embedded, by what a substitute may draw;
    // every glyph may fill that box sideways too.
    b.add_object(8, "<< /Type /FontDescriptor /FontName /TestCID /Flags 4 /FontBBox [0 -200 700 900] "
                    "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// A simple font with its own /Widths (Helvetica drawn, one width per code): no ink extents are known.
inline std::string widths_font_pdf(const std::string& content) {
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

// A page with /F1 (Helvetica) and the given further resource entries and objects (numbered from 6).
inline std::string page_pdf(const std::string& content, const std::string& resources,
                     const std::vector<std::string>& objects = {}, const std::string& pages_resources = {}) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pages_resources + " >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F1 4 0 R >> " +
                        resources + " >> /Contents 5 0 R >>");
    b.add_object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.add_stream(5, "<< >>", content);
    int number = 6;
    for (const std::string& object : objects) {
        const std::size_t split = object.find("stream:");
        if (split != std::string::npos) {
            b.add_stream(number++, object.substr(0, split), object.substr(split + 7));
        } else {
            b.add_object(number++, object);
        }
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// MuPDF's drawing of the first page at 72 dpi in grey, without anti-aliasing.
inline Gray render_mupdf(const ScratchDir& dir, const std::string& name, const std::string& pdf) {
    const fs::path in = dir.file(name + ".pdf", pdf);
    const fs::path out = dir.path() / (name + "-mupdf.pgm");
    const ToolRun run =
        run_tool("mutool", {"draw", "-q", "-A", "0", "-r", "72", "-c", "gray", "-o", out.string(), in.string(), "1"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_pgm(out);
}

// The first page drawn in grey without anti-aliasing at `dpi`, by MuPDF or by poppler, with fontconfig
// reading only `fonts_conf` (an empty path lets it read no configuration, so only embedded fonts and the
// renderer's own faces draw).
inline Gray draw_grey(const ScratchDir& dir, const std::string& name, const fs::path& pdf, bool mupdf,
                      const std::string& fonts_conf, int dpi) {
    kivora_platform::ChildOptions options;
    std::string out;
    const std::string resolution = std::to_string(dpi);
    if (mupdf) {
        out = (dir.path() / (name + "-mupdf.pgm")).string();
        options.program = "mutool";
        options.args = {"draw", "-q", "-A", "0", "-r", resolution, "-c", "gray", "-o", out, pdf.string(), "1"};
    } else {
        const std::string prefix = (dir.path() / name).string();
        out = prefix + ".pgm";
        options.program = "pdftoppm";
        options.args = {"-r", resolution, "-gray", "-aa", "no", "-aaVector", "no", "-singlefile", pdf.string(),
                        prefix};
    }
    std::vector<std::string> environment = kivora_platform::minimal_child_environment();
    environment.push_back("FONTCONFIG_FILE=" + (fonts_conf.empty() ? std::string("/dev/null") : fonts_conf));
    options.environment = environment;
    options.time_limit = std::chrono::seconds(120);
    const auto run = kivora_platform::run_child(options);
    EXPECT_TRUE(run && run->end == kivora_platform::ChildEnd::Exited && run->exit_code == 0) << options.program;
    return read_pgm(out);
}

// Pixels not white inside the region (shrunk by half a point) of a page drawing.
inline int ink_in_region(const Gray& image, const Rect& region) {
    int n = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (content::rects_intersect(pixel_box(x, y), inset(region, 0.5)) && image.at(x, y) != 255) {
                ++n;
            }
        }
    }
    return n;
}

// check_ink_removed judged by poppler and MuPDF both: the region holds ink in at least one of their
// drawings before, and after the rewrite neither draws there unless an operation is listed as kept.
// The rewrite is returned for further checks.
inline Rewritten check_ink_removed_by_both(const std::string& original, const Rect& region) {
    ScratchDir dir;
    EXPECT_FALSE(dir.path().empty());
    const int poppler_before = ink_in_region(render(dir, "before", original), region);
    const int mupdf_before = ink_in_region(render_mupdf(dir, "before", original), region);
    EXPECT_GT(poppler_before + mupdf_before, 0) << "the region holds no ink to begin with";
    Rewritten rewritten = rewrite_first_page(original, {region});
    EXPECT_FALSE(rewritten.pdf.empty());
    if (!rewritten.pdf.empty() && rewritten.output.kept_under_region.empty()) {
        EXPECT_EQ(ink_in_region(render(dir, "after", rewritten.pdf), region), 0) << "poppler draws inside";
        EXPECT_EQ(ink_in_region(render_mupdf(dir, "after", rewritten.pdf), region), 0) << "MuPDF draws inside";
    }
    return rewritten;
}

// Whether the region still holds ink after the rewrite while no kept operation accounts for it. The region
// must hold ink before.
inline void check_ink_removed(const std::string& original, const Rect& region) {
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
} // namespace rewrite_pdf
