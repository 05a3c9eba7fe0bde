// The proof over pages that paint with patterns: a tiling cell's marks stand for every copy of the cell,
// clipped to its /BBox, in the default space of the stream that selects the pattern.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paint_test_pages.hpp"
#include "redaction_core/inspect/region_proof.hpp"
#include "saprel/bounded_load.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace region_proof_tiling_test {

namespace {

using namespace redaction_core::inspect;
using paint_test::object;
using paint_test::stream;
using redaction_core::engine::RegionInput;

const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// A 100 by 20 cell showing "AB" at (5, 5) in 10-point Helvetica, repeated every 200 by 50.
// `resources` are added to the cell's /Resources.
std::string tiling_pattern(const std::string& resources = "", const std::string& matrix = "[1 0 0 1 0 0]") {
    return "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 20] /XStep 200 "
           "/YStep 50 /Matrix " + matrix + " /Resources << /Font << /F1 " + kFont + " >> " + resources + " >> >>";
}

const std::string kCell = "BT /F1 10 Tf 5 5 Td (AB) Tj ET";
const std::string kPatternResources = "<< /Font << /F1 " + kFont + " >> /Pattern << /P1 5 0 R >> >>";

std::string reason_for(const std::string& pdf, RegionInput region) {
    auto doc = saprel::load_pdf_bounded(pdf);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return "no document";
    const RegionProof proof = verify_regions(*doc, std::vector<RegionInput>{region}, {});
    return proof.reasons.at(0).value_or("proven");
}

RegionInput region(double x, double y, double w, double h) {
    return RegionInput{"", 0, x, y, w, h};
}

TEST(RegionProofTiling, EveryCopyOfTheCellCountsAndOnlyWhatTheBBoxShows) {
    const std::string text = "extractable text renders into the region (pattern /P1: Tj @op 3)";
    const std::string page =
        paint_test::page_pdf("/Pattern cs /P1 scn 0 0 612 792 re f", kPatternResources, {stream(5, tiling_pattern(), kCell)});
    // The glyphs stand near (5..17, 3..15) of each cell, cells every 200 by 50.
    struct Case {
        const char* name;
        RegionInput region;
        std::string want;
    } cases[] = {
        {"first copy", region(6, 6, 4, 4), text},
        {"a far copy", region(406, 306, 4, 4), text},
        {"between copies across", region(120, 6, 60, 4), "proven"},
        {"between copies up", region(6, 30, 4, 15), "proven"},
        {"a region wider than a step", region(30, 6, 400, 4), text},
        {"left of the origin", region(-194, -44, 4, 4), text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = reason_for(page, c.region);
        // A fill paints the whole page too: only the pattern's text is of interest here.
        EXPECT_EQ(got.find(c.want == "proven" ? "extractable text" : c.want) != std::string::npos,
                  c.want != "proven")
            << got;
    }
}

// Text of the cell outside its /BBox is drawn by no copy.
TEST(RegionProofTiling, TextOutsideTheBBoxIsNotDrawn) {
    const std::string page = paint_test::page_pdf(
        "/Pattern cs /P1 scn", kPatternResources,
        {stream(5, tiling_pattern(), "BT /F1 10 Tf 120 5 Td (AB) Tj ET")});
    EXPECT_EQ(reason_for(page, region(120, 5, 20, 10)), "proven");
}

// The pattern space is the selecting stream's default space: the page's, or a form's through its
// /Matrix and the CTM at its Do, whatever the CTM at the selection.
TEST(RegionProofTiling, PatternSpaceIsTheDefaultSpaceOfTheSelectingStream) {
    const std::string moved_ctm = paint_test::page_pdf("1 0 0 1 50 50 cm /Pattern cs /P1 scn", kPatternResources,
                                                       {stream(5, tiling_pattern(), kCell)});
    EXPECT_NE(reason_for(moved_ctm, region(6, 6, 4, 4)), "proven");
    EXPECT_EQ(reason_for(moved_ctm, region(56, 56, 4, 4)), "proven");
    const std::string in_form = paint_test::page_pdf(
        "q 1 0 0 1 50 50 cm /Fm0 Do Q", "<< /XObject << /Fm0 6 0 R >> >>",
        {stream(5, tiling_pattern(), kCell),
         stream(6, "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + kPatternResources + " >>",
                "/Pattern cs /P1 scn")});
    EXPECT_NE(reason_for(in_form, region(56, 56, 4, 4)), "proven");
    EXPECT_EQ(reason_for(in_form, region(6, 6, 4, 4)), "proven");
}

// What cannot be read stays unproven; a shading pattern only colours what is already marked.
TEST(RegionProofTiling, UnreadablePatternsStayUnproven) {
    const std::string prefix = "page content could not be geometrically re-verified: tiling/shading pattern via ";
    struct Case {
        const char* name;
        paint_test::ExtraObject pattern;
        std::string want;
    } cases[] = {
        {"zero step",
         stream(5, "<< /PatternType 1 /BBox [0 0 10 10] /XStep 0 /YStep 10 /Resources << >> >>", kCell),
         prefix + "'scn /P1: its /PatternType, /BBox, /XStep, /YStep or /Matrix is not usable' is not "
                  "interpreted"},
        {"singular matrix", stream(5, tiling_pattern("", "[1 2 2 4 0 0]"), kCell),
         prefix + "'scn /P1: its /PatternType, /BBox, /XStep, /YStep or /Matrix is not usable' is not "
                  "interpreted"},
        {"image in the cell",
         stream(5, tiling_pattern("/XObject << /Im0 6 0 R >>"), "q 10 0 0 10 0 0 cm /Im0 Do Q"),
         prefix + "'scn /P1: its cell places an image' is not interpreted"},
        {"shading pattern", object(5, "<< /PatternType 2 /Shading << /ShadingType 2 >> >>"), "proven"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<paint_test::ExtraObject> extra{c.pattern};
        extra.push_back(stream(6, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8 >>",
                               std::string(1, '\0')));
        const std::string page = paint_test::page_pdf("/Pattern cs /P1 scn", kPatternResources, extra);
        EXPECT_EQ(reason_for(page, region(200, 600, 4, 4)), c.want);
    }
}

} // namespace

} // namespace region_proof_tiling_test
