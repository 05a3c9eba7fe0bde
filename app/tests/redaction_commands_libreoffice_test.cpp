// redact_pdf on a document LibreOffice makes while the tests run (one conversion, reused by every case and
// kept in the conversion cache), judged by independent readers: the probe's seal verifier, qpdf's copy of the
// embedded report and its encryption description, and the words poppler and MuPDF find in the staged bytes.

#include "kivora_lib/pending_delivery.hpp"
#include "redaction_commands_fixture.hpp"
#include "testing/conversion_cache.hpp"
#include "testing/tool_run.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace redaction_commands_libreoffice_test {

namespace {

using namespace kivora_lib;
using kivora_base::JsonValue;
using kivora_testing::run_tool_with;
using namespace redaction_commands_fixture;
namespace fs = std::filesystem;

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

// Two pages: names, numbers and accented words in several fonts; a justified paragraph; a second page.
const char* const kDocumentHtml = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Letter</title></head><body>
<p>Client: <b>Jane Hallstrom</b>, account 4111-1111-1111-1111, opened in March.</p>
<p style="font-family:'DejaVu Serif'; font-size:15pt">Serif office text with ligatures: affluent fjord.</p>
<p>Accents: café naïve Zürich and “quotes” stay readable.</p>
<p style="text-align:justify">Justified paragraph text that runs over more than one line so that the layout
engine has to stretch the spaces between the words of every line except the last one of the paragraph,
which is what a contract or a court filing usually looks like on the page.</p>
<p style="page-break-before:always"><i>Second page</i> names Mercator once, then
<span style="font-size:20pt">large</span> and <span style="font-size:7pt">small</span> text.</p>
</body></html>
)html";

// The words under the regions.
const std::vector<std::string> kSecretWords = {"Hallstrom,", "4111-1111-1111-1111,", "Zürich", "Mercator"};

struct Word {
    int page = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0; // top-left origin, as poppler gives them
    std::string text;
};

std::string attribute(const std::string& line, const std::string& name) {
    const std::string key = name + "=\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    const std::size_t end = line.find('"', at + key.size());
    return line.substr(at + key.size(), end - at - key.size());
}

// Calls f with each line of an extractor's XML and the number of the page it belongs to (from 0; a line
// "<page ...>" starts a page).
void for_each_line(const std::string& text, const std::function<void(const std::string&, int)>& f) {
    int page = -1;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        if (line.find("<page ") != std::string::npos) ++page;
        f(line, page);
    }
}

