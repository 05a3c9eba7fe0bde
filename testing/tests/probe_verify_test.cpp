// `probe verify` end to end: qpdf-written files verified as the engine's output with regions given as JSON.
// A plain text page with a region on empty paper verifies clean; a region over the text, and a file with a
// document-open action, fail with the region's and the check's own texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "run_tool.hpp"
#include "testing/pdf_builder.hpp"
#include "testing/test_paths.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace probe_verify_test {

namespace {

using kivora_testing_tests::run_tool;
using kivora_testing_tests::TempDir;

// The last line the probe printed, read as JSON (null when it is none).
kivora_base::JsonValue verify(const std::string& file, const std::string& regions) {
    const auto run = run_tool({std::string(KIVORA_BINARY_DIR) + "/testing/probe", "verify", file, regions});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::size_t last = run.output.find_last_of('\n', run.output.size() - 2);
    auto json = kivora_base::parse_json(run.output.substr(last == std::string::npos ? 0 : last + 1));
    EXPECT_TRUE(json.has_value()) << run.output;
    return json ? std::move(*json) : kivora_base::JsonValue{};
}

// The kinds of the hidden checks that failed, in report order.
std::vector<std::string> failed_checks(const kivora_base::JsonValue& report) {
    std::vector<std::string> kinds;
    const kivora_base::JsonValue* checks = report.find("hidden_checks");
    if (checks == nullptr || !checks->is_array()) return {"(no hidden_checks)"};
    for (const auto& check : checks->as_array())
        if (!check.find("failure")->is_null()) kinds.push_back(check.find("kind")->as_string());
    return kinds;
}

TEST(ProbeVerify, RegionsAndChecks) {
    TempDir dir;
    const std::string text = "BT /F1 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET";
    const auto plain_raw = dir.write("plain_raw.pdf", kivora_testing::one_page_pdf(text));
    const std::string plain = (dir.path() / "plain.pdf").string();
    ASSERT_EQ(run_tool({"qpdf", plain_raw.string(), plain}).exit_code, 0);
    const auto regions = dir.write("regions.json", R"([{"page":0,"x":300,"y":100,"width":50,"height":50},
                                                      {"page":0,"x":70,"y":715,"width":60,"height":20}])");

    const kivora_base::JsonValue report = verify(plain, regions.string());
    ASSERT_TRUE(report.is_object());
    const auto& reasons = report.find("regions")->as_array();
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_TRUE(reasons[0].is_null());
    ASSERT_TRUE(reasons[1].is_string());
    EXPECT_TRUE(reasons[1].as_string().starts_with("extractable text renders into the region ("));
    EXPECT_EQ(failed_checks(report), std::vector<std::string>{});
    EXPECT_EQ(report.find("hidden_checks")->as_array().size(), 10u);
    EXPECT_TRUE(report.find("scope_notes")->as_array().empty());
    EXPECT_TRUE(report.find("metadata_absent")->as_bool());

    // A page with a document-open action: qpdf keeps it, and the document-actions check names it.
    kivora_testing::PdfBuilder b;
    b.add_object(1,
                 "<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >> >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.add_stream(4, "<< >>", "0 0 1 1 re f");
    b.end_xref_table("<< /Root 1 0 R >>");
    const std::string with_action = b.bytes();
    const auto action_raw = dir.write("action_raw.pdf", with_action);
    const std::string action = (dir.path() / "action.pdf").string();
    ASSERT_EQ(run_tool({"qpdf", action_raw.string(), action}).exit_code, 0);
    const kivora_base::JsonValue acted = verify(action, regions.string());
    EXPECT_EQ(failed_checks(acted), std::vector<std::string>{"document-actions"});
    const auto& checks = acted.find("hidden_checks")->as_array();
    ASSERT_EQ(checks.size(), 10u);
    EXPECT_EQ(checks[1].find("failure")->as_string(),
              "catalog still carries an /OpenAction document-open action");

    const auto bad = dir.write("bad.json", R"([{"page":-1,"x":0,"y":0,"width":1,"height":1}])");
    const kivora_base::JsonValue refused = verify(plain, bad.string());
    ASSERT_TRUE(refused.is_object());
    ASSERT_NE(refused.find("error"), nullptr);
    EXPECT_EQ(refused.find("error")->as_string(), "regions[0]: \"page\" must be a whole number from 0");
}

} // namespace

} // namespace probe_verify_test
