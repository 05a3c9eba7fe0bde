// `probe check` end to end: files written at test time (qpdf normalises each), one leak channel each, are
// checked the way any PDF is; the plain file must come back "Safe to Send" and every other one must not,
// naming the check that reads its channel. Document properties are the exception: a check of any PDF
// passes them and lists `metadata_present` as evidence (only a redacted output must have none).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "run_tool.hpp"
#include "testing/conversion_cache.hpp"
#include "testing/jpeg_segments.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace probe_check_test {

namespace {

using kivora_testing_tests::run_tool;
using kivora_testing_tests::TempDir;
using kivora_testing_tests::ToolResult;

struct PageParts {
    std::string catalog_extra;
    std::string page_extra;
    std::string resources_extra; // more entries of the page's /Resources
    std::string fonts_extra;     // more entries of the page's /Font
    std::string content = "BT /F1 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET";
    std::vector<std::string> extra_objects; // numbered from 6
    std::string trailer_extra;
    std::string font_extra; // more entries of the font /F1
};

// A file of the objects (numbered from 1, the catalog first) with classic cross-reference offsets.
std::string pdf_file(const std::vector<std::string>& objects, const std::string& trailer_extra = "") {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer_extra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// A one-page file with classic cross-reference offsets, as qpdf then rewrites it.
std::string one_page(const PageParts& p) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + p.catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 "
        "R " +
            p.fonts_extra + " >> " + p.resources_extra + " >> " + p.page_extra + " >>",
        "<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica " + p.font_extra + " >>"};
    objects.insert(objects.end(), p.extra_objects.begin(), p.extra_objects.end());
    return pdf_file(objects, p.trailer_extra);
}

