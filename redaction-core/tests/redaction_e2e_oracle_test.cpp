// The whole redaction, judged from outside: files made at test time (hand-built pages, qpdf rewrites of
// them, LibreOffice documents) are redacted through `probe redact` under regions over chosen words, then
// poppler, MuPDF and qpdf look at the output:
// - no chosen word, and nothing else, is extracted inside a region by `pdftotext -bbox`, by
//   `mutool draw -F stext` or by PyMuPDF, and the chosen words are gone from the page text of all three;
// - every pixel of a region rendered by `pdftoppm` carries the expected fill (white paper, or black where a
//   box is drawn or image pixels were cleared), and the same region held something else before;
// - a raw search of `qpdf --qdf --object-streams=disable` of the output finds no removed word and none of
//   the case's other secrets (metadata, field values, bookmark titles, earlier revisions), each of which the
//   same search finds in the input;
// - every word that lies away from the regions is still extracted at its box;
// - the output passes `qpdf --check`, and the redaction leaves no working folder behind.
// A case the engine flags or refuses says so in its row, and the row asserts exactly that.
//
// Coordinates: regions are in PDF user space. pdftotext and pdftoppm show the media box and mutool the crop
// box, both turned by /Rotate; PyMuPDF shows the unrotated crop box. Every tool's boxes are turned back
// into user space with the page's boxes and rotation as pdfinfo reads them.

#include "font_fixtures.hpp"
#include "image_test_support.hpp"
#include "pdftotext_oracle.hpp"
#include "render_oracle.hpp"
#include "rewrite_pdf_support.hpp"

#include "base/json.hpp"
#include "platform/child_process.hpp"
#include "redaction_core/font/truetype_tables.hpp"
#include "testing/bytes.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace redaction_e2e_oracle_test {

