// A soft mask's group or a tiling pattern's cell that the rewrite cannot clear exactly is left as it was:
// the engine says so in a finding, and the verification still fails the region, so the output is never
// passed as clean.

#include "pipeline_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_paint_groups_test {

namespace {

using namespace pipeline_test;

// One page: `content`, the ExtGState or Pattern map `resources`, and objects from 100 on ("dict\nstream\ndata"
// makes a stream).
std::string page(const std::string& content, const std::string& resources, const std::vector<std::string>& objects) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.add_object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> " +
                         resources + " >> /Contents 11 0 R >>");
    b.add_stream(11, "<< >>", content);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::size_t split = objects[i].find("\nstream\n");
        if (split == std::string::npos)
            b.add_object(static_cast<int>(100 + i), objects[i]);
        else
            b.add_stream(static_cast<int>(100 + i), objects[i].substr(0, split), objects[i].substr(split + 8));
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

const std::string kShow = "BT /F1 24 Tf 72 610 Td (MASKSECRET) Tj ET";
const std::string kGroupDict = "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency "
                               "/CS /DeviceRGB >> /Resources << /Font << /F1 3 0 R >> /Shading << /Sh0 101 0 R >> >> >>";
const std::string kShading = "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function << "
                             "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>";

TEST(EnginePaintGroups, WhatCannotBeRewrittenIsFoundAndFailsTheRegion) {
    const std::string masked = "/ExtGState << /GS1 << /SMask << /Type /Mask /S /Luminosity /G 100 0 R >> >> >>";
    const std::string tiled = "/Pattern << /P1 100 0 R >>";
    struct Case {
        const char* name;
        std::string pdf;
        std::string finding;
        // A tiling pattern paints only inside the band it fills, which is cut around the region: the region
        // itself is proven, and the finding keeps the output from passing.
        bool region_proven = false;
    } cases[] = {
        {"a group that paints a shading",
         page("q /GS1 gs 0 g 60 590 420 60 re f Q", masked,
              {kGroupDict + "\nstream\n1 g " + kShow + " /Sh0 sh", kShading}),
         "page 1: the soft mask of ExtGState /GS1 draws a group that may show content inside a redaction "
         "region "
         "and could not be rewritten (form uses the sh operator) \u2014 review manually"},
        {"a cell with no horizontal step",
         page("/Pattern cs /P1 scn 60 590 420 60 re f", tiled,
              {"<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 40] /XStep 0 "
               "/YStep 40 "
               "/Resources << /Font << /F1 3 0 R >> >> >>\nstream\n" +
               kShow}),
         "page 1: the tiling pattern /P1 draws a cell that may show content inside a redaction region and "
         "could "
         "not be rewritten (its /PatternType, /BBox, /XStep, /YStep or /Matrix is not usable) \u2014 review "
         "manually",
         true},
        {"a cell that paints a shading",
         page("/Pattern cs /P1 scn 60 590 420 60 re f", tiled,
              {"<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 612 792] /XStep 612 "
               "/YStep 792 /Resources << /Font << /F1 3 0 R >> /Shading << /Sh0 101 0 R >> >> >>\nstream\n" +
                   kShow + " /Sh0 sh",
               kShading}),
         "page 1: the tiling pattern /P1 draws a cell that may show content inside a redaction region and "
         "could "
         "not be rewritten (form uses the sh operator) \u2014 review manually",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call call;
        call.regions = {region(0, 70, 604, 150, 30)};
        const auto out = run(c.pdf, call);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_FALSE(out->all_passed);
        EXPECT_EQ(out->warnings, std::vector<std::string>{c.finding});
        ASSERT_EQ(out->entries.size(), 1u);
        EXPECT_EQ(out->entries[0].verification.passed, c.region_proven);
    }
}

} // namespace

} // namespace engine_paint_groups_test