std::string plain_stream(const std::string& dict_entries, const std::string& data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

struct Verdict {
    std::string overall;
    std::string user_verdict;
    std::vector<std::string> flagged;  // ids of checks that are neither pass nor not_applicable
    std::vector<std::string> evidence; // "<check id> <code>" for every evidence item
    std::vector<std::string> details;  // "<check id>: <detail>" for every check that has one
    std::string error;
};

Verdict check(const std::string& file) {
    const auto run = run_tool({std::string(KIVORA_BINARY_DIR) + "/testing/probe", "check", file});
    Verdict v;
    const std::size_t last = run.output.find_last_of('\n', run.output.size() - 2);
    const std::string line = run.output.substr(last == std::string::npos ? 0 : last + 1);
    auto json = kivora_base::parse_json(line);
    if (!json) {
        v.error = "no JSON: " + run.output;
        return v;
    }
    if (const auto* error = json->find("error")) {
        v.error = error->as_string();
        return v;
    }
    v.overall = json->find("overall")->as_string();
    v.user_verdict = json->find("user_verdict")->as_string();
    for (const auto& c : json->find("checks")->as_array()) {
        const std::string& status = c.find("status")->as_string();
        if (status != "pass" && status != "not_applicable") v.flagged.push_back(c.find("id")->as_string());
        for (const auto& code : c.find("evidence")->as_array())
            v.evidence.push_back(c.find("id")->as_string() + " " + code.as_string());
        if (const auto* detail = c.find("detail"); detail && !detail->is_null())
            v.details.push_back(c.find("id")->as_string() + ": " + detail->as_string());
    }
    return v;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    for (const auto& i : ids)
        if (i == id) return true;
    return false;
}

TEST(ProbeCheck, PlainFileIsSafeAndEachChannelNamesItsCheck) {
    TempDir dir;
    struct Case {
        std::string name;
        PageParts parts;
        std::string check; // empty: the file must pass
    };
    const std::string hidden_layer_content = "BT /F1 12 Tf 72 720 Td (Quarterly figures) Tj ET /OC /L1 BDC "
                                             "BT /F1 12 Tf 72 700 Td (Secret plan) Tj ET "
                                             "EMC";
    std::vector<Case> cases;
    cases.push_back({"plain", {}, ""});
    {
        PageParts js;
        js.catalog_extra = "/OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >>";
        cases.push_back({"javascript", js, "kivora.check.active-content"});
    }
    {
        PageParts layer;
        layer.catalog_extra = "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>";
        layer.page_extra = "";
        layer.content = hidden_layer_content;
        layer.extra_objects = {"<< /Type /OCG /Name (Hidden) >>"};
        cases.push_back({"hidden_layer", layer, "kivora.check.optional-content"});
    }
    {
        PageParts info;
        info.extra_objects = {"<< /Author (Jane Q. Smith) /Title (Board minutes) >>"};
        info.trailer_extra = "/Info 6 0 R";
        cases.push_back({"metadata", info, ""});
    }
    {
        PageParts note;
        note.page_extra = "/Annots [6 0 R]";
        note.extra_objects = {
            "<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (call me) >>"};
        cases.push_back({"comment", note, "kivora.check.annotations"});
    }
    {
        // An editor took the text off the page but left the page's old content behind as a form that the
        // resources still name and nothing draws: no reader shows it, text extraction does not reach it.
        PageParts leftover;
        leftover.resources_extra = "/XObject << /Fm0 6 0 R >>";
        const std::string old = "BT /F1 12 Tf 72 700 Td (Jonathan Quarrington, 14 Elm Street) Tj ET";
        leftover.extra_objects = {"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font "
                                  "<< /F1 5 0 R >> >> /Length " +
                                  std::to_string(old.size()) + " >>\nstream\n" + old + "\nendstream"};
        cases.push_back({"undrawn_form", leftover, "kivora.check.incremental-revisions"});
        PageParts pattern = leftover;
        pattern.resources_extra = "/Pattern << /P0 6 0 R >>";
        pattern.extra_objects = {
            "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 300 50] "
            "/XStep 300 /YStep 50 /Resources << /Font << /F1 5 0 R >> >> /Length " +
            std::to_string(old.size()) + " >>\nstream\n" + old + "\nendstream"};
        cases.push_back({"unused_pattern", pattern, "kivora.check.incremental-revisions"});
        PageParts drawn = leftover;
        drawn.content += " q 1 0 0 1 0 -300 cm /Fm0 Do Q";
        cases.push_back({"drawn_form", drawn, ""});
    }
    {
        // A field whose value its widget on the page shows is page content like any other; a value no
        // widget places is not, and neither is the data of an XFA form, which no widget reflects.
        PageParts shown;
        shown.catalog_extra = "/AcroForm << /Fields [6 0 R] >>";
        shown.page_extra = "/Annots [6 0 R]";
        shown.extra_objects = {
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane Q. Smith) /F 4 /P 3 0 R /Rect [72 "
            "600 "
            "300 620] /AP << /N 7 0 R >> >>",
            plain_stream(
                "/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /Font << /F1 5 0 R >> "
                ">>",
                "BT /F1 12 Tf 2 5 Td (Jane Q. Smith) Tj ET")};
        cases.push_back({"shown_field", shown, ""});
        PageParts parent = shown;
        parent.catalog_extra = "/AcroForm << /Fields [8 0 R] >>";
        parent.extra_objects[0] =
            "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /F 4 /P 3 0 R /Rect [72 600 "
            "300 620] /AP << /N 7 0 R >> >>";
        parent.extra_objects.push_back("<< /FT /Tx /T (name) /V (Jane Q. Smith) /Kids [6 0 R] >>");
        cases.push_back({"value_on_shown_parent", parent, ""});
        PageParts unplaced = shown;
        unplaced.catalog_extra = "/AcroForm << /Fields [6 0 R 8 0 R] >>";
        unplaced.extra_objects.push_back("<< /FT /Tx /T (hidden) /V (Jane Q. Smith) >>");
        cases.push_back({"unplaced_field", unplaced, "kivora.check.form-values"});
        // A value whose only widget no reader draws is not shown either: hidden by its flags, or placed
        // beyond the page, with no appearance that another check would read.
        PageParts hidden = shown;
        hidden.extra_objects = {
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane Q. Smith) /F 2 /P 3 0 "
            "R /Rect [72 600 300 620] >>"};
        cases.push_back({"hidden_field", hidden, "kivora.check.form-values"});
        PageParts beyond = shown;
        beyond.extra_objects = {
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane Q. Smith) /F 4 /P 3 0 "
            "R /Rect [700 600 900 620] >>"};
        cases.push_back({"field_beyond_the_page", beyond, "kivora.check.form-values"});
        PageParts xfa = shown;
        xfa.catalog_extra = "/AcroForm << /Fields [6 0 R] /XFA [(datasets) 8 0 R] >>";
        xfa.extra_objects.push_back(
            plain_stream("", "<xfa:data><form><name>Jane Q. Smith</name></form></xfa:data>"));
        cases.push_back({"xfa_form", xfa, "kivora.check.form-values"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto raw = dir.write(c.name + "_raw.pdf", one_page(c.parts));
        const std::string file = (dir.path() / (c.name + ".pdf")).string();
        ASSERT_EQ(run_tool({"qpdf", raw.string(), file}).exit_code, 0);
        const Verdict v = check(file);
        ASSERT_EQ(v.error, "");
        if (c.check.empty()) {
            EXPECT_EQ(v.overall, "pass");
            EXPECT_EQ(v.user_verdict, "safe_to_send");
            EXPECT_TRUE(v.flagged.empty());
            EXPECT_EQ(contains(v.evidence, "kivora.check.metadata metadata_present"), c.name == "metadata");
        } else {
            EXPECT_NE(v.overall, "pass");
            EXPECT_NE(v.user_verdict, "safe_to_send");
            EXPECT_TRUE(contains(v.flagged, c.check));
        }
    }
    // A value no widget places is disclosed as such; XFA data is reported as not inspected.
    EXPECT_TRUE(contains(check((dir.path() / "unplaced_field.pdf").string()).evidence,
                         "kivora.check.form-values unplaced_valued_field"));
    EXPECT_EQ(check((dir.path() / "hidden_field.pdf").string()).flagged,
              std::vector<std::string>{"kivora.check.form-values"});
    EXPECT_TRUE(contains(check((dir.path() / "xfa_form.pdf").string()).evidence,
                         "kivora.check.form-values acroform_tree_unscanned"));
    {
        // The left-over text is in the file but out of every reader's sight: pdftotext does not extract
        // it, while qpdf's expansion of the file still holds it.
        const std::string file = (dir.path() / "undrawn_form.pdf").string();
        const auto text = run_tool({"pdftotext", file, "-"});
        ASSERT_EQ(text.exit_code, 0);
        EXPECT_EQ(text.output.find("Quarrington"), std::string::npos);
        const auto expanded = run_tool({"qpdf", "--qdf", "--object-streams=disable", file, "-"});
        EXPECT_NE(expanded.output.find("Quarrington"), std::string::npos);
        const Verdict v = check(file);
        EXPECT_TRUE(
            contains(v.evidence, "kivora.check.incremental-revisions unreferenced_object_text_present"));
    }

    // An attachment added by qpdf.
    const auto plain = (dir.path() / "plain.pdf").string();
    const auto attached = (dir.path() / "attached.pdf").string();
    const auto payload = dir.write("payload.txt", "account 12345678");
    ASSERT_EQ(run_tool({"qpdf", "--add-attachment", payload.string(), "--", plain, attached}).exit_code, 0);
    const Verdict v = check(attached);
    ASSERT_EQ(v.error, "");
    EXPECT_NE(v.overall, "pass");
    EXPECT_TRUE(contains(v.flagged, "kivora.check.embedded-files"));

    // A file that is not a PDF is refused, not passed.
    const auto text = dir.write("notes.txt", "not a pdf");
    EXPECT_NE(check(text.string()).error, "");
}

// ---- Leak channels: every file below still carries the word "Quarrington" where a recipient can get at it,
// and none may be called "Safe to Send".

const std::string kSecret = "Quarrington";
// The secret line and the box a redaction tool might draw over it.
const std::string kSecretLine = "BT /F1 12 Tf 72 700 Td (Quarrington) Tj ET";
const std::string kBlackBox = "q 0 g 60 690 120 25 re f Q";
const std::string kBoxPlacement = "120 0 0 25 60 690 cm";

// A stream object with ASCIIHex data (`hex` without the closing '>').
std::string hex_stream(const std::string& dict_entries, const std::string& hex) {
    return "<< " + dict_entries + " /Filter /ASCIIHexDecode /Length " + std::to_string(hex.size() + 1) +
           " >>\nstream\n" + hex + ">\nendstream";
}

// A 2 x 2 image XObject with more entries and its samples in hex.
std::string small_image(const std::string& entries, const std::string& hex) {
    return hex_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 " + entries, hex);
}

// DejaVu Sans (installed by the set-up script), embedded whole as object 7, and a simple TrueType font of
// it whose codes from `first` draw the glyphs the /Encoding (WinAnsi with the differences) names.
std::string dejavu_program() {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return plain_stream("/Length1 " + std::to_string(bytes.size()), bytes);
}
std::string dejavu_font(const std::string& differences, int first, const std::vector<int>& widths,
                        const std::string& more = "") {
    std::string w;
    for (int width : widths)
        w += std::to_string(width) + " ";
    return "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar " + std::to_string(first) +
           " /LastChar " + std::to_string(first + static_cast<int>(widths.size()) - 1) + " /Widths [" + w +
           "] /Encoding << /BaseEncoding /WinAnsiEncoding " + differences +
           " >> /FontDescriptor << /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 "
           "-463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 7 0 "
           "R >> " +
           more + " >>";
}

// How a channel is shown to hold the secret, by tools that are not ours.
enum class Oracle {
    extracted, // pdftotext (poppler) extracts it
    covered,   // extracted, and both renderers draw one flat colour where it stands
    stored,    // qpdf's uncompressed expansion of the file holds it
};

struct Channel {
    std::string name;
    PageParts parts;
    Oracle oracle;
    std::string evidence = {}; // "<check id> <code>" the check must give, when one is named
};

// Every pixel of the secret's box (72 to 132 wide, 698 to 708 high on a 612 x 792 page) has one grey level,
// as the tool draws the page at 72 dots an inch: `argv` writes a binary PGM to `out`.
bool secret_box_is_flat(const std::vector<std::string>& argv, const std::string& out) {
    const ToolResult drawn = run_tool(argv);
    if (drawn.exit_code != 0) return false;
    std::ifstream file(out, std::ios::binary);
    const std::string pgm((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream in(pgm);
    std::string magic;
    int width = 0;
    int height = 0;
    int max = 0;
    in >> magic >> width >> height >> max;
    in.get(); // the single white space after the maximum
    const std::size_t at = static_cast<std::size_t>(in.tellg());
    if (magic != "P5" || width != 612 || height != 792 ||
        pgm.size() < at + static_cast<std::size_t>(width) * height)
        return false;
    const auto pixel = [&](int x, int y) {
        return static_cast<unsigned char>(pgm[at + static_cast<std::size_t>(y) * width + x]);
    };
    const unsigned char first = pixel(72, 792 - 708);
    for (int y = 792 - 708; y <= 792 - 698; ++y)
        for (int x = 72; x <= 132; ++x)
            if (std::abs(pixel(x, y) - first) > 8) return false;
    return true;
}

void expect_oracle(const std::string& file, Oracle oracle) {
    if (oracle == Oracle::stored) {
        const auto expanded = run_tool({"qpdf", "--qdf", "--object-streams=disable", file, "-"});
        EXPECT_NE(expanded.output.find(kSecret), std::string::npos) << "qpdf's expansion lacks the secret";
        return;
    }
    const auto text = run_tool({"pdftotext", file, "-"});
    EXPECT_NE(text.output.find(kSecret), std::string::npos) << "pdftotext does not extract the secret";
    if (oracle == Oracle::covered) {
        const std::string poppler = file + ".poppler";
        EXPECT_TRUE(secret_box_is_flat(
            {"pdftoppm", "-q", "-r", "72", "-gray", "-singlefile", "-f", "1", "-l", "1", file, poppler},
            poppler + ".pgm"))
            << "poppler shows something where the secret stands";
        const std::string mupdf = file + ".mupdf.pgm";
        EXPECT_TRUE(secret_box_is_flat(
            {"mutool", "draw", "-q", "-r", "72", "-c", "gray", "-o", mupdf, file, "1"}, mupdf))
            << "MuPDF shows something where the secret stands";
    }
}

std::vector<Channel> leak_channels() {
    std::vector<Channel> out;
    const auto covered = [&](std::string name, std::string cover, PageParts p = {}) {
        p.content = kSecretLine + " " + cover;
        out.push_back({std::move(name), std::move(p), Oracle::covered});
    };
    // Covers: anything a renderer paints opaquely over the text.
    covered("black box", kBlackBox);
    // An image (object 6, with its mask as object 7) drawn over the box.
    const auto image_over = [&](std::string name, std::vector<std::string> images) {
        PageParts p;
        p.resources_extra = "/XObject << /Im0 6 0 R >>";
        p.extra_objects = std::move(images);
        covered(std::move(name), "q 0 g " + kBoxPlacement + " /Im0 Do Q", p);
    };
    const std::string grey = "/ColorSpace /DeviceGray /BitsPerComponent 8";
    const std::string stencil = small_image("/ImageMask true /BitsPerComponent 1", "0000");
    image_over("black image", {small_image(grey, "00000000")});
    image_over("black image with an opaque soft mask",
               {small_image(grey + " /SMask 7 0 R", "00000000"), small_image(grey, "FFFFFFFF")});
    image_over("black stencil mask", {stencil});
    image_over("black image with a colour-key mask",
               {small_image("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [200 255 200 255 200 255]",
                            "000000000000000000000000")});
    image_over("black image with a stencil mask", {small_image(grey + " /Mask 7 0 R", "00000000"), stencil});
    covered("inline stencil mask",
            "q 0 g " + kBoxPlacement + " BI /W 2 /H 2 /IM true /BPC 1 /F /AHx ID 0000> EI Q");
    {
        PageParts p;
        p.catalog_extra = "/AcroForm << /Fields [6 0 R] /NeedAppearances true >>";
        p.page_extra = "/Annots [6 0 R]";
        p.extra_objects = {
            "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (cover) /F 4 /P 3 0 R /Rect [60 "
            "690 180 715] /MK << /BG [0] >> >>"};
        covered("push button with a black background and no appearance", "", p);
        // Readers that make the appearance anew, as the form asks, draw the background over the empty one
        // stored (poppler hides the text; MuPDF keeps the stored appearance and shows it).
        p.extra_objects = {
            "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (cover) /F 4 /P 3 0 R /Rect [60 "
            "690 180 715] /MK << /BG [0] >> /AP << /N 7 0 R >> >>",
            plain_stream("/Type /XObject /Subtype /Form /BBox [0 0 120 25]", "")};
        p.content = kSecretLine;
        out.push_back({"push button with a black background over an empty appearance the form asks to remake",
                       p, Oracle::extracted});
    }
    {
        // The font comes from the graphics state, not from Tf.
        PageParts p;
        p.resources_extra = "/ExtGState << /GF << /Type /ExtGState /Font [5 0 R 12] >> >>";
        p.content = "/GF gs BT 72 700 Td (Quarrington) Tj ET " + kBlackBox;
        out.push_back({"graphics-state font under a box", p, Oracle::covered});
        PageParts form = p;
        form.resources_extra = "/XObject << /Fm0 6 0 R >>";
        form.content = "/Fm0 Do " + kBlackBox;
        form.extra_objects = {plain_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << "
                                           "/ExtGState << /GF << /Font [5 0 R 12] >> >> >>",
                                           "/GF gs BT 72 700 Td (Quarrington) Tj ET")};
        out.push_back({"graphics-state font in a form under a box", form, Oracle::covered});
    }
    {
        // Glyphs as covers: block glyphs of an embedded font, one large glyph, glyphs stroked with a wide
        // line (a font of known outlines, and a standard font whose outlines the check does not have).
        PageParts p;
        p.fonts_extra = "/F2 6 0 R";
        // Their text is mapped, so the text of the page is read in full.
        const std::string map =
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Kv def "
            "1 begincodespacerange <00> <FF> endcodespacerange 3 beginbfchar <41> <2588> "
            "<42> <25CF> <43> <006F> endbfchar endcmap CMapName currentdict /CMap "
            "defineresource pop end end";
        p.extra_objects = {
            dejavu_font("/Differences [65 /block 66 /H18533 67 /o]", 65, {500, 800, 600}, "/ToUnicode 8 0 R"),
            dejavu_program(), plain_stream("", map)};
        covered("row of block glyphs", "BT /F2 20 Tf 0 g 66 694 Td (AAAAAAAA) Tj ET", p);
        covered("one large glyph", "BT /F2 200 Tf 0 g 14.8 651.5 Td (B) Tj ET", p);
        covered("glyphs stroked with a wide line", "BT /F2 12 Tf 1 Tr 24 w 0 G 70 700 Td (CCCCCCCCCC) Tj ET",
                p);
        covered("standard-font glyphs filled and stroked with a wide line",
                "BT /F1 12 Tf 2 Tr 40 w 0 g 0 G 70 700 Td (oooooooooo) Tj ET");
        // The same row of block glyphs drawn by a form field's appearance over the page.
        PageParts field = p;
        field.catalog_extra = "/AcroForm << /Fields [9 0 R] >>";
        field.page_extra = "/Annots [9 0 R]";
        field.extra_objects.push_back(
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (cover) /F 4 /P 3 0 R /Rect "
            "[60 690 180 715] /AP << /N 10 0 R >> >>");
        field.extra_objects.push_back(
            plain_stream("/Type /XObject /Subtype /Form /BBox [0 0 120 25] /Resources "
                         "<< /Font << /F2 6 0 R >> >>",
                         "BT /F2 20 Tf 0 g 6 4 Td (AAAAAAAA) Tj ET"));
        covered("form field appearance drawing block glyphs", "", field);
    }
    {
        // Glyphs whose filled shape the file does not hold: a standard font and a named font, neither
        // embedded (each reader draws its own substitute), and Type 3 glyphs whose procedures paint a box in
        // the text's colour or in their own. Whether they hide the text depends on the reader: review.
        const std::string unknown = "kivora.check.cover-without-removal text_under_unknown_glyph";
        const auto glyph_over = [&](std::string name, std::string cover, PageParts p) {
            p.content = kSecretLine + " " + cover;
            out.push_back({std::move(name), std::move(p), Oracle::covered, unknown});
        };
        glyph_over("one large glyph of a standard font not embedded",
                   "BT /F1 1000 Tf 0 g -20 685 Td (.) Tj ET", {});
        PageParts named;
        named.fonts_extra = "/F2 6 0 R";
        named.extra_objects = {
            "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 46 /LastChar 46 /Widths [278] "
            "/Encoding /WinAnsiEncoding /FontDescriptor << /Type /FontDescriptor /FontName /Arial /Flags 32 "
            "/FontBBox [-665 -325 2000 1040] /ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV "
            "80 "
            ">> >>"};
        glyph_over("one large glyph of a named font not embedded", "BT /F2 1000 Tf 0 g -20 685 Td (.) Tj ET",
                   named);
        const auto type3 = [&](const std::string& procedure) {
            PageParts p;
            p.fonts_extra = "/F2 6 0 R";
            p.extra_objects = {
                "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 120 25] /FontMatrix [1 0 0 1 0 0] /CharProcs "
                "<< "
                "/box 7 0 R >> /Encoding << /Differences [97 /box] >> /FirstChar 97 /LastChar 97 /Widths "
                "[120] "
                "/Resources << >> /ToUnicode 8 0 R >>",
                plain_stream("", procedure),
                plain_stream("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Kv "
                                 "def 1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <61> "
                                 "<2588> endbfchar endcmap CMapName currentdict /CMap defineresource pop end "
                                 "end")};
            return p;
        };
        glyph_over("Type 3 glyph painting a box in the text's colour", "BT /F2 1 Tf 0 g 60 690 Td (a) Tj ET",
                   type3("120 0 0 0 120 25 d1 0 0 120 25 re f"));
        glyph_over("Type 3 glyph painting a box in its own colour", "BT /F2 1 Tf 60 690 Td (a) Tj ET",
                   type3("120 0 d0 0 0 1 rg 0 0 120 25 re f"));
    }
    // Text in the colour of the paint beneath, set in another space.
    const auto same_colour = [&](std::string name, std::string colour, std::string spaces = "") {
        PageParts p;
        p.resources_extra = spaces;
        p.content = kBlackBox + " BT /F1 12 Tf " + colour + " 72 700 Td (Quarrington) Tj ET";
        out.push_back({std::move(name), p, Oracle::covered});
    };
    same_colour("black RGB text on a grey black box", "0 0 0 rg");
    same_colour("black CMYK text on a grey black box", "0 0 0 1 k");
    same_colour(
        "Separation Black text on a grey black box", "/CS0 cs 1 scn",
        "/ColorSpace << /CS0 [/Separation /Black /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 "
        "0] /C1 [0 0 0 1] /N 1 >>] >>");
    same_colour(
        "Lab black text on a grey black box", "/CS0 cs 0 0 0 scn",
        "/ColorSpace << /CS0 [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] >>");
    // Text no reader shows.
    const auto unseen = [&](std::string name, std::string content, Oracle oracle = Oracle::covered,
                            PageParts p = {}) {
        p.content = std::move(content);
        out.push_back({std::move(name), std::move(p), oracle});
    };
    unseen("white text", "BT /F1 12 Tf 1 g 72 700 Td (Quarrington) Tj ET");
    unseen("invisible render mode", "BT /F1 12 Tf 3 Tr 72 700 Td (Quarrington) Tj ET");
    unseen("text under a white box", kSecretLine + " q 1 g 60 690 120 25 re f Q");
    unseen("text clipped away", "q 0 0 1 1 re W n " + kSecretLine + " Q");
    unseen("text too small to see", "BT /F1 0.05 Tf 72 700 Td (Quarrington) Tj ET");
    unseen("text at one per cent of its width", "BT /F1 12 Tf 1 Tz 72 700 Td (Quarrington) Tj ET",
           Oracle::stored);
    unseen("text off the page", "BT /F1 12 Tf 72 900 Td (Quarrington) Tj ET", Oracle::stored);
    {
        PageParts p;
        p.resources_extra = "/ExtGState << /T0 << /ca 0 /CA 0 >> >>";
        unseen("fully transparent text", "/T0 gs " + kSecretLine, Oracle::covered, p);
        // A luminosity mask whose group draws nothing over a black backdrop lets nothing through.
        p.resources_extra = "/ExtGState << /M0 << /SMask << /S /Luminosity /BC [0] /G 6 0 R >> >> >>";
        p.extra_objects = {plain_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S "
                                        "/Transparency /CS /DeviceGray >>",
                                        "")};
        unseen("luminosity mask that draws nothing", "q /M0 gs " + kSecretLine + " Q", Oracle::covered, p);
        // An alpha mask whose group paints only a corner of the page.
        p.resources_extra = "/ExtGState << /M0 << /SMask << /S /Alpha /G 6 0 R >> >> >>";
        p.extra_objects = {plain_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S "
                                        "/Transparency >>",
                                        "0 0 20 20 re f")};
        unseen("alpha mask that paints a corner", "q /M0 gs " + kSecretLine + " Q", Oracle::covered, p);
    }
    {
        // A scan whose box was burned into the pixels, while the recognised-text layer still holds the word;
        // and the same hidden word over a small logo, which is no scan of it.
        PageParts scan;
        scan.resources_extra = "/XObject << /Im0 6 0 R >>";
        scan.extra_objects = {
            hex_stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray "
                       "/BitsPerComponent 8",
                       "00000000" + std::string(24, 'F'))};
        unseen("hidden word over a box burned into a scan",
               "q 612 0 0 792 0 0 cm /Im0 Do Q BT /F1 12 Tf 3 Tr 72 700 Td (Quarrington) Tj ET",
               Oracle::covered, scan);
        PageParts logo = scan;
        logo.extra_objects = {small_image("/ColorSpace /DeviceGray /BitsPerComponent 8", "00FFFF00")};
        unseen("hidden word over a small logo",
               "q 30 0 0 30 70 690 cm /Im0 Do Q BT /F1 12 Tf 3 Tr 72 700 Td (Quarrington) Tj ET",
               Oracle::extracted, logo);
    }
    {
        // A square annotation whose appearance is a black box over the text.
        PageParts note;
        note.page_extra = "/Annots [6 0 R]";
        note.extra_objects = {
            "<< /Type /Annot /Subtype /Square /F 4 /Rect [60 690 180 715] /AP << /N 7 0 R >> >>",
            plain_stream("/Type /XObject /Subtype /Form /BBox [0 0 120 25]", "0 g 0 0 120 25 re f")};
        unseen("annotation appearance over the text", kSecretLine, Oracle::covered, note);
        // The text in a layer hidden when the file opens.
        PageParts layer;
        layer.catalog_extra = "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>";
        layer.resources_extra = "/Properties << /L1 6 0 R >>";
        layer.extra_objects = {"<< /Type /OCG /Name (Notes) >>"};
        unseen("text in a hidden layer", "/OC /L1 BDC " + kSecretLine + " EMC", Oracle::stored, layer);
        // Replacement text a screen reader speaks and text tools extract, for a dot on the page.
        unseen("replacement text",
               "/Span << /ActualText (Quarrington) >> BDC BT /F1 12 Tf 72 700 Td (.) Tj ET EMC",
               Oracle::extracted);
        // A form whose bounding box clips the text away.
        PageParts clipped;
        clipped.resources_extra = "/XObject << /Fm0 6 0 R >>";
        clipped.extra_objects = {plain_stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /Font << /F1 5 0 R >> >>",
            kSecretLine)};
        unseen("text outside its form's box", "/Fm0 Do", Oracle::covered, clipped);
    }
    // Surfaces no reader shows.
    const std::string note = "Private notes about Jonathan Quarrington and his account at the bank";
    const auto stored = [&](std::string name, PageParts p) {
        p.content = "BT /F1 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET";
        out.push_back({std::move(name), std::move(p), Oracle::stored});
    };
    {
        PageParts p;
        p.page_extra =
            "/PieceInfo << /KvApp << /LastModified (D:20240101) /Private << /Note (" + note + ") >> >> >>";
        stored("page application data", p);
        p.page_extra = "/Metadata 6 0 R";
        p.extra_objects = {
            plain_stream("/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc:title>" +
                                                              note + "</dc:title></x:xmpmeta>")};
        stored("page metadata", p);
        p.page_extra = "/KvNotes 6 0 R";
        p.extra_objects = {plain_stream("", note)};
        stored("private page entry", p);
        p.page_extra.clear();
        p.catalog_extra = "/KvNotes 6 0 R";
        stored("private catalog entry", p);
        p.catalog_extra = "/Names << /Templates << /Names [(t1) 6 0 R] >> >>";
        p.extra_objects = {
            "<< /Type /Template /MediaBox [0 0 612 792] /Contents 7 0 R /Resources << /Font << /F1 5 "
            "0 R >> >> >>",
            plain_stream("", kSecretLine)};
        stored("template page", p);
        p.catalog_extra.clear();
        const std::string image_dict =
            "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
            "/BitsPerComponent 8 /KvLabel (" +
            note + ")";
        p.resources_extra = "/XObject << /Im9 6 0 R >>";
        p.extra_objects = {hex_stream(image_dict, "00FF00FF")};
        stored("image named but never drawn", p);
        PageParts alternate = p;
        alternate.content = "q 100 0 0 100 72 500 cm /Im9 Do Q";
        alternate.extra_objects = {small_image("/ColorSpace /DeviceGray /BitsPerComponent 8 /Alternates [<< "
                                               "/Image 7 0 R /DefaultForPrinting true >>]",
                                               "FFFFFFFF"),
                                   hex_stream(image_dict, "00FF00FF")};
        out.push_back({"alternate image kept for printing", alternate, Oracle::stored});
    }
    {
        // Text drawn as a pattern's tile, and text drawn into a soft mask: shapes to a renderer, no text to
        // a reader.
        PageParts tile;
        tile.resources_extra = "/Pattern << /P0 6 0 R >>";
        tile.extra_objects = {
            plain_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 "
                         "30] /XStep 200 /YStep 30 /Resources << /Font << /F1 5 0 R >> >>",
                         "BT /F1 12 Tf 2 10 Td (Quarrington) Tj ET")};
        unseen("text in a pattern's tile", "q /Pattern cs /P0 scn 72 600 200 30 re f Q", Oracle::stored,
               tile);
        PageParts mask;
        mask.resources_extra = "/ExtGState << /M0 << /SMask << /S /Luminosity /G 6 0 R >> >> >>";
        mask.extra_objects = {
            plain_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S "
                         "/Transparency /CS /DeviceGray >> /Resources << /Font << /F1 5 0 R >> >>",
                         "1 g 0 0 612 792 re f 0 g " + kSecretLine)};
        unseen("text in a soft mask", "q /M0 gs 0 g 60 690 120 25 re f Q", Oracle::stored, mask);
        // The glyphs draw the secret; the text map says they are other letters, so text tools read those.
        PageParts lying;
        lying.font_extra = "/Encoding /WinAnsiEncoding /ToUnicode 6 0 R";
        const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Kv "
                                 "def 1 begincodespacerange "
                                 "<00> <FF> endcodespacerange 1 beginbfrange <41> <7A> <0058> endbfrange "
                                 "endcmap CMapName currentdict "
                                 "/CMap defineresource pop end end";
        lying.extra_objects = {plain_stream("", cmap)};
        unseen("text map naming other letters than the glyphs draw", kSecretLine, Oracle::stored, lying);
    }
    return out;
}

