// Text drawn in a visible render mode that a reader still does not show: off the page, clipped away,
// transparent, tiny or white on nothing. The inspection must list such a page with its invisible text,
// and must agree with an independent renderer: pdftoppm draws the page the same with and without the
// text exactly when the inspection lists it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "font_fixtures.hpp"
#include "image_test_support.hpp"
#include "inspect_test_docs.hpp"
#include "pdftotext_oracle.hpp"
#include "redaction_core/inspect/hidden_text.hpp"
#include "render_oracle.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace inspect_unseen_text_test {

namespace {

using hidden_test::Obj;
using inspect_test::Doc;
using namespace redaction_core::inspect;

// The word every case draws; the oracle removes it to see whether the page changes.
constexpr std::string_view kWord = "(Hidden words)";

std::vector<std::uint64_t> listed_pages(const Doc& d) {
    const saprel::PdfDocument doc = hidden_test::load(hidden_test::pdf_of(d));
    return find_invisible_text(doc, {}, forms_may_hide_text(doc)).pages;
}

Doc without_word(Doc d, std::string_view word) {
    const std::size_t at = d.content.find(word);
    if (at != std::string::npos) d.content.replace(at, word.size(), "()");
    for (Obj& o : d.objects) {
        if (!o.data) continue;
        const std::size_t in_form = o.data->find(word);
        if (in_form != std::string::npos) o.data->replace(in_form, word.size(), "()");
    }
    return d;
}

Doc with_content(std::string content) {
    Doc d;
    d.content = std::move(content);
    return d;
}

Doc with_resources(std::string content, std::string resources, std::vector<Obj> objects = {}) {
    Doc d = with_content(std::move(content));
    const std::string fonts = resources.find("/Font") == std::string::npos ? "/Font << /F1 5 0 R >> " : "";
    d.page_extra = "/Resources << " + fonts + resources + " >>";
    d.objects = std::move(objects);
    return d;
}

struct Case {
    const char* name;
    Doc doc;
    bool unseen;
    double shown_top = 792; // pdftoppm draws the media box: what lies above the crop box is not shown
    std::string_view word = kWord;
};

// Whether the two renderings agree below `top`.
bool same_below(const render_oracle::Raster& a, const render_oracle::Raster& b, double top) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < static_cast<int>(top) && y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (a.at(x, y) != b.at(x, y)) return false;
        }
    }
    return true;
}

