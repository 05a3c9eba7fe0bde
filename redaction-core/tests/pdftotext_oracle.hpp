#pragma once
// Shared by the tests that check our text reading against poppler's pdftotext on documents made at test
// time: running the tools, reading `pdftotext -bbox` word boxes, and a fixture that converts HTML to PDF
// with LibreOffice in a private folder (through the conversion cache shared by the build trees).

#include "redaction_core/content/geometry.hpp"

#include "platform/child_process.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/walks.hpp"
#include "testing/conversion_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kivora_oracle {

namespace content = redaction_core::content;
namespace fs = std::filesystem;

inline bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

inline std::string run(const std::string& program, std::vector<std::string> args) {
    kivora_platform::ChildOptions options;
    options.program = program;
    options.args = std::move(args);
    options.time_limit = std::chrono::seconds(180);
    auto result = kivora_platform::run_child(options);
    EXPECT_TRUE(result.has_value()) << program;
    if (!result) {
        return {};
    }
    EXPECT_EQ(result->end, kivora_platform::ChildEnd::Exited) << program;
    EXPECT_EQ(result->exit_code, 0) << program << ": "
                                    << std::string(result->stderr_bytes.begin(), result->stderr_bytes.end());
    return std::string(result->stdout_bytes.begin(), result->stdout_bytes.end());
}

// run() for a whole argument vector, as the conversion cache calls it.
inline std::string run_argv(const std::vector<std::string>& argv) {
    return run(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
}

inline std::string without_space(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') {
            out.push_back(c);
        }
    }
    return out;
}

// UTF-8 text split into code points (as their byte strings).
inline std::vector<std::string> code_points(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xF0) {
            n = 4;
        } else if (lead >= 0xE0) {
            n = 3;
        } else if (lead >= 0xC0) {
            n = 2;
        }
        out.emplace_back(text.substr(i, n));
        i += n;
    }
    return out;
}

inline std::string unescape_xml(std::string text) {
    const std::vector<std::pair<std::string, std::string>> entities{
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        for (std::size_t at = text.find(entity); at != std::string::npos;
             at = text.find(entity, at + plain.size())) {
            text.replace(at, entity.size(), plain);
        }
    }
    return text;
}

struct Word {
    content::Rect box; // PDF user space (y up)
    std::string text;
};

// The number in attribute `name="..."` of an element line; 0 when absent.
inline double attribute(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = line.find(key);
    return at == std::string::npos ? 0.0 : std::stod(line.substr(at + key.size()));
}

// Words of each page from `pdftotext -bbox` output (one element per line).
inline std::vector<std::vector<Word>> read_bbox_words(const std::string& xhtml) {
    std::vector<std::vector<Word>> pages;
    double height = 0;
    std::istringstream lines(xhtml);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("<page ") != std::string::npos) {
            pages.emplace_back();
            height = attribute(line, "height");
            continue;
        }
        const std::size_t open_end = line.find("\">");
        const std::size_t close = line.rfind("</word>");
        if (line.find("<word ") == std::string::npos || open_end == std::string::npos ||
            close == std::string::npos || pages.empty()) {
            continue;
        }
        const content::Rect box{attribute(line, "xMin"), height - attribute(line, "yMax"),
                                attribute(line, "xMax"), height - attribute(line, "yMin")};
        pages.back().push_back(Word{box, unescape_xml(line.substr(open_end + 2, close - open_end - 2))});
    }
    return pages;
}

// A PDF file loaded by us, with its page list and pdftotext's words of each page.
struct OracleDocument {
    std::optional<saprel::PdfDocument> doc;
    saprel::PageList pages;
    std::vector<std::vector<Word>> words;
};

// Loads the file and runs `pdftotext -bbox` on it; the page and word counts are checked by the caller.
inline OracleDocument read_oracle_document(const fs::path& pdf) {
    OracleDocument out;
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << "no PDF was written";
    auto doc = saprel::load_pdf_bounded(bytes);
    EXPECT_TRUE(doc.has_value()) << (doc ? std::string() : doc.error().message());
    if (!doc) {
        return out;
    }
    out.pages = saprel::page_ids_with_fallback(*doc);
    out.doc = std::move(*doc);
    out.words = read_bbox_words(run("pdftotext", {"-bbox", "-enc", "UTF-8", pdf.string(), "-"}));
    return out;
}

class LibreOfficeOracle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!on_path("soffice") || !on_path("pdftotext") || !on_path("qpdf")) {
            GTEST_SKIP() << "LibreOffice (soffice), pdftotext and qpdf are needed for this test";
        }
        std::string pattern = (fs::temp_directory_path() / "kivora-textwalk-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    // Converts the HTML document with LibreOffice (or takes the earlier conversion of the same document from
    // the shared cache) and answers the PDF's path.
    fs::path make_pdf(const std::string& html) {
        const fs::path source = dir_ / "document.html";
        std::ofstream(source, std::ios::binary) << html;
        return kivora_testing::libreoffice_convert(
                   {.profile = dir_ / "profile", .inputs = {source}, .out_dir = dir_}, run_argv)
            .front();
    }

    fs::path dir_;
};

// Two pages of mixed fonts, sizes, spacing, accents, scripts and a justified paragraph.
inline const char* const kLibreOfficeHtml = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>t</title></head><body>
<p>Client: <b>Jane Q. Public</b>, account 4111-1111-1111-1111, born 1970-01-02.</p>
<p style="font-family:'DejaVu Serif'; font-size:15pt">Serif text with ligatures: office, affluent, fjord.</p>
<p style="font-family:'DejaVu Sans Mono'; font-size:9pt">Mono: phone +1 (555) 010-9999
&amp; fax &lt;none&gt;</p>
<p style="letter-spacing:2pt">Spaced letters here</p>
<p>Accents: café naïve Zürich — “quotes” and ½; Greek αβγ; Cyrillic Жизнь;
E = mc<sup>2</sup>, H<sub>2</sub>O.</p>
<p style="text-align:justify">Justified paragraph text that runs over more than one line so that the layout
engine has to stretch the spaces between the words of every line except the last one of the paragraph,
which is what a contract or a court filing usually looks like on the page.</p>
<p style="page-break-before:always"><i>Second page</i> in italics, then
<span style="font-size:20pt">large</span> and <span style="font-size:6pt">tiny</span> text.</p>
</body></html>
)html";

} // namespace kivora_oracle