namespace {

namespace fs = std::filesystem;
namespace content = redaction_core::content;
using content::Rect;
using rewrite_pdf::inset;
using rewrite_pdf::outset;
using rewrite_pdf::ScratchDir;
using rewrite_pdf::ToolRun;

const char* const kPython = "/usr/bin/python3"; // Debian's interpreter, the one python3-fitz installs into

using kivora_testing::read_file;

ToolRun tool(const std::string& program, std::vector<std::string> args) {
    return rewrite_pdf::run_tool(program, std::move(args));
}

// --- page geometry ---------------------------------------------------------------------------------

struct PageGeometry {
    Rect media;
    Rect crop;
    int rotation = 0; // degrees clockwise: 0, 90, 180 or 270
};

// The boxes and rotation of every page, as poppler's pdfinfo reads them.
std::vector<PageGeometry> read_geometry(const fs::path& pdf) {
    const ToolRun run = tool("pdfinfo", {"-box", "-f", "1", "-l", "100000", pdf.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<PageGeometry> pages;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string page_word;
        std::size_t number = 0;
        std::string key;
        if (!(words >> page_word >> number >> key) || page_word != "Page" || number == 0) continue;
        if (pages.size() < number) pages.resize(number);
        PageGeometry& g = pages[number - 1];
        if (key == "rot:") {
            words >> g.rotation;
            g.rotation = ((g.rotation % 360) + 360) % 360;
        } else if (key == "MediaBox:") {
            words >> g.media.x0 >> g.media.y0 >> g.media.x1 >> g.media.y1;
        } else if (key == "CropBox:") {
            words >> g.crop.x0 >> g.crop.y0 >> g.crop.x1 >> g.crop.y1;
        }
    }
    return pages;
}

// A point of a viewer's page (origin top left, y down, the page turned by its rotation, `box` being the
// page box the viewer shows) in user space.
std::pair<double, double> viewer_to_user(double X, double Y, const Rect& box, int rotation) {
    switch (rotation) {
    case 90:
        return {box.x0 + Y, box.y0 + X};
    case 180:
        return {box.x1 - X, box.y0 + Y};
    case 270:
        return {box.x1 - Y, box.y1 - X};
    default:
        return {box.x0 + X, box.y1 - Y};
    }
}

Rect viewer_rect_to_user(const Rect& viewer, const Rect& box, int rotation) {
    const auto [ax, ay] = viewer_to_user(viewer.x0, viewer.y0, box, rotation);
    const auto [bx, by] = viewer_to_user(viewer.x1, viewer.y1, box, rotation);
    return Rect{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// The inverse: a user-space box on a viewer's page.
Rect user_rect_to_viewer(const Rect& user, const Rect& box, int rotation) {
    auto one = [&](double x, double y) -> std::pair<double, double> {
        switch (rotation) {
        case 90:
            return {y - box.y0, x - box.x0};
        case 180:
            return {box.x1 - x, y - box.y0};
        case 270:
            return {box.y1 - y, box.x1 - x};
        default:
            return {x - box.x0, box.y1 - y};
        }
    };
    const auto [ax, ay] = one(user.x0, user.y0);
    const auto [bx, by] = one(user.x1, user.y1);
    return Rect{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// --- the three text extractors ---------------------------------------------------------------------

struct Glyphs {
    std::string text; // one word (pdftotext) or one character (MuPDF)
    Rect box;         // user space
};
using PageGlyphs = std::vector<std::vector<Glyphs>>;

// The glyphs of a tool's XML output, one element a line: every line holding `element` is read by `read`
// with the geometry of its page (pages open with a "<page " line); lines it answers nothing for are passed.
template <class Read>
PageGlyphs per_page(const ToolRun& run, const std::vector<PageGeometry>& geometry, const std::string& element,
                    Read read) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    PageGlyphs pages;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("<page ") != std::string::npos) {
            pages.emplace_back();
        } else if (line.find(element) != std::string::npos && !pages.empty() &&
                   pages.size() <= geometry.size()) {
            if (std::optional<Glyphs> g = read(line, geometry[pages.size() - 1])) pages.back().push_back(*g);
        }
    }
    return pages;
}

// pdftotext -bbox: words of every page.
PageGlyphs poppler_words(const fs::path& pdf, const std::vector<PageGeometry>& geometry) {
    return per_page(
        tool("pdftotext", {"-bbox", "-enc", "UTF-8", pdf.string(), "-"}), geometry, "<word ",
        [](const std::string& line, const PageGeometry& g) -> std::optional<Glyphs> {
            const std::size_t open_end = line.find("\">");
            const std::size_t close = line.rfind("</word>");
            if (open_end == std::string::npos || close == std::string::npos) return std::nullopt;
            const Rect viewer{kivora_oracle::attribute(line, "xMin"), kivora_oracle::attribute(line, "yMin"),
                              kivora_oracle::attribute(line, "xMax"), kivora_oracle::attribute(line, "yMax")};
            return Glyphs{kivora_oracle::unescape_xml(line.substr(open_end + 2, close - open_end - 2)),
                          viewer_rect_to_user(viewer, g.media, g.rotation)};
        });
}

// The text of attribute `name="..."` of an element line.
std::string text_attribute(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    const std::size_t end = line.find('"', at + key.size());
    return kivora_oracle::unescape_xml(line.substr(at + key.size(), end - at - key.size()));
}

// mutool draw -F stext (annotations drawn, as a viewer shows them): characters of every page.
PageGlyphs mupdf_chars(const fs::path& pdf, const std::vector<PageGeometry>& geometry) {
    return per_page(
        tool("mutool", {"draw", "-q", "-F", "stext", "-o", "-", pdf.string()}), geometry, "<char ",
        [](const std::string& line, const PageGeometry& g) -> std::optional<Glyphs> {
            std::istringstream quad(text_attribute(line, "quad"));
            Rect viewer = Rect::empty();
            for (double x, y; quad >> x >> y;) {
                viewer = Rect{std::min(viewer.x0, x), std::min(viewer.y0, y), std::max(viewer.x1, x),
                              std::max(viewer.y1, y)};
            }
            return Glyphs{text_attribute(line, "c"), viewer_rect_to_user(viewer, g.crop, g.rotation)};
        });
}

// PyMuPDF: characters and image placements of every page, in user space (the page is turned upright in
// memory first, so that the inverse of its transformation matrix leads back to user space).
const char* const kPyMuPdfScript = R"py(
import json, sys
import fitz
doc = fitz.open(sys.argv[1])
pages = []
for page in doc:
    page.set_rotation(0)
    back = ~page.transformation_matrix
    chars = []
    for block in page.get_text("rawdict")["blocks"]:
        for line in block.get("lines", []):
            for span in line["spans"]:
                for c in span["chars"]:
                    r = fitz.Rect(c["bbox"]) * back
                    chars.append([c["c"], r.x0, r.y0, r.x1, r.y1])
    images = []
    for info in page.get_image_info():
        r = fitz.Rect(info["bbox"]) * back
        images.append([r.x0, r.y0, r.x1, r.y1])
    pages.append({"chars": chars, "images": images, "annots": len(page.annot_xrefs())})
print("PAGES " + json.dumps(pages))
)py";

struct PyMuPdfPages {
    PageGlyphs chars;
    std::vector<std::vector<Rect>> images;
    std::vector<std::size_t> annotations; // per page, links and widgets included
};

PyMuPdfPages pymupdf_read(const fs::path& pdf, const fs::path& scratch) {
    const fs::path script = scratch / "pymupdf_chars.py";
    if (!fs::exists(script)) std::ofstream(script) << kPyMuPdfScript;
    const ToolRun run = tool(kPython, {script.string(), pdf.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    PyMuPdfPages out;
    // The line that starts "PAGES " (the bindings may print notes of their own at exit).
    const std::size_t at = run.out.rfind("PAGES ");
    const std::size_t end = at == std::string::npos ? at : run.out.find('\n', at);
    auto json = kivora_base::parse_json(at == std::string::npos
                                            ? std::string_view()
                                            : std::string_view(run.out).substr(at + 6, end - at - 6));
    EXPECT_TRUE(json.has_value()) << run.out << run.err;
    if (!json || !json->is_array()) return out;
    auto rect = [](const kivora_base::JsonArray& a, std::size_t from) {
        return Rect{a[from].as_number().as_double(), a[from + 1].as_number().as_double(),
                    a[from + 2].as_number().as_double(), a[from + 3].as_number().as_double()};
    };
    for (const auto& page : json->as_array()) {
        out.chars.emplace_back();
        for (const auto& c : page.find("chars")->as_array())
            out.chars.back().push_back(Glyphs{c.as_array()[0].as_string(), rect(c.as_array(), 1)});
        out.images.emplace_back();
        for (const auto& i : page.find("images")->as_array())
            out.images.back().push_back(rect(i.as_array(), 0));
        out.annotations.push_back(static_cast<std::size_t>(page.find("annots")->as_number().as_double()));
    }
    return out;
}

bool blank(const std::string& text) {
    return kivora_oracle::without_space(text).empty();
}

double centre_x(const Rect& r) {
    return (r.x0 + r.x1) / 2;
}
double centre_y(const Rect& r) {
    return (r.y0 + r.y1) / 2;
}
bool centre_inside(const Rect& glyph, const Rect& region) {
    return centre_x(glyph) > region.x0 && centre_x(glyph) < region.x1 && centre_y(glyph) > region.y0 &&
           centre_y(glyph) < region.y1;
}

// The page's text run together, without spaces.
std::string joined(const std::vector<Glyphs>& glyphs) {
    std::string out;
    for (const Glyphs& g : glyphs)
        out += kivora_oracle::without_space(g.text);
    return out;
}

// --- pixels ----------------------------------------------------------------------------------------

enum class Fill { White, Black };

// Pixels of the region's interior (one pixel in from each edge, pdftoppm at 72 dpi shows one pixel per
// point), apart from those of the allowed boxes, and how many of them do not carry the fill.
struct PixelCount {
    int total = 0;
    int off_fill = 0;
};

PixelCount region_pixels(const render_oracle::Raster& raster, const PageGeometry& g, const Rect& region,
                         Fill fill, const std::vector<Rect>& allowed) {
    const Rect viewer = user_rect_to_viewer(region, g.media, g.rotation);
    std::vector<Rect> allowed_pixels;
    for (const Rect& a : allowed)
        allowed_pixels.push_back(user_rect_to_viewer(a, g.media, g.rotation));
    PixelCount count;
    const int x0 = std::max(0, static_cast<int>(std::ceil(viewer.x0)) + 1);
    const int y0 = std::max(0, static_cast<int>(std::ceil(viewer.y0)) + 1);
    const int x1 = std::min(raster.width, static_cast<int>(std::floor(viewer.x1)) - 1);
    const int y1 = std::min(raster.height, static_cast<int>(std::floor(viewer.y1)) - 1);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const Rect pixel{static_cast<double>(x), static_cast<double>(y), x + 1.0, y + 1.0};
            if (std::any_of(allowed_pixels.begin(), allowed_pixels.end(),
                            [&](const Rect& a) { return content::rects_intersect(a, pixel); }))
                continue;
            const int v = raster.pixels[static_cast<std::size_t>(y) * raster.width + x];
            ++count.total;
            if (fill == Fill::White ? v < 245 : v > 10) ++count.off_fill;
        }
    }
    return count;
}

// --- the raw search --------------------------------------------------------------------------------

std::string hex_of(const std::string& bytes, bool upper) {
    static const char* const lower_digits = "0123456789abcdef";
    static const char* const upper_digits = "0123456789ABCDEF";
    const char* digits = upper ? upper_digits : lower_digits;
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// The spellings a PDF string can give an ASCII word: the bytes, UTF-16BE, and both as hexadecimal.
std::vector<std::string> spellings(const std::string& word) {
    std::string utf16;
    for (const char c : word) {
        utf16 += '\0';
        utf16 += c;
    }
    return {word, utf16, hex_of(word, false), hex_of(word, true), hex_of(utf16, false), hex_of(utf16, true)};
}

// Whether `word` occurs in any spelling in the fully expanded, uncompressed form qpdf writes of the file.
bool raw_holds(const std::string& qdf, const std::string& word) {
    for (const std::string& s : spellings(word))
        if (qdf.find(s) != std::string::npos) return true;
    return false;
}

std::string expanded(const fs::path& pdf, const fs::path& out) {
    const ToolRun run = tool("qpdf", {"--qdf", "--object-streams=disable", pdf.string(), out.string()});
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 3) << run.out << run.err;
    return read_file(out);
}

// The glyph names of every embedded font program of a file, one a line, as fontTools reads a TrueType
// or OpenType program ('post' names, CFF charset) or a bare CFF program, and as t1disasm shows a Type 1
// program (its /CharStrings keys and /Encoding names).
const char* const kProgramGlyphNamesScript = R"py(
import io, subprocess, sys, tempfile
import fitz
from fontTools.ttLib import TTFont
from fontTools.cffLib import CFFFontSet
doc = fitz.open(sys.argv[1])
for xref in range(1, doc.xref_length()):
    for key in ("FontFile", "FontFile2", "FontFile3"):
        kind, value = doc.xref_get_key(xref, key)
        if kind != "xref":
            continue
        data = doc.xref_stream(int(value.split()[0]))
        if data.startswith(b"%!") or data.startswith(b"\x80\x01"):
            with tempfile.NamedTemporaryFile(suffix=".pfa") as f:
                f.write(data)
                f.flush()
                text = subprocess.run(["t1disasm", f.name], capture_output=True).stdout.decode("latin-1")
            for line in text.splitlines():
                if line.startswith("/") and line.endswith("{") or line.startswith("dup "):
                    print(line)
        elif data[:1] == b"\x01":
            cff = CFFFontSet()
            cff.decompile(io.BytesIO(data), None)
            print("\n".join(cff.topDictIndex[0].charset))
        else:
            print("\n".join(TTFont(io.BytesIO(data)).getGlyphOrder()))
)py";

std::string program_glyph_names(const fs::path& pdf, const fs::path& scratch) {
    const fs::path script = scratch / "program_glyph_names.py";
    if (!fs::exists(script)) std::ofstream(script) << kProgramGlyphNamesScript;
    const ToolRun run = tool(kPython, {script.string(), pdf.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

// --- probe redact ----------------------------------------------------------------------------------

struct Region {
    std::uint64_t page = 0;
    Rect box;
    std::string reason{}; // the reason code, when the region has one
};

struct EngineRun {
    std::string error;                // the refusal, when there is one
    std::vector<std::string> entries; // "pass", or "fail: <detail>", per region
    std::vector<std::string> finding_codes;
    std::vector<std::string> finding_messages;
    std::vector<std::string> disclosures;
    std::optional<bool> all_passed;
    std::string raw; // everything the probe printed
};

std::string number_text(double v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

std::string regions_json(const std::vector<Region>& regions) {
    std::string out = "[";
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Rect& r = regions[i].box;
        out += std::string(i ? "," : "") + "{\"page\":" + std::to_string(regions[i].page) +
               ",\"x\":" + number_text(r.x0) + ",\"y\":" + number_text(r.y0) +
               ",\"width\":" + number_text(r.x1 - r.x0) + ",\"height\":" + number_text(r.y1 - r.y0) +
               (regions[i].reason.empty() ? "" : ",\"reason_code\":\"" + regions[i].reason + "\"") + "}";
    }
    return out + "]";
}

std::string string_of(const kivora_base::JsonValue* value) {
    if (value == nullptr) return {};
    if (value->is_string()) return value->as_string();
    if (value->is_number()) return value->as_number().text();
    return {};
}

// "pass", or "fail: <detail>", from the entry's verification however the probe writes it.
std::string verification_of(const kivora_base::JsonValue& entry) {
    const kivora_base::JsonValue* v = entry.find("verification");
    if (v == nullptr) return "missing";
    if (v->is_string()) {
        const std::string detail = string_of(entry.find("detail"));
        return v->as_string() == "pass" ? "pass" : "fail: " + detail;
    }
    if (v->is_object()) {
        const std::string result = string_of(v->find("result"));
        if (result == "pass" ||
            (v->find("passed") && v->find("passed")->is_bool() && v->find("passed")->as_bool()))
            return "pass";
        return "fail: " + string_of(v->find("detail"));
    }
    return "missing";
}

EngineRun probe_redact(const fs::path& input, const fs::path& output, const std::vector<Region>& regions,
                       const std::string& options, const fs::path& scratch) {
    const fs::path regions_file = scratch / "regions.json";
    const fs::path options_file = scratch / "options.json";
    std::ofstream(regions_file) << regions_json(regions);
    std::ofstream(options_file) << options;
    // The working folder goes into a private temporary folder that the test then looks through.
    const fs::path temp = scratch / "tmp";
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace);
    kivora_platform::ChildOptions child;
    child.program = fs::path(KIVORA_BINARY_DIR) / "testing" / "probe";
    child.args = {"redact", input.string(), output.string(), regions_file.string(), options_file.string()};
    std::vector<std::string> environment;
    for (const std::string& entry : kivora_platform::minimal_child_environment())
        if (entry.rfind("TMPDIR=", 0) != 0) environment.push_back(entry);
    environment.push_back("TMPDIR=" + temp.string());
    environment.push_back("XDG_RUNTIME_DIR=" + temp.string());
    child.environment = environment;
    child.time_limit = std::chrono::seconds(300);
    EngineRun run;
    auto result = kivora_platform::run_child(child);
    EXPECT_TRUE(result.has_value());
    if (!result) return run;
    run.raw.assign(result->stdout_bytes.begin(), result->stdout_bytes.end());
    const std::string err(result->stderr_bytes.begin(), result->stderr_bytes.end());
    EXPECT_EQ(result->end, kivora_platform::ChildEnd::Exited) << err;
    EXPECT_EQ(result->exit_code, 0) << run.raw << err;
    // Base folders may stay; no working folder and no file may.
    for (const auto& entry : fs::recursive_directory_iterator(temp)) {
        if (!entry.is_directory() || entry.path().filename().string().rfind("kivora-redact", 0) == 0)
            ADD_FAILURE() << "left behind by the redaction: " << entry.path();
    }
    std::string line = run.raw;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (const std::size_t last = line.find_last_of('\n'); last != std::string::npos)
        line = line.substr(last + 1);
    auto json = kivora_base::parse_json(line);
    EXPECT_TRUE(json.has_value() && json->is_object()) << "no JSON object last: " << run.raw << err;
    if (!json || !json->is_object()) {
        run.error = "(no JSON)";
        return run;
    }
    if (const auto* error = json->find("error")) {
        run.error = string_of(error);
        return run;
    }
    if (const auto* entries = json->find("entries"); entries && entries->is_array())
        for (const auto& e : entries->as_array())
            run.entries.push_back(verification_of(e));
    if (const auto* findings = json->find("findings"); findings && findings->is_array()) {
        for (const auto& f : findings->as_array()) {
            run.finding_codes.push_back(string_of(f.find("kind")));
            run.finding_messages.push_back(string_of(f.find("message")));
        }
    }
    if (const auto* disclosures = json->find("disclosures"); disclosures && disclosures->is_array())
        for (const auto& d : disclosures->as_array())
            run.disclosures.push_back(string_of(&d));
    if (const auto* all = json->find("all_passed"); all && all->is_bool()) run.all_passed = all->as_bool();
    return run;
}

// --- cases -----------------------------------------------------------------------------------------

// What a region is laid over.
struct Target {
    std::uint64_t page = 0;
    std::string word{};         // the pdftotext word of the input on that page (exactly one must match)
    std::optional<Rect> box{};  // or a box in user space
    bool image = false;         // or the middle of the page's first image, as PyMuPDF places it
    std::optional<Fill> fill{}; // the region's fill when it is not the case's
    std::string label{};        // a replacement label drawn into the region (black text on the paper)
    bool inked_before = true;   // false: the region shows nothing but paper before the redaction either
    std::string reason{};       // the region's reason code ("FULL_PAGE" covers the whole page)
};

enum class Outcome {
    Clean,   // every region passes, no finding
    Flagged, // the output is written, but findings say what it still holds
    Refused, // no output at all
};

struct Case {
    std::string name{};
    std::string fixture{};
    std::vector<Target> targets{};
    std::string options = "{}";
    Fill fill = Fill::White;
    // Texts the input holds somewhere (as the raw search finds them) that the output must not hold.
    std::vector<std::string> secrets{};
    // Whether the chosen words are spelled out in the input's raw bytes (simple fonts): the raw search then
    // looks for them, after it is proven able to find them in the input.
    bool words_in_raw_input = true;
    // Words away from the regions that the redaction removes for a stated reason (an annotation removed
    // whole, comments removed document-wide).
    std::vector<std::string> may_vanish{};
    Outcome outcome = Outcome::Clean;
    std::vector<std::string> finding_codes{}; // Flagged: findings that must be present (and no other kind)
    std::vector<std::string> kept_secrets{};  // Flagged: secrets the flagged output still holds, found raw
    std::vector<std::string> entries{};       // Flagged: each region's verification, when not all "pass"
    std::vector<std::string> disclosures{};   // texts some disclosure must start with
    std::string refusal{};                    // Refused: text the error must contain
    // The annotations each page of the output still has, as PyMuPDF lists them, when the case says.
    std::optional<std::vector<std::size_t>> annotations_after{};
    // Boxes of the first page, away from every region, that pdftoppm draws alike before and after.
    std::vector<Rect> unchanged{};
    // Whether pdftotext's word boxes show where the words are drawn. Of vertical writing it gives a box one
    // em high above each glyph's pen, which lies over the glyph drawn before it, and it groups the glyphs
    // into words by their pens: such a case reads what lies inside a region and what stays away from it by
    // MuPDF's characters.
    bool poppler_boxes = true;
    // Whether the raw search also reads the glyph names of the embedded font programs as fontTools and
    // t1disasm decode them (a Type 1 program's /CharStrings keys are encrypted in the file).
    bool program_glyph_names = false;
};

// The region of a target on the input.
std::optional<Rect> target_box(const Target& t, const PageGlyphs& words, const PyMuPdfPages& mupdf) {
    if (t.box) return *t.box;
    if (t.image) {
        if (t.page >= mupdf.images.size() || mupdf.images[t.page].empty()) {
            ADD_FAILURE() << "no image on page " << t.page;
            return std::nullopt;
        }
        const Rect& image = mupdf.images[t.page].front();
        const double w = image.x1 - image.x0;
        const double h = image.y1 - image.y0;
        return Rect{image.x0 + w / 4, image.y0 + h / 4, image.x1 - w / 4, image.y1 - h / 4};
    }
    std::vector<Rect> found;
    if (t.page < words.size())
        for (const Glyphs& w : words[t.page])
            if (w.text == t.word) found.push_back(w.box);
    if (found.size() != 1) {
        ADD_FAILURE() << found.size() << " words '" << t.word << "' on page " << t.page;
        return std::nullopt;
    }
    // The word's box, a little wider so that its first and last glyphs lie wholly inside. It may reach
    // the descenders of the line above, whose glyphs stay wherever their outlines miss it.
    const Rect& b = found.front();
    const bool upright = (b.x1 - b.x0) >= (b.y1 - b.y0) || t.word.size() < 2;
    return upright ? Rect{b.x0 - 0.5, b.y0, b.x1 + 0.5, b.y1} : Rect{b.x0, b.y0 - 0.5, b.x1, b.y1 + 0.5};
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Runs one case on its input file and checks everything the oracles can see.
void check_case(const Case& c, const fs::path& input, const fs::path& scratch) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch / c.name;
    fs::create_directories(dir);
    const std::vector<PageGeometry> in_geometry = read_geometry(input);
    const PageGlyphs in_words = poppler_words(input, in_geometry);
    const PyMuPdfPages in_mupdf = pymupdf_read(input, dir);
    std::vector<Region> regions;
    for (const Target& t : c.targets) {
        const std::optional<Rect> box = target_box(t, in_words, in_mupdf);
        if (!box) return;
        regions.push_back(Region{t.page, *box, t.reason});
    }
    // qpdf's expansion shows what compressed streams and object streams hold; the file's own bytes show
    // what earlier revisions hold, which the expansion leaves out.
    const std::string in_raw = expanded(input, dir / "input-qdf.pdf") + read_file(input);
    for (const std::string& s : c.secrets)
        EXPECT_TRUE(raw_holds(in_raw, s)) << "the raw search cannot find '" << s << "' in the input";
    for (const std::string& s : c.kept_secrets)
        EXPECT_TRUE(contains(c.secrets, s) || std::any_of(c.targets.begin(), c.targets.end(),
                                                          [&](const Target& t) { return t.word == s; }))
            << "kept secret '" << s << "' is neither a secret nor a chosen word of the case";
    // The chosen words are searched for where the input spells them out (simple fonts); a document whose
    // fonts encode text as glyph numbers names its distinctive words among the secrets instead.
    std::vector<std::string> removed_words;
    for (const Target& t : c.targets) {
        if (t.word.size() < 4 || !c.words_in_raw_input) continue;
        removed_words.push_back(t.word);
        EXPECT_TRUE(raw_holds(in_raw, t.word))
            << "the raw search cannot find '" << t.word << "' in the input";
    }

    std::string options = c.options;
    std::string labels;
    for (std::size_t i = 0; i < c.targets.size(); ++i) {
        if (c.targets[i].label.empty()) continue;
        labels += std::string(labels.empty() ? "" : ",") + "{\"text\":\"" + c.targets[i].label +
                  "\",\"region_index\":" + std::to_string(i) + "}";
    }
    if (!labels.empty()) {
        options.pop_back(); // the closing brace
        options +=
            std::string(options.find(':') == std::string::npos ? "" : ",") + "\"labels\":[" + labels + "]}";
    }
    const fs::path output = dir / "output.pdf";
    const EngineRun run = probe_redact(input, output, regions, options, dir);
    if (c.outcome == Outcome::Refused) {
        EXPECT_NE(run.error.find(c.refusal), std::string::npos) << run.raw;
        EXPECT_FALSE(fs::exists(output)) << "a refused redaction wrote its output";
        return;
    }
    ASSERT_EQ(run.error, "") << run.raw;
    ASSERT_TRUE(fs::exists(output)) << run.raw;

    // The engine's own account.
    ASSERT_EQ(run.entries.size(), regions.size()) << run.raw;
    for (std::size_t i = 0; i < run.entries.size(); ++i)
        EXPECT_EQ(run.entries[i], i < c.entries.size() ? c.entries[i] : "pass") << "region " << i;
    if (c.outcome == Outcome::Clean) {
        EXPECT_TRUE(run.finding_codes.empty()) << run.raw;
        if (run.all_passed) {
            EXPECT_TRUE(*run.all_passed) << run.raw;
        }
    } else {
        for (const std::string& code : c.finding_codes)
            EXPECT_TRUE(contains(run.finding_codes, code)) << "no finding " << code << ": " << run.raw;
        for (const std::string& code : run.finding_codes)
            EXPECT_TRUE(contains(c.finding_codes, code)) << "unexpected finding " << code << ": " << run.raw;
        if (run.all_passed) {
            EXPECT_FALSE(*run.all_passed);
        }
    }
    for (const std::string& d : c.disclosures) {
        EXPECT_TRUE(std::any_of(run.disclosures.begin(), run.disclosures.end(),
                                [&](const std::string& have) { return have.rfind(d, 0) == 0; }))
            << "no disclosure starting \"" << d << "\": " << run.raw;
    }

    const ToolRun check = tool("qpdf", {"--check", output.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

    const std::vector<PageGeometry> out_geometry = read_geometry(output);
    ASSERT_EQ(out_geometry.size(), in_geometry.size());
    const PageGlyphs out_words = poppler_words(output, out_geometry);
    const PageGlyphs out_mutool = mupdf_chars(output, out_geometry);
    const PyMuPdfPages out_mupdf = pymupdf_read(output, dir);
    ASSERT_EQ(out_words.size(), out_geometry.size());
    ASSERT_EQ(out_mutool.size(), out_geometry.size());
    ASSERT_EQ(out_mupdf.chars.size(), out_geometry.size());
    if (c.annotations_after) {
        EXPECT_EQ(out_mupdf.annotations, *c.annotations_after);
    }

    // Nothing inside a region, by any of the three extractors; the chosen words nowhere on their page.
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        SCOPED_TRACE("region " + std::to_string(i) + " on page " + std::to_string(r.page));
        // Only the region's label may be read there, and it must be.
        const std::string& label = c.targets[i].label;
        auto in_label = [&](const std::string& text) {
            return !label.empty() && label.find(kivora_oracle::without_space(text)) != std::string::npos;
        };
        std::string label_read;
        for (const Glyphs& w : c.poppler_boxes ? out_words[r.page] : std::vector<Glyphs>{}) {
            if (!content::rects_intersect(w.box, inset(r.box, 1.0))) continue;
            EXPECT_TRUE(in_label(w.text)) << "pdftotext: '" << w.text << "'";
            label_read += w.text;
        }
        EXPECT_EQ(label_read, kivora_oracle::without_space(label)) << "pdftotext does not read the label";
        for (const Glyphs& g : out_mutool[r.page])
            EXPECT_FALSE(!blank(g.text) && centre_inside(g.box, r.box) && !in_label(g.text))
                << "mutool: '" << g.text << "'";
        for (const Glyphs& g : out_mupdf.chars[r.page])
            EXPECT_FALSE(!blank(g.text) && centre_inside(g.box, r.box) && !in_label(g.text))
                << "PyMuPDF: '" << g.text << "'";
        const std::string& word = c.targets[i].word;
        if (word.size() >= 4) {
            for (const Glyphs& w : out_words[r.page])
                EXPECT_EQ(w.text.find(word), std::string::npos) << "pdftotext still reads '" << w.text << "'";
            EXPECT_EQ(joined(out_mutool[r.page]).find(word), std::string::npos)
                << "mutool still reads " << word;
            EXPECT_EQ(joined(out_mupdf.chars[r.page]).find(word), std::string::npos)
                << "PyMuPDF still reads " << word;
        }
    }

    // The fill, and only the fill, inside every region, as both renderers draw it; something else was
    // there before.
    using render_oracle::Renderer;
    std::map<std::pair<Renderer, std::uint64_t>, render_oracle::Raster> before;
    std::map<std::pair<Renderer, std::uint64_t>, render_oracle::Raster> after;
    const std::string input_bytes = read_file(input);
    const std::string output_bytes = read_file(output);
    for (const Renderer renderer : {Renderer::poppler, Renderer::mupdf})
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const Region& r = regions[i];
            // The viewer mapping of a turned page is pdftoppm's; MuPDF's raster is read on upright pages.
            if (renderer == Renderer::mupdf && in_geometry[r.page].rotation != 0) continue;
            const char* const name = renderer == Renderer::poppler ? "pdftoppm" : "mutool";
            SCOPED_TRACE("region " + std::to_string(i) + " on page " + std::to_string(r.page) + ", " + name);
            const auto key = std::make_pair(renderer, r.page);
            for (auto* map : {&before, &after}) {
                if (map->contains(key)) continue;
                const fs::path render_dir = dir / ((map == &before ? "before-" : "after-") +
                                                   std::string(name) + "-" + std::to_string(r.page));
                fs::create_directories(render_dir);
                auto raster = render_oracle::render_gray(map == &before ? input_bytes : output_bytes,
                                                         render_dir, static_cast<int>(r.page) + 1, renderer);
                ASSERT_TRUE(raster.has_value()) << name << " could not render page " << r.page + 1;
                map->emplace(key, std::move(*raster));
            }
            const Fill fill = c.targets[i].fill.value_or(c.fill);
            // A label's ink lies within the boxes pdftotext gives its words.
            std::vector<Rect> label_ink;
            if (!c.targets[i].label.empty())
                for (const Glyphs& w : out_words[r.page])
                    if (content::rects_intersect(w.box, inset(r.box, 1.0)))
                        label_ink.push_back(outset(w.box, 1.0));
            const PixelCount was = region_pixels(before.at(key), in_geometry[r.page], r.box, fill, {});
            const PixelCount now = region_pixels(after.at(key), out_geometry[r.page], r.box, fill, label_ink);
            EXPECT_GT(was.total, 0) << "the region covers no whole pixel";
            // What was there before is poppler's reading (MuPDF leaves out some of what LibreOffice files
            // draw).
            if (c.targets[i].inked_before && renderer == Renderer::poppler) {
                EXPECT_GT(was.off_fill, 0) << "the region held nothing but the fill before the redaction";
            }
            EXPECT_EQ(now.off_fill, 0) << "pixels inside the region that are not the fill";
            // A label can be seen: its words show pixels that are not the fill.
            if (!label_ink.empty()) {
                int shown = 0;
                for (const Rect& ink : label_ink) {
                    const Rect inside{std::max(ink.x0, r.box.x0), std::max(ink.y0, r.box.y0),
                                      std::min(ink.x1, r.box.x1), std::min(ink.y1, r.box.y1)};
                    if (inside.x0 < inside.x1 && inside.y0 < inside.y1)
                        shown +=
                            region_pixels(after.at(key), out_geometry[r.page], inside, fill, {}).off_fill;
                }
                EXPECT_GT(shown, 0) << "the label is drawn in the colour of the fill";
            }
        }

    // What lies away from the regions is drawn as it was: the same pixels, and not the paper alone.
    for (const Renderer renderer : {Renderer::poppler, Renderer::mupdf}) {
        if (c.unchanged.empty() || (renderer == Renderer::mupdf && in_geometry[0].rotation != 0)) break;
        SCOPED_TRACE(renderer == Renderer::poppler ? "pdftoppm" : "mutool");
        fs::remove_all(dir / "unchanged-before");
        fs::remove_all(dir / "unchanged-after");
        fs::create_directories(dir / "unchanged-before");
        fs::create_directories(dir / "unchanged-after");
        const auto was = render_oracle::render_gray(input_bytes, dir / "unchanged-before", 1, renderer);
        const auto now = render_oracle::render_gray(output_bytes, dir / "unchanged-after", 1, renderer);
        ASSERT_TRUE(was && now && was->width == now->width && was->height == now->height);
        for (const Rect& box : c.unchanged) {
            const Rect viewer =
                user_rect_to_viewer(inset(box, 1.0), in_geometry[0].media, in_geometry[0].rotation);
            int changed = 0;
            int inked = 0;
            for (int y = std::max(0, static_cast<int>(viewer.y0));
                 y < std::min(was->height, static_cast<int>(viewer.y1)); ++y)
                for (int x = std::max(0, static_cast<int>(viewer.x0));
                     x < std::min(was->width, static_cast<int>(viewer.x1)); ++x) {
                    const std::size_t at = static_cast<std::size_t>(y) * was->width + x;
                    changed += was->pixels[at] != now->pixels[at];
                    inked += was->pixels[at] < 245;
                }
            EXPECT_GT(inked, 0) << "nothing is drawn at " << box.x0 << "," << box.y0;
            EXPECT_EQ(changed, 0) << "pixels changed at " << box.x0 << "," << box.y0;
        }
    }

    // The raw search.
    std::string out_raw = expanded(output, dir / "output-qdf.pdf") + read_file(output);
    if (c.program_glyph_names) {
        const std::string in_names = program_glyph_names(input, dir);
        for (const std::string& s : c.secrets)
            EXPECT_NE(in_names.find(s), std::string::npos) << "no glyph of the input is named '" << s << "'";
        out_raw += program_glyph_names(output, dir);
    }
    std::vector<std::string> needles = removed_words;
    needles.insert(needles.end(), c.secrets.begin(), c.secrets.end());
    for (const std::string& n : needles) {
        if (contains(c.kept_secrets, n)) {
            EXPECT_TRUE(raw_holds(out_raw, n)) << "'" << n << "' was expected to stay, as the findings say";
        } else {
            EXPECT_FALSE(raw_holds(out_raw, n)) << "the output still holds '" << n << "'";
        }
    }

    // Words (or MuPDF's characters) away from the regions stay where they were.
    const PageGlyphs in_mutool = c.poppler_boxes ? PageGlyphs{} : mupdf_chars(input, in_geometry);
    const PageGlyphs& away_in = c.poppler_boxes ? in_words : in_mutool;
    const PageGlyphs& away_out = c.poppler_boxes ? out_words : out_mutool;
    for (std::size_t page = 0; page < away_in.size() && page < away_out.size(); ++page) {
        for (const Glyphs& w : away_in[page]) {
            if (blank(w.text)) continue;
            const bool near_region = std::any_of(regions.begin(), regions.end(), [&](const Region& r) {
                return r.page == page && content::rects_intersect(w.box, outset(r.box, 1.0));
            });
            if (near_region || contains(c.may_vanish, w.text)) continue;
            const bool kept =
                std::any_of(away_out[page].begin(), away_out[page].end(), [&](const Glyphs& a) {
                    return a.text == w.text && std::abs(a.box.x0 - w.box.x0) < 1.0 &&
                           std::abs(a.box.x1 - w.box.x1) < 1.0 && std::abs(a.box.y0 - w.box.y0) < 1.0 &&
                           std::abs(a.box.y1 - w.box.y1) < 1.0;
                });
            EXPECT_TRUE(kept) << "word '" << w.text << "' on page " << page << " moved or vanished";
        }
    }
}

// --- fixtures made at test time --------------------------------------------------------------------

const char* const kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

std::string text_line(double x, double y, const std::string& text, int size = 12) {
    return "BT /F1 " + std::to_string(size) + " Tf " + number_text(x) + " " + number_text(y) + " Td (" +
           text + ") Tj ET\n";
}

fs::path write(const fs::path& dir, const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

// qpdf's rewrite of a file with the given options.
fs::path rewritten(const fs::path& in, const fs::path& out, std::vector<std::string> options) {
    options.push_back(in.string());
    options.push_back(out.string());
    const ToolRun run = tool("qpdf", options);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return out;
}

struct PageSpec {
    std::string content;
    std::string entries{}; // more entries of the page dictionary
    std::string resources = "<< /Font << /F1 3 0 R >> >>";
    bool deflate = false;
    std::string contents{}; // the /Contents value, when not just the page's own content stream
};

// Objects 1 (the catalog, with `catalog_entries`), 2 (the page tree), 3 (Helvetica), then each page
// (4, 6, ...) followed by its content stream (5, 7, ...); the caller adds the objects after those and
// closes the revision.
kivora_testing::PdfBuilder document(const std::vector<PageSpec>& pages,
                                    const std::string& catalog_entries = "") {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>");
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    b.add_object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    b.add_object(3, kHelvetica);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const int page = static_cast<int>(4 + 2 * i);
        b.add_object(page,
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + pages[i].entries +
                         " /Resources " + pages[i].resources + " /Contents " +
                         (pages[i].contents.empty() ? std::to_string(page + 1) + " 0 R" : pages[i].contents) +
                         " >>");
        b.add_stream(page + 1, "<< >>", pages[i].content, {.deflate = pages[i].deflate});
    }
    return b;
}

std::string closed(kivora_testing::PdfBuilder& b, const std::string& trailer = "<< /Root 1 0 R >>") {
    b.end_xref_table(trailer);
    return b.bytes();
}

// Two pages of Helvetica text: kerning, character spacing, a turned text matrix and a moved origin.
std::string text_pdf() {
    auto b = document(
        {{text_line(72, 700, "Alpha SECRET Bravo") +
          "BT /F1 12 Tf 72 650 Td [(Charlie ) -250 (HIDDEN) 120 ( Delta)] TJ ET\n"
          "BT /F1 14 Tf 2 Tc 72 600 Td (Echo MASKED Foxtrot) Tj ET\n"
          "BT /F1 12 Tf 0 1 -1 0 500 300 Tm (Golf VERTICAL Hotel) Tj ET\n"
          "q 1 0 0 1 0 -100 cm " +
          text_line(72, 500, "India SHIFTED Juliet") + "Q\n" + text_line(72, 300, "Kilo Lima Mike")},
         {.content = text_line(72, 700, "November PRIVATE Oscar") + text_line(72, 100, "Papa Quebec", 10),
          .deflate = true}});
    return closed(b);
}

// Grey samples of a side x side checkerboard of 4-pixel squares.
std::string checkerboard(int side, char dark, char light) {
    std::string grey;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            grey.push_back(((x / 4 + y / 4) % 2) ? light : dark);
    return grey;
}

// A 64 x 64 grey image drawn 256 points wide above a caption ("Figure CAPTIONSECRET here"), and a 16 x 16
// colour image away from it ("Legend stays" below it): their data as given, each with `filter` (a /Filter
// value, or empty for none) or deflated by the builder (which adds /Filter /FlateDecode).
struct ImageData {
    std::string data;
    std::string filter{};
    bool deflate = false;
};

std::string two_image_pdf(const ImageData& grey, const ImageData& rgb) {
    auto b = document({{.content = "q 256 0 0 256 100 380 cm /Im0 Do Q\n" +
                                   text_line(100, 350, "Figure CAPTIONSECRET here") +
                                   "q 64 0 0 64 420 600 cm /Im1 Do Q\n" + text_line(420, 560, "Legend stays"),
                        .resources = "<< /Font << /F1 3 0 R >> /XObject << /Im0 6 0 R /Im1 7 0 R >> >>"}});
    const auto filter = [](const ImageData& image) {
        return image.filter.empty() ? std::string() : " /Filter " + image.filter;
    };
    b.add_stream(6,
                 "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8 "
                 "/ColorSpace /DeviceGray" + filter(grey) + " >>",
                 grey.data, {.deflate = grey.deflate});
    b.add_stream(7,
                 "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 "
                 "/ColorSpace /DeviceRGB" + filter(rgb) + " >>",
                 rgb.data, {.deflate = rgb.deflate});
    return closed(b);
}

// The two images as samples: a grey checkerboard (0 and 200) and a colour ramp.
std::string image_pdf() {
    std::string rgb;
    for (int i = 0; i < 16 * 16; ++i) {
        rgb.push_back(static_cast<char>(i));
        rgb.push_back(static_cast<char>(255 - i));
        rgb.push_back(static_cast<char>(90));
    }
    return two_image_pdf({.data = checkerboard(64, 0, static_cast<char>(200)), .deflate = true},
                         {.data = rgb, .deflate = true});
}

// A text field widget with its appearance stream.
void add_field(kivora_testing::PdfBuilder& b, int num, const std::string& name, const std::string& value,
               const std::string& rect) {
    b.add_object(num, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + name + ") /V (" + value +
                          ") /DA (/F1 12 Tf 0 g) /F 4 /P 4 0 R /Rect [" + rect + "] /AP << /N " +
                          std::to_string(num + 1) + " 0 R >> >>");
    b.add_stream(
        num + 1,
        "<< /Type /XObject /Subtype /Form /BBox [0 0 180 25] /Resources << /Font << /F1 3 0 R >> >> >>",
        "/Tx BMC q BT /F1 12 Tf 0 g 4 7 Td (" + value + ") Tj ET Q EMC");
}

// An AcroForm of two filled text fields.
std::string form_pdf() {
    auto b =
        document({{.content = text_line(72, 700, "Applicant form") + text_line(72, 560, "Name:") +
                              text_line(72, 500, "City:"),
                   .entries = "/Annots [6 0 R 8 0 R]"}},
                 "/AcroForm << /Fields [6 0 R 8 0 R] /DA (/F1 12 Tf 0 g) /DR << /Font << /F1 3 0 R >> >> >>");
    add_field(b, 6, "name", "FIELDSECRET", "120 550 300 575");
    add_field(b, 8, "city", "Keepsake", "120 490 300 515");
    return closed(b);
}

// A free-text annotation with an appearance, a link to a web address and a sticky note.
std::string annotation_pdf() {
    auto b = document(
        {{.content = text_line(72, 700, "Alpha TARGETWORD Bravo") + text_line(72, 300, "Footer text stays"),
          .entries = "/Annots [6 0 R 8 0 R 9 0 R]"}});
    b.add_object(6, "<< /Type /Annot /Subtype /FreeText /Rect [100 500 300 530] /Contents (ANNOTSECRET note) "
                    "/DA (/F1 12 Tf 0 g) /F 4 /AP << /N 7 0 R >> >>");
    b.add_stream(
        7, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /F1 3 0 R >> >> >>",
        "BT /F1 12 Tf 0 g 4 10 Td (ANNOTSECRET note) Tj ET");
    b.add_object(8, "<< /Type /Annot /Subtype /Link /Rect [72 250 200 270] /Border [0 0 0] "
                    "/A << /S /URI /URI (https://example.com/LINKSECRET) >> >>");
    b.add_object(9, "<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (COMMENTSECRET remark) "
                    "/T (Reviewer) >>");
    return closed(b);
}

// Document information and an XMP packet that repeat the page's words.
std::string metadata_pdf() {
    const std::string xmp =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Report METASECRET</rdf:li></rdf:Alt></dc:title>"
        "<dc:creator><rdf:Seq><rdf:li>Jane AUTHORSECRET</rdf:li></rdf:Seq></dc:creator>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    // The page also carries a drawing program's private data, compressed.
    auto b =
        document({{.content = text_line(72, 700, "Report METASECRET draft") +
                              text_line(72, 650, "Prepared by the office"),
                   .entries = "/PieceInfo << /Illustrator << /Private 8 0 R /LastModified (D:2020) >> >>"}},
                 "/Metadata 6 0 R");
    b.add_stream(6, "<< /Type /Metadata /Subtype /XML >>", xmp);
    b.add_object(7, "<< /Title (Report METASECRET) /Author (Jane AUTHORSECRET) /Subject (SUBJECTSECRET) >>");
    b.add_stream(8, "<< >>", "%AI private data: (Report PIECESECRET draft) Tx", {.deflate = true});
    return closed(b, "<< /Root 1 0 R /Info 7 0 R >>");
}

// Two bookmarks, the first titled with a heading that is redacted.
std::string bookmark_pdf() {
    auto b = document({{text_line(72, 700, "Chapter BOOKSECRET", 16) +
                        text_line(72, 650, "Body text of the chapter") + text_line(72, 400, "Appendix", 16)}},
                      "/Outlines 6 0 R /PageMode /UseOutlines");
    b.add_object(6, "<< /Type /Outlines /First 7 0 R /Last 8 0 R /Count 2 >>");
    b.add_object(7, "<< /Title (Chapter BOOKSECRET) /Parent 6 0 R /Next 8 0 R /Dest [4 0 R /XYZ 0 792 0] >>");
    b.add_object(8, "<< /Title (Appendix) /Parent 6 0 R /Prev 7 0 R /Dest [4 0 R /XYZ 0 420 0] >>");
    return closed(b);
}

// An incremental update over a first revision: the update removes one word and changes the title, the
// first revision still holds both.
std::string revision_pdf() {
    auto b = document(
        {{text_line(72, 700, "Alpha OLDSECRET Bravo") + text_line(72, 650, "Mike REVSECRET November")}});
    b.add_object(6, "<< /Title (Draft OLDTITLESECRET) >>");
    b.end_xref_table("<< /Root 1 0 R /Info 6 0 R >>");
    b.add_stream(5, "<< >>",
                 text_line(72, 700, "Alpha Bravo") + text_line(72, 650, "Mike REVSECRET November"));
    b.add_object(6, "<< /Title (Final) >>");
    return closed(b, "<< /Root 1 0 R /Info 6 0 R >>");
}

// Pages turned by /Rotate 90 and 270, each shown through a crop box smaller than its media box.
std::string rotated_pdf() {
    auto b = document(
        {{.content = text_line(100, 600, "Alpha ROTSECRET Bravo") +
                     text_line(100, 400, "Charlie Delta Echo") + text_line(260, 200, "Foxtrot CROPSECRET"),
          .entries = "/CropBox [50 100 500 700] /Rotate 90"},
         {.content = text_line(100, 500, "Golf TURNSECRET Hotel") + text_line(100, 300, "India Juliet"),
          .entries = "/CropBox [30 40 580 760] /Rotate 270"}});
    return closed(b);
}

// A line of Courier turned by 30 degrees and one slanted (skewed) beside it: the boxes of the chosen
// words' glyphs, upright in user space, take in the corners of their neighbours' hulls, not the neighbours.
constexpr double kTurnCos = 0.8660254037844387; // cos 30 degrees
constexpr double kTurnSin = 0.5;
std::string turned_text_pdf() {
    auto b = document({{.content = "BT /F2 12 Tf " + number_text(kTurnCos) + " " + number_text(kTurnSin) + " " +
                                   number_text(-kTurnSin) + " " + number_text(kTurnCos) +
                                   " 100 400 Tm (Alpha TURNEDSECRET Omega) Tj ET\n",
                        .resources = "<< /Font << /F1 3 0 R /F2 6 0 R >> >>"}});
    b.add_object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    return closed(b);
}

// The user-space hull of glyphs `first` to `last` (exclusive) of the turned Courier line of
// turned_text_pdf, over the glyphs' height (-0.21 to 0.8 em), half a point wider all round.
Rect turned_glyphs_box(int first, int last) {
    constexpr double em = 12.0;
    constexpr double advance = 0.6 * em;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const double x : {first * advance, last * advance})
        for (const double y : {-0.21 * em, 0.8 * em}) {
            const double ux = 100.0 + x * kTurnCos - y * kTurnSin;
            const double uy = 400.0 + x * kTurnSin + y * kTurnCos;
            x0 = std::min(x0, ux);
            y0 = std::min(y0, uy);
            x1 = std::max(x1, ux);
            y1 = std::max(y1, uy);
        }
    return Rect{x0 - 0.5, y0 - 0.5, x1 + 0.5, y1 + 0.5};
}

// Helvetica text beside text in a Type3 font, whose glyphs are drawing procedures.
std::string type3_pdf() {
    auto b = document(
        {{.content = text_line(72, 700, "Alpha TYPESECRET Bravo") + "BT /T3 12 Tf 72 650 Td (AAA) Tj ET\n",
          .resources = "<< /Font << /F1 3 0 R /T3 6 0 R >> >>"}});
    b.add_object(6,
                 "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 750 750] /FontMatrix [0.001 0 0 0.001 0 0] "
                 "/CharProcs << /square 7 0 R >> /Encoding << /Type /Encoding /Differences [65 /square] >> "
                 "/FirstChar 65 /LastChar 65 /Widths [800] /Resources << >> >>");
    b.add_stream(7, "<< >>", "800 0 0 0 750 750 d1 0 0 750 750 re f");
    return closed(b);
}

// A Form XObject with text, drawn on both pages; only the first page gets a region.
std::string form_xobject_pdf() {
    const std::string resources = "<< /Font << /F1 3 0 R >> /XObject << /Fx0 8 0 R >> >>";
    auto b = document({{.content = text_line(72, 700, "Alpha Bravo") + "q 1 0 0 1 72 600 cm /Fx0 Do Q\n",
                        .resources = resources},
                       {.content = "q 1 0 0 1 72 600 cm /Fx0 Do Q\n", .resources = resources}});
    b.add_stream(
        8, "<< /Type /XObject /Subtype /Form /BBox [0 0 300 40] /Resources << /Font << /F1 3 0 R >> >> >>",
        "BT /F1 12 Tf 0 10 Td (Inside FORMXSECRET box) Tj ET");
    return closed(b);
}

// A form the page draws whose text carries alternate text (/Alt), and which a button shows again as its
// pressed appearance (or, with `copy`, an identical form that is another object): the clean-up strips the
// alternate text from every form after the cut original was fingerprinted, and what the button shows stays
// in the file.
std::string form_pressed_appearance_pdf(bool copy) {
    const std::string resources = "<< /Font << /F1 3 0 R >> /XObject << /Fx0 8 0 R >> >>";
    auto b = document({{.content = text_line(72, 700, "Alpha Bravo") + "q 1 0 0 1 72 600 cm /Fx0 Do Q\n",
                        .entries = "/Annots [9 0 R]",
                        .resources = resources}});
    b.add_stream(
        8, "<< /Type /XObject /Subtype /Form /BBox [0 0 300 40] /Resources << /Font << /F1 3 0 R >> >> >>",
        "/Span << /Alt (alpha) >> BDC BT /F1 12 Tf 0 10 Td (Inside PRESSEDSECRET box) Tj ET EMC");
    b.add_object(9, std::string("<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (button) /Rect [400 100 "
                                "500 150] /AP << /N 10 0 R /D ") +
                        (copy ? "11" : "8") + " 0 R >> >>");
    b.add_stream(10, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] >>", "0 g 0 0 10 10 re f");
    if (copy)
        b.add_stream(
            11, "<< /Type /XObject /Subtype /Form /BBox [0 0 300 40] /Resources << /Font << /F1 3 0 R >> >> >>",
            "/Span << /Alt (alpha) >> BDC BT /F1 12 Tf 0 10 Td (Inside PRESSEDSECRET box) Tj ET EMC");
    return closed(b);
}

// A page that names no /Resources of its own and draws a form through the dictionary written directly
// inside its grandparent Pages node, with a Pages node between them that names none either.
std::string inherited_direct_resources_pdf() {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [6 0 R] /Count 1 "
                    "/Resources << /Font << /F1 3 0 R >> /XObject << /Fx0 8 0 R >> >> >>");
    b.add_object(3, kHelvetica);
    b.add_object(4, "<< /Type /Page /Parent 6 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>");
    b.add_stream(5, "<< >>", text_line(72, 700, "Alpha Bravo") + "q 1 0 0 1 72 600 cm /Fx0 Do Q\n");
    b.add_object(6, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>");
    b.add_stream(
        8, "<< /Type /XObject /Subtype /Form /BBox [0 0 300 40] /Resources << /Font << /F1 3 0 R >> >> >>",
        "BT /F1 12 Tf 0 10 Td (Inside TREESECRET box) Tj ET");
    return closed(b);
}

// A black band seen through a luminosity soft mask whose group draws two words in white: the band shows
// only where the words are. `second_use` selects the same mask once more, 200 points lower.
std::string soft_mask_pdf(bool second_use) {
    const std::string band = "/GS1 gs 0 g 60 590 420 60 re f Q\n";
    auto b = document({{.content = "q " + band + (second_use ? "q 1 0 0 1 0 -200 cm " + band : "") +
                                   text_line(72, 500, "Plain words here"),
                        .resources = "<< /Font << /F1 3 0 R >> /ExtGState << /GS1 << /SMask << /Type /Mask "
                                     "/S /Luminosity /G 8 0 R >> >> >> >>"}});
    b.add_stream(8,
                 "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS "
                 "/DeviceRGB >> /Resources << /Font << /F1 3 0 R >> >> >>",
                 "1 g " + text_line(72, 610, "MASKSECRET", 24) + text_line(320, 610, "MASKKEPT", 24));
    return closed(b);
}

// A band filled with a tiling pattern whose 200 by 40 cell shows one word; `matrix` is the pattern's
// /Matrix.
std::string tiling_pattern_pdf(const std::string& matrix) {
    auto b = document({{.content = "/Pattern cs /P1 scn 60 590 420 60 re f 0 g\n" +
                                   text_line(72, 500, "Plain words here"),
                        .resources = "<< /Font << /F1 3 0 R >> /Pattern << /P1 8 0 R >> >>"}});
    b.add_stream(8,
                 "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 40] /XStep 200 "
                 "/YStep 40 /Matrix " + matrix + " /Resources << /Font << /F1 3 0 R >> >> >>",
                 "0 g " + text_line(5, 10, "TILESECRET", 20));
    return closed(b);
}

// Everyday pages the proof has to place around a region: a page whose background is a dotted tiling
// pattern, a caption turned upright far from the word, and a character spacing too large to place the
// text after the word (renderers push it off the page).
std::string everyday_page_pdf(const std::string& shape) {
    std::string content;
    std::string resources = "<< /Font << /F1 3 0 R >> >>";
    if (shape == "dotted_background") {
        content = "q /Pattern cs /P1 scn 0 0 612 792 re f Q\n";
        resources = "<< /Font << /F1 3 0 R >> /Pattern << /P1 8 0 R >> >>";
    }
    content += text_line(72, 700, "Alpha DOTSECRET Bravo") + text_line(72, 650, "Charlie Delta Echo");
    if (shape == "vertical_caption")
        content += "BT /F1 10 Tf 0 1 -1 0 560 100 Tm (Figure 1: a caption set upright) Tj ET\n";
    if (shape == "huge_char_spacing")
        content = "BT /F1 12 Tf 72 700 Td (Alpha DOTSECRET Bravo) Tj 1" + std::string(30, '0') +
                  " Tc ( more) Tj ET\n" + text_line(72, 650, "Charlie Delta Echo");
    auto b = document({{.content = content, .resources = resources}});
    if (shape == "dotted_background")
        b.add_stream(8,
                     "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 6 6] /XStep 6 "
                     "/YStep 6 /Resources << >> >>",
                     "0.6 g 1 1 2 2 re f");
    return closed(b);
}

// A page of Helvetica lines and two columns of vertical writing in DejaVu Sans: a Type 0 font with
// /Identity-V whose CIDs are the letters' character codes, drawn through a /CIDToGIDMap. One column takes
// the default metrics of its /DW2, the other shows a kerning number under character spacing and a rise, and
// some of its letters have /W2 metrics of their own; a Helvetica word follows it from where its pen stops.
std::string vertical_writing_pdf() {
    const std::string program = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(program.data()), program.size());
    const auto unicode = redaction_core::font::find_cmap_subtable(bytes, 3, 1);
    EXPECT_TRUE(unicode.has_value()) << "DejaVu Sans has no Unicode cmap";
    std::string gid_map;
    std::string to_unicode = "128 beginbfchar\n";
    for (std::uint32_t cid = 0; cid < 128; ++cid) {
        const std::uint32_t gid = unicode ? redaction_core::font::cmap_lookup(*unicode, cid).value_or(0) : 0;
        gid_map += std::string{static_cast<char>(gid >> 8), static_cast<char>(gid & 0xFF)};
        to_unicode += "<" + hex_of(std::string{'\0', static_cast<char>(cid)}, false) + "> <" +
                      hex_of(std::string{'\0', static_cast<char>(cid)}, false) + ">\n";
    }
    to_unicode += "endbfchar\n";
    const auto codes = [](const std::string& text) {
        std::string utf16;
        for (const char c : text)
            utf16 += std::string{'\0', c};
        return "<" + hex_of(utf16, false) + ">";
    };
    auto b = document(
        {{.content = text_line(72, 720, "Alpha Bravo Charlie") + "BT /V 20 Tf 300 650 Td " +
                     codes("VERTSECRET") +
                     " Tj ET\n"
                     "BT /V 16 Tf 2 Tc 3 Ts 420 650 Td [" +
                     codes("KEEP") + " 500 " + codes("STAYING") + "] TJ /F1 10 Tf [-3000 (Tail)] TJ ET\n" +
                     text_line(72, 300, "Delta Echo Foxtrot"),
          .resources = "<< /Font << /F1 3 0 R /V 6 0 R >> >>"}});
    b.add_object(6, "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-V "
                    "/DescendantFonts [7 0 R] /ToUnicode 10 0 R >>");
    b.add_object(7, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry "
                    "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R /CIDToGIDMap 9 0 R "
                    "/DW 640 /W [73 [295] 77 [974]] /DW2 [900 -1050] "
                    "/W2 [69 [-1200 300 950] 83 [-900 320 820 -900 320 820]] >>");
    b.add_object(8,
                 "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
                 "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 11 0 R >>");
    b.add_stream(9, "<< >>", gid_map, {.deflate = true});
    b.add_stream(10, "<< >>",
                 "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Letters def\n"
                 "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
                     to_unicode + "endcmap CMapName currentdict /CMap defineresource pop end end",
                 {.deflate = true});
    b.add_stream(11, "<< /Length1 " + std::to_string(program.size()) + " >>", program, {.deflate = true});
    return closed(b);
}

// A grey inline image beside text.
std::string inline_image_pdf() {
    auto b = document({{text_line(72, 700, "Alpha INLINESECRET Bravo") +
                        "q 100 0 0 100 100 400 cm BI /W 4 /H 4 /BPC 8 /CS /G ID " + std::string(16, '0') +
                        " EI Q\n" + text_line(300, 300, "Charlie Delta")}});
    return closed(b);
}

// Three inline images beside text: binary grey samples and hex-encoded grey samples (/AHx) away from every
// region, and colour samples that a region covers.
std::string inline_images_pdf() {
    std::string grey;
    for (int i = 0; i < 64; ++i)
        grey.push_back(static_cast<char>((i * 37) % 256)); // NUL, line feed and bytes above 127 among them
    std::string hex;
    for (int i = 0; i < 64; ++i)
        hex += (i / 8 + i) % 2 ? "c8" : "10";
    std::string rgb;
    for (int i = 0; i < 16; ++i)
        rgb +=
            std::string{static_cast<char>(i * 16), static_cast<char>(200), static_cast<char>(255 - i * 16)};
    auto b = document({{text_line(72, 700, "Alpha INLINESECRET Bravo") +
                        "q 100 0 0 100 100 400 cm BI /W 8 /H 8 /BPC 8 /CS /G ID " + grey + "\nEI Q\n" +
                        "q 80 0 0 80 300 400 cm BI /W 8 /H 8 /BPC 8 /CS /DeviceGray /F /AHx ID " + hex +
                        ">\nEI Q\n" + "q 100 0 0 100 350 150 cm BI /W 4 /H 4 /BPC 8 /CS /RGB ID " + rgb +
                        " EI Q\n" + text_line(300, 300, "Charlie Delta")}});
    return closed(b);
}

// Two pages drawing one content stream; `bookmark` also holds the first line in a bookmark title.
std::string shared_stream_pdf(bool bookmark) {
    auto b = document({{text_line(72, 700, "Alpha STREAMSECRET Bravo") + text_line(72, 600, "Charlie Delta")},
                       {.content = "", .contents = "5 0 R"}},
                      bookmark ? "/Outlines 8 0 R" : "");
    if (bookmark) {
        b.add_object(8, "<< /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >>");
        b.add_object(9, "<< /Title (Alpha STREAMSECRET Bravo) /Parent 8 0 R /Dest [4 0 R /XYZ 0 792 0] >>");
    }
    return closed(b);
}

// A content stream two pages draw that holds a word twice: once in a comment, as the byte search sees it,
// and once shown, written as `shown` in the string (a delimiter escaped, which the written file keeps).
std::string shared_stream_comment_pdf(const std::string& word, const std::string& shown) {
    auto b = document({{"% Alpha " + word + " Bravo\n" + text_line(72, 700, "Alpha " + shown + " Bravo") +
                        text_line(72, 600, "Charlie Delta")},
                       {.content = "", .contents = "5 0 R"}});
    return closed(b);
}

// Operators readers do not know, inside a compatibility section, beside text.
std::string compatibility_pdf() {
    auto b = document({{"BX /Extra 1 2 futureop EX\n" + text_line(72, 700, "Alpha COMPATSECRET Bravo") +
                        "BX 3 laterop BX anotherop EX EX\n" + text_line(72, 650, "Charlie Delta")}});
    return closed(b);
}

// Text no viewer shows: in render mode 3, and white on the white page.
std::string hidden_text_pdf() {
    auto b = document({{"BT /F1 12 Tf 3 Tr 72 700 Td (Alpha INVISIBLESECRET Bravo) Tj ET\n"
                        "1 g BT /F1 12 Tf 72 650 Td (Charlie WHITESECRET Delta) Tj ET 0 g\n" +
                        text_line(72, 600, "Echo Foxtrot")}});
    return closed(b);
}

// Text in a layer hidden by default (no extractor reads it) above visible text.
std::string hidden_layer_pdf() {
    auto b = document({{.content = "/OC /L1 BDC " + text_line(72, 700, "LAYERSECRET") + "EMC\n" +
                                   text_line(72, 650, "Visible words"),
                        .resources = "<< /Font << /F1 3 0 R >> /Properties << /L1 6 0 R >> >>"}},
                      "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>");
    b.add_object(6, "<< /Type /OCG /Name (Hidden) >>");
    return closed(b);
}

// One text object split over two content streams.
std::string split_streams_pdf() {
    auto b = document(
        {{.content = "BT /F1 12 Tf 72 700 Td (Alpha SPLITSECRET) Tj\n", .contents = "[5 0 R 6 0 R]"}});
    b.add_stream(6, "<< >>", "( Bravo) Tj ET\n" + text_line(72, 650, "Charlie Delta"));
    return closed(b);
}

// Stroked and filled-and-stroked text, and a word of which a region covers only the second half.
std::string text_modes_pdf() {
    auto b = document({{"BT /F1 14 Tf 1 Tr 0.5 w 72 700 Td (Alpha STROKESECRET Bravo) Tj ET\n"
                        "BT /F1 14 Tf 2 Tr 0.5 w 72 650 Td (Charlie BOTHSECRET Delta) Tj ET\n"
                        "BT /F1 12 Tf 0 Tr 72 600 Td (Echo HALFSECRET Foxtrot) Tj ET\n"}});
    return closed(b);
}

// One image drawn on two pages; only the first page gets a region over it.
std::string shared_image_pdf() {
    const std::string grey = checkerboard(32, 10, static_cast<char>(180));
    const std::string resources = "<< /Font << /F1 3 0 R >> /XObject << /Im0 8 0 R >> >>";
    const std::string draw = "q 200 0 0 200 100 400 cm /Im0 Do Q\n";
    auto b = document({{.content = draw + text_line(100, 380, "Shared picture"), .resources = resources},
                       {.content = draw + text_line(100, 380, "Shared picture"), .resources = resources}});
    b.add_stream(8,
                 "<< /Type /XObject /Subtype /Image /Width 32 /Height 32 /BitsPerComponent 8 "
                 "/ColorSpace /DeviceGray >>",
                 grey, {.deflate = true});
    return closed(b);
}

// The two images as JPEG data: the grey one (the photo) and the colour one each carry EXIF, a Photoshop
// record, comments, a JFIF thumbnail and bytes after their end holding a secret (PHOTOSECRET,
// KEPTJPEGSECRET). The photo's data is deflated behind FlateDecode, or damaged, as the case asks.
enum class Photo { Plain, BehindFlate, Damaged };

std::string jpeg_pdf(Photo photo) {
    const std::string grey = checkerboard(64, 0, static_cast<char>(200));
    image_test::Bytes jpeg = image_test::jpeg_of(image_test::Bytes(grey.begin(), grey.end()), 64, 64, 1, 90);
    if (photo == Photo::Damaged) jpeg = image_test::jpeg_with_scan_component(jpeg, 99);
    ImageData photo_data{image_test::text_of(image_test::dressed_jpeg(jpeg, "PHOTOSECRET")), "/DCTDecode"};
    if (photo == Photo::BehindFlate)
        photo_data = {kivora_testing::deflate_bytes(photo_data.data), "[/FlateDecode /DCTDecode]"};
    const image_test::Bytes small = image_test::dressed_jpeg(
        image_test::jpeg_of(image_test::pattern_pixels(16, 16, 3), 16, 16, 3, 90), "KEPTJPEGSECRET");
    return two_image_pdf(photo_data, {image_test::text_of(small), "/DCTDecode"});
}

// The trailer's /Info names an object the document uses for something else: its page tree (as one real
// writer does), or a link annotation.
std::string info_elsewhere_pdf(bool on_page_tree) {
    auto b = document({{.content = text_line(72, 700, "Alpha INFOSECRET Bravo") + text_line(72, 600, "Charlie Delta"),
                        .entries = "/Annots [6 0 R]"}});
    b.add_object(6, "<< /Type /Annot /Subtype /Link /Rect [72 300 200 320] /Border [0 0 0] "
                    "/Dest [4 0 R /XYZ 0 792 0] >>");
    return closed(b, on_page_tree ? "<< /Root 1 0 R /Info 2 0 R >>" : "<< /Root 1 0 R /Info 6 0 R >>");
}

// A filled text field flagged NoRotate (and Print) on a page turned by `rotate` degrees, the turn the page's
// own or inherited from the page tree: viewers draw it upright on the screen, turned about its /Rect's
// upper-left corner (200, 440), beside its /Rect.
std::string no_rotate_pdf(int rotate, bool inherited) {
    kivora_testing::PdfBuilder b;
    const std::string turn = " /Rotate " + std::to_string(rotate);
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /DA (/F1 12 Tf 0 g) "
                    "/DR << /Font << /F1 3 0 R >> >> >> >>");
    b.add_object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1" + (inherited ? turn : "") + " >>");
    b.add_object(3, kHelvetica);
    b.add_object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]" + (inherited ? "" : turn) +
                        " /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R /Annots [6 0 R] >>");
    b.add_stream(5, "<< >>", text_line(72, 700, "Alpha Bravo") + text_line(300, 150, "Charlie Delta"));
    b.add_object(6, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (turned) /V (NOROTSECRET) /DA (/F1 12 Tf 0 g) "
                    "/F 20 /P 4 0 R /Rect [200 400 400 440] /AP << /N 7 0 R >> >>");
    b.add_stream(
        7, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 40] /Resources << /Font << /F1 3 0 R >> >> >>",
        "/Tx BMC q BT /F1 12 Tf 0 g 4 14 Td (NOROTSECRET) Tj ET Q EMC");
    return closed(b);
}

