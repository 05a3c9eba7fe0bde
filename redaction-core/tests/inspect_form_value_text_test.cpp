// Text a form field holds that no appearance of its widgets draws: a value whose widget has no appearance,
// a default value other than the value shown, an option of a read-only choice list that is not shown. Text
// extraction reads it, no reader shows it, so the field counts as a valued field no widget shows. pdftoppm is
// the oracle: the page draws the same with and without the text exactly where the field counts, or where
// the text is a choice a reader offers when the user opens the list (which never counts).

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "platform/child_process.hpp"
#include "redaction_core/inspect/form_values.hpp"
#include "render_oracle.hpp"
#include "saprel/bounded_load.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace inspect_form_value_text_test {

namespace {

// One page whose field (object 10, its own widget) holds `field` entries, drawn by `appearance` (none: no
// /AP), with a black Square annotation (object 12) after it when `boxed`.
std::string form_pdf(const std::string& field, const std::optional<std::string>& appearance, bool boxed) {
    kivora_testing::PdfBuilder b;
    b.add_object(1,
                 "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] /DA (/Helv 12 Tf 0 g) /DR << "
                 "/Font << /Helv 5 0 R >> >> >> >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(
        3,
        std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [10 0 R") +
            (boxed ? " 12 0 R" : "") + "] >>");
    b.add_stream(4, "<< >>", "");
    b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.add_object(
        10, "<< /Type /Annot /Subtype /Widget /Rect [60 690 260 720] /F 4 /T (name) /DA (/Helv 12 Tf 0 g) " +
                field + (appearance ? " /AP << /N 11 0 R >>" : "") + " >>");
    b.add_stream(
        11, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /Helv 5 0 R >> >> >>",
        appearance ? "/Tx BMC BT /Helv 12 Tf 4 10 Td (" + *appearance + ") Tj ET EMC" : "");
    b.add_object(12, "<< /Type /Annot /Subtype /Square /Rect [60 690 260 720] /F 4 /AP << /N 13 0 R >> >>");
    b.add_stream(13, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] >>", "0 g 0 0 200 30 re f");
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

TEST(InspectFormValueText, FieldTextNoAppearanceDrawsCounts) {
    struct Case {
        const char* name;
        std::string field;   // the field's entries
        std::string without; // the same with the text in question left out
        std::optional<std::string> appearance;
        bool boxed;
        bool counted;
        bool offered = false; // the text is an option a reader offers when the list is opened
    };
    const Case cases[] = {
        {"value of a widget without an appearance under a black box", "/FT /Tx /V (Jane Roe)", "/FT /Tx",
         std::nullopt, true, true},
        {"default value the shown value replaced", "/FT /Tx /V (Shown) /DV (Jane Roe)", "/FT /Tx /V (Shown)",
         "Shown", false, true},
        {"option of a read-only drop-down not shown", "/FT /Ch /Ff 131073 /V (Yes) /Opt [(Yes) (Jane Roe)]",
         "/FT /Ch /Ff 131073 /V (Yes) /Opt [(Yes)]", "Yes", false, true},
        {"option of a read-only list inherited from its parent",
         "/FT /Ch /Parent << /Ff 1 >> /V (Yes) /Opt [(Yes) [(jr) (Jane Roe)]]",
         "/FT /Ch /Parent << /Ff 1 >> /V (Yes) /Opt [(Yes)]", "Yes", false, true},
        {"option of a drop-down equal to the default value it replaced",
         "/FT /Ch /Ff 131072 /V (Yes) /DV (Jane Roe) /Opt [(Yes) (Jane Roe)]",
         "/FT /Ch /Ff 131072 /V (Yes) /Opt [(Yes)]", "Yes", false, true},
        // Controls: text the appearance draws.
        {"value its appearance draws", "/FT /Tx /V (Jane Roe)", "/FT /Tx", "Jane Roe", false, false},
        {"default value the same as the value", "/FT /Tx /V (Jane Roe) /DV (Jane Roe)", "/FT /Tx", "Jane Roe",
         false, false},
        {"options all shown", "/FT /Ch /V (Yes) /Opt [(Yes)]", "/FT /Ch", "Yes", false, false},
        {"drop-down with the choices it offers", "/FT /Ch /Ff 131072 /V (Yes) /Opt [(Yes) (No) (Maybe)]",
         "/FT /Ch /Ff 131072 /V (Yes) /Opt [(Yes)]", "Yes", false, false, true},
        {"list box with choices under export values", "/FT /Ch /V (y) /Opt [[(y) (Yes)] [(n) (No)]]",
         "/FT /Ch /V (y) /Opt [[(y) (Yes)]]", "Yes", false, false, true},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora_form_value_text_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = form_pdf(c.field, c.appearance, c.boxed);
        const auto with = render_oracle::render_gray(pdf, dir);
        const auto without = render_oracle::render_gray(
            form_pdf(c.without, c.counted || c.offered ? c.appearance : std::optional<std::string>(),
                     c.boxed),
            dir);
        ASSERT_TRUE(with && without) << "pdftoppm did not render";
        // A static rendering leaves out the options a reader offers when the user opens the list.
        EXPECT_EQ(with->pixels == without->pixels, c.counted || c.offered) << "the renderer disagrees";
        auto doc = saprel::load_pdf_bounded(pdf);
        ASSERT_TRUE(doc.has_value());
        EXPECT_EQ(redaction_core::inspect::unplaced_valued_field_count(*doc),
                  std::optional<std::uint64_t>(c.counted));
    }
    std::filesystem::remove_all(dir);
}

// The text a program extracts from page 1: pdftotext, or MuPDF's text device.
std::string extracted(const std::string& pdf, const std::filesystem::path& dir, render_oracle::Renderer tool) {
    const std::filesystem::path in = dir / "extract.pdf";
    std::ofstream(in, std::ios::binary) << pdf;
    kivora_platform::ChildOptions options;
    if (tool == render_oracle::Renderer::poppler) {
        options.program = "/usr/bin/pdftotext";
        options.args = {in.string(), "-"};
    } else {
        options.program = "/usr/bin/mutool";
        options.args = {"draw", "-q", "-F", "txt", in.string(), "1"};
    }
    options.time_limit = std::chrono::seconds(60);
    const auto ran = kivora_platform::run_child(options);
    return ran ? std::string(ran->stdout_bytes.begin(), ran->stdout_bytes.end()) : std::string();
}

// A text field (object 10, its own widget, or a kid widget 11 of it) whose widget has no appearance or an
// empty one, on a page drawing `content`, with a Square annotation (12) drawn after it when `cover` says
// what its appearance paints.
struct GeneratedCase {
    const char* name;
    bool need_appearances;
    bool empty_appearance; // else no /AP at all
    std::string widget = "";
    std::string da = "/Helv 12 Tf 0 g";
    std::string content = "";
    std::string cover = "";
    std::string rect = "60 690 260 720";
    bool kid = false;
    std::string square = ""; // the Square's entries in place of its appearance: readers draw it from them
    std::string resources = ""; // the page's
};

std::string generated_form_pdf(const GeneratedCase& c, const std::string& value) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] ") +
                        (c.need_appearances ? "/NeedAppearances true " : "") +
                        "/DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >> >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << " +
                        c.resources + " >> /Annots [") +
                        (c.kid ? "11 0 R" : "10 0 R") + (c.cover.empty() && c.square.empty() ? "" : " 12 0 R") + "] >>");
    b.add_stream(4, "<< >>", c.content);
    b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string widget = "/Type /Annot /Subtype /Widget /Rect [" + c.rect + "] /F 4 " +
                               (c.empty_appearance ? "/AP << /N 13 0 R >> " : "") + c.widget;
    const std::string field = "/FT /Tx /T (name) /V (" + value + ") /DA (" + c.da + ")";
    if (c.kid) {
        b.add_object(10, "<< " + field + " /Kids [11 0 R] >>");
        b.add_object(11, "<< " + widget + " /Parent 10 0 R >>");
    } else {
        b.add_object(10, "<< " + widget + " " + field + " >>");
    }
    b.add_object(12, "<< /Type /Annot /Subtype /Square /Rect [60 690 260 720] /F 4 " +
                         (c.square.empty() ? "/AP << /N 14 0 R >>" : c.square) + " >>");
    b.add_stream(13, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] >>", "/Tx BMC EMC");
    b.add_stream(14, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] >>", c.cover);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// A widget whose appearance readers make themselves draws the field's value: poppler whenever the form asks
