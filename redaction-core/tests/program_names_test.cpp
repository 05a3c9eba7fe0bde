// The names an embedded font program gives itself: found where fontTools reads them, and scrubbed byte for
// byte so that the program stays one fontTools reads whole, checksums included, naming nothing removed.

#include "redaction_core/font/program_names.hpp"

#include "font_fixtures.hpp"
#include "rewrite_pdf_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace program_names_test {
namespace {

namespace fs = std::filesystem;

// fontTools' reading of a TrueType or OpenType program, its table checksums checked: every 'name' record,
// and the CFF names, one a line.
const char* const kNamesScript = R"py(
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1], checkChecksums=2)
for record in font["name"].names:
    print(record.nameID, record.toUnicode())
if "CFF " in font:
    cff = font["CFF "].cff
    top = cff.topDictIndex[0]
    print("cff", cff.fontNames[0], top.FullName, top.FamilyName, top.Notice)
font["head"].checkSumAdjustment
print("glyphs", len(font.getGlyphOrder()))
)py";

// fontTools' reading of a bare CFF program.
const char* const kCffScript = R"py(
import sys
from fontTools.cffLib import CFFFontSet
cff = CFFFontSet()
cff.decompile(open(sys.argv[1], "rb"), None)
top = cff.topDictIndex[0]
print("cff", cff.fontNames[0], top.FullName, top.FamilyName, top.Notice, len(top.CharStrings))
)py";

std::vector<std::span<const std::uint8_t>> needles(const std::vector<std::string>& words) {
    std::vector<std::span<const std::uint8_t>> out;
    for (const std::string& w : words)
        out.emplace_back(reinterpret_cast<const std::uint8_t*>(w.data()), w.size());
    return out;
}

TEST(ProgramNames, NamesAreScrubbedAndTheProgramStaysWhole) {
    rewrite_pdf::ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string utf16 = std::string("\0N\0A\0M\0E\0S\0E\0C\0R\0E\0T", 20);
    const std::vector<std::string> words = {"NAMESECRET", utf16};
    for (const char* file : {"named.ttf", "named.otf", "named.cff", "named.t1"}) {
        SCOPED_TRACE(file);
        std::vector<std::uint8_t> program = font_test::fixture_bytes(file);
        const std::vector<std::uint8_t> before = program;
        const std::string text_before(before.begin(), before.end());
        ASSERT_NE(text_before.find("NAMESECRET"), std::string::npos);
        // Every field found holds the name, as the program was made.
        const auto fields = redaction_core::font::program_name_fields(program);
        ASSERT_FALSE(fields.empty());
        std::size_t naming = 0;
        for (const auto& field : fields)
            naming += field.naming ? 1 : 0;
        EXPECT_GE(naming, 3u);

        const auto wanted = needles(words);
        EXPECT_GT(redaction_core::font::scrub_program_names(program, wanted), 0u);
        EXPECT_EQ(program.size(), before.size());
        const std::string text(program.begin(), program.end());
        EXPECT_EQ(text.find("NAMESECRET"), std::string::npos);
        EXPECT_EQ(text.find(utf16), std::string::npos);
        // Scrubbed again: nothing left to take.
        EXPECT_EQ(redaction_core::font::scrub_program_names(program, wanted), 0u);

        if (std::string_view(file) == "named.t1") continue;
        const fs::path written = scratch.path() / file;
        std::ofstream(written, std::ios::binary)
            .write(reinterpret_cast<const char*>(program.data()),
                   static_cast<std::streamsize>(program.size()));
        const bool bare = std::string_view(file) == "named.cff";
        const auto run = rewrite_pdf::run_tool("/usr/bin/python3",
                                               {"-c", bare ? kCffScript : kNamesScript, written.string()});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out.find("NAMESECRET"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("XXXXXXXXXX"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(bare ? " 54\n" : "glyphs 54"), std::string::npos) << run.out;
    }
}

TEST(ProgramNames, AnythingElseHasNoNameFields) {
    for (const std::string bytes :
         {std::string(), std::string("%PDF-1.7"), std::string("\x00\x01\x00\x00", 4),
          std::string("OTTO\x00\x40", 6), std::string("\x01\x00\x04\x04", 4)}) {
        const std::vector<std::uint8_t> program(bytes.begin(), bytes.end());
        EXPECT_TRUE(redaction_core::font::program_name_fields(program).empty());
    }
}

} // namespace
} // namespace program_names_test
