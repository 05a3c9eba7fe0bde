// The strict XMP text reader: encodings, refused constructs, the text units it yields and its bounds.

#include "redaction_core/labels/xmp_reader.hpp"

#include "labels_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace xmp_reader_test {

namespace {

using redaction_core::labels::decode_xml_references;
using redaction_core::labels::element_name;
using redaction_core::labels::read_xmp_text_units;
using Units = std::vector<std::string>;

std::expected<Units, std::string> read(std::string_view text, std::uint64_t allowance = 1 << 20) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    return read_xmp_text_units(std::span<const std::uint8_t>(p, text.size()), allowance);
}

std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

std::string utf16be(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

TEST(XmpReader, TextUnits) {
    struct Case {
        std::string input;
        Units expected;
    };
    const std::vector<Case> cases = {
        {"<a>x<b>y</b>z</a>", {"y", "xz", "xyz"}},
        {"<a>t</a>", {"t"}},
        // Each element's own text, then its subtree text when that differs: the enclosing rdf:Alt and
        // dc:title have no own text, so the value is repeated as their subtree text.
        {R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Jo &amp; Ann</rdf:li></rdf:Alt></dc:title>)",
         {"x-default", "Jo & Ann", "Jo & Ann", "Jo & Ann"}},
        {"<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x/>",
         {"xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\""}},
        {"<!-- a &amp; comment --><a b='1 &lt; 2'/>", {" a &amp; comment ", "1 < 2"}},
        {"top <a> </a> level", {"top  level"}},
        {"<a\n>v</a  >", {"v"}},
        {"<a>&#65;&#x41;&#X41;&#+65;</a>", {"AAAA"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto units = read(c.input);
        ASSERT_TRUE(units.has_value()) << c.input << ": " << units.error();
        EXPECT_EQ(*units, c.expected) << c.input;
    }
}

TEST(XmpReader, Refusals) {
    struct Case {
        std::string input;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {std::string("\xFF\xFE\x00\x00<\x00", 6), "UTF-32 is not handled"},
        {std::string("\x00\x00\xFE\xFF", 4), "UTF-32 is not handled"},
        {"<a>\xC3</a>", "invalid UTF-8"},
        {"\xEF\xBB\xBF<a>\xFF</a>", "invalid UTF-8"},
        {std::string("\xFE\xFF\x00<\x00", 5), "odd-length UTF-16"},
        {std::string("\xFE\xFF\xDC\x00", 4), "invalid UTF-16"},
        {std::string("<a>\0</a>", 8), "a NUL character (wrong encoding)"},
        {R"(<?xml version="1.0" encoding="ISO-8859-1"?><a/>)", "an encoding other than UTF-8 or UTF-16 is declared"},
        {R"(<?xml version="1.0" encoding=UTF-8?><a/>)", "an unreadable encoding declaration"},
        {"<?xml version=\"1.0\"?><a>encoding</a>", "an unreadable encoding declaration"},
        {utf16le(R"(<?xml version="1.0" encoding="UTF-16BE"?><a/>)"), "the declared encoding does not match the bytes"},
        {utf16be(R"(<?xml version="1.0" encoding="UTF-16LE"?><a/>)"), "the declared encoding does not match the bytes"},
        {"<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>", "a DOCTYPE or entity declaration is not handled"},
        {"<x><!ENTITY a \"b\"></x>", "a DOCTYPE or entity declaration is not handled"},
        {"<x><![CDATA[secret]]></x>", "a CDATA section is not handled"},
        {"<x><!-- open</x>", "an unterminated comment"},
        {"<x><?pi open</x>", "an unterminated processing instruction"},
        {"<x><!ELEMENT x ANY></x>", "a markup declaration is not handled"},
        {"<x a=\"open></x>", "an unterminated attribute value"},
        {"<x a='v'", "an unterminated tag"},
        {"</a>", "a close tag that closes nothing"},
        {"<a></b>", "a close tag that does not match the open element"},
        {"<a>", "an element left open"},
        {"<a>a & b</a>", "an unterminated reference"},
        {"<a>&nbsp;</a>", "an undeclared entity reference"},
        {"<a>&#xD800;</a>", "a bad character reference"},
        {"<a>&#x110000;</a>", "a bad character reference"},
        {"<a>&#99999999999;</a>", "a bad character reference"},
        {"<a>&#-1;</a>", "a bad character reference"},
        {"<a>&#;</a>", "a bad character reference"},
        {"<a>&#+;</a>", "a bad character reference"},
        {"<a>&#0;</a>", "a character reference to a character XML forbids"},
        {"<a>&#xFFFE;</a>", "a character reference to a character XML forbids"},
        {"<a b='&#0;'/>", "a character reference to a character XML forbids"},
        {std::string("<!--\0-->", 8), "a NUL character (wrong encoding)"},
    };
    for (const Case& c : cases) {
        auto units = read(c.input);
        ASSERT_FALSE(units.has_value()) << c.input;
        EXPECT_EQ(units.error(), c.reason) << c.input;
    }
}

TEST(XmpReader, EncodingsAndDeclarations) {
    const std::string le = utf16le(R"(<?xml version="1.0" encoding="UTF-16LE"?><a>Ann</a>)");
    auto units = read(le);
    ASSERT_TRUE(units.has_value()) << units.error();
    EXPECT_EQ(units->back(), "Ann");
    // With a byte-order mark either UTF-16 declaration is accepted.
    units = read("\xFF\xFE" + utf16le(R"(<?xml version="1.0" encoding="UTF-16BE"?><a>Ann</a>)"));
    ASSERT_TRUE(units.has_value()) << units.error();
    units = read("\xFE\xFF" + utf16be("<a>B</a>") + std::string("\xD8\x3D\xDE\x00", 4));
    ASSERT_TRUE(units.has_value()) << units.error();
    EXPECT_EQ(*units, (Units{"B", "\xF0\x9F\x98\x80"}));
    units = read(R"(<?xml version="1.0" encoding = 'utf-8'?><a/>)");
    ASSERT_TRUE(units.has_value()) << units.error();
    EXPECT_EQ(*units, Units{R"(xml version="1.0" encoding = 'utf-8')"});
}

TEST(XmpReader, Bounds) {
    // The 100,001st non-blank unit is refused; blank units do not count.
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "<!--u--><!-- -->";
    auto units = read(many, 1 << 30);
    ASSERT_TRUE(units.has_value()) << units.error();
    EXPECT_EQ(units->size(), 100000U);
    units = read(many + "<!--u-->", 1 << 30);
    ASSERT_FALSE(units.has_value());
    EXPECT_EQ(units.error(), "more text units than the sweep's bound");

    // Nested elements with text repeat ever longer subtree texts, which spend the allowance.
    units = read(labels_test::nested_xmp(1u << 20, "<a>", "x"), 8u << 20);
    ASSERT_FALSE(units.has_value());
    EXPECT_EQ(units.error(), "more text than the sweep's byte budget");

    // The allowance is in bytes of units, exceeded only when passed.
    EXPECT_TRUE(read("<a>abcd</a>", 4).has_value());
    units = read("<a>abcd</a><b>e</b>", 4);
    ASSERT_FALSE(units.has_value());
    EXPECT_EQ(units.error(), "more text than the sweep's byte budget");
}

// Four MiB of nested elements without text are read through to the end (each open element costs a few
// bytes of state); sixteen MiB with text are refused at the allowance (the sweep's hostile test).
TEST(XmpReader, HostileNesting) {
    constexpr std::size_t kDepth = (4u << 20) / 7;
    std::string bare;
    bare.reserve(4u << 20);
    for (std::size_t i = 0; i < kDepth; ++i)
        bare += "<a>";
    for (std::size_t i = 0; i < kDepth; ++i)
        bare += "</a>";
    auto units = read(bare, 48u << 20);
    ASSERT_TRUE(units.has_value()) << units.error();
    EXPECT_TRUE(units->empty());
    units = read(bare.substr(0, bare.size() - 1), 48u << 20);
    ASSERT_FALSE(units.has_value());
    EXPECT_EQ(units.error(), "an unterminated tag");
}

TEST(XmpReader, Helpers) {
    EXPECT_EQ(element_name("rdf:li xml:lang='x'"), "rdf:li");
    EXPECT_EQ(element_name("br/"), "br");
    EXPECT_EQ(element_name("a\xE2\x80\x83" "b"), "a"); // em space is white space
    EXPECT_EQ(element_name(""), "");
    EXPECT_EQ(decode_xml_references("&lt;&gt;&quot;&apos;&amp;amp;"), "<>\"'&amp;");
    EXPECT_EQ(decode_xml_references("&#x1F600;"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(decode_xml_references("&LT;").error(), "an undeclared entity reference");
}

} // namespace

} // namespace xmp_reader_test
