// `probe check` end to end: files written at test time (qpdf normalises each), one leak channel each, are
// checked the way any PDF is; the plain file must come back "Safe to Send" and every other one must not,
// naming the check that reads its channel. Document properties are the exception: a check of any PDF
// passes them and lists `metadata_present` as evidence (only a redacted output must have none).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "run_tool.hpp"
#include "testing/conversion_cache.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace probe_check_test {

namespace {

using kivora_testing_tests::run_tool;
using kivora_testing_tests::TempDir;
using kivora_testing_tests::ToolResult;

struct PageParts {
    std::string catalog_extra;
    std::string page_extra;
    std::string resources_extra; // more entries of the page's /Resources
    std::string content = "BT /F1 12 Tf 72 720 Td (Quarterly figures for the northern region) Tj ET";
    std::vector<std::string> extra_objects; // numbered from 6
    std::string trailer_extra;
};

// A one-page file with classic cross-reference offsets, as qpdf then rewrites it.
std::string one_page(const PageParts& p) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + p.catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
        ">> " + p.resources_extra + " >> " + p.page_extra + " >>",
        "<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    objects.insert(objects.end(), p.extra_objects.begin(), p.extra_objects.end());
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + p.trailer_extra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

struct Verdict {
    std::string overall;
    std::string user_verdict;
    std::vector<std::string> flagged;  // ids of checks that are neither pass nor not_applicable
    std::vector<std::string> evidence; // "<check id> <code>" for every evidence item
    std::vector<std::string> details;  // "<check id>: <detail>" for every check that has one
    std::string error;
};

Verdict check(const std::string& file) {
    const auto run = run_tool({std::string(KIVORA_BINARY_DIR) + "/testing/probe", "check", file});
    Verdict v;
    const std::size_t last = run.output.find_last_of('\n', run.output.size() - 2);
    const std::string line = run.output.substr(last == std::string::npos ? 0 : last + 1);
    auto json = kivora_base::parse_json(line);
    if (!json) {
        v.error = "no JSON: " + run.output;
        return v;
    }
    if (const auto* error = json->find("error")) {
        v.error = error->as_string();
        return v;
    }
    v.overall = json->find("overall")->as_string();
    v.user_verdict = json->find("user_verdict")->as_string();
    for (const auto& c : json->find("checks")->as_array()) {
        const std::string& status = c.find("status")->as_string();
        if (status != "pass" && status != "not_applicable") v.flagged.push_back(c.find("id")->as_string());
        for (const auto& code : c.find("evidence")->as_array())
            v.evidence.push_back(c.find("id")->as_string() + " " + code.as_string());
        if (const auto* detail = c.find("detail"); detail && !detail->is_null())
            v.details.push_back(c.find("id")->as_string() + ": " + detail->as_string());
    }
    return v;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    for (const auto& i : ids)
        if (i == id) return true;
    return false;
}

TEST(ProbeCheck, PlainFileIsSafeAndEachChannelNamesItsCheck) {
    TempDir dir;
    struct Case {
        std::string name;
        PageParts parts;
        std::string check; // empty: the file must pass
    };
    const std::string hidden_layer_content =
        "BT /F1 12 Tf 72 720 Td (Quarterly figures) Tj ET /OC /L1 BDC BT /F1 12 Tf 72 700 Td (Secret plan) Tj ET "
        "EMC";
    std::vector<Case> cases;
    cases.push_back({"plain", {}, ""});
    {
        PageParts js;
        js.catalog_extra = "/OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >>";
        cases.push_back({"javascript", js, "kivora.check.active-content"});
    }
    {
        PageParts layer;
        layer.catalog_extra = "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>";
        layer.page_extra = "";
        layer.content = hidden_layer_content;
        layer.extra_objects = {"<< /Type /OCG /Name (Hidden) >>"};
        cases.push_back({"hidden_layer", layer, "kivora.check.optional-content"});
    }
    {
        PageParts info;
        info.extra_objects = {"<< /Author (Jane Q. Smith) /Title (Board minutes) >>"};
        info.trailer_extra = "/Info 6 0 R";
        cases.push_back({"metadata", info, ""});
    }
    {
        PageParts note;
        note.page_extra = "/Annots [6 0 R]";
        note.extra_objects = {"<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (call me) >>"};
        cases.push_back({"comment", note, "kivora.check.annotations"});
    }
    {
        // An editor took the text off the page but left the page's old content behind as a form that the
        // resources still name and nothing draws: no reader shows it, text extraction does not reach it.
        PageParts leftover;
        leftover.resources_extra = "/XObject << /Fm0 6 0 R >>";
        const std::string old = "BT /F1 12 Tf 72 700 Td (Jonathan Quarrington, 14 Elm Street) Tj ET";
        leftover.extra_objects = {"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font "
                                  "<< /F1 5 0 R >> >> /Length " +
                                  std::to_string(old.size()) + " >>\nstream\n" + old + "\nendstream"};
        cases.push_back({"undrawn_form", leftover, "kivora.check.incremental-revisions"});
        PageParts pattern = leftover;
        pattern.resources_extra = "/Pattern << /P0 6 0 R >>";
        pattern.extra_objects = {"<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 300 50] "
                                 "/XStep 300 /YStep 50 /Resources << /Font << /F1 5 0 R >> >> /Length " +
                                 std::to_string(old.size()) + " >>\nstream\n" + old + "\nendstream"};
        cases.push_back({"unused_pattern", pattern, "kivora.check.incremental-revisions"});
        PageParts drawn = leftover;
        drawn.content += " q 1 0 0 1 0 -300 cm /Fm0 Do Q";
        cases.push_back({"drawn_form", drawn, ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto raw = dir.write(c.name + "_raw.pdf", one_page(c.parts));
        const std::string file = (dir.path() / (c.name + ".pdf")).string();
        ASSERT_EQ(run_tool({"qpdf", raw.string(), file}).exit_code, 0);
        const Verdict v = check(file);
        ASSERT_EQ(v.error, "");
        if (c.check.empty()) {
            EXPECT_EQ(v.overall, "pass");
            EXPECT_EQ(v.user_verdict, "safe_to_send");
            EXPECT_TRUE(v.flagged.empty());
            EXPECT_EQ(contains(v.evidence, "kivora.check.metadata metadata_present"), c.name == "metadata");
        } else {
            EXPECT_NE(v.overall, "pass");
            EXPECT_NE(v.user_verdict, "safe_to_send");
            EXPECT_TRUE(contains(v.flagged, c.check));
        }
    }
    {
        // The left-over text is in the file but out of every reader's sight: pdftotext does not extract
        // it, while qpdf's expansion of the file still holds it.
        const std::string file = (dir.path() / "undrawn_form.pdf").string();
        const auto text = run_tool({"pdftotext", file, "-"});
        ASSERT_EQ(text.exit_code, 0);
        EXPECT_EQ(text.output.find("Quarrington"), std::string::npos);
        const auto expanded = run_tool({"qpdf", "--qdf", "--object-streams=disable", file, "-"});
        EXPECT_NE(expanded.output.find("Quarrington"), std::string::npos);
        const Verdict v = check(file);
        EXPECT_TRUE(contains(v.evidence, "kivora.check.incremental-revisions unreferenced_object_text_present"));
    }

    // An attachment added by qpdf.
    const auto plain = (dir.path() / "plain.pdf").string();
    const auto attached = (dir.path() / "attached.pdf").string();
    const auto payload = dir.write("payload.txt", "account 12345678");
    ASSERT_EQ(run_tool({"qpdf", "--add-attachment", payload.string(), "--", plain, attached}).exit_code, 0);
    const Verdict v = check(attached);
    ASSERT_EQ(v.error, "");
    EXPECT_NE(v.overall, "pass");
    EXPECT_TRUE(contains(v.flagged, "kivora.check.embedded-files"));

    // A file that is not a PDF is refused, not passed.
    const auto text = dir.write("notes.txt", "not a pdf");
    EXPECT_NE(check(text.string()).error, "");
}

// The value of `key` in a qpdf JSON object, or null.
const kivora_base::JsonValue* member(const kivora_base::JsonValue* object, std::string_view key) {
    return object != nullptr && object->is_object() ? object->find(key) : nullptr;
}

// A document exported by LibreOffice opens at its first page through the catalog's
// /OpenAction [page /XYZ ...], a go-to destination. The check does not tell a destination from an action:
// any catalog /OpenAction is an automatic action that is not proven harmless, so the file needs review and
// the active-content check names the /OpenAction as the cause. qpdf shows the value is a destination to
// page 1; with the key renamed in place (same length, every offset unchanged) the same file is safe to send,
// so the /OpenAction is the one reason.
TEST(ProbeCheck, LibreOfficeExportNeedsReviewForItsOpenActionAndSaysSo) {
    if (run_tool({"soffice", "--version"}).exit_code != 0) GTEST_SKIP() << "LibreOffice (soffice) is needed";
    TempDir dir;
    const auto html = dir.write("letter.html",
                                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Letter</title></head>"
                                "<body><p>Quarterly figures for the northern region.</p>"
                                "<p>Sales rose in every district but one.</p></body></html>");
    std::string converted;
    const auto run_soffice = [&converted](const std::vector<std::string>& argv) {
        const ToolResult result = run_tool(argv);
        converted += result.output;
        return result.output;
    };
    const std::string file =
        kivora_testing::libreoffice_convert(
            {.profile = dir.path() / "profile", .inputs = {html}, .out_dir = dir.path()}, run_soffice)
            .front()
            .string();
    ASSERT_TRUE(std::filesystem::exists(file)) << converted;

    // qpdf: the catalog's /OpenAction is [first page /XYZ ...].
    const auto shown = run_tool({"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", file});
    ASSERT_EQ(shown.exit_code, 0) << shown.output;
    const auto json = kivora_base::parse_json(shown.output);
    ASSERT_TRUE(json.has_value());
    const auto& objects = member(&*json, "qpdf")->as_array().at(1);
    const auto* root = member(member(member(&objects, "trailer"), "value"), "/Root");
    ASSERT_NE(root, nullptr);
    const auto* open_action =
        member(member(member(&objects, "obj:" + root->as_string()), "value"), "/OpenAction");
    ASSERT_NE(open_action, nullptr);
    ASSERT_TRUE(open_action->is_array());
    ASSERT_GE(open_action->as_array().size(), 2u);
    EXPECT_EQ(open_action->as_array()[0].as_string(),
              member(&json->find("pages")->as_array().at(0), "object")->as_string());
    EXPECT_EQ(open_action->as_array()[1].as_string(), "/XYZ");

    const Verdict v = check(file);
    ASSERT_EQ(v.error, "");
    EXPECT_EQ(v.overall, "unsafe");
    EXPECT_EQ(v.user_verdict, "needs_review");
    EXPECT_EQ(v.flagged, std::vector<std::string>{"kivora.check.active-content"});
    EXPECT_TRUE(contains(v.evidence, "kivora.check.active-content active_content_check_failed"));
    EXPECT_TRUE(contains(v.details,
                         "kivora.check.active-content: an action, script or additional-actions entry survives "
                         "or could not be proven absent (cause not classified); catalog still carries an "
                         "/OpenAction document-open action"));

    // The same bytes with the key renamed: nothing else holds the file back.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find("/OpenAction");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find("/OpenAction", at + 1), std::string::npos);
    bytes.replace(at, 11, "/KvNoAction");
    const auto renamed = dir.write("renamed.pdf", bytes);
    ASSERT_EQ(run_tool({"qpdf", "--check", renamed.string()}).exit_code, 0);
    const Verdict plain = check(renamed.string());
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.overall, "pass");
    EXPECT_EQ(plain.user_verdict, "safe_to_send");
    EXPECT_TRUE(plain.flagged.empty());
}

} // namespace

} // namespace probe_check_test
