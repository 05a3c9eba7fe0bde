// Page verification with annotations: appearance streams fitted to /Rect, coarse findings for what
// geometry cannot inspect, and failures when there is no /Rect to scope them to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geom_trace_support.hpp"
#include "redaction_core/inspect/page_geometry.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace geom_annotation_test {

namespace {

using namespace redaction_core::inspect;
using geom_test::error_text;
using geom_test::trace_pdf;
using paint_test::object;
using paint_test::stream;

// The tests compare whole messages, so a change of wording in the verifier has to be repeated in
// these constants.
constexpr const char* kF1 = "field value present; Rect-based check only (no /AP to interpret)";
// Expected beside the marks traced from a widget's appearance, not in their place: the
// shared-appearance test finds it right after the appearance's own fill.
constexpr const char* kF2 = "field carries a /V or /DV value alongside a baked /AP appearance stream — the "
                            "appearance's rendered geometry does not, by itself, prove the value is not "
                            "recoverable: the value stays in the file, drawn or not";
// One message covers all three keys, so the cases below for /Contents and /FS both expect it.
constexpr const char* kA3 =
    "annotation carries a non-appearance recoverable payload (/Contents, /RC or /FS) this "
    "verifier cannot content-inspect";

// A page whose content is one 1x1 fill, with annotation object 5 (and more objects), NeedAppearances as
// given.
geom_test::Traced annotated(const std::string& annot, const std::vector<paint_test::ExtraObject>& more = {},
                            const char* need = nullptr, const std::string& annots = "[5 0 R]") {
    // The annotation has to be object 5 to match the default /Annots array. Objects 1 to 4 are the
    // catalog, page tree, page and content, so entries in `more` are numbered from 6.
    std::vector<paint_test::ExtraObject> extra = {object(5, annot)};
    extra.insert(extra.end(), more.begin(), more.end());
    // A null `need` leaves out /AcroForm altogether, which is a different case from a form that
    // says /NeedAppearances false.
    const std::string catalog =
        need ? std::string("/AcroForm << /Fields [] /NeedAppearances ") + need + " >>" : "";
    // The page keeps a working /F1 in its own resources. The appearance test below relies on this
    // to show that an appearance cannot borrow the page's font.
    return trace_pdf(geom_test::page_pdf_with_catalog("0 0 1 1 re f", geom_test::kHelvetica, extra,
                                                      "/Annots " + annots, catalog));
}

// One mark expected from an annotation, compared by class and exact text; boxes are checked
// separately where they matter.
struct Expect {
    MarkClass mark_class;
    std::string message;
};

// Compares everything after the page's own fill, in order, so an empty `want` says that the
// annotation adds no mark. The ASSERT macros leave this helper but not the calling test, which
// goes on to its next case.
void expect_findings(const geom_test::Traced& t, const std::vector<Expect>& want) {
    ASSERT_TRUE(t) << error_text(t);
    // The count is settled before the loop, which indexes one past each entry of `want` and would
    // otherwise run off a shorter result.
    ASSERT_EQ(t->size(), want.size() + 1); // the page content's own fill first
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*t)[i + 1].mark_class, want[i].mark_class);
        EXPECT_EQ((*t)[i + 1].message, want[i].message);
    }
}