// A page that draws beyond its media box: text to the right of it, an image (whose samples spell a word)
// below it, and a filled field whose /Rect lies off the page; a second page that stays.
std::string off_page_pdf() {
    auto b = document({{.content = text_line(72, 700, "Alpha ONPAGESECRET Bravo") + text_line(700, 400, "OFFPAGESECRET") +
                                   "q 110 0 0 10 100 -300 cm /Im0 Do Q\n",
                        .entries = "/Annots [8 0 R]",
                        .resources = "<< /Font << /F1 3 0 R >> /XObject << /Im0 10 0 R >> >>"},
                       {.content = text_line(72, 700, "Second page stays")}},
                      "/AcroForm << /Fields [8 0 R] /DA (/F1 12 Tf 0 g) /DR << /Font << /F1 3 0 R >> >> >>");
    b.add_object(8, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (away) /V (OFFFIELDSECRET) /DA (/F1 12 Tf 0 g) "
                    "/F 4 /P 4 0 R /Rect [700 500 880 525] /AP << /N 9 0 R >> >>");
    b.add_stream(
        9, "<< /Type /XObject /Subtype /Form /BBox [0 0 180 25] /Resources << /Font << /F1 3 0 R >> >> >>",
        "/Tx BMC q BT /F1 12 Tf 0 g 4 7 Td (OFFFIELDSECRET) Tj ET Q EMC");
    b.add_stream(10,
                 "<< /Type /XObject /Subtype /Image /Width 11 /Height 1 /BitsPerComponent 8 "
                 "/ColorSpace /DeviceGray >>",
                 "IMAGESECRET");
    return closed(b);
}

// Originals that another resource name could still reach after a redaction: two pages sharing one
// resources dictionary in which each draws its own form; one form under two names, one of them never drawn;
// two pages sharing resources that hold an image only the first draws.
enum class OtherName { SharedForms, TwoNames, SharedImage };

std::string other_name_pdf(OtherName shape) {
    const std::string form_dict =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 300 40] /Resources << /Font << /F1 3 0 R >> >> >>";
    if (shape == OtherName::TwoNames) {
        auto b = document({{.content = text_line(72, 700, "Alpha Bravo") + "q 1 0 0 1 72 600 cm /Fx1 Do Q\n",
                            .resources = "<< /Font << /F1 3 0 R >> /XObject << /Fx1 8 0 R /Fx2 8 0 R >> >>"}});
        b.add_stream(8, form_dict, "BT /F1 12 Tf 0 10 Td (Inside NAMEDSECRET box) Tj ET");
        return closed(b);
    }
    if (shape == OtherName::SharedForms) {
        auto b = document({{.content = text_line(72, 700, "Alpha Bravo") + "q 1 0 0 1 72 600 cm /FxA Do Q\n",
                            .resources = "10 0 R"},
                           {.content = "q 1 0 0 1 72 600 cm /FxB Do Q\n", .resources = "10 0 R"}});
        b.add_stream(8, form_dict, "BT /F1 12 Tf 0 10 Td (Inside SHAREDSECRET box) Tj ET");
        b.add_stream(9, form_dict, "BT /F1 12 Tf 0 10 Td (Other form here) Tj ET");
        b.add_object(10, "<< /Font << /F1 3 0 R >> /XObject << /FxA 8 0 R /FxB 9 0 R >> >>");
        return closed(b);
    }
    auto b = document({{.content = "q 150 0 0 10 100 400 cm /Im0 Do Q\n" + text_line(100, 360, "Picture above"),
                        .resources = "10 0 R"},
                       {.content = text_line(100, 360, "No picture here"), .resources = "10 0 R"}});
    b.add_stream(8,
                 "<< /Type /XObject /Subtype /Image /Width 15 /Height 1 /BitsPerComponent 8 "
                 "/ColorSpace /DeviceGray >>",
                 "IMGSHAREDSECRET");
    b.add_object(10, "<< /Font << /F1 3 0 R >> /XObject << /Im0 8 0 R >> >>");
    return closed(b);
}

// A second object holding exactly what a region cuts from an image or a form, held where nothing draws
// it (a name on another page that its content never draws, or a key of the catalog), or drawn by another
// page.
enum class CopyHeld { UndrawnName, Catalog, DrawnElsewhere };

std::string held_copy_pdf(bool form, CopyHeld held) {
    const std::string image_dict =
        "<< /Type /XObject /Subtype /Image /Width 15 /Height 1 /BitsPerComponent 8 "
        "/ColorSpace /DeviceGray >>";
    const std::string form_dict =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 300 40] /Resources << /Font << /F1 3 0 R >> >> >>";
    const std::string draw = form ? "q 1 0 0 1 72 600 cm /Fx0 Do Q\n" : "q 150 0 0 10 100 400 cm /Im0 Do Q\n";
    const std::string first = form ? "Fx0" : "Im0";
    const std::string second = form ? "FxC" : "ImC";
    std::string other = text_line(100, 300, "Second page here");
    if (held == CopyHeld::DrawnElsewhere)
        other += form ? "q 1 0 0 1 72 600 cm /FxC Do Q\n" : "q 150 0 0 10 100 400 cm /ImC Do Q\n";
    auto b = document({{.content = text_line(100, 300, "Alpha Bravo") + draw,
                        .resources = "<< /Font << /F1 3 0 R >> /XObject << /" + first + " 8 0 R >> >>"},
                       {.content = other,
                        .resources = held == CopyHeld::Catalog ? std::string("<< /Font << /F1 3 0 R >> >>")
                                                               : "<< /Font << /F1 3 0 R >> /XObject << /" +
                                                                     second + " 9 0 R >> >>"}},
                      held == CopyHeld::Catalog ? "/Extra 9 0 R" : "");
    for (const int id : {8, 9}) {
        if (form)
            b.add_stream(id, form_dict, "BT /F1 12 Tf 0 10 Td (Inside FORMCOPYSECRET box) Tj ET");
        else
            b.add_stream(id, image_dict, "IMGCOPIEDSECRET");
    }
    return closed(b);
}

// An image the page draws under a region that a Type 3 font the page still uses (its glyph "B" is drawn
// away from the region) also reaches through its own resources: listed there and drawn by no glyph, or
// drawn by the glyph "A", shown only under the region, directly or through a form; the font's resources
// may also be the page's own (one dictionary shared by the page and the font). Or a soft mask the page sets
// for a fill under the region draws the image, or the appearance of an annotation away from the region.
enum class Type3Reach { Listed, GlyphUnder, GlyphForm, SoftMask, SharedResources, Appearance };