// for new appearances (/NeedAppearances) or the widget has none, MuPDF only where it has none (over an
// empty one MuPDF draws nothing and its text device reads nothing either). Such a value counts as shown,
// unless some of it shows as nothing: the widget hidden, too small or off the page, the value in the colour
// of its background or of the page beneath it (annotations draw over the page, so only a page fill of the
// value's own colour hides it), or an annotation drawn after it covering it. Each case renders with and
// without the value; pdftotext reads the values that no renderer shows.
TEST(InspectFormValueText, ValueReadersDrawThemselvesCountsOnlyWhereUnseen) {
    struct Row {
        GeneratedCase c;
        bool counted;
        bool extracted = false; // pdftotext reads the value no renderer shows
    };
    const std::string black_box = "0 g 55 685 210 40 re f";
    // An axial grey shading across the widget, from grey `from` to grey `to`.
    const auto shading = [](const std::string& from, const std::string& to) {
        return "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [55 0 265 0] /Extend [true "
               "true] /Function << /FunctionType 2 /Domain [0 1] /C0 [" +
               from + "] /C1 [" + to + "] /N 1 >> >> >>";
    };
    const Row rows[] = {
        // Shown.
        {{"an empty appearance the form asks readers to make again", true, true}, false},
        {{"no appearance at all", false, false}, false},
        {{"no appearance, the form asking for new ones", true, false}, false},
        {{"a kid widget of its field", true, true, "", "/Helv 12 Tf 0 g", "", "", "60 690 260 720", true}, false},
        {{"a field of several lines", true, true, "/Ff 4096"}, false},
        {{"a comb field", true, true, "/Ff 16777216 /MaxLen 10"}, false},
        {{"an automatic font size", true, true, "", "/Helv 0 Tf 0 g"}, false},
        {{"a white value over a black page fill", true, true, "", "/Helv 12 Tf 1 g", black_box}, false},
        {{"a black value on its own white background over a black page fill", false, false, "/MK << /BG [1] >>",
          "/Helv 12 Tf 0 g", black_box},
         false},
        {{"a white value on its own black background", false, false, "/MK << /BG [0] >>", "/Helv 12 Tf 1 g"},
         false},
        {{"a square filled black at a third of its opacity, drawn from its entries", true, true, "",
          "/Helv 12 Tf 0 g", "", "", "60 690 260 720", false, "/IC [0] /CA 0.35"},
         false},
        {{"a black value over a shading from white to light grey", true, true, "", "/Helv 12 Tf 0 g",
          "q 55 685 210 40 re W n /Sh0 sh Q", "", "60 690 260 720", false, "", shading("1", "0.8")},
         false},
        // Shown nowhere.
        {{"no appearance under a black square drawn after it", false, false, "", "/Helv 12 Tf 0 g", "",
          "0 g 0 0 200 30 re f"},
         true, true},
        {{"an appearance made again under a black square drawn after it", true, true, "", "/Helv 12 Tf 0 g", "",
          "0 g 0 0 200 30 re f"},
         true, true},
        {{"a black value over a black page fill", true, true, "", "/Helv 12 Tf 0 g", black_box}, true, true},
        {{"a black value with no appearance over a black page fill", false, false, "", "/Helv 12 Tf 0 g",
          black_box},
         true, true},
        {{"a value in the colour of its own background", true, true, "/MK << /BG [0 0 1] >>",
          "/Helv 12 Tf 0 0 1 rg"},
         true, true},
        {{"a black value over a black shading", true, true, "", "/Helv 12 Tf 0 g",
          "q 55 685 210 40 re W n /Sh0 sh Q", "", "60 690 260 720", false, "", shading("0", "0")},
         true, true},
        {{"a white value on the white page", true, true, "", "/Helv 12 Tf 1 1 1 rg"}, true, true},
        {{"a white value set through a colour space", true, true, "", "/Helv 12 Tf /DeviceRGB cs 1 1 1 sc"},
         true, true},
        {{"a value in the invisible render mode", true, true, "", "/Helv 12 Tf 3 Tr 0 g"}, true, true},
        {{"an appearance made again under a square filled black, drawn from its entries", true, true, "",
          "/Helv 12 Tf 0 g", "", "", "60 690 260 720", false, "/IC [0] /C [0]"},
         true, true},
        {{"an empty appearance the form does not ask to make again", false, true}, true},
        {{"a hidden widget", true, true, "/F 2"}, true},
        {{"a widget not to be viewed", true, true, "/F 32"}, true},
        {{"a widget of no size", true, true, "", "/Helv 12 Tf 0 g", "", "", "60 690 60 690"}, true},
        {{"a widget off the page", true, true, "", "/Helv 12 Tf 0 g", "", "", "700 690 900 720"}, true},
        {{"a widget too small to show its value", true, true, "", "/Helv 12 Tf 0 g", "", "", "60 690 61 691"},
         true, true},
    };
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivora_form_generated_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    using render_oracle::Renderer;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.c.name);
        const std::string pdf = generated_form_pdf(row.c, "Jane Roe");
        const std::string without = generated_form_pdf(row.c, "");
        for (const Renderer renderer : {Renderer::poppler, Renderer::mupdf}) {
            const auto with_value = render_oracle::render_gray(pdf, dir, 1, renderer);
            const auto no_value = render_oracle::render_gray(without, dir, 1, renderer);
            ASSERT_TRUE(with_value && no_value) << "the renderer did not render";
            const bool drawn = with_value->pixels != no_value->pixels;
            if (renderer == Renderer::poppler) {
                EXPECT_EQ(drawn, !row.counted) << "poppler disagrees";
            } else if (row.counted) {
                EXPECT_FALSE(drawn) << "MuPDF draws the value";
            } else {
                // MuPDF draws the value, or neither draws nor extracts it.
                EXPECT_TRUE(drawn || extracted(pdf, dir, renderer).find("Jane Roe") == std::string::npos)
                    << "MuPDF disagrees";
            }
        }
        if (row.extracted) {
            EXPECT_NE(extracted(pdf, dir, Renderer::poppler).find("Jane Roe"), std::string::npos)
                << "pdftotext does not read the value";
        }
        auto doc = saprel::load_pdf_bounded(pdf);
        ASSERT_TRUE(doc.has_value());
        EXPECT_EQ(redaction_core::inspect::unplaced_valued_field_count(*doc),
                  std::optional<std::uint64_t>(row.counted));
    }
    std::filesystem::remove_all(dir);
}

