// Graphics-state summaries, colour classes and the page's paint resource context.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "paint_test_pages.hpp"
#include "redaction_core/content/paint_resources.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace paint_resources_test {

namespace {

using namespace redaction_core::content;
using redaction_core::detect::load_page_resources;
using redaction_core::detect::PaintResourceContext;

// Loads small PDFs built as strings and checks what the page's paint resource context reports
// about them: graphics-state summaries, colour classes, page flags and form lookups. Most tests go
// through one chain, where a resource string becomes a page, the page is parsed, and the context
// is built from it and kept beside it in this struct. Tests that need an unusual page layout or
// large streams build the PDF object by object instead. Form lookups share a cache and a byte
// budget within one context, so the order of lookups in those tests is part of what they check.
struct Context {
    paint_test::LoadedPage page;
    std::unique_ptr<PaintResourceContext> context;
};

// The page is stored in the result first, so the context is built from the document held beside it
// and not from a temporary.
Context context_for(const std::string& pdf) {
    Context c;
    c.page = paint_test::load_page(pdf);
    c.context = std::make_unique<PaintResourceContext>(load_page_resources(c.page.doc, c.page.page));
    return c;
}

// The content is a lone move operator, since these tests look only at resources and page entries.
// The last two strings add entries to the page dictionary and to its parent node, which is how
// inherited resources are set up.
Context with_resources(const std::string& resources, const std::vector<paint_test::ExtraObject>& extra = {},
                       const std::string& page_entries = "", const std::string& pages_entries = "") {
    return context_for(paint_test::page_pdf("0 0 m", resources, extra, page_entries, pages_entries));
}

// The text is pasted in as the value of /GS1 without any check, so a caller can also pass
// something that is not a dictionary, such as an array.
std::optional<ExtGStateSummary> gs(const std::string& dict) {
    Context c = with_resources("<< /ExtGState << /GS1 " + dict + " >> >>");
    return c.context->apply_ext_gstate("GS1");
}

TEST(ExtGState, WidthsAndAlpha) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    auto lw = gs("<< /LW 2 /ML 4 >>");
    ASSERT_TRUE(lw);
    EXPECT_EQ(lw->line_width, 2.0);
    EXPECT_EQ(lw->miter_limit, 4.0);
    EXPECT_EQ(lw->fill_alpha, std::nullopt);
    EXPECT_EQ(lw->blend_class, kBlendAbsent);

    // The test adds no object 99, and a name is not a number. A width that is present but
    // unreadable becomes infinity, the largest possible value, and so stays distinct from an
    // absent one.
    auto missing = gs("<< /LW 99 0 R /ML /Big >>");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->line_width, inf);
    EXPECT_EQ(missing->miter_limit, inf);

    auto ca = gs("<< /ca 0.3 /BM /Multiply >>");
    ASSERT_TRUE(ca && ca->fill_alpha);
    // The tolerance leaves room for single precision: 0.3 stored as a float is off by about
    // 1.2e-8.
    EXPECT_NEAR(*ca->fill_alpha, 0.3, 1e-7);
    EXPECT_EQ(ca->fill_opaque, kTriFalse);
    EXPECT_EQ(ca->blend_class, kBlendMultiply);

    // Two real entries plus K0 to K14 make 17 keys. The same /ca and /BM were read as 0.3 and
    // Multiply above, but in a dictionary of this size they come back as unknown.
    std::string seventeen = "<< /ca 0.3 /BM /Multiply";
    for (int i = 0; i < 15; ++i) {
        seventeen += " /K" + std::to_string(i) + " 1";
    }
    auto big = gs(seventeen + " >>");
    ASSERT_TRUE(big && big->fill_alpha);
    // NaN means an alpha that may be set but is not known, while nullopt means no /ca at all. NaN
    // never equals itself, so isnan is needed here.
    EXPECT_TRUE(std::isnan(*big->fill_alpha));
    EXPECT_EQ(big->blend_class, kBlendOther);

    // A /BM name or array: readers take the first standard mode in an array.
    for (const auto& [bm, expected] :
         {std::pair{"[/Multiply /Normal]", kBlendMultiply}, std::pair{"[/NoSuchMode /Multiply]", kBlendMultiply},
          std::pair{"[/Overlay /Multiply]", kBlendOther}, std::pair{"[/NoSuchMode]", kBlendOther},
          std::pair{"/Darken", kBlendDarken}, std::pair{"[/Darken /Multiply]", kBlendDarken},
          std::pair{"/Lighten", kBlendLighten}, std::pair{"/Screen", kBlendLighten}}) {
        // In [/NoSuchMode /Multiply] the unknown name is skipped and Multiply wins. In [/Overlay
        // /Multiply] the search stops at Overlay, which is standard but has no class of its own,
        // so the result is Other. Screen shares the Lighten class.
        auto listed = gs(std::string("<< /BM ") + bm + " >>");
        ASSERT_TRUE(listed) << bm;
        EXPECT_EQ(listed->blend_class, expected) << bm;
    }

    // A value of the wrong type gives no summary at all, not a summary with every field absent.
    EXPECT_FALSE(gs("[1 2]"));
    Context none = with_resources("<< >>");
    EXPECT_FALSE(none.context->apply_ext_gstate("GS1"));
}

