// The compiled-in asset table holds exactly the front end's build output, byte for byte.
#include "embedded_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using kivora_lib::embedded_assets;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a missing built file shows
// up as differing contents in the comparison with a non-empty entry.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, ExactlyTheListedFiles) {
    const std::vector<std::string> patterns = {
        R"(/index\.html)",
        R"(/assets/index-[A-Za-z0-9_-]+\.js)",
        R"(/assets/index-[A-Za-z0-9_-]+\.css)",
        R"(/assets/pdf\.worker\.min-[A-Za-z0-9_-]+\.mjs)",
        R"(/assets/DancingScript-Regular-[A-Za-z0-9_-]+\.ttf)",
        R"(/assets/LiberationSans-Regular-[A-Za-z0-9_-]+\.ttf)",
        R"(/ocr/worker\.min\.js)",
        R"(/ocr/tesseract-core-lstm\.wasm)",
        R"(/ocr/tesseract-core-lstm\.wasm\.js)",
        R"(/ocr/tesseract-core-simd-lstm\.wasm)",
        R"(/ocr/tesseract-core-simd-lstm\.wasm\.js)",
        R"(/ocr/tesseract-core-relaxedsimd-lstm\.wasm)",
        R"(/ocr/tesseract-core-relaxedsimd-lstm\.wasm\.js)",
        R"(/ocr/eng\.traineddata\.gz)",
        R"(/ocr/LICENSE)",
        R"(/licenses\.txt)",
    };
    // Besides these, only the renderer's character maps and standard-font data, under /pdfjs/.
    const std::regex renderer_data(R"(/pdfjs/(cmaps|standard_fonts)/[A-Za-z0-9_.-]+)");
    // The renderer's many data files are only counted; the other paths are kept and matched one by
    // one against the patterns.
    std::vector<std::string> paths;
    std::size_t renderer_files = 0;
    for (const auto& path : embedded_assets().paths()) {
        if (std::regex_match(path, renderer_data))
            ++renderer_files;
        else
            paths.push_back(path);
    }
    // Three checks together make paths and patterns pair off one to one: 16 paths for 16 patterns,
    // one hit for each path, and as many different patterns matched as there are. Two scripts from
    // two builds would fail here with 17 paths.
    ASSERT_EQ(paths.size(), 16u);
    EXPECT_GT(renderer_files, 100u);
    std::set<std::size_t> matched;
    for (const auto& path : paths) {
        int hits = 0;
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            // regex_match must cover the whole path, so /ocr/tesseract-core-lstm.wasm.js does not
            // also hit the pattern that ends in .wasm, and one hit per path is a fair demand.
            if (std::regex_match(path, std::regex(patterns[i]))) {
                matched.insert(i);
                ++hits;
            }
        }
        EXPECT_EQ(hits, 1) << path;
    }
    EXPECT_EQ(matched.size(), patterns.size());
}

TEST(EmbeddedAssets, RendererDataForPredefinedCMapsAndStandardFonts) {
    for (const char* path :
         {"/pdfjs/cmaps/UniJIS-UCS2-H.bcmap", "/pdfjs/cmaps/Adobe-Japan1-UCS2.bcmap",
          "/pdfjs/standard_fonts/FoxitSerif.pfb", "/pdfjs/standard_fonts/LiberationSans-Regular.ttf"}) {
        auto bytes = embedded_assets().lookup(path);
        // The assertion ends the test before an empty optional would be dereferenced on the next
        // line.
        ASSERT_TRUE(bytes.has_value()) << path;
        EXPECT_GT(bytes->size(), 0u) << path;
    }
}

TEST(EmbeddedAssets, EveryEntryDecompressesToTheBuiltFile) {
    const fs::path dist = KIVORA_FRONTEND_DIST;
    for (const auto& path : embedded_assets().paths()) {
        auto bytes = embedded_assets().lookup(path);
        ASSERT_TRUE(bytes.has_value()) << path;
        // The leading slash is cut off because joining an absolute path to dist would replace
        // dist: /index.html becomes index.html, and the file compared is dist/index.html.
        EXPECT_EQ(*bytes, read_file(dist / path.substr(1))) << path;
    }
    // Lookup goes by the exact path: a query after a known name is not stripped, so it finds
    // nothing.
    EXPECT_FALSE(embedded_assets().lookup("/index.html?x").has_value());
    EXPECT_FALSE(embedded_assets().lookup("/missing").has_value());
}

TEST(EmbeddedAssets, PageNamesItsScriptAndStyleSheet) {
    auto page = embedded_assets().lookup("/index.html");
    ASSERT_TRUE(page.has_value());
    std::string html(page->begin(), page->end());
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Kivora</title>"), std::string::npos);
    EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
    // The match keeps iterators into html, so html must stay alive and unchanged while m is read.
    // Group 1 is the path between the quotes, in the form the table uses as its key.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        html, m,
        std::regex(R"(<script type="module" crossorigin src="(/assets/index-[^"]+\.js)\"></script>)")));
    EXPECT_TRUE(embedded_assets().contains(m[1].str()));
    ASSERT_TRUE(std::regex_search(
        html, m, std::regex(R"(<link rel="stylesheet" crossorigin href="(/assets/index-[^"]+\.css)\">)")));
    EXPECT_TRUE(embedded_assets().contains(m[1].str()));
    // No inline script: the only script elements name a source.
    std::size_t scripts = 0;
    // Searching on from at + 1 moves past the tag just found; from at itself the loop would find
    // the same tag for ever. A closing tag is not counted, since its slash comes before the word.
    for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1))
        ++scripts;
    EXPECT_EQ(scripts, 1u);
}

TEST(EmbeddedAssets, EnglishDataIsTheInstalledLanguageFile) {
    auto gz = embedded_assets().lookup("/ocr/eng.traineddata.gz");
    ASSERT_TRUE(gz.has_value());
    // The size is asserted first because the next two lines index the bytes without a bounds
    // check.
    ASSERT_GE(gz->size(), 2u);
    EXPECT_EQ((*gz)[0], 0x1f); // served as gzip content, as stored
    EXPECT_EQ((*gz)[1], 0x8b);
}

} // namespace