// A file of one page written directly inside /Kids, under a Pages node that is itself direct inside the
// root's /Kids when `nested`.
std::string direct_page_file(const std::string& content, bool nested) {
    const std::string page =
        "<< /Type /Page /MediaBox [0 0 612 792] /Contents 3 0 R /Resources << /Font << /F1 "
        "4 0 R >> >> >>";
    const std::string kids =
        nested ? "[<< /Type /Pages /Parent 2 0 R /Kids [" + page + "] /Count 1 >>]" : "[" + page + "]";
    return pdf_file({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids " + kids + " /Count 1 >>",
                     plain_stream("", content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

TEST(ProbeCheck, NoLeakChannelIsSafeToSend) {
    TempDir dir;
    for (const Channel& c : leak_channels()) {
        SCOPED_TRACE(c.name);
        std::string slug = c.name;
        for (char& ch : slug)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        const auto raw = dir.write(slug + "_raw.pdf", one_page(c.parts));
        const std::string file = (dir.path() / (slug + ".pdf")).string();
        ASSERT_EQ(run_tool({"qpdf", raw.string(), file}).exit_code, 0);
        expect_oracle(file, c.oracle);
        const Verdict v = check(file);
        EXPECT_EQ(v.error, "");
        EXPECT_NE(v.user_verdict, "safe_to_send");
        EXPECT_NE(v.overall, "pass");
        if (!c.evidence.empty()) {
            EXPECT_TRUE(contains(v.evidence, c.evidence));
            EXPECT_EQ(v.user_verdict, "needs_review");
        }
    }
    {
        // The page written directly inside /Kids (qpdf would never write it so): MuPDF shows its text. The
        // page is read like any other, so the check that finds the text under the box is the one that says
        // so.
        const auto file =
            dir.write("direct_page.pdf", direct_page_file(kSecretLine + " " + kBlackBox, false));
        const auto text = run_tool({"mutool", "draw", "-q", "-F", "txt", file.string()});
        EXPECT_NE(text.output.find(kSecret), std::string::npos) << text.output;
        const Verdict v = check(file.string());
        EXPECT_EQ(v.error, "");
        EXPECT_NE(v.user_verdict, "safe_to_send");
        EXPECT_TRUE(contains(v.flagged, "kivora.check.cover-without-removal"));
        EXPECT_FALSE(contains(v.evidence, "kivora.check.cover-without-removal survivor_scan_failed"));
    }
}

// The value of `key` in a qpdf JSON object, or null.
const kivora_base::JsonValue* member(const kivora_base::JsonValue* object, std::string_view key) {
    return object != nullptr && object->is_object() ? object->find(key) : nullptr;
}

// Whether the check calls the file "Safe to Send", with everything it flagged when not.
void expect_safe(const std::string& file) {
    const Verdict v = check(file);
    ASSERT_EQ(v.error, "");
    std::string flagged;
    for (const auto& d : v.details)
        flagged += d + "\n";
    EXPECT_EQ(v.overall, "pass") << flagged;
    EXPECT_EQ(v.user_verdict, "safe_to_send") << flagged;
}

// Pages written directly inside /Kids, and under a Pages node written so, are read like any other: a plain
// one is safe to send, and text hidden on one is found by the check that reads its channel. qpdf reads the
// same page and MuPDF draws and extracts its text (poppler refuses such a page).
TEST(ProbeCheck, PagesWrittenInsideKidsAreRead) {
    TempDir dir;
    const std::string plain = "BT /F1 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET";
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "under a direct Pages node" : "directly under the root");
        const auto file = dir.write(nested ? "nested.pdf" : "direct.pdf", direct_page_file(plain, nested));
        const auto pages = run_tool({"qpdf", "--show-npages", file.string()});
        EXPECT_EQ(pages.output.substr(0, 1), "1") << pages.output;
        const auto text = run_tool({"mutool", "draw", "-q", "-F", "txt", file.string()});
        EXPECT_NE(text.output.find("Quarterly figures"), std::string::npos) << text.output;
        expect_safe(file.string());
        const auto white =
            dir.write(nested ? "nested_white.pdf" : "direct_white.pdf",
                      direct_page_file("BT /F1 12 Tf 1 g 72 700 Td (Quarrington) Tj ET", nested));
        const auto white_text = run_tool({"mutool", "draw", "-q", "-F", "txt", white.string()});
        EXPECT_NE(white_text.output.find(kSecret), std::string::npos) << white_text.output;
        const Verdict v = check(white.string());
        EXPECT_EQ(v.error, "");
        EXPECT_NE(v.user_verdict, "safe_to_send");
        std::string flagged;
        for (const auto& d : v.details)
            flagged += d + "\n";
        EXPECT_EQ(v.flagged, std::vector<std::string>{"kivora.check.page-text-coverage"}) << flagged;
        EXPECT_TRUE(contains(v.evidence, "kivora.check.page-text-coverage invisible_text_without_image"));
    }
}

// Text drawn twice a little apart (a bold effect) or filled and stroked with a thin line hides nothing: a
// glyph covers only where its outline (or the line along it) paints, not its whole box, and a glyph of a
// font that is not embedded drawn again over itself shows the same character there. Both renderers show the
// text where it stands.
TEST(ProbeCheck, TextOverTextThatShowsIsSafeToSend) {
    TempDir dir;
    PageParts p;
    p.fonts_extra = "/F2 6 0 R";
    p.extra_objects = {dejavu_font("", 32, std::vector<int>(95, 620)), dejavu_program()};
    p.content = "BT /F2 12 Tf 72 700 Td (Quarrington) Tj ET BT /F2 12 Tf 72.4 700 Td (Quarrington) Tj ET "
                "BT /F1 12 Tf 2 Tr 0.4 w 72 650 Td (Quarterly figures) Tj ET "
                "BT /F1 12 Tf 2 Tr 0.4 w 72.3 650 Td (Quarterly figures) Tj ET "
                "BT /F1 12 Tf 72 600 Td (Quarrington) Tj ET BT /F1 12 Tf 72.4 600 Td (Quarrington) Tj ET";
    const auto raw = dir.write("bold_raw.pdf", one_page(p));
    const std::string file = (dir.path() / "bold.pdf").string();
    ASSERT_EQ(run_tool({"qpdf", raw.string(), file}).exit_code, 0);
    const auto text = run_tool({"pdftotext", file, "-"});
    EXPECT_NE(text.output.find(kSecret), std::string::npos) << text.output;
    const std::string poppler = file + ".poppler";
    EXPECT_FALSE(secret_box_is_flat(
        {"pdftoppm", "-q", "-r", "72", "-gray", "-singlefile", "-f", "1", "-l", "1", file, poppler},
        poppler + ".pgm"));
    const std::string mupdf = file + ".mupdf.pgm";
    EXPECT_FALSE(secret_box_is_flat(
        {"mutool", "draw", "-q", "-r", "72", "-c", "gray", "-o", mupdf, file, "1"}, mupdf));
    expect_safe(file);
}

// The objects of a file as qpdf's JSON shows them (the "qpdf" key's second element), and the file's pages.
struct QpdfObjects {
    kivora_base::JsonValue json;
    const kivora_base::JsonValue* objects = nullptr;
    const kivora_base::JsonValue* value(const std::string& ref) const {
        return member(member(objects, "obj:" + ref), "value");
    }
};
QpdfObjects qpdf_objects(const std::string& file) {
    const auto shown = run_tool({"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", file});
    QpdfObjects out;
    auto json = kivora_base::parse_json(shown.output);
    if (!json) return out;
    out.json = std::move(*json);
    out.objects = &member(&out.json, "qpdf")->as_array().at(1);
    return out;
}

// LibreOffice opens every export at its first page through the catalog's /OpenAction [page /XYZ ...], a
// destination; with headings it adds bookmarks, and with internal links link annotations that go to a
// place in the same document. None of that runs anything or reaches outside the file, and bookmarks that
// repeat the headings tell nothing the pages do not: the exports are safe to send. qpdf shows what each
// file holds.
TEST(ProbeCheck, LibreOfficeExportsAreSafeToSend) {
    if (run_tool({"soffice", "--version"}).exit_code != 0) GTEST_SKIP() << "LibreOffice (soffice) is needed";
    TempDir dir;
    const auto plain = dir.write(
        "letter.html", "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Letter</title></head>"
                       "<body><p>Quarterly figures for the northern region.</p>"
                       "<p>Sales rose in every district but one.</p></body></html>");
    const auto linked = dir.write(
        "report.html",
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Report</title></head><body>"
        "<h1>Summary of the year</h1><p>See <a href=\"#outlook\">the outlook</a> for what comes next.</p>"
        "<h1>Sales by district</h1><p>Sales rose in every district but one.</p>"
        "<h1 id=\"outlook\"><a name=\"outlook\"></a>Outlook for next year</h1><p>Growth is expected.</p>"
        "</body></html>");
    std::string converted;
    const auto run_soffice = [&converted](const std::vector<std::string>& argv) {
        const ToolResult result = run_tool(argv);
        converted += result.output;
        return result.output;
    };
    // Imported as a Writer document (not a web page), the headings become bookmarks.
    std::vector<std::filesystem::path> files = kivora_testing::libreoffice_convert(
        {.profile = dir.path() / "profile", .inputs = {plain}, .out_dir = dir.path()}, run_soffice);
    const std::vector<std::filesystem::path> with_bookmarks =
        kivora_testing::libreoffice_convert({.profile = dir.path() / "profile",
                                             .options = {"--infilter=HTML (StarWriter)"},
                                             .inputs = {linked},
                                             .out_dir = dir.path()},
                                            run_soffice);
    files.insert(files.end(), with_bookmarks.begin(), with_bookmarks.end());
    ASSERT_EQ(files.size(), 2u) << converted;
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::string file = path.string();
        ASSERT_TRUE(std::filesystem::exists(file)) << converted;
        const QpdfObjects q = qpdf_objects(file);
        ASSERT_NE(q.objects, nullptr);
        const auto* root = member(member(member(q.objects, "trailer"), "value"), "/Root");
        ASSERT_NE(root, nullptr);
        const auto* catalog = q.value(root->as_string());
        // The document opens at a destination on its first page.
        const auto* open_action = member(catalog, "/OpenAction");
        ASSERT_NE(open_action, nullptr);
        ASSERT_TRUE(open_action->is_array());
        EXPECT_EQ(open_action->as_array()[0].as_string(),
                  member(&q.json.find("pages")->as_array().at(0), "object")->as_string());
        if (path.stem() == "report") {
            EXPECT_NE(member(catalog, "/Outlines"), nullptr) << "no bookmarks";
            const auto shown = run_tool({"qpdf", "--qdf", "--object-streams=disable", file, "-"});
            EXPECT_NE(shown.output.find("/Subtype /Link"), std::string::npos) << "no internal link";
            EXPECT_NE(shown.output.find("/Dest"), std::string::npos) << "no destination";
            EXPECT_EQ(shown.output.find("/URI"), std::string::npos);
        }
        expect_safe(file);
    }
}

// A form filled in with LibreOffice and exported: its text fields and drop-down carry their values with
// empty appearances and the form asks readers to make new ones (/NeedAppearances), which poppler does,
// drawing each value (the same form exported without them draws otherwise) and pdftotext reads them. The
// values are what the page shows: the form is safe to send.
TEST(ProbeCheck, LibreOfficeFormIsSafeToSend) {
    for (const char* tool : {"soffice", "pdftotext", "pdftoppm"}) {
        if (run_tool({tool, tool == std::string("soffice") ? "--version" : "-v"}).exit_code != 0)
            GTEST_SKIP() << "LibreOffice (soffice), pdftotext and pdftoppm are needed";
    }
    TempDir dir;
    // Form controls need the namespace of their implementations' names and an automatic-styles element
    // before the body, or LibreOffice imports none.
    const auto form = [&dir](const std::string& name, const std::string& text, const std::string& notes) {
        return dir.write(
            name + ".fodt",
            R"(<?xml version="1.0" encoding="UTF-8"?>)"
            R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
            R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
            R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
            R"(xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0" )"
            R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
            R"(xmlns:ooo="http://openoffice.org/2004/office" office:version="1.3" )"
            R"(office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles/>)"
            R"(<office:body><office:text><office:forms><form:form form:name="Standard" )"
            R"(form:control-implementation="ooo:com.sun.star.form.component.Form">)"
            R"(<form:text form:name="Name" form:control-implementation="ooo:com.sun.star.form.component.TextField" )"
            R"(form:id="c1" xml:id="c1" form:current-value=")" +
                text +
                R"("/><form:textarea form:name="Notes" )"
                R"(form:control-implementation="ooo:com.sun.star.form.component.TextField" form:id="c2" xml:id="c2" )"
                R"(form:current-value=")" +
                notes +
                R"("/><form:listbox form:name="Country" )"
                R"(form:control-implementation="ooo:com.sun.star.form.component.ListBox" form:id="c3" xml:id="c3" )"
                R"(form:dropdown="true"><form:option form:label="Austria"/><form:option form:label="Belgium" )"
                R"(form:current-selected="true" form:selected="true"/></form:listbox></form:form></office:forms>)"
                R"(<text:p>Application form</text:p><text:p>Name: <draw:control draw:control="c1" svg:width="6cm" )"
                R"(svg:height="0.8cm" text:anchor-type="as-char"/></text:p><text:p>Notes: <draw:control )"
                R"(draw:control="c2" svg:width="8cm" svg:height="2cm" text:anchor-type="as-char"/></text:p>)"
                R"(<text:p>Country: <draw:control draw:control="c3" svg:width="4cm" svg:height="0.8cm" )"
                R"(text:anchor-type="as-char"/></text:p></office:text></office:body></office:document>)");
    };
    std::string converted;
    const std::vector<std::filesystem::path> files = kivora_testing::libreoffice_convert(
        {.profile = dir.path() / "profile",
         .inputs = {form("filled", kSecret, "Signed in March"), form("blank", "", "")},
         .out_dir = dir.path()},
        [&converted](const std::vector<std::string>& argv) {
            const ToolResult result = run_tool(argv);
            converted += result.output;
            return result.output;
        });
    ASSERT_EQ(files.size(), 2u) << converted;
    const std::string filled = files[0].string();
    const std::string blank = files[1].string();
    ASSERT_TRUE(std::filesystem::exists(filled) && std::filesystem::exists(blank)) << converted;
    const auto shown = run_tool({"qpdf", "--qdf", "--object-streams=disable", filled, "-"});
    EXPECT_NE(shown.output.find("/NeedAppearances true"), std::string::npos) << "the form asks for nothing";
    EXPECT_NE(shown.output.find("/FT /Tx"), std::string::npos) << "no text field";
    EXPECT_NE(shown.output.find("/FT /Ch"), std::string::npos) << "no drop-down";
    EXPECT_NE(shown.output.find("stream\n/Tx BMC\nEMC\nendstream"), std::string::npos)
        << "no empty appearance";
    EXPECT_NE(run_tool({"pdftotext", filled, "-"}).output.find(kSecret), std::string::npos);
    const auto render = [](const std::string& file) {
        const ToolResult drawn =
            run_tool({"pdftoppm", "-q", "-r", "72", "-gray", "-singlefile", file, file + ".poppler"});
        std::ifstream in(file + ".poppler.pgm", std::ios::binary);
        return drawn.exit_code == 0
                   ? std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())
                   : std::string();
    };
    const std::string with_values = render(filled);
    ASSERT_FALSE(with_values.empty());
    EXPECT_NE(with_values, render(blank)) << "poppler does not draw the values";
    expect_safe(filled);
    expect_safe(blank);
}