std::string type3_reach_pdf(Type3Reach shape) {
    const std::string image_dict = "<< /Type /XObject /Subtype /Image /Width 15 /Height 1 /BitsPerComponent "
                                   "8 /ColorSpace /DeviceGray >>";
    const bool shared = shape == Type3Reach::SharedResources;
    const bool appearance = shape == Type3Reach::Appearance;
    const bool glyph_under = shape != Type3Reach::Listed && !shared && !appearance;
    std::string content = text_line(100, 300, "Alpha Bravo") + "q 150 0 0 10 100 400 cm /Im0 Do Q\n" +
                          "BT /T3 12 Tf 300 600 Td (B) Tj ET\n";
    const bool soft_mask = shape == Type3Reach::SoftMask;
    if (glyph_under) content += "BT /T3 6 Tf 150 402 Td (A) Tj ET\n";
    if (soft_mask) content += "q /GM gs 0 0 1 rg 110 402 130 6 re f Q\n";
    auto b =
        document({{.content = content,
                   .entries = appearance ? "/Annots [14 0 R]" : "",
                   .resources = shared ? std::string("10 0 R")
                                       : "<< /Font << /F1 3 0 R /T3 11 0 R >> /XObject << /Im0 8 0 R >>" +
                                             std::string(soft_mask ? " /ExtGState << /GM << /SMask << /S "
                                                                     "/Luminosity /G 9 0 R >> >> >>"
                                                                   : "") +
                                             " >>"}});
    b.add_stream(8, image_dict, "XXREACHSECRETXX");
    std::string font_resources = "<< /XObject << /ImG 8 0 R >> >>";
    std::string glyph_a = "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f";
    switch (shape) {
    case Type3Reach::Listed:
        break;
    case Type3Reach::GlyphUnder:
        glyph_a = "1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm /ImG Do Q";
        break;
    case Type3Reach::GlyphForm:
        font_resources = "<< /XObject << /FxG 9 0 R >> >>";
        glyph_a = "1000 0 0 0 1000 1000 d1 /FxG Do";
        b.add_stream(9,
                     "<< /Type /XObject /Subtype /Form /BBox [0 0 1000 1000] /Resources << /XObject << "
                     "/ImG 8 0 R >> >> >>",
                     "q 1000 0 0 1000 0 0 cm /ImG Do Q");
        break;
    case Type3Reach::SoftMask:
        font_resources = "<< >>";
        b.add_stream(9,
                     "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency "
                     "/CS /DeviceGray >> /Resources << /XObject << /ImG 8 0 R >> >> >>",
                     "q 150 0 0 10 100 400 cm /ImG Do Q");
        break;
    case Type3Reach::SharedResources:
        font_resources = "10 0 R";
        break;
    case Type3Reach::Appearance:
        b.add_object(14,
                     "<< /Type /Annot /Subtype /Square /Rect [300 500 450 510] /F 4 /AP << /N 15 0 R >> >>");
        b.add_stream(
            15,
            "<< /Type /XObject /Subtype /Form /BBox [0 0 150 10] /Resources << /XObject << /ImA 8 0 R "
            ">> >> >>",
            "q 150 0 0 10 0 0 cm /ImA Do Q");
        break;
    }
    if (shared) b.add_object(10, "<< /Font << /F1 3 0 R /T3 11 0 R >> /XObject << /Im0 8 0 R >> >>");
    b.add_object(
        11, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
            "/CharProcs << /a 12 0 R /b 13 0 R >> /Encoding << /Type /Encoding /Differences [65 /a /b] >> "
            "/FirstChar 65 /LastChar 66 /Widths [1000 1000] /Resources " +
                font_resources + " >>");
    b.add_stream(12, "<< >>", glyph_a);
    b.add_stream(13, "<< >>", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
    return closed(b);
}

// A 16 by 16 picture the first page draws under a region, and a second image the second page names but
// never draws: the same picture resampled to 8 by 8, another picture, or data no reader decodes.
enum class Resized { SamePicture, OtherPicture, Unreadable };

std::string resized_copy_pdf(Resized shape) {
    // Squares of `side` pixels, alternating the greys 'A' and 'z' (the resampled copy's rows spell what
    // the raw search looks for).
    auto squares = [](int size, int side, bool columns_only) {
        std::string data;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                data += ((x / side + (columns_only ? 0 : y / side)) % 2) != 0 ? 'z' : 'A';
        return data;
    };
    auto b = document(
        {{.content = text_line(100, 300, "Alpha Bravo") + "q 160 0 0 160 100 400 cm /Im0 Do Q\n",
          .resources = "<< /Font << /F1 3 0 R >> /XObject << /Im0 8 0 R >> >>"},
         {.content = text_line(100, 300, "Second page here"),
          .resources = "<< /Font << /F1 3 0 R >> /XObject << /ImS 9 0 R >> >>"}});
    const std::string grey = " /BitsPerComponent 8 /ColorSpace /DeviceGray";
    b.add_stream(8, "<< /Type /XObject /Subtype /Image /Width 16 /Height 16" + grey + " >>", squares(16, 4, false));
    if (shape == Resized::Unreadable)
        b.add_stream(9, "<< /Type /XObject /Subtype /Image /Width 8 /Height 8" + grey + " /Filter /JPXDecode >>",
                     "NOT A PICTURE");
    else
        b.add_stream(9, "<< /Type /XObject /Subtype /Image /Width 8 /Height 8" + grey + " >>",
                     shape == Resized::SamePicture ? squares(8, 2, false) : squares(8, 4, true));
    return closed(b);
}

// A second object holding exactly what a region cuts from a form or an image, reached from the second page
// only through a resource name its content never uses or an appearance no renderer draws on the page as it
// stands (pressed, rolled over, an appearance state not current, a hidden annotation); or, as the controls,
// through a pattern the page paints with. `Original` names the cut form itself under a graphics state the
// first page never sets.
enum class Reach {
    UnusedPattern,
    UsedPattern,
    UnusedGState,
    DownAppearance,
    RolloverAppearance,
    OffState,
    HiddenAnnotation,
    Original
};

std::string reached_copy_pdf(Reach shape) {
    const bool form = shape == Reach::UnusedPattern || shape == Reach::UsedPattern ||
                      shape == Reach::UnusedGState || shape == Reach::DownAppearance ||
                      shape == Reach::Original;
    const std::string form_text = "BT /F1 12 Tf 0 10 Td (Inside FORMCOPYSECRET box) Tj ET";
    const std::string fonts = "/Font << /F1 3 0 R >>";
    const std::string first_resources =
        form ? "<< " + fonts + " /XObject << /Fx0 8 0 R >>" +
                   (shape == Reach::Original
                        ? " /ExtGState << /GX << /SMask << /S /Luminosity /G 8 0 R >> >> >>"
                        : "") +
                   " >>"
             : "<< " + fonts + " /XObject << /Im0 8 0 R >> >>";
    std::string second_content = text_line(100, 300, "Second page here");
    std::string second_resources = "<< " + fonts + " >>";
    std::string second_entries;
    switch (shape) {
    case Reach::UnusedPattern:
    case Reach::UsedPattern:
        second_resources = "<< " + fonts + " /Pattern << /P9 9 0 R >> >>";
        if (shape == Reach::UsedPattern) second_content += "/Pattern cs /P9 scn 72 100 300 40 re f\n";
        break;
    case Reach::UnusedGState:
        second_resources =
            "<< " + fonts + " /ExtGState << /G9 << /SMask << /S /Luminosity /G 9 0 R >> >> >> >>";
        break;
    case Reach::DownAppearance:
        second_entries = "/Annots [10 0 R]";
        break;
    case Reach::RolloverAppearance:
    case Reach::OffState:
    case Reach::HiddenAnnotation:
        second_entries = "/Annots [10 0 R]";
        break;
    case Reach::Original:
        break;
    }
    auto b = document(
        {{.content = text_line(100, 300, "Alpha Bravo") +
                     (form ? "q 1 0 0 1 72 600 cm /Fx0 Do Q\n" : "q 150 0 0 10 100 400 cm /Im0 Do Q\n"),
          .resources = first_resources},
         {.content = second_content, .entries = second_entries, .resources = second_resources}});
    const std::string image_dict = "<< /Type /XObject /Subtype /Image /Width 15 /Height 1 /BitsPerComponent "
                                   "8 /ColorSpace /DeviceGray >>";
    const std::string form_dict =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 300 40] /Group << /S /Transparency "
        "/CS /DeviceGray >> /Resources << " +
        fonts + " >> >>";
    b.add_stream(8, form ? form_dict : image_dict, form ? form_text : "IMGCOPIEDSECRET");
    if (shape == Reach::UnusedPattern || shape == Reach::UsedPattern)
        b.add_stream(
            9,
            "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 300 40] /XStep 300 "
            "/YStep 40 /Resources << " +
                fonts + " >> >>",
            form_text);
    else if (form && shape != Reach::Original)
        b.add_stream(9, form_dict, form_text);
    else if (!form)
        b.add_stream(9, image_dict, "IMGCOPIEDSECRET");
    const std::string blank_form = "<< /Type /XObject /Subtype /Form /BBox [0 0 300 40] >>";
    const std::string picture_form =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 150 10] /Resources << /XObject "
        "<< /ImC 9 0 R >> >> >>";
    const std::string square =
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (button) /Rect [72 100 372 140] ";
    if (shape == Reach::DownAppearance) {
        b.add_object(10, square + "/AP << /N 11 0 R /D 9 0 R >> >>");
        b.add_stream(11, blank_form, "");
    } else if (shape == Reach::RolloverAppearance) {
        b.add_object(10, square + "/AP << /N 11 0 R /R 12 0 R >> >>");
    } else if (shape == Reach::OffState) {
        b.add_object(10, square + "/AP << /N << /On 12 0 R /Off 11 0 R >> >> /AS /Off >>");
    } else if (shape == Reach::HiddenAnnotation) {
        b.add_object(10, square + "/F 2 /AP << /N 12 0 R >> >>");
    }
    if (shape == Reach::RolloverAppearance || shape == Reach::OffState || shape == Reach::HiddenAnnotation) {
        b.add_stream(11, blank_form, "");
        b.add_stream(12, picture_form, "q 150 0 0 10 0 0 cm /ImC Do Q");
    }
    return closed(b);
}

// The hexadecimal digits of the UTF-16BE form of an ASCII text, as a ToUnicode map writes it.
std::string utf16_hex(const std::string& text) {
    std::string out;
    for (const char c : text) out += "00" + hex_of(std::string(1, c), true);
    return out;
}

// A word drawn through codes that are not its letters: Helvetica whose /Differences give the digits
// 0, 1, 2, ... the glyphs of CODESECRET, so that readers read the word while the content shows "0123456789".
// The same word, in letters, stands once elsewhere in the file, in a place of `where` (or is shown in
// Helvetica on a second page). The coded word is drawn by the page itself, or inside a form the page
// places (a second page placing the same form too, or not), or in its letters in the middle of a line, where
// a region drawn by hand takes in the spaces beside it.
enum class Leftover {
    OutputIntent,
    FormResources,
    FileIdentifier,
    PageKey,
    MarkedContentTag,
    CatalogStream,
    ShownOnSecondPage
};
enum class CodedIn { Page, Form, FormOnTwoPages, SpacedLetters };

// The hand-drawn region of CodedIn::SpacedLetters: from inside the space before the word to inside the one
// after it.
const Rect kSpacedWordRegion{116.8, 645, 203.6, 662};

std::string coded_word_pdf(Leftover where, CodedIn drawn = CodedIn::Page) {
    const std::string word = "CODESECRET";
    const std::string coded = drawn == CodedIn::SpacedLetters
                                  ? text_line(72, 650, "Dear Mr " + word + " and family")
                                  : "BT /F2 12 Tf 72 650 Td (0123456789) Tj ET\n";
    std::string catalog;
    std::string page_entries;
    std::string tagged;
    std::string trailer = "<< /Root 1 0 R >>";
    if (where == Leftover::OutputIntent)
        catalog = "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) "
                  "/DestOutputProfile 21 0 R >>]";
    if (where == Leftover::FormResources)
        catalog = "/AcroForm << /Fields [] /DR << /XObject << /Fx 21 0 R >> >> >>";
    if (where == Leftover::CatalogStream) catalog = "/PrivateNotes 21 0 R";
    if (where == Leftover::FileIdentifier)
        trailer = "<< /Root 1 0 R /ID [<" + hex_of(word, false) + "> <" + hex_of(word, false) + ">] >>";
    if (where == Leftover::PageKey) page_entries = "/PrivateTag /" + word;
    if (where == Leftover::MarkedContentTag) tagged = "/" + word + " BMC " + text_line(72, 550, "Golf Hotel") + "EMC\n";
    const bool in_form = drawn == CodedIn::Form || drawn == CodedIn::FormOnTwoPages;
    const std::string resources = in_form ? "<< /Font << /F1 3 0 R >> /XObject << /Fm0 22 0 R >> >>"
                                          : "<< /Font << /F1 3 0 R /F2 20 0 R >> >>";
    std::vector<PageSpec> pages{{.content = text_line(72, 700, "Alpha Bravo") +
                                            (in_form ? "/Fm0 Do\n" : coded) +
                                            text_line(72, 600, "Echo Foxtrot") + tagged,
                                 .entries = page_entries,
                                 .resources = resources}};
    if (where == Leftover::ShownOnSecondPage || drawn == CodedIn::FormOnTwoPages)
        pages.push_back(
            {.content = text_line(72, 700, "India Juliett") +
                        (drawn == CodedIn::FormOnTwoPages ? "/Fm0 Do\n" : text_line(72, 650, word)),
             .resources = resources});
    auto b = document(pages, catalog);
    b.add_object(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                     "/BaseEncoding /WinAnsiEncoding /Differences [48 /C /O /D /E /S /E /C /R /E /T] >> >>");
    std::string utf16;
    for (const char c : word) utf16 += std::string(1, '\0') + c;
    if (where == Leftover::OutputIntent)
        b.add_stream(21, "<< /N 3 >>", "acspAPPL mluc desc enUS " + utf16 + " wtpt", {.deflate = true});
    if (where == Leftover::FormResources)
        b.add_stream(21, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>",
                     "BT /F1 1 Tf (" + word + ") Tj ET", {.deflate = true});
    if (where == Leftover::CatalogStream) b.add_stream(21, "<< >>", "notes: " + word, {.deflate = true});
    if (in_form)
        b.add_stream(
            22,
            "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F2 20 0 R >> >> >>",
            coded, {.deflate = true});
    return closed(b, trailer);
}

// Words that are also names of PDF's own vocabulary ("/Type /Page", "/Catalog", "/Font"): redacted, they stay
// in the file's syntax, which no reader shows.
std::string vocabulary_words_pdf() {
    auto b = document({{.content = text_line(72, 700, "See the Page of the Catalog in this Font") +
                                   text_line(72, 650, "and the Original on the next line")}});
    return closed(b);
}

// A font or image that draws only what a region removes, whose own names spell the removed word: a font
// filed under the word (its codes digits, as above), a Type3 logo glyph named for the word whose ToUnicode
// entry reads it (the font named for it too), and the same logo in a font the page also draws kept text
// with.
enum class Retired { FontKey, Type3Logo, Type3LogoKept };

std::string retired_resource_pdf(Retired shape) {
    std::string drawn;
    std::string resources = "<< /Font << /F1 3 0 R /";
    if (shape == Retired::FontKey) {
        drawn = "BT /KEYSECRET 12 Tf 72 650 Td (012345678) Tj ET\n";
        resources += "KEYSECRET 6 0 R >> >>";
    } else {
        drawn = "BT /T3 12 Tf 72 650 Td (A) Tj ET\n";
        if (shape == Retired::Type3LogoKept) drawn += "BT /T3 12 Tf 300 500 Td (BB) Tj ET\n";
        resources += "T3 6 0 R >> >>";
    }
    auto b = document({{.content = text_line(72, 700, "Alpha Bravo") + drawn + text_line(72, 600, "Echo Foxtrot"),
                        .resources = resources}});
    if (shape == Retired::FontKey) {
        b.add_object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                        "/BaseEncoding /WinAnsiEncoding /Differences [48 /K /E /Y /S /E /C /R /E /T] >> >>");
    } else {
        // The font's own /Name goes only with the font.
        const std::string own_name = shape == Retired::Type3Logo ? "/Name /LOGOSECRET " : "";
        b.add_object(6, "<< /Type /Font /Subtype /Type3 " + own_name + "/FontBBox [0 0 750 750] "
                        "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /LOGOSECRET 7 0 R /square 8 0 R >> "
                        "/Encoding << /Type /Encoding /Differences [65 /LOGOSECRET /square] >> /FirstChar 65 "
                        "/LastChar 66 /Widths [800 800] /Resources << >> /ToUnicode 9 0 R >>");
        b.add_stream(7, "<< >>", "800 0 0 0 750 750 d1 0 0 750 750 re f");
        b.add_stream(8, "<< >>", "800 0 0 0 750 750 d1 100 100 550 550 re f");
        b.add_stream(9, "<< >>",
                     "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Logo def "
                     "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <41> <" +
                         utf16_hex("LOGOSECRET") + "> <42> <0058> endbfchar endcmap CMapName currentdict "
                         "/CMap defineresource pop end end",
                     {.deflate = true});
    }
    return closed(b);
}

// A resource filed under a key that spells the word a region removes ("KEYSECRET", drawn in Helvetica at
// 72,650) and still drawn away from the region, at 300,400: an image, a form, the font the word itself is
// drawn in, a graphics state, a shading, a colour space, a pattern (one copy of its cell shows, the next
// lies far off the page), a marked-content property list; the image drawn beneath the word and cut under the
// region; an image inside a form that the region cuts; an image filed in a resources dictionary two pages
// share, the second page drawing it too or not; an image filed so in a Type 3 font's resources that its
// glyph draws; the image cut under the region, filed so in the page's resources and in those of a Type 3
// font whose glyph drawing it is shown in the region too (the font draws another glyph away from it), the
// font an object of its own or written inline in the page's resources; an
// image filed so in a push button's appearance, or in a form that appearance draws.
enum class KeyedBy {
    Image,
    ImageCut,
    Form,
    Font,
    GState,
    Shading,
    ColorSpace,
    Pattern,
    Properties,
    FormCopy,
    Shared,
    SharedDrawn,
    Type3Glyph,
    Type3GlyphCut,
    Type3GlyphCutInline,
    Appearance,
    AppearanceNested
};

