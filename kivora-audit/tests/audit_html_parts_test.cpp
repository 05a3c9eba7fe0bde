/*
 * Pins the exact HTML strings returned by the escaping, reliance notice and anchor row functions,
 * so a change to wording, tags or spacing fails here. Expected text is written out in full instead
 * of being built with the same helpers, which keeps an error in escaping from hiding in both sides
 * of a comparison. The anchor cases start from a filled record and vary copies of it, so each
 * difference in output traces back to one field. Calls without a sealing argument expect wording
 * that mentions the seal, while those given the not-sealed value expect wording that disclaims
 * one.
 */
#include "kivora_audit/audit_html/page_parts.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace audit_html_parts_test {

using namespace kivora_seal::audit_html;
using kivora_seal::anchor::AnchorRecord;

namespace {

TEST(AuditHtmlParts, EscapesEveryMarkupCharacterOnce) {
    // Input is taken as raw text, even if it already looks escaped: "&amp;" becomes "&amp;amp;".
    // Ampersands the function itself adds are not escaped again, so "<" gives "&lt;" and not
    // "&amp;lt;". The single quote and the accented letter pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"<a&b>\"'", "&lt;a&amp;b&gt;&quot;'"},
        {"&amp;", "&amp;amp;"},
        {"report <script>x</script>.pdf", "report &lt;script&gt;x&lt;/script&gt;.pdf"},
        {"plain \u00e9 text", "plain \u00e9 text"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(escape_html(in), out) << in;
}

TEST(AuditHtmlParts, RelianceNoticeOnlyWhenShown) {
    EXPECT_EQ(reliance_notice_html(false), "");
    // The notice brings its own leading line break, so the hidden form must be wholly empty or a
    // stray break would remain on the page.
    EXPECT_EQ(
        reliance_notice_html(true),
        "<br><span data-reliance=\"not-safe\">Where the result above is not Safe to Send, this certificate "
        "attests only that the file is unaltered since sealing and records what Kivora found and could not "
        "check.</span>");
}

TEST(AuditHtmlParts, TheAnchorRowHasThreeForms) {
    AnchorRecord anchored;
    anchored.anchored = true;
    anchored.tst_gen_time = "2026-01-02T03:04:05.123Z";
    // The query string holds "&", "<" and ">" so that the expected rows prove the address is
    // escaped before it enters the markup.
    anchored.tsa.url = "https://tsa.example/?a=1&b=<2>";
    // Only the time is cleared; the anchored flag stays true, so the row keeps its anchored form
    // and shows "(time not recorded)" in place of the time.
    AnchorRecord untimed = anchored;
    untimed.tst_gen_time.reset();
    AnchorRecord failed = kivora_seal::anchor::build_unanchored_record("ab", "https://tsa/", "unknown",
                                                                       "TSA request timed out");
    AnchorRecord failed_quietly = failed;
    failed_quietly.error.reset();
    // An empty optional means there is no anchor record at all, which reads "Not anchored"; a
    // record whose flag is false reads as a request that failed. The two must stay distinct.
    const std::pair<std::optional<AnchorRecord>, std::string> cases[] = {
        {std::nullopt,
         "<tr><th>Timestamp anchor</th><td class=\"muted\">Not anchored. The seal proves integrity, not "
         "time \u2014 without an anchor there is no independent proof of when this document was "
         "sealed.</td></tr>"},
        {anchored,
         "<tr><th>Timestamp anchor</th><td>Anchored at <strong>2026-01-02T03:04:05.123Z</strong> (RFC 3161, "
         "https://tsa.example/?a=1&amp;b=&lt;2&gt;). The proof lives in the <span "
         "class=\"mono\">.anchor.json</span> file next to the output \u2014 keep it with the PDF; any "
         "verifier can check it offline.</td></tr>"},
        {untimed,
         "<tr><th>Timestamp anchor</th><td>Anchored at <strong>(time not recorded)</strong> (RFC 3161, "
         "https://tsa.example/?a=1&amp;b=&lt;2&gt;). The proof lives in the <span "
         "class=\"mono\">.anchor.json</span> file next to the output \u2014 keep it with the PDF; any "
         "verifier can check it offline.</td></tr>"},
        {failed,
         "<tr><th>Timestamp anchor</th><td class=\"muted\">Anchoring was requested but no timestamp was "
         "obtained (TSA request timed out) \u2014 the document and seal above are unaffected; there is "
         "simply "
         "no independent proof of WHEN.</td></tr>"},
        {failed_quietly,
         "<tr><th>Timestamp anchor</th><td class=\"muted\">Anchoring was requested but no timestamp "
         "was obtained \u2014 the document and seal above are unaffected; there is simply no "
         "independent proof of WHEN.</td></tr>"},
    };
    for (const auto& [record, row] : cases)
        EXPECT_EQ(anchor_row_html(record), row);
}

// An output of the classical road carries no seal: its notice and anchor rows never speak of one.
TEST(AuditHtmlParts, UnsealedOutputsAreNotSaidToBeSealed) {
    AnchorRecord anchored;
    anchored.anchored = true;
    anchored.tst_gen_time = "2026-01-02T03:04:05Z";
    anchored.tsa.url = "https://tsa.example/";
    const AnchorRecord failed = kivora_seal::anchor::build_unanchored_record(
        "ab", "https://tsa/", "unknown", "TSA returned HTTP 404 Not Found");
    // The show flag decides first: when it is false the result is empty whatever the sealing
    // value.
    EXPECT_EQ(reliance_notice_html(false, Sealing::not_sealed), "");
    EXPECT_EQ(reliance_notice_html(true, Sealing::not_sealed),
              "<br><span data-reliance=\"not-safe\">Where the result above is not Safe to Send, this "
              "certificate only records what Kivora found and could not check; this output is not sealed, so "
              "it does not attest that the file is unaltered.</span>");
    EXPECT_EQ(anchor_row_html(std::nullopt, Sealing::not_sealed),
              "<tr><th>Timestamp anchor</th><td class=\"muted\">Not anchored. This output is not sealed, and "
              "without an anchor there is no independent proof of when it was written.</td></tr>");
    // The failure reason is still shown, but the unaffected part is now "the document above"
    // instead of "the document and seal above".
    EXPECT_EQ(anchor_row_html(failed, Sealing::not_sealed),
              "<tr><th>Timestamp anchor</th><td class=\"muted\">Anchoring was requested but no timestamp was "
              "obtained (TSA returned HTTP 404 Not Found) \u2014 the document above is unaffected; there is "
              "simply no independent proof of WHEN.</td></tr>");
    // An anchor is the same proof of time whether or not the output is sealed.
    EXPECT_EQ(anchor_row_html(anchored, Sealing::not_sealed), anchor_row_html(anchored, Sealing::sealed));
}

} // namespace

} // namespace audit_html_parts_test
