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

// The spans point into the strings of `words` and copy nothing, so that vector must stay alive and
// unchanged while the result is in use.
std::vector<std::span<const std::uint8_t>> needles(const std::vector<std::string>& words) {
    std::vector<std::span<const std::uint8_t>> out;
    // The loop variable must be a reference: with a copy, each span would point into a string
    // destroyed at the end of its pass.
    for (const std::string& w : words)
        out.emplace_back(reinterpret_cast<const std::uint8_t*>(w.data()), w.size());
    return out;
}

// Scrubs four font formats in place and checks the result twice: first in the raw bytes, then, for
// all but Type 1, through what fontTools reads from the written file.
TEST(ProgramNames, NamesAreScrubbedAndTheProgramStaysWhole) {
    rewrite_pdf::ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    // The literal begins with a zero byte, so without the explicit length the string would be
    // empty. Ten letters of two bytes each make 20.
    const std::string utf16 = std::string("\0N\0A\0M\0E\0S\0E\0C\0R\0E\0T", 20);
    // Needles are plain bytes, so the UTF-16 spelling has to be given as a word of its own beside
    // the ASCII one.
    const std::vector<std::string> words = {"NAMESECRET", utf16};
    for (const char* file : {"named.ttf", "named.otf", "named.cff", "named.t1"}) {
        SCOPED_TRACE(file);
        std::vector<std::uint8_t> program = font_test::fixture_bytes(file);
        const std::vector<std::uint8_t> before = program;
        const std::string text_before(before.begin(), before.end());
        // This guards the fixture: if the name were missing from the start, the later checks for
        // its absence would pass without proving anything.
        ASSERT_NE(text_before.find("NAMESECRET"), std::string::npos);
        // Every field found holds the name, as the program was made.
        const auto fields = redaction_core::font::program_name_fields(program);
        ASSERT_FALSE(fields.empty());
        std::size_t naming = 0;
        for (const auto& field : fields)
            naming += field.kind == redaction_core::font::NameFieldKind::Naming ? 1 : 0;
        EXPECT_GE(naming, 3u);

        // These spans view `words`, not `program`, so they stay valid while the program is
        // rewritten and can serve both scrubs.
        const auto wanted = needles(words);
        EXPECT_GT(redaction_core::font::scrub_program_names(program, wanted), 0u);
        // Font tables are found by stored offsets and lengths, so a scrub that changed the size
        // would shift the data behind it.
        EXPECT_EQ(program.size(), before.size());
        const std::string text(program.begin(), program.end());
        EXPECT_EQ(text.find("NAMESECRET"), std::string::npos);
        EXPECT_EQ(text.find(utf16), std::string::npos);
        // Scrubbed again: nothing left to take.
        EXPECT_EQ(redaction_core::font::scrub_program_names(program, wanted), 0u);

        // Type 1 stops here, because the two scripts read just TrueType or OpenType programs and
        // bare CFF. The glyph name test below has outside readers for Type 1.
        if (std::string_view(file) == "named.t1") continue;
        const fs::path written = scratch.path() / file;
        std::ofstream(written, std::ios::binary)
            .write(reinterpret_cast<const char*>(program.data()),
                   static_cast<std::streamsize>(program.size()));
        // A bare CFF program has no table directory for TTFont to open, so it needs the script
        // that uses CFFFontSet directly.
        const bool bare = std::string_view(file) == "named.cff";
        const auto run = rewrite_pdf::run_tool("/usr/bin/python3",
                                               {"-c", bare ? kCffScript : kNamesScript, written.string()});
        // With checkChecksums=2 fontTools raises an error on a wrong table checksum, so for the
        // TrueType and OpenType files exit code 0 also shows that the checksums were brought up to
        // date.
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out.find("NAMESECRET"), std::string::npos) << run.out;
        // NAMESECRET has ten letters and is overwritten by ten X's, one for each, which keeps the
        // length.
        EXPECT_NE(run.out.find("XXXXXXXXXX"), std::string::npos) << run.out;
        // The CFF script ends its line with the number of charstrings, the other prints it after
        // "glyphs". Both must still count 54, so the scrub lost no glyph.
        EXPECT_NE(run.out.find(bare ? " 54\n" : "glyphs 54"), std::string::npos) << run.out;
    }
}