std::vector<Case> cases() {
    const std::string show = "BT /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET";
    const Obj black_form(20, "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>",
                         "0 g 60 690 200 30 re f");
    const Obj text_form(
        20,
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
        ">> >> >>",
        "BT /F1 12 Tf 72 1500 Td " + std::string(kWord) + " Tj ET");
    auto boxed_form = [](const std::string& bbox) {
        return Obj(20,
                   "<< /Type /XObject /Subtype /Form /BBox " + bbox +
                       " /Resources << /Font << /F1 5 0 R >> >> >>",
                   "BT /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET");
    };
    auto annotated = [](const std::string& annot, const std::string& text_ops) {
        Doc d = with_content("BT /F1 12 Tf 72 500 Td (Shown) Tj ET");
        d.page_extra = "/Annots [30 0 R]";
        d.objects = {
            Obj(30, "<< /Type /Annot " + annot + " /Rect [60 690 260 720] /AP << /N 31 0 R >> >>"),
            Obj(31,
                "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /F1 5 0 R "
                ">> >> >>",
                "BT /F1 12 Tf " + text_ops + " 4 10 Td " + std::string(kWord) + " Tj ET")};
        return d;
    };
    // /CS0 is an ICC-based space with `n` components; its profile stream is a placeholder, so renderers
    // take the device space of as many components.
    auto icc = [](int n, const std::string& content) {
        return with_resources(content, "/ColorSpace << /CS0 [/ICCBased 20 0 R] >>",
                              {Obj(20, "<< /N " + std::to_string(n) + " >>", "not a profile")});
    };
    // /CS0 is a Separation or DeviceN space (`space`: its family and colourants) over DeviceGray whose
    // tint transform turns full tints black.
    auto none_space = [](const std::string& space, const std::string& content) {
        const std::string fn = space.find("DeviceN") != std::string::npos
                                   ? "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>"
                                   : "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>";
        Obj tint = space.find("DeviceN") != std::string::npos ? Obj(20, fn, "{ add 2 div 1 exch sub }")
                                                              : Obj(20, fn);
        return with_resources(content, "/ColorSpace << /CS0 [" + space + " /DeviceGray 20 0 R] >>", {tint});
    };
    // /CS0 is the colour space `space`, whose tint transform (if any) is object 20 with `function`.
    auto spot = [](const std::string& space, const std::string& content, const std::string& function = "",
                   const std::string& program = "") {
        std::vector<Obj> objects;
        if (!function.empty())
            objects.push_back(program.empty() ? Obj(20, function) : Obj(20, function, program));
        return with_resources(content, "/ColorSpace << /CS0 " + space + " >>", objects);
    };
    // /CS0 is an Indexed space over RGB whose entry 0 is white and entry 1 black.
    auto indexed = [&](const std::string& content) {
        return spot("[/Indexed /DeviceRGB 1 <FFFFFF000000>]", content);
    };
    // Tint transforms of one input: to CMYK with no ink at tint 0; to RGB white at tint 0 (Type 4); to grey
    // black at tint 0 (a hostile transform); and one whose program does not parse.
    const std::string to_cmyk = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>";
    const std::string to_rgb = "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] >>";
    const std::string to_black = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
    // To L*a*b*: white at tint 0, a dark red at tint 1 (as spot colour libraries give their alternates).
    const std::string to_lab = "<< /FunctionType 2 /Domain [0 1] /C0 [100 0 0] /C1 [40 60 40] /N 1 >>";
    const std::string lab = "[/Lab << /WhitePoint [0.9505 1 1.089] >>]";
    // Font /F2 embeds a program whose glyph A is a box and whose glyph B has no outline.
    auto embedded = [](const std::string& word) {
        const std::vector<std::uint8_t> program = font_test::fixture_bytes("blank.ttf");
        return with_resources(
            "BT /F2 12 Tf 72 700 Td (" + word + ") Tj ET", "/Font << /F1 5 0 R /F2 20 0 R >>",
            {Obj(20, "<< /Type /Font /Subtype /TrueType /BaseFont /Fixture /FirstChar 65 /LastChar 66 "
                     "/Widths [500 500] /FontDescriptor 21 0 R >>"),
             Obj(21, "<< /Type /FontDescriptor /FontName /Fixture /Flags 32 /FontBBox [0 -200 1000 "
                     "800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                     "/FontFile2 22 0 R >>"),
             Obj(22, "<< /Length1 " + std::to_string(program.size()) + " >>",
                 std::string(program.begin(), program.end()))});
    };
    // `text` drawn under /G0, whose blend mode is `mode`, after `before` drawn normally.
    auto blended = [](const std::string& mode, const std::string& before, const std::string& text) {
        return with_resources(before + " /G0 gs " + text, "/ExtGState << /G0 << /BM /" + mode + " >> >>");
    };
    auto multiplied = [&blended](const std::string& before, const std::string& text) {
        return blended("Multiply", before, text);
    };
    // Font /F3 is a Type 3 font whose glyph A paints a triangle in the text's colour, B paints nothing, C
    // has no procedure at all, D paints a triangle in white of its own and E paints white under a d1 (whose
    // colours renderers ignore: it paints in the text's colour).
    auto type3 = [](const std::string& word, const std::string& before = "") {
        return with_resources(
            before + " BT /F3 12 Tf 72 700 Td (" + word + ") Tj ET", "/Font << /F1 5 0 R /F3 20 0 R >>",
            {Obj(20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
                     "0.001 0 0] /CharProcs << /A 21 0 R /B 22 0 R /D 23 0 R /E 24 0 R >> /Encoding "
                     "<< /Type /Encoding /Differences [65 /A /B /C /D /E] >> /FirstChar 65 /LastChar "
                     "69 /Widths [600 600 600 600 600] >>"),
             Obj(21, "<< >>", "600 0 0 0 500 700 d1 0 0 m 250 700 l 500 0 l h f"),
             Obj(22, "<< >>", "600 0 d0"), Obj(23, "<< >>", "600 0 d0 1 1 1 rg 0 0 m 250 700 l 500 0 l h f"),
             Obj(24, "<< >>", "600 0 0 0 500 700 d1 1 g 0 0 m 250 700 l 500 0 l h f")});
    };
    // The word filled with an axial shading pattern of one grey `level`, after `before`.
    auto shaded = [&show](const std::string& level, const std::string& before) {
        return with_resources(
            before + " /Pattern cs /P0 scn " + show,
            "/Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray "
            "/Coords [60 0 260 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [" +
                level + "] /C1 [" + level + "] /N 1 >> /Extend [true true] >> >> >>");
    };
    // `text` drawn over a 2 x 1 grey image of `samples` stretched over the line (/G0 multiplies).
    auto on_image = [](const std::string& samples, const std::string& text) {
        return with_resources(
            "q 200 0 0 30 60 690 cm /Im0 Do Q " + text,
            "/XObject << /Im0 20 0 R >> /ExtGState << /G0 << /BM /Multiply >> >>",
            {Obj(20,
                 "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 >>",
                 samples)});
    };
    return {
        {"glyphs without outlines", embedded("BBBB"), true, 792, "(BBBB)"},
        {"Type 3 glyphs that paint nothing", type3("BBCC"), true, 792, "(BBCC)"},
        {"Type 3 glyphs that paint", type3("AAAA"), false, 792, "(AAAA)"},
        {"Type 3 glyphs that paint white of their own", type3("DDDD"), true, 792, "(DDDD)"},
        {"Type 3 glyphs of their own white over a black box", type3("DDDD", "0 g 60 690 200 30 re f"), false,
         792, "(DDDD)"},
        {"Type 3 glyphs whose white a d1 sets", type3("EEEE"), false, 792, "(EEEE)"},
        {"glyphs with outlines", embedded("AAAA"), false, 792, "(AAAA)"},
        {"comment hidden by its flags", annotated("/Subtype /Stamp /F 2", ""), true},
        {"link kept from view by NoView", annotated("/Subtype /Link /F 32", ""), true},
        {"link appearance in render mode 3", annotated("/Subtype /Link", "3 Tr"), true},
        {"link appearance drawn outside its /BBox", annotated("/Subtype /Link", "0 100 Td"), true},
        {"link appearance shown", annotated("/Subtype /Link", ""), false},
        {"text of a form outside its /BBox",
         with_resources("/Fm1 Do", "/XObject << /Fm1 20 0 R >>", {boxed_form("[0 0 50 50]")}), true},
        {"text of a form inside its /BBox",
         with_resources("/Fm1 Do", "/XObject << /Fm1 20 0 R >>", {boxed_form("[60 690 300 720]")}), false},
        {"white text on the white page", with_content("1 g " + show), true},
        {"white RGB text", with_content("1 1 1 rg " + show), true},
        {"white CMYK text", with_content("0 0 0 0 k " + show), true},
        {"white text after a white box", with_content("1 g 60 690 200 30 re f " + show), true},
        {"black text on a black box behind it", with_content("0 g 60 690 200 30 re f " + show), true},
        {"red text on a red box behind it", with_content("1 0 0 rg 60 690 200 30 re f " + show), true},
        {"CMYK text on a box of the same ink", with_content("0.1 0.9 0.2 0 k 60 690 200 30 re f " + show),
         true},
        {"black text on a dark grey box", with_content("0.3 g 60 690 200 30 re f 0 g " + show), false},
        {"black text on a yellow highlight", with_content("1 1 0 rg 60 690 200 30 re f 0 g " + show), false},
        {"black text on a black box under a white one",
         with_content("0 g 60 690 200 30 re f 1 g 60 690 200 30 re f 0 g " + show), false},
        {"text clipped away", with_content("q 0 0 10 10 re W n " + show + " Q"), true},
        {"text in the hole of an even-odd clip",
         with_content("q 40 600 400 200 re 60 690 200 30 re W* n " + show + " Q"), true},
        {"text in the ring of an even-odd clip",
         with_content("q 40 600 400 200 re 300 610 100 40 re W* n " + show + " Q"), false},
        {"text in the inner of two rectangles clipped by non-zero winding",
         with_content("q 40 600 400 200 re 60 690 200 30 re W n " + show + " Q"), false},
        {"text outside the media box",
         with_content("BT /F1 12 Tf 72 1500 Td " + std::string(kWord) + " Tj ET"), true},
        {"text outside the crop box",
         [&] {
             Doc d = with_content(show);
             d.page_extra = "/CropBox [0 0 612 600]";
             return d;
         }(),
         true, 600},
        {"text of a form placed off the page",
         with_resources("/Fm1 Do", "/XObject << /Fm1 20 0 R >>", {text_form}), true},
        {"text at a hundredth of a point",
         with_content("BT /F1 0.01 Tf 72 700 Td " + std::string(kWord) + " Tj ET"), true},
        {"text squeezed to no width",
         with_content("BT /F1 12 Tf 0 Tz 72 700 Td " + std::string(kWord) + " Tj ET"), true},
        {"white stroked text",
         with_content("1 G BT 1 Tr /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET"), true},
        {"white fill with a black stroke",
         with_content("1 g 0 G BT 2 Tr /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET"), false},
        {"fully transparent fill", with_resources("/G0 gs " + show, "/ExtGState << /G0 << /ca 0 >> >>"),
         true},
        {"white text multiplied into the page", multiplied("", "1 g " + show), true},
        {"white text multiplied into a black box", multiplied("0 g 60 690 200 30 re f", "1 g " + show), true},
        {"black text multiplied into the page", multiplied("", show), false},
        {"white text multiplied, the mode first in an array",
         with_resources("/G0 gs 1 g " + show, "/ExtGState << /G0 << /BM [/Multiply /Normal] >> >>"), true},
        {"white text darkening a black box", blended("Darken", "0 g 60 690 200 30 re f", "1 g " + show),
         true},
        {"black text darkening the page", blended("Darken", "", show), false},
        {"black text lightening a grey box", blended("Lighten", "0.6 g 60 690 200 30 re f", "0 g " + show),
         true},
        {"black text screening a grey box", blended("Screen", "0.6 g 60 690 200 30 re f", "0 g " + show),
         true},
        {"black text lightening the page", blended("Lighten", "", "0 g " + show), false},
        // What a coloured text shows once blended onto the box beneath it: black on black.
        {"red text multiplied into a black box", multiplied("0 g 60 690 200 30 re f", "1 0 0 rg " + show),
         true},
        {"red text darkening a black box", blended("Darken", "0 g 60 690 200 30 re f", "1 0 0 rg " + show),
         true},
        {"red text multiplied into a white box", multiplied("1 g 60 690 200 30 re f", "1 0 0 rg " + show),
         false},
        {"red text darkening a yellow box",
         blended("Darken", "1 1 0 rg 60 690 200 30 re f", "1 0 0 rg " + show), false},
        {"black text half transparent on a black box",
         with_resources("0 g 60 690 200 30 re f /G0 gs " + show, "/ExtGState << /G0 << /ca 0.5 >> >>"), true},
        {"white text half transparent on a black box",
         with_resources("0 g 60 690 200 30 re f /G0 gs 1 g " + show, "/ExtGState << /G0 << /ca 0.5 >> >>"),
         false},
        // Text filled with a shading pattern of one colour shows as that colour.
        {"text in a white shading pattern on a black box", shaded("1", "0 g 60 690 200 30 re f"), false},
        {"text in a black shading pattern on the page", shaded("0", ""), false},
        // Text over an image shows against the image's pixels beneath it.
        {"black text on a black image", on_image(std::string(2, '\0'), "0 g " + show), true},
        {"red text multiplied into a black image", on_image(std::string(2, '\0'), "/G0 gs 1 0 0 rg " + show),
         true},
        {"red text on a black image", on_image(std::string(2, '\0'), "1 0 0 rg " + show), false},
        {"black text on a white and black image", on_image(std::string("\xff\0", 2), "0 g " + show), false},
        // Text drawn by its outline's stroke shows as the stroke's colour does on the box beneath it.
        {"black stroked text on a black box",
         with_content("0 g 60 690 200 30 re f 0 G BT 1 Tr /F1 12 Tf 72 700 Td " + std::string(kWord) +
                      " Tj ET"),
         true},
        {"black filled and stroked text on a black box",
         with_content("0 g 60 690 200 30 re f 0 G BT 2 Tr /F1 12 Tf 72 700 Td " + std::string(kWord) +
                      " Tj ET"),
         true},
        {"white stroked text on a black box",
         with_content("0 g 60 690 200 30 re f 1 G BT 1 Tr /F1 12 Tf 72 700 Td " + std::string(kWord) +
                      " Tj ET"),
         false},
        {"black fill with a white stroke on a black box",
         with_content("0 g 60 690 200 30 re f 1 G BT 2 Tr /F1 12 Tf 72 700 Td " + std::string(kWord) +
                      " Tj ET"),
         false},
        {"white text in an ICC-based RGB space", icc(3, "/CS0 cs 1 1 1 scn " + show), true},
        {"white text in an ICC-based grey space", icc(1, "/CS0 cs 1 sc " + show), true},
        {"white text in an ICC-based CMYK space", icc(4, "/CS0 cs 0 0 0 0 scn " + show), true},
        {"white stroked text in an ICC-based space",
         icc(3, "/CS0 CS 1 1 1 SCN BT 1 Tr /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET"), true},
        {"text in a Separation space of no colourant",
         none_space("/Separation /None", "/CS0 cs 1 scn " + show), true},
        {"text in a DeviceN space of no colourant",
         none_space("/DeviceN [/None /None]", "/CS0 cs 1 1 scn " + show), true},
        {"white entry of an Indexed space", indexed("/CS0 cs 0 scn " + show), true},
        {"Indexed space chosen without a colour, its first entry white", indexed("/CS0 cs " + show), true},
        {"white entry of an Indexed space stroked",
         indexed("/CS0 CS 0 SCN BT 1 Tr /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET"), true},
        {"white entry of an Indexed space with its table in a stream",
         spot("[/Indexed /DeviceGray 1 20 0 R]", "/CS0 cs 1 scn " + show, "<< >>",
              std::string("\x00\xff", 2)),
         true},
        {"white entry of an Indexed space over a Separation space",
         spot("[/Indexed [/Separation /Spot /DeviceCMYK 20 0 R] 1 <00FF>]", "/CS0 cs 0 scn " + show, to_cmyk),
         true},
        {"Separation tint 0 drawn as CMYK without ink",
         spot("[/Separation /Spot /DeviceCMYK 20 0 R]", "/CS0 cs 0 scn " + show, to_cmyk), true},
        {"Separation drawn white by a calculator",
         spot("[/Separation /Spot /DeviceRGB 20 0 R]", "/CS0 cs 0 scn " + show, to_rgb,
              "{ 1 exch sub dup dup }"),
         true},
        {"DeviceN of two spot colourants at no tint",
         none_space("/DeviceN [/SpotA /SpotB]", "/CS0 cs 0 0 scn " + show), true},
        {"all colourants at no tint", none_space("/Separation /All", "/CS0 cs 0 scn " + show), true},
        {"Separation tint 0 drawn through a Lab alternate",
         spot("[/Separation /Spot " + lab + " 20 0 R]", "/CS0 cs 0 scn " + show, to_lab), true},
        {"white text in a Lab space", spot(lab, "/CS0 cs 100 0 0 scn " + show), true},
        {"white text in a CalRGB space",
         spot("[/CalRGB << /WhitePoint [0.9505 1 1.089] /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 "
              "0.1805 0.0722 0.9505] >>]",
              "/CS0 cs 1 1 1 scn " + show),
         true},
        {"white text in an ICC-based CMYK space chosen without a colour", icc(4, "/CS0 cs " + show), true},
        // Controls: the same text where a reader shows it.
        {"black text", with_content(show), false},
        {"black entry of an Indexed space", indexed("/CS0 cs 1 scn " + show), false},
        {"Separation at full tint drawn as CMYK black",
         spot("[/Separation /Spot /DeviceCMYK 20 0 R]", "/CS0 cs 1 scn " + show, to_cmyk), false},
        {"all colourants at full tint", none_space("/Separation /All", "/CS0 cs 1 scn " + show), false},
        {"Separation at full tint drawn through a Lab alternate",
         spot("[/Separation /Spot " + lab + " 20 0 R]", "/CS0 cs 1 scn " + show, to_lab), false},
        {"light red text in a Lab space", spot(lab, "/CS0 cs 90 40 20 scn " + show), false},
        {"Separation tint 0 drawn black by its transform",
         spot("[/Separation /Spot /DeviceGray 20 0 R]", "/CS0 cs 0 scn " + show, to_black), false},
        {"Separation whose transform does not parse",
         spot("[/Separation /Spot /DeviceRGB 20 0 R]", "/CS0 cs 0 scn " + show, to_rgb,
              "{ 1 exch sub dup dup frob }"),
         false},
        {"DeviceN of two spot colourants at full tint",
         none_space("/DeviceN [/SpotA /SpotB]", "/CS0 cs 1 1 scn " + show), false},
        {"Separation white given up for device black",
         spot("[/Separation /Spot /DeviceCMYK 20 0 R]", "/CS0 cs 0 scn 0 g " + show, to_cmyk), false},
        {"text in a Separation space of a named colourant",
         none_space("/Separation /Spot", "/CS0 cs 1 scn " + show), false},
        {"no colourant given up for device black",
         none_space("/Separation /None", "/CS0 cs 1 scn 0 g " + show), false},
        {"black text in an ICC-based RGB space", icc(3, "/CS0 cs 0 0 0 scn " + show), false},
        {"white ICC-based text on a black box", icc(3, "0 g 60 690 200 30 re f /CS0 cs 1 1 1 scn " + show),
         false},
        {"ICC-based white given up for device black", icc(3, "/CS0 cs 1 1 1 scn 0 g " + show), false},
        {"ICC-based space chosen without a colour", icc(3, "/CS0 cs " + show), false},
        {"white text on a black box", with_content("0 g 60 690 200 30 re f 1 g " + show), false},
        {"white text on a black box drawn by a form",
         with_resources("/Fm1 Do 1 g " + show, "/XObject << /Fm1 20 0 R >>", {black_form}), false},
        {"clip around the text", with_content("q 60 690 200 30 re W n " + show + " Q"), false},
        {"clip ended by Q", with_content("q 0 0 10 10 re W n Q " + show), false},
        {"half transparent fill", with_resources("/G0 gs " + show, "/ExtGState << /G0 << /ca 0.5 >> >>"),
         false},
        {"transparent fill of stroked text",
         with_resources("/G0 gs BT 1 Tr /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET",
                        "/ExtGState << /G0 << /ca 0 >> >>"),
         false},
        {"light grey text", with_content("0.8 g " + show), false},
        {"font and size chosen by a graphics state",
         with_resources("/G1 gs BT 72 700 Td " + std::string(kWord) + " Tj ET",
                        "/ExtGState << /G1 << /Font [5 0 R 12] >> >>"),
         false},
        {"small print", with_content("BT /F1 4 Tf 72 700 Td " + std::string(kWord) + " Tj ET"), false},
        {"white colour given up at Q", with_content("q 1 g Q " + show), false},
    };
}

TEST(InspectUnseenText, ListedExactlyWhenTheRendererDrawsNothing) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora_unseen_text_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases()) {
        const auto with = render_oracle::render_gray(hidden_test::pdf_of(c.doc), dir);
        const auto without =
            render_oracle::render_gray(hidden_test::pdf_of(without_word(c.doc, c.word)), dir);
        ASSERT_TRUE(with && without) << c.name << ": pdftoppm did not render";
        EXPECT_EQ(same_below(*with, *without, c.shown_top), c.unseen) << c.name << ": the renderer disagrees";
        EXPECT_EQ(listed_pages(c.doc),
                  c.unseen ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{})
            << c.name;
    }
    std::filesystem::remove_all(dir);
}

