/*
 * Checks the PDF inspection helpers: operator token search, glyph position against boxes, content
 * stream parsing and walks over a document's objects. The parsing tests and nearly all the object
 * walks start from bytes: document() builds a one-page PDF in memory, load() turns it into a
 * PdfDocument, and the helper is asked about objects by number or about the whole document. The
 * object numbers in a fixture and in its expectations therefore have to be changed together. The
 * token, glyph and attachment tests work on plain values and need no PDF. Each test builds its own
 * fixtures, so the tests can run in any order.
 */
#include "redaction_core/inspect/content_parse.hpp"
#include "redaction_core/inspect/glyph_outside_boxes.hpp"
#include "redaction_core/inspect/object_walks.hpp"

#include "saprel/bounded_load.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace inspect_helpers_test {

namespace {

namespace content = redaction_core::content;
namespace inspect = redaction_core::inspect;
using content::Rect;
using saprel::ObjectId;

saprel::PdfDocument load(const std::string& bytes) {
    auto doc = saprel::load_pdf_bounded(bytes);
    EXPECT_TRUE(doc.has_value()) << (doc ? std::string() : doc.error().message());
    return std::move(*doc);
}

// Catalog 1, pages 2, page 3 whose /Contents is 4 (or the given array), then the streams and objects.
std::string
document(const std::vector<std::tuple<int, std::string, std::string, kivora_testing::StreamOptions>>& streams,
         const std::vector<std::pair<int, std::string>>& objects = {}, const std::string& contents = "4 0 R",
         const std::string& trailer_extra = "") {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The contents argument is pasted in as PDF source, so it may be one reference or an array.
    // Objects 1 to 3 are taken, so callers number theirs from 4, and tests that don't care about
    // content still supply an empty stream 4 for this reference.
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + contents + " >>");
    for (const auto& [num, dict, data, options] : streams) {
        b.add_stream(num, dict, data, options);
    }
    for (const auto& [num, body] : objects) {
        b.add_object(num, body);
    }
    // The extra trailer text lands inside the trailer dictionary, so it must be whole key and
    // value pairs, such as "/Extra << /Alt (t) >> ".
    b.end_xref_table("<< /Root 1 0 R " + trailer_extra + ">>");
    return b.bytes();
}

TEST(ContainsOperatorToken, Table) {
    struct Case {
        std::string data;
        bool expected;
    };
    // Only what follows the token decides: the end of the data, white space (NUL included) or a
    // delimiter makes a match, while a regular character does not, as in "Trx". What comes before
    // is not looked at, so "xTr 1" matches, and strings are not skipped, so "(Tr) Tj" matches too.
    // The NUL case passes its length of 3 because a plain literal would end before the NUL.
    const std::vector<Case> cases{
        {"0 Tr", true},       {"Tr", true},      {"3 Tr\nBT", true}, {"(a)Tr(", true},
        {"Tr/F1", true},      {"Tr%c", true},    {"Tr]", true},      {std::string("Tr\0", 3), true},
        {"Trx", false},       {"T", false},      {"", false},        {"xTr 1", true},
        {"(Trap) Tj", false}, {"(Tr) Tj", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inspect::contains_operator_token(c.data, "Tr"), c.expected) << c.data;
    }
}

// The default code "A" is visible, so cases that pass blank text also show that the text, when
// present, wins over the code bytes. Passing std::nullopt as text makes the code bytes decide.
content::ShownGlyph glyph(std::optional<std::string> text, Rect box, std::string code = "A",
                          double slack = 0) {
    content::ShownGlyph g;
    g.code = std::move(code);
    g.text = std::move(text);
    g.bbox = box;
    g.position_slack = slack;
    return g;
}