// The glyph names each reader gives the program, one a line: fontTools for TrueType, OpenType and CFF
// (checksums checked), t1disasm for Type 1 (the keys of /CharStrings, the names of /Encoding).
const char* const kGlyphNamesScript = R"py(
import subprocess, sys
from fontTools.ttLib import TTFont
from fontTools.cffLib import CFFFontSet
path = sys.argv[1]
data = open(path, "rb").read()
if data.startswith(b"%!") or data.startswith(b"\x80\x01"):
    text = subprocess.run(["t1disasm", path], capture_output=True, check=True).stdout.decode("latin-1")
    names = [line.split()[0][1:] for line in text.splitlines() if line.startswith("/") and line.endswith("{")]
    names += [line.split()[2][1:] for line in text.splitlines() if line.startswith("dup ") and line.endswith(" put")]
    names.append("closefile" if "mark currentfile closefile" in text else "unclosed")
elif data[:1] == b"\x01":
    cff = CFFFontSet()
    cff.decompile(open(path, "rb"), None)
    names = cff.topDictIndex[0].charset
else:
    font = TTFont(path, checkChecksums=2)
    names = font.getGlyphOrder()
    names += [record.toUnicode() for record in font["name"].names]
    font["head"].checkSumAdjustment
print("\n".join(names))
print("count", len(names))
)py";

