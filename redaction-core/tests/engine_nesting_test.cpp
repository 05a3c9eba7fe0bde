#include "redaction_core/analysis/nesting.hpp"

#include <gtest/gtest.h>

#include "saprel/bounded_load.hpp"
#include "saprel/walks.hpp"
#include "testing/pdf_builder.hpp"

namespace redaction_core::engine {
void PrintTo(const ContentNesting& n, std::ostream* os) {
    *os << "{state " << n.min_state_depth << "/" << n.end_state_depth << ", marked " << n.min_marked_depth
        << "/" << n.end_marked_depth << ", compat " << n.min_compat_depth << "/" << n.end_compat_depth
        << ", in_text " << n.in_text << ", verdict " << static_cast<int>(n.verdict) << "}";
}
} // namespace redaction_core::engine

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_nesting_test {
namespace {

using namespace redaction_core::engine;
using saprel::ObjectId;

// A document holding each text as one stream, objects 1, 2, ...
struct StreamDoc {
    saprel::PdfDocument doc = saprel::new_document();
    std::vector<ObjectId> ids;

    explicit StreamDoc(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            saprel::Stream stream;
            saprel::stream_set_content(stream, saprel::Bytes(text.begin(), text.end()));
            ids.push_back(*saprel::insert_new_object(doc, saprel::PdfObject(std::move(stream))));
        }
    }
};

ContentNesting nesting_of(const std::vector<std::string>& texts) {
    const StreamDoc d(texts);
    return marked_content_spans(d.doc, d.ids);
}

ContentNesting clean(std::int64_t min_state, std::int64_t end_state, std::int64_t min_marked,
                     std::int64_t end_marked, std::int64_t min_compat, std::int64_t end_compat, bool in_text,
                     NestingVerdict verdict = NestingVerdict::Clean) {
    return {min_state, end_state, min_marked, end_marked, min_compat, end_compat, in_text, verdict};
}

TEST(ContentNesting, DepthsAndVerdicts) {
    struct Case {
        std::vector<std::string> streams;
        ContentNesting expected;
    };
    const Case cases[] = {
        {{}, clean(0, 0, 0, 0, 0, 0, false)},
        {{"Q q"}, clean(-1, 0, 0, 0, 0, 0, false)},
        {{"q BT /F1 12 Tf (x) Tj"}, clean(0, 1, 0, 0, 0, 0, true)},
        {{"q BT ET Q"}, clean(0, 0, 0, 0, 0, 0, false)},
        {{"0 0 1 1 re f q Q"}, clean(0, 0, 0, 0, 0, 0, false, NestingVerdict::OperatorsOutsideState)},
        {{"q EMC EMC /P BMC", "BX EX EX /Span <</MCID 0>> BDC Q"}, clean(0, 0, -2, 0, -1, -1, false)},
        {{"q [(a) 1 (b)] TJ 1 0 0 1 .5 -2. cm", "Q"}, clean(0, 0, 0, 0, 0, 0, false)},
        {{"q /N#41me gs Q"}, clean(0, 0, 0, 0, 0, 0, false)},
        {{"q Q % a comment closed by a line feed\n"}, clean(0, 0, 0, 0, 0, 0, false)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nesting_of(c.streams), c.expected) << ::testing::PrintToString(c.streams);
}

// A stream ending in a comment closed by its line feed, then another stream: both readings agree.
TEST(ContentNesting, CommentClosedByLineFeedBeforeAnotherStream) {
    EXPECT_EQ(nesting_of({"q (a) Tj % comment\n", "Q"}), clean(0, 0, 0, 0, 0, 0, false));
    EXPECT_EQ(nesting_of({"q % comment\n Q"}), clean(0, 0, 0, 0, 0, 0, false)); // white space after it
}

TEST(ContentNesting, AmbiguousReadings) {
    const std::vector<std::vector<std::string>> cases = {
        {"q Q % no line end", "q Q"}, // a comment without a line end, read alone
        {"q Q % no line end"},
        {"q (open", "string) Tj Q"},  // a string across the border
        {"q [1 2", "] 0 d Q"},        // an array across the border
        {"q BI /W 1 /H 1 ID x EI Q"}, // inline images are not read
        {"q [1 0 R] TJ Q"},           // a keyword inside an array
        {"q <</A true>> BDC EMC Q >>"},
        {"q <0g> Tj Q"},
        {"q /Bad#4 gs Q"},
        {"q Q )"},
        {"q { Q"},
        {"q \xff Q"},
        {"q Q 1 w q", "Q"}, // same in both readings: not ambiguous (control case below)
    };
    for (std::size_t i = 0; i + 1 < cases.size(); ++i)
        EXPECT_EQ(nesting_of(cases[i]).verdict, NestingVerdict::Ambiguous)
            << ::testing::PrintToString(cases[i]);
    EXPECT_EQ(nesting_of(cases.back()).verdict, NestingVerdict::OperatorsOutsideState);
}

TEST(ContentNesting, StreamLimitAndUnreadableStreams) {
    std::vector<std::string> many(4097, "q Q");
    EXPECT_EQ(nesting_of(many).verdict, NestingVerdict::Ambiguous);
    many.pop_back();
    EXPECT_EQ(nesting_of(many).verdict, NestingVerdict::Clean);

    StreamDoc d({"q Q"});
    d.ids.push_back(ObjectId{99, 0}); // missing
    EXPECT_EQ(marked_content_spans(d.doc, d.ids).verdict, NestingVerdict::Ambiguous);
    d.ids.pop_back();
    d.doc.objects[ObjectId{50, 0}] = saprel::PdfObject::null();
    d.ids.push_back(ObjectId{50, 0}); // Null objects are skipped
    EXPECT_EQ(marked_content_spans(d.doc, d.ids).verdict, NestingVerdict::Clean);
}

TEST(ContentNesting, ScannerAndTokenHelpers) {
    const auto scanned = scan_content_tokens("q 1 -2 +.5 true null (a\\)) <0a 1f> /N#20x Tj % c");
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->tokens, (OperatorTokens{"q", "Tj"}));
    EXPECT_TRUE(scanned->ends_in_comment);
    EXPECT_EQ(operator_tokens("q Q % c"), std::nullopt);
    EXPECT_EQ(operator_tokens("q Q % c\r"), (OperatorTokens{"q", "Q"}));
    EXPECT_EQ(operator_tokens("1.2.3 Tz"), (OperatorTokens{"1.2.3", "Tz"}));
    EXPECT_EQ(operator_tokens("a\x0b b"), (OperatorTokens{"a\x0b", "b"}));
    EXPECT_EQ(operator_tokens("<< >> >>"), std::nullopt);
    // An inline image reads as "BI" when its end is the same for every reader.
    EXPECT_EQ(operator_tokens("q BI /W 2 /H 1 /BPC 8 /CS /G ID \x01Q EI Q"),
              (OperatorTokens{"q", "BI", "Q"}));
    EXPECT_EQ(operator_tokens("BI /W 2 /H 1 /BPC 8 /CS /G /DP << /K [1 (a)] >> ID ab\r\nEI"),
              (OperatorTokens{"BI"}));
    EXPECT_EQ(operator_tokens("BI /W 9 /H 9 /BPC 8 /CS /G /F [/AHx] ID 0a1>\nEI Tj"),
              (OperatorTokens{"BI", "Tj"}));
    for (const char* refused : {
             "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01Q EIQ",      // "EI" runs into the next token
             "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01QEI",        // no white space before "EI"
             "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01",           // data cut short
             "BI /W 2 /H 1 /BPC 8 /CS /Indexed ID ab EI",    // a length the entries do not give plainly
             "BI /W 2 /H 1 /BPC 8 /CS /G /W 2 ID ab EI",     // a key twice
             "BI /W 2 /H 1 /BPC 8 /CS /G q ID ab EI",        // an operator among the entries
             "BI /W 1 /H 1 /BPC 8 /CS /G /F /AHx ID aEI EI", // the first "EI" follows no white space
             "[ BI /W 1 /H 1 /BPC 8 /CS /G ID a EI ]",       // inside an array
         })
        EXPECT_EQ(operator_tokens(refused), std::nullopt) << refused;
    EXPECT_TRUE(same_token_lists(OperatorTokens{"q", "Q"}, OperatorTokens{"q", "Q"}));
    EXPECT_FALSE(same_token_lists(OperatorTokens{"q", "Q"}, OperatorTokens{"q", "q"}));
    EXPECT_FALSE(same_token_lists(OperatorTokens{"q"}, OperatorTokens{"q", "Q"}));
}

// A page whose /Contents is an indirect reference to an array is read exactly like a direct array.
TEST(ContentNesting, IndirectContentsArrayListsItsStreams) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.add_object(4, "[5 0 R 6 0 R]");
    b.add_stream(5, "<< >>", "q BT");
    b.add_stream(6, "<< >>", "ET");
    b.end_xref_table("<< /Root 1 0 R >>");
    const auto doc = saprel::load_pdf_bounded(b.bytes());
    ASSERT_TRUE(doc);
    const auto ids = saprel::page_content_ids(*doc, ObjectId{3, 0});
    EXPECT_EQ(ids, (std::vector<ObjectId>{{5, 0}, {6, 0}}));
    const auto joined = join_content_streams(*doc, ids);
    EXPECT_EQ(std::string(joined.bytes.begin(), joined.bytes.end()), "q BT\nET\n");
    EXPECT_EQ(marked_content_spans(*doc, ids), clean(0, 1, 0, 0, 0, 0, false));
}

} // namespace
} // namespace engine_nesting_test
