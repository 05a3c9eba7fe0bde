/*
 * Redacts form XObject 20 of small one-page PDFs through redact_form_at_page and checks for one of
 * three outcomes: a rewritten copy, no change, or a refusal with its reason. doc_with builds the
 * document, run redacts the form with a new FormContext, and content_of reads decoded content
 * back. The result has two layers: the outer is false on refusal, the inner is empty when no copy
 * was needed. The call may change both document and context, so values to compare against are read
 * before run.
 */
#include "redaction_core/engine/form_redaction.hpp"

#include <gtest/gtest.h>

#include "image_test_support.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "saprel/decode_bounded.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace form_redaction_test {

namespace {

using namespace redaction_core::engine;
using redaction_core::content::Matrix;
using redaction_core::content::RegionRect;
using saprel::ObjectId;

constexpr ObjectId kForm{20, 0};
const std::string kFont = "/Font << /F1 30 0 R >>";
const std::string kSecret = "BT /F1 12 Tf 20 100 Td (Secret) Tj ET";
const std::string kPublic = "BT /F1 12 Tf 20 20 Td (Public) Tj ET";
// Over "Secret" (x 20..55, y 97..109) and nothing else.
const std::vector<RegionRect> kRegions = {{0, {15, 95, 90, 115}}};

// An empty resources string leaves the /Resources key out altogether, which makes the form inherit
// the page's; it does not write an empty dictionary.
std::string form_dict(const std::string& resources) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] " +
           (resources.empty() ? std::string() : "/Resources << " + resources + " >> ") + ">>";
}