// pdflatex with hyperref: bookmarks for the sections, internal links for the references, named
// destinations for every target.
TEST(ProbeCheck, PdflatexWithHyperrefIsSafeToSend) {
    if (run_tool({"pdflatex", "--version"}).exit_code != 0) GTEST_SKIP() << "pdflatex is needed";
    TempDir dir;
    const auto tex = dir.write(
        "paper.tex", "\\documentclass{article}\n\\usepackage{hyperref}\n\\begin{document}\n"
                     "\\section{Introduction}\\label{intro}\nQuarterly figures for the northern region "
                     "are set out in Section~\\ref{results}.\n"
                     "\\section{Results}\\label{results}\nSales rose in every district but one, as "
                     "Section~\\ref{intro} foretold.\n\\end{document}\n");
    for (int pass = 0; pass < 2; ++pass) {
        const ToolResult run = run_tool({"pdflatex", "-interaction=nonstopmode", "-halt-on-error",
                                         "-output-directory=" + dir.path().string(), tex.string()});
        ASSERT_EQ(run.exit_code, 0) << run.output;
    }
    const std::string file = (dir.path() / "paper.pdf").string();
    const auto shown = run_tool({"qpdf", "--qdf", "--object-streams=disable", file, "-"});
    EXPECT_NE(shown.output.find("/Outlines"), std::string::npos);
    EXPECT_NE(shown.output.find("/S /GoTo"), std::string::npos);
    EXPECT_NE(shown.output.find("/Dests"), std::string::npos);
    expect_safe(file);
}

// Bitmap fonts as pdflatex writes them (Type 3, no text map) name each glyph "a" and its code; both
// readers read such a name at its own code as the code's character. A table of such fonts, and of fonts
// whose numbered names stand at other codes (each reader then reads another text): the oracle is what
// pdftotext and MuPDF extract. The check reads the glyphs exactly where both readers extract the word, and
// says the glyphs have no text where they do not.
TEST(ProbeCheck, Type3GlyphsNamedByTheirCodeAreReadAsReadersReadThem) {
    TempDir dir;
    // A Type 3 font of ring glyphs (an O) for the word's letters, each named "a" and its code plus `shift`.
    const auto numbered = [&dir](const std::string& name, int shift) {
        PageParts p;
        p.fonts_extra = "/F2 6 0 R";
        std::string differences;
        std::string procedures;
        for (const unsigned char c : std::string("Qaginortu")) {
            const std::string glyph = "/a" + std::to_string(c + shift);
            differences += std::to_string(c) + " " + glyph + " ";
            procedures += glyph + " 7 0 R ";
        }
        std::string widths;
        for (int c = 32; c <= 126; ++c)
            widths += "600 ";
        p.extra_objects = {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 700] /FontMatrix [0.001 0 0 "
                           "0.001 0 0] /CharProcs << " +
                               procedures + ">> /Encoding << /Type /Encoding /Differences [" + differences +
                               "] >> /FirstChar 32 /LastChar 126 /Widths [" + widths +
                               "] /Resources << >> >>",
                           plain_stream("", "600 0 0 0 500 700 d1 0 0 500 700 re 100 100 300 500 re f*")};
        p.content = "BT /F2 12 Tf 72 700 Td (" + kSecret + ") Tj ET";
        return dir.write(name + ".pdf", one_page(p)).string();
    };
    std::string latex_file;
    if (run_tool({"pdflatex", "--version"}).exit_code == 0) {
        // No font map: pdflatex embeds the fonts' bitmaps.
        const auto tex =
            dir.write("bitmap.tex", "\\pdfmapfile{}\n\\documentclass{article}\n\\begin{document}\n"
                                    "The claimant, Jonathan Quarrington, lives in the northern "
                                    "region; 12 first offices.\n\\end{document}\n");
        const ToolResult run = run_tool({"pdflatex", "-interaction=nonstopmode", "-halt-on-error",
                                         "-output-directory=" + dir.path().string(), tex.string()});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        latex_file = (dir.path() / "bitmap.pdf").string();
        EXPECT_NE(run_tool({"pdffonts", latex_file}).output.find("Type 3"), std::string::npos);
    }
    const struct {
        const char* name;
        std::string file;
        bool read; // both readers extract the word
    } cases[] = {
        {"glyphs named by their own codes", numbered("own", 0), true},
        {"glyphs named by the next codes", numbered("next", 1), false},
        {"glyphs named by codes 32 lower", numbered("lower", -32), false},
        {"pdflatex bitmap fonts", latex_file, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file.empty()) continue; // no pdflatex here
        const bool poppler = run_tool({"pdftotext", c.file, "-"}).output.find(kSecret) != std::string::npos;
        const bool mupdf =
            run_tool({"mutool", "draw", "-q", "-F", "txt", c.file}).output.find(kSecret) != std::string::npos;
        EXPECT_EQ(poppler && mupdf, c.read) << "poppler " << poppler << ", MuPDF " << mupdf;
        if (c.read) {
            expect_safe(c.file);
        } else {
            EXPECT_TRUE(
                contains(check(c.file).evidence, "kivora.check.page-text-coverage undecodable_cid_glyphs"));
        }
    }
}

