/*
 * Feeds small in-memory PDFs to inspect_optional_content and checks which layers it reports as
 * hidden and which error it gives. Most documents come from two_groups, and describe folds both
 * outcomes into one string, so that a single comparison covers the hidden items, their order and
 * the error. The last test takes its expectation from pdftotext instead of a written string, which
 * ties the visibility rules to what a real reader shows.
 */
#include "redaction_core/inspect/optional_content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_hidden_support.hpp"
#include "inspect_test_docs.hpp"
#include "qpdf_test_support.hpp"

namespace redaction_core::inspect::inspect_optional_content_test {
namespace {

using hidden_test::BaseDoc;
using hidden_test::Obj;
using inspect_test::Doc;
using saprel::ObjectId;

// Groups A (10) and B (11) with the given /D; `extra` objects added.
BaseDoc two_groups(const std::string& d, std::vector<Obj> extra = {}) {
    // /OCGs names only objects 10 and 11, so a further group in `extra` can be found only through
    // its own /Type. `d` becomes the value of /D as it stands and must be a whole dictionary.
    BaseDoc doc;
    doc.catalog_extra = "/OCProperties << /OCGs [10 0 R 11 0 R] /D " + d + " >>";
    doc.objects = {Obj(10, "<< /Type /OCG /Name (A) >>"), Obj(11, "<< /Type /OCG /Name (B) >>")};
    // Extras go last: the row with a bad view state passes a second object 10, and its expected
    // error appears only if that one replaces the plain group A.
    doc.objects.insert(doc.objects.end(), extra.begin(), extra.end());
    return doc;
}

// Kind 0 prints as G and another kind as M, each with its object number, then comes the error or
// "ok". Hidden items stay in front of an error, so "G11 error: ..." shows that findings are kept
// when something else fails. Generations are not printed.
std::string describe(const OptionalContentFindings& f) {
    std::string text;
    for (const HiddenLayerItem& item : f.hidden)
        text += (item.kind == 0 ? "G" : "M") + std::to_string(item.id.number) + " ";
    return text + (f.error ? "error: " + *f.error : "ok");
}

TEST(OptionalContent, DefaultConfigurationAndMembership) {
    struct Case {
        const char* what;
        BaseDoc doc;
        std::string expected;
    };
    BaseDoc none;
    BaseDoc no_d;
    no_d.catalog_extra = "/OCProperties << /OCGs [10 0 R] >>";
    no_d.objects = {Obj(10, "<< /Type /OCG /Name (A) >>")};
    // The dictionary is left unclosed: a row that uses it appends its own /P, if any, and the
    // closing brackets.
    const std::string ocmd_ab = "<< /Type /OCMD /OCGs [10 0 R 11 0 R] ";
    // With B off and A on, a membership over both is judged by /P: /AnyOn holds through A and
    // /AnyOff through B, so only G11 is listed, while /AllOn and /AllOff each fail on one group
    // and add M20. A /VE takes precedence: [/Not 10 0 R] is false while A is visible, so M20 is
    // hidden although /AnyOn over the same group would hold. A usage setting counts only when the
    // /AS entry has both the View event and the View category.
    const std::vector<Case> cases = {
        {"no optional content", none, "ok"},
        {"no /D", no_d, "ok"},
        {"base off, A on", two_groups("<< /BaseState /OFF /ON [10 0 R] >>"), "G11 ok"},
        {"in both lists", two_groups("<< /ON [10 0 R] /OFF [10 0 R] >>"), "G10 ok"},
        {"unlisted group found by type",
         two_groups("<< /BaseState /OFF /ON [10 0 R 11 0 R] >>", {Obj(12, "<< /Type /OCG /Name (C) >>")}),
         "G12 ok"},
        {"view usage switches a group off",
         two_groups("<< /AS [<< /Event /View /Category [/View] >>] >>",
                    {Obj(12, "<< /Type /OCG /Name (C) /Usage << /View << /ViewState /OFF >> >> >>")}),
         "G12 ok"},
        {"print usage ignored",
         two_groups("<< /AS [<< /Event /Print /Category [/View] >>] >>",
                    {Obj(12, "<< /Type /OCG /Name (C) /Usage << /View << /ViewState /OFF >> >> >>")}),
         "ok"},
        {"view event, print category",
         two_groups("<< /AS [<< /Event /View /Category [/Print] >>] >>",
                    {Obj(12, "<< /Type /OCG /Usage << /View << /ViewState /OFF >> >> >>")}),
         "ok"},
        {"membership without /P: all on", two_groups("<< /OFF [11 0 R] >>", {Obj(20, ocmd_ab + ">>")}),
         "G11 M20 ok"},
        {"membership /AnyOn", two_groups("<< /OFF [11 0 R] >>", {Obj(20, ocmd_ab + "/P /AnyOn >>")}),
         "G11 ok"},
        {"membership /AnyOff", two_groups("<< /OFF [11 0 R] >>", {Obj(20, ocmd_ab + "/P /AnyOff >>")}),
         "G11 ok"},
        {"membership /AllOff", two_groups("<< /OFF [11 0 R] >>", {Obj(20, ocmd_ab + "/P /AllOff >>")}),
         "G11 M20 ok"},
        {"membership inside a page's resources",
         two_groups("<< /OFF [11 0 R] >>",
                    {Obj(20, "<< /Res << /Properties << /X << /OCGs 11 0 R /P /AllOn >> >> >> >>")}),
         "G11 M20 ok"},
        {"/VE decides over /OCGs",
         two_groups("<< >>", {Obj(20, "<< /Type /OCMD /OCGs [10 0 R] /P /AnyOn /VE [/Not 10 0 R] >>")}),
         "M20 ok"},
        {"/VE through a reference, memoised",
         two_groups("<< /OFF [11 0 R] >>",
                    {Obj(20, "<< /VE [/And 21 0 R 21 0 R] >>"), Obj(21, "[/Or 10 0 R 11 0 R]")}),
         "G11 ok"},
        {"/D /VE", two_groups("<< /VE [/Not 10 0 R] /OFF [11 0 R] >>"),
         "error: /OCProperties/D/VE visibility expression is unsupported"},
        {"cyclic /VE", two_groups("<< >>", {Obj(20, "<< /VE 21 0 R >>"), Obj(21, "[/Not 21 0 R]")}),
         "error: cyclic visibility expression"},
        {"bad base state", two_groups("<< /BaseState /Unchanged >>"),
         "error: unsupported /BaseState /Unchanged"},
        {"base state not a name", two_groups("<< /BaseState (OFF) >>"), "error: /BaseState is not a name"},
        {"/OFF with a number", two_groups("<< /OFF [11 0 R 3] >>"),
         "error: /OCProperties/D/OFF contains a non-reference entry"},
        {"/ON with a missing object", two_groups("<< /ON [99 0 R] >>"),
         "error: /OCProperties/D/ON contains unresolved reference (99, 0)"},
        {"/RBGroups malformed, evaluation goes on", two_groups("<< /OFF [11 0 R] /RBGroups 5 >>"),
         "G11 error: /OCProperties/D/RBGroups is not an array"},
        {"/AS without category", two_groups("<< /AS [<< /Event /View >>] >>"),
         "error: /OCProperties/D/AS entry has no /Category"},
        {"/AS bad view state",
         two_groups("<< /AS [<< /Event /View /Category [/View] /OCGs [10 0 R] >>] >>",
                    {Obj(10, "<< /Type /OCG /Usage << /View << /ViewState /Maybe >> >> >>")}),
         "error: unsupported /Usage /View /ViewState /Maybe"},
        {"policy unsupported", two_groups("<< >>", {Obj(20, ocmd_ab + "/P /Most >>")}),
         "error: unsupported OCMD visibility policy /Most"},
        {"/OCGs of another kind", two_groups("<< >>", {Obj(20, "<< /Type /OCMD /OCGs 5 >>")}),
         "error: an OCMD /OCGs is neither an array nor an OCG reference"},
        {"/OCGs to a missing object", two_groups("<< >>", {Obj(20, "<< /Type /OCMD /OCGs 98 0 R >>")}),
         "error: an OCMD /OCGs references unresolvable (98, 0)"},
        {"expression operand of another kind", two_groups("<< >>", {Obj(20, "<< /VE [/Or 10 0 R /X] >>")}),
         "error: a visibility-expression operand is neither an OCG reference nor an array"},
        {"/Not with two operands", two_groups("<< >>", {Obj(20, "<< /VE [/Not 10 0 R 11 0 R] >>")}),
         "error: visibility-expression /Not takes exactly one operand"},
        {"/And alone", two_groups("<< >>", {Obj(20, "<< /VE [/And] >>")}),
         "error: visibility-expression operator /And has no operands"},
        {"properties not a dictionary", Doc().cat("/OCProperties [1]"),
         "error: /OCProperties is not a dictionary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(describe(inspect_optional_content(hidden_test::load(c.doc))), c.expected);
    }
}

TEST(OptionalContent, DepthCaps) {
    // The membership dictionary ends up inside 40 arrays, past the 32-level cap of the search. The
    // expected result is an error, because an "ok" would claim that no such dictionary is there.
    std::string deep = "<< /Type /OCMD /OCGs [10 0 R] >>";
    for (int i = 0; i < 40; ++i)
        deep = "[" + deep + "]";
    EXPECT_EQ(
        describe(inspect_optional_content(hidden_test::load(two_groups("<< >>", {Obj(20, deep)})))),
        "error: object 20 0 nests deeper than the 32-level cap; an optional-content membership dictionary "
        "cannot be ruled out");
    // Expressions nest through references too: a chain of n [/Not next] objects ending at group A.
    const auto chain = [](int n) {
        // Object 20 starts the chain and objects 30 to 30 + n - 1 form it. With n = 2, object 30
        // is [/Not 31 0 R] and object 31 is [/Not 10 0 R], so A is negated twice.
        std::vector<Obj> objects{Obj(20, "<< /VE 30 0 R >>")};
        for (int i = 0; i < n; ++i)
            objects.emplace_back(30 + i, "[/Not " + (i + 1 < n ? std::to_string(31 + i) : std::string("10")) +
                                             " 0 R]");
        return describe(inspect_optional_content(hidden_test::load(two_groups("<< >>", objects))));
    };
    // The limit lies between 32 and 33 nested expressions: a cap one lower would break the second
    // check, one higher the first.
    EXPECT_EQ(chain(33), "error: visibility expression exceeds maximum depth");
    EXPECT_EQ(chain(32), "ok");     // an even number of negations of a visible group
    EXPECT_EQ(chain(31), "M20 ok"); // an odd number
    // A result kept from a shallow use still counts its nesting when reused deeper: object 20 evaluates 30
    // first, object 21 reaches it again 32 levels down.
    std::vector<Obj> shared{Obj(20, "<< /VE 30 0 R >>"), Obj(21, "<< /VE 40 0 R >>"),
                            Obj(30, "[/Not 10 0 R]")};
    // Objects 40 to 71 add 32 negations, and 71 points to 30, so the path from object 21 is 33
    // expressions long, one more than the chain(32) that passes. If the kept result of 30 were
    // used without its own depth, this path would slip through.
    for (int i = 0; i < 32; ++i)
        shared.emplace_back(40 + i, "[/Not " + std::to_string(i + 1 < 32 ? 41 + i : 30) + " 0 R]");
    // M20 comes from the first, shallow use of 30, a negation of the visible A; the later error
    // does not discard it.
    EXPECT_EQ(describe(inspect_optional_content(hidden_test::load(two_groups("<< >>", shared)))),
              "M20 error: visibility expression exceeds maximum depth");
}

TEST(OptionalContent, DescribeHiddenLayers) {
    std::vector<HiddenLayerItem> items;
    // Only item 2 has a generation other than 0, so "2 3" in the text proves that the generation
    // is taken from the item.
    for (std::uint32_t i = 1; i <= 20; ++i)
        items.push_back({0, ObjectId{i, static_cast<std::uint16_t>(i == 2 ? 3 : 0)}});
    EXPECT_EQ(
        describe_hidden_layers(items),
        "1 0, 2 3, 3 0, 4 0, 5 0, 6 0, 7 0, 8 0, 9 0, 10 0, 11 0, 12 0, 13 0, 14 0, 15 0, 16 0, and 4 more");
    // Sixteen items are the most that are spelled out: the 20 above leave "and 4 more", while
    // exactly 16 leave no such ending.
    EXPECT_EQ(describe_hidden_layers(std::span(items).first(16)).find("more"), std::string::npos);
    EXPECT_EQ(describe_hidden_layers({}), "");
}

// pdftotext leaves out text in layers that are hidden when the document opens: whatever it leaves out
// must be what the inspection lists, and nothing else.
class OptionalContentOracle : public qpdf_test::QpdfFixture {};

TEST_F(OptionalContentOracle, HiddenLayersAreTheOnesPdftotextLeavesOut) {
    struct Config {
        std::string d;
        std::string ocmd; // dictionary of the membership object 13
    };
    // The four rows hide 11 and 13, then 11, then 10, then 13. In the third, A is in both lists
    // and /OFF wins, yet the /Or still holds through B; in the last, both groups are on and only
    // the negated membership fails.
    const Config configs[] = {
        // Without /P the inspection takes /AllOn, stricter than a viewer's /AnyOn: stated here explicitly.
        {"<< /OFF [11 0 R] >>", "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOn >>"},
        {"<< /BaseState /OFF /ON [10 0 R] >>", "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AnyOn >>"},
        {"<< /ON [10 0 R 11 0 R] /OFF [10 0 R] >>", "<< /Type /OCMD /VE [/Or 10 0 R 11 0 R] >>"},
        {"<< >>", "<< /Type /OCMD /VE [/Not 10 0 R] >>"},
    };
    for (const Config& c : configs) {
        SCOPED_TRACE(c.d + " " + c.ocmd);
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [10 0 R 11 0 R] /D " + c.d +
                            " >> >>");
        b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.add_object(
            3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
               "<< /F1 5 0 R >> /Properties << /LA 10 0 R /LB 11 0 R /LM 13 0 R >> >> >>");
        // Each word sits in its own marked-content section, tied by a /Properties name to one
        // object, so a missing word points to exactly one hidden item.
        b.add_stream(
            4, "<< >>",
            "/OC /LA BDC BT /F1 12 Tf 72 700 Td (Alpha) Tj ET EMC /OC /LB BDC BT /F1 12 Tf 72 600 Td "
            "(Bravo) Tj ET EMC /OC /LM BDC BT /F1 12 Tf 72 500 Td (Mike) Tj ET EMC");
        b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        b.add_object(10, "<< /Type /OCG /Name (A) >>");
        b.add_object(11, "<< /Type /OCG /Name (B) >>");
        b.add_object(13, c.ocmd);
        b.end_xref_table("<< /Root 1 0 R >>");
        const auto file = write_file("layers.pdf", b.bytes());
        const std::string text = hidden_test::run_tool("pdftotext", {file.string(), "-"});
        std::string shown_by_poppler;
        // The words are tried in ascending object number, since the comparison below also depends
        // on the order of findings.hidden.
        for (auto [word, id] : {std::pair{"Alpha", 10u}, std::pair{"Bravo", 11u}, std::pair{"Mike", 13u}})
            if (text.find(word) == std::string::npos) shown_by_poppler += std::to_string(id) + " ";
        const OptionalContentFindings findings = inspect_optional_content(hidden_test::load(b.bytes()));
        ASSERT_FALSE(findings.error.has_value());
        std::string listed;
        for (const HiddenLayerItem& item : findings.hidden)
            listed += std::to_string(item.id.number) + " ";
        EXPECT_EQ(listed, shown_by_poppler);
    }
}

} // namespace
} // namespace redaction_core::inspect::inspect_optional_content_test
