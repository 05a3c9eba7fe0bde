// Content streams: the lenient parser (where it stops and how much it read), inline images by computed
// length and by the scan fallback, the strict variant, and the encoder with its refusal of inline images it cannot write faithfully.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "saprel/content.hpp"
#include "saprel/kivora_limits.hpp"

namespace saprel::content_test {
namespace {

PdfObject i(std::int64_t v) {
    return PdfObject::integer(v);
}

std::string operators(const PdfContent& content) {
    std::string out;
    for (const auto& op : content.operations) {
        if (!out.empty()) out += ",";
        out += op.operator_;
    }
    return out;
}

std::string encoded(const PdfContent& content) {
    auto bytes = encode_content(content);
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(DecodeContent, WhereTheLenientParseStops) {
    struct Case {
        std::string input;
        std::string ops;      // operators read, comma-separated
        std::size_t consumed; // bytes read
    };
    const std::string q_comment_q = "q\n% note\nQ";
    const std::vector<Case> cases = {
        {"", "", 0},
        {"  \r\n\t", "", 5},
        {"% only a comment\n", "", 17},
        {"% no end of line", "", 0},
        {"q 1 0 0 1 0 0 cm Q", "q,cm,Q", 18},
        {"q )", "q", 2},
        {"1 0 R", "R", 5},
        {"0 0 d0", "d", 5},
        {q_comment_q, "q,Q", q_comment_q.size()},
        // Comments and the white space around them, between operations and between operands.
        {"q\n% note\n  Q", "q,Q", 12},
        {"1 % c\n2 m", "m", 9},
        {"BT /F1 12 Tf (a\\)b) Tj [(x) -20 (y)] TJ ET", "BT,Tf,Tj,TJ,ET", 42},
        {"T* ' \" b*", "T*,',\",b*", 9},
        {"/GS0 gs <</MCID 3>> BDC EMC", "gs,BDC,EMC", 27},
        {"1 2 +", "", 0},
        // Form feed and NUL are white space as everywhere else.
        {"q\fQ", "q,Q", 3},
        {std::string("q\0Q", 3), "q,Q", 3},
        {"null true false 1.5 -.5 7 /N (s) <41> [1 0 R] <</A 2 0 R>> op", "op", 61},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto decoded = decode_content(c.input);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(operators(decoded->content), c.ops);
        EXPECT_EQ(decoded->consumed, c.consumed);
        EXPECT_EQ(decoded->complete, c.consumed == c.input.size());
    }
}

TEST(DecodeContent, OperandsKeepTheirKinds) {
    auto decoded = decode_content("null true 1.5 7 /N (s) <41> [1 0 R] <</A 2 0 R>> op");
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->content.operations.size(), 1u);
    const Array& operands = decoded->content.operations[0].operands;
    ASSERT_EQ(operands.size(), 9u);
    EXPECT_EQ(operands[0], PdfObject::null());
    EXPECT_EQ(operands[1], PdfObject::boolean(true));
    EXPECT_EQ(operands[2], PdfObject::real(1.5f));
    EXPECT_EQ(operands[3], i(7));
    EXPECT_EQ(operands[4], PdfObject::name("N"));
    EXPECT_EQ(operands[5], PdfObject::string("s"));
    EXPECT_EQ(operands[6], PdfObject::string("A", StringFormat::Hexadecimal));
    EXPECT_EQ(operands[7], PdfObject(Array{PdfObject::reference(1)}));
    Dictionary d;
    d.set("A", PdfObject::reference(2));
    EXPECT_EQ(operands[8], PdfObject(d));

    auto r = decode_content("1 0 R");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->content.operations[0].operands, (Array{i(1), i(0)}));
}

// Digits beyond the 64-bit range are a number to renderers, never a stop: the nearest float, infinity
// beyond the float range; a number in range stays an integer.
TEST(DecodeContent, DigitsBeyondTheIntegerRangeAreARealOperand) {
    const std::string thirty = "1" + std::string(30, '0');
    const std::string fifty = "9" + std::string(49, '9');
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::string input;
        PdfObject operand;
    } cases[] = {
        {thirty + " Tc", PdfObject::real(1e30f)},
        {"-" + thirty + " Tc", PdfObject::real(-1e30f)},
        {"+99999999999999999999 Tc", PdfObject::real(1e20f)},
        {fifty + " Tc", PdfObject::real(inf)},
        {"-" + fifty + " Tc", PdfObject::real(-inf)},
        {"9223372036854775807 Tc", i(9223372036854775807)},
        {"-9223372036854775808 Tc", PdfObject::integer(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808 Tc", PdfObject::real(9223372036854775808.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto decoded = decode_content_strict(c.input);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        ASSERT_EQ(decoded->operations.size(), 1u);
        EXPECT_EQ(decoded->operations[0].operator_, "Tc");
        EXPECT_EQ(decoded->operations[0].operands, (Array{c.operand}));
    }
}

TEST(DecodeContent, InlineImageByComputedLength) {
    const std::string data = "\x01\x02\x03\x04\x05\x06";
    const std::string input = "q BI /W 2 /H 1 /BPC 8 /CS /DeviceRGB ID " + data + " EI Q";
    auto decoded = decode_content(input);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(operators(decoded->content), "q,BI,Q");
    EXPECT_TRUE(decoded->complete);
    const auto& bi = decoded->content.operations[1];
    ASSERT_EQ(bi.operands.size(), 1u);
    const Stream* image = bi.operands[0].as_stream();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->content, Bytes(data.begin(), data.end()));
    ASSERT_EQ(image->dict.size(), 5u);
    EXPECT_EQ(image->dict.entry_at(4).first, "Length");
    EXPECT_EQ(image->dict.entry_at(4).second, i(6));
    EXPECT_FALSE(image->start_position.has_value());

    // Long key names, an image mask, and a /Length that is replaced in place.
    auto mask =
        decode_content("BI /Width 9 /Height 2 /BitsPerComponent 1 /ImageMask true /Length 99 ID abcd EI");
    ASSERT_TRUE(mask.has_value()) << mask.error();
    const Stream* m = mask->content.operations[0].operands[0].as_stream();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->content, (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(m->dict.entry_at(4).first, "Length");
    EXPECT_EQ(m->dict.entry_at(4).second, i(4));
}

TEST(DecodeContent, InlineImageScanFallbackAndFailures) {
    struct Case {
        std::string input;
        bool ok;
        std::string ops;
    };
    const std::vector<Case> cases = {
        // A colour space named in the resources, so its size is unknown here: the scan finds " EI\n".
        {"BI /W 2 /H 2 /BPC 8 /CS /CS0 ID abcd EI\n", true, "BI"},
        {"BI /W 2 /H 2 /BPC 8 /CS /CS0 ID abcd EI", false, ""},
        // The skipped first data byte makes the six bytes end one byte later, in front of "I".
        {"BI /W 2 /H 1 /BPC 8 /CS /DeviceRGB ID  abcdeEI", false, ""},
        {"BI /W 1 /H 1 /BPC 8 /CS /DeviceGray", false, ""},
        {"BI /W 1 /H 1 /BPC 8 /CS /DeviceGray ID", false, ""},
        {"BI /W 4 /H 1 /BPC 8 /CS /DeviceGray /F /DCTDecode ID ab EI cd EI\nQ", true, "BI,cd,EI,Q"},
        {"BI /W 4 /H 1 /BPC 8 /CS /DeviceGray /F /DCTDecode ID abEIcd", false, ""},
        // More data than the input holds: the scan looks for the end instead.
        {"BI /W 1000 /H 1000 /BPC 8 /CS /DeviceGray ID xx EI q", true, "BI,q"},
        // Negative sizes cannot be used either.
        {"BI /W -1 /H -1 /BPC 8 /CS /DeviceGray ID xx EI q", true, "BI,q"},
        {"BI /W 1 /H 1 /BPC 8 /CS /Indexed ID x\tEI\tq", false, ""},
        // "BI" run into more of a keyword: an unknown keyword to some renderers, which then draw the text
        // after it, and an inline image to others. Such a stream is not read.
        {"BIID (SECRET) Tj EI ", false, ""},
        {"BIID<>Tj EI ", false, ""},
        {"BI2 /W 1 /H 1 /BPC 8 /CS /DeviceGray ID x EI q", false, ""},
        // A delimiter ends the keyword as white space does.
        {"BI/W 1 /H 1 /BPC 8 /CS /DeviceGray ID x EI q", true, "BI,q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto decoded = decode_content(c.input);
        ASSERT_EQ(decoded.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(operators(decoded->content), c.ops);
            // The data is kept as readers see it: from one byte after "ID" to the white space before "EI".
            const auto& operands = decoded->content.operations[0].operands;
            ASSERT_EQ(operands.size(), 1u);
            ASSERT_NE(operands[0].as_stream(), nullptr);
            const std::size_t start = c.input.find("ID ") + 3;
            const std::string data = c.input.substr(start, c.input.find(" EI", start) - start);
            EXPECT_EQ(std::string(operands[0].as_stream()->content.begin(), operands[0].as_stream()->content.end()),
                      data);
        } else {
            EXPECT_EQ(decoded.error().message(), "couldn't parse input: invalid content stream");
        }
    }
    // A first data byte that is white space is skipped; six bytes still end in front of " EI".
    auto whole = decode_content("BI /W 2 /H 1 /BPC 8 /CS /DeviceRGB ID  abcdef EI");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->content.operations[0].operands.size(), 1u);
}

TEST(DecodeContent, FatalOperandFailuresFailTheCall) {
    const std::string deep = std::string(101, '[') + std::string(101, ']') + " op";
    auto decoded = decode_content("q " + deep);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), PdfError(PdfError::Parse{ParseError::InvalidContentStream}));