// Building from the iterator range keeps zero bytes, so UTF-16 text can be searched for in the
// result.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// For each program this checks what the name search reads, then a scrub that must spare one glyph
// name, then a full scrub. At the end outside readers list the names before and after, and the two
// lists may differ only by the replacements.
TEST(ProgramNames, GlyphNamesAndLicenseTextsAreSearchedAndRenamed) {
    namespace font = redaction_core::font;
    rewrite_pdf::ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    struct Case {
        const char* file;
        bool license; // a 'name' table with a license record holding LICENSESECRET
        // Whether at least one glyph name field is expected to be flagged as encrypted, which here
        // holds for the Type 1 programs.
        bool encrypted;
    };
    const std::vector<Case> cases = {{"glyphname.ttf", true, false},
                                     {"glyphname.otf", true, false},
                                     {"glyphname.cff", false, false},
                                     {"glyphname.t1", false, true},
                                     {"glyphname_hex.t1", false, true},
                                     {"glyphname.pfb", false, true}};
    // Thirteen letters of two bytes each make 26. The length must be given because the literal
    // starts with a zero byte.
    const std::string license16 = std::string("\0L\0I\0C\0E\0N\0S\0E\0S\0E\0C\0R\0E\0T", 26);
    // "uni26" is the start of the standard name uni2600. It is here to show that a standard name
    // stays even when a needle matches it.
    const std::vector<std::string> words = {"GLYPHSECRET", "LICENSESECRET", license16, "uni26"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::uint8_t> program = font_test::fixture_bytes(c.file);
        const std::vector<std::uint8_t> before = program;
        const auto fields = font::program_name_fields(program);
        std::size_t glyphs = 0;
        std::size_t standard = 0;
        bool encrypted = false;
        for (const auto& field : fields) {
            if (field.kind != font::NameFieldKind::Glyph) continue;
            ++glyphs;
            standard += field.standard ? 1 : 0;
            encrypted = encrypted || field.encrypted;
        }
        EXPECT_GE(glyphs, 2u);
        EXPECT_GE(standard, 1u); // uni2600, and for Type 1 the letters
        EXPECT_EQ(encrypted, c.encrypted);
        // What the search reads: the glyph name and the license, not the standard names.
        const std::string searched = text_of(font::program_name_text(program));
        EXPECT_NE(searched.find("GLYPHSECRET"), std::string::npos);
        EXPECT_EQ(searched.find("uni2600"), std::string::npos);
        // Comparing two booleans checks both directions: the license text must be found where the
        // case has one and must be absent elsewhere.
        EXPECT_EQ(searched.find(license16) != std::string::npos, c.license);

        // A name a PDF encoding gives a code stays; the license text goes all the same.
        std::vector<std::uint8_t> kept = program;
        // The third argument lists glyph names to leave alone. This runs on a copy, because the
        // same program is scrubbed without such a list further down.
        font::scrub_program_names(kept, needles(words), {"GLYPHSECRET"});
        EXPECT_NE(text_of(font::program_name_text(kept)).find("GLYPHSECRET"), std::string::npos);
        EXPECT_EQ(text_of(font::program_name_text(kept)).find(license16), std::string::npos);

        EXPECT_GT(font::scrub_program_names(program, needles(words)), 0u);
        EXPECT_EQ(program.size(), before.size());
        const std::string after = text_of(font::program_name_text(program));
        EXPECT_EQ(after.find("GLYPHSECRET"), std::string::npos);
        EXPECT_EQ(after.find(license16), std::string::npos);
        EXPECT_NE(after.find("XXXXXXXXXXX"), std::string::npos);
        // A second pass must find nothing to do, although uni2600 is still there and still matches
        // "uni26".
        EXPECT_EQ(font::scrub_program_names(program, needles(words)), 0u);

        // The readers find every glyph still there, the renamed one under its new name, and nothing else
        // changed (a standard name holding a needle keeps it).
        const fs::path written = scratch.path() / c.file;
        std::ofstream(written, std::ios::binary)
            .write(reinterpret_cast<const char*>(program.data()),
                   static_cast<std::streamsize>(program.size()));
        // The untouched program is written as well, so that the same script reads both and the
        // comparison does not depend on how it prints names.
        const fs::path original = scratch.path() / (std::string("original-") + c.file);
        std::ofstream(original, std::ios::binary)
            .write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
        const auto run =
            rewrite_pdf::run_tool("/usr/bin/python3", {"-c", kGlyphNamesScript, written.string()});
        const auto was =
            rewrite_pdf::run_tool("/usr/bin/python3", {"-c", kGlyphNamesScript, original.string()});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        ASSERT_EQ(was.exit_code, 0) << was.err;
        EXPECT_EQ(run.out.find("GLYPHSECRET"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("LICENSESECRET"), std::string::npos) << run.out;
        std::string expected = was.out;
        // The expected output is the untouched program's listing with the same replacements made
        // by hand, 11 X's for 11 letters. The loop ends because the X's never form the searched
        // word again.
        for (std::size_t at = expected.find("GLYPHSECRET"); at != std::string::npos;
             at = expected.find("GLYPHSECRET"))
            expected.replace(at, 11, "XXXXXXXXXXX");
        for (std::size_t at = expected.find("LICENSESECRET"); at != std::string::npos;
             at = expected.find("LICENSESECRET"))
            expected.replace(at, 13, "XXXXXXXXXXXXX");
        // Equality of the whole listing covers the order and number of the names as well as their
        // spelling, so a lost, moved or wrongly renamed glyph fails here.
        EXPECT_EQ(run.out, expected);
        EXPECT_NE(run.out.find("uni2600"), std::string::npos);
    }
}

TEST(ProgramNames, AnythingElseHasNoNameFields) {
    // These are an empty input, a text that is no font, and bare beginnings of TrueType, OpenType
    // and CFF programs cut off after a few bytes. Explicit lengths keep the zero bytes in the
    // literals. Each must give an empty list.
    for (const std::string& bytes :
         {std::string(), std::string("%PDF-1.7"), std::string("\x00\x01\x00\x00", 4),
          std::string("OTTO\x00\x40", 6), std::string("\x01\x00\x04\x04", 4)}) {
        const std::vector<std::uint8_t> program(bytes.begin(), bytes.end());
        EXPECT_TRUE(redaction_core::font::program_name_fields(program).empty());
    }
}

} // namespace
} // namespace program_names_test
