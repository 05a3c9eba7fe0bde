// `probe redact` from outside: a file made at test time redacted under a region over one word, the output
// written only on success and read by pdftotext; a refusal prints {"error": ...} and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

} // namespace

} // namespace probe_redact_test