    const std::string ok_depth = std::string(100, '[') + std::string(100, ']') + " op";
    auto fine = decode_content(ok_depth);
    ASSERT_TRUE(fine.has_value());
    EXPECT_EQ(operators(fine->content), "op");
}

TEST(DecodeContentStrict, RefusesAStreamNotReadWhole) {
    EXPECT_TRUE(decode_content_strict("q Q\n").has_value());
    EXPECT_TRUE(decode_content_strict("").has_value());
    EXPECT_TRUE(decode_content_strict("q\n% c\n Q").has_value());
    for (const std::string bad : {"q )", "0 0 d0", "q %"}) {
        auto strict = decode_content_strict(bad);
        ASSERT_FALSE(strict.has_value()) << bad;
        EXPECT_EQ(strict.error(), PdfError(PdfError::Parse{ParseError::InvalidContentStream}));
    }
}

TEST(EncodeContent, BytesAsWritten) {
    PdfContent content;
    content.operations.push_back(new_operation("cm", {i(1), i(0), i(0), i(1), i(5), i(5)}));
    content.operations.push_back(new_operation("BT", {}));
    EXPECT_EQ(encoded(content), "1 0 0 1 5 5 cm\nBT");

    PdfContent tj;
    tj.operations.push_back(new_operation("Tj", {PdfObject::string("a(b")}));
    EXPECT_EQ(encoded(tj), "(a\\(b) Tj");

    EXPECT_EQ(encoded(PdfContent{}), "");

    PdfContent mixed;
    mixed.operations.push_back(
        new_operation("TJ", {PdfObject(Array{PdfObject::string("x"), PdfObject::real(-0.5f)})}));
    mixed.operations.push_back(new_operation("gs", {PdfObject::name("G S")}));
    EXPECT_EQ(encoded(mixed), "[(x) -0.5] TJ\n/G#20S gs");
}