// The page one renderer (poppler or MuPDF) draws in grey at 72 dpi, as a PGM file; none when it fails.
std::optional<std::string> drawn_grey(const std::string& file, bool poppler) {
    const std::string base = file + (poppler ? ".poppler" : ".mupdf");
    const ToolResult run =
        poppler ? run_tool({"pdftoppm", "-q", "-r", "72", "-gray", "-singlefile", file, base})
                : run_tool({"mutool", "draw", "-q", "-r", "72", "-c", "gray", "-o", base + ".pgm", file});
    if (run.exit_code != 0) return std::nullopt;
    std::ifstream in(base + ".pgm", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The samples of the page one renderer draws.
std::string drawn_samples(const std::string& file, bool poppler) {
    const std::optional<std::string> pgm = drawn_grey(file, poppler);
    EXPECT_TRUE(pgm) << file;
    std::istringstream in(pgm.value_or(""));
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    in.get();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return bytes;
}

// The greatest step between a pixel of the page with the word (`with`) and the page without it, as poppler
// and then MuPDF draw them.
std::array<int, 2> greatest_steps(const std::string& with, const std::string& without) {
    std::array<int, 2> steps{};
    for (const bool poppler : {true, false}) {
        const std::string a = drawn_samples(with, poppler);
        const std::string b = drawn_samples(without, poppler);
        EXPECT_EQ(a.size(), b.size());
        int& step = steps[poppler ? 0 : 1];
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            step =
                std::max(step, std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])));
    }
    return steps;
}

// Whether both renderers show the word: a step of at least a fifth of the grey scale.
bool word_shown(const std::array<int, 2>& steps) {
    return steps[0] >= 51 && steps[1] >= 51;
}

std::string steps_text(const std::array<int, 2>& steps) {
    return "greatest steps: poppler " + std::to_string(steps[0]) + ", MuPDF " + std::to_string(steps[1]);
}

// Files other tools write every day, with nothing a reader cannot see: a LibreOffice shape at 60 % or 40 %
// transparency over a line, on white or on a shaded paragraph (written as a transparency group drawn at /ca
// 0.4 or 0.6) and a file PyMuPDF saved
// (its free-list head of generation 65536) are safe to send, and so is a translucent highlight PyMuPDF adds
// over a line: a mark without text that lets the line show through. One that carries a note or its author's
// name is a comment, which the check of comments names. Both
// renderers show the line through the shape and the highlight (the page drawn without the line differs),
// and qpdf reads the saved file without a warning.
TEST(ProbeCheck, TranslucentMarksAndLibraryFilesAreSafeToSend) {
    if (run_tool({"soffice", "--version"}).exit_code != 0) GTEST_SKIP() << "LibreOffice (soffice) is needed";
    if (run_tool({"/usr/bin/python3", "-c", "import fitz"}).exit_code != 0)
        GTEST_SKIP() << "python3-fitz (scripts/setup.sh) is needed";
    TempDir dir;
    // The page drawn by both renderers.
    const auto drawn = [](const std::string& file) {
        std::string out;
        for (const bool poppler : {true, false})
            out += drawn_grey(file, poppler).value_or("failed") + '\n';
        return out;
    };
    // A LibreOffice shape of `opacity` (40% for 60 % transparency) over a line of `text`, in a paragraph of
    // `background` colour when one is given.
    const auto shape = [&dir](const std::string& name, const std::string& text, const std::string& opacity,
                              const std::string& background = "") {
        return dir.write(
            name + ".fodt",
            R"(<?xml version="1.0" encoding="UTF-8"?>)"
            R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
            R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
            R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
            R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
            R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
            R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2" )"
            R"(office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>)"
            R"(<style:style style:name="P1" style:family="paragraph"><style:paragraph-properties )" +
                (background.empty() ? std::string() : "fo:background-color=\"" + background + "\"") +
                R"(/></style:style>)"
                R"(<style:style style:name="gr1" style:family="graphic"><style:graphic-properties draw:stroke="none" )"
                R"(draw:fill="solid" draw:fill-color="#1f4e79" draw:opacity=")" +
                opacity +
                R"(" style:wrap="run-through" )"
                R"(style:run-through="foreground"/></style:style></office:automatic-styles><office:body><office:text>)"
                R"(<text:p text:style-name="P1">)" +
                text +
                R"(<draw:rect draw:style-name="gr1" text:anchor-type="paragraph" svg:x="0cm" )"
                R"(svg:y="-0.1cm" svg:width="12cm" svg:height="0.8cm"/></text:p></office:text></office:body>)"
                R"(</office:document>)");
    };
    std::string converted;
    const std::vector<std::filesystem::path> shapes = kivora_testing::libreoffice_convert(
        {.profile = dir.path() / "profile",
         .inputs = {shape("shape", "The claimant, Jonathan Quarrington, lives in the northern region.",
                          "40%"),
                    shape("shape_alone", "", "40%"),
                    shape("shape40", "The claimant, Jonathan Quarrington, lives in the northern region.",
                          "60%"),
                    shape("shape40_alone", "", "60%"),
                    shape("shaded", "The claimant, Jonathan Quarrington, lives in the northern region.",
                          "60%", "#ffff99"),
                    shape("shaded_alone", "", "60%", "#ffff99")},
         .out_dir = dir.path()},
        [&converted](const std::vector<std::string>& argv) {
            const ToolResult result = run_tool(argv);
            converted += result.output;
            return result.output;
        });
    ASSERT_EQ(shapes.size(), 6u) << converted;
    // PyMuPDF: a line with a highlight over it (`opacity` of the annotation, 1 for its default), or the
    // plain page saved again.
    const auto fitz = [&dir](const std::string& name, const std::string& script) {
        const std::string out = (dir.path() / (name + ".pdf")).string();
        const ToolResult run = run_tool({"/usr/bin/python3", "-c", script, out});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return out;
    };
    // `more` sets more of the highlight (a note) before it is saved.
    const auto highlighted = [&](const std::string& name, const std::string& opacity, bool line,
                                 const std::string& more = "") {
        return fitz(name,
                    "import fitz, sys\nd = fitz.open()\np = d.new_page()\n" +
                        std::string(line ? "p.insert_text((72, 100), 'Jonathan Quarrington lives here', "
                                           "fontsize=14)\n"
                                         : "") +
                        "a = p.add_highlight_annot(fitz.Rect(70, 86, 300, 104))\na.set_opacity(" + opacity +
                        ")\n" + more + "a.update()\nd.save(sys.argv[1])\n");
    };
    const auto plain = dir.write("plain.pdf", one_page(PageParts{}));
    const std::string saved =
        fitz("saved", "import fitz, sys\nfitz.open('" + plain.string() + "').save(sys.argv[1])\n");
    const struct {
        const char* name;
        std::string file;
        std::string without_line; // the same page without the line: drawn otherwise
        bool comment = false;     // a markup annotation, which the check of comments names
    } cases[] = {
        {"LibreOffice shape of 60 % transparency", shapes[0].string(), shapes[1].string()},
        {"LibreOffice shape of 40 % transparency", shapes[2].string(), shapes[3].string()},
        {"LibreOffice shape of 40 % transparency on a shaded paragraph", shapes[4].string(),
         shapes[5].string()},
        {"PyMuPDF highlight", highlighted("highlight", "1", true),
         highlighted("highlight_alone", "1", false)},
        {"PyMuPDF highlight at half opacity", highlighted("half", "0.5", true),
         highlighted("half_alone", "0.5", false)},
        {"PyMuPDF highlight with a note", highlighted("note", "1", true, "a.set_info(content='call Jo')\n"),
         highlighted("note_alone", "1", false, "a.set_info(content='call Jo')\n"), true},
        {"PyMuPDF highlight with its author", highlighted("author", "1", true, "a.set_info(title='Jo')\n"),
         highlighted("author_alone", "1", false, "a.set_info(title='Jo')\n"), true},
        {"file saved by PyMuPDF", saved, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(std::filesystem::exists(c.file)) << converted;
        if (!c.without_line.empty()) {
            EXPECT_NE(run_tool({"pdftotext", c.file, "-"}).output.find("Quarrington"), std::string::npos);
            EXPECT_NE(drawn(c.file), drawn(c.without_line)) << "a renderer does not show the line";
        } else {
            std::ifstream in(c.file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(bytes.find("\n0000000000 65536 f"), std::string::npos) << "another free-list head";
            const ToolResult checked = run_tool({"qpdf", "--check", c.file});
            EXPECT_EQ(checked.exit_code, 0) << checked.output;
            EXPECT_EQ(checked.output.find("WARNING"), std::string::npos) << checked.output;
        }
        if (!c.comment) {
            expect_safe(c.file);
            continue;
        }
        const Verdict v = check(c.file);
        EXPECT_EQ(v.error, "");
        EXPECT_EQ(v.flagged, std::vector<std::string>{"kivora.check.annotations"});
        EXPECT_TRUE(contains(v.evidence, "kivora.check.annotations comments_present"));
    }
}

// A box of some alpha over a word hides it exactly when the word no longer shows: a table of alphas of a
// black and a light-blue box, each drawn as the box's own fill alpha and as a transparency group of that
// alpha, over black text on white, and a black box over black text on a light, a mid and a dark box drawn
// beneath the whole line. The oracle is the page each renderer draws: the word shows where some
// pixel of the page with it differs from the page without it by a visible step (a fifth of the grey scale);
// the check calls the file safe to send exactly where both renderers show the word, and names the cover
// where either does not.
TEST(ProbeCheck, TranslucentBoxHidesTextExactlyWhereRenderersHideIt) {
    TempDir dir;
    const auto page = [&dir](const std::string& name, const std::string& backdrop, const std::string& colour,
                             const std::string& alpha, bool group, bool word) {
        PageParts p;
        const std::string text = (backdrop.empty() ? "" : backdrop + " 60 680 300 70 re f\n") +
                                 (word ? "0 g BT /F1 36 Tf 80 700 Td (Quarrington) Tj ET\n" : "");
        const std::string box = colour + " rg 70 690 260 45 re f";
        if (group) {
            const std::string form = "q " + box + " Q";
            p.resources_extra = "/ExtGState << /G0 << /ca " + alpha + " >> >> /XObject << /Fx 6 0 R >>";
            p.extra_objects = {plain_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S "
                                            "/Transparency >>",
                                            form)};
            p.content = text + "q /G0 gs /Fx Do Q";
        } else {
            p.resources_extra = "/ExtGState << /G0 << /ca " + alpha + " >> >>";
            p.content = text + "q /G0 gs " + box + " Q";
        }
        return dir.write(name + ".pdf", one_page(p)).string();
    };
    struct Table {
        std::string backdrop; // the colour of the box beneath the line, none for the bare page
        std::vector<std::string> colours;
        std::vector<std::string> alphas;
    };
    const Table tables[] = {
        {"", {"0 0 0", "0.68 0.85 0.9"}, {"0.4", "0.6", "0.75", "0.9", "0.97"}},
        {"1 1 0.6 rg", {"0 0 0"}, {"0.6", "0.75", "0.9"}},
        {"0.6 g", {"0 0 0"}, {"0.6", "0.75", "0.9"}},
        {"0.2 g", {"0 0 0"}, {"0.6", "0.75"}},
    };
    for (const Table& t : tables) {
        for (const std::string& colour : t.colours) {
            for (const std::string& alpha : t.alphas) {
                for (const bool group : {false, true}) {
                    std::string name = t.backdrop + "_" + colour + "_" + alpha + (group ? "_group" : "_own");
                    for (char& ch : name)
                        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                    SCOPED_TRACE(name);
                    const std::string with = page(name, t.backdrop, colour, alpha, group, true);
                    const std::string without =
                        page(name + "_alone", t.backdrop, colour, alpha, group, false);
                    const std::array<int, 2> steps = greatest_steps(with, without);
                    SCOPED_TRACE(steps_text(steps));
                    EXPECT_GT(steps[0], 0) << "poppler draws no word at all";
                    EXPECT_GT(steps[1], 0) << "MuPDF draws no word at all";
                    const bool shown = word_shown(steps);
                    const Verdict v = check(with);
                    ASSERT_EQ(v.error, "");
                    if (shown) {
                        expect_safe(with);
                    } else {
                        EXPECT_TRUE(contains(
                            v.evidence, "kivora.check.cover-without-removal text_recoverable_under_cover"))
                            << v.overall;
                    }
                }
            }
        }
    }
}