TEST(ExtGState, InheritedDictionariesAreNotTrusted) {
    // The page has its own /Resources without GS1, and only the parent node defines it. The name
    // is still found, but its 0.3 and Multiply are reported as unknown.
    Context c = context_for(
        paint_test::page_pdf("0 0 m", "<< /ExtGState << /Other << >> >> >>", {}, "",
                             "/Resources << /ExtGState << /GS1 << /ca 0.3 /BM /Multiply >> >> >>"));
    auto s = c.context->apply_ext_gstate("GS1");
    ASSERT_TRUE(s && s->fill_alpha);
    EXPECT_TRUE(std::isnan(*s->fill_alpha));
    EXPECT_EQ(s->blend_class, kBlendOther);
}

TEST(ExtGState, TriStates) {
    // Absent means the key is not there, so the state in force is left alone. False also covers
    // values that are present but cannot be read.
    struct Case {
        std::string dict;
        std::uint8_t blend_normal;
        std::uint8_t soft_mask_none;
        std::uint8_t transfer_identity;
        std::uint8_t stroke_opaque;
    };
    // Unlike the blend class, blend_normal looks beyond the first entry: [/Normal /Multiply] is
    // false. So are an empty array and a list of nine Normals. A good /TR2 does not make up for an
    // unresolvable /TR, as the row with both shows, and a /CA that is a name counts as not opaque.
    const std::vector<Case> cases{
        {"<< >>", kTriAbsent, kTriAbsent, kTriAbsent, kTriAbsent},
        {"<< /BM [/Normal /Compatible] /SMask /None /TR /Identity /CA 1 >>", kTriTrue, kTriTrue, kTriTrue,
         kTriTrue},
        {"<< /BM [/Normal /Multiply] /SMask << /S /Alpha >> /TR2 /Default /CA 0.99 >>", kTriFalse, kTriFalse,
         kTriTrue, kTriFalse},
        {"<< /BM [/Normal /Normal /Normal /Normal /Normal /Normal /Normal /Normal /Normal] /TR 9 0 R /TR2 "
         "/Default >>",
         kTriFalse, kTriAbsent, kTriFalse, kTriAbsent},
        {"<< /BM /Screen /TR /Identity /TR2 /Identity /CA /x >>", kTriFalse, kTriAbsent, kTriTrue, kTriFalse},
        {"<< /BM [] /TR2 /Other >>", kTriFalse, kTriAbsent, kTriFalse, kTriAbsent},
    };
    for (const Case& c : cases) {
        auto s = gs(c.dict);
        ASSERT_TRUE(s) << c.dict;
        EXPECT_EQ(s->blend_normal, c.blend_normal) << c.dict;
        EXPECT_EQ(s->soft_mask_none, c.soft_mask_none) << c.dict;
        EXPECT_EQ(s->transfer_identity, c.transfer_identity) << c.dict;
        EXPECT_EQ(s->stroke_opaque, c.stroke_opaque) << c.dict;
    }
}