std::string keyed_resource_pdf(KeyedBy kind) {
    const std::string word = text_line(72, 650, "KEYSECRET");
    const std::string drawing_font =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /a 12 0 R /b 13 0 R >> /Encoding << /Type /Encoding /Differences [65 /a /b] >> "
        "/FirstChar 65 /LastChar 66 /Widths [1000 1000] /Resources << /XObject << /KEYSECRET 8 0 R >> >> >>";
    const bool cut_by_glyph = kind == KeyedBy::Type3GlyphCut || kind == KeyedBy::Type3GlyphCutInline;
    const std::string image_dict = "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 "
                                   "/ColorSpace /DeviceGray >>";
    std::string drawn;
    std::string entries;
    std::string page_word = word;
    switch (kind) {
    case KeyedBy::Image:
    case KeyedBy::Shared:
    case KeyedBy::SharedDrawn:
        drawn = "q 100 0 0 50 300 400 cm /KEYSECRET Do Q\n";
        entries = "/XObject << /KEYSECRET 8 0 R >>";
        break;
    case KeyedBy::ImageCut:
        page_word = "q 240 0 0 50 60 630 cm /KEYSECRET Do Q\n" + word;
        drawn = "q 100 0 0 50 300 400 cm /Im2 Do Q\n";
        entries = "/XObject << /KEYSECRET 8 0 R /Im2 9 0 R >>";
        break;
    case KeyedBy::Form:
        drawn = "q 1 0 0 1 300 400 cm /KEYSECRET Do Q\n";
        entries = "/XObject << /KEYSECRET 8 0 R >>";
        break;
    case KeyedBy::Font:
        page_word = "BT /KEYSECRET 12 Tf 72 650 Td (KEYSECRET) Tj ET\n";
        drawn = "BT /KEYSECRET 12 Tf 300 400 Td (Golf Hotel) Tj ET\n";
        entries = "/Font << /F1 3 0 R /KEYSECRET 8 0 R >>";
        break;
    case KeyedBy::GState:
        drawn = "q /KEYSECRET gs 0 G 300 400 m 400 450 l S Q\n";
        entries = "/ExtGState << /KEYSECRET << /Type /ExtGState /LW 6 >> >>";
        break;
    case KeyedBy::Shading:
        drawn = "q 300 400 100 50 re W n /KEYSECRET sh Q\n";
        entries = "/Shading << /KEYSECRET << /ShadingType 2 /ColorSpace /DeviceGray /Coords [300 0 400 0] "
                  "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.6] /N 1 >> >> >>";
        break;
    case KeyedBy::ColorSpace:
        drawn = "q /KEYSECRET cs 1 sc 300 400 100 50 re f Q\n";
        entries = "/ColorSpace << /KEYSECRET [/Indexed /DeviceRGB 1 <C0C0C0200060>] >>";
        break;
    case KeyedBy::Pattern:
        drawn = "q /Pattern cs /KEYSECRET scn 300 400 100 50 re f Q\n";
        entries = "/Pattern << /KEYSECRET 8 0 R >>";
        break;
    case KeyedBy::Properties:
        drawn = "/Span /KEYSECRET BDC q 0 g 300 400 100 50 re f Q EMC\n";
        entries = "/Properties << /KEYSECRET << /Lang (en-GB) >> >>";
        break;
    case KeyedBy::FormCopy:
        page_word = "q 1 0 0 1 72 600 cm /Fx0 Do Q\n";
        entries = "/XObject << /Fx0 8 0 R >>";
        break;
    case KeyedBy::Type3Glyph:
        drawn = "BT /T3 50 Tf 300 400 Td (A) Tj ET\n";
        entries = "/Font << /F1 3 0 R /T3 11 0 R >>";
        break;
    case KeyedBy::Type3GlyphCut:
    case KeyedBy::Type3GlyphCutInline:
        page_word = "q 240 0 0 50 60 630 cm /KEYSECRET Do Q\n" + word + "BT /T3 6 Tf 100 652 Td (A) Tj ET\n";
        drawn = "BT /T3 50 Tf 300 400 Td (B) Tj ET\n";
        entries = "/Font << /F1 3 0 R /T3 " +
                  (kind == KeyedBy::Type3GlyphCut ? std::string("11 0 R") : drawing_font) +
                  " >> /XObject << /KEYSECRET 8 0 R >>";
        break;
    case KeyedBy::Appearance:
    case KeyedBy::AppearanceNested:
        break;
    }
    const bool shared = kind == KeyedBy::Shared || kind == KeyedBy::SharedDrawn;
    const std::string resources = "<< /Font << /F1 3 0 R >> " + entries + " >>";
    std::vector<PageSpec> pages = {{.content = text_line(72, 700, "Alpha Bravo") + page_word + drawn +
                                               text_line(72, 300, "Echo Foxtrot"),
                                    .resources = shared ? "10 0 R" : resources}};
    if (kind == KeyedBy::Font || kind == KeyedBy::Type3Glyph || cut_by_glyph)
        pages.front().resources = "<< " + entries + " >>";
    if (kind == KeyedBy::Appearance || kind == KeyedBy::AppearanceNested)
        pages.front().entries = "/Annots [11 0 R]";
    if (shared)
        pages.push_back({.content = text_line(72, 700, "Other page") +
                                    (kind == KeyedBy::SharedDrawn ? drawn : std::string()),
                         .resources = "10 0 R"});
    auto b = document(pages);
    std::string dark_square;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dark_square += static_cast<char>((x + y) % 2 ? 40 : 120);
    switch (kind) {
    case KeyedBy::Image:
    case KeyedBy::Shared:
    case KeyedBy::SharedDrawn:
        b.add_stream(8, image_dict, dark_square, {.deflate = true});
        break;
    case KeyedBy::ImageCut:
        b.add_stream(8,
                     "<< /Type /XObject /Subtype /Image /Width 240 /Height 50 /BitsPerComponent 8 "
                     "/ColorSpace /DeviceGray >>",
                     std::string(240 * 50, '\xC8'), {.deflate = true});
        b.add_stream(9, image_dict, dark_square, {.deflate = true});
        break;
    case KeyedBy::Form:
        b.add_stream(
            8,
            "<< /Type /XObject /Subtype /Form /BBox [0 0 200 40] /Resources << /Font << /F1 3 0 R >> "
            ">> >>",
            text_line(0, 10, "Charlie Delta"));
        break;
    case KeyedBy::Font:
        b.add_object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
        break;
    case KeyedBy::Pattern:
        b.add_stream(
            8,
            "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 50] /XStep 1000 "
            "/YStep 1000 /Matrix [1 0 0 1 300 400] /Resources << >> >>",
            "0 g 0 0 50 25 re f 0.5 g 50 25 50 25 re f");
        break;
    case KeyedBy::FormCopy:
        b.add_stream(
            8,
            "<< /Type /XObject /Subtype /Form /BBox [-100 -300 400 100] /Resources << /Font << /F1 3 0 R "
            ">> /XObject << /KEYSECRET 9 0 R >> >> >>",
            text_line(0, 50, "KEYSECRET") + "q 100 0 0 50 228 -200 cm /KEYSECRET Do Q\n");
        b.add_stream(9, image_dict, dark_square, {.deflate = true});
        break;
    case KeyedBy::Type3Glyph:
        b.add_stream(8, image_dict, dark_square, {.deflate = true});
        b.add_object(
            11,
            "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
            "/CharProcs << /sq 12 0 R >> /Encoding << /Type /Encoding /Differences [65 /sq] >> "
            "/FirstChar 65 /LastChar 65 /Widths [1000] /Resources << /XObject << /KEYSECRET 8 0 R >> >> >>");
        b.add_stream(12, "<< >>", "1000 0 d0 q 1000 0 0 1000 0 0 cm /KEYSECRET Do Q");
        break;
    case KeyedBy::Type3GlyphCut:
    case KeyedBy::Type3GlyphCutInline:
        b.add_stream(8,
                     "<< /Type /XObject /Subtype /Image /Width 240 /Height 50 /BitsPerComponent 8 "
                     "/ColorSpace /DeviceGray >>",
                     std::string(240 * 50, '\xC8'), {.deflate = true});
        if (kind == KeyedBy::Type3GlyphCut) b.add_object(11, drawing_font);
        b.add_stream(12, "<< >>", "1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm /KEYSECRET Do Q");
        b.add_stream(13, "<< >>", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
        break;
    case KeyedBy::Appearance:
    case KeyedBy::AppearanceNested: {
        // A push button whose normal and pressed appearance draw the image, directly or through a form.
        const std::string form =
            "<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Resources << /XObject << ";
        b.add_stream(8, image_dict, dark_square, {.deflate = true});
        b.add_object(
            11, "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (button) /Rect [300 400 400 450] "
                "/AP << /N 12 0 R /D 12 0 R >> >>");
        if (kind == KeyedBy::Appearance) {
            b.add_stream(12, form + "/KEYSECRET 8 0 R >> >> >>", "q 100 0 0 50 0 0 cm /KEYSECRET Do Q");
        } else {
            b.add_stream(12, form + "/Fx 13 0 R >> >> >>", "/Fx Do");
            b.add_stream(13, form + "/KEYSECRET 8 0 R >> >> >>", "q 100 0 0 50 0 0 cm /KEYSECRET Do Q");
        }
        break;
    }
    default:
        break;
    }
    if (shared) b.add_object(10, resources);
    return closed(b);
}

// A font whose own names spell the word a region removes ("NAMESECRET") and that still draws the words
// beside it: /BaseFont, the descriptor's /FontName and /FontFamily, and the embedded program's own names
// (a TrueType 'name' table, a bare CFF program's Name INDEX and name strings, the same in an OpenType
// program, a Type 1 program's clear text; a Type 0 font over the TrueType program, whose parent and
// descendant both carry the name), or Courier not embedded under that name.
enum class NamedFont { TrueType, Compact, OpenType, Type1, Type0, NotEmbedded };

std::string named_font_pdf(NamedFont kind) {
    const std::string line = "Alpha NAMESECRET Bravo";
    std::string shown = "(" + line + ")";
    if (kind == NamedFont::Type0) {
        // Glyph ids of the program: .notdef, space, A to Z, a to z.
        shown = "<";
        for (const char c : line) {
            const int gid = c == ' ' ? 1 : c <= 'Z' ? 2 + (c - 'A') : 28 + (c - 'a');
            shown += hex_of(std::string{'\0', static_cast<char>(gid)}, true);
        }
        shown += ">";
    }
    auto b = document(
        {{.content = "BT /F2 12 Tf 72 650 Td " + shown + " Tj ET\n" + text_line(72, 600, "Echo Foxtrot"),
          .resources = "<< /Font << /F1 3 0 R /F2 6 0 R >> >>"}});
    const std::string name = "/ABCDEF+NAMESECRET-Regular";
    std::string widths;
    for (int code = 32; code <= 122; ++code)
        widths += "500 ";
    const std::string simple =
        "/FirstChar 32 /LastChar 122 /Widths [" + widths + "] /Encoding /WinAnsiEncoding ";
    const std::string descriptor = "<< /Type /FontDescriptor /FontName " + name +
                                   " /FontFamily (NAMESECRET Sans) /Flags 32 /FontBBox [0 -200 1000 800] "
                                   "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 600 /StemV 80 ";
    const auto program = [](const std::string& file) { return font_test::fixture_text(file); };
    switch (kind) {
    case NamedFont::TrueType:
        b.add_object(6, "<< /Type /Font /Subtype /TrueType /BaseFont " + name + " " + simple +
                            "/FontDescriptor 7 0 R >>");
        b.add_object(7, descriptor + "/FontFile2 8 0 R >>");
        b.add_stream(8, "<< >>", program("named.ttf"), {.deflate = true});
        break;
    case NamedFont::Compact:
    case NamedFont::OpenType:
        b.add_object(6, "<< /Type /Font /Subtype /Type1 /BaseFont " + name + " " + simple +
                            "/FontDescriptor 7 0 R >>");
        b.add_object(7, descriptor + "/FontFile3 8 0 R >>");
        b.add_stream(8, kind == NamedFont::Compact ? "<< /Subtype /Type1C >>" : "<< /Subtype /OpenType >>",
                     program(kind == NamedFont::Compact ? "named.cff" : "named.otf"), {.deflate = true});
        break;
    case NamedFont::Type1: {
        std::istringstream lengths(program("named.t1lengths"));
        std::string l1, l2, l3;
        lengths >> l1 >> l2 >> l3;
        b.add_object(6, "<< /Type /Font /Subtype /Type1 /BaseFont " + name + " " + simple +
                            "/FontDescriptor 7 0 R >>");
        b.add_object(7, descriptor + "/FontFile 8 0 R >>");
        b.add_stream(8, "<< /Length1 " + l1 + " /Length2 " + l2 + " /Length3 " + l3 + " >>",
                     program("named.t1"), {.deflate = true});
        break;
    }
    case NamedFont::Type0: {
        b.add_object(6,
                     "<< /Type /Font /Subtype /Type0 /BaseFont " + name +
                         "-Identity-H /Encoding /Identity-H /DescendantFonts [9 0 R] /ToUnicode 10 0 R >>");
        b.add_object(7, descriptor + "/FontFile2 8 0 R >>");
        b.add_stream(8, "<< >>", program("named.ttf"), {.deflate = true});
        b.add_object(9, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
                            " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                            "/FontDescriptor 7 0 R /DW 500 /CIDToGIDMap /Identity >>");
        b.add_stream(10, "<< >>",
                     "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Named def "
                     "1 begincodespacerange <0000> <FFFF> endcodespacerange 3 beginbfrange "
                     "<0001> <0001> <0020> <0002> <001B> <0041> <001C> <0035> <0061> endbfrange endcmap "
                     "CMapName currentdict /CMap defineresource pop end end");
        break;
    }
    case NamedFont::NotEmbedded:
        b.add_object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /NAMESECRET " + simple +
                            "/FontDescriptor 7 0 R >>");
        b.add_object(7,
                     "<< /Type /FontDescriptor /FontName /NAMESECRET /Flags 32 /FontBBox [0 -200 1000 800] "
                     "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 600 /StemV 80 >>");
        break;
    }
    return closed(b);
}

// A font whose embedded program holds the word a region removes ("GLYPHSECRET") as the name of a glyph
// nothing draws, beside the glyphs that still draw the words around it: a TrueType 'post' name, a CFF
// charset string (bare and in an OpenType program), a Type 1 program's /CharStrings key and built-in
// /Encoding name (binary and hexadecimal eexec, PFB segments). In the last kind a /Differences entry gives
// the glyph code 200 and the second line still draws it: renderers look the glyph up by that name, which
// stays.
enum class GlyphNamed { TrueType, Compact, OpenType, Type1, Type1Hex, Type1Pfb, KeptByDifferences };

std::string glyph_named_pdf(GlyphNamed kind) {
    const bool kept = kind == GlyphNamed::KeptByDifferences;
    auto b = document({{.content = "BT /F2 12 Tf 72 650 Td (Alpha GLYPHSECRET Bravo) Tj ET\n" +
                                   std::string(kept ? "BT /F2 12 Tf 72 600 Td (Echo \\310) Tj ET\n"
                                                    : text_line(72, 600, "Echo Foxtrot")),
                        .resources = "<< /Font << /F1 3 0 R /F2 6 0 R >> >>"}});
    std::string widths;
    for (int code = 32; code <= 200; ++code)
        widths += "500 ";
    const std::string encoding =
        kept ? "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [200 /GLYPHSECRET] >>"
             : "/WinAnsiEncoding";
    const std::string subtype = kind == GlyphNamed::TrueType || kept ? "/TrueType" : "/Type1";
    b.add_object(6, "<< /Type /Font /Subtype " + subtype +
                        " /BaseFont /ABCDEF+Fixture /FirstChar 32 "
                        "/LastChar 200 /Widths [" +
                        widths + "] /Encoding " + encoding + " /FontDescriptor 7 0 R >>");
    const std::string descriptor = "<< /Type /FontDescriptor /FontName /ABCDEF+Fixture /Flags 32 "
                                   "/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
                                   "/CapHeight 600 /StemV 80 ";
    const auto program = [](const std::string& file) { return font_test::fixture_text(file); };
    switch (kind) {
    case GlyphNamed::TrueType:
    case GlyphNamed::KeptByDifferences:
        b.add_object(7, descriptor + "/FontFile2 8 0 R >>");
        b.add_stream(8, "<< >>", program("glyphname.ttf"), {.deflate = true});
        break;
    case GlyphNamed::Compact:
    case GlyphNamed::OpenType:
        b.add_object(7, descriptor + "/FontFile3 8 0 R >>");
        b.add_stream(8, kind == GlyphNamed::Compact ? "<< /Subtype /Type1C >>" : "<< /Subtype /OpenType >>",
                     program(kind == GlyphNamed::Compact ? "glyphname.cff" : "glyphname.otf"),
                     {.deflate = true});
        break;
    case GlyphNamed::Type1:
    case GlyphNamed::Type1Pfb: {
        std::istringstream lengths(program("glyphname.t1lengths"));
        std::string l1, l2, l3;
        lengths >> l1 >> l2 >> l3;
        b.add_object(7, descriptor + "/FontFile 8 0 R >>");
        b.add_stream(8, "<< /Length1 " + l1 + " /Length2 " + l2 + " /Length3 " + l3 + " >>",
                     program(kind == GlyphNamed::Type1 ? "glyphname.t1" : "glyphname.pfb"), {.deflate = true});
        break;
    }
    case GlyphNamed::Type1Hex: {
        const std::string hex = program("glyphname_hex.t1");
        const std::size_t clear = hex.find("eexec") + 6;
        const std::size_t trailer = hex.find_last_not_of("0\r\n") + 1;
        b.add_object(7, descriptor + "/FontFile 8 0 R >>");
        b.add_stream(8,
                     "<< /Length1 " + std::to_string(clear) + " /Length2 " + std::to_string(trailer - clear) +
                         " /Length3 " + std::to_string(hex.size() - trailer) + " >>",
                     hex, {.deflate = true});
        break;
    }
    }
    return closed(b);
}

using Builder = std::function<fs::path(const fs::path& dir)>;

const std::map<std::string, Builder>& made_fixtures() {
    static const std::map<std::string, Builder> fixtures = {
        {"text", [](const fs::path& d) { return write(d, "text.pdf", text_pdf()); }},
        {"image", [](const fs::path& d) { return write(d, "image.pdf", image_pdf()); }},
        {"form", [](const fs::path& d) { return write(d, "form.pdf", form_pdf()); }},
        {"annotations", [](const fs::path& d) { return write(d, "annotations.pdf", annotation_pdf()); }},
        {"metadata", [](const fs::path& d) { return write(d, "metadata.pdf", metadata_pdf()); }},
        {"bookmarks", [](const fs::path& d) { return write(d, "bookmarks.pdf", bookmark_pdf()); }},
        {"revision", [](const fs::path& d) { return write(d, "revision.pdf", revision_pdf()); }},
        {"rotated", [](const fs::path& d) { return write(d, "rotated.pdf", rotated_pdf()); }},
        {"turned_text", [](const fs::path& d) { return write(d, "turned_text.pdf", turned_text_pdf()); }},
        {"type3", [](const fs::path& d) { return write(d, "type3.pdf", type3_pdf()); }},
        {"text_modes", [](const fs::path& d) { return write(d, "text_modes.pdf", text_modes_pdf()); }},
        {"shared_image", [](const fs::path& d) { return write(d, "shared_image.pdf", shared_image_pdf()); }},
        {"form_xobject", [](const fs::path& d) { return write(d, "form_xobject.pdf", form_xobject_pdf()); }},
        {"form_pressed_appearance",
         [](const fs::path& d) { return write(d, "form_pressed.pdf", form_pressed_appearance_pdf(false)); }},
        {"form_pressed_copy",
         [](const fs::path& d) { return write(d, "form_pressed_copy.pdf", form_pressed_appearance_pdf(true)); }},
        {"inherited_direct_resources",
         [](const fs::path& d) { return write(d, "inherited.pdf", inherited_direct_resources_pdf()); }},
        {"inline_image", [](const fs::path& d) { return write(d, "inline_image.pdf", inline_image_pdf()); }},
        {"shared_stream",
         [](const fs::path& d) { return write(d, "shared_stream.pdf", shared_stream_pdf(false)); }},
        {"shared_stream_bookmark",
         [](const fs::path& d) { return write(d, "shared_stream_bookmark.pdf", shared_stream_pdf(true)); }},
        {"shared_stream_comment_paren",
         [](const fs::path& d) {
             return write(d, "shared_stream_comment_paren.pdf",
                          shared_stream_comment_pdf("PAREN(SECRET", "PAREN\\(SECRET"));
         }},
        {"shared_stream_comment_backslash",
         [](const fs::path& d) {
             return write(d, "shared_stream_comment_backslash.pdf",
                          shared_stream_comment_pdf("SLASH\\SECRET", "SLASH\\\\SECRET"));
         }},
        {"inline_images",
         [](const fs::path& d) { return write(d, "inline_images.pdf", inline_images_pdf()); }},
        {"inline_images_qpdf",
         [](const fs::path& d) {
             return rewritten(write(d, "plain.pdf", inline_images_pdf()), d / "qdf.pdf", {"--qdf"});
         }},
        {"soft_mask", [](const fs::path& d) { return write(d, "soft_mask.pdf", soft_mask_pdf(false)); }},
        {"soft_mask_twice",
         [](const fs::path& d) { return write(d, "soft_mask_twice.pdf", soft_mask_pdf(true)); }},
        {"tiling_pattern",
         [](const fs::path& d) {
             return write(d, "tiling_pattern.pdf", tiling_pattern_pdf("[1 0 0 1 0 0]"));
         }},
        {"tiling_pattern_skewed",
         [](const fs::path& d) {
             return write(d, "tiling_pattern_skewed.pdf", tiling_pattern_pdf("[1 0 0.5 1 0 0]"));
         }},
        {"dotted_background",
         [](const fs::path& d) { return write(d, "dotted.pdf", everyday_page_pdf("dotted_background")); }},
        {"vertical_caption",
         [](const fs::path& d) { return write(d, "caption.pdf", everyday_page_pdf("vertical_caption")); }},
        {"huge_char_spacing",
         [](const fs::path& d) { return write(d, "spacing.pdf", everyday_page_pdf("huge_char_spacing")); }},
        {"vertical_writing", [](const fs::path& d) { return write(d, "vertical.pdf", vertical_writing_pdf()); }},
        {"hidden_text", [](const fs::path& d) { return write(d, "hidden_text.pdf", hidden_text_pdf()); }},
        {"hidden_layer", [](const fs::path& d) { return write(d, "hidden_layer.pdf", hidden_layer_pdf()); }},
        {"split_streams",
         [](const fs::path& d) { return write(d, "split_streams.pdf", split_streams_pdf()); }},
        {"jpeg", [](const fs::path& d) { return write(d, "jpeg.pdf", jpeg_pdf(Photo::Plain)); }},
        {"no_rotate_90",
         [](const fs::path& d) { return write(d, "no_rotate_90.pdf", no_rotate_pdf(90, false)); }},
        {"no_rotate_180_inherited",
         [](const fs::path& d) { return write(d, "no_rotate_180.pdf", no_rotate_pdf(180, true)); }},
        {"no_rotate_270",
         [](const fs::path& d) { return write(d, "no_rotate_270.pdf", no_rotate_pdf(270, false)); }},
        {"compatibility",
         [](const fs::path& d) { return write(d, "compatibility.pdf", compatibility_pdf()); }},
        {"off_page", [](const fs::path& d) { return write(d, "off_page.pdf", off_page_pdf()); }},
        {"shared_forms",
         [](const fs::path& d) {
             return write(d, "shared_forms.pdf", other_name_pdf(OtherName::SharedForms));
         }},
        {"two_names",
         [](const fs::path& d) { return write(d, "two_names.pdf", other_name_pdf(OtherName::TwoNames)); }},
        {"shared_image_resources",
         [](const fs::path& d) {
             return write(d, "shared_image_resources.pdf", other_name_pdf(OtherName::SharedImage));
         }},
        {"image_copy_undrawn",
         [](const fs::path& d) {
             return write(d, "image_copy_undrawn.pdf", held_copy_pdf(false, CopyHeld::UndrawnName));
         }},
        {"image_copy_catalog",
         [](const fs::path& d) {
             return write(d, "image_copy_catalog.pdf", held_copy_pdf(false, CopyHeld::Catalog));
         }},
        {"image_copy_drawn",
         [](const fs::path& d) {
             return write(d, "image_copy_drawn.pdf", held_copy_pdf(false, CopyHeld::DrawnElsewhere));
         }},
        {"form_copy_undrawn",
         [](const fs::path& d) {
             return write(d, "form_copy_undrawn.pdf", held_copy_pdf(true, CopyHeld::UndrawnName));
         }},
        {"form_copy_catalog",
         [](const fs::path& d) {
             return write(d, "form_copy_catalog.pdf", held_copy_pdf(true, CopyHeld::Catalog));
         }},
        {"image_resized_undrawn",
         [](const fs::path& d) { return write(d, "resized.pdf", resized_copy_pdf(Resized::SamePicture)); }},
        {"image_other_undrawn",
         [](const fs::path& d) { return write(d, "other.pdf", resized_copy_pdf(Resized::OtherPicture)); }},
        {"image_unreadable_undrawn",
         [](const fs::path& d) { return write(d, "unreadable.pdf", resized_copy_pdf(Resized::Unreadable)); }},
        {"form_copy_unused_pattern",
         [](const fs::path& d) { return write(d, "copy.pdf", reached_copy_pdf(Reach::UnusedPattern)); }},
        {"form_copy_used_pattern",
         [](const fs::path& d) { return write(d, "copy.pdf", reached_copy_pdf(Reach::UsedPattern)); }},
        {"form_copy_unused_gstate",
         [](const fs::path& d) { return write(d, "copy.pdf", reached_copy_pdf(Reach::UnusedGState)); }},
        {"form_copy_down_appearance",
         [](const fs::path& d) { return write(d, "copy.pdf", reached_copy_pdf(Reach::DownAppearance)); }},
        {"image_copy_rollover_appearance",
         [](const fs::path& d) { return write(d, "copy.pdf", reached_copy_pdf(Reach::RolloverAppearance)); }},
        {"image_copy_off_state",
         [](const fs::path& d) { return write(d, "copy.pdf", reached_copy_pdf(Reach::OffState)); }},
        {"image_copy_hidden_annotation",
         [](const fs::path& d) { return write(d, "copy.pdf", reached_copy_pdf(Reach::HiddenAnnotation)); }},
        {"type3_reach_listed",
         [](const fs::path& d) { return write(d, "t3.pdf", type3_reach_pdf(Type3Reach::Listed)); }},
        {"type3_reach_glyph",
         [](const fs::path& d) { return write(d, "t3.pdf", type3_reach_pdf(Type3Reach::GlyphUnder)); }},
        {"type3_reach_glyph_form",
         [](const fs::path& d) { return write(d, "t3.pdf", type3_reach_pdf(Type3Reach::GlyphForm)); }},
        {"type3_reach_soft_mask",
         [](const fs::path& d) { return write(d, "t3.pdf", type3_reach_pdf(Type3Reach::SoftMask)); }},
        {"type3_reach_appearance",
         [](const fs::path& d) { return write(d, "t3.pdf", type3_reach_pdf(Type3Reach::Appearance)); }},
        {"type3_reach_shared_resources",
         [](const fs::path& d) { return write(d, "t3.pdf", type3_reach_pdf(Type3Reach::SharedResources)); }},
        {"form_original_unused_gstate",
         [](const fs::path& d) { return write(d, "original.pdf", reached_copy_pdf(Reach::Original)); }},
        {"info_on_pages",
         [](const fs::path& d) { return write(d, "info_on_pages.pdf", info_elsewhere_pdf(true)); }},
        {"info_on_link",
         [](const fs::path& d) { return write(d, "info_on_link.pdf", info_elsewhere_pdf(false)); }},
        {"jpeg_behind_flate",
         [](const fs::path& d) { return write(d, "jpeg_behind_flate.pdf", jpeg_pdf(Photo::BehindFlate)); }},
        {"jpeg_damaged",
         [](const fs::path& d) { return write(d, "jpeg_damaged.pdf", jpeg_pdf(Photo::Damaged)); }},
        {"text_encrypted",
         [](const fs::path& d) {
             return rewritten(write(d, "plain.pdf", text_pdf()), d / "encrypted.pdf",
                              {"--encrypt", "", "owner-password", "256", "--"});
         }},
        {"form_object_streams",
         [](const fs::path& d) {
             return rewritten(write(d, "plain.pdf", form_pdf()), d / "packed.pdf",
                              {"--object-streams=generate"});
         }},
        {"coded_output_intent",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::OutputIntent)); }},
        {"coded_form_resources",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::FormResources)); }},
        {"coded_file_identifier",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::FileIdentifier)); }},
        {"coded_page_key", [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::PageKey)); }},
        {"coded_marked_content_tag",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::MarkedContentTag)); }},
        {"coded_catalog_stream",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::CatalogStream)); }},
        {"coded_form_output_intent",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::OutputIntent, CodedIn::Form)); }},
        {"coded_form_catalog_stream",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::CatalogStream, CodedIn::Form)); }},
        {"coded_form_form_resources",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::FormResources, CodedIn::Form)); }},
        {"coded_form_shown_on_second_page",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::ShownOnSecondPage, CodedIn::Form)); }},
        {"coded_form_on_two_pages",
         [](const fs::path& d) {
             return write(d, "c.pdf", coded_word_pdf(Leftover::OutputIntent, CodedIn::FormOnTwoPages));
         }},
        {"vocabulary_words", [](const fs::path& d) { return write(d, "v.pdf", vocabulary_words_pdf()); }},
        {"spaced_output_intent",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::OutputIntent, CodedIn::SpacedLetters)); }},
        {"spaced_catalog_stream",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::CatalogStream, CodedIn::SpacedLetters)); }},
        {"spaced_form_resources",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::FormResources, CodedIn::SpacedLetters)); }},
        {"spaced_page_key",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::PageKey, CodedIn::SpacedLetters)); }},
        {"spaced_marked_content_tag",
         [](const fs::path& d) {
             return write(d, "c.pdf", coded_word_pdf(Leftover::MarkedContentTag, CodedIn::SpacedLetters));
         }},
        {"spaced_file_identifier",
         [](const fs::path& d) { return write(d, "c.pdf", coded_word_pdf(Leftover::FileIdentifier, CodedIn::SpacedLetters)); }},
        {"spaced_shown_on_second_page",
         [](const fs::path& d) {
             return write(d, "c.pdf", coded_word_pdf(Leftover::ShownOnSecondPage, CodedIn::SpacedLetters));
         }},
        {"retired_font_key",
         [](const fs::path& d) { return write(d, "r.pdf", retired_resource_pdf(Retired::FontKey)); }},
        {"retired_type3_logo",
         [](const fs::path& d) { return write(d, "r.pdf", retired_resource_pdf(Retired::Type3Logo)); }},
        {"kept_type3_logo",
         [](const fs::path& d) { return write(d, "r.pdf", retired_resource_pdf(Retired::Type3LogoKept)); }},
        {"keyed_image", [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::Image)); }},
        {"keyed_image_cut",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::ImageCut)); }},
        {"keyed_form", [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::Form)); }},
        {"keyed_font", [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::Font)); }},
        {"keyed_gstate", [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::GState)); }},
        {"keyed_shading",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::Shading)); }},
        {"keyed_colour_space",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::ColorSpace)); }},
        {"keyed_pattern",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::Pattern)); }},
        {"keyed_properties",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::Properties)); }},
        {"keyed_form_copy",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::FormCopy)); }},
        {"keyed_shared", [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::Shared)); }},
        {"keyed_type3_glyph",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::Type3Glyph)); }},
        {"keyed_type3_glyph_cut",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::Type3GlyphCut)); }},
        {"keyed_type3_glyph_cut_inline",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::Type3GlyphCutInline)); }},
        {"keyed_appearance",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::Appearance)); }},
        {"keyed_appearance_nested",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::AppearanceNested)); }},
        {"keyed_shared_drawn",
         [](const fs::path& d) { return write(d, "k.pdf", keyed_resource_pdf(KeyedBy::SharedDrawn)); }},
        {"named_truetype", [](const fs::path& d) { return write(d, "n.pdf", named_font_pdf(NamedFont::TrueType)); }},
        {"named_compact", [](const fs::path& d) { return write(d, "n.pdf", named_font_pdf(NamedFont::Compact)); }},
        {"named_opentype", [](const fs::path& d) { return write(d, "n.pdf", named_font_pdf(NamedFont::OpenType)); }},
        {"named_type1", [](const fs::path& d) { return write(d, "n.pdf", named_font_pdf(NamedFont::Type1)); }},
        {"named_type0", [](const fs::path& d) { return write(d, "n.pdf", named_font_pdf(NamedFont::Type0)); }},
        {"named_not_embedded", [](const fs::path& d) { return write(d, "n.pdf", named_font_pdf(NamedFont::NotEmbedded)); }},
        {"glyph_named_truetype", [](const fs::path& d) { return write(d, "g.pdf", glyph_named_pdf(GlyphNamed::TrueType)); }},
        {"glyph_named_compact", [](const fs::path& d) { return write(d, "g.pdf", glyph_named_pdf(GlyphNamed::Compact)); }},
        {"glyph_named_opentype", [](const fs::path& d) { return write(d, "g.pdf", glyph_named_pdf(GlyphNamed::OpenType)); }},
        {"glyph_named_type1", [](const fs::path& d) { return write(d, "g.pdf", glyph_named_pdf(GlyphNamed::Type1)); }},
        {"glyph_named_type1_hex", [](const fs::path& d) { return write(d, "g.pdf", glyph_named_pdf(GlyphNamed::Type1Hex)); }},
        {"glyph_named_type1_pfb", [](const fs::path& d) { return write(d, "g.pdf", glyph_named_pdf(GlyphNamed::Type1Pfb)); }},
        {"glyph_named_kept", [](const fs::path& d) { return write(d, "g.pdf", glyph_named_pdf(GlyphNamed::KeptByDifferences)); }},
        {"metadata_object_streams_encrypted",
         [](const fs::path& d) {
             return rewritten(write(d, "plain.pdf", metadata_pdf()), d / "packed.pdf",
                              {"--object-streams=generate", "--encrypt", "", "owner-password", "128",
                               "--use-aes=y", "--"});
         }},
    };
    return fixtures;
}

std::vector<Target> words(std::uint64_t page, const std::vector<std::string>& list) {
    std::vector<Target> out;
    for (const std::string& w : list)
        out.push_back(Target{.page = page, .word = w});
    return out;
}