// Covers annotations without /AP. Each kind of content gives a coarse mark over /Rect if there is
// one, and fails the whole page if there is none, because a finding without a place could not be
// tied to any region.
TEST(GeomAnnotations, FieldValuesAndPayloads) {
    const std::string widget = "/Type /Annot /Subtype /Widget /FT /Tx /Rect [10 20 110 40] ";
    expect_findings(annotated("<< " + widget + "/V (secret) >>"), {{MarkClass::FieldValue, kF1}});
    // An empty value gives nothing by itself, but the same widget is reported once
    // /NeedAppearances is true. With a non-empty value the finding comes whether that flag is
    // absent or false.
    expect_findings(annotated("<< " + widget + "/V () >>"), {});
    expect_findings(annotated("<< " + widget + "/V () >>", {}, "true"), {{MarkClass::FieldValue, kF1}});
    expect_findings(annotated("<< " + widget + "/V (x) >>", {}, "false"), {{MarkClass::FieldValue, kF1}});
    // The value's finding covers the /Rect, normalised.
    const auto flipped = annotated("<< /Subtype /Widget /Rect [110 40 10 20] /DV (x) >>");
    ASSERT_TRUE(flipped);
    // The corners are given as upper right then lower left, so [110 40 10 20] must come back as
    // 10, 20, 110, 40. The fill is the first mark, which makes the last one the annotation's.
    EXPECT_EQ(flipped->back().bbox, (redaction_core::content::Rect{10, 20, 110, 40}));
    EXPECT_EQ(
        error_text(annotated("<< /Subtype /Widget /V (x) >>")),
        "malformed geometry (field carries a /V or /DV value, has no /AP to interpret, and has no usable "
        "/Rect to scope a coarse fallback to)");
    // Without /AP and a value, readers still draw a caption, a colour or a list box's options.
    constexpr const char* kDrawn =
        "widget has no /AP, and readers draw its /MK caption or colours or its /Opt options; Rect-based check "
        "only";
    expect_findings(annotated("<< " + widget + "/MK << /CA (name) >> >>"), {{MarkClass::AnnotationFallback, kDrawn}});
    expect_findings(annotated("<< /Subtype /Widget /FT /Ch /Opt [(name)] /Rect [0 0 5 5] >>"),
                    {{MarkClass::AnnotationFallback, kDrawn}});
    // A rotation and an empty colour array give readers nothing to draw, so having an /MK
    // dictionary is not enough for a finding.
    expect_findings(annotated("<< " + widget + "/MK << /R 90 /BG [] >> >>"), {});
    // A /BC array with one component does count as a colour, and without /Rect it fails the page
    // just as a value does.
    EXPECT_EQ(error_text(annotated("<< /Subtype /Widget /MK << /BC [0] >> >>")),
              "malformed geometry (widget has no /AP, readers draw its /MK caption or colours or its /Opt options, "
              "and it has no usable /Rect to scope a coarse fallback to)");
    expect_findings(annotated("<< /Subtype /Text /Rect [0 0 5 5] /Contents (note) >>"),
                    {{MarkClass::AnnotationFallback, kA3}});
    expect_findings(annotated("<< /Subtype /Text /Rect [0 0 5 5] /Contents () >>"), {});
    // The reference leads to a null object and the finding is still expected: the test asks for no
    // readable file behind /FS.
    expect_findings(
        annotated("<< /Subtype /FileAttachment /Rect [0 0 5 5] /FS 6 0 R >>", {object(6, "null")}),
        {{MarkClass::AnnotationFallback, kA3}});
    // A /Rect of three numbers is treated like a missing one.
    EXPECT_EQ(
        error_text(annotated("<< /Subtype /Text /Rect [0 0 5] /RC (rich) >>")),
        "malformed geometry (annotation carries a non-appearance recoverable payload (/Contents, /RC or /FS) "
        "and has no usable /Rect to scope a coarse fallback to)");
}

// An appearance is traced like page content, after its /BBox has been mapped onto the annotation's
// /Rect.
TEST(GeomAnnotations, AppearanceStreamsAreFittedToRect) {
    const auto ap = stream(6, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] >>", "0 0 100 50 re f");
    const auto t = annotated("<< /Subtype /Square /Rect [200 300 250 325] /AP << /N 6 0 R >> >>", {ap});
    ASSERT_TRUE(t) << error_text(t);
    ASSERT_EQ(t->size(), 2u);
    // The 100 by 50 box goes into a 50 by 25 rectangle, a scale of 0.5 on both axes, and then
    // moves by 200, 300. The corner 100, 50 therefore lands on 250, 325.
    EXPECT_EQ((*t)[1].bbox, (redaction_core::content::Rect{200, 300, 250, 325}));
    EXPECT_EQ((*t)[1].message, "annotation appearance: f @op 1");
    // Two annotations sharing one appearance are both traced; a widget under NeedAppearances adds F2.
    const auto shared =
        annotated("<< /Subtype /Widget /FT /Tx /Rect [0 0 10 10] /AP << /N 6 0 R >> >>",
                  {ap, object(7, "<< /Subtype /Square /Rect [0 0 20 20] /AP << /N 6 0 R /D 6 0 R >> >>")},
                  "true", "[5 0 R 7 0 R]");
    ASSERT_TRUE(shared) << error_text(shared);
    // The five marks are the page fill, the widget's appearance, its F2 finding, and the square's
    // /N and /D, each traced although both name object 6.
    ASSERT_EQ(shared->size(), 5u);
    EXPECT_EQ((*shared)[1].mark_class, MarkClass::PaintedPath);
    // This widget has neither /V nor /DV, so the finding here comes from /NeedAppearances true.
    EXPECT_EQ((*shared)[2].message, kF2);
    // The axes scale independently: 100 by 50 fills 20 by 20 with factors 0.2 and 0.4.
    EXPECT_EQ((*shared)[3].bbox, (redaction_core::content::Rect{0, 0, 20, 20}));
    EXPECT_EQ((*shared)[4].bbox, (redaction_core::content::Rect{0, 0, 20, 20}));
    // Appearance streams do not inherit page resources: its text names no font it holds, so it is a finding.
    const auto text_ap =
        annotated("<< /Subtype /FreeText /Rect [0 0 10 10] /AP << /N 6 0 R >> >>",
                  {stream(6, "<< /Subtype /Form /BBox [0 0 10 10] >>", "BT /F1 5 Tf (a) Tj ET")});
    expect_findings(text_ap,
                    {{MarkClass::AnnotationFallback,
                      "annotation appearance stream could not be safely interpreted (malformed geometry (Tj "
                      "shown with an unresolved/undefined font (op 2))); Rect-based coarse fallback"}});
}