// Type 3 glyphs drawn as bars over their cells while their text reads as letters: a reader shows bars, a
// copy the letters. Each font has two glyphs, A and B (codes 65 and 66, 600 units wide at 1/1000 em), drawn
// by the procedures of the row; the oracle draws the word ABBA and the word BAAB with both renderers: the
// pixels alike tell that the page shows nothing of which letters are there, while pdftotext reads them.
struct BarCase {
    const char* name;
    std::string a; // procedure of glyph A, after its d1
    std::string b; // procedure of glyph B
    bool pixels_alike;
    bool listed;
    std::string to_unicode = ""; // a ToUnicode map's bfchar lines for codes 65 and 66
    std::string text = "ABBA";   // what pdftotext reads for the word ABBA
    bool own_colours = false;    // the procedures begin with d0, so that their colours are theirs
};

Doc bar_font_doc(const BarCase& c, std::string_view word) {
    const std::string metrics = c.own_colours ? "600 0 d0 " : "600 0 0 -200 600 800 d1 ";
    const std::string mask = "<< /Type /XObject /Subtype /Image /ImageMask true /Width 8 /Height 2 "
                             "/Decode [1 0] >>";
    const image_test::Bytes grey = image_test::jpeg_of(image_test::Bytes(16 * 16, 0x20), 16, 16, 1);
    const std::string jpeg(grey.begin(), grey.end());
    std::vector<Obj> objects{
        Obj(20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 -200 600 800] /FontMatrix [0.001 0 0 0.001 0 "
                "0] /CharProcs << /A 21 0 R /B 22 0 R >> /Encoding << /Type /Encoding /Differences [65 /A "
                "/B] >> /FirstChar 65 /LastChar 66 /Widths [600 600] /Resources << /XObject << /M0 30 0 R "
                "/M1 31 0 R /M2 32 0 R /G0 33 0 R /J0 34 0 R /F0 35 0 R >> /Shading << /Sh0 << /ShadingType "
                "2 /ColorSpace "
                "/DeviceGray /Coords [0 0 560 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] "
                "/N 1 >> /Extend [true true] >> /Sh1 << /ShadingType 3 /ColorSpace /DeviceGray /Coords [280 "
                "350 0 280 "
                "350 900] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >> /Extend [true "
                "true] >> "
                ">> /ExtGState << /GS0 << /Type /ExtGState /LW 500 >> >> >>" +
                    std::string(c.to_unicode.empty() ? "" : " /ToUnicode 23 0 R") + " >>"),
        Obj(21, "<< >>", metrics + c.a),
        Obj(22, "<< >>", metrics + c.b),
        Obj(30, mask, "\xff\xff"),
        Obj(31, mask, "\xf0\x0f"),
        Obj(32, mask, "\x0f\xf0"),
        Obj(33,
            "<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
            "/ColorSpace /DeviceGray /Filter /ASCIIHexDecode >>",
            "20202020 20202020 20202020 20202020>"),
        Obj(34,
            "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 "
            "/ColorSpace /DeviceGray /Filter /DCTDecode >>",
            jpeg),
        Obj(35, "<< /Type /XObject /Subtype /Form /BBox [0 -150 560 900] >>",
            "0 -150 280 1050 re f 280 -150 280 1050 re f")};
    if (!c.to_unicode.empty())
        objects.push_back(
            Obj(23, "<< >>",
                "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Bars def "
                "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar " +
                    c.to_unicode +
                    " endbfchar endcmap CMapName currentdict /CMap defineresource "
                    "pop end end"));
    return with_resources("BT /F3 24 Tf 72 700 Td (" + std::string(word) + ") Tj ET",
                          "/Font << /F1 5 0 R /F3 20 0 R >>", std::move(objects));
}