std::vector<Target> operator+(std::vector<Target> a, const std::vector<Target>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Target> kTextTargets =
    words(0, {"SECRET", "HIDDEN", "MASKED", "VERTICAL", "SHIFTED"}) + words(1, {"PRIVATE"});

const std::vector<Target> kJpegTargets = {Target{.page = 0, .image = true, .fill = Fill::Black},
                                          Target{.page = 0, .word = "CAPTIONSECRET"}};

std::vector<Case> made_cases() {
    std::vector<Case> cases;
    cases.push_back({.name = "text", .fixture = "text", .targets = kTextTargets});
    cases.push_back({.name = "text_boxes",
                     .fixture = "text",
                     .targets = kTextTargets,
                     .options = R"({"draw_box":true})",
                     .fill = Fill::Black});
    cases.push_back({.name = "text_encrypted", .fixture = "text_encrypted", .targets = kTextTargets});
    cases.push_back({.name = "text_labels",
                     .fixture = "text",
                     .targets = {Target{.page = 0, .word = "SECRET", .label = "WITHHELD"},
                                 Target{.page = 0, .word = "HIDDEN", .label = "X1"},
                                 Target{.page = 1, .word = "PRIVATE"}}});
    cases.push_back({.name = "text_labels_boxes",
                     .fixture = "text",
                     .targets = {Target{.page = 0, .word = "SECRET", .label = "WITHHELD"},
                                 Target{.page = 1, .word = "PRIVATE", .label = "X1"}},
                     .options = R"({"draw_box":true})",
                     .fill = Fill::Black});
    cases.push_back({.name = "image",
                     .fixture = "image",
                     .targets = {Target{.page = 0, .image = true, .fill = Fill::Black},
                                 Target{.page = 0, .word = "CAPTIONSECRET"}}});
    cases.push_back(
        {.name = "image_boxes",
         .fixture = "image",
         .targets = {Target{.page = 0, .image = true}, Target{.page = 0, .word = "CAPTIONSECRET"}},
         .options = R"({"draw_box":true})",
         .fill = Fill::Black});
    cases.push_back(
        {.name = "form",
         .fixture = "form",
         .targets = words(0, {"FIELDSECRET"}),
         .disclosures = {"removed 1 annotation(s) that met a redaction region (their content is drawn "
                         "from the annotation, not the page), including 1 form field(s)"}});
    cases.push_back({.name = "form_object_streams",
                     .fixture = "form_object_streams",
                     .targets = words(0, {"FIELDSECRET"}),
                     .disclosures = {"removed 1 annotation(s) that met a redaction region"}});
    cases.push_back({.name = "annotations",
                     .fixture = "annotations",
                     .targets = words(0, {"TARGETWORD", "ANNOTSECRET"}),
                     .secrets = {"LINKSECRET", "COMMENTSECRET"},
                     .may_vanish = {"note"},
                     .disclosures = {"removed 1 annotation(s) that met a redaction region"}});
    cases.push_back({.name = "metadata",
                     .fixture = "metadata",
                     .targets = words(0, {"METASECRET"}),
                     .secrets = {"AUTHORSECRET", "SUBJECTSECRET", "PIECESECRET"}});
    cases.push_back({.name = "metadata_object_streams_encrypted",
                     .fixture = "metadata_object_streams_encrypted",
                     .targets = words(0, {"METASECRET"}),
                     .secrets = {"AUTHORSECRET", "SUBJECTSECRET", "PIECESECRET"}});
    cases.push_back({.name = "metadata_preserved",
                     .fixture = "metadata",
                     .targets = words(0, {"METASECRET"}),
                     .options = R"({"preserve_metadata":true})",
                     .secrets = {"AUTHORSECRET", "SUBJECTSECRET", "PIECESECRET"},
                     .outcome = Outcome::Flagged,
                     .finding_codes = {"engine_hidden_content_redacted_text_in_strings"},
                     .kept_secrets = {"METASECRET", "AUTHORSECRET", "SUBJECTSECRET", "PIECESECRET"},
                     .entries = {"fail: removed text recoverable in output"}});
    cases.push_back(
        {.name = "bookmarks_kept",
         .fixture = "bookmarks",
         .targets = words(0, {"BOOKSECRET"}),
         .outcome = Outcome::Flagged,
         .finding_codes = {"engine_hidden_content_labels", "engine_hidden_content_redacted_text_in_strings"},
         .kept_secrets = {"BOOKSECRET"},
         .entries = {"fail: removed text recoverable in output"}});
    cases.push_back(
        {.name = "bookmarks_removed",
         .fixture = "bookmarks",
         .targets = words(0, {"BOOKSECRET"}),
         .options = R"({"remove_labels":true})",
         .disclosures = {"the option to remove all bookmarks and tooltips was used: removed 2 bookmark "
                         "titles"}});
    cases.push_back({.name = "revision",
                     .fixture = "revision",
                     .targets = words(0, {"REVSECRET"}),
                     .secrets = {"OLDSECRET", "OLDTITLESECRET"}});
    cases.push_back({.name = "rotated",
                     .fixture = "rotated",
                     .targets = words(0, {"ROTSECRET", "CROPSECRET"}) + words(1, {"TURNSECRET"})});
    cases.push_back({.name = "form_xobject",
                     .fixture = "form_xobject",
                     .targets = words(0, {"FORMXSECRET"}),
                     .kept_secrets = {"FORMXSECRET"}}); // the second page draws the form unredacted
    // The form's original (or an identical copy), rewritten by the clean-up after the original was
    // fingerprinted, is still what the button shows when pressed: the region fails.
    for (const char* fixture : {"form_pressed_appearance", "form_pressed_copy"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = words(0, {"PRESSEDSECRET"}),
                         .outcome = Outcome::Flagged,
                         .kept_secrets = {"PRESSEDSECRET"},
                         .entries = {"fail: image or form content it removed is still in the output, where no "
                                     "page draws it"}});
    // The form is found through resources written directly in a Pages node: its word goes, its other words
    // and the page's stay.
    cases.push_back({.name = "inherited_direct_resources",
                     .fixture = "inherited_direct_resources",
                     .targets = words(0, {"TREESECRET"})});
    cases.push_back({.name = "inline_image",
                     .fixture = "inline_image",
                     .targets = {Target{.page = 0, .word = "INLINESECRET"},
                                 Target{.page = 0, .box = Rect{120, 420, 180, 480}}},
                     .disclosures = {"page 1: 1 inline image removed whole"}});
    // Inline images away from every region stay as they were, drawn alike; the one under a region goes.
    for (const char* fixture : {"inline_images", "inline_images_qpdf"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = {Target{.page = 0, .word = "INLINESECRET"},
                                     Target{.page = 0, .box = Rect{370, 170, 430, 230}}},
                         .disclosures = {"page 1: 1 inline image removed whole"},
                         .unchanged = {Rect{100, 400, 200, 500}, Rect{300, 400, 380, 480}}});
    // A content stream two pages draw: the word goes from the page with the region and stays on the other,
    // which a warning names; held also in a bookmark, it fails the region as before.
    cases.push_back(
        {.name = "shared_stream",
         .fixture = "shared_stream",
         .targets = words(0, {"STREAMSECRET"}),
         .kept_secrets = {"STREAMSECRET"},
         .disclosures = {"region 1 (page 1): the text it removed is also page text on page 2, drawn "
                         "away from every redaction region, and stays there"}});
    cases.push_back(
        {.name = "shared_stream_bookmark",
         .fixture = "shared_stream_bookmark",
         .targets = words(0, {"STREAMSECRET"}),
         .outcome = Outcome::Flagged,
         .finding_codes = {"engine_hidden_content_labels", "engine_hidden_content_redacted_text_in_strings"},
         .kept_secrets = {"STREAMSECRET"},
         .entries = {"fail: removed text recoverable in output"}});
    // The word held also in a comment of the shared stream, while the other page shows it written with an
    // escape the byte search does not read: the shown word does not stand for the comment, and the region
    // fails.
    for (const auto& [fixture, word] : {std::pair{"shared_stream_comment_paren", "PAREN(SECRET"},
                                        std::pair{"shared_stream_comment_backslash", "SLASH\\SECRET"}})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = words(0, {word}),
                         .outcome = Outcome::Flagged,
                         .kept_secrets = {word},
                         .entries = {"fail: removed text recoverable in output"}});
    // A soft mask's group and a tiling pattern's cell are rewritten: the word under the region is gone from
    // them, the other word stays (for the pattern: the glyphs of the cell no copy draws into the region).
    cases.push_back({.name = "soft_mask", .fixture = "soft_mask", .targets = words(0, {"MASKSECRET"})});
    // The mask is selected twice, 200 points apart: one group serves both, so the word goes from both.
    cases.push_back({.name = "soft_mask_twice",
                     .fixture = "soft_mask_twice",
                     .targets = {Target{.page = 0, .box = Rect{70, 604, 220, 628}}},
                     .secrets = {"MASKSECRET"},
                     .may_vanish = {"MASKSECRET"},
                     .disclosures = {"page 1: the soft mask of ExtGState /GS1 is selected at 2 different positions"}});
    // The page check does not read what a pattern's cell draws: the band it fills is cut around the region
    // (and the cell's glyphs that a copy draws into the region go), so nothing it paints meets the region,
    // which is proven.
    cases.push_back({.name = "tiling_pattern",
                     .fixture = "tiling_pattern",
                     .targets = {Target{.page = 0, .box = Rect{250, 604, 330, 628}}},
                     .secrets = {"TILESECRET"},
                     .disclosures = {"page 1: the tiling pattern /P1 repeats one cell wherever it paints"}});
    // A skewed /Matrix: the region is widened to its box in pattern space, so more of the cell goes.
    cases.push_back({.name = "tiling_pattern_skewed",
                     .fixture = "tiling_pattern_skewed",
                     .targets = {Target{.page = 0, .box = Rect{250, 604, 330, 628}}},
                     .secrets = {"TILESECRET"}});
    // A pattern, a turned caption and a huge spacing away from the region leave it proven. The background
    // is cut around the region; its cell, which copies draw into the region, loses its dot everywhere, and
    // a disclosure says so.
    cases.push_back({.name = "dotted_background",
                     .fixture = "dotted_background",
                     .targets = words(0, {"DOTSECRET"}),
                     .disclosures = {"page 1: the tiling pattern /P1 repeats one cell wherever it paints"}});
    cases.push_back({.name = "vertical_caption",
                     .fixture = "vertical_caption",
                     .targets = words(0, {"DOTSECRET"}),
                     .unchanged = {Rect{545, 95, 565, 300}}});
    cases.push_back({.name = "huge_char_spacing",
                     .fixture = "huge_char_spacing",
                     .targets = words(0, {"DOTSECRET"}),
                     .unchanged = {Rect{72, 640, 200, 662}}});
    // Vertical writing is placed as renderers draw it: the letters of a column under a region go, the
    // others keep their places, and a region away from both columns leaves them as they were.
    cases.push_back(
        {.name = "vertical_writing_column",
         .fixture = "vertical_writing",
         .targets = {Target{.page = 0, .box = Rect{290, 504, 312, 602}}},
         .unchanged = {Rect{290, 610, 312, 650}, Rect{290, 330, 312, 470}, Rect{406, 330, 432, 650}},
         .poppler_boxes = false});
    cases.push_back(
        {.name = "vertical_writing_kerned",
         .fixture = "vertical_writing",
         .targets = {Target{.page = 0, .box = Rect{408, 520, 430, 560}}},
         .unchanged = {Rect{290, 330, 312, 650}, Rect{406, 580, 432, 650}, Rect{406, 330, 432, 500}},
         .poppler_boxes = false});
    // A font of vertical writing that drew only what the regions remove goes with its names and program;
    // the spacing left in its place still moves the pen down the page.
    cases.push_back({.name = "vertical_writing_both",
                     .fixture = "vertical_writing",
                     .targets = {Target{.page = 0, .box = Rect{285, 430, 318, 660}},
                                 Target{.page = 0, .box = Rect{404, 470, 436, 660}}},
                     .secrets = {"DejaVuSans"},
                     .unchanged = {Rect{445, 472, 475, 495}},
                     .poppler_boxes = false});
    cases.push_back({.name = "vertical_writing_away",
                     .fixture = "vertical_writing",
                     .targets = words(0, {"Bravo"}),
                     .unchanged = {Rect{290, 330, 312, 650}, Rect{406, 330, 432, 650}}});
    cases.push_back({.name = "hidden_text",
                     .fixture = "hidden_text",
                     .targets = {Target{.page = 0, .word = "INVISIBLESECRET", .inked_before = false},
                                 Target{.page = 0, .word = "WHITESECRET", .inked_before = false}}});
    cases.push_back({.name = "hidden_layer",
                     .fixture = "hidden_layer",
                     .targets = {Target{.page = 0, .box = Rect{71, 696, 161, 709}, .inked_before = false}},
                     .secrets = {"LAYERSECRET"},
                     // The text goes; the layer itself stays, hidden by default, and the check says so.
                     .outcome = Outcome::Flagged,
                     .finding_codes = {"engine_hidden_content_hidden_layers"}});
    cases.push_back(
        {.name = "split_streams", .fixture = "split_streams", .targets = words(0, {"SPLITSECRET"})});
    cases.push_back(
        {.name = "text_modes",
         .fixture = "text_modes",
         .targets = {Target{.page = 0, .word = "STROKESECRET"}, Target{.page = 0, .word = "BOTHSECRET"},
                     Target{.page = 0, .box = Rect{134.5, 597, 181.5, 607}}},
         .secrets = {"HALFSECRET"},
         // The stroked words are gone, but by the engine's bound the outlines of their neighbours may reach
         // the regions: it lists those shows as kept and does not prove the two regions.
         .outcome = Outcome::Flagged,
         .finding_codes = {"engine_glyph_position_estimated"},
         .entries = {"fail: extractable text renders into the region (page content: TJ @op 5); "
                     "extractable text renders into the region (page content: TJ @op 5)",
                     "fail: extractable text renders into the region (page content: TJ @op 12); "
                     "extractable text renders into the region (page content: TJ @op 12)"}});
    cases.push_back({.name = "shared_image",
                     .fixture = "shared_image",
                     .targets = {Target{.page = 0, .box = Rect{150, 450, 250, 550}, .fill = Fill::Black}}});
    // JPEG data is kept as stored unless it cannot be: behind another filter it is decoded (and the photo
    // cut as raw samples); data that does not decode is refused as damaged. The plain case is
    // RedactionOracleJpeg below.
    // (The raw search cannot read the photo's data behind Flate in the input, so it looks for the other.)
    cases.push_back({.name = "jpeg_behind_flate",
                     .fixture = "jpeg_behind_flate",
                     .targets = kJpegTargets,
                     .secrets = {"KEPTJPEGSECRET"}});
    cases.push_back({.name = "jpeg_damaged",
                     .fixture = "jpeg_damaged",
                     .targets = {Target{.page = 0, .word = "CAPTIONSECRET"}},
                     .outcome = Outcome::Refused,
                     .refusal = "the document contains damaged or undecodable data"});
    // A NoRotate field drawn beside its /Rect on a turned page: a region over where viewers draw it (and
    // away from its /Rect) removes it.
    for (const auto& [fixture, drawn] : std::vector<std::pair<std::string, Rect>>{
             {"no_rotate_90", Rect{202, 450, 238, 630}},
             {"no_rotate_180_inherited", Rect{10, 442, 190, 478}},
             {"no_rotate_270", Rect{162, 250, 198, 430}}})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = {Target{.page = 0, .box = drawn}},
                         .secrets = {"NOROTSECRET"},
                         .may_vanish = {"NOROTSECRET"},
                         .disclosures = {"removed 1 annotation(s) that met a redaction region"},
                         .annotations_after = std::vector<std::size_t>{0}});
    // Operators inside BX ... EX that readers pass over do not stop the proof.
    cases.push_back({.name = "compatibility", .fixture = "compatibility", .targets = words(0, {"COMPATSECRET"})});
    // An original cut for a page is reachable through no other name.
    cases.push_back({.name = "shared_forms", .fixture = "shared_forms", .targets = words(0, {"SHAREDSECRET"})});
    cases.push_back({.name = "two_names", .fixture = "two_names", .targets = words(0, {"NAMEDSECRET"})});
    cases.push_back({.name = "shared_image_resources",
                     .fixture = "shared_image_resources",
                     .targets = {Target{.page = 0, .box = Rect{105, 401, 245, 409}, .fill = Fill::Black}},
                     .secrets = {"IMGSHAREDSECRET"}});
    // Another object holding exactly what a region cut from an image or a form: held where no page draws
    // it, the region fails; drawn by another page (away from every region), a note says where. Reached
    // only through a pattern or graphics state no operator uses, or through an appearance a viewer shows
    // only on press, on rollover, in another state or not at all, it is not drawn.
    const std::string held_copy =
        "fail: image or form content it removed is still in the output, where no page draws it";
    for (const char* fixture : {"image_copy_undrawn", "image_copy_catalog", "image_copy_rollover_appearance",
                                "image_copy_off_state", "image_copy_hidden_annotation"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = {Target{.page = 0, .box = Rect{105, 401, 245, 409}, .fill = Fill::Black}},
                         .secrets = {"IMGCOPIEDSECRET"},
                         .outcome = Outcome::Flagged,
                         .kept_secrets = {"IMGCOPIEDSECRET"},
                         .entries = {held_copy}});
    for (const char* fixture : {"form_copy_undrawn", "form_copy_catalog", "form_copy_unused_pattern",
                                "form_copy_unused_gstate", "form_copy_down_appearance"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = words(0, {"FORMCOPYSECRET"}),
                         .outcome = Outcome::Flagged,
                         .kept_secrets = {"FORMCOPYSECRET"},
                         .entries = {held_copy}});
    cases.push_back(
        {.name = "image_copy_drawn",
         .fixture = "image_copy_drawn",
         .targets = {Target{.page = 0, .box = Rect{105, 401, 245, 409}, .fill = Fill::Black}},
         .disclosures = {"region 1 (page 1): the image or form content it removed is also drawn on "
                         "page 2, away from every redaction region"}});
    // A Type 3 font the page still uses reaches the original of an image a region cut, through its own
    // resources (or the page's, which it shares), a glyph shown only under the region or a form that glyph
    // draws; or a soft mask the page sets, or an annotation's appearance away from the region, reaches it:
    // they lead to the cut copy (the appearance shows the picture as cut) or to nothing, and the samples are
    // gone. (The soft-mask group itself is not rewritten around the region, which a finding says.)
    for (const char* fixture :
         {"type3_reach_listed", "type3_reach_glyph", "type3_reach_glyph_form", "type3_reach_soft_mask",
          "type3_reach_shared_resources", "type3_reach_appearance"}) {
        const bool soft_mask = std::string(fixture) == "type3_reach_soft_mask";
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = {Target{.page = 0, .box = Rect{105, 401, 245, 409}, .fill = Fill::Black}},
                         .secrets = {"REACHSECRET"},
                         .outcome = soft_mask ? Outcome::Flagged : Outcome::Clean,
                         .finding_codes = soft_mask
                                              ? std::vector<std::string>{"engine_form_xobject_not_removed"}
                                              : std::vector<std::string>{},
                         .unchanged = {Rect{298, 598, 314, 614}}});
    }
    // An image no page draws, of another size than the picture a region cut: the same picture resampled
    // fails the region (the raw search finds the copy's rows); another picture stays; an image no reader
    // decodes stays, listed.
    cases.push_back({.name = "image_resized_undrawn",
                     .fixture = "image_resized_undrawn",
                     .targets = {Target{.page = 0, .image = true, .fill = Fill::Black}},
                     .secrets = {"AAzzAAzzAAzzAAzz"},
                     .outcome = Outcome::Flagged,
                     .kept_secrets = {"AAzzAAzzAAzzAAzz"},
                     .entries = {"fail: an image showing what it removed, at another size, is still in the "
                                 "output, where no page draws it"}});
    cases.push_back({.name = "image_other_undrawn",
                     .fixture = "image_other_undrawn",
                     .targets = {Target{.page = 0, .image = true, .fill = Fill::Black}}});
    cases.push_back({.name = "image_unreadable_undrawn",
                     .fixture = "image_unreadable_undrawn",
                     .targets = {Target{.page = 0, .image = true, .fill = Fill::Black}},
                     .disclosures = {"region 1 (page 1): an image no page draws (object "}});
    // A pattern the page paints with draws the copy, and a note says where; the cut form itself, named
    // only by a graphics state no operator sets, goes.
    cases.push_back(
        {.name = "form_copy_used_pattern",
         .fixture = "form_copy_used_pattern",
         .targets = words(0, {"FORMCOPYSECRET"}),
         .kept_secrets = {"FORMCOPYSECRET"},
         .disclosures = {"region 1 (page 1): the image or form content it removed is also drawn on "
                         "page 2, away from every redaction region"}});
    cases.push_back({.name = "form_original_unused_gstate",
                     .fixture = "form_original_unused_gstate",
                     .targets = words(0, {"FORMCOPYSECRET"})});
    // A full-page region leaves the page nothing, beyond its media box too; the other page stays.
    for (const bool boxes : {false, true})
        cases.push_back({.name = boxes ? "full_page_boxes" : "full_page",
                         .fixture = "off_page",
                         .targets = {Target{.page = 0, .box = Rect{0, 0, 612, 792}, .reason = "FULL_PAGE"}},
                         .options = boxes ? R"({"draw_box":true})" : "{}",
                         .fill = boxes ? Fill::Black : Fill::White,
                         .secrets = {"OFFPAGESECRET", "OFFFIELDSECRET", "IMAGESECRET"},
                         .disclosures = {"removed 1 annotation(s) that met a redaction region"},
                         .annotations_after = std::vector<std::size_t>{0, 0}});
    // Document information held by an object that is also the page tree or an annotation: the pages and
    // the annotation stay.
    for (const char* fixture : {"info_on_pages", "info_on_link"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = words(0, {"INFOSECRET"}),
                         .annotations_after = std::vector<std::size_t>{1}});
    // Type3 glyphs are located by the ink their procedures paint: a region away from them redacts the
    // page; a region over that ink removes the glyphs it meets and keeps the others where they were.
    cases.push_back({.name = "type3", .fixture = "type3", .targets = words(0, {"TYPESECRET"})});
    cases.push_back({.name = "type3_under_region",
                     .fixture = "type3",
                     .targets = {Target{.page = 0, .box = Rect{70, 648, 105, 662}}}});
    cases.push_back({.name = "type3_one_glyph",
                     .fixture = "type3",
                     .targets = {Target{.page = 0, .box = Rect{82.5, 651, 89.5, 658}}},
                     .unchanged = {Rect{72.5, 650.5, 80.5, 658.5}, Rect{92, 650.5, 99.5, 658.5}}});
    // A word drawn through codes that are not its letters is looked for as readers read it: written in
    // letters anywhere else in the file (a profile, a form's resources, a page's own key, a marked-content
    // tag, a stream only the catalog names) it fails the region; in the file identifier it goes.
    for (const char* fixture : {"coded_output_intent", "coded_form_resources", "coded_page_key",
                                "coded_marked_content_tag", "coded_catalog_stream"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = words(0, {"CODESECRET"}),
                         .outcome = Outcome::Flagged,
                         .kept_secrets = {"CODESECRET"},
                         .entries = {"fail: removed text recoverable in output"}});
    cases.push_back({.name = "coded_file_identifier",
                     .fixture = "coded_file_identifier",
                     .targets = words(0, {"CODESECRET"})});
    // So is a word cut from inside a form the page places. Where the same word stays shown away from the
    // region (in letters on another page, or by the same form placed on another page), it stays and the
    // region is verified.
    for (const char* fixture :
         {"coded_form_output_intent", "coded_form_catalog_stream", "coded_form_form_resources"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = words(0, {"CODESECRET"}),
                         .outcome = Outcome::Flagged,
                         .kept_secrets = {"CODESECRET"},
                         .entries = {"fail: removed text recoverable in output"},
                         .unchanged = {Rect{72, 698, 140, 710}, Rect{72, 598, 150, 610}}});
    for (const char* fixture : {"coded_form_shown_on_second_page", "coded_form_on_two_pages"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = words(0, {"CODESECRET"}),
                         .secrets = {"CODESECRET"},
                         .kept_secrets = {"CODESECRET"},
                         .unchanged = {Rect{72, 698, 140, 710}, Rect{72, 598, 150, 610}}});
    // A region drawn by hand over a word in the middle of a line takes in the spaces beside it: the word on
    // its own, in letters elsewhere in the file (a profile's description in UTF-16, a stream only the catalog
    // names, a form's resources), fails the region; a file identifier holding it goes. The same word shown on
    // another page stays there.
    for (const char* fixture : {"spaced_output_intent", "spaced_catalog_stream", "spaced_form_resources",
                                "spaced_page_key", "spaced_marked_content_tag"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = {Target{.page = 0, .box = kSpacedWordRegion}},
                         .secrets = {"CODESECRET"},
                         .outcome = Outcome::Flagged,
                         .kept_secrets = {"CODESECRET"},
                         .entries = {"fail: removed text recoverable in output"},
                         .unchanged = {Rect{72, 646, 113, 660}, Rect{206, 646, 262, 660}}});
    cases.push_back({.name = "vocabulary_words",
                     .fixture = "vocabulary_words",
                     .targets = words(0, {"Page", "Catalog", "Font", "Original"}),
                     // The words stand in the file's syntax (its names, qpdf's comments): readers judge.
                     .words_in_raw_input = false});
    cases.push_back({.name = "spaced_file_identifier",
                     .fixture = "spaced_file_identifier",
                     .targets = {Target{.page = 0, .box = kSpacedWordRegion}},
                     .secrets = {"CODESECRET"},
                     .unchanged = {Rect{72, 646, 113, 660}, Rect{206, 646, 262, 660}}});
    cases.push_back({.name = "spaced_shown_on_second_page",
                     .fixture = "spaced_shown_on_second_page",
                     .targets = {Target{.page = 0, .box = kSpacedWordRegion}},
                     .secrets = {"CODESECRET"},
                     .kept_secrets = {"CODESECRET"},
                     .unchanged = {Rect{72, 646, 113, 660}, Rect{206, 646, 262, 660}}});
    // What drew only the removed word goes with all it holds: the name it is filed under, the glyph names
    // and text map of a logo font.
    cases.push_back({.name = "retired_font_key",
                     .fixture = "retired_font_key",
                     .targets = words(0, {"KEYSECRET"}),
                     .secrets = {"KEYSECRET"},
                     .words_in_raw_input = false});
    cases.push_back({.name = "retired_type3_logo",
                     .fixture = "retired_type3_logo",
                     .targets = words(0, {"LOGOSECRET"}),
                     .secrets = {"LOGOSECRET"},
                     .words_in_raw_input = false});
    // The logo's font also draws kept text: it keeps that glyph and its text, and loses the logo's glyph
    // name, procedure and text map entry.
    cases.push_back({.name = "kept_type3_logo",
                     .fixture = "kept_type3_logo",
                     .targets = words(0, {"LOGOSECRET"}),
                     .secrets = {"LOGOSECRET"},
                     .words_in_raw_input = false});
    // A resource filed under a key that spells the removed word and still drawn away from the region is
    // filed under another name: it draws as before, and the word is nowhere in the file. Where another page
    // sharing the resources still draws it under the word, the key stays and fails the region.
    const Rect drawn_away{300, 400, 400, 450};
    for (const char* fixture : {"keyed_image", "keyed_form", "keyed_font", "keyed_gstate",
                                "keyed_colour_space", "keyed_pattern", "keyed_properties", "keyed_shared",
                                "keyed_type3_glyph", "keyed_appearance", "keyed_appearance_nested"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = words(0, {"KEYSECRET"}),
                         .secrets = {"KEYSECRET"},
                         .unchanged = {std::string(fixture) == "keyed_form"   ? Rect{300, 406, 370, 422}
                                       : std::string(fixture) == "keyed_font" ? Rect{300, 396, 370, 410}
                                                                              : drawn_away}});
    cases.push_back({.name = "keyed_image_cut",
                     .fixture = "keyed_image_cut",
                     .targets = {Target{.page = 0, .word = "KEYSECRET", .fill = Fill::Black}},
                     .secrets = {"KEYSECRET"},
                     .unchanged = {Rect{200, 632, 298, 678}, drawn_away}});
    for (const char* fixture : {"keyed_type3_glyph_cut", "keyed_type3_glyph_cut_inline"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = {Target{.page = 0, .word = "KEYSECRET", .fill = Fill::Black}},
                         .secrets = {"KEYSECRET"},
                         .unchanged = {Rect{200, 632, 298, 678}, drawn_away}});
    cases.push_back({.name = "keyed_form_copy",
                     .fixture = "keyed_form_copy",
                     .targets = words(0, {"KEYSECRET"}),
                     .secrets = {"KEYSECRET"},
                     .unchanged = {drawn_away}});
    // An embedded font named for the removed word that still draws the words beside it is named anew, and
    // its program's own names lose the word (the words stay drawn as they were); a font that is not
    // embedded keeps its name, renderers choose the face they draw by it, and the region fails.
    for (const char* fixture :
         {"named_truetype", "named_compact", "named_opentype", "named_type1", "named_type0"})
        cases.push_back({.name = fixture,
                         .fixture = fixture,
                         .targets = words(0, {"NAMESECRET"}),
                         .secrets = {"NAMESECRET"},
                         .words_in_raw_input = std::string(fixture) != "named_type0",
                         .unchanged = {Rect{72, 649, 101, 659}, Rect{175, 649, 203, 659}}});
    // A still-used program holding the removed word as a glyph name that no kept text reaches by name
    // loses it: the glyph is named anew, and the words beside it stay drawn as they were; a glyph a kept
    // code reaches through /Differences by that name keeps it (renderers look it up by the name), and the
    // region fails.
    for (const char* fixture : {"glyph_named_truetype", "glyph_named_compact", "glyph_named_opentype",
                                "glyph_named_type1", "glyph_named_type1_hex", "glyph_named_type1_pfb"})
        cases.push_back(
            {.name = fixture,
             .fixture = fixture,
             .targets = words(0, {"GLYPHSECRET"}),
             .secrets = {"GLYPHSECRET"},
             .unchanged = {Rect{72, 649, 101, 659}, Rect{180, 649, 210, 659}, Rect{72, 599, 150, 609}},
             .program_glyph_names = true});
    cases.push_back(
        {.name = "glyph_named_kept",
         .fixture = "glyph_named_kept",
         .targets = words(0, {"GLYPHSECRET"}),
         .secrets = {"GLYPHSECRET"},
         .outcome = Outcome::Flagged,
         .kept_secrets = {"GLYPHSECRET"},
         .entries = {"fail: removed text recoverable in output"},
         .unchanged = {Rect{72, 649, 101, 659}, Rect{180, 649, 210, 659}, Rect{72, 599, 110, 609}},
         .program_glyph_names = true});
    cases.push_back({.name = "named_not_embedded",
                     .fixture = "named_not_embedded",
                     .targets = words(0, {"NAMESECRET"}),
                     .secrets = {"NAMESECRET"},
                     .outcome = Outcome::Flagged,
                     .kept_secrets = {"NAMESECRET"},
                     .entries = {"fail: removed text recoverable in output"}});
    // The proof does not place what sh paints, so the page fails its region for that alone.
    cases.push_back({.name = "keyed_shading",
                     .fixture = "keyed_shading",
                     .targets = words(0, {"KEYSECRET"}),
                     .secrets = {"KEYSECRET"},
                     .outcome = Outcome::Flagged,
                     .entries = {"fail: page content could not be geometrically re-verified: tiling/shading "
                                 "pattern via 'sh' is not interpreted"},
                     .unchanged = {drawn_away}});
    cases.push_back({.name = "keyed_shared_drawn",
                     .fixture = "keyed_shared_drawn",
                     .targets = words(0, {"KEYSECRET"}),
                     .secrets = {"KEYSECRET"},
                     .outcome = Outcome::Flagged,
                     .kept_secrets = {"KEYSECRET"},
                     .entries = {"fail: removed text recoverable in output"},
                     .unchanged = {drawn_away}});
    return cases;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

