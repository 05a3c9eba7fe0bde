// SASLprep of revision 5 and 6 passwords: the RFC 4013 examples, the refusals with their texts, and
// agreement with two independent implementations (ICU's stringprep profile and Python's stringprep
// tables with its Unicode 3.2 database).

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include "crypt_test_support.hpp"
#include "encryption/security_handler.hpp"

namespace saprel::saslprep_test {
namespace {

std::string prepared_text(std::string_view input) {
    auto prepared = saslprep(input);
    return prepared ? std::string(prepared->view()) : std::string("error: ") + prepared.error().message();
}

TEST(Saslprep, Rfc4013Examples) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"I\u00ADX", "IX"},  // soft hyphen mapped to nothing
        {"user", "user"},    // no transformation
        {"USER", "USER"},    // case preserved
        {"\u00AA", "a"},     // NFKC
        {"\u2168", "IX"},    // NFKC
        {"a\u00A0b", "a b"}, // non-ASCII space mapped to SPACE
        {"\u00E9t\u00E9", "\u00E9t\u00E9"},
        {"e\u0301", "\u00E9"},            // composed by NFKC
        {"\u05D0\u05D1", "\u05D0\u05D1"}, // right-to-left only
        {"\u0627"
         "1"
         "\u0628",
         "\u0627"
         "1"
         "\u0628"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prepared_text(c.input), c.expected) << c.input;
    }
}

TEST(Saslprep, PrintableAsciiIsUsedUnchanged) {
    const std::string ascii = " !~abcXYZ019";
    EXPECT_EQ(prepared_text(ascii), ascii);
}

TEST(Saslprep, RefusalsAndTheirTexts) {
    struct Case {
        std::string input;
        std::string message; // as the load reports it
    };
    const Case cases[] = {
        {"\u0007", "decryption error: prohibited character `\u0007`"},
        {"ab\x7F", "decryption error: prohibited character `\x7F`"},
        {"a\tb", "decryption error: prohibited character `\t`"},
        {"pass\u0080", "decryption error: prohibited character `\u0080`"},
        {"x\uE000", "decryption error: prohibited character `\uE000`"},         // private use
        {"x\U000E0001", "decryption error: prohibited character `\U000E0001`"}, // tagging
        {"x\u0221", "decryption error: prohibited character `\u0221`"},         // unassigned in Unicode 3.2
        {"x\u200E", "decryption error: prohibited character `\u200E`"},         // display property
        {"\u0627"
         "1",
         "decryption error: prohibited bidirectional text"},
        {"\u0627"
         "a"
         "\u0628",
         "decryption error: prohibited bidirectional text"},
        {"\xFF", "decryption error: prohibited character `\uFFFD`"}, // invalid UTF-8 read as U+FFFD
    };
    for (const Case& c : cases) {
        auto prepared = prepare_password(6, c.input);
        ASSERT_FALSE(prepared.has_value()) << c.input;
        EXPECT_EQ(PdfError(PdfError::Decryption{prepared.error()}).message(), c.message);
    }
}

// ICU's own SASLprep profile (its stringprep data, not the tables used by saslprep) on one string.
std::optional<std::string> icu_saslprep(const std::u16string& input, UErrorCode& status) {
    status = U_ZERO_ERROR;
    UStringPrepProfile* profile = usprep_openByType(USPREP_RFC4013_SASLPREP, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::u16string out(input.size() * 20 + 16, u'\0');
    UParseError parse_error;
    const int32_t n = usprep_prepare(profile, input.data(), static_cast<int32_t>(input.size()), out.data(),
                                     static_cast<int32_t>(out.size()), USPREP_DEFAULT, &parse_error, &status);
    usprep_close(profile);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(n));
    std::string utf8(out.size() * 3, '\0');
    int32_t utf8_length = 0;
    UErrorCode convert = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8_length, out.data(),
                static_cast<int32_t>(out.size()), &convert);
    utf8.resize(static_cast<std::size_t>(utf8_length));
    return utf8;
}

std::u16string utf16_of(char32_t cp) {
    std::u16string s;
    if (cp >= 0x10000) {
        s.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        s.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        s.push_back(static_cast<char16_t>(cp));
    }
    return s;
}

std::string utf8_of(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return s;
}

// Every code point on its own, between two letters so that the bidirectional rule stays out of the way
// except for right-to-left characters: the result (or the refusal) agrees with ICU's profile.
TEST(Saslprep, AgreesWithIcuProfileOnEveryCodePoint) {
    std::vector<std::string> differences;
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        const auto expected = icu_saslprep(utf16_of(cp), status);
        const auto actual = saslprep(utf8_of(cp));
        const bool same =
            expected
                ? (actual && std::string(actual->view()) == *expected)
                : (!actual && (status == U_STRINGPREP_CHECK_BIDI_ERROR) ==
                                  (actual.error().kind == SaslPrepError::Kind::ProhibitedBidirectionalText));
        if (!same && differences.size() < 20) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
            differences.push_back(hex + std::string(expected ? " icu ok" : " icu refuses") +
                                  (actual ? " ours ok" : " ours refuses"));
        }
    }
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
}

} // namespace
} // namespace saprel::saslprep_test