TEST(EncodeContent, InlineImagesAndStreamOperandsAreRefused) {
    // Data beginning with "EI": readers that scan for the end would stop at once.
    auto decoded = decode_content("q BI /W 3 /H 1 /BPC 8 /CS /DeviceGray ID EIx EI Q");
    ASSERT_TRUE(decoded.has_value());
    auto bi = encode_content(decoded->content);
    ASSERT_FALSE(bi.has_value());
    EXPECT_TRUE(bi.error().is<PdfError::InvalidInlineImage>());

    PdfContent empty_bi;
    empty_bi.operations.push_back(new_operation("BI", {}));
    EXPECT_FALSE(encode_content(empty_bi).has_value());

    PdfContent nested;
    nested.operations.push_back(new_operation("Do", {PdfObject(Array{PdfObject(Stream{})})}));
    auto refused = encode_content(nested);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is<PdfError::InvalidStream>());
}

// Whatever decode_content reads, encoding it and reading that again gives the same operations.
TEST(EncodeContent, RoundTripThroughTheParser) {
    const std::string input =
        "q 0.5 0 0 0.5 10.25 -3 cm /F1 12 Tf BT (a\\\\b\\rc) Tj [(x) -120 <00FF>] TJ 1 0 0 RG ET "
        "/P <</MCID 0 /Alt (\\()>> BDC EMC 1 0 R Q [] 0 d 0 J /N#20x Do";
    auto first = decode_content(input);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->complete);
    auto bytes = encode_content(first->content);
    ASSERT_TRUE(bytes.has_value());
    auto second = decode_content(ByteView(*bytes));
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->complete);
    EXPECT_EQ(second->content, first->content);
}

} // namespace
} // namespace saprel::content_test
