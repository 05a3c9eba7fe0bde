/*
 * Checks the reader that turns raw PDF syntax into JSON values shaped like qpdf's, and the way
 * back to PDF objects. parse_raw_value moves a RawCursor through the text and returns no value
 * when the syntax is broken or nested too deeply. In the JSON, names keep their slash, references
 * become strings such as "12 0 R", and PDF strings become null. json_to_pdf_object relies on these
 * forms to tell names and references apart.
 */
#include "redaction_core/inflate/raw_value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace redaction_core::inflate::raw_value_test {
namespace {

using kivora_base::JsonNumber;
using kivora_base::JsonValue;

// Reads one value from the start at depth 0 and ignores what follows it, so "-1 0 R" can pass as
// the number -1.
std::optional<JsonValue> read(std::string_view text) {
    RawCursor cursor{text, 0};
    return parse_raw_value(cursor, 0);
}

// Wraps inner in the given number of dictionaries: nested(2, "1") is "<< /K << /K 1 >> >>". The
// inner value then sits at a depth equal to levels.
std::string nested(int levels, std::string_view inner) {
    std::string out;
    for (int i = 0; i < levels; ++i)
        out += "<< /K ";
    out += inner;
    for (int i = 0; i < levels; ++i)
        out += " >>";
    return out;
}

TEST(RawValue, TrailerDictionaryReadsInQpdfShape) {
    const auto value = read("<< /Prev 1234 /Size 10 /Root 1 0 R >>");
    ASSERT_TRUE(value && value->is_object());
    JsonValue expected = JsonValue::object();
    expected.add_member("/Prev", 1234);
    expected.add_member("/Root", "1 0 R");
    expected.add_member("/Size", 10);
    EXPECT_EQ(*value, expected);
    // Members come out in ascending byte order of their names.
    ASSERT_EQ(value->as_object().size(), 3u);
    EXPECT_EQ(value->as_object()[0].key, "/Prev");
    EXPECT_EQ(value->as_object()[1].key, "/Root");
}

struct ValueCase {
    const char* text;
    // A JSON null is not a failure: it stands for text that was read correctly but whose content
    // is not carried over, such as a string.
    std::optional<JsonValue> expected; // none: the value fails
};

TEST(RawValue, ValueTable) {
    // "#20" in a name becomes a blank, and a bad or cut-off escape fails the value. The two
    // characters may include a plus, so "#+9" is byte 9, a tab. Byte E9 comes out as its two UTF-8
    // bytes. A repeated key keeps the last value, and a container or string that is not closed
    // fails.
    const ValueCase cases[] = {
        {"/A#20B", JsonValue("/A B")},
        {"/A#zz", std::nullopt},
        {"/A#2", std::nullopt},
        {"/A#+9x", JsonValue("/A\tx")},
        {"/\xE9t#E9", JsonValue("/\xC3\xA9t\xC3\xA9")},
        {"[1 2 3]", JsonValue(kivora_base::JsonArray{JsonValue(1), JsonValue(2), JsonValue(3)})},
        {"[1 0 R 2]", JsonValue(kivora_base::JsonArray{JsonValue("1 0 R"), JsonValue(2)})},
        {"1.5", JsonValue(1.5)},
        {"-0.5", JsonValue(-0.5)},
        {"-7", JsonValue(JsonNumber::from_signed(-7))},
        {"-1 0 R", JsonValue(JsonNumber::from_signed(-1))},
        {"1e999", std::nullopt},
        {"abc", std::nullopt},
        {"null", JsonValue()},
        {"true", JsonValue(true)},
        {"(a (nested \\) string))", JsonValue()},
        {"(unclosed", std::nullopt},
        {"<414243>", JsonValue()},
        {"<4142", std::nullopt},
        {"<< /A 1", std::nullopt},
        {"<< /A 1 /A 2 >>",
         [] {
             JsonValue o = JsonValue::object();
             o.add_member("/A", 2);
             return o;
         }()},
        {"<< 1 2 >>", std::nullopt},
        {"[1 2", std::nullopt},
        {")", std::nullopt},
        {"}", std::nullopt},
        {"% only a comment", std::nullopt},
        {"\xFF\xFE", std::nullopt},
    };
    for (const ValueCase& c : cases) {
        const auto value = read(c.text);
        EXPECT_EQ(value, c.expected) << c.text;
    }
}

// Telling a reference from a number takes two tokens of lookahead. When no R follows, the cursor
// must return to just behind the first number, offset 2 in "12 0 obj", or the caller would lose
// the tokens in between.
TEST(RawValue, ReferenceLeavesCursorAfterRAndIntegerAfterItself) {
    RawCursor ref{"12 0 R /Next", 0};
    ASSERT_EQ(parse_raw_value(ref), JsonValue("12 0 R"));
    EXPECT_EQ(ref.position, 6u);
    RawCursor number{"12 0 obj", 0};
    ASSERT_EQ(parse_raw_value(number), JsonValue(12));
    EXPECT_EQ(number.position, 2u);
}

TEST(RawValue, SixteenLevelsBelowTheTopAreReadSeventeenFail) {
    // The top dictionary, then 16 more, the last of them empty at depth 16.
    EXPECT_TRUE(read(nested(16, "<< >>")).has_value());
    // The innermost dictionary is now at depth 17, one past the limit, and fails although it is
    // empty.
    EXPECT_FALSE(read(nested(17, "<< >>")).has_value());
    EXPECT_FALSE(read(nested(16, "<< /X 1 >>")).has_value()); // a number at depth 17
    // The depth limit has to end the recursion early here; one call for each of the 100000
    // brackets could exhaust the stack.
    EXPECT_FALSE(read(std::string(100000, '[')).has_value());
}

TEST(RawValue, CursorHelpers) {
    RawCursor cursor{"  % note\r\n 0123456789012345678 42", 0};
    // The limit is on digits, not on value: this number would fit 64 bits. The failed read still
    // moves past the token, which is why the next call gets 42.
    EXPECT_FALSE(read_unsigned(cursor).has_value()); // 19 digits
    EXPECT_EQ(read_unsigned(cursor), 42u);
    EXPECT_TRUE(cursor.at_end());
    EXPECT_EQ(next_token(cursor), "");

    EXPECT_EQ(parse_integer_text("+17"), 17);
    EXPECT_EQ(parse_integer_text("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_integer_text(""), std::unexpected(IntegerTextError::Empty));
    // A lone sign counts as a bad digit and not as empty text.
    EXPECT_EQ(parse_integer_text("-"), std::unexpected(IntegerTextError::InvalidDigit));
    EXPECT_EQ(parse_integer_text("1x"), std::unexpected(IntegerTextError::InvalidDigit));
    EXPECT_EQ(parse_integer_text("9223372036854775808"), std::unexpected(IntegerTextError::Overflow));
    EXPECT_EQ(parse_integer_text("-9223372036854775809"), std::unexpected(IntegerTextError::Underflow));
}

TEST(RawValue, ReferenceText) {
    EXPECT_EQ(parse_reference_text("12 0 R"), (saprel::ObjectId{12, 0}));
    EXPECT_EQ(parse_reference_text("+4294967295 +65535 R"), (saprel::ObjectId{4294967295u, 65535}));
    // The form is strict: one blank between the parts, nothing behind a capital R, and numbers
    // within 32 and 16 bits.
    for (const char* bad :
         {"12 0 R ", "12  0 R", "4294967296 0 R", "1 65536 R", "1 0 r", "-1 0 R", " R", "1 R"}) {
        EXPECT_FALSE(parse_reference_text(bad).has_value()) << bad;
    }
}

TEST(RawValue, JsonToPdfObject) {
    using saprel::PdfObject;
    EXPECT_EQ(json_to_pdf_object(JsonValue("12 0 R")), PdfObject::reference(12, 0));
    // With the blank at its end the text is neither a reference nor a name, so it becomes null.
    EXPECT_EQ(json_to_pdf_object(JsonValue("12 0 R ")), PdfObject::null());
    // The name goes back from UTF-8 to the single byte E9, the reverse of what the reader does.
    EXPECT_EQ(json_to_pdf_object(JsonValue("/\xC3\xA9t")), PdfObject::name("\xE9t"));
    // 2^63 is one more than the largest signed 64-bit integer, so it becomes a real number.
    EXPECT_EQ(json_to_pdf_object(JsonValue(std::uint64_t{1} << 63)), PdfObject::real(9.223372e18f));
    EXPECT_EQ(json_to_pdf_object(JsonValue(JsonNumber::from_signed(-3))), PdfObject::integer(-3));
    EXPECT_EQ(json_to_pdf_object(JsonValue(0.5)), PdfObject::real(0.5f));

    const auto dict = read("<< /W [1 2 1] /Type /XRef /Root 3 0 R /Info (x) >>");
    ASSERT_TRUE(dict);
    const PdfObject object = json_to_pdf_object(*dict);
    ASSERT_NE(object.as_dictionary(), nullptr);
    const auto& entries = object.as_dictionary()->entries();
    // The string under /Info was read as null, yet its entry stays in the dictionary, so there are
    // four and not three.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].first, "Info");
    EXPECT_EQ(entries[0].second, PdfObject::null());
    EXPECT_EQ(entries[1].first, "Root");
    EXPECT_EQ(entries[2].first, "Type");
    EXPECT_EQ(entries[2].second, PdfObject::name("XRef"));
    EXPECT_EQ(entries[3].second,
              PdfObject(saprel::Array{PdfObject::integer(1), PdfObject::integer(2), PdfObject::integer(1)}));
}

} // namespace
} // namespace redaction_core::inflate::raw_value_test