// Poppler's words with their boxes, and each page's height.
std::vector<Word> poppler_words(const std::vector<std::string>& args,
                                std::vector<double>* heights = nullptr) {
    const auto run = run_tool_with("pdftotext", args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<Word> words;
    for_each_line(run.out, [&](const std::string& line, int page) {
        if (line.find("<page ") != std::string::npos && heights != nullptr)
            heights->push_back(std::stod(attribute(line, "height")));
        if (line.find("<word ") == std::string::npos) return;
        const std::size_t open = line.find('>');
        const std::size_t close = line.rfind("</word>");
        words.push_back({page, std::stod(attribute(line, "xMin")), std::stod(attribute(line, "yMin")),
                         std::stod(attribute(line, "xMax")), std::stod(attribute(line, "yMax")),
                         line.substr(open + 1, close - open - 1)});
    });
    return words;
}

// Poppler writes &, < and > as entities; the words here hold none of them.
std::vector<std::string> texts(const std::vector<Word>& words) {
    std::vector<std::string> out;
    for (const Word& w : words)
        out.push_back(w.text);
    return out;
}

// The characters MuPDF draws, in order, each with the centre of its quad (top-left origin, as poppler's
// boxes): its structured text lists each as <char quad="x0 y0 x1 y1 x2 y2 x3 y3" ... c="..."/>.
struct MupdfChars {
    std::string text;
    std::vector<Word> chars; // a point box at each character's centre
};
MupdfChars mupdf_chars(const std::vector<std::string>& extra, const std::string& file) {
    std::vector<std::string> args = {"draw", "-F", "stext", "-o", "-"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file);
    const auto run = run_tool_with("mutool", args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    MupdfChars out;
    for_each_line(run.out, [&](const std::string& line, int page) {
        if (line.find("<char ") == std::string::npos) return;
        const std::string c = attribute(line, "c");
        out.text += c;
        std::istringstream quad(attribute(line, "quad"));
        double q[8] = {};
        for (double& v : q)
            quad >> v;
        const double x = (q[0] + q[2] + q[4] + q[6]) / 4, y = (q[1] + q[3] + q[5] + q[7]) / 4;
        out.chars.push_back({page, x, y, x, y, c});
    });
    return out;
}

class LibreOfficeRedaction : public RedactionCommandsTest {
protected:
    void SetUp() override {
        RedactionCommandsTest::SetUp();
        for (const char* tool : {"soffice", "pdftotext", "mutool", "qpdf"})
            if (!on_path(tool)) GTEST_SKIP() << tool << " is needed for this test";
        const fs::path dir = dir_ / "lo";
        fs::create_directories(dir);
        std::ofstream(dir / "letter.html", std::ios::binary) << kDocumentHtml;
        const auto converted = kivora_testing::libreoffice_convert(
            {.profile = dir / "profile",
             .options = {"--infilter=HTML (StarWriter)"},
             .inputs = {dir / "letter.html"},
             .out_dir = dir / "pdf"},
            [](const std::vector<std::string>& argv) {
                const auto run =
                    run_tool_with(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
                EXPECT_EQ(run.exit_code, 0) << argv.front() << ": " << run.err;
                return run.out;
            });
        ASSERT_EQ(converted.size(), 1u);
        document = converted.front().string();
        input = read_text(document);
        ASSERT_EQ(input.substr(0, 5), "%PDF-");
    }

    std::string document;
};

TEST_F(LibreOfficeRedaction, StagedBytesHoldNoWordUnderARegionOnEitherRoad) {
    std::vector<double> heights;
    const std::vector<Word> before = poppler_words({"-bbox", document, "-"}, &heights);
    ASSERT_EQ(heights.size(), 2u);
    // A region over each secret word (1 point of margin), in PDF space with the origin at the bottom left.
    JsonValue regions = JsonValue::array();
    std::vector<Word> covered;
    for (const Word& w : before) {
        if (std::find(kSecretWords.begin(), kSecretWords.end(), w.text) == kSecretWords.end()) continue;
        covered.push_back(w);
        const double height = heights[static_cast<std::size_t>(w.page)];
        regions.push_back(region(static_cast<std::uint64_t>(w.page), w.x0 - 1, height - w.y1 - 1,
                                 w.x1 - w.x0 + 2, w.y1 - w.y0 + 2, "MANUAL"));
    }
    ASSERT_EQ(covered.size(), kSecretWords.size()) << "each secret word once";
    // The words clear of every region by more than the margin stay.
    auto clear_of_regions = [&](const Word& w) {
        for (const Word& c : covered)
            if (c.page == w.page && w.x0 < c.x1 + 2 && w.x1 > c.x0 - 2 && w.y0 < c.y1 + 2 && w.y1 > c.y0 - 2)
                return false;
        return true;
    };
    std::vector<std::string> kept;
    for (const Word& w : before)
        if (clear_of_regions(w)) kept.push_back(w.text);
    ASSERT_GT(kept.size(), 60u) << "the document reads as expected";

    struct Case {
        const char* what;
        std::optional<std::string> password;
    };
    const Case cases[] = {{"sealed", std::nullopt}, {"password-protected", std::string("-x\xC3\xA4\"@")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JsonValue args = request(approved("out.pdf"), regions);
        if (c.password) args.add_member("encryptPassword", JsonValue(*c.password));
        auto r = invoke("redact_pdf", std::move(args));
        ASSERT_TRUE(r.has_value()) << r.error();
        const JsonValue& answer = std::get<JsonValue>(*r);
        auto taken = pending_delivery::take_pending_delivery(t.app, answer.find("delivery_id")->as_string());
        ASSERT_TRUE(taken.has_value());
        const std::string file = put("staged.pdf", std::string(taken->bytes.begin(), taken->bytes.end()));
        const std::string audit_json(taken->audit_json.begin(), taken->audit_json.end());
        EXPECT_TRUE(answer.find("summary")->find("all_passed")->as_bool());

        std::vector<std::string> reader_args;
        if (c.password) {
            const std::string password_file = put("password.txt", *c.password + "\n");
            const auto shown =
                run_tool_with("qpdf", {"--password-file=" + password_file, "--show-encryption", file});
            EXPECT_NE(shown.out.find("R = 6"), std::string::npos) << shown.out << shown.err;
            EXPECT_NE(shown.out.find("AESv3"), std::string::npos) << shown.out;
            const auto listed =
                run_tool_with("qpdf", {"--password-file=" + password_file, "--list-attachments", file});
            EXPECT_EQ(listed.out.find("kivora-audit"), std::string::npos) << listed.out;
            EXPECT_EQ(listed.out.find("kivora-seal"), std::string::npos) << listed.out;
            EXPECT_EQ(answer.find("summary")->find("audit_schema")->as_string(), "kivora.audit/v1");
            reader_args = {"-upw", *c.password};
        } else {
            const auto verified =
                run_tool_with(std::string(KIVORA_BINARY_DIR) + "/testing/probe", {"seal-verify", file});
            const std::string last =
                verified.out.substr(verified.out.rfind('\n', verified.out.size() - 2) + 1);
            auto outcome = kivora_base::parse_json(last);
            ASSERT_TRUE(outcome.has_value()) << verified.out << verified.err;
            EXPECT_EQ(outcome->find("kind")->as_string(), "v2") << last;
            EXPECT_EQ(outcome->find("verdict")->as_string(), "Valid") << last;
            const auto shown = run_tool_with("qpdf", {"--show-attachment=kivora-audit.json", file});
            EXPECT_EQ(shown.exit_code, 0) << shown.err;
            EXPECT_EQ(shown.out, audit_json);
        }

        std::vector<std::string> poppler_args = reader_args;
        poppler_args.insert(poppler_args.end(), {"-bbox", file, "-"});
        const std::vector<Word> after = poppler_words(poppler_args);
        for (const Word& w : after)
            for (const Word& c : covered)
                EXPECT_FALSE(w.page == c.page && w.x0 < c.x1 && w.x1 > c.x0 && w.y0 < c.y1 && w.y1 > c.y0)
                    << "poppler finds \"" << w.text << "\" under the region over \"" << c.text << "\"";
        const std::vector<std::string> left = texts(after);
        for (const std::string& secret : kSecretWords)
            EXPECT_EQ(std::find(left.begin(), left.end(), secret), left.end()) << secret;
        std::vector<std::string> missing;
        for (const std::string& word : kept)
            if (std::find(left.begin(), left.end(), word) == left.end()) missing.push_back(word);
        EXPECT_EQ(missing, std::vector<std::string>{}) << "words outside the regions were lost";

        std::vector<std::string> mupdf_args;
        if (c.password) mupdf_args = {"-p", *c.password};
        const MupdfChars mupdf = mupdf_chars(mupdf_args, file);
        for (const Word& ch : mupdf.chars)
            for (const Word& c : covered)
                EXPECT_FALSE(ch.page == c.page && ch.x0 > c.x0 && ch.x0 < c.x1 && ch.y0 > c.y0 &&
                             ch.y0 < c.y1)
                    << "MuPDF draws \"" << ch.text << "\" under the region over \"" << c.text << "\"";
        const std::string& drawn = mupdf.text;
        for (const std::string secret : {"Hallstrom", "4111", "Zürich", "Mercator"})
            EXPECT_EQ(drawn.find(secret), std::string::npos) << "MuPDF draws " << secret;
        for (const std::string stays : {"Jane", "account", "Justified", "fjord", "large", "small"})
            EXPECT_NE(drawn.find(stays), std::string::npos) << "MuPDF lost " << stays;
        fs::remove(file);
    }
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

} // namespace

} // namespace redaction_commands_libreoffice_test