TEST(GlyphOutsideBoxes, Table) {
    const Rect ten{0, 0, 10, 10};
    const std::vector<Rect> image{Rect{-100, 0, -5, 10}}; // its right edge 10 units left of the centre
    // Non-finite coordinates must give "outside" even when a box covers the whole area, and an
    // infinite slack must count as none. If it were capped at 50 like a large finite one, the
    // tolerance would be 55 and the image 10 units away would wrongly be near enough.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Rect> boxes;
        content::ShownGlyph glyph;
        bool expected;
    };
    // With no boxes, only visibility decides, so blank glyphs are never reported. With boxes, the
    // distance from the glyph's centre is held against e plus the slack. A slack of 6 gives 5 + 6
    // = 11, which covers the image 10 units away. A slack of 500 counts as 50, giving 55, which
    // falls short of the box 65 units away. The 1 x 1 glyph has its centre at 0.5 and the box edge
    // at -0.5, exactly the minimum tolerance of 1.
    const std::vector<Case> cases{
        {"visible character, no boxes", {}, glyph("A", ten), true},
        {"space, no boxes", {}, glyph(" ", ten), false},
        {"zero-width space, no boxes", {}, glyph("\xE2\x80\x8B", ten), false},
        {"soft hyphen and ideographic space", {}, glyph("\xC2\xAD\xE3\x80\x80", ten), false},
        {"invalid UTF-8 counts as visible", {}, glyph("\xFF", ten), true},
        {"code bytes only, visible", {}, glyph(std::nullopt, ten, "A"), true},
        {"code bytes only, NUL and space", {}, glyph(std::nullopt, ten, std::string("\0 ", 2)), false},
        // e = 5 for a 10 x 10 glyph: centre x 5, box edge at x = 5 - 4.9 or 5 - 5.5.
        {"centre 4.9 right of a box", {Rect{-100, 0, 0.1, 10}}, glyph("A", ten), false},
        {"centre 5.5 right of a box", {Rect{-100, 0, -0.5, 10}}, glyph("A", ten), true},
        {"exactly e away (inclusive)", {Rect{-100, 0, 0, 10}}, glyph("A", ten), false},
        {"slack widens the tolerance", image, glyph("A", ten, "A", 6), false},
        {"slack is capped at 50", {Rect{-100, 0, -60, 10}}, glyph("A", ten, "A", 500), true},
        {"infinite slack adds nothing", image, glyph("A", ten, "A", inf), true},
        {"a small glyph still gets 1", {Rect{-10, 0, -0.5, 1}}, glyph("A", Rect{0, 0, 1, 1}), false},
        {"a big glyph gets at most 20", {Rect{-100, 0, -21, 100}}, glyph("A", Rect{0, 0, 100, 100}), true},
        {"centre inside", {Rect{0, 0, 100, 100}}, glyph("A", ten), false},
        {"a non-finite box", {Rect{0, 0, 100, 100}}, glyph("A", Rect{nan, 0, 10, 10}), true},
        {"an infinite box", {Rect{0, 0, 100, 100}}, glyph("A", Rect{0, 0, inf, 10}), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inspect::glyph_outside_boxes(c.boxes, c.glyph), c.expected) << c.name;
    }
}

TEST(ParseStream, ByIdKeepsTheKindOfFailureApart) {
    const kivora_testing::StreamOptions deflate{.deflate = true};
    // The operators come first and 33 MiB of spaces follow, so decoding stops at the 32 MiB limit
    // with all three operators already read. Deflate keeps the file itself small.
    const std::string big_text = "BT (a) Tj ET " + std::string(33u << 20, ' ');
    std::string varied;
    for (int i = 0; i < 4000; ++i) {
        // The changing numbers (0, 7919, 5831 and so on) keep the text from shrinking to almost
        // nothing, so half of the compressed data still decodes to some operators. At no more than
        // 17 bytes a line, the whole text is under 68,000 bytes, well below the 4 MiB limit for a
        // partial result.
        varied += "BT (" + std::to_string(i * 7919 % 10007) + ") Tj ET\n";
    }
    const std::string compressed = kivora_testing::deflate_bytes(varied);
    const saprel::PdfDocument doc = load(document(
        {
            {4, "<< >>", "BT (a) Tj ET", {}},
            {5, "<< >>", "BT (a) Tj ET ) )", {}},
            {6, "<< >>", big_text, deflate},
            {7, "<< /Filter /LZWDecode >>", "BT ET", {}},
            {8, "<< /Filter /FlateDecode >>", compressed.substr(0, compressed.size() / 2), {}},
            {9, "<< /F (outside.bin) >>", "BT ET", {}},
        },
        {{10, "(just a string)"}}, "6 0 R"));

    const auto parsed = inspect::parse_stream_by_id(doc, ObjectId{4, 0});
    // ASSERT rather than EXPECT, because the next line dereferences the pointer. The count of 3 is
    // BT, Tj and ET; the string is Tj's operand, not an entry of its own.
    ASSERT_NE(parsed.parsed(), nullptr);
    EXPECT_EQ(parsed.parsed()->size(), 3u);
    // The stray closing parentheses make this a parse failure: the bytes were all decoded but are
    // not valid content.
    EXPECT_NE(inspect::parse_stream_by_id(doc, ObjectId{5, 0}).failed(), nullptr);
    // Object 10 exists but is a string, and object 99 does not exist; both count as unreadable,
    // not as failed or incomplete.
    EXPECT_TRUE(inspect::parse_stream_by_id(doc, ObjectId{10, 0}).unreadable());
    EXPECT_TRUE(inspect::parse_stream_by_id(doc, ObjectId{99, 0}).unreadable());

    const auto cut = inspect::parse_stream_by_id(doc, ObjectId{6, 0});
    ASSERT_NE(cut.incomplete(), nullptr);
    EXPECT_EQ(cut.incomplete()->status, saprel::DecodeStatus::Truncated);
    EXPECT_FALSE(cut.incomplete()->partial.has_value()); // 32 MiB decoded: more than 4 MiB

    // Nothing is decoded for this filter, so there are no bytes from which to offer a partial
    // result.
    const auto unsupported = inspect::parse_stream_by_id(doc, ObjectId{7, 0});
    ASSERT_NE(unsupported.incomplete(), nullptr);
    EXPECT_EQ(unsupported.incomplete()->status, saprel::DecodeStatus::NotDecoded);
    EXPECT_FALSE(unsupported.incomplete()->partial.has_value());

    const auto damaged = inspect::parse_stream_by_id(doc, ObjectId{8, 0});
    ASSERT_NE(damaged.incomplete(), nullptr);
    EXPECT_EQ(damaged.incomplete()->status, saprel::DecodeStatus::Truncated);
    ASSERT_TRUE(damaged.incomplete()->partial.has_value());
    EXPECT_FALSE(damaged.incomplete()->partial->empty());

    // The /F entry places the data in another file. Unlike the undecoded filter above, this status
    // comes with a partial result.
    const auto external = inspect::parse_stream_by_id(doc, ObjectId{9, 0});
    ASSERT_NE(external.incomplete(), nullptr);
    EXPECT_EQ(external.incomplete()->status, saprel::DecodeStatus::ExternalFile);
    EXPECT_TRUE(external.incomplete()->partial.has_value());

    // The same cut stream as a page's content: incomplete, and the lenient read of the cut bytes.
    const auto page = inspect::parse_stream_content(doc, std::vector<ObjectId>{{6, 0}});
    ASSERT_NE(page.incomplete(), nullptr);
    EXPECT_EQ(page.incomplete()->status, saprel::DecodeStatus::Truncated);
    const auto partial = inspect::parse_truncated_page_content(doc, ObjectId{3, 0});
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->size(), 3u);
}

