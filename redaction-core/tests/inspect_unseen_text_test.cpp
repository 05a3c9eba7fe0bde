// Text drawn in a visible render mode that a reader still does not show: off the page, clipped away,
// transparent, tiny or white on nothing. The inspection must list such a page with its invisible text,
// and must agree with an independent renderer: pdftoppm draws the page the same with and without the
// text exactly when the inspection lists it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "font_fixtures.hpp"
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
    // Font /F3 is a Type 3 font whose glyph A paints a box in the text's colour, B paints nothing, C has no
    // procedure at all, D paints a box in white of its own and E paints white under a d1 (whose colours
    // renderers ignore: it paints in the text's colour).
    auto type3 = [](const std::string& word, const std::string& before = "") {
        return with_resources(
            before + " BT /F3 12 Tf 72 700 Td (" + word + ") Tj ET", "/Font << /F1 5 0 R /F3 20 0 R >>",
            {Obj(20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
                     "0.001 0 0] /CharProcs << /A 21 0 R /B 22 0 R /D 23 0 R /E 24 0 R >> /Encoding "
                     "<< /Type /Encoding /Differences [65 /A /B /C /D /E] >> /FirstChar 65 /LastChar "
                     "69 /Widths [600 600 600 600 600] >>"),
             Obj(21, "<< >>", "600 0 0 0 500 700 d1 0 0 500 700 re f"), Obj(22, "<< >>", "600 0 d0"),
             Obj(23, "<< >>", "600 0 d0 1 1 1 rg 0 0 500 700 re f"),
             Obj(24, "<< >>", "600 0 0 0 500 700 d1 1 g 0 0 500 700 re f")});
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