// A form filled in as users fill forms, made by PyMuPDF: text fields, a drop-down and a list box whose
// choices are offered when they are opened. Nothing counts; the same form with the drop-down made
// read-only counts it (its list never opens, its other choices are shown nowhere).
TEST(InspectFormValueText, OrdinaryFilledFormCountsNothing) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivora-filled-form-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const char* const script = R"py(
import sys, fitz
doc = fitz.open()
page = doc.new_page(width=612, height=792)
page.insert_text((72, 60), "Application form", fontsize=14)
def add(kind, name, rect, **entries):
    w = fitz.Widget()
    w.field_type, w.field_name, w.rect = kind, name, fitz.Rect(*rect)
    for key, value in entries.items():
        setattr(w, key, value)
    page.add_widget(w)
add(fitz.PDF_WIDGET_TYPE_TEXT, "Name", (72, 100, 300, 120), field_value="Jane Roe")
add(fitz.PDF_WIDGET_TYPE_TEXT, "Town", (72, 130, 300, 150), field_value="")
flags = {"field_flags": fitz.PDF_FIELD_IS_READ_ONLY} if sys.argv[2] == "read-only" else {}
add(fitz.PDF_WIDGET_TYPE_COMBOBOX, "Country", (72, 220, 300, 240), choice_values=["Austria", "Belgium", "Chile"],
    field_value="Belgium", **flags)