TEST(ParseStream, PageContent) {
    const saprel::PdfDocument whole =
        load(document({{4, "<< >>", "BT (a) Tj ET", {}}, {5, "<< >>", "(b) Tj", {}}}, {}, "[4 0 R 5 0 R]"));
    // Both streams are read as one content: BT, Tj and ET from the first and Tj from the second
    // make 4.
    const auto ok = inspect::parse_stream_content(whole, std::vector<ObjectId>{{4, 0}, {5, 0}});
    ASSERT_NE(ok.parsed(), nullptr);
    EXPECT_EQ(ok.parsed()->size(), 4u);
    // The lenient read answers only for content that was cut short. It gives nothing for a page
    // that parses whole, nor for the broken page below, whose content is complete but invalid.
    EXPECT_FALSE(inspect::parse_truncated_page_content(whole, ObjectId{3, 0}).has_value());

    const saprel::PdfDocument broken = load(document({{4, "<< >>", "BT (a) Tj ET ) )", {}}}));
    EXPECT_NE(inspect::parse_stream_content(broken, std::vector<ObjectId>{{4, 0}}).failed(), nullptr);
    EXPECT_FALSE(inspect::parse_truncated_page_content(broken, ObjectId{3, 0}).has_value());
}

TEST(ObjectWalks, SemanticStringsAndMatchingDictionaries) {
    // /Alt as a direct string deep inside an array of a dictionary.
    EXPECT_TRUE(inspect::document_has_semantic_string(
        load(document({{4, "<< >>", "", {}}}, {{10, "<< /K [1 << /S /Figure /Alt (a photo) >>] >>"}}))));
    // /ActualText by reference to a string object; a stream dictionary holding /E.
    EXPECT_TRUE(inspect::document_has_semantic_string(
        load(document({{4, "<< >>", "", {}}}, {{10, "<< /ActualText 11 0 R >>"}, {11, "(text)"}}))));
    EXPECT_TRUE(inspect::document_has_semantic_string(load(document({{4, "<< /E (x) >>", "", {}}}))));
    // In the trailer.
    EXPECT_TRUE(inspect::document_has_semantic_string(
        load(document({{4, "<< >>", "", {}}}, {}, "4 0 R", "/Extra << /Alt (t) >> "))));
    // Names, numbers, references to non-strings and unrelated keys do not count.
    const saprel::PdfDocument clean =
        load(document({{4, "<< >>", "/Span << /ActualText (in content only) >> BDC EMC", {}}},
                      {{10, "<< /Alt /Name /E 3 /ActualText 12 0 R /T (title) >>"}, {12, "<< >>"}}));
    // The /ActualText inside the content stream must not count either, since the walk looks at
    // objects and not at stream data.
    EXPECT_FALSE(inspect::document_has_semantic_string(clean));
    // Literal and hexadecimal strings both count, while the dictionaries and the stream in the
    // same file are left out.
    EXPECT_EQ(
        inspect::indirect_string_ids(load(document({{4, "<< >>", "", {}}}, {{10, "(a)"}, {11, "<616263>"}}))),
        (std::set<ObjectId>{{10, 0}, {11, 0}}));

    // The dictionary itself first, then its values in order, depth first.
    const saprel::PdfDocument doc =
        load(document({{4, "<< >>", "", {}}},
                      {{10, "<< /Name /Top /A [<< /Name /A1 >> << /Name /A2 /In << /Name /A3 >> >>] "
                            "/B << /Name /B1 >> /C 11 0 R >>"},
                       {11, "<< /Name /Referenced >>"}}));
    std::vector<std::string> seen;
    const inspect::DictPredicate record = [&](const saprel::PdfDocument&, const saprel::Dictionary& d) {
        const auto* name = d.find("Name");
        seen.emplace_back(name != nullptr && name->as_name() ? std::string(*name->as_name()) : "?");
        // Returning true at A3 has to end the walk at once, which is why B1 is missing from the
        // first expected list.
        return !seen.empty() && seen.back() == "A3";
    };
    const auto& top = *doc.objects.at(ObjectId{10, 0}).as_dictionary();
    EXPECT_TRUE(inspect::dict_contains_matching_dict(doc, top, record));
    EXPECT_EQ(seen, (std::vector<std::string>{"Top", "A1", "A2", "A3"}));
    // The recorder appends to this same vector, so it has to be emptied before the second walk.
    seen.clear();
    // Records as before but never matches, so the walk has to run to its end and the list shows
    // its full reach.
    const inspect::DictPredicate never = [&](const saprel::PdfDocument& d, const saprel::Dictionary& dict) {
        (void)record(d, dict);
        return false;
    };
    EXPECT_FALSE(inspect::dict_contains_matching_dict(doc, top, never));
    EXPECT_EQ(seen, (std::vector<std::string>{"Top", "A1", "A2", "A3", "B1"})); // the reference not followed
}