bool tools_present() {
    for (const char* program : {"pdftotext", "pdftoppm", "pdfinfo", "mutool", "qpdf"})
        if (!kivora_oracle::on_path(program)) return false;
    return fs::exists(kPython);
}

class RedactionOracle : public ::testing::TestWithParam<Case> {};

TEST_P(RedactionOracle, OutputHoldsNothingUnderTheRegions) {
    ASSERT_TRUE(tools_present()) << "pdftotext, pdftoppm, pdfinfo, mutool, qpdf and python3-fitz are needed";
    const Case& c = GetParam();
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path input = made_fixtures().at(c.fixture)(scratch.path());
    ASSERT_FALSE(::testing::Test::HasFailure());
    check_case(c, input, scratch.path());
}

INSTANTIATE_TEST_SUITE_P(MadeFiles, RedactionOracle, ::testing::ValuesIn(made_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The case checked on its fixture, made in `scratch`: the input and the output the redaction wrote.
std::pair<fs::path, fs::path> checked_case(const Case& c, const fs::path& scratch) {
    const fs::path input = made_fixtures().at(c.fixture)(scratch);
    check_case(c, input, scratch);
    return {input, scratch / c.name / "output.pdf"};
}

// --- the advances of removed glyphs ----------------------------------------------------------------

// Helvetica's advances (thousandths of the em) of the letters the placed-glyph pages draw.
double helvetica_width(char c) {
    switch (c) {
    case ' ':
        return 278;
    case 'A':
    case 'B':
    case 'E':
    case 'S':
        return 667;
    case 'C':
    case 'D':
    case 'H':
    case 'R':
        return 722;
    case 'I':
        return 278;
    case 'T':
        return 611;
    case 'W':
        return 944;
    case 'a':
    case 'e':
    case 'h':
    case 'o':
    case 'p':
        return 556;
    case 'l':
    case 'i':
        return 222;
    case 'r':
        return 333;
    case 'v':
        return 500;
    default:
        return 556;
    }
}

double helvetica_advance(const std::string& text, double size) {
    double sum = 0;
    for (const char c : text)
        sum += helvetica_width(c) * size / 1000;
    return sum;
}

// "Alpha WIDTHSECRET Bravo" in Helvetica, the removed word's glyphs each placed by its own operator: a Td,
// a TD, a Tm, a TJ with a number after each glyph; mixed (the word's first glyphs end the show of "Alpha",
// the next placed by Td, then a TJ, then a Tm for the rest and "Bravo"); or by Td with a line shown by ' in
// the same text object. A second line starts from the line start the last operator left.
enum class Placed { Td, TD, Tm, TJ, Mixed, Quote };

std::string placed_glyphs_pdf(Placed shape) {
    constexpr double size = 12;
    const std::string word = "WIDTHSECRET";
    std::string c = "BT /F1 12 Tf 14 TL 72 700 Td ";
    double pen = 72;
    double line = 72;
    const auto move = [&](const char* op) {
        c += number_text(pen - line) + " 0 " + op + " ";
        line = pen;
    };
    const auto show = [&](const std::string& text) {
        c += "(" + text + ") Tj\n";
        pen += helvetica_advance(text, size);
    };
    switch (shape) {
    case Placed::Td:
    case Placed::TD:
    case Placed::Quote:
        show("Alpha ");
        for (const char g : word) {
            move(shape == Placed::TD ? "TD" : "Td");
            show(std::string(1, g));
        }
        move("Td");
        show(" Bravo");
        break;
    case Placed::Tm:
        show("Alpha ");
        for (const char g : word + " ") {
            c += "1 0 0 1 " + number_text(pen) + " 700 Tm ";
            line = pen;
            show(std::string(1, g));
        }
        show("Bravo");
        break;
    case Placed::TJ:
        show("Alpha ");
        for (const char g : word) {
            c += "[(" + std::string(1, g) + ") -12] TJ\n";
            pen += helvetica_advance(std::string(1, g), size) + 12 * size / 1000;
        }
        show(" Bravo");
        break;
    case Placed::Mixed:
        show("Alpha WI");
        for (const char g : std::string("DTH")) {
            move("Td");
            show(std::string(1, g));
        }
        c += "[(SE) -20 (C)] TJ\n";
        pen += helvetica_advance("SEC", size) + 20 * size / 1000;
        c += "1 0 0 1 " + number_text(pen) + " 700 Tm ";
        line = pen;
        show("RET Bravo");
        break;
    }
    if (shape == Placed::Quote)
        c += "(Charlie Delta) '\n";
    else
        c += number_text(72 - line) + " -20 Td (Charlie Delta) Tj\n";
    c += "ET\n" + text_line(72, 600, "Echo Foxtrot");
    auto b = document({{.content = c}});
    return closed(b);
}

// The moves (Td, TD, Tm, T*, ', ", TJ numbers) the page's content makes between the last glyph of "Alpha"
// and the first of "Bravo", as PyMuPDF hands out the decoded content; and every character PyMuPDF reads
// outside the region (x0 y0 x1 y1 in its page space), with its origin.
const char* const kMovesScript = R"py(
import json, re, sys
import fitz

def tokens(data):
    out, i, n = [], 0, len(data)
    delims = b" \t\r\n\x00\x0c()<>[]{}/%"
    while i < n:
        c = data[i:i + 1]
        if c in b" \t\r\n\x00\x0c":
            i += 1
        elif c == b"%":
            while i < n and data[i:i + 1] not in b"\r\n":
                i += 1
        elif c == b"(":
            depth, s, i = 0, bytearray(), i + 1
            while i < n:
                ch = data[i:i + 1]
                if ch == b"\\":
                    nx = data[i + 1:i + 2]
                    if nx and nx in b"01234567":
                        j, v = i + 1, 0
                        while j < i + 4 and data[j:j + 1] and data[j:j + 1] in b"01234567":
                            v, j = v * 8 + int(data[j:j + 1]), j + 1
                        s.append(v & 255)
                        i = j
                        continue
                    s += {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"b": b"\b", b"f": b"\f"}.get(nx, nx)
                    i += 2
                    continue
                if ch == b"(":
                    depth += 1
                elif ch == b")":
                    if depth == 0:
                        i += 1
                        break
                    depth -= 1
                s += ch
                i += 1
            out.append(("s", bytes(s)))
        elif c == b"<" and data[i + 1:i + 2] != b"<":
            j = data.index(b">", i)
            h = re.sub(rb"\s", b"", data[i + 1:j])
            out.append(("s", bytes.fromhex((h + b"0" * (len(h) % 2)).decode())))
            i = j + 1
        elif c in (b"[", b"]"):
            out.append((c.decode(), None))
            i += 1
        elif c in (b"<", b">"):
            out.append((c.decode() * 2, None))
            i += 2
        else:
            j = i + 1
            while j < n and data[j:j + 1] not in delims:
                j += 1
            word = data[i:j]
            if c == b"/":
                out.append(("n", word))
            else:
                try:
                    out.append(("num", float(word)))
                except ValueError:
                    out.append(("op", word.decode("latin-1")))
            i = j
    return out

def events(data):
    ev, stack = [], []
    for kind, value in tokens(data):
        if kind == "[":
            stack.append("[")
        elif kind == "]":
            k = len(stack) - 1 - stack[::-1].index("[")
            array = stack[k + 1:]
            del stack[k:]
            stack.append(("array", array))
        elif kind != "op":
            stack.append((kind, value))
        else:
            if value in ("Td", "TD", "Tm", "T*"):
                ev.append(("m", value))
            elif value in ("'", '"'):
                ev.append(("m", value))
                ev.append(("g", stack[-1][1].decode("latin-1")))
            elif value == "Tj":
                ev.append(("g", stack[-1][1].decode("latin-1")))
            elif value == "TJ":
                for k, v in stack[-1][1]:
                    if k == "s":
                        ev.append(("g", v.decode("latin-1")))
                    elif k == "num" and v != 0:
                        ev.append(("m", v))
            stack = []
    return ev

def moves(doc):
    ev = events(doc[0].read_contents())
    a = next(i for i, e in enumerate(ev) if e[0] == "g" and "Alpha" in e[1])
    b = next(i for i, e in enumerate(ev) if i > a and e[0] == "g" and "B" in e[1])
    return [e[1] for e in ev[a + 1:b] if e[0] == "m"]

def chars(doc, region):
    out = []
    for block in doc[0].get_text("rawdict")["blocks"]:
        for line in block.get("lines", []):
            for span in line["spans"]:
                for c in span["chars"]:
                    r = fitz.Rect(c["bbox"])
                    cx, cy = (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2
                    if region and region[0] < cx < region[2] and region[1] < cy < region[3]:
                        continue
                    if c["c"].strip():
                        out.append([c["c"], c["origin"][0], c["origin"][1]])
    return out

before, after = fitz.open(sys.argv[1]), fitz.open(sys.argv[2])
region = [float(v) for v in sys.argv[3:7]]
print("MOVES " + json.dumps({"before": [str(m) for m in moves(before)], "after": [str(m) for m in moves(after)],
                             "kept_before": chars(before, region), "kept_after": chars(after, None)}))
)py";

// A removed word whose glyphs were each placed by their own operator leaves one move between its kept
// neighbours, whatever the operators: the output shows the word's whole advance, never one advance a glyph
// (the letters' widths). Every kept glyph stays where it was, to a hundredth of a point.
TEST(RedactionOracleGlyphAdvances, RemovedRunLeavesOneMove) {
    ASSERT_TRUE(tools_present()) << "pdftotext, pdftoppm, pdfinfo, mutool, qpdf and python3-fitz are needed";
    const std::vector<std::pair<std::string, Placed>> shapes = {
        {"placed_td", Placed::Td}, {"placed_big_td", Placed::TD},   {"placed_tm", Placed::Tm},
        {"placed_tj", Placed::TJ}, {"placed_mixed", Placed::Mixed}, {"placed_quote", Placed::Quote}};
    for (const auto& [name, shape] : shapes) {
        SCOPED_TRACE(name);
        ScratchDir scratch;
        ASSERT_FALSE(scratch.path().empty());
        const Case c{.name = name,
                     .fixture = name,
                     .targets = words(0, {"WIDTHSECRET"}),
                     .words_in_raw_input = false,
                     .unchanged = {Rect{72, 597, 150, 612}}};
        const fs::path input = write(scratch.path(), name + ".pdf", placed_glyphs_pdf(shape));
        check_case(c, input, scratch.path());
        const fs::path output = scratch.path() / name / "output.pdf";
        ASSERT_TRUE(fs::exists(output));

        // The region as check_case lays it: the word's pdftotext box, half a point wider, here in PyMuPDF's
        // page space (y down from the top of the 792-point page).
        const std::vector<PageGeometry> geometry = read_geometry(input);
        const PageGlyphs in_words = poppler_words(input, geometry);
        const std::optional<Rect> box = target_box(c.targets.front(), in_words, PyMuPdfPages{});
        ASSERT_TRUE(box.has_value());
        const fs::path script = scratch.path() / "moves.py";
        std::ofstream(script) << kMovesScript;
        const ToolRun run =
            tool(kPython, {script.string(), input.string(), output.string(), number_text(box->x0),
                           number_text(792 - box->y1), number_text(box->x1), number_text(792 - box->y0)});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::size_t at = run.out.rfind("MOVES ");
        ASSERT_NE(at, std::string::npos) << run.out;
        const auto json = kivora_base::parse_json(std::string_view(run.out).substr(at + 6));
        ASSERT_TRUE(json && json->is_object()) << run.out;
        EXPECT_GT(json->find("before")->as_array().size(), 2u) << "the input places the glyphs one by one";
        EXPECT_LE(json->find("after")->as_array().size(), 1u) << run.out;
        const auto& kept_before = json->find("kept_before")->as_array();
        const auto& kept_after = json->find("kept_after")->as_array();
        ASSERT_EQ(kept_before.size(), kept_after.size()) << run.out;
        for (std::size_t i = 0; i < kept_before.size(); ++i) {
            const auto& was = kept_before[i].as_array();
            const auto& now = kept_after[i].as_array();
            EXPECT_EQ(was[0].as_string(), now[0].as_string()) << i;
            EXPECT_NEAR(was[1].as_number().as_double(), now[1].as_number().as_double(), 0.01)
                << was[0].as_string();
            EXPECT_NEAR(was[2].as_number().as_double(), now[2].as_number().as_double(), 0.01)
                << was[0].as_string();
        }
    }
}

// The photo under a region is cut; the JPEG away from every region stays JPEG data (pdfimages lists its
// encoding), and neither keeps what its JPEG carried beside the picture.
TEST(RedactionOracleJpeg, KeptJpegDataHoldsOnlyThePicture) {
    ASSERT_TRUE(tools_present()) << "pdftotext, pdftoppm, pdfinfo, mutool, qpdf and python3-fitz are needed";
    ASSERT_TRUE(kivora_oracle::on_path("pdfimages"));
    const Case c{.name = "jpeg",
                 .fixture = "jpeg",
                 .targets = kJpegTargets,
                 .secrets = {"PHOTOSECRET", "KEPTJPEGSECRET"}};
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const auto [input, output] = checked_case(c, scratch.path());
    ASSERT_TRUE(fs::exists(output));

    // pdfimages -list: page, num, type, width, height, color, comp, bpc, enc, ...
    std::map<int, std::string> encoding_by_width;
    const ToolRun list = tool("pdfimages", {"-list", output.string()});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() > 8 && f[2] == "image") encoding_by_width[std::stoi(f[3])] = f[8];
    }
    EXPECT_EQ(encoding_by_width, (std::map<int, std::string>{{64, "image"}, {16, "jpeg"}})) << list.out;

    // pdftoppm draws the kept JPEG exactly as it drew the input's.
    const fs::path before_dir = scratch.path() / "kept-before";
    const fs::path after_dir = scratch.path() / "kept-after";
    fs::create_directories(before_dir);
    fs::create_directories(after_dir);
    const auto before = render_oracle::render_gray(read_file(input), before_dir);
    const auto after = render_oracle::render_gray(read_file(output), after_dir);
    ASSERT_TRUE(before && after);
    int differing = 0;
    for (int y = 601; y < 663; ++y)
        for (int x = 421; x < 483; ++x)
            if (before->at(x + 0.5, y + 0.5) != after->at(x + 0.5, y + 0.5)) ++differing;
    EXPECT_EQ(differing, 0) << "pixels of the JPEG away from the regions changed";
}

// A word on a turned line goes, and so do its glyphs alone: the neighbours, whose hulls reach into the
// region though their glyphs do not, stay whole for poppler and PyMuPDF (as they do after PyMuPDF's own
// redaction of the same region).
TEST(RedactionOracleTurnedText, NeighboursOfATurnedWordStayWhole) {
    ASSERT_TRUE(tools_present()) << "pdftotext, pdftoppm, pdfinfo, mutool, qpdf and python3-fitz are needed";
    const Case c{.name = "turned_text",
                 .fixture = "turned_text",
                 .targets = {Target{.page = 0, .box = turned_glyphs_box(6, 18)}},
                 // pdftotext -bbox splits a turned line into pieces of words, and groups the pieces of
                 // "Alpha" differently once the line holds less; the whole words are compared below.
                 .may_vanish = {"ph", "a"}};
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path output = checked_case(c, scratch.path()).second;
    ASSERT_TRUE(fs::exists(output));
    const ToolRun poppler = tool("pdftotext", {"-raw", output.string(), "-"});
    ASSERT_EQ(poppler.exit_code, 0) << poppler.err;
    const ToolRun mupdf =
        tool(kPython, {"-c", "import fitz, sys; d = fitz.open(sys.argv[1]); print(' '.join(w[4] for w in d[0].get_text('words')))",
                       output.string()});
    ASSERT_EQ(mupdf.exit_code, 0) << mupdf.err;
    for (const std::string* text : {&poppler.out, &mupdf.out}) {
        std::istringstream words(*text);
        const std::vector<std::string> list{std::istream_iterator<std::string>(words), {}};
        EXPECT_EQ(list, (std::vector<std::string>{"Alpha", "Omega"})) << *text;
    }
}

// --- copies of the removed word elsewhere -----------------------------------------------------------

// One word under the region at (72, 300) on the first page; a copy of it drawn elsewhere as `copy` says
// (content of the first page, or of a second page); the crop box, when given.
struct CopyShape {
    std::string name;
    std::string copy;            // content drawing the copy
    bool on_second_page = false; // the copy is drawn by a second page
    std::string page_entries{};  // more entries of the first page
    bool seen = false;           // a reader is shown the copy
};

std::string copy_pdf(const CopyShape& shape) {
    const std::string word = "COPYSECRET";
    const std::string resources =
        "<< /Font << /F1 3 0 R >> /XObject << /Im0 8 0 R >> >>"; // a photo of 16 x 16 grey samples
    std::vector<PageSpec> pages = {{.content = text_line(72, 500, "Alpha Bravo") + text_line(72, 300, word) +
                                               (shape.on_second_page ? "" : shape.copy),
                                    .entries = shape.page_entries,
                                    .resources = resources}};
    if (shape.on_second_page)
        pages.push_back(
            {.content = text_line(72, 500, "Charlie Delta") + shape.copy, .resources = resources});
    auto b = document(pages);
    b.add_stream(8,
                 "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 "
                 "/ColorSpace /DeviceGray >>",
                 checkerboard(16, 40, static_cast<char>(200)));
    return closed(b);
}

// The removed word stands again elsewhere. A copy a reader sees is the user's to keep: the region passes
// and a warning names the page. A copy no reader is shown (off the page or the crop box, clipped away,
// invisible, white or the colour beneath it, under a box or a photo, too small) is no such excuse: the
// text stays extractable, so the region fails.
TEST(RedactionOracleCopies, OnlyACopyAReaderSeesExcusesTheRegion) {
    ASSERT_TRUE(tools_present()) << "pdftotext, pdftoppm, pdfinfo, mutool, qpdf and python3-fitz are needed";
    const std::string word = "COPYSECRET";
    const auto at = [&](double x, double y, const std::string& prefix = "", double size = 12) {
        return "BT /F1 " + number_text(size) + " Tf " + prefix + number_text(x) + " " + number_text(y) +
               " Td (" + word + ") Tj ET\n";
    };
    const std::vector<CopyShape> shapes = {
        {.name = "visible", .copy = at(72, 400), .seen = true},
        {.name = "visible_second_page", .copy = at(72, 400), .on_second_page = true, .seen = true},
        {.name = "off_media_box", .copy = at(700, 400)},
        {.name = "off_media_box_second_page", .copy = at(72, -100), .on_second_page = true},
        {.name = "off_crop_box", .copy = at(72, 650), .page_entries = "/CropBox [0 0 612 600]"},
        {.name = "empty_clip", .copy = "q 72 400 0 0 re W n\n" + at(72, 400) + "Q\n"},
        {.name = "disjoint_clip", .copy = "q 400 100 20 20 re W n\n" + at(72, 400) + "Q\n"},
        {.name = "render_mode_3", .copy = at(72, 400, "3 Tr ")},
        {.name = "render_mode_7", .copy = "q " + at(72, 400, "7 Tr ") + "Q\n"},
        {.name = "white", .copy = "q 1 g\n" + at(72, 400) + "Q\n"},
        {.name = "colour_beneath", .copy = "q 0.2 0.4 0.8 rg 60 390 200 30 re f\n" + at(72, 400) + "Q\n"},
        {.name = "under_box", .copy = at(72, 400) + "q 0 g 60 390 200 30 re f Q\n"},
        {.name = "under_photo", .copy = at(72, 400) + "q 200 0 0 30 60 390 cm /Im0 Do Q\n"},
        {.name = "tiny", .copy = at(72, 400, "", 0.08)},
    };
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    for (const CopyShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const fs::path dir = scratch.path() / shape.name;
        fs::create_directories(dir);
        const fs::path input = write(dir, "in.pdf", copy_pdf(shape));
        const fs::path output = dir / "out.pdf";
        const EngineRun run = probe_redact(input, output, {Region{0, Rect{70, 296, 152, 312}}}, "{}", dir);
        ASSERT_EQ(run.error, "") << run.raw;
        ASSERT_TRUE(fs::exists(output)) << run.raw;
        // The copy stays in the output, where readers extract it.
        const ToolRun poppler = tool("pdftotext", {"-enc", "UTF-8", output.string(), "-"});
        const ToolRun mupdf = tool("mutool", {"draw", "-q", "-F", "txt", "-o", "-", output.string()});
        const std::string raw = expanded(output, dir / "out-qdf.pdf");
        EXPECT_TRUE(poppler.out.find(word) != std::string::npos ||
                    mupdf.out.find(word) != std::string::npos || raw_holds(raw, word))
            << "the copy is not in the output";
        ASSERT_EQ(run.entries.size(), 1u) << run.raw;
        if (shape.seen) {
            EXPECT_EQ(run.entries[0], "pass") << run.raw;
            EXPECT_TRUE(std::any_of(run.disclosures.begin(), run.disclosures.end(), [](const std::string& d) {
                return d.find("the text it removed is also page text on page") != std::string::npos;
            })) << run.raw;
        } else {
            EXPECT_EQ(run.entries[0], "fail: removed text recoverable in output")
                << "pdftotext: " << poppler.out << "\nmutool: " << mupdf.out << "\n"
                << run.raw;
            EXPECT_EQ(run.all_passed, std::optional<bool>(false));
        }
    }
}

// --- labels and strings that spell the word in other forms --------------------------------------------

// The word in the output's labels and strings as readers' search reads them: each text string of every
// object (PyMuPDF's decoding), in NFKC, case folded, letters and digits only.
const char* const kFoldedStringsScript = R"py(
import sys, unicodedata
import fitz
doc = fitz.open(sys.argv[1])
word = sys.argv[2]
def fold(text):
    return "".join(c for c in unicodedata.normalize("NFKC", text).casefold() if c.isalnum())
texts = [t[1] for t in doc.get_toc()]
texts += [v for v in doc.metadata.values() if v]
for xref in range(1, doc.xref_length()):
    for key in doc.xref_get_keys(xref):
        kind, value = doc.xref_get_key(xref, key)
        if kind == "string":
            texts.append(value)
print("found" if any(word in fold(t) for t in texts) else "absent")
)py";