TEST(InspectUnseenText, LettersDrawnAsBarsAreListed) {
    const std::string bar = "0 -150 560 900 re f";
    const std::string triangle = "0 0 m 280 700 l 560 0 l h f";
    const std::string turned = "0 700 m 560 700 l 280 0 l h f";
    // A rectangle with rounded corners, and an ellipse over the cell (its path left open for a rule).
    const std::string rounded =
        "60 -100 m 500 -100 l 533 -100 560 -73 560 -40 c 560 700 l 560 733 533 760 500 "
        "760 c 60 760 l 27 760 0 733 0 700 c 0 -40 l 0 -73 27 -100 60 -100 c f";
    const std::string ellipse =
        "580 350 m 580 626 455 850 300 850 c 145 850 20 626 20 350 c 20 74 145 -150 300 "
        "-150 c 455 -150 580 74 580 350 c";
    const std::string big_ellipse =
        "1000 350 m 1000 1200 700 1500 280 1500 c -140 1500 -440 1200 -440 350 c -440 "
        "-500 -140 -800 280 -800 c 700 -800 1000 -500 1000 350 c";
    const std::string inner =
        "450 350 m 450 526 383 650 300 650 c 217 650 150 526 150 350 c 150 174 217 50 300 "
        "50 c 383 50 450 174 450 350 c";
    const std::string small_inner =
        "400 350 m 400 460 355 550 300 550 c 245 550 200 460 200 350 c 200 240 245 "
        "150 300 150 c 355 150 400 240 400 350 c";
    const std::string notch = "250 -200 m 350 -200 l 350 500 l 250 500 l h";
    const std::string top_notch = "250 200 m 350 200 l 350 900 l 250 900 l h";
    std::string stripes;
    for (int y = -150; y < 900; y += 105)
        stripes += "0 " + std::to_string(y) + " 560 105 re f ";
    std::string tiles;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
            tiles += std::to_string(x * 70) + " " + std::to_string(-150 + y * 131.25) + " 70 131.25 re f ";
    }
    const BarCase cases[] = {
        {"filled rectangles", bar, bar, true, true},
        {"closed four-sided paths", "20 -100 m 580 -100 l 580 750 l 20 750 l h f",
         "20 -100 m 580 -100 l 580 750 l 20 750 l h f", true, true},
        {"straight lines stroked thick", "500 w 0 300 m 580 300 l S", "500 w 0 300 m 580 300 l S", true,
         true},
        {"image masks painted in every sample",
         "q 560 0 0 700 0 0 cm BI /W 8 /H 2 /IM true /BPC 1 /D [1 0] ID \xff\xff EI Q",
         "q 560 0 0 700 0 0 cm BI /W 8 /H 2 /IM true /BPC 1 /D [1 0] ID \xff\xff EI Q", true, true},
        {"an image mask placed from the font's resources", "q 560 0 0 700 0 0 cm /M0 Do Q",
         "q 560 0 0 700 0 0 cm /M0 Do Q", true, true},
        {"images of one grey", "q 560 0 0 700 0 0 cm BI /W 2 /H 2 /BPC 8 /CS /G ID @@@@ EI Q",
         "q 560 0 0 700 0 0 cm BI /W 2 /H 2 /BPC 8 /CS /G ID @@@@ EI Q", true, true},
        {"a bar over a letter drawn first", "50 50 m 280 650 l 510 50 l h f " + bar,
         "50 650 m 510 650 l 280 50 l h f " + bar, true, true},
        {"bars whose text a ToUnicode map gives", bar, bar, true, true, "<41> <0048> <42> <0069>", "HiiH"},
        {"rounded rectangles", rounded, rounded, true, true},
        {"filled ellipses", ellipse + " f", ellipse + " f", true, true},
        {"two halves filled one after the other", "0 -150 280 1050 re f 280 -150 280 1050 re f",
         "0 -150 280 1050 re f 280 -150 280 1050 re f", true, true},
        {"abutting stripes", stripes, stripes, true, true},
        {"a bar drawn as many small rectangles", tiles, tiles, true, true},
        {"inline images of one grey through a filter",
         "q 560 0 0 700 0 0 cm BI /W 2 /H 2 /BPC 8 /CS /G /F /AHx ID 40404040> EI Q",
         "q 560 0 0 700 0 0 cm BI /W 2 /H 2 /BPC 8 /CS /G /F /AHx ID 40404040> EI Q", true, true},
        {"an image of one grey through a filter", "q 560 0 0 700 0 0 cm /G0 Do Q",
         "q 560 0 0 700 0 0 cm /G0 Do Q", true, true},
        {"a JPEG image of one grey", "q 560 0 0 700 0 0 cm /J0 Do Q", "q 560 0 0 700 0 0 cm /J0 Do Q", true,
         true},
        {"an axial shading of one grey clipped to a box", "q 0 -150 560 1050 re W n /Sh0 sh Q",
         "q 0 -150 560 1050 re W n /Sh0 sh Q", true, true},
        {"a radial shading of one grey clipped to a box", "q 0 -150 560 1050 re W n /Sh1 sh Q",
         "q 0 -150 560 1050 re W n /Sh1 sh Q", true, true},
        {"straight lines stroked at the width a graphics state sets", "/GS0 gs 0 300 m 580 300 l S",
         "/GS0 gs 0 300 m 580 300 l S", true, true},
        {"halves of a bar drawn by a form", "/F0 Do", "/F0 Do", true, true},
        {"a thick polyline stroked back and forth",
         "300 w 0 0 m 560 0 l 560 300 l 0 300 l 0 600 l 560 600 l S",
         "300 w 0 0 m 560 0 l 560 300 l 0 300 l 0 600 l 560 600 l S", true, true},
        {"a blob clipped to a box", "0 -150 560 1050 re W n " + big_ellipse + " f",
         "0 -150 560 1050 re W n " + big_ellipse + " f", true, true},
        // Ink in a thin band, far less than a letter's height: a fill-in line or a dot where letters read.
        {"thin underscores", "0 -120 560 40 re f", "0 -120 560 40 re f", true, true},
        {"dots", "250 0 60 60 re f", "250 0 60 60 re f", true, true},
        {"thin lines stroked", "40 w 0 -100 m 560 -100 l S", "40 w 0 -100 m 560 -100 l S", true, true},
        {"thin lines stroked with round caps", "1 J 30 w 20 -100 m 540 -100 l S",
         "1 J 30 w 20 -100 m 540 -100 l S", true, true},
        // Controls: what the page shows tells the letters apart, or the bars stand for no letter.
        {"letter shapes", triangle, turned, false, false},
        {"short letter shapes", "0 0 m 280 450 l 560 0 l h f", "0 450 m 560 450 l 280 0 l h f", false, false},
        {"letter shapes over underscores", triangle + " 0 -120 560 40 re f", turned + " 0 -120 560 40 re f",
         false, false},
        {"underscores standing for underscores", "0 -120 560 40 re f", "0 -120 560 40 re f", true, false,
         "<41> <005F> <42> <005F>", "____"},
        {"image masks of letter shapes", "q 560 0 0 700 0 0 cm /M1 Do Q", "q 560 0 0 700 0 0 cm /M2 Do Q",
         false, false},
        {"upright strokes of letters", "0 0 150 700 re f", "0 0 150 750 re f", false, false},
        {"a bar with the letter in white over it", "0 g " + bar + " 1 g " + triangle,
         "0 g " + bar + " 1 g " + turned, false, false, "", "ABBA", true},
        {"bars standing for dashes", bar, bar, true, false, "<41> <2014> <42> <2013>",
         "\xe2\x80\x94\xe2\x80\x93\xe2\x80\x93\xe2\x80\x94"},
        {"letters stroked thin", "40 w 60 0 m 60 700 l S 500 0 m 500 700 l S 60 350 m 500 350 l S",
         "40 w 60 0 m 60 700 l S 60 640 m 500 640 l S 60 350 m 400 350 l S", false, false},
        {"letters stroked thick", "120 w 60 0 m 60 700 l S 500 0 m 500 700 l S 60 350 m 500 350 l S",
         "120 w 60 0 m 60 700 l S 60 640 m 500 640 l S 60 350 m 400 350 l S", false, false},
        {"rings", ellipse + " " + inner + " f*", ellipse + " " + small_inner + " f*", false, false},
        {"halves of a bar with a gap between them", "0 -150 200 1050 re f 360 -150 200 1050 re f",
         "0 -150 150 1050 re f 410 -150 150 1050 re f", false, false},
        {"blobs with a notch", ellipse + " " + notch + " f*", ellipse + " " + top_notch + " f*", false,
         false},
        {"blobs standing for dashes", ellipse + " f", ellipse + " f", true, false, "<41> <2014> <42> <2013>",
         "\xe2\x80\x94\xe2\x80\x93\xe2\x80\x93\xe2\x80\x94"},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora_unseen_bars_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Doc word = bar_font_doc(c, "ABBA");
        for (const auto renderer : {render_oracle::Renderer::poppler, render_oracle::Renderer::mupdf}) {
            const auto drawn = render_oracle::render_gray(hidden_test::pdf_of(word), dir, 1, renderer);
            const auto other =
                render_oracle::render_gray(hidden_test::pdf_of(bar_font_doc(c, "BAAB")), dir, 1, renderer);
            ASSERT_TRUE(drawn && other) << "the renderer did not draw";
            EXPECT_EQ(drawn->pixels == other->pixels, c.pixels_alike)
                << (renderer == render_oracle::Renderer::poppler ? "pdftoppm" : "mutool") << " disagrees";
        }
        const std::filesystem::path file = dir / "bars.pdf";
        std::ofstream(file, std::ios::binary) << hidden_test::pdf_of(word);
        EXPECT_NE(hidden_test::run_tool("pdftotext", {file.string(), "-"}).find(c.text), std::string::npos)
            << "pdftotext does not read the word";
        EXPECT_EQ(listed_pages(word),
                  c.listed ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{});
    }
    std::filesystem::remove_all(dir);
}

// pdftotext reads the word, and the page is listed exactly when `unseen`.
void expect_read_and_listed(const Doc& doc, const std::filesystem::path& dir, bool unseen) {
    const std::filesystem::path file = dir / "read.pdf";
    std::ofstream(file, std::ios::binary) << hidden_test::pdf_of(doc);
    EXPECT_NE(hidden_test::run_tool("pdftotext", {file.string(), "-"}).find("Hidden words"),
              std::string::npos)
        << "pdftotext does not read the word";
    EXPECT_EQ(listed_pages(doc), unseen ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{});
}