TEST(ObjectWalks, SignatureDictionaryAnywhere) {
    // A stand-in for the engine's test: /Type /Sig, or both /ByteRange and /Contents.
    const inspect::DictPredicate sig = [](const saprel::PdfDocument&, const saprel::Dictionary& d) {
        const auto* type = d.find("Type");
        return (type != nullptr && type->as_name() == std::optional<std::string_view>("Sig")) ||
               (d.contains("ByteRange") && d.contains("Contents"));
    };
    // Puts the given objects or trailer text into an otherwise empty document, so a match can only
    // come from them.
    const auto has = [&](std::vector<std::pair<int, std::string>> objects, const std::string& trailer = "") {
        return inspect::document_has_signature_dictionary(
            load(document({{4, "<< >>", "", {}}}, objects, "4 0 R", trailer)), sig);
    };
    EXPECT_TRUE(has({{10, "<< /V << /Type /Sig /Filter /Adobe.PPKLite >> >>"}}));
    EXPECT_TRUE(has({{10, "[1 << /ByteRange [0 1 2 3] /Contents <00> >>]"}}));
    EXPECT_TRUE(has({}, "/Extra << /Type /Sig >> "));
    // /ByteRange without /Contents is not enough, and the /V reference leads to a string, so
    // nothing matches.
    EXPECT_FALSE(has({{10, "<< /V 11 0 R /ByteRange [0 1 2 3] >>"}, {11, "(not a dictionary)"}}));
}

TEST(ObjectWalks, OwnAttachmentAllowlist) {
    // The first flag admits the seal file and the second the audit file. With both set, the audit
    // file comes first, and the vector comparison makes that order part of the contract.
    EXPECT_EQ(inspect::own_attachment_allowlist(true, true),
              (std::vector<std::string>{"kivora-audit.json", "kivora-seal.env"}));
    EXPECT_EQ(inspect::own_attachment_allowlist(true, false), (std::vector<std::string>{"kivora-seal.env"}));
    EXPECT_EQ(inspect::own_attachment_allowlist(false, true),
              (std::vector<std::string>{"kivora-audit.json"}));
    EXPECT_TRUE(inspect::own_attachment_allowlist(false, false).empty());
}

} // namespace

} // namespace inspect_helpers_test
