// The text walk against an independent reader: documents made at test time by LibreOffice, read back by
// poppler's pdftotext. Each page's walked text must equal what pdftotext extracts (white space aside), and
// each glyph's box must lie within the box pdftotext reports for the word holding that glyph.

#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include "platform/child_process.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
namespace fs = std::filesystem;

bool on_path(const std::string& program) {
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

std::string run(const std::string& program, std::vector<std::string> args) {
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

std::string without_space(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') {
            out.push_back(c);
        }
    }
    return out;
}

// UTF-8 text split into code points (as their byte strings).
std::vector<std::string> code_points(std::string_view text) {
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

std::string unescape_xml(std::string text) {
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
double attribute(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = line.find(key);
    return at == std::string::npos ? 0.0 : std::stod(line.substr(at + key.size()));
}

// Words of each page from `pdftotext -bbox` output (one element per line).
std::vector<std::vector<Word>> read_bbox_words(const std::string& xhtml) {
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

detect::TextWalk walk_page(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    const detect::LoadedFonts fonts = detect::load_page_fonts(doc, page);
    EXPECT_FALSE(fonts.unresolved);
    const auto ids = saprel::page_content_ids(doc, page);
    const saprel::DecodedStream decoded = saprel::decode_contents_bounded(doc, ids);
    EXPECT_EQ(decoded.status, saprel::DecodeStatus::Complete);
    auto parsed = saprel::decode_content(saprel::ByteView(decoded.bytes));
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) {
        return {};
    }
    EXPECT_TRUE(parsed->complete);
    return detect::walk_text_operations(parsed->content.operations, fonts.fonts, content::Matrix::identity(),
                                        detect::default_text_state());
}

class TextWalkOracle : public ::testing::Test {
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

    // Converts the HTML document with LibreOffice and answers the PDF's path.
    fs::path make_pdf(const std::string& html) {
        const fs::path source = dir_ / "document.html";
        std::ofstream(source, std::ios::binary) << html;
        run("soffice", {"-env:UserInstallation=file://" + (dir_ / "profile").string(), "--headless",
                        "--convert-to", "pdf", "--outdir", dir_.string(), source.string()});
        return dir_ / "document.pdf";
    }

    fs::path dir_;
};

// Checks every page of the file against pdftotext.
void check_against_pdftotext(const fs::path& pdf, std::size_t expected_pages) {
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << "LibreOffice wrote no PDF";
    auto doc = saprel::load_pdf_bounded(bytes);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const saprel::PageList pages = saprel::page_ids_with_fallback(*doc);
    ASSERT_FALSE(pages.incomplete);
    ASSERT_EQ(pages.ids.size(), expected_pages);

    const auto words = read_bbox_words(run("pdftotext", {"-bbox", "-enc", "UTF-8", pdf.string(), "-"}));
    ASSERT_EQ(words.size(), pages.ids.size());
    std::size_t glyphs_checked = 0;
    for (std::size_t p = 0; p < pages.ids.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const detect::TextWalk walk = walk_page(*doc, pages.ids[p]);
        const std::string number = std::to_string(p + 1);
        const std::string expected_text =
            without_space(run("pdftotext", {"-f", number, "-l", number, "-enc", "UTF-8", pdf.string(), "-"}));

        // Page text: every glyph's text in stream order.
        std::string walked;
        for (const content::TextShow& show : walk.shows) {
            for (const content::Glyph& glyph : show.glyphs) {
                if (const auto text = content::glyph_text(glyph)) {
                    walked += *text;
                }
            }
        }
        EXPECT_EQ(without_space(walked), expected_text);

        // Glyph boxes against word boxes: walk the word characters in step with the glyphs.
        std::vector<std::pair<std::string, std::size_t>> word_chars; // (code point, word index)
        for (std::size_t w = 0; w < words[p].size(); ++w) {
            for (std::string& cp : code_points(words[p][w].text)) {
                word_chars.emplace_back(std::move(cp), w);
            }
        }
        std::size_t next = 0;
        for (const content::TextShow& show : walk.shows) {
            for (const content::Glyph& glyph : show.glyphs) {
                const content::ShownGlyph* shown = glyph.shown();
                const auto text = shown != nullptr ? content::glyph_text(*shown) : std::nullopt;
                if (!text || without_space(*text).empty()) {
                    continue;
                }
                for (const std::string& cp : code_points(without_space(*text))) {
                    ASSERT_LT(next, word_chars.size()) << "more glyph text than pdftotext words";
                    ASSERT_EQ(cp, word_chars[next].first) << "glyph text out of step with the words";
                    const Word& word = words[p][word_chars[next].second];
                    // pdftotext's word height comes from the font's ascent and descent, ours from a fixed
                    // -0.3 .. 0.9 em; allow a fiftieth of an em for fonts whose metrics are tighter.
                    const double tolerance = 0.02 * std::abs(show.font_size) + 0.01;
                    EXPECT_TRUE(content::rect_within(shown->bbox, word.box, tolerance))
                        << "glyph \"" << *text << "\" box (" << shown->bbox.x0 << ", " << shown->bbox.y0
                        << ", " << shown->bbox.x1 << ", " << shown->bbox.y1 << ") outside word \""
                        << word.text << "\" (" << word.box.x0 << ", " << word.box.y0 << ", " << word.box.x1
                        << ", " << word.box.y1 << ")";
                    ++next;
                }
                ++glyphs_checked;
            }
        }
        EXPECT_EQ(next, word_chars.size()) << "pdftotext found text the walk did not";
    }
    EXPECT_GT(glyphs_checked, 100u);
}

TEST_F(TextWalkOracle, LibreOfficeDocumentMatchesPdftotext) {
    const std::string html = R"html(<!DOCTYPE html>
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
    const fs::path pdf = make_pdf(html);
    ASSERT_TRUE(fs::exists(pdf));
    {
        SCOPED_TRACE("as LibreOffice wrote it");
        check_against_pdftotext(pdf, 2);
    }
    // The same document with every stream stored uncompressed (qpdf): compression must not matter.
    const fs::path plain = dir_ / "plain.pdf";
    run("qpdf", {"--stream-data=uncompress", "--object-streams=disable", pdf.string(), plain.string()});
    SCOPED_TRACE("uncompressed by qpdf");
    check_against_pdftotext(plain, 2);
}

} // namespace