// A highlight over a word is a reader's mark, no comment, exactly when it holds no text of its own and both
// renderers still show the word through it: a table of appearances (multiplied or composited normally, in
// light and dark colours, at several alphas) and of highlights carrying a note, a popup or text in their
// appearance. The oracle for the word is the page each renderer draws with it and without it.
TEST(ProbeCheck, HighlightIsACommentUnlessAMarkTheWordShowsThrough) {
    TempDir dir;
    // The highlight (object 6, its appearance object 7) over the word; `entries` are more of its entries,
    // `gs` its appearance's graphics state and `paint` what the appearance draws after it.
    const auto page = [&dir](const std::string& name, const std::string& entries, const std::string& gs,
                             const std::string& paint, bool word) {
        PageParts p;
        p.content = word ? "BT /F1 36 Tf 80 700 Td (Quarrington) Tj ET" : "";
        p.page_extra = "/Annots [6 0 R]";
        p.extra_objects = {
            "<< /Type /Annot /Subtype /Highlight /F 4 /Rect [70 690 330 735] /QuadPoints [70 735 "
            "330 735 70 690 330 690] /C [1 1 0] /AP << /N 7 0 R >> " +
                entries + " >>",
            plain_stream("/Type /XObject /Subtype /Form /BBox [70 690 330 735] /Resources << "
                         "/ExtGState << /H << " +
                             gs + " >> >> " +
                             (paint.find(" Tf ") != std::string::npos ? "/Font << /F1 5 0 R >> " : "") + ">>",
                         "q /H gs " + paint + " Q")};
        return dir.write(name + ".pdf", one_page(p)).string();
    };
    const std::string yellow = "1 1 0 rg 70 690 260 45 re f";
    const std::string black = "0 g 70 690 260 45 re f";
    const struct {
        const char* name;
        std::string entries;
        std::string gs;
        std::string paint;
        bool own_text = false; // the highlight carries text of its own
    } cases[] = {
        {"multiplied yellow", "", "/BM /Multiply", yellow},
        {"multiplied light blue", "", "/BM /Multiply", "0.68 0.85 0.9 rg 70 690 260 45 re f"},
        {"multiplied black", "", "/BM /Multiply", black},
        {"multiplied dark blue", "", "/BM /Multiply", "0 0 0.5 rg 70 690 260 45 re f"},
        {"opaque yellow", "", "", yellow},
        {"black at 40 % of the annotation", "/CA 0.4", "", black},
        {"black at 90 % of the annotation", "/CA 0.9", "", black},
        {"black at 30 % of its fill", "", "/ca 0.3", black},
        {"black at 80 % of its fill", "", "/ca 0.8", black},
        {"multiplied yellow with a note", "/Contents (call Jo)", "/BM /Multiply", yellow, true},
        {"multiplied yellow with a popup", "/Popup 8 0 R", "/BM /Multiply", yellow, true},
        {"multiplied yellow with its author", "/T (Jo)", "/BM /Multiply", yellow, true},
        {"multiplied yellow with a word in it", "", "/BM /Multiply",
         yellow + " 0 g BT /F1 10 Tf 75 695 Td (Jo) Tj ET", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string slug = c.name;
        for (char& ch : slug)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        const std::string with = page(slug, c.entries, c.gs, c.paint, true);
        const std::string without = page(slug + "_alone", c.entries, c.gs, c.paint, false);
        const std::array<int, 2> steps = greatest_steps(with, without);
        SCOPED_TRACE(steps_text(steps));
        const bool shown = word_shown(steps);
        const Verdict v = check(with);
        ASSERT_EQ(v.error, "");
        if (shown && !c.own_text) {
            expect_safe(with);
        } else {
            EXPECT_TRUE(contains(v.evidence, "kivora.check.annotations comments_present")) << v.overall;
        }
    }
}

// The Exif segment a flatbed scanner writes: its maker, model and firmware, the resolution, when it scanned;
// with `description`, also a caption a person typed.
kivora_testing::JpegBytes scanner_exif(const std::string& description = "") {
    using kivora_testing::exif_text;
    const kivora_testing::ExifTiff t(true);
    std::vector<kivora_testing::ExifEntry> first = {{0x010F, 2, 6, exif_text("Canon")},
                                                    {0x0110, 2, 16, exif_text("CanoScan LiDE 4")},
                                                    {0x011A, 5, 1, t.rational(150, 1)},
                                                    {0x011B, 5, 1, t.rational(150, 1)},
                                                    {0x0128, 3, 1, t.u16(2)},
                                                    {0x0131, 2, 11, exif_text("ScanGear 4")},
                                                    {0x0132, 2, 20, exif_text("2024:03:14 09:26:53")},
                                                    {0x8769, 4, 1, {}}};
    if (!description.empty())
        first.insert(first.begin(),
                     {0x010E, 2, static_cast<std::uint32_t>(description.size() + 1), exif_text(description)});
    return kivora_testing::exif_segment(
        t.build({first, {{0x9000, 7, 4, {'0', '2', '3', '1'}}, {0xA001, 3, 1, t.u16(1)}}}));
}

// A scanned page as a scanner with text recognition writes it: a JPEG of the whole page (with the
// scanner's Exif fields), and over it an invisible recognised-text layer that holds what the scan shows,
// where it shows it. The same scan whose Exif segment also holds a caption naming someone is not safe to
// send: the caption is in the file, unseen.
TEST(ProbeCheck, ScannedPageWithHonestTextLayerIsSafeToSend) {
    TempDir dir;
    std::string lines;
    const std::vector<std::string> words = {
        "Quarterly figures for the northern region", "Sales rose in every district but one",
        "The western office opened in March", "Costs fell for the third year running"};
    for (std::size_t k = 0; k < words.size(); ++k)
        lines += "BT /F1 24 Tf 72 " + std::to_string(700 - 50 * static_cast<int>(k)) + " Td (" + words[k] +
                 ") Tj ET ";
    PageParts page;
    page.content = lines;
    const auto source = dir.write("source.pdf", one_page(page));
    const std::string jpeg_root = (dir.path() / "scan").string();
    ASSERT_EQ(run_tool({"pdftoppm", "-q", "-r", "150", "-jpeg", "-singlefile", source.string(), jpeg_root})
                  .exit_code,
              0);
    std::ifstream in(jpeg_root + ".jpg", std::ios::binary);
    const std::string drawn((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(drawn.size(), 4u);
    const std::string jpeg = kivora_testing::with_segments_after_start(drawn, {scanner_exif()});
    PageParts scanned;
    scanned.resources_extra = "/XObject << /Im0 6 0 R >>";
    std::string layer = lines;
    for (std::size_t at = layer.find("BT "); at != std::string::npos; at = layer.find("BT ", at + 1))
        layer.insert(at + 3, "3 Tr ");
    scanned.content = "q 612 0 0 792 0 0 cm /Im0 Do Q " + layer;
    const auto scan_image = [](const std::string& data) {
        return plain_stream("/Type /XObject /Subtype /Image /Width 1275 /Height 1650 /ColorSpace /DeviceRGB "
                            "/BitsPerComponent 8 /Filter /DCTDecode",
                            data);
    };
    scanned.extra_objects = {scan_image(jpeg)};
    const auto raw = dir.write("scanned_raw.pdf", one_page(scanned));
    const std::string file = (dir.path() / "scanned.pdf").string();
    ASSERT_EQ(run_tool({"qpdf", raw.string(), file}).exit_code, 0);
    // The text layer holds what the scan shows; the page draws one JPEG image of 1275 x 1650 pixels.
    const auto text = run_tool({"pdftotext", file, "-"});
    for (const std::string& line : words)
        EXPECT_NE(text.output.find(line), std::string::npos) << text.output;
    const auto images = run_tool({"pdfimages", "-list", file});
    EXPECT_NE(images.output.find(" 1275 "), std::string::npos) << images.output;
    EXPECT_NE(images.output.find(" 1650 "), std::string::npos) << images.output;
    EXPECT_NE(images.output.find("jpeg"), std::string::npos) << images.output;
    expect_safe(file);

    const std::string captioned =
        kivora_testing::with_segments_after_start(drawn, {scanner_exif("Statement of Jonathan Quarrington")});
    scanned.extra_objects = {scan_image(captioned)};
    const auto raw2 = dir.write("captioned_raw.pdf", one_page(scanned));
    const std::string captioned_file = (dir.path() / "captioned.pdf").string();
    ASSERT_EQ(run_tool({"qpdf", raw2.string(), captioned_file}).exit_code, 0);
    expect_oracle(captioned_file, Oracle::stored);
    const Verdict v = check(captioned_file);
    EXPECT_EQ(v.error, "");
    EXPECT_NE(v.user_verdict, "safe_to_send");
    std::string details;
    for (const auto& d : v.details)
        details += d + "\n";
    EXPECT_NE(details.find("inside its JPEG data"), std::string::npos) << details;
}

// A file of numbered objects in the order given, with classic cross-reference offsets and /Root `root`.
std::string numbered_file(const std::vector<std::pair<int, std::string>>& objects, int root) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::pair<int, std::size_t>> offsets;
    int size = 0;
    for (const auto& [number, body] : objects) {
        offsets.emplace_back(number, out.size());
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        size = std::max(size, number + 1);
    }
    std::sort(offsets.begin(), offsets.end());
    const std::size_t xref = out.size();
    out += "xref\n0 1\n0000000000 65535 f \n";
    for (const auto& [number, offset] : offsets) {
        const std::string digits = std::to_string(offset);
        out +=
            std::to_string(number) + " 1\n" + std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// The object numbers of the pages as qpdf lists them (the page tree's pages, in order).
std::vector<int> qpdf_page_objects(const std::string& file) {
    const auto shown = run_tool({"qpdf", "--json", "--json-key=pages", file});
    std::vector<int> out;
    auto json = kivora_base::parse_json(shown.output);
    if (!json || member(&*json, "pages") == nullptr) return out;
    for (const auto& page : member(&*json, "pages")->as_array())
        out.push_back(std::stoi(member(&page, "object")->as_string()));
    return out;
}

// The object numbers that the front end's renderer (pdf.js) shows as the pages, or none when it cannot be
// run here.
std::optional<std::vector<int>> pdfjs_page_objects(const std::string& file) {
    const std::string source = KIVORA_SOURCE_DIR;
    const std::string renderer = source + "/frontend/node_modules/pdfjs-dist/legacy/build/pdf.mjs";
    if (!std::filesystem::exists(renderer)) return std::nullopt;
    const auto shown = run_tool({"node", source + "/testing/tests/pdfjs_pages.mjs", renderer, file});
    auto json = kivora_base::parse_json(shown.output);
    if (shown.exit_code != 0 || !json || !json->is_array()) return std::nullopt;
    std::vector<int> out;
    for (const auto& number : json->as_array())
        out.push_back(number.is_null() ? -1 : static_cast<int>(number.as_number().unsigned_value()));
    return out;
}

// A page dictionary the page tree does not hold (a deleted page that a destination, a link or an
// annotation still names) is drawn by no reader that follows the tree: pdftotext and MuPDF do not show its
// text, yet the file still holds it for anyone who reads the objects (qpdf's expansion). Such a page is
// named as a part of the file that no reader shows.
TEST(ProbeCheck, PageOutsideThePageTreeNeedsReview) {
    TempDir dir;
    const std::string shown = "BT /F1 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET";
    const std::string deleted = "BT /F1 12 Tf 72 700 Td (Jonathan Quarrington, 14 Elm Street) Tj ET";
    const std::string page_tail = " /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> ";
    const std::string off_tree = "<< /Type /Page /Parent 2 0 R" + page_tail + "/Contents 7 0 R >>";
    const std::string named_page = "page object 6 lies outside the page tree";
    struct Case {
        std::string name;
        std::string catalog_extra;
        std::string page_extra;
        std::string extra_object; // object 8
        std::string off_tree;     // object 6
        std::string named;        // what the check names
    };
    const std::vector<Case> cases = {
        {"open action", "/OpenAction [6 0 R /Fit]", "", "<< >>", off_tree, named_page},
        {"open action go-to", "/OpenAction << /S /GoTo /D [6 0 R /Fit] >>", "", "<< >>", off_tree,
         named_page},
        {"link destination", "", "/Annots [8 0 R]",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] /Dest [6 0 R /Fit] >>", off_tree,
         named_page},
        {"annotation's page", "", "/Annots [8 0 R]",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] /P 6 0 R /Dest [3 0 R /Fit] >>",
         off_tree, named_page},
        {"named destination", "/Names << /Dests 8 0 R >>", "", "<< /Names [(intro) [6 0 R /Fit]] >>",
         off_tree, named_page},
        {"page node holding content", "/OpenAction [6 0 R /Fit]", "", "<< >>",
         "<< /Type /Pages /Kids [] /Count 0" + page_tail + "/Contents [7 0 R] >>", named_page},
        {"page written inside a destination",
         "/OpenAction [<< /Type /Page" + page_tail + "/Contents 7 0 R >> /Fit]", "", "<< >>", "<< >>",
         "object 1 holds a page that lies outside the page tree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file =
            dir.write("off_tree.pdf", pdf_file({"<< /Type /Catalog /Pages 2 0 R " + c.catalog_extra + " >>",
                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                "<< /Type /Page /Parent 2 0 R" + page_tail +
                                                    "/Contents 4 0 R " + c.page_extra + " >>",
                                                plain_stream("", shown),
                                                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                                c.off_tree, plain_stream("", deleted), c.extra_object}))
                .string();
        EXPECT_EQ(qpdf_page_objects(file), std::vector<int>{3});
        for (const auto& reader : {std::vector<std::string>{"pdftotext", file, "-"},
                                   std::vector<std::string>{"mutool", "draw", "-q", "-F", "txt", file}}) {
            const auto text = run_tool(reader);
            EXPECT_NE(text.output.find("Quarterly"), std::string::npos) << reader[0] << ": " << text.output;
            EXPECT_EQ(text.output.find(kSecret), std::string::npos) << reader[0] << ": " << text.output;
        }
        const auto expanded = run_tool({"qpdf", "--qdf", "--object-streams=disable", file, "-"});
        EXPECT_NE(expanded.output.find(kSecret), std::string::npos)
            << "the file does not hold the deleted text";
        const Verdict v = check(file);
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.user_verdict, "needs_review");
        EXPECT_TRUE(
            contains(v.evidence, "kivora.check.incremental-revisions unreferenced_object_text_present"));
        bool named = false;
        for (const auto& d : v.details)
            named = named || d.find(c.named) != std::string::npos;
        EXPECT_TRUE(named);
    }
}

// A linearized file names the page to show first (/O). The front end's renderer (pdf.js) shows that object
// as the first page without walking the page tree whenever /L is the file's length, where MuPDF and qpdf
// show the tree's first page (poppler takes pages from the hint tables when it can read them): a file whose
// hint names another page, or that holds a page outside the tree the hints may name, reads two ways, and
// the check cannot vouch for what one of the readers shows. An honest linearized file (qpdf's) shows the
// same pages either way.
TEST(ProbeCheck, LinearizedFileThatReadsTwoWaysCannotBeVerified) {
    TempDir dir;
    const std::string shown = "BT /F1 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET";
    const std::string shapes = "0 g 72 700 m 100 720 l 130 700 l f 150 700 20 20 re f";
    const std::string page_tail = " /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> ";
    // The linearization dictionary first, its /L written in ten digits so that the file's length is known.
    // `real` writes /L and /O as Reals ("1234.0"), which pdf.js takes as whole numbers.
    const auto linearized = [&](const std::string& kids, int count, const std::string& other_parent,
                                bool real = false, const std::string& hinted = "6") {
        std::string file;
        std::string length = "0000000000";
        for (int pass = 0; pass < 2; ++pass) {
            file = numbered_file(
                {{9, "<< /Linearized 1 /L " + length +
                         (real ? ".0 /H [1 1] /O " + hinted + ".0" : " /H [1 1] /O " + hinted) + " /E 1 /N " +
                         std::to_string(count) + " /T 1 >>"},
                 {1, "<< /Type /Catalog /Pages 2 0 R >>"},
                 {2, "<< /Type /Pages /Kids " + kids + " /Count " + std::to_string(count) + " >>"},
                 {3, "<< /Type /Page /Parent 2 0 R" + page_tail + "/Contents 4 0 R >>"},
                 {4, plain_stream("", shown)},
                 {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                 {6, "<< /Type /Page" + other_parent + page_tail + "/Contents 7 0 R >>"},
                 {7, plain_stream("", shapes)}},
                1);
            const std::string digits = std::to_string(file.size());
            length = std::string(10 - digits.size(), '0') + digits;
        }
        return file;
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<int> tree;  // the page tree's pages (qpdf)
        std::vector<int> pdfjs; // what pdf.js shows
    };
    const std::vector<Case> cases = {
        {"a page outside the tree", linearized("[3 0 R]", 1, ""), {3}, {6}},
        {"the tree's second page", linearized("[3 0 R 6 0 R]", 2, " /Parent 2 0 R"), {3, 6}, {6, 6}},
        {"a hint written in reals", linearized("[3 0 R]", 1, "", true), {3}, {6}},
        // The first-page hint names the tree's page, but poppler takes later pages from the hint tables,
        // which may name the page outside the tree.
        {"a page outside the tree that the hint does not name",
         linearized("[3 0 R]", 1, "", false, "3"),
         {3},
         {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.write("hinted.pdf", c.bytes).string();
        EXPECT_EQ(qpdf_page_objects(file), c.tree);
        if (const auto pdfjs = pdfjs_page_objects(file)) {
            EXPECT_EQ(*pdfjs, c.pdfjs);
        }
        const Verdict v = check(file);
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.user_verdict, "cannot_verify");
        EXPECT_TRUE(contains(v.evidence, "kivora.check.metadata object_graph_ambiguous"));
    }
    {
        // Such a reader also reads the cross-reference data that follows the linearization dictionary, where
        // startxref may lead elsewhere (hostile/linearized_first_section.py writes the file): poppler then
        // finds a hidden name that MuPDF, following startxref, does not.
        const std::string file =
            std::string(KIVORA_SOURCE_DIR) + "/testing/tests/hostile/linearized_first_section.pdf";
        const auto poppler = run_tool({"pdftotext", file, "-"});
        EXPECT_NE(poppler.output.find(kSecret), std::string::npos) << poppler.output;
        const auto mupdf = run_tool({"mutool", "draw", "-q", "-F", "txt", file});
        EXPECT_EQ(mupdf.output.find(kSecret), std::string::npos) << mupdf.output;
        EXPECT_NE(mupdf.output.find("Quarterly"), std::string::npos) << mupdf.output;
        const Verdict v = check(file);
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.user_verdict, "cannot_verify");
        EXPECT_TRUE(contains(v.evidence, "kivora.check.metadata object_graph_ambiguous"));
    }
    const auto raw = dir.write("plain_raw.pdf", one_page({}));
    const std::string honest = (dir.path() / "honest.pdf").string();
    ASSERT_EQ(run_tool({"qpdf", "--linearize", raw.string(), honest}).exit_code, 0);
    if (const auto pdfjs = pdfjs_page_objects(honest)) {
        EXPECT_EQ(*pdfjs, qpdf_page_objects(honest));
    }
    const Verdict v = check(honest);
    ASSERT_EQ(v.error, "");
    EXPECT_NE(v.user_verdict, "cannot_verify");
    EXPECT_FALSE(contains(v.evidence, "kivora.check.metadata object_graph_ambiguous"));
}

// The object layer reads a stream typed /Type /XRef, and every object typed /Type /Metadata in a file that
// does not encrypt its metadata, as the file holds it. Readers decrypt every other object: content typed so
// (hostile/undecrypted_content.py writes such files) is decrypted by poppler and MuPDF into invisible
// text, while the same bytes read as they stand are visible text and a comment. Such a file reads two ways
// and cannot be verified; a file whose only such objects are its metadata stream and its cross-reference
// streams (qpdf's, written with clear-text metadata) is read as before.
TEST(ProbeCheck, ContentTypedAsStoredInTheClearCannotBeVerified) {
    for (const std::string name : {"metadata_typed_content.pdf", "xref_typed_content.pdf"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string(KIVORA_SOURCE_DIR) + "/testing/tests/hostile/" + name;
        for (const auto& reader : {std::vector<std::string>{"pdftotext", file, "-"},
                                   std::vector<std::string>{"mutool", "draw", "-q", "-F", "txt", file}}) {
            const auto text = run_tool(reader);
            EXPECT_NE(text.output.find(kSecret), std::string::npos) << reader[0] << ": " << text.output;
            EXPECT_EQ(text.output.find("Quarterly"), std::string::npos) << reader[0] << ": " << text.output;
        }
        const auto encryption = run_tool({"qpdf", "--show-encryption", file});
        EXPECT_NE(encryption.output.find("stream encryption method: RC4"), std::string::npos)
            << encryption.output;
        const Verdict v = check(file);
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.user_verdict, "cannot_verify");
        EXPECT_TRUE(contains(v.evidence, "kivora.check.metadata object_graph_ambiguous"));
    }

    TempDir dir;
    PageParts parts;
    parts.catalog_extra = "/Metadata 6 0 R";
    parts.extra_objects = {plain_stream("/Type /Metadata /Subtype /XML",
                                        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
                                        "xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta><?xpacket end=\"w\"?>")};
    const auto raw = dir.write("plain_raw.pdf", one_page(parts));
    const std::string clear = (dir.path() / "clear_metadata.pdf").string();
    ASSERT_EQ(run_tool({"qpdf", "--object-streams=disable", "--encrypt", "", "owner", "256",
                        "--cleartext-metadata", "--", raw.string(), clear})
                  .exit_code,
              0);
    expect_safe(clear);
    // With object streams the file has a cross-reference stream.
    const std::string streams = (dir.path() / "object_streams.pdf").string();
    ASSERT_EQ(run_tool({"qpdf", "--object-streams=generate", "--encrypt", "", "owner", "256",
                        "--cleartext-metadata", "--", raw.string(), streams})
                  .exit_code,
              0);
    EXPECT_NE(
        run_tool({"qpdf", "--qdf", "--object-streams=preserve", streams, "-"}).output.find("/Type /XRef"),
        std::string::npos);
    EXPECT_FALSE(contains(check(streams).evidence, "kivora.check.metadata object_graph_ambiguous"));
}

// Files every reader opens alike, written in ways PDF allows that are less common, check as their plain twin
// does: names in GBK bytes (raw and #xx-escaped), reals written "612." or "+.5", cross-reference rows of 19
// bytes or ending in two line ends, a trailer whose /Encrypt names no object (no encryption to qpdf and the
// renderers), object streams with a comment line before each member (qpdf --qdf).
TEST(ProbeCheck, OddButValidFilesCheckLikeTheirPlainTwin) {
    TempDir dir;
    const auto rows_ending = [](std::string file, const std::string& end) {
        for (const std::string_view row : {"65535 f \n", "00000 n \n"}) {
            const std::string kind(row.substr(0, 7));
            for (std::size_t at = file.find(row); at != std::string::npos; at = file.find(row, at))
                file.replace(at, row.size(), kind + end);
        }
        return file;
    };
    const std::string plain = one_page({});
    const std::string gbk = "\xba\xda\xcc\xe5";
    PageParts gbk_names;
    gbk_names.content = "BT /" + gbk + " 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET";
    gbk_names.fonts_extra = "/" + gbk + " 5 0 R";
    gbk_names.font_extra = "/Family /" + gbk + ",Bold /Other /#BA#DA#CC#E5";
    PageParts reals;
    reals.page_extra = "/CropBox [0. 0 612. 792.]";
    reals.font_extra = "/Reals [612. -3. +.5 007.50 -0. .5 -.5]";
    PageParts no_encryption;
    no_encryption.trailer_extra = "/Encrypt 9 0 R";
    const std::vector<std::pair<std::string, std::string>> odd = {
        {"gbk_names", one_page(gbk_names)},
        {"pdf_reals", one_page(reals)},
        {"rows_19_lf", rows_ending(plain, "\n")},
        {"rows_19_cr", rows_ending(plain, "\r")},
        {"rows_20_lf_lf", rows_ending(plain, "\n\n")},
        {"encrypt_names_nothing", one_page(no_encryption)},
    };
    const Verdict twin = check(dir.write("plain.pdf", plain).string());
    ASSERT_EQ(twin.error, "");
    for (const auto& [name, bytes] : odd) {
        SCOPED_TRACE(name);
        const auto file = dir.write(name + ".pdf", bytes);
        ASSERT_EQ(run_tool({"qpdf", "--check", file.string()}).exit_code, 0);
        EXPECT_NE(run_tool({"pdftotext", file.string(), "-"}).output.find("Quarterly figures"),
                  std::string::npos);
        const Verdict v = check(file.string());
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.overall, twin.overall);
        EXPECT_EQ(v.user_verdict, twin.user_verdict);
        EXPECT_EQ(v.flagged, twin.flagged) << ::testing::PrintToString(v.details);
    }
    // qpdf's QDF form with object streams writes a comment line before each member.
    const auto plain_file = dir.write("plain_for_qdf.pdf", plain);
    const std::string qdf = (dir.path() / "qdf_object_streams.pdf").string();
    ASSERT_EQ(run_tool({"qpdf", "--qdf", "--object-streams=generate", plain_file.string(), qdf}).exit_code,
              0);
    {
        SCOPED_TRACE("qdf_object_streams");
        const Verdict v = check(qdf);
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.overall, twin.overall);
        EXPECT_EQ(v.flagged, twin.flagged) << ::testing::PrintToString(v.details);
    }
    // Bytes before the header are read past (offsets count from the header, and its single revision is
    // proven so), but no reader shows them and text can hide there: unless they are only white space, they
    // are named for review as a part of the file no reader shows.
    const std::string junk = "Mail-Header: x\r\n\x01\x02junk before the header\r\n";
    const std::vector<std::pair<std::string, std::string>> before_header = {
        {"leading_white_space", std::string("\r\n \0\n", 5)},
        {"leading_junk", junk},
    };
    for (const auto& [name, before] : before_header) {
        SCOPED_TRACE(name);
        const auto file = dir.write(name + ".pdf", before + plain);
        ASSERT_EQ(run_tool({"qpdf", "--check", file.string()}).exit_code, 0);
        EXPECT_NE(run_tool({"pdftotext", file.string(), "-"}).output.find("Quarterly figures"),
                  std::string::npos);
        const Verdict v = check(file.string());
        ASSERT_EQ(v.error, "");
        if (before == junk) {
            EXPECT_EQ(v.flagged, std::vector<std::string>{"kivora.check.incremental-revisions"});
            EXPECT_EQ(v.details,
                      std::vector<std::string>{
                          "kivora.check.incremental-revisions: 1 part(s) of the file that no reader "
                          "shows hold text or images a recipient can recover: " +
                          std::to_string(junk.size()) + " bytes before the file's %PDF- header"});
            continue;
        }
        EXPECT_EQ(v.overall, twin.overall);
        EXPECT_EQ(v.flagged, twin.flagged) << ::testing::PrintToString(v.details);
    }
}

// Object streams whose members follow each other with no space between them. Where each value ends at a
// delimiter ("<< ... >>[0 0 612 792]"), every reader reads them alike, as qpdf --qdf's rewrite with comment
// lines between them: each is clean to qpdf --check, shows its page size to pdfinfo and its words to
// pdftotext, and checks as its plain twin does. Numbers run together ("612792" for members at 0 and 3) are
// read by current readers up to the next member (pdfinfo shows 612 x 792) and by older ones, qpdf 11 among
// them, as one number: the check cannot verify such a file. A member that is no value where the next one
// starts ("[0 0 612 792]" with member 7 listed at its "612") is cut short by current readers and read whole
// by older ones, member 7 then reading as 612: the check gives no clean answer.
TEST(ProbeCheck, ObjectStreamMembersWithNoSpaceBetweenThem) {
    TempDir dir;
    const std::string content = "BT /F1 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET";
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const auto file = [&](const std::vector<std::pair<int, std::string>>& members, const std::string& box) {
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox " + box +
                            " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
        b.add_stream(4, "<< >>", content);
        b.add_object_stream(9, members, {.separator = ""});
        b.end_xref_stream(10, "<< /Root 1 0 R >>");
        return b.bytes();
    };
    const Verdict twin = check(dir.write("plain.pdf", one_page({})).string());
    ASSERT_EQ(twin.error, "");
    const auto delimited = dir.write("delimited.pdf", file({{5, font}, {6, "[0 0 612 792]"}}, "6 0 R"));
    const std::string qdf = (dir.path() / "delimited_qdf.pdf").string();
    const ToolResult rewritten =
        run_tool({"qpdf", "--qdf", "--object-streams=preserve", delimited.string(), qdf});
    ASSERT_EQ(rewritten.exit_code, 0) << rewritten.output;
    const auto numbers =
        dir.write("numbers.pdf", file({{5, font}, {6, "612"}, {7, "792"}}, "[0 0 6 0 R 7 0 R]"));
    for (const std::filesystem::path& path : {delimited, std::filesystem::path(qdf), numbers}) {
        SCOPED_TRACE(path.filename().string());
        const ToolResult checked = run_tool({"qpdf", "--check", path.string()});
        ASSERT_EQ(checked.exit_code, 0) << checked.output;
        EXPECT_NE(run_tool({"pdfinfo", path.string()}).output.find("612 x 792 pts"), std::string::npos);
        EXPECT_NE(run_tool({"pdftotext", path.string(), "-"}).output.find("Quarterly figures"),
                  std::string::npos);
        const Verdict v = check(path.string());
        ASSERT_EQ(v.error, "");
        if (path == numbers) {
            EXPECT_EQ(v.user_verdict, "cannot_verify");
            EXPECT_TRUE(contains(v.evidence, "kivora.check.metadata object_graph_ambiguous"));
            continue;
        }
        EXPECT_EQ(v.overall, twin.overall);
        EXPECT_EQ(v.user_verdict, twin.user_verdict);
        EXPECT_EQ(v.flagged, twin.flagged) << ::testing::PrintToString(v.details);
    }

    // The hostile control: member 7 listed inside member 6's array.
    std::string overlapping = file({{5, font}, {6, "[0 0 612 792]"}, {7, "0"}}, "6 0 R /Rotate 7 0 R");
    const std::string listed = "7 " + std::to_string(font.size() + 13);
    const std::string inside = "7 " + std::to_string(font.size() + 5);
    ASSERT_EQ(listed.size(), inside.size());
    const std::size_t at = overlapping.find(listed);
    ASSERT_NE(at, std::string::npos);
    overlapping.replace(at, listed.size(), inside);
    const auto hostile = dir.write("overlapping_members.pdf", overlapping);
    const Verdict v = check(hostile.string());
    EXPECT_TRUE(!v.error.empty() || v.user_verdict == "cannot_verify") << v.user_verdict;
}

// Stream filters written by their short names (/Fl, /AHx, /A85, /RL, as inline images write them) in stream
// dictionaries: qpdf, poppler and MuPDF decode them as the full names, in content streams and in object and
// cross-reference streams alike (qpdf's own test file pads "/Fl" to the length of "/FlateDecode"). Each file
// checks as its twin written with the full names does.
TEST(ProbeCheck, FilterAbbreviationsInStreamDictionariesReadAsTheirFullNames) {
    TempDir dir;
    const std::string text = "Quarterly figures for the northern region";
    const std::string content = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
    const auto hex = [](std::string_view data) { return kivora_base::hex_lower(data) + ">"; };
    const auto base85 = [](std::string_view data) {
        std::string out;
        for (std::size_t i = 0; i < data.size(); i += 4) {
            const std::size_t n = std::min<std::size_t>(4, data.size() - i);
            std::uint32_t value = 0;
            for (std::size_t k = 0; k < 4; ++k)
                value = value << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0U);
            char group[5];
            for (int k = 4; k >= 0; --k) {
                group[k] = static_cast<char>('!' + value % 85);
                value /= 85;
            }
            out.append(group, n + 1);
        }
        return out + "~>";
    };
    const auto run_length = [](std::string_view data) {
        std::string out;
        for (std::size_t i = 0; i < data.size(); i += 128) {
            const std::size_t n = std::min<std::size_t>(128, data.size() - i);
            out += static_cast<char>(n - 1);
            out += data.substr(i, n);
        }
        return out + static_cast<char>(128);
    };
    const auto with_content = [&](const std::string& filter, const std::string& data) {
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                        "/Resources << /Font << /F1 5 0 R >> >> >>");
        b.add_stream(4, "<< /Filter " + filter + " >>", data);
        b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        b.end_xref_table("<< /Root 1 0 R >>");
        return b.bytes();
    };
    // Everything deflated: the content, the object stream and the cross-reference stream.
    const std::string streams =
        kivora_testing::one_page_pdf(content, {.object_streams = true, .deflate = true});
    std::string short_streams = streams;
    for (std::size_t at = short_streams.find("/FlateDecode"); at != std::string::npos;
         at = short_streams.find("/FlateDecode", at))
        short_streams.replace(at, 12, "/Fl         ");
    ASSERT_NE(short_streams, streams);
    const std::string deflated = kivora_testing::deflate_bytes(content);
    const std::vector<std::pair<std::string, std::string>> twins = {
        {with_content("/FlateDecode", deflated), with_content("/Fl", deflated)},
        {with_content("/ASCIIHexDecode", hex(content)), with_content("/AHx", hex(content))},
        {with_content("/ASCII85Decode", base85(content)), with_content("/A85", base85(content))},
        {with_content("/RunLengthDecode", run_length(content)), with_content("/RL", run_length(content))},
        {with_content("[/ASCIIHexDecode /FlateDecode]", hex(deflated)),
         with_content("[/AHx /Fl]", hex(deflated))},
        {streams, short_streams},
    };
    for (std::size_t i = 0; i < twins.size(); ++i) {
        SCOPED_TRACE(i);
        const auto full = dir.write("full" + std::to_string(i) + ".pdf", twins[i].first);
        const auto abbreviated = dir.write("short" + std::to_string(i) + ".pdf", twins[i].second);
        const ToolResult checked = run_tool({"qpdf", "--check", abbreviated.string()});
        ASSERT_EQ(checked.exit_code, 0) << checked.output;
        EXPECT_NE(run_tool({"pdftotext", abbreviated.string(), "-"}).output.find(text), std::string::npos);
        EXPECT_NE(run_tool({"mutool", "draw", "-q", "-F", "txt", abbreviated.string()}).output.find(text),
                  std::string::npos);
        const Verdict twin = check(full.string());
        ASSERT_EQ(twin.error, "");
        const Verdict v = check(abbreviated.string());
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.overall, twin.overall);
        EXPECT_EQ(v.user_verdict, twin.user_verdict);
        EXPECT_EQ(v.flagged, twin.flagged) << ::testing::PrintToString(v.details);
        EXPECT_EQ(v.details, twin.details);
    }
}