// Text over a shading, or filled with a shading pattern, is hidden only where every colour the shading
// paints under it is one a reader cannot tell from the text's: a black shading under black text, not a
// gradient from black to white. The oracle draws the page with and without the word with both renderers:
// no pixel further apart than the tolerance (a twentieth of the scale) means nothing of the text shows;
// pdftotext reads the word in every case.
TEST(InspectUnseenText, TextOverShadingsListedWhereTheRenderersShowNothing) {
    const std::string show = "BT /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET";
    const auto axial = [](const std::string& space, const std::string& c0, const std::string& c1,
                          const std::string& extend = "true true", const std::string& coords = "60 0 260 0") {
        return "<< /ShadingType 2 /ColorSpace " + space + " /Coords [" + coords +
               "] /Function << /FunctionType 2 /Domain [0 1] /C0 [" + c0 + "] /C1 [" + c1 +
               "] /N 1 >> /Extend [" + extend + "] >>";
    };
    // `shading` painted over the line's box (clipped to it), then the black word.
    const auto under = [&](const std::string& shading, std::vector<Obj> objects = {},
                           const std::string& text = "0 g ") {
        return with_resources("q 60 690 200 30 re W n /Sh0 sh Q " + text + show,
                              "/Shading << /Sh0 " + shading + " >>", std::move(objects));
    };
    // The word filled with a shading pattern of `shading`, over a black box (or over `beneath`).
    const auto patterned = [&](const std::string& shading,
                               const std::string& beneath = "0 g 60 690 200 30 re f ") {
        return with_resources(beneath + "/Pattern cs /P0 scn " + show,
                              "/Pattern << /P0 << /PatternType 2 /Shading " + shading + " >> >>");
    };
    // A function-based shading painting black over `domain` (page space), then the black word.
    const auto function_based = [&](const std::string& domain) {
        return with_resources(
            "/Sh0 sh 0 g " + show,
            "/Shading << /Sh0 << /ShadingType 1 /ColorSpace /DeviceGray /Domain [" + domain +
                "] /Function 21 0 R >> >>",
            {Obj(21, "<< /FunctionType 4 /Domain [0 612 0 792] /Range [0 1] >>", "{ pop pop 0 }")});
    };
    const std::string near_black = axial("/DeviceGray", "0", "0.03");
    const std::string black_to_white = axial("/DeviceGray", "0", "1");
    // Black to white from x = 300 to 600, black all the way left of it: the word lies on its black end.
    const std::string black_end = axial("/DeviceGray", "0", "1", "true true", "300 0 600 0");
    // A box filled with a shading pattern placed by its matrix, then the black word.
    const auto pattern_box = [&](const std::string& pattern) {
        return with_resources("/Pattern cs /P0 scn 60 690 200 30 re f 0 g " + show,
                              "/Pattern << /P0 << /PatternType 2 " + pattern + " >> >>");
    };
    // A function-based shading over the page of the calculator function `program` of x and y.
    const auto page_function = [&](const std::string& program) {
        return with_resources("/Sh0 sh 0 g " + show,
                              "/Shading << /Sh0 << /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 612 0 "
                              "792] /Function 21 0 R "
                              ">> >>",
                              {Obj(21, "<< /FunctionType 4 /Domain [0 612 0 792] /Range [0 1] >>", program)});
    };
    // Radial shadings of circles of radius 60 whose centres move along the line (no circle holds another),
    // from black to white at the power `exponent`, extended at the start.
    const auto radial = [&](const std::string& coords, const std::string& exponent) {
        return "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [" + coords +
               "] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N " + exponent +
               " >> /Extend [true false] >>";
    };
    // Mesh shadings in grey with 16-bit coordinates (as they are: the decode range is the raw one) and
    // 8-bit components; `data` holds the vertices.
    const auto u16 = [](int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 255)}; };
    const auto at = [&](int x, int y) { return u16(x) + u16(y); };
    const auto grey = [](int level) { return std::string(1, static_cast<char>(level)); };
    const auto mesh = [&](int type, const std::string& entries, const std::string& data) {
        return under("21 0 R",
                     {Obj(21,
                          "<< /ShadingType " + std::to_string(type) +
                              " /ColorSpace /DeviceGray /BitsPerCoordinate 16 /BitsPerComponent 8 " +
                              entries + " /Decode [0 65535 0 65535 0 1] >>",
                          data)});
    };
    // Two triangles over 50..300 x 650..750, the left corners of grey `left`, the right ones of `right`.
    const auto triangles = [&](int left, int right, int shift = 0) {
        const char flag0 = 0;
        const char flag1 = 1;
        return mesh(4, "/BitsPerFlag 8",
                    std::string(1, flag0) + at(50 + shift, 650) + grey(left) + std::string(1, flag0) +
                        at(300 + shift, 650) + grey(right) + std::string(1, flag0) + at(50 + shift, 750) +
                        grey(left) + std::string(1, flag1) + at(300 + shift, 750) + grey(right));
    };
    // The same rectangle as a lattice of two rows of two vertices.
    const auto lattice = [&](int left, int right) {
        return mesh(5, "/VerticesPerRow 2",
                    at(50, 650) + grey(left) + at(300, 650) + grey(right) + at(50, 750) + grey(left) +
                        at(300, 750) + grey(right));
    };
    // The rectangle as one patch with straight edges (a Coons patch, or a tensor-product one with four
    // points inside); its corners anticlockwise from the lower left.
    const auto patch = [&](int type, int left, int right) {
        std::string data(1, '\0');
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{50, 650},
                                                                   {50, 683},
                                                                   {50, 717},
                                                                   {50, 750},
                                                                   {133, 750},
                                                                   {217, 750},
                                                                   {300, 750},
                                                                   {300, 717},
                                                                   {300, 683},
                                                                   {300, 650},
                                                                   {217, 650},
                                                                   {133, 650}})
            data += at(x, y);
        if (type == 7) data += at(133, 683) + at(133, 717) + at(217, 717) + at(217, 683);
        data += grey(left) + grey(left) + grey(right) + grey(right);
        return mesh(type, "/BitsPerFlag 8", data);
    };
    const std::string separation_black = axial("[/Separation /Spot /DeviceGray 21 0 R]", "1", "1");
    const Obj tint(21, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>");
    const struct {
        const char* name;
        Doc doc;
        bool unseen;
    } cases[] = {
        {"black text over a near-black axial shading", under(near_black), true},
        {"black text over a black shading in a Separation space", under(separation_black, {tint}), true},
        {"black text over a near-black radial shading",
         under(
             "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [160 705 0 160 705 150] /Function << "
             "/FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [0.03 0.02 0.03] /N 1 >> /Extend [true true] >>"),
         true},
        {"black text over an axial shading of a sampled function",
         under(
             "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [60 0 260 0] /Function 21 0 R /Extend [true "
             "true] >>",
             {Obj(21, "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>",
                  std::string("\x00\x05", 2))}),
         true},
        {"black text over a function-based shading painting black", function_based("60 260 690 720"), true},
        {"text in a near-black gradient pattern on a black box", patterned(near_black), true},
        // Judged where the text lies: the colour of a gradient there, and nothing outside what it paints.
        {"black text on the black end of a gradient from black to white", under(black_end), true},
        {"black text where a radial gradient whose circles do not nest is still black",
         under(radial("110 705 60 400 705 60", "8")), true},
        {"black text where a function-based gradient over the page is black",
         page_function("{ pop 300 sub 312 div dup 0 lt { pop 0 } if }"), true},
        {"black text on a box filled black where its gradient pattern lies",
         pattern_box("/Matrix [1 0 0 1 300 0] /Shading " +
                     axial("/DeviceGray", "0", "1", "true true", "0 0 300 0")),
         true},
        {"black text on a box filled black by the background of a pattern's shading",
         pattern_box("/Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [400 0 500 0] /Function << "
                     "/FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >> /Background [0] >>"),
         true},
        {"text in a gradient pattern from black to white on a black box, black where it lies",
         patterned(black_end), true},
        {"text in a gradient pattern, white where it lies, on the white page",
         patterned(axial("/DeviceGray", "1", "0", "true true", "300 0 600 0"), ""), true},
        {"black text over a black triangle mesh", triangles(0, 0), true},
        {"black text over a black lattice mesh", lattice(0, 0), true},
        {"black text over a black Coons patch", patch(6, 0, 0), true},
        {"black text over a black tensor-product patch", patch(7, 0, 0), true},
        // Controls: some of the text shows.
        {"black text over a gradient from black to white", under(black_to_white), false},
        {"black text over a black shading that stops short of it",
         under(axial("/DeviceGray", "0", "0", "false false", "200 0 260 0")), false},
        {"white text over a black shading", under(axial("/DeviceGray", "0", "0"), {}, "1 g "), false},
        {"black text over a function-based shading beside it", function_based("300 500 690 720"), false},
        {"text in a gradient pattern from black to white on a black box", patterned(black_to_white), false},
        {"black text on the light end of a gradient",
         under(axial("/DeviceGray", "0", "1", "true true", "300 0 0 0")), false},
        {"black text on the black end of a gradient not extended there",
         under(axial("/DeviceGray", "0", "1", "false true", "300 0 600 0")), false},
        {"black text on the light end of a radial gradient whose circles do not nest",
         under(radial("400 705 60 110 705 60", "1")), false},
        {"black text over a light function-based gradient", page_function("{ exch pop 792 div }"), false},
        {"black text on a box filled with a light gradient pattern",
         pattern_box("/Shading " + axial("/DeviceGray", "0.8", "1", "true true", "0 0 612 0")), false},
        {"text in a gradient pattern, light grey where it lies, on the white page",
         patterned(axial("/DeviceGray", "0.8", "0", "true true", "300 0 600 0"), ""), false},
        {"text in a gradient pattern from white to black on the white page",
         patterned(axial("/DeviceGray", "1", "0"), ""), false},
        {"black text over a triangle mesh from black to white", triangles(0, 255), false},
        {"black text beside a black triangle mesh", triangles(0, 0, 250), false},
        {"black text over a black triangle mesh whose data ends inside its first triangle",
         mesh(4, "/BitsPerFlag 8", std::string(1, '\0') + at(50, 650) + grey(0) + std::string(1, '\0')),
         false},
        {"black text over a lattice mesh from black to white", lattice(0, 255), false},
        {"black text over a Coons patch from black to white", patch(6, 0, 255), false},
        {"black text over a tensor-product patch from black to white", patch(7, 0, 255), false},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora_unseen_shading_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto renderer : {render_oracle::Renderer::poppler, render_oracle::Renderer::mupdf}) {
            const auto with = render_oracle::render_gray(hidden_test::pdf_of(c.doc), dir, 1, renderer);
            // Without the whole text object: poppler fills an empty show's place with a pattern.
            Doc bare = c.doc;
            bare.content.erase(bare.content.find(show), show.size());
            const auto without = render_oracle::render_gray(hidden_test::pdf_of(bare), dir, 1, renderer);
            ASSERT_TRUE(with && without && with->pixels.size() == without->pixels.size());
            int apart = 0;
            for (std::size_t i = 0; i < with->pixels.size(); ++i)
                apart = std::max(apart, std::abs(int{with->pixels[i]} - int{without->pixels[i]}));
            EXPECT_EQ(apart <= 12, c.unseen)
                << (renderer == render_oracle::Renderer::poppler ? "pdftoppm" : "mutool") << " disagrees";
        }
        expect_read_and_listed(c.doc, dir, c.unseen);
    }
    std::filesystem::remove_all(dir);
}

// What each renderer shows of the word: whether poppler, then MuPDF, draws the page within the tolerance
// (a twentieth of the scale, in every colour channel) of the page without the text object `show` (taken
// out of the content and of every form).
std::array<bool, 2> renderers_show_nothing(const Doc& with_text, const std::string& show,
                                           const std::filesystem::path& dir) {
    Doc bare = with_text;
    if (const std::size_t at = bare.content.find(show); at != std::string::npos)
        bare.content.erase(at, show.size());
    for (Obj& o : bare.objects) {
        if (!o.data) continue;
        if (const std::size_t at = o.data->find(show); at != std::string::npos)
            o.data->erase(at, show.size());
    }
    std::array<bool, 2> nothing{};
    std::size_t k = 0;
    for (const auto renderer : {render_oracle::Renderer::poppler, render_oracle::Renderer::mupdf}) {
        const auto with = render_oracle::render_gray(hidden_test::pdf_of(with_text), dir, 1, renderer, true);
        const auto without = render_oracle::render_gray(hidden_test::pdf_of(bare), dir, 1, renderer, true);
        EXPECT_TRUE(with && without && with->pixels.size() == without->pixels.size());
        int apart = 255;
        if (with && without && with->pixels.size() == without->pixels.size()) {
            apart = 0;
            for (std::size_t i = 0; i < with->pixels.size(); ++i)
                apart = std::max(apart, std::abs(int{with->pixels[i]} - int{without->pixels[i]}));
        }
        nothing[k++] = apart <= 12;
    }
    return nothing;
}