add(fitz.PDF_WIDGET_TYPE_LISTBOX, "Colour", (72, 250, 300, 300), choice_values=["Red", "Green", "Blue", "Purple"],
    field_value="Green")
doc.save(sys.argv[1])
)py";
    for (const auto& [kind, counted] : {std::pair{"ordinary", 0}, std::pair{"read-only", 1}}) {
        SCOPED_TRACE(kind);
        const std::filesystem::path file = dir / (std::string(kind) + ".pdf");
        kivora_platform::ChildOptions options;
        options.program = "/usr/bin/python3";
        options.args = {"-c", script, file.string(), kind};
        options.time_limit = std::chrono::seconds(60);
        const auto ran = kivora_platform::run_child(options);
        ASSERT_TRUE(ran && ran->end == kivora_platform::ChildEnd::Exited && ran->exit_code == 0)
            << "python3-fitz (scripts/setup.sh) made no form: "
            << (ran ? std::string(ran->stderr_bytes.begin(), ran->stderr_bytes.end()) : "");
        std::ifstream in(file, std::ios::binary);
        auto doc = saprel::load_pdf_bounded(
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        ASSERT_TRUE(doc.has_value());
        EXPECT_EQ(redaction_core::inspect::unplaced_valued_field_count(*doc),
                  std::optional<std::uint64_t>(counted));
    }
    std::filesystem::remove_all(dir);
}

} // namespace

} // namespace inspect_form_value_text_test