// An update that puts a new value of a compressed object in an object stream of its own. Where its entry
// names the member's place in that stream, every reader reads the update (the earlier revision is for
// review). Where the entry names a place the stream does not have (qpdf's override-compressed-object.pdf
// does), qpdf and MuPDF still find the object by its number and draw the new content, and poppler reads it
// as null and draws nothing: the check cannot verify the file, and says which object reads two ways.
TEST(ProbeCheck, AnUpdatedCompressedObjectIsReadWhereEveryReaderFindsIt) {
    TempDir dir;
    const std::string shown = "Quarterly figures for the northern region";
    const auto file = [&](std::uint64_t index) {
        kivora_testing::PdfBuilder b;
        b.add_stream(7, "<< >>", "BT /F1 12 Tf 72 720 Td (Earlier figures) Tj ET");
        b.add_object_stream(5, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R "
                                    "/Resources << /Font << /F1 4 0 R >> >> >>"},
                                {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                                {6, "[7 0 R]"}});
        b.end_xref_stream(8, "<< /Root 1 0 R >>");
        b.add_stream(10, "<< >>", "BT /F1 12 Tf 72 720 Td (" + shown + ") Tj ET");
        b.add_object_stream(9, {{6, "[10 0 R]"}});
        b.end_xref_stream(11, "<< /Root 1 0 R >>", {.index_overrides = {{6, index}}});
        return b.bytes();
    };
    const auto placed = dir.write("placed.pdf", file(0));
    const auto misplaced = dir.write("misplaced.pdf", file(1));
    for (const auto& path : {placed, misplaced}) {
        SCOPED_TRACE(path.filename().string());
        const ToolResult checked = run_tool({"qpdf", "--check", path.string()});
        ASSERT_EQ(checked.exit_code, 0) << checked.output;
        EXPECT_NE(run_tool({"mutool", "draw", "-q", "-F", "txt", path.string()}).output.find(shown),
                  std::string::npos);
        const bool poppler_reads =
            run_tool({"pdftotext", path.string(), "-"}).output.find(shown) != std::string::npos;
        EXPECT_EQ(poppler_reads, path == placed);
    }
    const Verdict update = check(placed.string());
    ASSERT_EQ(update.error, "");
    EXPECT_EQ(update.user_verdict, "needs_review");
    EXPECT_EQ(update.flagged, std::vector<std::string>{"kivora.check.incremental-revisions"})
        << ::testing::PrintToString(update.details);

    const Verdict v = check(misplaced.string());
    ASSERT_EQ(v.error, "");
    EXPECT_EQ(v.user_verdict, "cannot_verify");
    EXPECT_TRUE(contains(v.evidence, "kivora.check.metadata object_graph_ambiguous"));
    const std::string reason =
        "object 6 is recorded as entry 1 of object stream 9, which does not hold it there";
    EXPECT_TRUE(std::any_of(v.details.begin(), v.details.end(), [&](const std::string& detail) {
        return detail.starts_with("kivora.check.page-text-coverage: ") &&
               detail.find(reason) != std::string::npos;
    })) << ::testing::PrintToString(v.details);
}