// Text blended onto what lies beneath it by any of the blend modes, its own or a transparency group's
// around it, is hidden where the colour it shows as comes out as the colour beneath (within a small
// distance): black differenced, excluded, dodged, overlaid or soft-lit onto white, a mid grey as a hard
// light, a red's hue or colour onto white or black. Inside a transparency group, over paint beneath the
// group, the text is blended with that paint unless the group is isolated (then it keeps its own colour),
// and the group composites the result onto the same paint by its own mode, whatever its soft mask. On the
// bare page every mode shows the text's own colour. So is text filled with a tiling pattern whose cell paints
// only in the colour beneath, and text on a stroked line of its own colour wide enough to lie under it. The
// oracle draws the page with and without the word with both renderers; where they disagree (an array of modes
// whose first one MuPDF does not know, where poppler takes the next) the text is listed as soon as one of
// them shows nothing; pdftotext reads the word in every case.
TEST(InspectUnseenText, TextShownAsWhatLiesBeneathListedWhereARendererShowsNothing) {
    const std::string show = "BT /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET";
    // `text` (colour operators) and the word drawn under /G0 of blend mode `mode`, after the box `before`.
    const auto blended = [&](const std::string& mode, const std::string& before, const std::string& text) {
        return with_resources(before + " /G0 gs " + text + show,
                              "/ExtGState << /G0 << /BM " + mode + " >> >>");
    };
    const std::string white_box = "1 g 60 690 200 30 re f";
    const std::string black_box = "0 g 60 690 200 30 re f";
    // The word in `text`'s colour inside a transparency group drawn by /G0 (`gs`) over `before`.
    const auto grouped = [&](const std::string& gs, const std::string& before, const std::string& text) {
        return with_resources(
            before + " /G0 gs /Fm1 Do", "/ExtGState << /G0 << " + gs + " >> >> /XObject << /Fm1 20 0 R >>",
            {Obj(20,
                 "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency >> "
                 "/Resources << /Font << /F1 5 0 R >> >> >>",
                 text + show)});
    };
    // The word in `text`'s colour under the group's own /G1 of blend mode `mode`, after `inside` drawn in the
    // same transparency group (a knockout group when `knockout`), the group drawn by /G0 (`gs`) on the bare
    // page; inside a second group drawn normally at alpha 0.9 when `nested`.
    const auto in_group = [&](const std::string& gs, const std::string& mode, const std::string& inside,
                              const std::string& text, bool nested, bool knockout = false) {
        const std::string group =
            "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency";
        std::vector<Obj> forms{Obj(21,
                                   "<< " + group + (knockout ? " /K true >> " : " >> ") +
                                       "/Resources << /Font << /F1 5 0 R >> /ExtGState << /G1 << /BM " +
                                       mode + " >> >> >> >>",
                                   inside + " /G1 gs " + text + show)};
        if (nested)
            forms.push_back(Obj(
                20,
                "<< " + group +
                    " >> /Resources << /ExtGState << /G2 << /ca 0.9 >> >> /XObject << /Fm2 21 0 R >> >> >>",
                "/G2 gs /Fm2 Do"));
        return with_resources("/G0 gs /Fm1 Do",
                              "/ExtGState << /G0 << " + gs + " >> >> /XObject << /Fm1 " +
                                  (nested ? "20" : "21") + " 0 R >>",
                              forms);
    };
    // The word in `text`'s colour under the group's own /G1 of blend mode `mode`, in a transparency group
    // (its dictionary's extra entries `group`: /I true for an isolated one) drawn by /G0 (`gs`) over the box
    // `before` painted on the page beneath the group; /G0's luminosity soft mask draws `mask` over the whole
    // page. When `inner` is given, the text is in a second transparency group (entries `inner`) that the
    // first draws by /G2 (`inner_gs`).
    const auto over_group = [&](const std::string& gs, const std::string& group, const std::string& mode,
                                const std::string& before, const std::string& text,
                                const std::string& mask = "",
                                const std::optional<std::string>& inner = std::nullopt,
                                const std::string& inner_gs = "") {
        const std::string form =
            "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency ";
        const std::string blended = "/G1 gs " + text + show;
        std::vector<Obj> forms{
            Obj(20,
                "<< " + form + group + " >> /Resources << /Font << /F1 5 0 R >> /ExtGState << /G1 << /BM " +
                    mode + " >> /G2 << " + inner_gs + " >> >> /XObject << /Fm2 21 0 R >> >> >>",
                inner ? "/G2 gs /Fm2 Do" : blended)};
        if (inner)
            forms.push_back(Obj(21,
                                "<< " + form + *inner +
                                    " >> /Resources << /Font << /F1 5 0 R >> /ExtGState "
                                    "<< /G1 << /BM " +
                                    mode + " >> >> >> >>",
                                blended));
        // The mask may paint /Sh0, a gradient from black on the left of the page to white on its right.
        if (!mask.empty())
            forms.push_back(
                Obj(22,
                    "<< " + form +
                        "/CS /DeviceGray >> /Resources << /Shading << /Sh0 << /ShadingType 2 "
                        "/ColorSpace /DeviceGray /Coords [0 0 612 0] /Extend [true true] /Function "
                        "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >> >> >>",
                    mask));
        return with_resources(before + " /G0 gs /Fm1 Do",
                              "/ExtGState << /G0 << " + gs +
                                  (mask.empty() ? "" : " /SMask << /S /Luminosity /G 22 0 R >>") +
                                  " >> >> /XObject << /Fm1 20 0 R >>",
                              forms);
    };
    // The word filled with a coloured tiling pattern whose 10-point cell draws `cell`, after `before`.
    auto tiled = [&](const std::string& cell, const std::string& before) {
        return with_resources(before + " /Pattern cs /P0 scn " + show, "/Pattern << /P0 20 0 R >>",
                              {Obj(20,
                                   "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                                   "/YStep 10 /Resources << >> >>",
                                   cell)});
    };
    const struct {
        const char* name;
        Doc doc;
        bool unseen;
    } cases[] = {
        {"black differenced onto a white box", blended("/Difference", white_box, "0 g "), true},
        {"black differenced onto a grey box", blended("/Difference", "0.6 g 60 690 200 30 re f", "0 g "),
         true},
        {"black excluded from a white box", blended("/Exclusion", white_box, "0 g "), true},
        {"black dodging a white box", blended("/ColorDodge", white_box, "0 g "), true},
        {"black overlaid on a white box", blended("/Overlay", white_box, "0 g "), true},
        {"black soft light on a white box", blended("/SoftLight", white_box, "0 g "), true},
        {"mid grey hard light on a grey box", blended("/HardLight", "0.3 g 60 690 200 30 re f", "0.5 g "),
         true},
        {"white burning a grey box", blended("/ColorBurn", "0.4 g 60 690 200 30 re f", "1 g "), true},
        {"red hue on a white box", blended("/Hue", white_box, "1 0 0 rg "), true},
        {"red colour on a black box", blended("/Color", black_box, "1 0 0 rg "), true},
        {"red colour on a white box", blended("/Color", white_box, "1 0 0 rg "), true},
        {"white differenced onto the bare page", blended("/Difference", "", "1 g "), true},
        {"black differenced, the first known mode of an array",
         blended("[/NoSuchMode /Difference /Normal]", "0.6 g 60 690 200 30 re f", "0 g "), true},
        {"black in a group differenced onto a white box", grouped("/BM /Difference", white_box, "0 g "),
         true},
        {"black in a group dodging a white box", grouped("/BM /ColorDodge", white_box, "0 g "), true},
        // Text blended by its own mode onto paint in its own group, however the groups around are drawn.
        {"black differenced onto a white box in a group drawn at 0.9",
         in_group("/ca 0.9", "/Difference", white_box, "0 g ", false), true},
        {"black excluded from a white box in a multiplied group",
         in_group("/BM /Multiply", "/Exclusion", white_box, "0 g ", false), true},
        {"black differenced onto a white box in groups nested",
         in_group("/ca 0.9", "/Difference", white_box, "0 g ", true), true},
        // A knockout group blends the text onto the page beneath the group (white on grey); a renderer that
        // blends it onto the box shows nothing.
        {"black differenced onto a grey box in a knockout group",
         in_group("/ca 0.9", "/Difference", "0.5 g 60 690 200 30 re f", "0 g ", false, true), true},
        // Text blended by its own mode inside a group that is not isolated blends onto the paint beneath
        // the group; the group then composites that onto the same paint, by its mode, alpha and soft mask.
        {"black differenced in a group onto a white box beneath it",
         over_group("", "", "/Difference", white_box, "0 g "), true},
        {"black differenced in a group drawn at 0.9 onto a white box beneath it",
         over_group("/ca 0.9", "", "/Difference", white_box, "0 g "), true},
        {"black differenced in a multiplied group onto a white box beneath it",
         over_group("/BM /Multiply", "", "/Difference", white_box, "0 g "), true},
        {"black differenced in a knockout group drawn at 0.9 onto a white box beneath it",
         over_group("/ca 0.9", "/K true", "/Difference", white_box, "0 g "), true},
        {"red hue in a group drawn at 0.9 onto a white box beneath it",
         over_group("/ca 0.9", "", "/Hue", white_box, "1 0 0 rg "), true},
        {"red colour in a group drawn at 0.9 onto a black box beneath it",
         over_group("/ca 0.9", "", "/Color", black_box, "1 0 0 rg "), true},
        {"black differenced in a group under an opaque soft mask onto a white box beneath it",
         over_group("", "", "/Difference", white_box, "0 g ", "1 g 0 0 612 792 re f"), true},
        {"black differenced in a group under a grey soft mask onto a white box beneath it",
         over_group("", "", "/Difference", white_box, "0 g ", "0.6 g 0 0 612 792 re f"), true},
        {"black differenced in a group under a gradient soft mask onto a white box beneath it",
         over_group("", "", "/Difference", white_box, "0 g ", "/Sh0 sh"), true},
        {"black differenced in a group at 0.9 inside a group onto a white box beneath them",
         over_group("", "", "/Difference", white_box, "0 g ", "", "", "/ca 0.9"), true},
        {"black differenced in a group at 0.9 inside a group at 0.9 onto a white box beneath them",
         over_group("/ca 0.9", "", "/Difference", white_box, "0 g ", "", "", "/ca 0.9"), true},
        {"red hue in a multiplied group inside a group at 0.9 onto a white box beneath them",
         over_group("/ca 0.9", "", "/Hue", white_box, "1 0 0 rg ", "", "", "/BM /Multiply"), true},
        // Poppler blends only what the outermost group holds directly with the paint beneath it; deeper
        // groups blend with nothing, and the group they are drawn in blends them by their own mode.
        {"black differenced in a differenced group inside a group at 0.9 onto a white box beneath them",
         over_group("/ca 0.9", "", "/Difference", white_box, "0 g ", "", "", "/BM /Difference"), true},
        {"black differenced in a differenced group inside a group onto a white box beneath them",
         over_group("", "", "/Difference", white_box, "0 g ", "", "", "/BM /Difference"), true},
        {"black differenced in a group inside a differenced group onto a white box beneath them",
         over_group("/BM /Difference", "", "/Difference", white_box, "0 g ", "", ""), true},
        {"white drawn normally in a differenced group onto a mid grey box beneath it",
         over_group("/BM /Difference", "", "/Normal", "0.5 g 60 690 200 30 re f", "1 g "), true},
        {"white drawn normally in an isolated differenced group onto a mid grey box beneath it",
         over_group("/BM /Difference", "/I true", "/Normal", "0.5 g 60 690 200 30 re f", "1 g "), true},
        // Text filled with a tiling pattern shows as the one colour its cell paints in.
        {"text in a black tiling pattern on a black box",
         tiled("0 g 0 0 10 10 re f", "0 g 60 690 200 30 re f"), true},
        {"text in a red tiling pattern of stripes on a red box",
         tiled("1 0 0 rg 0 0 10 4 re f 0 6 10 4 re f", "1 0 0 rg 60 690 200 30 re f"), true},
        {"text in a black and white tiling pattern on a black box",
         tiled("0 g 0 0 5 10 re f 1 g 5 0 5 10 re f", "0 g 60 690 200 30 re f"), false},
        {"text in a black tiling pattern on a white box",
         tiled("0 g 0 0 10 10 re f", "1 g 60 690 200 30 re f"), false},
        // Text on a stroked line wide enough to lie under it shows as the line's colour does.
        {"black text on a thick black line", with_content("0 G 30 w 60 705 m 260 705 l S 0 g " + show), true},
        {"red text on a thick red line", with_content("1 0 0 RG 30 w 60 705 m 260 705 l S 1 0 0 rg " + show),
         true},
        {"black text on a thick grey line", with_content("0.5 G 30 w 60 705 m 260 705 l S 0 g " + show),
         false},
        {"red text on a thick black line", with_content("0 G 30 w 60 705 m 260 705 l S 1 0 0 rg " + show),
         false},
        // Controls: some of the word shows.
        {"black differenced onto the bare page", blended("/Difference", "", "0 g "), false},
        {"white differenced onto a black box", blended("/Difference", black_box, "1 g "), false},
        {"black overlaid on a mid grey box", blended("/Overlay", "0.5 g 60 690 200 30 re f", "0 g "), false},
        {"red hue on the bare page", blended("/Hue", "", "1 0 0 rg "), false},
        {"black luminosity on a white box", blended("/Luminosity", white_box, "0 g "), false},
        {"light grey hard light on a grey box", blended("/HardLight", "0.3 g 60 690 200 30 re f", "0.9 g "),
         false},
        {"white in a group differenced onto a black box", grouped("/BM /Difference", black_box, "1 g "),
         false},
        {"black in a group drawn normally at 0.4 on a white box", grouped("/ca 0.4", white_box, "0 g "),
         false},
        {"white differenced onto a black box in groups nested",
         in_group("/ca 0.9", "/Difference", black_box, "1 g ", true), false},
        // An isolated group blends the text onto nothing: it shows in its own colour over the paint beneath.
        {"black differenced in an isolated group onto a white box beneath it",
         over_group("", "/I true", "/Difference", white_box, "0 g "), false},
        {"black differenced in an isolated group drawn at 0.9 onto a white box beneath it",
         over_group("/ca 0.9", "/I true", "/Difference", white_box, "0 g "), false},
        {"red hue in an isolated group drawn at 0.9 onto a white box beneath it",
         over_group("/ca 0.9", "/I true", "/Hue", white_box, "1 0 0 rg "), false},
        {"black differenced in an isolated group under a soft mask onto a white box beneath it",
         over_group("", "/I true", "/Difference", white_box, "0 g ", "0.6 g 0 0 612 792 re f"), false},
        {"black differenced in a group at 0.9 inside an isolated group onto a white box beneath them",
         over_group("", "/I true", "/Difference", white_box, "0 g ", "", "", "/ca 0.9"), false},
        {"black differenced in a group inside an isolated group onto a white box beneath them",
         over_group("", "/I true", "/Difference", white_box, "0 g ", "", ""), false},
        {"black differenced in an isolated group at 0.9 inside a group onto a white box beneath them",
         over_group("", "", "/Difference", white_box, "0 g ", "", "/I true", "/ca 0.9"), false},
        {"black differenced in a group at 0.9 inside an isolated group at 0.9 onto a white box beneath them",
         over_group("/ca 0.9", "/I true", "/Difference", white_box, "0 g ", "", "", "/ca 0.9"), false},
        {"black differenced in an isolated group at 0.9 inside a group at 0.9 onto a white box beneath them",
         over_group("/ca 0.9", "", "/Difference", white_box, "0 g ", "", "/I true", "/ca 0.9"), false},
        // The group's own mode composites what the text left of the paint beneath onto that paint again.
        {"black differenced in a differenced group onto a white box beneath it",
         over_group("/BM /Difference", "", "/Difference", white_box, "0 g "), false},
        {"white differenced in a differenced group onto a mid grey box beneath it",
         over_group("/BM /Difference", "", "/Difference", "0.5 g 60 690 200 30 re f", "1 g "), false},
        {"black drawn normally in a group under a soft mask on a white box beneath it",
         over_group("", "", "/Normal", white_box, "0 g ", "0.6 g 0 0 612 792 re f"), false},
        {"black differenced in an isolated group under a gradient soft mask onto a white box beneath it",
         over_group("", "/I true", "/Difference", white_box, "0 g ", "/Sh0 sh"), false},
        {"black multiplied in a group under a gradient soft mask onto a white box beneath it",
         over_group("", "", "/Multiply", white_box, "0 g ", "/Sh0 sh"), false},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora_unseen_blend_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<bool, 2> nothing = renderers_show_nothing(c.doc, show, dir);
        EXPECT_EQ(nothing[0] || nothing[1], c.unseen) << "the renderers disagree";
        expect_read_and_listed(c.doc, dir, c.unseen);
    }
    std::filesystem::remove_all(dir);
}