bool folded_strings_hold(const fs::path& pdf, const std::string& word, const fs::path& scratch) {
    const fs::path script = write(scratch, "folded_strings.py", kFoldedStringsScript);
    const ToolRun run = tool(kPython, {script.string(), pdf.string(), word});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out.find("found") != std::string::npos;
}

// A PDF text string of UTF-16BE text, as hex digits.
std::string utf16_hex(const std::u16string& text) {
    std::string out = "<FEFF";
    static const char* const digits = "0123456789ABCDEF";
    for (const char16_t unit : text)
        for (const int shift : {12, 8, 4, 0})
            out += digits[(unit >> shift) & 0xF];
    return out + ">";
}

// The word under the region is held again in a label or string in a form readers' search folds to it:
// full-width letters, mathematical letters, joined by invisible characters. Kept there, the output must
// not pass, as it does not with the word spelt plainly there.
TEST(RedactionOracleFoldedLabels, ACompatibilityFormOfTheWordFailsOrGoes) {
    ASSERT_TRUE(tools_present()) << "pdftotext, pdftoppm, pdfinfo, mutool, qpdf and python3-fitz are needed";
    // FOLDSECRET in full-width letters; in mathematical bold with word joiners.
    const std::u16string full_width = u"\uFF26\uFF2F\uFF2C\uFF24\uFF33\uFF25\uFF23\uFF32\uFF25\uFF34";
    const std::u16string math_bold = u"\U0001D405\U0001D40E\u2060\U0001D40B\U0001D403\u2060SECRET";
    struct Surface {
        std::string name;
        std::string catalog;  // more catalog entries
        std::string annots{}; // the page's /Annots value
        std::string extra{};  // objects 6 on
    };
    const std::vector<Surface> surfaces = {
        {"bookmark_full_width", "/Outlines 6 0 R", "",
         "6 << /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>\n7 << /Title " +
             utf16_hex(u"Chapter " + full_width) + " /Parent 6 0 R /Dest [4 0 R /XYZ 0 792 0] >>"},
        {"bookmark_math_bold", "/Outlines 6 0 R", "",
         "6 << /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>\n7 << /Title " + utf16_hex(math_bold) +
             " /Parent 6 0 R /Dest [4 0 R /XYZ 0 792 0] >>"},
        {"link_description", "", "[6 0 R]",
         "6 << /Type /Annot /Subtype /Link /Rect [72 100 200 120] /Border [0 0 0] /Contents " +
             utf16_hex(u"See " + full_width) + " /Dest [4 0 R /XYZ 0 792 0] >>"},
        {"page_label", "/PageLabels 6 0 R", "",
         "6 << /Nums [0 7 0 R] >>\n7 << /S /D /P " + utf16_hex(full_width + u"-") + " >>"},
        {"catalog_string", "/KivoraNote " + utf16_hex(u"\u200B" + full_width), ""},
    };
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    for (const Surface& surface : surfaces) {
        SCOPED_TRACE(surface.name);
        const fs::path dir = scratch.path() / surface.name;
        fs::create_directories(dir);
        auto b = document({{.content = text_line(72, 700, "FOLDSECRET") + text_line(72, 650, "Alpha Bravo"),
                            .entries = surface.annots.empty() ? "" : "/Annots " + surface.annots}},
                          surface.catalog);
        std::istringstream objects(surface.extra);
        for (std::string line; std::getline(objects, line);) {
            const std::size_t space = line.find(' ');
            b.add_object(std::stoi(line.substr(0, space)), line.substr(space + 1));
        }
        const fs::path input = write(dir, "in.pdf", closed(b));
        ASSERT_TRUE(folded_strings_hold(input, "foldsecret", dir)) << "the fixture does not hold the word";
        const fs::path output = dir / "out.pdf";
        // FOLDSECRET in Helvetica 12 at (72, 700).
        const EngineRun run = probe_redact(input, output, {Region{0, Rect{70, 696, 150, 712}}}, "{}", dir);
        ASSERT_EQ(run.error, "") << run.raw;
        ASSERT_TRUE(fs::exists(output)) << run.raw;
        ASSERT_EQ(run.entries.size(), 1u) << run.raw;
        // Kept, it is named: the output does not pass, and a finding says where the redacted text stays.
        if (folded_strings_hold(output, "foldsecret", dir)) {
            EXPECT_EQ(run.all_passed, std::optional<bool>(false)) << run.raw;
            EXPECT_TRUE(contains(run.finding_codes, "engine_hidden_content_labels") ||
                        contains(run.finding_codes, "engine_hidden_content_redacted_text_in_strings"))
                << run.raw;
        }
    }
}

// --- LibreOffice documents -------------------------------------------------------------------------

// A 64 x 48 colour bitmap (24-bit BMP, rows bottom up) for LibreOffice to place.
std::string bitmap() {
    const int w = 64;
    const int h = 48;
    std::string rows;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool dark = ((x / 8 + y / 8) % 2) != 0;
            rows += static_cast<char>(dark ? 40 : 230);  // blue
            rows += static_cast<char>(dark ? 20 : 120);  // green
            rows += static_cast<char>(dark ? 160 : 250); // red
        }
    }
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    };
    auto le16 = [](std::uint16_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    };
    return "BM" + le32(54 + static_cast<std::uint32_t>(rows.size())) + le32(0) + le32(54) + le32(40) +
           le32(w) + le32(h) + le16(1) + le16(24) + le32(0) + le32(static_cast<std::uint32_t>(rows.size())) +
           le32(2835) + le32(2835) + le32(0) + le32(0) + rows;
}

// Headings (bookmarks), document properties, a picture, a form field and plain paragraphs.
const char* const kRichHtml = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Board minutes METASECRET</title>
<meta name="author" content="Jane AUTHORSECRET Public"><meta name="keywords" content="KEYSECRET"></head><body>
<h1>Overview BOOKSECRET</h1>
<p>The meeting opened with Alpha VISIBLESECRET Bravo present.</p>
<p><img src="picture.bmp" width="192" height="144"></p>
<h2>Applicant</h2>
<form><p>Name: <input type="text" name="applicant" value="FORMSECRET" size="20"></p></form>
<p>Closing remarks by Charlie CLOSINGSECRET Delta.</p>
</body></html>
)html";

TEST(RedactionOracleLibreOffice, DocumentsHoldNothingUnderTheRegions) {
    ASSERT_TRUE(tools_present()) << "pdftotext, pdftoppm, pdfinfo, mutool, qpdf and python3-fitz are needed";
    if (!kivora_oracle::on_path("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is needed for this test";
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dir = scratch.path();
    write(dir, "text.html", kivora_oracle::kLibreOfficeHtml);
    write(dir, "rich.html", kRichHtml);
    write(dir, "picture.bmp", bitmap());
    // One LibreOffice run for both documents, opened as Writer documents so that headings become bookmarks
    // and form controls become fields.
    kivora_testing::libreoffice_convert(
        {.profile = dir / "profile",
         .options = {"--infilter=HTML (StarWriter)"},
         .convert_to = R"(pdf:writer_pdf_Export:{"ExportBookmarks":{"type":"boolean","value":"true"},)"
                       R"("ExportFormFields":{"type":"boolean","value":"true"}})",
         .inputs = {dir / "text.html", dir / "rich.html"},
         .resources = {dir / "picture.bmp"},
         .out_dir = dir / "pdf"},
        kivora_oracle::run_argv);
    ASSERT_TRUE(fs::exists(dir / "pdf" / "text.pdf") && fs::exists(dir / "pdf" / "rich.pdf"));
    const fs::path rich_protected =
        rewritten(dir / "pdf" / "rich.pdf", dir / "rich-protected.pdf",
                  {"--object-streams=generate", "--encrypt", "", "owner-password", "256", "--"});

    const Case text{.name = "lo_text",
                    .fixture = "text.pdf",
                    .targets =
                        words(0, {"Jane", "4111-1111-1111-1111,", "ligatures:", "Zürich", "Justified"}) +
                        words(1, {"large"}),
                    .words_in_raw_input = false};
    const std::vector<Target> rich_targets = {
        Target{.page = 0, .word = "BOOKSECRET"}, Target{.page = 0, .word = "VISIBLESECRET"},
        Target{.page = 0, .image = true, .fill = Fill::Black}, Target{.page = 0, .word = "FORMSECRET"},
        Target{.page = 0, .word = "CLOSINGSECRET"}};
    const Case rich{
        .name = "lo_rich",
        .fixture = "rich.pdf",
        .targets = rich_targets,
        .options = R"({"remove_labels":true})",
        .secrets = {"METASECRET", "AUTHORSECRET", "KEYSECRET", "FORMSECRET", "BOOKSECRET"},
        .words_in_raw_input = false,
        // LibreOffice gives the field's appearance the page's own resource dictionary, which names the
        // page's picture: the removal cannot prove that no removed content is reachable, and says so.
        .outcome = Outcome::Flagged,
        .finding_codes = {"engine_appearance_under_region"},
        .disclosures = {"removed 1 annotation(s) that met a redaction region",
                        "the option to remove all bookmarks and tooltips was used: removed 2 bookmark "
                        "titles"}};
    Case protected_rich = rich;
    protected_rich.name = "lo_rich_protected";
    check_case(text, dir / "pdf" / "text.pdf", dir);
    check_case(rich, dir / "pdf" / "rich.pdf", dir);
    check_case(protected_rich, rich_protected, dir);
}

// A letter whose names are in bold and bold italic, each font a subset still used by other text of its
// style: LibreOffice numbers each subset's codes from 1 in the order of first use, so the names' codes are
// the first ones of their fonts, as they are of the regular font's first word and of every subset's glyph
// table.
const char* const kBoldNamesHtml = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Letter</title></head><body>
<p>Agreement between the parties, signed in March.</p>
<p>Client: <b>Jane Quixby</b> of account 12, opened in March.</p>
<p><b>Important:</b> payment is due at the end of the month.</p>
<p>Witness: <b><i>Mary Wolfe</i></b> signed below; <b><i>Note well</i></b> the terms.</p>
</body></html>
)html";

// Each ToUnicode map of the file (qpdf's expansion), its texts in code order, in lower case.
const char* const kTextMapsScript = R"py(
import re, sys
data = open(sys.argv[1], "rb").read().decode("latin-1")
for block in re.findall(r"begincmap(.*?)endcmap", data, re.S):
    entries = {}
    for section in re.findall(r"beginbfchar(.*?)endbfchar", block, re.S):
        for code, text in re.findall(r"<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]*)>", section):
            entries[int(code, 16)] = bytes.fromhex(text).decode("utf-16-be", "replace")
    for section in re.findall(r"beginbfrange(.*?)endbfrange", block, re.S):
        for lo, hi, first in re.findall(r"<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>", section):
            start = int(first, 16)
            for k in range(int(lo, 16), int(hi, 16) + 1):
                entries[k] = chr(start + k - int(lo, 16))
    print("".join(entries[k] for k in sorted(entries)).lower())
)py";

// Every occurrence of a name is drawn over by a region as tight as its glyphs: each region is verified,
// poppler reads the letter as before without the names, and no font's ToUnicode map spells a name in code
// order any more.
TEST(RedactionOracleLibreOffice, BoldNamesInSubsetFontsStillInUseVerify) {
    ASSERT_TRUE(tools_present()) << "pdftotext, pdftoppm, pdfinfo, mutool, qpdf and python3-fitz are needed";
    if (!kivora_oracle::on_path("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is needed for this test";
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dir = scratch.path();
    write(dir, "letter.html", kBoldNamesHtml);
    kivora_testing::libreoffice_convert({.profile = dir / "profile",
                                         .options = {"--infilter=HTML (StarWriter)"},
                                         .inputs = {dir / "letter.html"},
                                         .out_dir = dir / "pdf"},
                                        kivora_oracle::run_argv);
    const fs::path input = dir / "pdf" / "letter.pdf";
    ASSERT_TRUE(fs::exists(input));
    const std::vector<std::string> names = {"Jane", "Quixby", "Mary", "Wolfe"};
    const PageGlyphs words = poppler_words(input, read_geometry(input));
    ASSERT_FALSE(words.empty());
    std::vector<Target> targets;
    for (const std::string& name : names) {
        const auto found =
            std::find_if(words[0].begin(), words[0].end(), [&](const Glyphs& w) { return w.text == name; });
        ASSERT_NE(found, words[0].end()) << name;
        // Inside the word's box along the line: the spaces beside it stay.
        targets.push_back(Target{
            .page = 0, .box = Rect{found->box.x0 + 0.3, found->box.y0, found->box.x1 - 0.3, found->box.y1}});
    }
    const Case c{
        .name = "lo_bold_names", .fixture = "letter.pdf", .targets = targets, .words_in_raw_input = false};
    check_case(c, input, dir);
    const fs::path output = dir / c.name / "output.pdf";
    ASSERT_TRUE(fs::exists(output));

    // Nothing else is lost: poppler reads the letter's words but the names.
    const auto word_list = [](const std::string& text) {
        std::istringstream in(text);
        return std::vector<std::string>{std::istream_iterator<std::string>(in), {}};
    };
    std::vector<std::string> expected =
        word_list(tool("pdftotext", {"-enc", "UTF-8", input.string(), "-"}).out);
    std::erase_if(expected, [&](const std::string& w) { return contains(names, w); });
    EXPECT_EQ(word_list(tool("pdftotext", {"-enc", "UTF-8", output.string(), "-"}).out), expected);

    // The fonts' ToUnicode maps keep no entry that only a name used.
    expanded(output, dir / "output-maps.pdf");
    const fs::path script = write(dir, "text_maps.py", kTextMapsScript);
    const ToolRun maps = tool(kPython, {script.string(), (dir / "output-maps.pdf").string()});
    ASSERT_EQ(maps.exit_code, 0) << maps.err;
    EXPECT_EQ(std::count(maps.out.begin(), maps.out.end(), '\n'), 3) << maps.out; // one map a font
    for (const char* name : {"jane", "quixby", "mary", "wolfe"})
        EXPECT_EQ(maps.out.find(name), std::string::npos) << name << " in " << maps.out;
}

// A subset Type 0 font (Identity-H over an embedded TrueType program whose glyphs are .notdef, space, A to
// Z and a to z) that draws a kept line and a line with a name; its ToUnicode map holds an entry for each
// code it draws (bfchar), or ranges over the whole alphabet (bfrange).
std::string type0_subset_pdf(bool ranges) {
    const std::string kept = "Agreement signed";
    const std::string named = "Client Quixby here";
    const auto code_of = [](char c) { return c == ' ' ? 1 : c <= 'Z' ? 2 + (c - 'A') : 28 + (c - 'a'); };
    const auto shown = [&](const std::string& line) {
        std::string codes;
        for (const char c : line)
            codes += std::string{'\0', static_cast<char>(code_of(c))};
        return "<" + hex_of(codes, true) + ">";
    };
    auto b = document({{.content = "BT /F2 14 Tf 72 700 Td " + shown(kept) +
                                   " Tj ET\nBT /F2 14 Tf 72 650 Td " + shown(named) + " Tj ET\n",
                        .resources = "<< /Font << /F2 6 0 R >> >>"}});
    b.add_object(6, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Fixture /Encoding /Identity-H "
                    "/DescendantFonts [9 0 R] /ToUnicode 10 0 R >>");
    b.add_object(7,
                 "<< /Type /FontDescriptor /FontName /ABCDEF+Fixture /Flags 32 /FontBBox [0 -200 1000 800] "
                 "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 600 /StemV 80 /FontFile2 8 0 R >>");
    b.add_stream(8, "<< >>", font_test::fixture_text("named.ttf"), {.deflate = true});
    b.add_object(9, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Fixture /CIDSystemInfo << "
                    "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 500 "
                    "/CIDToGIDMap /Identity >>");
    std::string entries;
    if (ranges) {
        entries = "3 beginbfrange <0001> <0001> <0020> <0002> <001B> <0041> <001C> <0035> <0061> endbfrange";
    } else {
        std::set<char> used(kept.begin(), kept.end());
        used.insert(named.begin(), named.end());
        for (const char c : used)
            entries += "<" + hex_of(std::string{'\0', static_cast<char>(code_of(c))}, true) + "> <" +
                       hex_of(std::string{'\0', c}, true) + "> ";
        entries = std::to_string(used.size()) + " beginbfchar " + entries + "endbfchar";
    }
    b.add_stream(10, "<< >>",
                 "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Subset def "
                 "1 begincodespacerange <0000> <FFFF> endcodespacerange " +
                     entries + " endcmap CMapName currentdict /CMap defineresource pop end end");
    return closed(b);
}

// Each entry of every ToUnicode map of the file (qpdf's expansion), one a line: the code in decimal and its
// text.
const char* const kMapEntriesScript = R"py(
import re, sys
data = open(sys.argv[1], "rb").read().decode("latin-1")
for block in re.findall(r"begincmap(.*?)endcmap", data, re.S):
    for section in re.findall(r"beginbfchar(.*?)endbfchar", block, re.S):
        for code, text in re.findall(r"<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]*)>", section):
            print(int(code, 16), bytes.fromhex(text).decode("utf-16-be", "replace"))
    for section in re.findall(r"beginbfrange(.*?)endbfrange", block, re.S):
        for lo, hi, first in re.findall(r"<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>", section):
            for k in range(int(lo, 16), int(hi, 16) + 1):
                print(k, chr(int(first, 16) + k - int(lo, 16)))
)py";

// The name is removed from a line the font still draws: the codes only the name used leave the font's
// ToUnicode map (in code order they spell the name), those the kept text shares with it stay, and poppler
// reads every other word as before.
TEST(RedactionOracleCompositeMaps, CodesOnlyTheRemovedNameUsedLeaveTheTextMap) {
    ASSERT_TRUE(tools_present()) << "pdftotext, pdftoppm, pdfinfo, mutool, qpdf and python3-fitz are needed";
    for (const bool ranges : {false, true}) {
        const std::string name = ranges ? "type0_ranges" : "type0_subset";
        SCOPED_TRACE(name);
        ScratchDir scratch;
        ASSERT_FALSE(scratch.path().empty());
        const fs::path dir = scratch.path();
        const fs::path input = write(dir, name + ".pdf", type0_subset_pdf(ranges));
        const Case c{
            .name = name, .fixture = name, .targets = words(0, {"Quixby"}), .words_in_raw_input = false};
        check_case(c, input, dir);
        const fs::path output = dir / name / "output.pdf";
        ASSERT_TRUE(fs::exists(output));

        const auto word_list = [](const std::string& text) {
            std::istringstream in(text);
            return std::vector<std::string>{std::istream_iterator<std::string>(in), {}};
        };
        std::vector<std::string> expected = word_list(tool("pdftotext", {input.string(), "-"}).out);
        ASSERT_EQ(expected.size(), 5U);
        std::erase(expected, "Quixby");
        EXPECT_EQ(word_list(tool("pdftotext", {output.string(), "-"}).out), expected);

        // Each entry of the output's map as qpdf expands it, by code: the name's own codes have none; the
        // codes the kept words draw, its shared "i" among them, keep theirs.
        expanded(output, dir / "output-maps.pdf");
        const fs::path script = write(dir, "map_entries.py", kMapEntriesScript);
        const ToolRun maps = tool(kPython, {script.string(), (dir / "output-maps.pdf").string()});
        ASSERT_EQ(maps.exit_code, 0) << maps.err;
        std::set<std::string> entries;
        std::istringstream lines(maps.out);
        for (std::string line; std::getline(lines, line);)
            entries.insert(line);
        const auto entry = [](char c) {
            const int code = c == ' ' ? 1 : c <= 'Z' ? 2 + (c - 'A') : 28 + (c - 'a');
            return std::to_string(code) + " " + std::string(1, c);
        };
        for (const char gone : std::string("Quxby"))
            EXPECT_FALSE(entries.contains(entry(gone))) << gone << " in " << maps.out;
        for (const char stays : std::string("AgreemntsidClh"))
            EXPECT_TRUE(entries.contains(entry(stays))) << stays << " not in " << maps.out;
    }
}

// A region drawn over one word's box exactly as pdftotext gives it, on pages of rectangles and text drawn
// in varied order: the region ends where the next glyph (the space after the word) starts, so that glyph
// only touches it. Each region verifies, and poppler reads every other word as before.
TEST(RedactionOracleWordBoxes, ARegionOverAWordsReaderBoxVerifies) {
    ASSERT_TRUE(tools_present()) << "pdftotext, pdftoppm, pdfinfo, mutool, qpdf and python3-fitz are needed";
    const std::string line = "(Alpha Bravo Charlie Delta, Echo) Tj ET\n";
    const std::string form = "<< /Font << /F1 3 0 R >> /XObject << /Fm1 6 0 R >> >>";
    struct Shape {
        std::string name;
        std::string content;
        std::string resources = "<< /Font << /F1 3 0 R >> >>";
        std::string form_content{}; // object 6, a form drawn by the page
    };
    const std::vector<Shape> shapes = {
        {"small", "BT /F1 9 Tf 72 700 Td " + line},
        {"scaled_150", "BT /F1 12 Tf 150 Tz 72 700 Td " + line},
        {"scaled_80", "BT /F1 10.5 Tf 80 Tz 72 700 Td " + line},
        {"fill_before_text", "0.9 g 60 690 300 30 re f 0 g BT /F1 9 Tf 72 700 Td " + line},
        {"fill_after_text", "BT /F1 12 Tf 125 Tz 72 700 Td " + line + "0.8 g 72 600 200 40 re f\n"},
        {"overlapping_fills",
         "0.9 g 60 690 150 30 re f 0.7 g 120 680 150 30 re f 0 g BT /F1 12 Tf 110 Tz 72 700 Td " + line +
             "0.5 g 300 650 40 20 re f\n"},
        {"stroked_and_filled_box",
         "BT /F1 10.5 Tf 150 Tz 72 700 Td " + line + "0 0 1 RG 0.9 g 2 w 70 740 200 20 re B\n"},
        {"clipped", "q 60 690 400 30 re W n BT /F1 9 Tf 72 700 Td " + line + "Q\n"},
        {"kerned",
         "BT /F1 12 Tf 72 700 Td [(Alpha)-300(Bra)20(vo )-100(Ch)30(arl)-20(ie)-250(Delta, Echo)] TJ ET\n"},
        {"risen", "BT /F1 12 Tf 72 700 Td (Alpha Bravo ) Tj 3 Ts (Charlie) Tj 0 Ts ( Delta, Echo) Tj ET\n"},
        {"in_form", "0.9 g 60 690 300 30 re f 0 g /Fm1 Do 0.5 g 150 650 30 30 re f\n", form,
         "0.8 g 100 695 100 20 re f 0 g BT /F1 12 Tf 150 Tz 72 700 Td " + line},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        auto b = document({{.content = shape.content, .resources = shape.resources}});
        if (!shape.form_content.empty())
            b.add_stream(6,
                         "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 "
                         "0 R >> >> >>",
                         shape.form_content);
        ScratchDir scratch;
        ASSERT_FALSE(scratch.path().empty());
        const fs::path dir = scratch.path();
        const fs::path input = write(dir, shape.name + ".pdf", closed(b));
        const PageGlyphs words = poppler_words(input, read_geometry(input));
        ASSERT_EQ(words.size(), 1U);
        const auto found = std::find_if(words[0].begin(), words[0].end(),
                                        [](const Glyphs& w) { return w.text == "Charlie"; });
        ASSERT_NE(found, words[0].end());
        const Case c{.name = shape.name,
                     .fixture = shape.name,
                     .targets = {Target{.page = 0, .word = "Charlie", .box = found->box}},
                     .words_in_raw_input =
                         (shape.content + shape.form_content).find("Charlie") != std::string::npos};
        check_case(c, input, dir);
        const fs::path output = dir / shape.name / "output.pdf";
        ASSERT_TRUE(fs::exists(output));
        const auto word_list = [](const fs::path& file) {
            std::istringstream in(tool("pdftotext", {file.string(), "-"}).out);
            return std::vector<std::string>{std::istream_iterator<std::string>(in), {}};
        };
        std::vector<std::string> expected = word_list(input);
        ASSERT_EQ(std::erase(expected, "Charlie"), 1U);
        EXPECT_EQ(word_list(output), expected);
    }
}

// A page of 20,000 small TJ shows (the same few words over and over, as a table or a form filled in
// one show a cell draws them), a region over its left half that cuts through a column of shows: every
// removed show is checked against the file's strings and the region verifies; poppler reads the right half
// as before.
TEST(RedactionOracleDensePage, TwentyThousandShowsVerifyWithTheKeptHalfUnchanged) {
    ASSERT_TRUE(tools_present()) << "pdftotext, pdftoppm, pdfinfo, mutool, qpdf and python3-fitz are needed";
    const char* const words[] = {"alpha", "bravo", "delta", "echo", "kilo"};
    std::string content = "BT /F1 2.96 Tf\n";
    for (int k = 0; k < 20000; ++k) {
        const int row = k / 10;
        const int column = k % 10;
        char show[96];
        std::snprintf(show, sizeof show, "1 0 0 1 %d %.2f Tm [(%.2s) -%d (%d)] TJ\n", 20 + column * 58,
                      770 - row * 0.37, words[column % 5], 10 + k % 50, column);
        content += show;
    }
    content += "ET\n";
    auto b = document({{.content = content}});
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path input = write(scratch.path(), "dense.pdf", closed(b));
    const fs::path output = scratch.path() / "output.pdf";
    // The sixth column starts at 310: the region ends inside its first glyph.
    const Region region{0, Rect{0, 0, 313, 792}, ""};
    const EngineRun run = probe_redact(input, output, {region}, "{}", scratch.path());
    ASSERT_EQ(run.error, "") << run.raw.substr(0, 2000);
    ASSERT_EQ(run.entries, std::vector<std::string>{"pass"});
    ASSERT_TRUE(run.all_passed.has_value());
    EXPECT_TRUE(*run.all_passed) << run.raw.substr(0, 2000);
    EXPECT_TRUE(run.finding_codes.empty()) << run.raw.substr(0, 2000);
    const auto kept_half = [](const fs::path& file) {
        return tool("pdftotext", {"-x", "320", "-y", "0", "-W", "292", "-H", "792", file.string(), "-"}).out;
    };
    const std::string before = kept_half(input);
    EXPECT_GT(before.size(), 10000U);
    EXPECT_EQ(kept_half(output), before);
}

} // namespace

} // namespace redaction_e2e_oracle_test