// An object stream that lists itself at the place of its first member, so that its entries run one off from
// the cross-reference data's (qpdf's object-stream-self-ref.pdf): qpdf and pdf.js find each member by its
// number and show the page, poppler and MuPDF find them by their entries and open no page at all. The check
// gives no clean answer.
TEST(ProbeCheck, AnObjectStreamListingItselfGetsNoCleanAnswer) {
    TempDir dir;
    const std::string shown = "Quarterly figures for the northern region";
    const std::vector<std::string> members = {
        "<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 6 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string header = "1 0 ";
    std::string data;
    for (std::size_t i = 0; i < members.size(); ++i) {
        header += std::to_string(i + 2) + " " + std::to_string(data.size()) + " ";
        data += members[i] + "\n";
    }
    std::string file = "%PDF-1.5\n";
    std::vector<std::uint64_t> offsets(8, 0);
    const auto object = [&](int number, const std::string& dict, const std::string& stream) {
        offsets[number] = file.size();
        file += std::to_string(number) + " 0 obj\n" + dict + "\nstream\n" + stream + "\nendstream\nendobj\n";
    };
    object(1,
           "<< /Type /ObjStm /N 5 /First " + std::to_string(header.size()) + " /Length " +
               std::to_string(header.size() + data.size()) + " >>",
           header + data);
    const std::string content = "BT /F1 12 Tf 72 720 Td (" + shown + ") Tj ET";
    object(6, "<< /Length " + std::to_string(content.size()) + " >>", content);
    offsets[7] = file.size();
    std::string rows;
    const auto row = [&](int type, std::uint64_t field, int last) {
        rows += static_cast<char>(type);
        rows += static_cast<char>(field >> 8 & 0xFF);
        rows += static_cast<char>(field & 0xFF);
        rows += static_cast<char>(last);
    };
    row(0, 0, 0);
    row(1, offsets[1], 0);
    for (int index = 0; index < 4; ++index)
        row(2, 1, index); // objects 2 to 5 at entries 0 to 3, where the stream holds objects 1 to 4
    row(1, offsets[6], 0);
    row(1, offsets[7], 0);
    object(7, "<< /Type /XRef /Size 8 /W [1 2 1] /Root 2 0 R /Length " + std::to_string(rows.size()) + " >>",
           rows);
    file += "startxref\n" + std::to_string(offsets[7]) + "\n%%EOF\n";
    const auto path = dir.write("listing_itself.pdf", file).string();

    const ToolResult checked = run_tool({"qpdf", "--check", path});
    ASSERT_EQ(checked.exit_code, 0) << checked.output;
    EXPECT_NE(run_tool({"qpdf", "--qdf", path, "-"}).output.find(shown), std::string::npos);
    EXPECT_EQ(run_tool({"pdftotext", path, "-"}).output.find(shown), std::string::npos);
    const ToolResult mupdf = run_tool({"mutool", "draw", "-q", "-F", "txt", path});
    EXPECT_EQ(mupdf.output.find(shown), std::string::npos) << mupdf.output;
    if (const auto pdfjs = pdfjs_page_objects(path)) {
        EXPECT_EQ(*pdfjs, std::vector<int>{4});
    }
    const Verdict v = check(path);
    EXPECT_TRUE(!v.error.empty() || v.user_verdict == "cannot_verify") << v.user_verdict;
}

// A file without pages gets the reason the program's check gives it, not a result the probe builds alone.
TEST(ProbeCheck, AFileWithoutPagesGetsTheProgramsReason) {
    TempDir dir;
    const auto file =
        dir.write("no_pages.pdf",
                  pdf_file({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
    EXPECT_EQ(check(file.string()).error,
              "The file has no pages that Kivora could read, so no result is given.");
}

} // namespace

} // namespace probe_check_test