// pdflatex draws the letters of a T1-encoded font that no outline font stands in for as bitmaps: each glyph
// an image mask of its pixels. A sans-serif I or l, and a dash, come out as boxes painted in every sample:
// a letter's own stroke, narrower than its cell, or no letter at all; heavy capitals are not solid blobs;
// the page stays unlisted.
TEST(InspectUnseenText, BitmapFontsOfTeXAreLettersNotBars) {
    for (const char* tool : {"pdflatex", "pdffonts", "pdftotext"}) {
        if (!kivora_oracle::on_path(tool)) GTEST_SKIP() << "pdflatex, pdffonts and pdftotext are needed";
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kivora-texbitmap-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "letters.tex")
        << "\\documentclass{article}\\usepackage[T1]{fontenc}\\begin{document}\n"
           "Illinois ill 1111 lll III --- \\textsf{Illinois Il1 IIII lll --- iiii} \\textbf{IIIl 1111}\n"
           "\\textsf{\\textbf{IIII llll}}\n{\\Huge\\bfseries HMNW mmw EBD \\textsf{HMNW "
           "mmw}}\n\\end{document}\n";
    // The bitmaps are made at need into the home folder: one of the test's own.
    kivora_platform::ChildOptions latex;
    latex.program = "pdflatex";
    latex.args = {"-interaction=nonstopmode", "-halt-on-error", "-output-directory=" + dir.string(),
                  (dir / "letters.tex").string()};
    latex.environment = kivora_platform::minimal_child_environment();
    latex.environment->push_back("HOME=" + dir.string());
    latex.time_limit = std::chrono::seconds(300);
    const auto ran = kivora_platform::run_child(latex);
    ASSERT_TRUE(ran && ran->end == kivora_platform::ChildEnd::Exited && ran->exit_code == 0)
        << (ran ? std::string(ran->stdout_bytes.begin(), ran->stdout_bytes.end()) : "pdflatex did not run");
    const std::filesystem::path pdf = dir / "letters.pdf";
    ASSERT_TRUE(std::filesystem::exists(pdf));
    if (kivora_oracle::run("pdffonts", {pdf.string()}).find("Type 3") == std::string::npos) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "outline fonts stand in for the bitmaps here";
    }
    EXPECT_NE(kivora_oracle::run("pdftotext", {pdf.string(), "-"}).find("IIII"), std::string::npos);
    std::ifstream in(pdf, std::ios::binary);
    const saprel::PdfDocument doc = hidden_test::load(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    EXPECT_TRUE(find_invisible_text(doc, {}, forms_may_hide_text(doc)).pages.empty());
    std::filesystem::remove_all(dir);
}

// Text inside forms and annotation appearances, with the graphics state set there or inherited from
// where the form is drawn. `extracted`: pdftotext still reads the word (it leaves out annotation
// appearances placed off the page, whose text stays in the file for any other reader).
struct DrawnCase {
    const char* name;
    Doc doc;
    bool unseen;
    bool extracted = true;
};

