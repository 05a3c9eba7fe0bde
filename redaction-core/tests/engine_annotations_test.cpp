/*
 * Builds small PDFs in memory, selects the annotations that meet two fixed regions and have
 * something to show or tell, removes them and checks what is left. The usual path is load,
 * selection_of, then remove_annotations, which edits the loaded document in place, so a second
 * selection shows what stayed behind. Assertions name objects by the numbers the fixtures give
 * them. The last group saves the edited document, passes it through qpdf and searches the output
 * of outside tools, so its result does not rest on the project's own parser alone.
 */
#include "redaction_core/analysis/annotations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine_hidden_support.hpp"
#include "platform/child_process.hpp"
#include "qpdf_test_support.hpp"
#include "saprel/writer.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_annotations_test {

namespace {

using namespace redaction_core::engine;
using hidden_test::BaseDoc;
using hidden_test::dict_of;
using hidden_test::load;
using hidden_test::Obj;
using redaction_core::content::Rect;
using redaction_core::content::RegionRect;
using saprel::ObjectId;
using saprel::PdfObject;

// Two squares far enough apart for a fixture to aim at one or at neither: coordinates around 150
// fall in the first, around 450 in the second, and 250 to 390 in no region. Moving a square
// changes what the rectangles in the tests below mean.
const std::vector<RegionRect> kRegions = {{0, Rect{100, 100, 200, 200}}, {1, Rect{400, 400, 500, 500}}};
const ObjectId kPage{3, 0};

// Pairs each entry with the page it was found on, the form remove_annotations takes. Entries are
// moved out of the returned vector, which nothing else holds.
std::vector<SelectedAnnotation> selection_of(const saprel::PdfDocument& doc, ObjectId page = kPage) {
    std::vector<SelectedAnnotation> out;
    for (PdfObject& entry : annotations_under_regions(doc, page, kRegions))
        out.push_back({page, std::move(entry)});
    return out;
}

// A removed object keeps its number in the table and turns null, so the tests look for null and
// not for a missing entry. The lookup uses generation 0, as the fixtures do.
bool is_null(const saprel::PdfDocument& doc, std::uint32_t num) {
    return doc.objects.at(ObjectId{num, 0}).is_null();
}

// Selection takes two things at once: a readable /Rect that meets a region, and something to show
// or tell. Most rows vary one of the two and keep the other fixed, so a wrong result points at one
// rule.
TEST(AnnotationSelection, WhatCanShowAndWhereItLies) {
    struct Case {
        const char* what;
        std::string annot; // object 10
        // Further objects that the annotation refers to. Numbers 10 and 20 are taken by the loop
        // below.
        std::vector<Obj> more;
        // Sets the form-wide flag. It matters to widgets: the one valued /Off is selected with it
        // and left without it, while a plain annotation with no appearance stays unselected even
        // when it is set.
        bool need_appearances;
        bool selected;
    };
    // Points at object 20, an empty form that the loop adds to every document. An appearance
    // counts by being there, even when its stream draws nothing.
    const std::string ap = "/AP << /N 20 0 R >> ";
    // In the edge row the corners come in reverse order: [300 300 200 200] covers 200 to 300 and
    // shares just the point (200, 200) with the first region, so corners are put in order and
    // touching counts. A /Rect with three numbers or a name in it selects nothing. For values,
    // /Off, an empty string and null count as none, but a reference that leads nowhere counts as a
    // value, because its content cannot be ruled out. Options count for a choice field and not for
    // a check box.
    const std::vector<Case> cases = {
        {"appearance inside", "<< /Subtype /Square " + ap + "/Rect [150 150 160 160] >>", {}, false, true},
        {"appearance outside", "<< /Subtype /Square " + ap + "/Rect [250 250 260 260] >>", {}, false, false},
        {"second region", "<< /Subtype /Square " + ap + "/Rect [450 450 460 460] >>", {}, false, true},
        {"touching an edge", "<< /Subtype /Square " + ap + "/Rect [300 300 200 200] >>", {}, false, true},
        {"three numbers", "<< /Subtype /Square " + ap + "/Rect [150 150 160] >>", {}, false, false},
        {"a name inside", "<< /Subtype /Square " + ap + "/Rect [150 /X 160 160] >>", {}, false, false},
        {"numbers by reference",
         "<< /Subtype /Square " + ap + "/Rect [11 0 R 11 0 R 160 160] >>",
         {Obj(11, "150")},
         false,
         true},
        {"array by reference",
         "<< /Subtype /Square " + ap + "/Rect 11 0 R >>",
         {Obj(11, "[150 150 160 160]")},
         false,
         true},
        {"plain annotation without appearance",
         "<< /Subtype /Square /Rect [150 150 160 160] >>",
         {},
         true,
         false},
        {"widget valued Off", "<< /Subtype /Widget /V /Off /Rect [150 150 160 160] >>", {}, false, false},
        {"widget valued empty", "<< /Subtype /Widget /V () /Rect [150 150 160 160] >>", {}, false, false},
        {"widget valued null", "<< /Subtype /Widget /V null /Rect [150 150 160 160] >>", {}, false, false},
        {"widget valued Off, NeedAppearances",
         "<< /Subtype /Widget /V /Off /Rect [150 150 160 160] >>",
         {},
         true,
         true},
        {"widget with a value", "<< /Subtype /Widget /V (x) /Rect [150 150 160 160] >>", {}, false, true},
        {"value from the grandparent",
         "<< /Subtype /Widget /Parent 11 0 R /Rect [150 150 160 160] >>",
         {Obj(11, "<< /Parent 12 0 R >>"), Obj(12, "<< /T (f) /V (x) >>")},
         false,
         true},
        {"default value only", "<< /Subtype /Widget /DV (x) /Rect [150 150 160 160] >>", {}, false, true},
        {"default value from the parent",
         "<< /Subtype /Widget /Parent 11 0 R /Rect [150 150 160 160] >>",
         {Obj(11, "<< /T (f) /DV (x) >>")},
         false,
         true},
        {"default value Off", "<< /Subtype /Widget /DV /Off /Rect [150 150 160 160] >>", {}, false, false},
        {"value by unresolvable reference",
         "<< /Subtype /Widget /V 99 0 R /Rect [150 150 160 160] >>",
         {},
         false,
         true},
        // Readers build an appearance from a caption, a colour or a list of options.
        {"button caption",
         "<< /Subtype /Widget /FT /Btn /Ff 65536 /MK << /CA (x) >> /Rect [150 150 160 160] >>",
         {},
         false,
         true},
        {"caption by reference",
         "<< /Subtype /Widget /FT /Btn /MK 11 0 R /Rect [150 150 160 160] >>",
         {Obj(11, "<< /RC (x) >>")},
         false,
         true},
        {"background colour", "<< /Subtype /Widget /MK << /BG [0] >> /Rect [150 150 160 160] >>", {}, false, true},
        {"border colour", "<< /Subtype /Widget /MK << /BC [0 0 0] >> /Rect [150 150 160 160] >>", {}, false, true},
        {"empty caption and colour",
         "<< /Subtype /Widget /MK << /CA () /BG [] /R 90 >> /Rect [150 150 160 160] >>",
         {},
         false,
         false},
        {"list box options",
         "<< /Subtype /Widget /FT /Ch /Opt [(x) (y)] /Rect [150 150 160 160] >>",
         {},
         false,
         true},
        {"options from the parent",
         "<< /Subtype /Widget /Parent 11 0 R /Rect [150 150 160 160] >>",
         {Obj(11, "<< /FT /Ch /T (f) /Opt [[(e) (x)]] >>")},
         false,
         true},
        {"empty options", "<< /Subtype /Widget /FT /Ch /Opt [] /Rect [150 150 160 160] >>", {}, false, false},
        {"check box export values",
         "<< /Subtype /Widget /FT /Btn /Opt [(x)] /Rect [150 150 160 160] >>",
         {},
         false,
         false},
        {"button caption outside", "<< /Subtype /Widget /MK << /CA (x) >> /Rect [250 250 260 260] >>", {}, false, false},
        // Text an annotation carries of its own, drawn or not, goes with it.
        {"watermark contents", "<< /Subtype /Watermark /Contents (x) /Rect [150 150 160 160] >>", {}, false, true},
        {"rich text by reference",
         "<< /Subtype /Screen /RC 11 0 R /Rect [150 150 160 160] >>",
         {Obj(11, "<< >>", "<body>x</body>")},
         false,
         true},
        {"attached file", "<< /Subtype /Link /FS 11 0 R /Rect [150 150 160 160] >>", {Obj(11, "<< >>")}, false, true},
        {"empty widget with contents",
         "<< /Subtype /Widget /FT /Tx /Contents (x) /Rect [150 150 160 160] >>",
         {},
         false,
         true},
        {"empty contents", "<< /Subtype /Watermark /Contents () /RC () /Rect [150 150 160 160] >>", {}, false, false},
        {"contents outside", "<< /Subtype /Watermark /Contents (x) /Rect [250 250 260 260] >>", {}, false, false},
    };
    for (const Case& c : cases) {
        // Puts the row's name into a failure message, since all rows share one assertion.
        SCOPED_TRACE(c.what);
        BaseDoc d;
        d.page_extra = "/Annots [10 0 R]";
        // The field list stays empty, so the flag alone makes the difference and the widget is
        // found through the page, not through the form.
        if (c.need_appearances) d.catalog_extra = "/AcroForm << /Fields [] /NeedAppearances true >>";
        d.objects = c.more;
        d.objects.emplace_back(10, c.annot);
        d.objects.emplace_back(20, "<< /Subtype /Form /BBox [0 0 1 1] >>", "");
        saprel::PdfDocument doc = load(d);
        // The page lists one annotation, so the count can only be one or zero.
        EXPECT_EQ(annotations_under_regions(doc, kPage, kRegions).size(), c.selected ? 1u : 0u);
    }
}

// An annotation whose place cannot be known meets every region (the one overlap rule of the program):
// it is removed rather than kept where a renderer might draw it.
TEST(AnnotationSelection, NanCoordinatesMeetEveryRegion) {
    BaseDoc d;
    d.page_extra = "/Annots [10 0 R]";
    // The empty /AP gives the annotation something to show, and [0 0 0 0] lies outside both
    // regions. Any selection below therefore comes from the coordinates set later.
    d.objects = {Obj(10, "<< /Subtype /Square /AP << >> /Rect [0 0 0 0] >>")};
    saprel::PdfDocument doc = load(d);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Coordinates are replaced after loading because PDF syntax has no way to write NaN.
    auto set_rect = [&](float a, float b, float c, float e) {
        doc.objects.at(ObjectId{10, 0})
            .as_dictionary()
            ->set("Rect", PdfObject(saprel::Array{PdfObject::real(a), PdfObject::real(b), PdfObject::real(c),
                                                  PdfObject::real(e)}));
    };
    // Both regions are met here, yet the annotation must be listed once.
    set_rect(nan, nan, nan, nan);
    EXPECT_EQ(annotations_under_regions(doc, kPage, kRegions).size(), 1u);
    // The horizontal range is unknown and the vertical one is a plain 150 to 160.
    set_rect(nan, 150, nan, 160);
    EXPECT_EQ(annotations_under_regions(doc, kPage, kRegions).size(), 1u);
    // One bad number on each axis: a comparison with NaN is false, so ordering the corners by
    // minimum and maximum could drop it and leave a plausible box.
    set_rect(150, nan, nan, 160);
    EXPECT_EQ(annotations_under_regions(doc, kPage, kRegions).size(), 1u);
}

// A radio group (12) with two widgets (10, 11) under the region, a text field (13) elsewhere and a square
// (20) elsewhere.
BaseDoc radio_doc(const std::string& form_extra = "") {
    BaseDoc d;
    // Field 12 also stands in the calculation order /CO, a second list that removal has to clean.
    // form_extra goes inside the form dictionary, so a test can add a key there without rebuilding
    // the rest.
    d.catalog_extra = "/AcroForm << /Fields [12 0 R 13 0 R] /CO [12 0 R] " + form_extra + " >>";
    d.page_extra = "/Annots [10 0 R 11 0 R 13 0 R 20 0 R]";
    // Widget 10 has appearances for both its states, and stream 14 holds the text that must go.
    // Widget 11 has no appearance and is selected through the value /A on its parent 12. Objects
    // 13 and 20 start at 300, outside both regions, and must survive.
    d.objects = {
        Obj(10, "<< /Type /Annot /Subtype /Widget /Parent 12 0 R /Rect [150 150 160 160] /AS /A /AP << /N "
                "<< /A 14 0 R /Off 15 0 R >> >> >>"),
        Obj(11, "<< /Type /Annot /Subtype /Widget /Parent 12 0 R /Rect [170 150 180 160] /AS /Off >>"),
        Obj(12, "<< /FT /Btn /T (choice) /Ff 49152 /V /A /Kids [10 0 R 11 0 R] >>"),
        Obj(13, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (keep) /V (Keep field value) /Rect [300 300 350 "
                "320] >>"),
        Obj(14, "<< /Subtype /Form /BBox [0 0 10 10] >>", "BT (Jonathan Quarrington) Tj ET"),
        Obj(15, "<< /Subtype /Form /BBox [0 0 10 10] >>", ""),
        Obj(16, "<< /Subtype /Form /BBox [0 0 10 10] >>", "0 0 10 10 re S"),
        Obj(20, "<< /Type /Annot /Subtype /Square /Rect [300 300 310 310] /AP << /N 16 0 R >> >>")};
    return d;
}

TEST(AnnotationRemoval, WidgetTakesItsWholeFieldWithIt) {
    saprel::PdfDocument doc = load(radio_doc());
    std::vector<SelectedAnnotation> selected = selection_of(doc);
    // Both widgets must be selected, or the counts below would prove nothing.
    ASSERT_EQ(selected.size(), 2u);
    AnnotationRemoval r = remove_annotations(doc, selected);
    // Widgets and fields are counted apart: two widgets share the one field 12.
    EXPECT_EQ(r.annotations_removed, 2u);
    EXPECT_EQ(r.fields_removed, 1u);
    EXPECT_FALSE(r.still_reachable);
    // The parent field goes as well, since it holds the value the widgets showed.
    for (std::uint32_t n : {10u, 11u, 12u})
        EXPECT_TRUE(is_null(doc, n)) << n;
    EXPECT_FALSE(is_null(doc, 13));
    const saprel::Dictionary* form = dict_of(doc, 1).find("AcroForm")->as_dictionary();
    // Whole arrays are compared, so a leftover null or a reference to a removed object fails too.
    // /Fields keeps 13, and /CO stays in place as an empty array.
    EXPECT_EQ(*form->find("Fields"), PdfObject(saprel::Array{PdfObject::reference(13)}));
    EXPECT_EQ(*form->find("CO"), PdfObject(saprel::Array{}));
    // The survivors keep their order on the page.
    EXPECT_EQ(*dict_of(doc, 3).find("Annots"),
              PdfObject(saprel::Array{PdfObject::reference(13), PdfObject::reference(20)}));
    EXPECT_TRUE(selection_of(doc).empty());
}

TEST(AnnotationRemoval, XfaLeavesWidgetsAndTheSecondSelectionFindsThem) {
    // radio_doc supplies no object 30, so the presence of the /XFA key is what holds removal back,
    // not anything the form data says.
    saprel::PdfDocument doc = load(radio_doc("/XFA 30 0 R"));
    AnnotationRemoval r = remove_annotations(doc, selection_of(doc));
    // Nothing is removed and no error is raised. A caller learns that content is still under the
    // region by selecting again, as the last line does.
    EXPECT_EQ(r.annotations_removed, 0u);
    EXPECT_EQ(r.fields_removed, 0u);
    EXPECT_FALSE(is_null(doc, 10));
    EXPECT_EQ(selection_of(doc).size(), 2u);
}

TEST(AnnotationRemoval, InlineEntriesAndBrokenFieldTrees) {
    BaseDoc d;
    // The first two entries are dictionaries written straight into the array. They have no object
    // number, so they cannot be turned null and have to be dealt with in the array itself.
    d.page_extra =
        "/Annots [<< /Subtype /Square /Rect [150 150 160 160] /AP << >> >> << /Subtype /Widget /FT /Tx /V "
        "(x) /Rect [150 150 160 160] >> 10 0 R]";
    // Object 10 names 11 as its parent and 11 names 10, so a walk up the field tree would never
    // end without a check for loops.
    d.objects = {Obj(10, "<< /Subtype /Widget /V (loop) /Parent 11 0 R /Rect [150 150 160 160] >>"),
                 Obj(11, "<< /T (a) /Parent 10 0 R >>")};
    saprel::PdfDocument doc = load(d);
    std::vector<SelectedAnnotation> selected = selection_of(doc);
    // Selection takes all three, the looping field included; it is removal that holds back on two
    // of them.
    ASSERT_EQ(selected.size(), 3u);
    AnnotationRemoval r = remove_annotations(doc, selected);
    EXPECT_EQ(r.annotations_removed, 1u); // the square; the inline widget and the looping field stay
    const saprel::Array* annots = dict_of(doc, 3).find("Annots")->as_array();
    ASSERT_EQ(annots->size(), 2u);
    // The first survivor is a direct dictionary, which shows that the inline widget kept its place
    // ahead of the reference to 10.
    EXPECT_NE((*annots)[0].as_dictionary(), nullptr);
    EXPECT_FALSE(is_null(doc, 10));
}

TEST(AnnotationRemoval, EmptiedArraysFollowTheirShape) {
    BaseDoc d;
    // Here /Annots is a reference to an array object, in the second half an array inside the page.
    d.page_extra = "/Annots 30 0 R";
    d.objects = {Obj(30, "[10 0 R]"), Obj(10, "<< /Subtype /Square /Rect [150 150 160 160] /AP << >> >>")};
    saprel::PdfDocument doc = load(d);
    remove_annotations(doc, selection_of(doc));
    // The page still points at object 30, so the object stays as an empty array.
    EXPECT_EQ(doc.objects.at(ObjectId{30, 0}), PdfObject(saprel::Array{}));

    BaseDoc inline_doc;
    inline_doc.page_extra = "/Annots [10 0 R]";
    inline_doc.objects = {Obj(10, "<< /Subtype /Square /Rect [150 150 160 160] /AP << >> >>")};
    saprel::PdfDocument doc2 = load(inline_doc);
    EXPECT_EQ(remove_annotations(doc2, selection_of(doc2)).annotations_removed, 1u);
    // An array written into the page leaves no reference behind, so the key itself is dropped.
    EXPECT_FALSE(dict_of(doc2, 3).contains("Annots"));
}

// After removal, still_reachable tells whether something that belonged to the removed annotations
// can still be reached from the rest of the document. In each case the annotation goes, and a
// second path to one of its parts decides the answer.
TEST(AnnotationRemoval, ReachabilityProof) {
    struct Case {
        const char* what;
        BaseDoc doc;
        bool still_reachable;
    };
    std::vector<Case> cases;
    {
        // Popup 11 belongs to annotation 10 on page 3, but page 40 lists it as well. Selection
        // looks at page 3 alone, so the popup stays reachable through the other page.
        BaseDoc d;
        d.kids = "[3 0 R 40 0 R]";
        d.page_count = 2;
        d.page_extra = "/Annots [10 0 R]";
        d.objects = {Obj(10, "<< /Subtype /Square /Rect [150 150 160 160] /AP << >> /Popup 11 0 R >>"),
                     Obj(11, "<< /Subtype /Popup /Parent 10 0 R /Rect [0 0 1 1] >>"),
                     Obj(40, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots [11 0 R] >>")};
        cases.push_back({"popup on another page", d, true});
    }
    {
        // The field's value is a string object of its own, and the catalog refers to it too.
        // Removing field 10 does not cut that second path.
        BaseDoc d;
        d.page_extra = "/Annots [10 0 R]";
        d.catalog_extra = "/Other [11 0 R]";
        d.objects = {Obj(10, "<< /Subtype /Widget /FT /Tx /T (f) /V 11 0 R /Rect [150 150 160 160] >>"),
                     Obj(11, "(Jonathan Quarrington)")};
        cases.push_back({"shared value string", d, true});
    }
    // The appearance of widget 10 uses font 15, which the catalog also refers to. Object 18 is in
    // both documents, but the font leads to it only when font_extra says so, which makes that link
    // the one difference between the two cases.
    auto font_case = [](const std::string& font_extra) {
        BaseDoc d;
        d.page_extra = "/Annots [10 0 R]";
        d.catalog_extra = "/Shared 15 0 R";
        d.objects = {
            Obj(10,
                "<< /Subtype /Widget /FT /Tx /T (f) /V (x) /Rect [150 150 160 160] /AP << /N 14 0 R >> >>"),
            Obj(14, "<< /Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /F 15 0 R >> >> >>", "BT ET"),
            Obj(15, "<< /Type /Font /Subtype /TrueType /BaseFont /X /FontDescriptor 16 0 R " + font_extra +
                        " >>"),
            Obj(16, "<< /Type /FontDescriptor /FontName /X /FontFile2 17 0 R >>"),
            Obj(17, "<< >>", "font program"),
            Obj(18, "<< >>", "/CIDInit /ProcSet findresource begin end")};
        return d;
    };
    // A shared font with its descriptor and font program is not taken as a leftover of the
    // annotation.
    cases.push_back({"shared font program", font_case(""), false});
    // With a ToUnicode map on the same font the answer turns to true: the map relates character
    // codes to text.
    cases.push_back({"shared ToUnicode", font_case("/ToUnicode 18 0 R"), true});
    {
        BaseDoc d = radio_doc();
        // The form dictionary in this string is already closed, so the added key lands in the
        // catalog and keeps stream 14 reachable.
        d.catalog_extra += " /Shared 14 0 R";
        cases.push_back({"shared appearance stream", d, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        saprel::PdfDocument doc = load(c.doc);
        std::vector<SelectedAnnotation> selected = selection_of(doc);
        // Without this, a case expecting false would pass when nothing had been selected.
        ASSERT_FALSE(selected.empty());
        EXPECT_EQ(remove_annotations(doc, selected).still_reachable, c.still_reachable);
    }
}

TEST(FieldValueNote, CountsValuedFieldsWithoutWidget) {
    // A document with no form fields gives no note at all, not a note that counts zero.
    EXPECT_TRUE(collect_annotation_and_field_ids(load(BaseDoc{})).empty());
    BaseDoc d = radio_doc();
    // Fields 12 and 13 have values too, but 12 has its widgets as kids and 13 is itself a widget.
    // Field 30 has no rectangle anywhere, so it is the one counted.
    d.catalog_extra = "/AcroForm << /Fields [12 0 R 13 0 R 30 0 R] >>";
    d.objects.emplace_back(30, "<< /FT /Tx /T (hidden) /V (secret) >>");
    const std::vector<std::string> notes = collect_annotation_and_field_ids(load(d));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0],
              "1 form-field value(s) exist that are not geometrically testable against redaction regions; "
              "document-wide recoverability is out of this verification's scope");
}

TEST(FieldValueNote, SelfListingKidsStayWithinTheStackLimit) {
    // Every visit of field 30 pushes its 100 kids (itself again); only 65,536 elements are ever taken.
    std::string kids;
    // A visit takes one element off the stack and puts a hundred back, so the stack never runs
    // empty and the walk ends by its limit alone.
    for (int i = 0; i < 100; ++i)
        kids += "30 0 R ";
    BaseDoc d;
    d.catalog_extra = "/AcroForm << /Fields [30 0 R] >>";
    d.objects = {Obj(30, "<< /FT /Tx /T (loop) /V (v) /Kids [" + kids + "] >>")};
    const std::vector<std::string> notes = collect_annotation_and_field_ids(load(d));
    ASSERT_EQ(notes.size(), 1u);
    // Field 30 is counted again on each visit, so the count equals the limit. The space in the
    // compared text matters: without it a longer number with the same first digits would pass.
    EXPECT_EQ(notes[0].substr(0, 6), "65536 ");
}

class AnnotationOracle : public qpdf_test::QpdfFixture {
protected:
    // The document saved and written again by qpdf's final write, as the pipeline does: the output's path,
    // or empty when either step failed.
    std::string final_write(saprel::PdfDocument& doc) {
        saprel::Bytes out;
        // Failure is reported as an empty path, so callers assert that the path is not empty
        // before they search the output for missing text.
        if (!saprel::save_document(doc, out).has_value()) return {};
        write_file("edited.pdf", std::string(out.begin(), out.end()));
        if (!redaction_core::qpdf::qpdf_final_write({}, dir_ / "edited.pdf", dir_ / "final.pdf", "1.7")) return {};
        return (dir_ / "final.pdf").string();
    }
};

TEST_F(AnnotationOracle, FieldsUnderTheRegionLeaveTheFileOthersStay) {
    BaseDoc d = radio_doc();
    // This replaces the form of radio_doc, so /CO is gone and the choice field 21 is listed.
    d.catalog_extra = "/AcroForm << /Fields [12 0 R 13 0 R 21 0 R] /DA (/Helv 0 Tf 0 g) >>";
    d.page_extra = "/Annots [10 0 R 11 0 R 13 0 R 20 0 R 21 0 R 22 0 R]";
    d.objects.emplace_back(
        21, "<< /Type /Annot /Subtype /Widget /FT /Ch /T (pick) /Opt [(Jonathan Quarrington) (Other)] "
            "/V (Jonathan Quarrington) /Rect [110 110 190 130] >>");
    // The free text annotation holds the name twice, in /Contents and in its appearance stream 23,
    // and both copies have to go.
    d.objects.emplace_back(
        22, "<< /Type /Annot /Subtype /FreeText /Rect [120 120 190 190] /DA (/Helv 9 Tf) /Contents "
            "(Jonathan Quarrington) /AP << /N 23 0 R >> >>");
    d.objects.emplace_back(23, "<< /Subtype /Form /BBox [0 0 70 70] >>", "BT (Jonathan Quarrington) Tj ET");
    const std::string input = hidden_test::pdf_of(d);
    write_file("input.pdf", input);
    // Shows that the name can be found in the input with the same qpdf options. Otherwise its
    // absence later could come from a search that never works.
    ASSERT_NE(hidden_test::run_tool("qpdf",
                                    {"--qdf", "--object-streams=disable", (dir_ / "input.pdf").string(), "-"})
                  .find("Jonathan Quarrington"),
              std::string::npos);

    saprel::PdfDocument doc = load(input);
    std::vector<SelectedAnnotation> selected = selection_of(doc);
    // Objects 10, 11, 21 and 22; 13 and 20 lie outside.
    EXPECT_EQ(selected.size(), 4u);
    AnnotationRemoval r = remove_annotations(doc, selected);
    EXPECT_FALSE(r.still_reachable);
    const std::string path = final_write(doc);
    ASSERT_FALSE(path.empty());
    // Three views joined into one text: the file with its streams uncompressed, its objects as
    // JSON, and the text that a reader extracts. A single search then covers strings, streams and
    // drawn text.
    const std::string view = hidden_test::run_tool("qpdf", {"--qdf", "--object-streams=disable", path, "-"}) +
                             hidden_test::run_tool("qpdf", {"--json", path}) +
                             hidden_test::run_tool("pdftotext", {path, "-"});
    EXPECT_EQ(view.find("Jonathan Quarrington"), std::string::npos);
    // One survivor is the value of field 13, the other is page text that no object added here
    // contains, so removal must leave both the other fields and the page content alone.
    EXPECT_NE(view.find("Keep field value"), std::string::npos);
    EXPECT_NE(view.find("Keep this text"), std::string::npos);
}

// Widgets without an appearance stream that readers still draw: a push button's caption (MuPDF draws it
// alone; with /DA and a background both do) and a list box's options (Poppler draws them).
TEST_F(AnnotationOracle, WidgetsReadersDrawWithoutAppearanceLeaveTheFile) {
    BaseDoc d;
    d.catalog_extra = "/AcroForm << /Fields [10 0 R 11 0 R 12 0 R] /DA (/Helv 0 Tf 0 g) >>";
    d.page_extra = "/Annots [10 0 R 11 0 R 12 0 R]";
    // Widgets 10 and 11 lie in the first region. Widget 12 is also a push button with a caption
    // but starts at 300, so it shows that position decides and not the kind of widget.
    d.objects = {
        Obj(10, "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (b) /Rect [110 110 190 130] "
                "/MK << /CA (Quarrington) >> >>"),
        Obj(11, "<< /Type /Annot /Subtype /Widget /FT /Ch /T (l) /Rect [105 140 195 190] /DA (/Helv 10 Tf 0 g) "
                "/Opt [(Jonathan) (Other)] >>"),
        Obj(12, "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (k) /Rect [300 300 390 320] "
                "/DA (/Helv 10 Tf 0 g) /MK << /CA (Keepcaption) /BG [1] >> >>"),
    };
    const std::string input = hidden_test::pdf_of(d);
    write_file("input.pdf", input);
    const std::string in_path = (dir_ / "input.pdf").string();
    // The output of two readers is joined because they do not draw the same widgets; text counts
    // as drawn when either shows it.
    const auto drawn = [](const std::string& path) {
        return hidden_test::run_tool("mutool", {"draw", "-F", "txt", "-o", "-", path}) +
               hidden_test::run_tool("pdftotext", {path, "-"});
    };
    const std::string before = drawn(in_path);
    // All three texts must be visible at first, or their later absence would say nothing about
    // removal.
    ASSERT_NE(before.find("Quarrington"), std::string::npos);
    ASSERT_NE(before.find("Jonathan"), std::string::npos);
    ASSERT_NE(before.find("Keepcaption"), std::string::npos);

    saprel::PdfDocument doc = load(input);
    AnnotationRemoval r = remove_annotations(doc, selection_of(doc));
    EXPECT_EQ(r.annotations_removed, 2u);
    EXPECT_FALSE(r.still_reachable);
    const std::string path = final_write(doc);
    ASSERT_FALSE(path.empty());
    // Adds qpdf's view of the file, so text that is no longer drawn but still stored is found as
    // well.
    const std::string after =
        drawn(path) + hidden_test::run_tool("qpdf", {"--qdf", "--object-streams=disable", path, "-"});
    EXPECT_EQ(after.find("Quarrington"), std::string::npos);
    EXPECT_EQ(after.find("Jonathan"), std::string::npos);
    EXPECT_NE(after.find("Keepcaption"), std::string::npos);
}

TEST_F(AnnotationOracle, TextCarriedWithoutAnAppearanceLeavesTheFile) {
    // No reader draws these; their text is still in the file for anyone to read.
    BaseDoc d;
    d.page_extra = "/Annots [10 0 R 11 0 R 12 0 R]";
    // Annotation 10 holds its text directly, while 11 reaches it through stream 13. Removing the
    // annotation is not enough there: the stream's text must be missing from the output too.
    d.objects = {
        Obj(10, "<< /Type /Annot /Subtype /Watermark /Rect [110 110 190 130] /Contents (Quarrington) >>"),
        Obj(11, "<< /Type /Annot /Subtype /Screen /Rect [105 140 195 190] /RC 13 0 R >>"),
        Obj(12, "<< /Type /Annot /Subtype /Watermark /Rect [300 300 390 320] /Contents (Keepnote) >>"),
        Obj(13, "<< >>", "<body>Jonathan</body>"),
    };
    saprel::PdfDocument doc = load(hidden_test::pdf_of(d));
    AnnotationRemoval r = remove_annotations(doc, selection_of(doc));
    EXPECT_EQ(r.annotations_removed, 2u);
    const std::string path = final_write(doc);
    ASSERT_FALSE(path.empty());
    // Reader output would be empty of these texts from the start, so the uncompressed file is the
    // view that can show a leftover.
    const std::string after = hidden_test::run_tool("qpdf", {"--qdf", "--object-streams=disable", path, "-"});
    EXPECT_EQ(after.find("Quarrington"), std::string::npos);
    EXPECT_EQ(after.find("Jonathan"), std::string::npos);
    EXPECT_NE(after.find("Keepnote"), std::string::npos);
}

} // namespace

} // namespace engine_annotations_test