// The page names form 20 as /Fm0; extra objects hold the form and whatever it names. Object 30 is the font.
saprel::PdfDocument doc_with(std::vector<image_test::ExtraObject> objects) {
    // kFont refers to this number, so the two change together, and callers must leave 30 free.
    objects.push_back({30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", std::nullopt});
    return image_test::load(image_test::one_page_pdf("/Fm0 Do", "/Fm0 20 0 R", objects));
}

struct Run {
    std::expected<FormOutcome, FormRefusal> result;
    FormContext context;
};

// The identity matrix makes form space equal page space, so coordinates in the form content
// compare directly with kRegions. page_resources is what a form without /Resources falls back on;
// it is passed on as given, not read from the document.
Run run(saprel::PdfDocument& doc, const saprel::Dictionary& page_resources = {}) {
    Run r{FormOutcome{}, FormContext{}};
    r.context.regions = kRegions;
    r.result = redact_form_at_page(doc, kForm, Matrix::identity(), redaction_core::detect::default_text_state(),
                                   page_resources, r.context);
    return r;
}

// The id must name an existing stream object, because the lookup is dereferenced directly.
// Decoding is bounded at 1 MiB, far above these contents.
std::string content_of(const saprel::PdfDocument& doc, ObjectId id) {
    const auto* stream = (*saprel::lookup_object(doc, id))->as_stream();
    const auto decoded = saprel::decode_stream_bounded(doc, *stream, 1 << 20);
    return image_test::text_of(decoded.bytes);
}

TEST(FormRedaction, TextUnderARegionGoesIntoANewCopy) {
    auto doc = doc_with({{20, form_dict(kFont), kSecret + "\n" + kPublic}});
    const std::string before = content_of(doc, kForm);
    auto r = run(doc);
    ASSERT_TRUE(r.result) << r.result.error();
    ASSERT_TRUE(*r.result);
    const ObjectId copy = **r.result;
    EXPECT_NE(copy, kForm);
    EXPECT_EQ(content_of(doc, kForm), before); // the shared form is untouched
    const std::string after = content_of(doc, copy);
    EXPECT_EQ(after.find("Secret"), std::string::npos);
    EXPECT_NE(after.find("Public"), std::string::npos);
    ASSERT_EQ(r.context.removed_glyphs.size(), 6u);
    EXPECT_EQ(r.context.removed_glyphs[0].text, std::optional<std::string>("S"));
    EXPECT_TRUE(r.context.removed_glyphs[0].code.empty());
    EXPECT_EQ(r.context.removed_glyphs[0].source_number, 1u);
    EXPECT_EQ(r.context.content_stream_counter, 1u);
    const auto& dict = (*saprel::lookup_object(doc, copy))->as_stream()->dict;
    // The copy must keep the form's other entries: /BBox is its clip, and without /Resources the
    // name /F1 would no longer resolve.
    EXPECT_TRUE(dict.find("BBox"));
    EXPECT_TRUE(dict.find("Resources")->as_dictionary());
}

TEST(FormRedaction, UnchangedFormsMakeNoCopy) {
    auto doc = doc_with({{20, form_dict(kFont), kPublic}});
    // The object count shows that no unused copy was left in the document, which the empty result
    // alone would not prove.
    const std::size_t objects = doc.objects.size();
    auto r = run(doc);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_FALSE(*r.result);
    EXPECT_EQ(doc.objects.size(), objects);
}

// Inline images in a form are handled as on a page: one under a region is removed, one away from every
// region is kept. (Any inline image used to make the form refused, and so removed whole.)
TEST(FormRedaction, InlineImagesAreRemovedOnlyUnderARegion) {
    // An image fills the unit square, so this matrix covers x 150..160, y 20..30, clear of the
    // region, and the next covers x 20..30, y 100..110, inside it. The one-byte data, x and y,
    // tells the two apart in the output.
    const std::string away = "q 10 0 0 10 150 20 cm BI /W 1 /H 1 /CS /DeviceGray /BPC 8 ID x EI Q";
    const std::string under = "q 10 0 0 10 20 100 cm BI /W 1 /H 1 /CS /DeviceGray /BPC 8 ID y EI Q";
    auto doc = doc_with({{20, form_dict(kFont), kSecret + "\n" + away + "\n" + under}});
    auto r = run(doc);
    ASSERT_TRUE(r.result) << r.result.error();
    ASSERT_TRUE(*r.result);
    const std::string after = content_of(doc, **r.result);
    EXPECT_EQ(after.find("Secret"), std::string::npos);
    EXPECT_NE(after.find("ID x"), std::string::npos) << after;
    EXPECT_EQ(after.find("ID y"), std::string::npos) << after;
}

// A refusal must give its exact reason and leave no glyph records. In the first row the operator
// alone decides: /Sh0 is not defined and the text lies outside the region, yet sh is refused.
TEST(FormRedaction, RefusesWhatItCannotClearExactly) {
    struct Case {
        const char* label;
        std::vector<image_test::ExtraObject> objects;
        // Empty means that just the start of the message is compared, because the parser's own
        // wording follows in brackets.
        std::string expected;
    };
    // G0 carries a soft mask; G1 has /SMask /None, and the check after the loop shows that this
    // key alone is no reason to refuse.
    const std::string soft = "/ExtGState << /G0 << /SMask << /S /Luminosity /G 21 0 R >> >> /G1 << /SMask /None >> >>";
    // The matrix row gives five numbers where six are needed. The image row places its image over
    // x 10..60, y 80..130, which overlaps the region's x 15..90, y 95..115.
    const std::vector<Case> cases = {
        {"shading far from the region", {{20, form_dict(kFont), kPublic + " /Sh0 sh"}}, "form uses the sh operator"},
        {"pattern colour space", {{20, form_dict(kFont), "/Pattern cs /P0 scn 0 0 5 5 re f"}},
         "form uses the cs operator"},
        {"pattern name in scn", {{20, form_dict(kFont), "/P0 scn"}}, "form uses the scn operator"},
        {"soft mask", {{20, form_dict(kFont + soft), "/G0 gs " + kSecret}},
         "form selects an ExtGState with a soft mask (or one that does not resolve)"},
        {"unknown ExtGState", {{20, form_dict(kFont), "/G9 gs " + kSecret}},
         "form selects an ExtGState with a soft mask (or one that does not resolve)"},
        {"itself", {{20, form_dict(kFont + " /XObject << /Me 20 0 R >>"), kSecret + " /Me Do"}},
         "form recurses into itself"},
        {"not a form", {{20, "<< /Subtype /Image /Width 1 /Height 1 >>", "x"}}, "XObject is not a /Form"},
        {"matrix", {{20, "<< /Subtype /Form /BBox [0 0 1 1] /Matrix [1 0 0 1 0] >>", kSecret}},
         "malformed form /Matrix"},
        {"resources", {{20, "<< /Subtype /Form /BBox [0 0 1 1] /Resources 99 0 R >>", kSecret}},
         "form /Resources does not resolve"},
        {"parse", {{20, form_dict(kFont), "BT (open"}}, ""},
        {"image under the region",
         {{20, form_dict(kFont + " /XObject << /Im 22 0 R >>"), "q 50 0 0 50 10 80 cm /Im Do Q"},
          {22, "<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "x"}},
         "an image inside the form meets a region"},
        {"no XObject map", {{20, form_dict(kFont), "/Im Do"}}, "form paints an XObject but has no /XObject resources"},
    };
    for (const Case& c : cases) {
        auto doc = doc_with(c.objects);
        auto r = run(doc);
        ASSERT_FALSE(r.result) << c.label;
        if (c.expected.empty())
            EXPECT_TRUE(r.result.error().starts_with("form content does not parse (")) << r.result.error();
        else
            EXPECT_EQ(r.result.error(), c.expected) << c.label;
        // The row that recurses draws Secret before /Me Do, so a record made on the way to the
        // refusal must not remain.
        EXPECT_TRUE(r.context.removed_glyphs.empty()) << c.label;
    }
    // A soft-mask-free ExtGState is fine.
    auto doc = doc_with({{20, form_dict(kFont + soft), "/G1 gs " + kSecret}});
    EXPECT_TRUE(run(doc).result);
}

// A chain of `levels` forms (20, 21, ...), each naming the next as /N, the last showing the secret.
std::vector<image_test::ExtraObject> chain(int levels, bool inner_inherits = false) {
    std::vector<image_test::ExtraObject> objects;
    for (int k = 0; k < levels; ++k) {
        const bool last = k + 1 == levels;
        const std::string resources =
            last ? kFont : kFont + " /XObject << /N " + std::to_string(21 + k) + " 0 R >>";
        // The flag drops /Resources from form 20, the outermost. Numbers run as 20 + k, so more
        // than ten levels would collide with font object 30.
        objects.push_back({20 + k, form_dict(inner_inherits && k == 0 ? "" : resources),
                           last ? kSecret : "/N Do"});
    }
    return objects;
}

TEST(FormRedaction, NestedFormsAreCopiedToTheDepthBound) {
    {
        // Forms 20 to 23 are the deepest nesting accepted. The nested copies of 23, 22 and 21 take
        // the names KvFm1, KvFm2 and KvFm3; the copy of 20 needs none, as its id is returned.
        auto doc = doc_with(chain(4));
        auto r = run(doc);
        ASSERT_TRUE(r.result) << r.result.error();
        ASSERT_TRUE(*r.result);
        // Innermost first: the outer copy names its nested copy under the third fresh name.
        const std::string outer = content_of(doc, **r.result);
        EXPECT_NE(outer.find("/KvFm3 Do"), std::string::npos) << outer;
        const auto& map = *(*saprel::lookup_object(doc, **r.result))
                               ->as_stream()->dict.find("Resources")->as_dictionary()->find("XObject")->as_dictionary();
        // Every placement of /N went to the copy, so /N names the copy too.
        EXPECT_EQ(map.find("N")->as_reference(), map.find("KvFm3")->as_reference());
        EXPECT_EQ(r.context.name_counter, 3u);
        EXPECT_EQ(r.context.removed_glyphs.size(), 6u);
    }
    {
        // Form 24 is one level too many, and the whole chain is refused with it.
        auto doc = doc_with(chain(5));
        auto r = run(doc);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error(), "form nesting exceeds the depth bound");
    }
}

TEST(FormRedaction, RefusalRollsBackNestedRecords) {
    // The nested form is redacted (records added), then the outer form meets an image under the region.
    auto objects = chain(2);
    // The order matters: /N Do comes first, so form 21 is already redacted when the image over x
    // 10..60, y 80..130 causes the refusal. Number 22 is free because chain(2) uses 20 and 21.
    objects[0] = {20, form_dict(kFont + " /XObject << /N 21 0 R /Im 22 0 R >>"), "/N Do q 50 0 0 50 10 80 cm /Im Do Q"};
    objects.push_back({22, "<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "x"});
    auto doc = doc_with(objects);
    auto r = run(doc);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), "an image inside the form meets a region");
    EXPECT_TRUE(r.context.removed_glyphs.empty());
    EXPECT_EQ(r.context.name_counter, 1u); // names already counted are not given back
}

TEST(FormRedaction, AnInheritingFormCannotRenameItsNestedCopy) {
    auto objects = chain(2, true);
    auto doc = doc_with(objects);
    saprel::Dictionary page_resources;
    // The outer form has no /Resources: it reads the page's, which name the nested form and the font.
    saprel::Dictionary font_map;
    font_map.set("F1", saprel::PdfObject::reference(30));
    saprel::Dictionary xobject_map;
    xobject_map.set("N", saprel::PdfObject::reference(21));
    page_resources.set("Font", saprel::PdfObject(font_map));
    page_resources.set("XObject", saprel::PdfObject(xobject_map));
    auto r = run(doc, page_resources);
    // The redacted copy of form 21 needs a new name in the outer form's /XObject map, but that map
    // belongs to the page, so the call refuses.
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), "a form that inherits /Resources cannot carry a renamed nested form");
}

} // namespace

} // namespace form_redaction_test
