// `probe redact` from outside: a file made at test time redacted under a region over one word, the output
// written only on success and read by pdftotext; a refusal prints {"error": ...} and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "run_tool.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace probe_redact_test {

namespace {

using kivora_testing_tests::run_tool;
using kivora_testing_tests::TempDir;

std::string probe() {
    return std::string(KIVORA_BINARY_DIR) + "/testing/probe";
}

std::string last_line(const std::string& output) {
    std::string text = output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

// "Alpha Secret Omega" in 12-point Helvetica at (72, 700): "Secret" spans about x 106.7 to 143.4.
std::string sample() {
    return kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Alpha Secret Omega) Tj ET");
}

TEST(ProbeRedact, WritesTheOutputAndPrintsTheEngineOutput) {
    TempDir dir;
    const auto in = dir.write("in.pdf", sample());
    const auto regions = dir.write("regions.json", R"([{"page":0,"x":108,"y":697,"width":31,"height":10}])");
    const auto options = dir.write("options.json", R"({"draw_box":true,"timestamp":"2026-12-14T20:00:00Z"})");
    const auto out = dir.path() / "out.pdf";
    const auto result = run_tool({probe(), "redact", in.string(), out.string(), regions.string(), options.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    auto json = kivora_base::parse_json(last_line(result.output));
    ASSERT_TRUE(json.has_value()) << result.output;
    ASSERT_EQ(json->find("error"), nullptr) << result.output;
    const auto* entries = json->find("entries");
    ASSERT_TRUE(entries != nullptr && entries->is_array());
    ASSERT_EQ(entries->as_array().size(), 1U);
    EXPECT_EQ(entries->as_array()[0].find("timestamp")->as_string(), "2026-12-14T20:00:00Z");
    EXPECT_EQ(entries->as_array()[0].find("verification")->find("result")->as_string(), "pass");
    EXPECT_EQ(json->find("removed_text")->as_string(), "Secret");
    ASSERT_NE(json->find("findings"), nullptr);
    ASSERT_NE(json->find("all_passed"), nullptr);
    EXPECT_TRUE(json->find("all_passed")->as_bool()) << result.output;

    ASSERT_TRUE(std::filesystem::exists(out));
    const auto text = run_tool({"pdftotext", out.string(), "-"});
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_NE(text.output.find("Alpha"), std::string::npos);
    EXPECT_NE(text.output.find("Omega"), std::string::npos);
    EXPECT_EQ(text.output.find("Secret"), std::string::npos);
    EXPECT_EQ(run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
}

TEST(ProbeRedact, ARefusalPrintsTheErrorAndWritesNothing) {
    TempDir dir;
    const auto in = dir.write("in.pdf", sample());
    const auto regions = dir.write("regions.json", R"([{"page":0,"x":108,"y":697,"width":31,"height":10}])");
    const auto options = dir.write("options.json", R"({"labels":[{"text":"X","region_index":3}]})");
    const auto out = dir.path() / "out.pdf";
    const auto result = run_tool({probe(), "redact", in.string(), out.string(), regions.string(), options.string()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(last_line(result.output),
              R"({"error":"pdf parse/edit failed: a replacement label names a region that does not exist"})");
    EXPECT_FALSE(std::filesystem::exists(out));

    const auto bad_regions = dir.write("bad.json", R"([{"page":-1,"x":0,"y":0,"width":1,"height":1}])");
    const auto bad = run_tool({probe(), "redact", in.string(), out.string(), bad_regions.string()});
    EXPECT_EQ(bad.exit_code, 0);
    EXPECT_TRUE(last_line(bad.output).starts_with("{\"error\":")) << bad.output;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// One page reading "Alpha Secret Omega" as in sample(), with more objects around it: `catalog_entries`
// go into the catalog, `page_entries` into the page, and `extra` are objects from number 6 on.
std::string document(std::string_view catalog_entries, std::string_view page_entries,
                     const std::vector<std::string>& extra, std::string_view trailer_entries = "") {
    kivora_testing::PdfBuilder b;
    b.add_object(1, kivora_testing::with_entries("<< /Type /Catalog /Pages 2 0 R >>", catalog_entries));
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, kivora_testing::with_entries("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                                 "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
                                                 page_entries));
    b.add_object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.add_stream(5, "<< >>", "BT /F1 12 Tf 72 700 Td (Alpha Secret Omega) Tj ET");
    int num = 6;
    for (const auto& body : extra) {
        if (body.starts_with("stream:")) {
            const auto split = body.find('\n');
            b.add_stream(num++, body.substr(7, split - 7), body.substr(split + 1));
        } else {
            b.add_object(num++, body);
        }
    }
    b.end_xref_table(kivora_testing::with_entries("<< /Root 1 0 R >>", trailer_entries));
    return b.bytes();
}

// The whole engine (redaction, inspection of the output, the sweeps of labels and strings) over files that
// carry the surfaces beside page text where empty and removed text hide: empty strings everywhere a string
// may stand, bookmarks, annotations, form fields and metadata. In the sanitizer tree this is the run that
// stops on undefined behaviour anywhere in that path. Each file either redacts, with the word gone from
// the output's text and the neighbours kept (read by pdftotext), or is refused with a sentence; the probe
// never dies.
TEST(ProbeRedact, TheWholeEngineOverFilesWithEmptyStringsBookmarksAnnotationsAndFields) {
    const std::string xmp = "stream:<< /Type /Metadata /Subtype /XML >>\n"
                            "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
                            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                            "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                            "rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt>"
                            "<rdf:li xml:lang='x-default'></rdf:li></rdf:Alt></dc:title><dc:description>"
                            "<rdf:Alt><rdf:li xml:lang='x-default'>Secret</rdf:li></rdf:Alt></dc:description>"
                            "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    struct Case {
        std::string name;
        std::string pdf;
        // The page's word, and the value of every field removed under the region after it.
        std::string removed_text = "Secret";
    };
    const std::vector<Case> cases = {
        {"empty document information",
         document("", "", {"<< /Title () /Author <> /Subject (Secret) /Keywords () >>"}, "/Info 6 0 R")},
        {"empty and removed bookmark titles",
         document("/Outlines 6 0 R", "",
                  {"<< /Type /Outlines /First 7 0 R /Last 8 0 R /Count 2 >>",
                   "<< /Title () /Parent 6 0 R /Next 8 0 R /Dest [3 0 R /XYZ 0 792 0] >>",
                   "<< /Title (Secret) /Parent 6 0 R /Prev 7 0 R /Dest [3 0 R /XYZ 0 700 0] >>"})},
        {"annotations with empty and removed text",
         document("", "/Annots [6 0 R 7 0 R 8 0 R]",
                  {"<< /Type /Annot /Subtype /Text /Rect [100 600 120 620] /Contents () /T <> >>",
                   "<< /Type /Annot /Subtype /FreeText /Rect [100 690 160 712] /Contents (Secret) /DA () >>",
                   "<< /Type /Annot /Subtype /Link /Rect [72 690 100 712] /A << /S /URI /URI () >> >>"})},
        {"form fields with empty and removed values",
         document(
             "/AcroForm << /Fields [6 0 R 7 0 R] /DA () >>", "/Annots [6 0 R 7 0 R]",
             {"<< /FT /Tx /T (a) /TU () /V () /DV <> /Type /Annot /Subtype /Widget /Rect [300 600 400 620] "
              "/P 3 0 R >>",
              "<< /FT /Tx /T (b) /TU (Secret) /V (Secret) /Type /Annot /Subtype /Widget "
              "/Rect [100 690 160 712] /P 3 0 R >>"}),
         "SecretSecret"},
        {"empty XMP values beside a removed one", document("/Metadata 6 0 R", "", {xmp})},
        {"every surface at once",
         document("/Outlines 7 0 R /AcroForm << /Fields [9 0 R] >> /Metadata 10 0 R /Lang () "
                  "/Names << /Dests << /Names [() [3 0 R /Fit]] >> >>",
                  "/Annots [9 0 R 11 0 R]",
                  {"<< /Title () /Producer () >>", "<< /Type /Outlines /First 8 0 R /Last 8 0 R /Count 1 >>",
                   "<< /Title () /Parent 7 0 R /Dest [3 0 R /Fit] >>",
                   "<< /FT /Tx /T () /V () /Type /Annot /Subtype /Widget /Rect [300 600 400 620] /P 3 0 R >>",
                   xmp, "<< /Type /Annot /Subtype /Text /Rect [100 600 120 620] /Contents () /NM () >>"},
                  "/Info 6 0 R")},
    };
    // Metadata is dropped by default; kept on request, its strings are swept for the removed text instead.
    const std::vector<std::string> option_sets = {"{}", R"({"preserve_metadata":true})"};
    for (const auto& c : cases)
        for (const auto& option_text : option_sets) {
            SCOPED_TRACE(c.name + " " + option_text);
            TempDir dir;
            const auto in = dir.write("in.pdf", c.pdf);
            ASSERT_EQ(run_tool({"qpdf", "--check", in.string()}).exit_code, 0)
                << "the fixture itself is broken";
            const auto regions =
                dir.write("regions.json", R"([{"page":0,"x":108,"y":697,"width":31,"height":10}])");
            const auto options = dir.write("options.json", option_text);
            const auto out = dir.path() / "out.pdf";
            const auto result =
                run_tool({probe(), "redact", in.string(), out.string(), regions.string(), options.string()});
            ASSERT_EQ(result.exit_code, 0) << result.output;
            auto json = kivora_base::parse_json(last_line(result.output));
            ASSERT_TRUE(json.has_value()) << result.output;
                if (const auto* error = json->find("error")) {
                EXPECT_FALSE(error->as_string().empty());
                EXPECT_FALSE(std::filesystem::exists(out));
                continue;
            }
            EXPECT_EQ(json->find("removed_text")->as_string(), c.removed_text);
            const auto text = run_tool({"pdftotext", out.string(), "-"});
            EXPECT_EQ(text.exit_code, 0);
            EXPECT_NE(text.output.find("Alpha"), std::string::npos) << text.output;
            EXPECT_NE(text.output.find("Omega"), std::string::npos) << text.output;
            EXPECT_EQ(text.output.find("Secret"), std::string::npos) << text.output;
            EXPECT_EQ(run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
        }
}

} // namespace

} // namespace probe_redact_test
