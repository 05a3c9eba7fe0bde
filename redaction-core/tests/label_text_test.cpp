// Label text decoding and the normalisation shared by label and removed text.

#include "redaction_core/labels/label_text.hpp"

#include "labels/latin_fold.hpp"
#include "labels_support.hpp"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <map>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace label_text_test {

namespace {

using namespace std::string_literals;
using redaction_core::labels::decode_label_text;
using redaction_core::labels::LabelText;
using redaction_core::labels::normalise_label_text;
using saprel::PdfObject;

LabelText decode(const PdfObject& value) {
    const saprel::PdfDocument doc = saprel::new_document();
    return decode_label_text(doc, &value);
}

TEST(LabelText, DecodesTextStringsByTheirMarks) {
    struct Case {
        std::string bytes;
        LabelText expected;
    };
    const std::vector<Case> cases = {
        {"\xFE\xFF\x00\x41"s, LabelText::of_text("A")},
        {std::string("\xFE\xFF\x00", 3), LabelText::unreadable()},            // odd UTF-16
        {"\xFE\xFF\xD8\x00\x00\x41"s, LabelText::unreadable()},                // unpaired surrogate
        {"\xFF\xFE\x41\x00"s, LabelText::of_text("A")},                        // little-endian
        {"\xFE\xFF\xD8\x3D\xDE\x00"s, LabelText::of_text("\xF0\x9F\x98\x80")}, // surrogate pair
        {"\xEF\xBB\xBF\xC3\xA9"s, LabelText::of_text("\xC3\xA9")},             // UTF-8 with its mark
        {"\xEF\xBB\xBF\xC3"s, LabelText::unreadable()},                        // invalid UTF-8
        {"\x95"s, LabelText::of_text("\xC5\x81")},                             // PDFDocEncoding: Ł
        {"\x7F"s, LabelText::unreadable()},
        {"\xAD"s, LabelText::unreadable()},
        {"a\x09" "b"s, LabelText::of_text("a\tb")},
        {"\x18"s, LabelText::of_text("\xCB\x98")},                             // breve
        {"\xA0"s, LabelText::of_text("\xE2\x82\xAC")},                         // euro sign
        {"\xFE\xFF\x20\x0B\x20\x0B"s, LabelText::absent()},                    // only zero-width spaces
        {"\xFE\xFF\x20\x0B\x00\x20"s, LabelText::absent()},                    // invisible and blank
        {""s, LabelText::absent()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(PdfObject::string(c.bytes)), c.expected) << c.bytes;
    }
    // The text keeps its invisible characters.
    EXPECT_EQ(decode(PdfObject::string("\xFE\xFF\x00\x41\x20\x0B"s)), LabelText::of_text("A\xE2\x80\x8B"));
}

TEST(LabelText, NonStringsAndReferences) {
    EXPECT_EQ(decode_label_text(saprel::new_document(), nullptr), LabelText::absent());
    EXPECT_EQ(decode(PdfObject::null()), LabelText::absent());
    EXPECT_EQ(decode(PdfObject::integer(3)), LabelText::unreadable());
    EXPECT_EQ(decode(PdfObject::name("Title")), LabelText::unreadable());
    EXPECT_EQ(decode(PdfObject::reference(9)), LabelText::unreadable()); // does not resolve

    const saprel::PdfDocument doc =
        labels_test::load_objects({{1, "<< /Type /Catalog >>"}, {2, "(Quarrington)"}, {3, "null"}});
    const PdfObject to_string = PdfObject::reference(2);
    const PdfObject to_null = PdfObject::reference(3);
    EXPECT_EQ(decode_label_text(doc, &to_string), LabelText::of_text("Quarrington"));
    EXPECT_EQ(decode_label_text(doc, &to_null), LabelText::absent());
}

TEST(LabelText, NormalisationTable) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"MÜLLER", "muller"},
        {"Müller", "muller"},
        {"Straße", "strasse"},
        {"STRASSE", "strasse"},
        {"e\xCC\x81", "e"},                        // e + combining acute
        {"Jo\xE2\x80\x8Bhn", "john"},              // zero-width space inside a word
        {"So\xC2\xADphie", "sophie"},              // soft hyphen (Cf)
        {"\xC4\xB0stanbul", "istanbul"},           // dotted capital I: lowered with U+0307, then stripped
        {"\xC4\xB1s\xC4\xB1k", "isik"},            // dotless i folds to i
        {"\xEF\xAC\x81nance", "finance"},          // fi ligature
        {"\xEF\xAC\x80", "ff"},                    // ff ligature
        {"\xC3\x86sop", "aesop"},                  // Æ
        {"\xC5\x92uvre", "oeuvre"},                // Œ
        {"\xC3\x98rsted", "orsted"},               // Ø
        {"\xC3\x9E" "or", "thor"},                 // Þ
        {"\xC5\x81" "\xC3\xB3" "d\xC5\xBA", "lodz"}, // Łódź
        {"Dvo\xC5\x99\xC3\xA1k", "dvorak"},        // ř, á
        {"\xE1\xBA\xA0", "a"},                     // Ạ (Latin Extended Additional)
        {"\xC4\xB3", "ij"},                        // ĳ reads as i and j (its compatibility form)
        {"\xC5\x8A", "\xC5\x8B"},                  // Ŋ lowers to ŋ, which stays
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"}, // ΣΟΦΙΑ, no final sigma
        {"\xE1\xBE\x88", "\xE1\xBC\x80\xCE\xB9"},  // ᾈ: upper ἈΙ, lower ἀι
        {"A-B c.d", "a-b c.d"},                    // punctuation and spaces stay
        // Compatibility forms read as their letters, as readers' search reads them.
        {"\xEF\xBC\xB1\xEF\xBC\xB5\xEF\xBC\xA9\xEF\xBD\x98", "quix"}, // full-width ＱＵＩｘ
        {"\xF0\x9D\x90\x89\xF0\x9D\x90\x9A\xF0\x9D\x90\xA7\xF0\x9D\x90\x9E", "jane"}, // mathematical bold
        {"\xE2\x92\xBF" "ane", "jane"},           // circled Ⓙ
        {"x\xC2\xB2", "x2"},                       // superscript two
        {"a\xC2\xA0" "b\xE3\x80\x80" "c", "a b c"}, // no-break and ideographic spaces
        {"\xEF\xBC\xAA\xE2\x81\xA0\xEF\xBD\x81ne", "jane"}, // full-width J, word joiner, full-width a
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalise_label_text(c.input).view(), c.expected) << c.input;
    }
}