TEST(ColourRules, ClassesAndLuminance) {
    EXPECT_EQ(colour_space_class("G"), ColourSpaceClass::Gray);
    EXPECT_EQ(colour_space_class("DeviceRGB"), ColourSpaceClass::Rgb);
    EXPECT_EQ(colour_space_class("CMYK"), ColourSpaceClass::Cmyk);
    // Pattern is a known space without a usable luminance, hence Other. CS0 is no built-in name,
    // so the answer is nullopt, which leaves room for a lookup in the page's resources.
    EXPECT_EQ(colour_space_class("Pattern"), ColourSpaceClass::Other);
    EXPECT_EQ(colour_space_class("CS0"), std::nullopt);

    const std::vector<double> cmyk_black{0, 0, 0, 1};
    const std::vector<double> white{1, 1, 1};
    const std::vector<double> two{0.5, 0.5};
    // Full black ink alone gives zero luminance, even with the other three inks at 0.
    EXPECT_EQ(colour_luminance(ColourSpaceClass::Cmyk, cmyk_black), 0.0);
    EXPECT_NEAR(*colour_luminance(ColourSpaceClass::Rgb, white), 1.0, 1e-12);
    // Gray takes exactly one component, so a count that does not match the space yields no value
    // instead of using the first number.
    EXPECT_EQ(colour_luminance(ColourSpaceClass::Gray, two), std::nullopt);
    EXPECT_EQ(colour_luminance(ColourSpaceClass::Other, white), std::nullopt);

    // The four entries cover a plain name, a one-element array, a space defined by a profile, and
    // a name reached through a reference to object 7.
    Context c = with_resources("<< /ColorSpace << /A /DeviceGray /B [/DeviceCMYK] /C [/ICCBased 9 0 R] "
                               "/D 7 0 R >> >>",
                               {paint_test::object(7, "/DeviceRGB")});
    EXPECT_EQ(c.context->lookup_colour_space("A"), ColourSpaceClass::Gray);
    EXPECT_EQ(c.context->lookup_colour_space("B"), ColourSpaceClass::Cmyk);
    EXPECT_EQ(c.context->lookup_colour_space("C"), ColourSpaceClass::Other);
    EXPECT_EQ(c.context->lookup_colour_space("D"), ColourSpaceClass::Rgb);
    // An undeclared name ends as Other here, whereas colour_space_class returns nullopt for a name
    // it does not know.
    EXPECT_EQ(c.context->lookup_colour_space("E"), ColourSpaceClass::Other);
    EXPECT_FALSE(c.context->default_colour_spaces_declared());

    EXPECT_TRUE(with_resources("<< /ColorSpace << /DefaultRGB /DeviceGray >> >>")
                    .context->default_colour_spaces_declared());
    // When the whole /ColorSpace entry cannot be resolved, a default space cannot be ruled out, so
    // the answer is true.
    EXPECT_TRUE(with_resources("<< /ColorSpace 9 0 R >>").context->default_colour_spaces_declared());
}

TEST(PageContext, KnockoutAndResourcesFlags) {
    struct Case {
        std::string page_entries;
        bool not_knockout;
    };
    // The flag is true only when knockout is ruled out. A missing /K counts as false, the PDF
    // default, but /K 1 is a number and not a boolean, and an unresolvable group could hold
    // anything, so both give false.
    const std::vector<Case> cases{
        {"", true},
        {"/Group << /S /Transparency /K true >>", false},
        {"/Group << /S /Transparency /K false >>", true},
        {"/Group << /S /Transparency >>", true},
        {"/Group << /S /Transparency /K 1 >>", false},
        {"/Group 9 0 R", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_resources("<< >>", {}, c.page_entries).context->page_group_not_knockout(),
                  c.not_knockout)
            << c.page_entries;
    }
    EXPECT_TRUE(with_resources("").context->resources_found());       // none anywhere: known
    EXPECT_FALSE(with_resources("9 0 R").context->resources_found()); // a reference to nothing
    EXPECT_TRUE(with_resources("<< >>").context->resources_found());
}