// Decides between a finding and a failure for appearances that cannot be read. A usable /Rect
// turns most of these into a coarse finding; a reference cycle fails the page even with one.
TEST(GeomAnnotations, UninterpretableAppearancesBecomeFindingsOrFailures) {
    const std::string rect = "/Rect [0 0 10 10] ";
    // Each row fills exactly one of `finding` and `failure`.
    struct Case {
        std::string annot;
        std::vector<paint_test::ExtraObject> more;
        std::string finding; // empty: the page fails with `failure`
        std::string failure;
    };
    // Object 9 does not exist, which makes the first two rows dangling references. In the row with
    // `sh` and no /Rect, the inner error names the missing /Rect and not the operator, since the
    // fit to /Rect is needed before the stream can be traced. In the last row the state dictionary
    // lists itself as its /On state, which is the cycle.
    const std::vector<Case> cases = {
        {"<< /Subtype /Square " + rect + "/AP << /N 9 0 R >> >>",
         {},
         "/AP entry could not be resolved to a stream or state dictionary (dangling reference or malformed "
         "entry)",
         ""},
        {"<< /Subtype /Square /AP << /N 9 0 R >> >>",
         {},
         "",
         "malformed geometry (/AP entry could not be resolved and annotation has no usable /Rect to scope a "
         "coarse "
         "fallback to)"},
        {"<< /Subtype /Square " + rect + "/AP << /N 6 0 R >> >>",
         {stream(6, "<< /Subtype /Form /BBox [0 0 0 10] >>", "0 0 1 1 re f")},
         "annotation appearance stream could not be safely interpreted (malformed geometry (appearance BBox "
         "is "
         "degenerate (zero width/height after /Matrix))); Rect-based coarse fallback",
         ""},
        {"<< /Subtype /Square " + rect + "/AP << /N 6 0 R >> >>",
         {stream(6, "<< /Subtype /Form /BBox [0 0 10 10] >>", "sh")},
         "annotation appearance stream could not be safely interpreted (tiling/shading pattern via 'sh' is "
         "not "
         "interpreted); Rect-based coarse fallback",
         ""},
        {"<< /Subtype /Square /AP << /N 6 0 R >> >>",
         {stream(6, "<< /Subtype /Form /BBox [0 0 10 10] >>", "sh")},
         "",
         "malformed geometry (annotation appearance stream could not be interpreted (malformed geometry "
         "(annotation "
         "has an /AP but no usable /Rect)) and has no usable /Rect to scope a coarse fallback to)"},
        {"<< /Subtype /Square " + rect + "/AP 7 >>", {}, "annotation /AP is present but malformed", ""},
        {"<< /Subtype /Square " + rect + "/AP << /X 1 >> >>",
         {},
         "annotation /AP dictionary is present but has none of /N, /R, /D",
         ""},
        {"<< /Subtype /Square " + rect + "/AP << /N << >> >> >>",
         {},
         "annotation appearance state dictionary is empty (no sub-states)",
         ""},
        {"<< /Subtype /Widget " + rect + "/AP << /N 6 0 R >> >>",
         {object(6, "<< /On 6 0 R >>")},
         "",
         "Form XObject (6, 0) recurses into itself"},
    };
    for (const Case& c : cases) {
        // Names the annotation in any failure, as all rows share the same assertions.
        SCOPED_TRACE(c.annot);
        const auto t = annotated(c.annot, c.more);
        if (c.finding.empty()) {
            EXPECT_EQ(error_text(t), c.failure);
        } else {
            expect_findings(t, {{MarkClass::AnnotationFallback, c.finding}});
        }
    }
    // A broken /Annots fails the page, because the annotations it should list cannot be
    // enumerated. An empty array is valid and leaves the page fill alone, even though object 5 is
    // still in the file.
    EXPECT_EQ(error_text(annotated("<< >>", {}, nullptr, "5")),
              "malformed geometry (/Annots is present but not a resolvable array)");
    EXPECT_EQ(error_text(annotated("<< >>", {}, nullptr, "[42]")),
              "malformed geometry (/Annots entry does not resolve to a dictionary)");
    expect_findings(annotated("<< >>", {}, nullptr, "[]"), {});
}

} // namespace

} // namespace geom_annotation_test
