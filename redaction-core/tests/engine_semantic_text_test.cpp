#include "redaction_core/engine/semantic_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_hidden_support.hpp"
#include "redaction_core/engine/page_content_write.hpp"
#include "saprel/decode_bounded.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_semantic_text_test {

namespace {

using namespace redaction_core::engine;
using hidden_test::BaseDoc;
using hidden_test::dict_of;
using hidden_test::load;
using hidden_test::Obj;
using saprel::ObjectId;

std::string decoded(const saprel::PdfDocument& doc, ObjectId id) {
    const saprel::Stream* stream = doc.objects.at(id).as_stream();
    if (stream == nullptr) return "<not a stream>";
    saprel::DecodedStream d = saprel::decode_stream_bounded(doc, *stream, 1 << 20);
    return {d.bytes.begin(), d.bytes.end()};
}

std::string page_content(const saprel::PdfDocument& doc, ObjectId page = {3, 0}) {
    std::string all;
    for (ObjectId id : saprel::page_content_ids(doc, page))
        all += decoded(doc, id);
    return all;
}

TEST(SemanticText, StructurePassRemovesStringValuesOnly) {
    BaseDoc d;
    d.catalog_extra = "/StructTreeRoot 10 0 R";
    d.page_extra = "/Resources << /Properties << /MC0 13 0 R >> >>";
    d.content = "/Span /MC0 BDC BT /F1 12 Tf 72 700 Td (Keep this text) Tj ET EMC";
    d.objects = {Obj(10, "<< /Type /StructTreeRoot /K [<< /S /Figure /Alt (Jonathan Quarrington) >> << /S /P "
                         "/ActualText 11 0 R /E 3 /Alt /Name >>] >>"),
                 Obj(11, "(Jonathan Quarrington)"), Obj(13, "<< /ActualText <4A51> >>")};
    saprel::PdfDocument doc = load(d);
    const std::string before = page_content(doc);
    SemanticTextRemoval r = remove_semantic_text(doc);
    EXPECT_EQ(r.removed, 3u);
    EXPECT_TRUE(r.failures.empty());
    const saprel::Array& kids = *dict_of(doc, 10).find("K")->as_array();
    EXPECT_FALSE(kids[0].as_dictionary()->contains("Alt"));
    EXPECT_FALSE(kids[1].as_dictionary()->contains("ActualText"));
    EXPECT_TRUE(kids[1].as_dictionary()->contains("E"));
    EXPECT_TRUE(kids[1].as_dictionary()->contains("Alt"));
    EXPECT_TRUE(dict_of(doc, 13).empty());
    EXPECT_EQ(page_content(doc), before); // a named property list leaves the page as it is
}

TEST(SemanticText, PagePayloadsAreReencodedOrReported) {
    struct Case {
        const char* what;
        std::string content;
        std::size_t removed;
        std::vector<std::string> failures;
    };
    const std::vector<Case> cases = {
        {"inline ActualText",
         "/Span << /ActualText (Jonathan Quarrington) /Lang (en) >> BDC BT /F1 12 Tf 72 700 Td "
         "(Keep this text) Tj ET EMC",
         1,
         {}},
        {"Alt and E before DP",
         "/Tag << /Alt <4A6F6E> /E (JQ) >> DP BT /F1 12 Tf 72 700 Td (Keep this text) Tj ET",
         2,
         {}},
        {"inline image",
         "/Span << /ActualText (Jonathan Quarrington) >> BDC BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI EMC",
         0,
         {"page 1: it also carries an inline image (BI/ID/EI)"}},
        {"no semantic text", "BT /F1 12 Tf 72 700 Td (Keep this text) Tj ET", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseDoc d;
        d.content = c.content;
        saprel::PdfDocument doc = load(d);
        const std::string before = page_content(doc);
        SemanticTextRemoval r = remove_semantic_text(doc);
        EXPECT_EQ(r.removed, c.removed);
        EXPECT_EQ(r.failures, c.failures);
        const std::string after = page_content(doc);
        if (c.removed == 0) {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(after.find("Jonathan"), std::string::npos);
            EXPECT_EQ(after.find("ActualText"), std::string::npos);
            EXPECT_EQ(after.find("/Alt"), std::string::npos);
            EXPECT_NE(after.find("(Keep this text) Tj"), std::string::npos);
        }
    }
}

// A Type 3 font whose only glyph procedure is object 12.
BaseDoc type3_doc(const std::string& proc) {
    BaseDoc d;
    d.page_extra = "/Resources << /Font << /T3 11 0 R >> >>";
    d.content = "BT /T3 12 Tf 72 700 Td (a) Tj ET";
    d.objects = {Obj(11,
                     "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
                     "/CharProcs << /a 12 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 "
                     "/LastChar 97 /Widths [1000] >>"),
                 Obj(12, "<< >>", proc)};
    return d;
}

TEST(SemanticText, GlyphProceduresWithGlyphMetricsAreSplicedInTheirRawBytes) {
    struct Case {
        const char* what;
        std::string proc;
        std::string expected; // empty: unchanged
        std::vector<std::string> failures;
    };
    const std::string reason_d1 =
        "content stream (12, 0) (Form XObject, pattern, or Type3 glyph): " + std::string(kReasonGlyphMetrics);
    const std::vector<Case> cases = {
        {"literal before BDC",
         "1000 0 0 0 750 750 d1\n/Span << /MCID 0 /ActualText (J\\)Q (x)) >>BDC 0 0 750 750 re f EMC",
         "1000 0 0 0 750 750 d1\n/Span << /MCID 0  >>BDC 0 0 750 750 re f EMC",
         {}},
        {"hex before DP with an escaped key",
         "1000 0 d0 /T <</Actu#61lText <4A51> /Alt/Nm>> DP",
         "1000 0 d0 /T << /Alt/Nm>> DP",
         {}},
        {"inline image mask",
         "1000 0 0 0 1 1 d1 /Span << /ActualText (JQ) >> BDC BI /W 1 /H 1 /IM true ID \x80 EI EMC",
         "",
         {"content stream (12, 0) (Form XObject, pattern, or Type3 glyph): it also carries an inline image "
          "(BI/ID/EI)"}},
        {"payload only inside an array", "1000 0 d0 /T [<< /ActualText (JQ) >>] BDC EMC", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        saprel::PdfDocument doc = load(type3_doc(c.proc));
        SemanticTextRemoval r = remove_semantic_text(doc);
        EXPECT_EQ(r.failures, c.failures);
        const std::string after = decoded(doc, ObjectId{12, 0});
        EXPECT_EQ(after, c.expected.empty() ? c.proc : c.expected);
    }
}

TEST(SemanticText, RawSplicingFailsSafeOnUnreadableBytes) {
    // The parsed form holds a payload, but the raw key sits in a dictionary the scanner cannot pair with
    // BDC; the stream stays and is reported.
    saprel::PdfDocument doc = load(type3_doc("1000 0 d0 /T << /ActualText (JQ) /K 1 0 R >> BDC EMC"));
    SemanticTextRemoval r = remove_semantic_text(doc);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].find("could not be confidently located"), std::string::npos);
    EXPECT_NE(decoded(doc, ObjectId{12, 0}).find("ActualText"), std::string::npos);
}

TEST(GlyphMetricToken, NeedsBoundariesOnBothSides) {
    EXPECT_TRUE(has_glyph_metric_token("d0"));
    EXPECT_TRUE(has_glyph_metric_token("0 0 d1\n"));
    EXPECT_TRUE(has_glyph_metric_token("[1]d0(x)"));
    EXPECT_FALSE(has_glyph_metric_token("/d0x Do"));
    EXPECT_FALSE(has_glyph_metric_token("ad1"));
    EXPECT_FALSE(has_glyph_metric_token(std::string("d1\0", 3)));
}

TEST(WritePageContent, EveryShapeIsWrittenOrRefused) {
    const saprel::Bytes bytes = {'q', ' ', 'Q'};
    struct Case {
        const char* what;
        std::string page3_contents;
        std::vector<Obj> objects;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"reference to a stream", "4 0 R", {}, true},
        {"inline array of one", "[4 0 R]", {}, true},
        {"inline array of two", "[4 0 R 10 0 R]", {Obj(10, "<< >>", "Q")}, true},
        {"reference to an array", "10 0 R", {Obj(10, "[4 0 R 11 0 R]"), Obj(11, "<< >>", "Q")}, true},
        {"array of a direct value", "[5]", {}, true},
        {"integer", "7", {}, false},
        {"reference to nothing", "99 0 R", {}, false},
        {"reference to a name", "10 0 R", {Obj(10, "/X")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseDoc d;
        d.objects = c.objects;
        d.page_contents = c.page3_contents;
        saprel::PdfDocument doc = load(d);
        auto written = write_page_content(doc, ObjectId{3, 0}, bytes);
        EXPECT_EQ(written.has_value(), c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(page_content(doc), "q Q");
        }
    }
}

TEST(WritePageContent, SharedContentIsNeverChangedForTheOtherPage) {
    BaseDoc d;
    d.objects = {Obj(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>"),
                 Obj(11, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 12 0 R >>"),
                 Obj(12, "[4 0 R]")};
    d.kids = "[3 0 R 10 0 R 11 0 R]";
    d.page_count = 3;
    saprel::PdfDocument doc = load(d);
    const std::string original = page_content(doc);
    ASSERT_TRUE(write_page_content(doc, ObjectId{11, 0}, {'q', ' ', 'Q'}).has_value());
    EXPECT_EQ(page_content(doc, ObjectId{11, 0}), "q Q");
    EXPECT_EQ(page_content(doc, ObjectId{3, 0}), original);
    EXPECT_EQ(page_content(doc, ObjectId{10, 0}), original);
    EXPECT_EQ(doc.objects.at(ObjectId{12, 0}).as_array()->size(), 1u);
}

} // namespace

} // namespace engine_semantic_text_test