// The fold table against ICU's canonical decomposition: 260 rows, sorted, the listed special rows, and
// every other row the base letter of its decomposition.
TEST(LabelText, LatinFoldTableAgreesWithDecomposition) {
    const auto& table = redaction_core::labels::kLatinFold;
    ASSERT_EQ(table.size(), 260U);
    const std::map<char32_t, std::string> special = {
        {0xDF, "ss"},  {0xE6, "ae"},  {0xF0, "d"},   {0xF8, "o"},   {0xFE, "th"},  {0x111, "d"},  {0x127, "h"},
        {0x131, "i"},  {0x140, "l"},  {0x142, "l"},  {0x153, "oe"}, {0x1E3, "ae"}, {0x1FD, "ae"}, {0x1FF, "o"}};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::size_t specials_seen = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(table[i - 1].code_point, table[i].code_point);
        }
        const char32_t c = table[i].code_point;
        if (auto it = special.find(c); it != special.end()) {
            EXPECT_EQ(table[i].ascii, it->second);
            ++specials_seen;
            continue;
        }
        icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString(static_cast<UChar32>(c)), status);
        ASSERT_GT(decomposed.length(), 1) << std::hex << static_cast<std::uint32_t>(c);
        EXPECT_EQ(std::string(1, static_cast<char>(decomposed.char32At(0))), table[i].ascii)
            << std::hex << static_cast<std::uint32_t>(c);
    }
    EXPECT_EQ(specials_seen, special.size());
}

TEST(LabelText, Alphanumeric) {
    using redaction_core::labels::is_label_alphanumeric;
    EXPECT_TRUE(is_label_alphanumeric('a'));
    EXPECT_TRUE(is_label_alphanumeric('7'));
    EXPECT_FALSE(is_label_alphanumeric('_'));
    EXPECT_FALSE(is_label_alphanumeric(0xA9)); // ©
    EXPECT_FALSE(is_label_alphanumeric(0x80));
    EXPECT_TRUE(is_label_alphanumeric(0xAA));   // ª
    EXPECT_TRUE(is_label_alphanumeric(0xB2));   // superscript two (No)
    EXPECT_TRUE(is_label_alphanumeric(0x2160)); // Roman numeral one (Nl)
    EXPECT_TRUE(is_label_alphanumeric(0x4E2D)); // CJK
    EXPECT_FALSE(is_label_alphanumeric(0x301)); // combining mark
    EXPECT_EQ(redaction_core::labels::keep_alphanumeric("J. Smith-2 ©").view(), "JSmith2");
}

} // namespace

} // namespace label_text_test