TEST(PageContext, ContentStrictness) {
    EXPECT_TRUE(
        context_for(paint_test::page_pdf("q 1 0 0 1 10 20 cm Q", "<< >>")).context->page_content_strict());
    // The cm operator takes six operands and gets three here.
    EXPECT_FALSE(context_for(paint_test::page_pdf("1 0 0 cm", "<< >>")).context->page_content_strict());

    // No /Contents: true. 4,097 content streams: false.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    auto doc = saprel::load_pdf_bounded(b.bytes());
    ASSERT_TRUE(doc);
    EXPECT_TRUE(load_page_resources(*doc, saprel::ObjectId{3, 0}).page_content_strict());

    kivora_testing::PdfBuilder many;
    many.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    many.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string refs;
    // Every entry points to the same tiny stream, whose q and Q balance, so the length of the
    // array alone makes the result false.
    for (int i = 0; i < 4097; ++i) {
        refs += "4 0 R ";
    }
    many.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents [" + refs + "] >>");
    many.add_stream(4, "<< >>", "q Q");
    many.end_xref_table("<< /Root 1 0 R >>");
    auto many_doc = saprel::load_pdf_bounded(many.bytes());
    ASSERT_TRUE(many_doc);
    EXPECT_FALSE(load_page_resources(*many_doc, saprel::ObjectId{3, 0}).page_content_strict());
}

TEST(PageContext, FormLookups) {
    const std::string resources = "<< /XObject << /Im 5 0 R /Bad 6 0 R /Plain 7 0 R /None 8 0 R /Gone 99 0 R "
                                  "/Dict 9 0 R /Direct << /Dummy 1 >> >> >>";
    std::vector<paint_test::ExtraObject> extra{
        paint_test::stream(5, "<< /Subtype /Image /Width 1 /Height 1 >>", "x"),
        paint_test::stream(6, "<< /Subtype /Form /Matrix [1 0 0 1 0] >>", "0 0 1 1 re f"),
        paint_test::stream(7, "<< /Subtype /Form /BBox [10 20 0 0] /Group << /S /Transparency >> >>",
                           "0 0 1 1 re f"),
        paint_test::stream(8, "<< /BBox [0 0 1 1] >>", "0 0 1 1 re f"),
        paint_test::object(9, "<< /Subtype /Form >>"),
    };
    Context c = with_resources(resources, extra);
    PaintResourceContext& ctx = *c.context;
    // NotForm is for names that surely draw no form: an image, an undeclared name, or a dictionary
    // without stream data even though it says /Form. Unusable is for targets that might have been
    // a form, such as a dangling reference or a stream without /Subtype.
    EXPECT_EQ(ctx.lookup_form_xobject("Im", true).kind, FormLookup::Kind::NotForm);
    EXPECT_EQ(ctx.lookup_form_xobject("Missing", true).kind, FormLookup::Kind::NotForm);
    EXPECT_EQ(ctx.lookup_form_xobject("Dict", true).kind, FormLookup::Kind::NotForm);
    EXPECT_EQ(ctx.lookup_form_xobject("Gone", true).kind, FormLookup::Kind::Unusable);
    EXPECT_EQ(ctx.lookup_form_xobject("None", true).kind, FormLookup::Kind::Unusable);

    // With enter = false nothing is parsed.
    EXPECT_EQ(ctx.lookup_form_xobject("Plain", false).kind, FormLookup::Kind::Unusable);
    // This has to run before any lookup that parses a form. It also shows that the five lookups
    // above, made with enter = true, left nothing in the cache.
    EXPECT_TRUE(ctx.form_cache()->forms.empty());
    EXPECT_EQ(ctx.form_cache()->decoded_bytes, 0u);

    // A malformed /Matrix: unusable, and the failure is cached.
    EXPECT_EQ(ctx.lookup_form_xobject("Bad", true).kind, FormLookup::Kind::Unusable);
    // The cache is keyed by object id, not by resource name. The /Matrix of object 6 has five
    // numbers where six are needed.
    ASSERT_TRUE(ctx.form_cache()->forms.contains(saprel::ObjectId{6, 0}));
    // The total is taken after the first failure, so an equal value later shows that the repeated
    // lookup charged nothing more.
    std::uint64_t decoded = ctx.form_cache()->decoded_bytes;
    EXPECT_EQ(ctx.lookup_form_xobject("Bad", true).kind, FormLookup::Kind::Unusable);
    EXPECT_EQ(ctx.form_cache()->decoded_bytes, decoded);

    FormLookup plain = ctx.lookup_form_xobject("Plain", true);
    ASSERT_EQ(plain.kind, FormLookup::Kind::Form);
    EXPECT_FALSE(plain.resources); // no /Resources: the caller's context is used
    // The file gives the corners as [10 20 0 0], and the lookup returns them in ascending order.
    EXPECT_EQ(plain.bbox, (Rect{0, 0, 10, 20}));
    EXPECT_TRUE(plain.has_group);
    EXPECT_TRUE(plain.strict_ok);
    EXPECT_EQ(plain.id, (saprel::ObjectId{7, 0}));
    ASSERT_TRUE(plain.operations);
    // The two operations are re and f; operands are not counted separately.
    EXPECT_EQ(plain.operations->size(), 2u);
    // Asked again, the parsed form is shared, not parsed again.
    EXPECT_EQ(ctx.lookup_form_xobject("Plain", true).operations.get(), plain.operations.get());

    // Read before the explicit marking, this shows that the failed lookups above did not mark the
    // context by themselves.
    bool marked_before = ctx.marked();
    redaction_core::detect::mark_paint_incomplete(ctx);
    EXPECT_FALSE(marked_before);
    EXPECT_TRUE(ctx.marked());
}