std::vector<DrawnCase> drawn_cases() {
    const std::string show = "BT /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET";
    const std::string states = "/ExtGState << /G0 << /ca 0 >> /G1 << /ca 1 >> >>";
    const std::string form_resources =
        "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm2 21 0 R >> " + states + " >>";
    // The page draws /Fm1 (object 20), which may draw /Fm2 (object 21).
    auto placed = [&](const std::string& page_ops, const std::string& outer, const std::string& inner = "",
                      const std::string& outer_extra = "") {
        std::vector<Obj> objects{Obj(20,
                                     "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] " +
                                         form_resources + outer_extra + " >>",
                                     outer)};
        if (!inner.empty())
            objects.emplace_back(
                21, "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] " + form_resources + " >>", inner);
        return with_resources(page_ops, "/XObject << /Fm1 20 0 R >> " + states, std::move(objects));
    };
    // A link whose normal appearance (object 31, a 200 by 30 box) draws the word.
    auto link = [&](const std::string& rect, const std::string& appearance_ops,
                    const std::string& page_ops = "", const std::string& ap = "/N 31 0 R",
                    const std::string& bbox = "[0 0 200 30]") {
        Doc d = with_content(page_ops + " BT /F1 12 Tf 72 500 Td (Shown) Tj ET");
        d.page_extra = "/Annots [30 0 R]";
        d.objects = {Obj(30, "<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect " + rect + " /AP << " +
                                 ap + " >> >>"),
                     Obj(31,
                         "<< /Type /XObject /Subtype /Form /BBox " + bbox +
                             " /Resources << /Font << /F1 5 0 R >> " + states + " >> >>",
                         appearance_ops),
                     Obj(32, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] >>", "")};
        return d;
    };
    const std::string in_box = "BT /F1 12 Tf 4 10 Td " + std::string(kWord) + " Tj ET";
    const std::string rect = "[60 690 260 720]";
    return {
        {"white text in a form", placed("/Fm1 Do", "1 g " + show), true},
        {"white colour inherited by a form", placed("1 g /Fm1 Do", show), true},
        {"white colour inherited through two forms", placed("1 g /Fm1 Do", "/Fm2 Do", show), true},
        {"white stroke and render mode inherited by a form", placed("1 G 1 Tr /Fm1 Do", show), true},
        {"transparent text in a form", placed("/Fm1 Do", "/G0 gs " + show), true},
        {"fill alpha inherited by a form", placed("/G0 gs /Fm1 Do", show), true},
        {"transparency group drawn with no alpha",
         placed("/G0 gs /Fm1 Do", "/G1 gs " + show, "", " /Group << /S /Transparency >>"), true},
        {"text clipped away inside a form", placed("/Fm1 Do", "q 0 0 10 10 re W n " + show + " Q"), true},
        {"clip inherited by a form", placed("q 0 0 10 10 re W n /Fm1 Do Q", show), true},
        {"white text in a link appearance", link(rect, "1 g " + in_box), true},
        {"transparent text in a link appearance", link(rect, "/G0 gs " + in_box), true},
        {"text clipped away in a link appearance", link(rect, "q 0 0 1 1 re W n " + in_box + " Q"), true},
        {"link appearance placed off the page", link("[700 690 900 720]", in_box), true, false},
        {"link appearance placed on a rectangle of no size", link("[60 690 60 690]", in_box), true, false},
        {"link appearance shrunk by a large /BBox", link(rect, in_box, "", "/N 31 0 R", "[0 0 20000 3000]"),
         true},
        // Controls: the same text where a reader shows it.
        {"black text in a form", placed("/Fm1 Do", show), false},
        {"form setting its own colour over a white one", placed("1 g /Fm1 Do", "0 g " + show), false},
        {"white text in a form over a black box of the page",
         placed("0 g 60 690 200 30 re f /Fm1 Do", "1 g " + show), false},
        {"white text in a form over its own black box",
         placed("/Fm1 Do", "0 g 60 690 200 30 re f 1 g " + show), false},
        {"form drawn with no alpha setting its own", placed("/G0 gs /Fm1 Do", "/G1 gs " + show), false},
        {"white fill and black stroke inherited by a form", placed("1 g 0 G 2 Tr /Fm1 Do", show), false},
        {"clip around the text inherited by a form", placed("q 60 690 200 30 re W n /Fm1 Do Q", show), false},
        {"black text in a link appearance", link(rect, in_box), false},
        {"white text in a link appearance over the page's black box",
         link(rect, "1 g " + in_box, "0 g 60 690 200 30 re f"), false},
        {"white text in a link appearance over its own black box",
         link(rect, "0 g 0 0 200 30 re f 1 g " + in_box), false},
    };
}

TEST(InspectUnseenText, AppearanceStatesNotShownAreLeftOut) {
    // A check box carries the glyph of its other state, and a button that of its pressed look: a reader
    // does not show them, but listing every form with a check box would drown the real findings.
    struct States {
        const char* appearances;
        const char* selected;
    };
    for (const States& states :
         {States{"/N << /On 31 0 R /Off 32 0 R >>", "/AS /Off"}, States{"/N 32 0 R /D 31 0 R", ""}}) {
        Doc d = with_content("BT /F1 12 Tf 72 500 Td (Shown) Tj ET");
        d.page_extra = "/Annots [30 0 R]";
        d.objects = {
            Obj(30, "<< /Type /Annot /Subtype /Widget /Rect [60 690 260 720] /AP << " +
                        std::string(states.appearances) + " >> " + states.selected + " >>"),
            Obj(31,
                "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /F1 5 0 R "
                ">> >> >>",
                "BT /F1 12 Tf 4 10 Td " + std::string(kWord) + " Tj ET"),
            Obj(32, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] >>", "")};
        EXPECT_EQ(listed_pages(d), std::vector<std::uint64_t>{}) << states.appearances;
    }
}

// Each case against the renderer (drawn the same without the word exactly when it is unseen), against
// pdftotext, and against the inspection.
void expect_listed_as_drawn(const std::vector<DrawnCase>& cases, const std::string& folder) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (folder + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const DrawnCase& c : cases) {
        const std::string pdf = hidden_test::pdf_of(c.doc);
        const auto with = render_oracle::render_gray(pdf, dir);
        const auto without = render_oracle::render_gray(hidden_test::pdf_of(without_word(c.doc, kWord)), dir);
        ASSERT_TRUE(with && without) << c.name << ": pdftoppm did not render";
        EXPECT_EQ(same_below(*with, *without, 792), c.unseen) << c.name << ": the renderer disagrees";
        const std::filesystem::path file = dir / "text.pdf";
        std::ofstream(file, std::ios::binary) << pdf;
        const std::string text = hidden_test::run_tool("pdftotext", {file.string(), "-"});
        EXPECT_EQ(text.find("Hidden words") != std::string::npos, c.extracted)
            << c.name << ": pdftotext disagrees";
        EXPECT_EQ(listed_pages(c.doc),
                  c.unseen ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{})
            << c.name;
    }
    std::filesystem::remove_all(dir);
}

TEST(InspectUnseenText, FormsAndAppearancesListedExactlyWhenTheRendererDrawsNothing) {
    expect_listed_as_drawn(drawn_cases(), "kivora_unseen_drawn");
}

// Text clipped by the outlines of other text, drawn under a soft mask that lets nothing through, filled
// with a pattern that paints nothing, or stroked with no alpha.
TEST(InspectUnseenText, MasksAndTextClipsListedExactlyWhenTheRendererDrawsNothing) {
    const std::string show = "BT /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET";
    // /S0 and /S1 take an empty group's alpha and luminosity; /S2 the luminosity of an empty group over a
    // white backdrop, /S3 that of a group painted white. /Fm1 is a transparency group that drops any soft
    // mask and shows the word, /Fm2 a form whose /BBox has no width.
    const std::string masks = "/ExtGState << /S0 << /SMask << /Type /Mask /S /Alpha /G 40 0 R >> >> "
                              "/S1 << /SMask << /Type /Mask /S /Luminosity /G 40 0 R >> >> "
                              "/S2 << /SMask << /Type /Mask /S /Luminosity /G 40 0 R /BC [1] >> >> "
                              "/S3 << /SMask << /Type /Mask /S /Luminosity /G 41 0 R >> >> /C0 << /CA 0 >> "
                              "/N0 << /SMask /None >> >> /XObject << /Fm1 42 0 R /Fm2 43 0 R >> /Pattern << "
                              "/P0 44 0 R /P1 45 0 R >>";
    const std::string group =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency "
        "/CS /DeviceGray >> >>";
    const std::string form_resources = "/Resources << /Font << /F1 5 0 R >> " + masks + " >>";
    // Tiling patterns /P0 (a cell that paints nothing) and /P1 (a cell with a black square).
    const std::string cell =
        "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 2 2] /XStep 2 /YStep 2 /Resources << >> >>";
    auto masked = [&](const std::string& ops) {
        return with_resources(
            ops, masks,
            {Obj(40, group, ""), Obj(41, group, "1 g 0 0 612 792 re f"),
             Obj(42,
                 "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency >> " +
                     form_resources + " >>",
                 "/N0 gs " + show),
             Obj(43, "<< /Type /XObject /Subtype /Form /BBox [72 690 72 720] " + form_resources + " >>",
                 show),
             Obj(44, cell, ""), Obj(45, cell, "0 g 0 0 2 2 re f")});
    };
    auto clipped = [&](const std::string& clip_ops) { return with_content(clip_ops + " 0 Tr " + show); };
    expect_listed_as_drawn(
        {
            {"text under an empty alpha mask", masked("/S0 gs " + show), true},
            {"text under an empty luminosity mask", masked("/S1 gs " + show), true},
            {"text stroked with no alpha", masked("/C0 gs 1 Tr " + show), true},
            {"transparency group drawn under an empty mask", masked("/S0 gs /Fm1 Do"), true},
            {"text filled with a pattern that paints nothing", masked("/Pattern cs /P0 scn " + show), true},
            {"text of a form whose /BBox has no width", masked("/Fm2 Do"), true},
            {"text clipped to a space shown in a clipping mode",
             clipped("BT /F1 12 Tf 7 Tr 300 300 Td ( ) Tj ET"), true},
            {"text clipped to a glyph elsewhere", clipped("BT /F1 12 Tf 4 Tr 300 300 Td (x) Tj ET"), true},
            // Controls: the same text where a reader shows it.
            {"text under a luminosity mask over a white backdrop", masked("/S2 gs " + show), false},
            {"text under a luminosity mask painted white", masked("/S3 gs " + show), false},
            {"transparency group dropping a soft mask drawn with none", masked("/Fm1 Do"), false},
            {"text filled with a pattern of black squares", masked("/Pattern cs /P1 scn " + show), false},
            {"pattern given up for black", masked("/Pattern cs /P0 scn 0 g " + show), false},
            {"text filled and stroked with no stroke alpha", masked("/C0 gs 2 Tr " + show), false},
            {"clipping mode that shows no glyph", clipped("BT /F1 12 Tf 7 Tr () Tj ET"), false},
            {"text clip ended by Q", clipped("q BT /F1 12 Tf 4 Tr 300 300 Td (x) Tj ET Q"), false},
            {"text inside the glyphs of a text clip", clipped("BT /F1 60 Tf 5 Tr 60 680 Td (MMMMM) Tj ET"),
             false},
        },
        "kivora_unseen_masks");
}

TEST(InspectUnseenText, ClipTooThinToShowTheTextIsListed) {
    // poppler draws at most a faint line of anti-aliasing along a clip of no height; no reader shows the
    // word there.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora_unseen_thin_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string show = "BT /F1 12 Tf 72 700 Td " + std::string(kWord) + " Tj ET";
    const redaction_core::content::Rect word{72, 698, 140, 710};
    for (const auto& [clip, unseen] : {std::pair{"60 700 200 0", true}, std::pair{"60 690 200 30", false}}) {
        const Doc d = with_content("q " + std::string(clip) + " re W n " + show + " Q");
        const auto drawn = render_oracle::render_gray(hidden_test::pdf_of(d), dir);
        ASSERT_TRUE(drawn) << clip;
        EXPECT_EQ(drawn->darkest(word) > 200, unseen) << clip << ": the renderer disagrees";
        EXPECT_EQ(listed_pages(d), unseen ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{})
            << clip;
    }
    std::filesystem::remove_all(dir);
}

TEST(InspectUnseenText, WordRunningOffTheEdgeIsListedForItsHiddenTail) {
    // A reader shows the head of the word; text tools extract all of it.
    EXPECT_EQ(listed_pages(with_content("BT /F1 12 Tf 590 700 Td (Hidden words) Tj ET")),
              std::vector<std::uint64_t>{0});
}

// A word processor draws a character background behind its text: text set in the colour of its own
// highlight (the usual way to black words out there) stays in the file and is extracted, yet no reader
// shows it; a yellow highlight leaves the text readable. LibreOffice writes both, pdftotext finds the word
// in both and pdftoppm shows whether anything but the highlight is drawn over it.
TEST(InspectUnseenText, WordProcessorTextInItsOwnHighlightIsListed) {
    for (const char* tool : {"soffice", "pdftotext", "pdftoppm"}) {
        if (!kivora_oracle::on_path(tool))
            GTEST_SKIP() << "LibreOffice (soffice), pdftotext and pdftoppm are needed";
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kivora-highlight-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const auto write_document = [&dir](const std::string& name, const std::string& highlight) {
        const std::filesystem::path path = dir / (name + ".fodt");
        std::ofstream(path, std::ios::binary)
            << R"(<?xml version="1.0" encoding="UTF-8"?>)"
               R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
               R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
               R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
               R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2" )"
               R"(office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>)"
               R"(<style:style style:name="T1" style:family="text"><style:text-properties fo:background-color=")"
            << highlight
            << R"(" fo:color="#000000"/></style:style></office:automatic-styles><office:body><office:text>)"
               R"(<text:p>The claimant, <text:span text:style-name="T1">Jonathan Quarrington</text:span>, lives )"
               R"(in the northern region.</text:p></office:text></office:body></office:document>)";
        return path;
    };
    const std::vector<std::filesystem::path> converted = kivora_testing::libreoffice_convert(
        {.profile = dir / "profile",
         .inputs = {write_document("blacked", "#000000"), write_document("highlighted", "#ffff00")},
         .out_dir = dir / "pdf"},
        kivora_oracle::run_argv);
    for (const auto& [name, hidden] : {std::pair{"blacked", true}, std::pair{"highlighted", false}}) {
        SCOPED_TRACE(name);
        const std::filesystem::path pdf = dir / "pdf" / (std::string(name) + ".pdf");
        ASSERT_TRUE(std::filesystem::exists(pdf));
        const kivora_oracle::OracleDocument read = kivora_oracle::read_oracle_document(pdf);
        ASSERT_TRUE(read.doc.has_value());
        ASSERT_FALSE(read.words.empty());
        std::optional<redaction_core::content::Rect> word;
        for (const kivora_oracle::Word& w : read.words.front()) {
            if (w.text == "Jonathan") word = w.box;
        }
        ASSERT_TRUE(word) << "pdftotext extracts the word";
        std::ifstream in(pdf, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto drawn = render_oracle::render_gray(bytes, dir);
        ASSERT_TRUE(drawn);
        // Over the letters' middle band (the word's box holds its font's full descent, which the highlight
        // need not): all dark under a black highlight, dark glyphs on light paper under a yellow one.
        const double h = word->y1 - word->y0;
        const redaction_core::content::Rect inner{word->x0 + 1, word->y0 + 0.3 * h, word->x1 - 1,
                                                  word->y1 - 0.2 * h};
        EXPECT_EQ(drawn->lightest(inner) < 64, hidden) << "the renderer disagrees";
        EXPECT_LT(drawn->darkest(inner), 64);
        EXPECT_EQ(!find_invisible_text(*read.doc, {}, forms_may_hide_text(*read.doc)).pages.empty(), hidden);
    }
    std::filesystem::remove_all(dir);
}

} // namespace

} // namespace inspect_unseen_text_test