TEST(PageContext, FormDecodeBudget) {
    // Forms of 17, 15, 2 and 1 MiB (mostly white space, stored compressed): the first is cut at the per-form
    // limit of 16 MiB, the second fits (31 MiB in all), the third runs the page budget out and fails, and
    // every later form fails at once.
    auto form = [](std::size_t mib) { return "0 0 1 1 re f\n" + std::string(mib * 1024 * 1024, ' '); };
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R /Resources "
                    "<< /XObject << /A 5 0 R /B 6 0 R /C 7 0 R /D 8 0 R >> >> >>");
    b.add_stream(4, "<< >>", "/A Do /B Do /C Do /D Do");
    const std::size_t sizes[] = {17, 15, 2, 1};
    for (int i = 0; i < 4; ++i) {
        b.add_stream(5 + i, "<< /Subtype /Form >>", form(sizes[i]),
                     kivora_testing::StreamOptions{.deflate = true});
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    auto doc = saprel::load_pdf_bounded(b.bytes());
    ASSERT_TRUE(doc);
    PaintResourceContext ctx = load_page_resources(*doc, saprel::ObjectId{3, 0});

    FormLookup a = ctx.lookup_form_xobject("A", true);
    ASSERT_EQ(a.kind, FormLookup::Kind::Form);
    EXPECT_TRUE(a.cut_at_limit);
    // Strictness cannot be vouched for when the tail was never read, even though the part that was
    // read is well formed.
    EXPECT_FALSE(a.strict_ok);
    ASSERT_TRUE(a.operations);
    EXPECT_EQ(a.operations->size(), 2u);
    // Only the 16 MiB actually kept are charged, not the full 17.
    EXPECT_EQ(ctx.form_cache()->decoded_bytes, 16u * 1024 * 1024);

    FormLookup fits = ctx.lookup_form_xobject("B", true);
    ASSERT_EQ(fits.kind, FormLookup::Kind::Form);
    EXPECT_FALSE(fits.cut_at_limit);
    EXPECT_TRUE(fits.strict_ok);

    // A and B have used 31 MiB plus the 13 bytes of B's operator line, so just under 1 MiB is left
    // for a form of 2 MiB.
    EXPECT_EQ(ctx.lookup_form_xobject("C", true).kind, FormLookup::Kind::Unusable);
    // The failed form still uses up what was left, which brings the total to exactly 32 MiB. The
    // lookups must therefore run in the order A, B, C, D, since D fails only because C emptied the
    // budget.
    EXPECT_EQ(ctx.form_cache()->decoded_bytes, 32u * 1024 * 1024);
    EXPECT_EQ(ctx.lookup_form_xobject("D", true).kind, FormLookup::Kind::Unusable);
}

} // namespace

} // namespace paint_resources_test
