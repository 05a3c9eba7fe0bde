// The two HTML audit pages, read back by Python's html.parser: every text from a report shows exactly as
// written whatever markup it holds, the page is well formed and self-contained, and the verdict, the
// notices, the rows and the sections follow the report.
#include "kivora_audit/audit_html/pages.hpp"

#include "testing/python_html.hpp"

#include <gtest/gtest.h>

#include <algorithm>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace audit_html_pages_test {

namespace {

using namespace kivora_seal::audit_html;
using kivora_base::JsonValue;
using kivora_seal::anchor::AnchorRecord;
using kivora_seal::audit_v1::AuditEntry;
using kivora_seal::audit_v1::AuditReport;
using kivora_seal::report_view::CheckState;
using kivora_seal::report_view::ReleaseCheckHtmlRecord;
using kivora_seal::report_view::ResultLine;
using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

// Markup, an entity, quotes and an outside address, as a hostile file name or found text may hold them.
const std::string kHostile =
    "<script>alert(1)</script><img src=\"https://evil.example/x.png\" onerror=x> Smith & Co &amp; 'q'";

// What the Python parser reports about one page, reduced to the parts the tests compare. Text here
// is already unescaped, so it can be compared with the report's own strings, while checks on tags
// and attributes go to the raw HTML.
struct Page {
    Texts errors;
    std::string doctype, title, badge, verdict_class, data_verdict;
    Texts h2, items;
    Rows rows;
    Rows paragraphs; // [class, text, data-decided-by or ""]
};

// A value that is not a string becomes an empty text instead of being dropped, so the cells after
// it keep their positions. A missing list reads as empty.
Texts texts(const JsonValue* list) {
    Texts out;
    if (list != nullptr && list->is_array())
        for (const JsonValue& v : list->as_array())
            out.push_back(v.is_string() ? v.as_string() : std::string());
    return out;
}

// Missing values read as empty text, so a gap appears as a failed comparison in the test and not
// as a crash here.
std::string text(const JsonValue* v) {
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The summary must contain rows and paragraphs, which are dereferenced without a check. The other
// members may be absent and then stay empty.
Page page_from(const JsonValue& tree) {
    Page page;
    page.errors = texts(tree.find("errors"));
    page.doctype = text(tree.find("doctype"));
    page.title = text(tree.find("title"));
    page.badge = text(tree.find("badge"));
    if (const JsonValue* verdict = tree.find("verdict"); verdict != nullptr && verdict->is_object()) {
        page.verdict_class = text(verdict->find("class"));
        page.data_verdict = text(verdict->find("data-verdict"));
    }
    page.h2 = texts(tree.find("h2"));
    page.items = texts(tree.find("items"));
    for (const JsonValue& row : tree.find("rows")->as_array())
        page.rows.push_back(texts(&row));
    for (const JsonValue& p : tree.find("paragraphs")->as_array())
        page.paragraphs.push_back(texts(&p));
    return page;
}

// All pages in one run of the parser.
std::vector<Page> read_pages(const std::vector<std::string>& html) {
    // One run of the parser covers the whole batch, which is why the table tests render their
    // pages first and read them afterwards.
    const std::string summary = kivora_testing::python_html_summaries(html);
    auto tree = kivora_base::parse_json(summary);
    // Requires one result per page, so that index k of the result belongs to index k of the input.
    // Anything else ends the test with the parser's output as the message.
    if (!tree || !tree->is_array() || tree->as_array().size() != html.size())
        throw std::runtime_error("html.parser: " + summary);
    std::vector<Page> pages;
    for (const JsonValue& page : tree->as_array())
        pages.push_back(page_from(page));
    return pages;
}

// Starts a parser run for a single page, so tests with many cases use read_pages instead.
Page read_page(const std::string& html) {
    return read_pages({html}).front();
}

// The value cell of the first row whose header cell is `header`.
std::string row_value(const Page& page, const std::string& header) {
    for (const auto& row : page.rows)
        if (row.size() == 2 && row[0] == header) return row[1];
    // The text names the header that was looked for, so a failed comparison explains itself. Some
    // tests also expect this text, to show that a row is absent.
    return "(no row " + header + ")";
}

// Matches the whole class attribute, so a paragraph with two classes has to be asked for with
// both, as in "matter-profile mono". The first match wins.
std::string paragraph(const Page& page, const std::string& css_class) {
    for (const auto& p : page.paragraphs)
        if (p.size() == 3 && p[0] == css_class) return p[1];
    return "(no paragraph " + css_class + ")";
}

// Searches the raw HTML because Page does not keep this attribute.
bool has_reliance_notice(const std::string& html) {
    return html.find("data-reliance=\"not-safe\"") != std::string::npos;
}

// The page counts from 0 here and from 1 in the rendered table. Without a failure text the
// verification keeps its default, which the page shows as pass.
AuditEntry entry(std::uint64_t page, std::string reason, double x, double y, double w, double h,
                 std::optional<std::string> failure = std::nullopt) {
    AuditEntry e;
    e.page = page;
    e.bbox = {x, y, w, h};
    e.timestamp = "2026-01-02T03:04:05Z";
    e.reason_code = std::move(reason);
    if (failure) e.verification = kivora_seal::audit_v2::Verification::failed(*failure);
    return e;
}

// An unsigned report in which everything passed. The tests copy it and change single fields, so a
// new default here affects the expected texts in several of them.
AuditReport classical_report() {
    AuditReport r;
    r.created_at = "2026-01-02T03:04:05Z";
    r.all_passed = true;
    r.metadata_scrubbed = true;
    r.provenance = {"2.5.0", "engine-7", "11.3.0", "linux", std::nullopt, "human-desktop"};
    r.document = {"brief.pdf", "brief.redacted.pdf", std::string(64, 'a'), std::string(64, 'b'),
                  "SHA-256 of the verified redacted PDF."};
    // The coordinates sit on rounding edges for one decimal: 72.26 gives 72.3, 0.04 gives 0.0 and
    // -0.04 gives -0.0. The value 0.25 is an exact tie and goes to the even 0.2, while 0.35 is
    // stored slightly below its decimal value and gives 0.3. The million must print without an
    // exponent.
    r.entries = {entry(0, "PII", 72.26, 100, 10, 0.04), entry(2, "PRIV", 0.25, -0.04, 1e6, 0.35)};
    r.region_count = 2;
    r.page_count = 2;
    r.summary_by_reason = {{"PRIV", 1}, {"PII", 1}};
    return r;
}

TEST(AuditHtmlBannerPage, VerdictNoticesAndMetadataFollowTheReport) {
    const std::string kept = "Metadata was kept, as the request asked.";
    // Each row sets the inputs of one report and states what the page must show for them. A
    // request to keep metadata takes precedence over the scrubbed flag, both in the sentence and
    // in the table row.
    const struct {
        const char* name;
        bool all_passed, scrubbed, preserved;
        const char* kivora_version;
        bool signed_report;
        const char* verdict_class;
        const char* badge;
        const char* metadata_sentence; // the verdict's last sentence; "" for NOT VERIFIED
        const char* metadata_row;
        // The reliance notice is expected for a failed verdict, and also for a passed one when the
        // recorded version lies before the sign-path gate or is empty. The badge still reads
        // VERIFIED in the latter two cases.
        bool reliance;
    } cases[] = {
        {"verified, scrubbed", true, true, false, "2.5.0", false, "verdict ok", "VERIFIED",
         "Metadata was scrubbed.", "scrubbed", false},
        {"verified, kept by request", true, false, true, "2.5.0", false, "verdict ok", "VERIFIED",
         "Metadata was kept, as the request asked.", "preserved (by request)", false},
        {"kept by request wins over scrubbed", true, true, true, "2.5.0", false, "verdict ok", "VERIFIED",
         "Metadata was kept, as the request asked.", "preserved (by request)", false},
        {"verified, not scrubbed", true, false, false, "2.5.0", false, "verdict ok", "VERIFIED",
         "Metadata was NOT scrubbed.", "NOT scrubbed", false},
        {"not verified", false, true, false, "2.5.0", false, "verdict fail", "NOT VERIFIED", "", "scrubbed",
         true},
        {"recorded before the sign-path gate", true, true, false, "2.3.2-beta.1", false, "verdict ok",
         "VERIFIED", "Metadata was scrubbed.", "scrubbed", true},
        {"unreadable version", true, true, false, "", true, "verdict ok", "VERIFIED",
         "Metadata was scrubbed.", "scrubbed", true},
        {"signed older report", false, false, false, "2.5.0", true, "verdict fail", "NOT VERIFIED", "",
         "NOT scrubbed", true},
    };
    std::vector<std::string> pages;
    for (const auto& c : cases) {
        AuditReport r = classical_report();
        r.all_passed = c.all_passed;
        r.metadata_scrubbed = c.scrubbed;
        r.metadata_preserved_by_request = c.preserved;
        r.provenance.kivora_version = c.kivora_version;
        // The second member is expected in the Signing key row and the third in the Key
        // fingerprint row. Reports without this block keep an empty signature and are shown as not
        // sealed.
        if (c.signed_report) r.signature = {"ed25519", std::string(64, 'c'), "ab:cd", "the report"};
        pages.push_back(render_audit_html(r, std::nullopt));
    }
    const std::vector<Page> read = read_pages(pages);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        // Adds the case name to each failure below, since the expectations are shared by the whole
        // table.
        SCOPED_TRACE(c.name);
        const std::string& html = pages[k];
        const Page& page = read[k];
        // The parser's error list is checked first, because texts read from a malformed page would
        // say little.
        EXPECT_EQ(page.errors, Texts{});
        EXPECT_EQ(page.verdict_class, c.verdict_class);
        EXPECT_EQ(page.badge, c.badge);
        // A passed verdict ends with the sentence on metadata. A failed one uses another text
        // without it, which is why those cases leave the sentence empty.
        const std::string explanation =
            c.all_passed ? "Every redacted region was independently re-checked and the removed content is "
                           "not recoverable from the output. " +
                               std::string(c.metadata_sentence)
                         : "One or more checks did not pass. Review the warnings and failed regions below "
                           "\u2014 this output may not be safe to share.";
        EXPECT_NE(html.find("<span>" + explanation + "</span>"), std::string::npos);
        EXPECT_EQ(row_value(page, "Metadata"), c.metadata_row);
        EXPECT_EQ(has_reliance_notice(html), c.reliance);

        // Only a report with a signature block stands for a sealed output; the classical road's pages say
        // the output is not sealed, in the scope note, the reliance notice and the anchor row.
        const std::string scope = paragraph(page, "scope-note");
        const std::string anchor = row_value(page, "Timestamp anchor");
        if (c.signed_report) {
            EXPECT_TRUE(scope.starts_with("This certificate attests that the listed redactions were applied "
                                          "and the data removed, and that this file is unaltered since "
                                          "sealing."));
            EXPECT_NE(scope.find("attests only that the file is unaltered since sealing"), std::string::npos);
            EXPECT_EQ(row_value(page, "Seal (ed25519)"),
                      "Tamper-evident over the full delivered PDF. This proves the document is unchanged "
                      "since sealing \u2014 it is integrity, not proof of origin. Compare the fingerprint "
                      "out of band.");
            EXPECT_EQ(row_value(page, "Key fingerprint"), "ab:cd");
            EXPECT_EQ(row_value(page, "Signing key"), std::string(64, 'c'));
            EXPECT_TRUE(anchor.starts_with("Not anchored. The seal proves integrity"));
        } else {
            EXPECT_EQ(scope.find("since sealing"), std::string::npos) << scope;
            EXPECT_NE(scope.find("This output is not sealed"), std::string::npos) << scope;
            EXPECT_EQ(row_value(page, "Key fingerprint"), "(no row Key fingerprint)");
            EXPECT_EQ(anchor, "Not anchored. This output is not sealed, and without an anchor there is no "
                              "independent proof of when it was written.");
        }
        if (!c.reliance) {
            EXPECT_TRUE(scope.ends_with("It does not attest that the document contains no other sensitive "
                                        "information, or to the identity of the person who redacted it."));
        }
    }
}

TEST(AuditHtmlBannerPage, RowsSectionsAndFooter) {
    AuditReport r = classical_report();
    // The third region lies on page index 4, so its row shows 5. The failure text makes that row
    // read FAIL, although all_passed and the stored counts are left as they were.
    r.entries.push_back(entry(4, "PII", 1, 2, 3, 4, "glyphs remain under the region"));
    r.warnings = {"first warning", "second warning"};
    r.disclosures = {"the document carries an outline"};
    // Byte order puts capitals first, so b, a, B must come out as B, a, b.
    r.summary_by_reason = {{"b", 2}, {"a", 1}, {"B", 7}};
    r.provenance.build_sha = "0123abcd";
    // An absent qpdf version must appear as "unknown" in the footer.
    r.provenance.qpdf_version.reset();
    const Page page = read_page(render_audit_html(r, std::nullopt));
    EXPECT_EQ(page.errors, Texts{});
    EXPECT_EQ(page.doctype, "doctype html");
    EXPECT_EQ(page.title, "Kivora redaction audit \u2014 brief.redacted.pdf");
    // The heading takes its numbers from region_count and page_count, so it says 2 regions
    // although three entries are listed. The order of the headings is part of the expectation.
    EXPECT_EQ(page.h2, (Texts{"Document", "Summary \u2014 2 region(s) across 2 page(s)", "Warnings",
                              "Disclosures", "Regions"}));
    EXPECT_EQ(paragraph(page, "sub"), "brief.redacted.pdf \u00b7 generated 2026-01-02T03:04:05Z");
    EXPECT_EQ(row_value(page, "Report"), "kivora.audit/v1 (legacy)");
    EXPECT_EQ(row_value(page, "Source file"), "brief.pdf");
    EXPECT_EQ(row_value(page, "Output file"), "brief.redacted.pdf");
    EXPECT_EQ(row_value(page, "Input SHA-256"), std::string(64, 'a'));
    EXPECT_EQ(row_value(page, "Output SHA-256"), std::string(64, 'b'));
    // The note on the digest sits in a row whose header cell is empty.
    EXPECT_EQ(row_value(page, ""), "SHA-256 of the verified redacted PDF.");
    EXPECT_EQ(row_value(page, "Decided by"), "Human (interactive desktop review)");
    // The list items of the whole page arrive in one list, in page order: the two warnings first,
    // then the disclosure.
    EXPECT_EQ(page.items, (Texts{"first warning", "second warning", "the document carries an outline"}));
    EXPECT_EQ(paragraph(page, "muted"),
              "Informational notes about this document \u2014 not failures, and not "
              "part of the verification verdict.");
    // Summary rows in ascending byte order, then the region rows: page from 1, one decimal, the verdict.
    const Rows expected_rows = {
        {"Reason code", "Count"},
        {"B", "7"},
        {"a", "1"},
        {"b", "2"},
        {"Page", "Reason", "Origin (pt)", "Size (pt)", "Verified", "Detail"},
        {"1", "PII", "72.3, 100.0", "10.0 \u00d7 0.0", "pass", ""},
        {"3", "PRIV", "0.2, -0.0", "1000000.0 \u00d7 0.3", "pass", ""},
        {"5", "PII", "1.0, 2.0", "3.0 \u00d7 4.0", "FAIL", "glyphs remain under the region"},
    };
    // The document's rows come before the summary table, so the comparison starts at the summary's
    // header row and runs to the end. An extra row after the regions would fail the test.
    const auto first = std::find(page.rows.begin(), page.rows.end(), expected_rows.front());
    // Stops the test before a range is built from an iterator that found nothing.
    ASSERT_NE(first, page.rows.end());
    EXPECT_EQ(Rows(first, page.rows.end()), expected_rows);
    // The cell classes are not part of Page, so they are looked up in the HTML text.
    const std::string html = render_audit_html(r, std::nullopt);
    EXPECT_NE(html.find("<td class=\"fail\">FAIL</td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"ok\">pass</td>"), std::string::npos);
    EXPECT_NE(
        html.find("<footer>Produced by Kivora 2.5.0 (build 0123abcd) \u00b7 engine engine-7 \u00b7 qpdf "
                  "unknown \u00b7 linux.<br>Coordinates are PDF user-space points (origin bottom-left). "
                  "This report is written locally; nothing about this document leaves your "
                  "machine.</footer>"),
        std::string::npos);
}

TEST(AuditHtmlBannerPage, AReportWithoutRegions) {
    AuditReport r = classical_report();
    r.entries.clear();
    r.summary_by_reason.clear();
    // The counts are stored separately from the entries and have to be cleared with them, since
    // the heading prints them.
    r.region_count = r.page_count = 0;
    r.document.source_filename.reset();
    r.provenance.decision_channel.reset();
    const std::string html = render_audit_html(r, std::nullopt);
    const Page page = read_page(html);
    EXPECT_EQ(page.errors, Texts{});
    // The two empty tables differ: the summary shows a dash across both columns, while the region
    // table has an empty body.
    EXPECT_NE(html.find("<tbody>\n<tr><td colspan=\"2\" class=\"muted\">\u2014</td></tr>\n</tbody>"),
              std::string::npos);
    EXPECT_NE(html.find("<th>Detail</th></tr></thead>\n<tbody>\n</tbody>"), std::string::npos);
    EXPECT_EQ(row_value(page, "Source file"), "(in-memory document)");
    EXPECT_EQ(row_value(page, "Decided by"), "Not recorded (report predates channel stamping)");
    // Empty warnings and disclosures produce no heading, whereas the Regions heading stays even
    // without regions.
    EXPECT_EQ(page.h2, (Texts{"Document", "Summary \u2014 0 region(s) across 0 page(s)", "Regions"}));
    EXPECT_EQ(page.items, Texts{});
}

// The channel must match exactly, including case. "Human-Desktop" is therefore an unknown channel
// and appears as written, as does the text with markup.
TEST(AuditHtmlBannerPage, DecidedByFollowsTheRecordedChannel) {
    const std::pair<std::string, std::string> cases[] = {
        {"cli", "Engine CLI (decision-maker not recorded)"},
        {"mcp-agent", "AI AGENT (MCP write tool \u2014 not human-reviewed)"},
        {"human-desktop", "Human (interactive desktop review)"},
        {"Human-Desktop", "Human-Desktop"},
        {kHostile, kHostile},
    };
    std::vector<std::string> pages;
    for (const auto& [channel, shown] : cases) {
        AuditReport r = classical_report();
        r.provenance.decision_channel = channel;
        pages.push_back(render_audit_html(r, std::nullopt));
    }
    const std::vector<Page> read = read_pages(pages);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(read[k].errors, Texts{}) << cases[k].first;
        EXPECT_EQ(row_value(read[k], "Decided by"), cases[k].second);
    }
}

// Sets just the members that the anchor row prints when a timestamp was obtained, the time and the
// service's address. The rest stay at their defaults.
AnchorRecord anchored_record(std::string url) {
    AnchorRecord a;
    a.anchored = true;
    a.tst_gen_time = "2026-01-02T03:04:06Z";
    a.tsa.url = std::move(url);
    return a;
}

// Every text a report, a record or an anchor carries, set to markup: the page stays one well-formed
// document without script, handler or outside address, and each text reads back exactly as written.
TEST(AuditHtmlPages, HostileTextsShowAsWritten) {
    AuditReport r = classical_report();
    r.created_at = kHostile;
    r.schema = kHostile;
    r.provenance = {kHostile, kHostile, kHostile, kHostile, kHostile, kHostile};
    r.document = {kHostile, kHostile, kHostile, kHostile, kHostile};
    r.entries = {entry(0, kHostile, 1, 2, 3, 4, kHostile)};
    r.summary_by_reason = {{kHostile, 1}};
    r.warnings = {kHostile};
    r.disclosures = {kHostile};
    r.signature = {kHostile, kHostile, kHostile, kHostile};
    // An anchor that was requested but failed, carrying markup in both its address and its error
    // text.
    AnchorRecord failed = kivora_seal::anchor::build_unanchored_record("ab", kHostile, "t", kHostile);

    const std::string banner = render_audit_html(r, anchored_record(kHostile));
    Page page = read_page(banner);
    EXPECT_EQ(page.errors, Texts{});
    EXPECT_EQ(page.title, "Kivora redaction audit \u2014 " + kHostile);
    // The empty header stands for the note row under the digests, which carries report text as
    // well.
    for (const char* header : {"Source file", "Output file", "Input SHA-256", "Output SHA-256", "",
                               "Decided by", "Key fingerprint", "Signing key"})
        EXPECT_EQ(row_value(page, header), kHostile) << header;
    EXPECT_EQ(row_value(page, "Report"), kHostile + " (legacy)");
    // The header cell holds the algorithm name from the report, so finding the row at all shows
    // that the header reads back as written. The value is fixed wording, and its first twelve
    // characters are enough to recognise it.
    EXPECT_EQ(row_value(page, "Seal (" + kHostile + ")").substr(0, 12), "Tamper-evide");
    EXPECT_EQ(row_value(page, "Timestamp anchor"),
              "Anchored at 2026-01-02T03:04:06Z (RFC 3161, " + kHostile +
                  "). The proof lives in the .anchor.json file next to the output \u2014 keep it with the "
                  "PDF; any verifier can check it offline.");
    EXPECT_EQ(page.items, (Texts{kHostile, kHostile}));
    // The reason code appears as a cell both in the summary table and in the region table, and
    // each place has to escape it.
    EXPECT_NE(std::find(page.rows.begin(), page.rows.end(), Texts{kHostile, "1"}), page.rows.end());
    EXPECT_NE(std::find(page.rows.begin(), page.rows.end(),
                        Texts{"1", kHostile, "1.0, 2.0", "3.0 \u00d7 4.0", "FAIL", kHostile}),
              page.rows.end());

    ReleaseCheckHtmlRecord rc;
    // Both states must be equal, because the renderer refuses a record whose printed verdict
    // differs from the verified one.
    rc.view.state = rc.verified_state = CheckState::needs_review;
    rc.view.summary = kHostile;
    rc.view.sha256 = kHostile;
    rc.view.reasons = {ResultLine{kHostile, std::vector<std::uint64_t>{1}, std::nullopt}};
    rc.view.decidedBy = {ResultLine{kHostile, std::nullopt, std::nullopt}};
    rc.view.matterProfile = rc.view.decidedBy;
    rc.created_at = rc.output_filename = rc.input_sha256 = rc.inspected_content_sha256 = kHostile;
    rc.signing_key = rc.seal_fingerprint = rc.kivora_version = rc.engine_version = rc.platform = kHostile;
    rc.source_filename = rc.qpdf_version = rc.build_sha = kHostile;
    auto release = render_release_check_html(rc, failed);
    // The result is dereferenced next, so a refusal has to end the test here.
    ASSERT_TRUE(release);
    page = read_page(*release);
    EXPECT_EQ(page.errors, Texts{});
    for (const char* header : {"Source file", "Output file", "Input SHA-256", "Inspected content SHA-256",
                               "Delivered file SHA-256", "Key fingerprint", "Signing key"})
        EXPECT_EQ(row_value(page, header), kHostile) << header;
    EXPECT_EQ(row_value(page, "Timestamp anchor"),
              "Anchoring was requested but no timestamp was obtained (" + kHostile +
                  ") \u2014 the document and seal above are unaffected; there is simply no independent "
                  "proof of WHEN.");
    // The page suffix is added by the renderer after the report's text, so the two must read back
    // joined.
    EXPECT_EQ(page.items, Texts{kHostile + " (page 1)"});
    EXPECT_EQ(paragraph(page, "decided-by"), kHostile);
    EXPECT_EQ(paragraph(page, "matter-profile mono"), kHostile);

    // Looks at the raw pages in addition to the parsed ones. kHostile contains both tags, so an
    // occurrence in the HTML would mean that some text was written without escaping.
    for (const std::string* html : std::initializer_list<const std::string*>{&banner, &*release}) {
        std::string lower = *html;
        // Lower-casing catches the tags in any spelling. The parameter is unsigned because tolower
        // is undefined for negative values other than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(lower.find("<script"), std::string::npos);
        EXPECT_EQ(lower.find("<img"), std::string::npos);
    }
}

// A record the renderer accepts: state and blocking are written to the view and to the verified
// pair alike. Tests that want a refusal change the verified pair afterwards.
ReleaseCheckHtmlRecord release_record(CheckState state, bool blocking) {
    ReleaseCheckHtmlRecord r;
    r.view.state = r.verified_state = state;
    r.view.blocking = r.verified_blocking = blocking;
    r.view.summary = "The summary of the check.";
    r.view.pagesTotal = 4;
    r.view.sha256 = std::string(64, 'd');
    r.created_at = "2026-01-02T03:04:05Z";
    r.output_filename = "brief.redacted.pdf";
    r.input_sha256 = std::string(64, 'a');
    r.inspected_content_sha256 = std::string(64, 'c');
    r.signing_key = "key";
    r.seal_fingerprint = "ab:cd:ef";
    r.kivora_version = "2.5.0";
    r.engine_version = "engine-7";
    r.platform = "linux";
    r.qpdf_version = "11.3.0";
    // The count is independent of the list of regions, which stays empty here. The page therefore
    // prints the number in a row but has no region table.
    r.region_count = 3;
    return r;
}

// Blocking splits needs_review in two: the box turns from warn to fail and the badge gains a
// suffix, while the data-verdict word stays the same. Apart from safe_to_send, each verdict brings
// the reliance notice.
TEST(AuditHtmlReleaseCheckPage, VerdictBoxAndRelianceNotice) {
    const struct {
        CheckState state;
        bool blocking;
        const char* verdict_class;
        const char* badge;
        const char* word;
        bool reliance;
    } cases[] = {
        {CheckState::safe_to_send, false, "verdict ok", "Safe to Send", "safe_to_send", false},
        {CheckState::needs_review, false, "verdict warn", "Needs Review", "needs_review", true},
        {CheckState::needs_review, true, "verdict fail", "Needs Review - problems found", "needs_review",
         true},
        {CheckState::cannot_verify, false, "verdict fail", "Cannot Verify", "cannot_verify", true},
    };
    // A refused record would throw from value() while the pages are collected, so a wrong fixture
    // fails before anything is compared.
    std::vector<std::string> pages;
    for (const auto& c : cases)
        pages.push_back(render_release_check_html(release_record(c.state, c.blocking), std::nullopt).value());
    const std::vector<Page> read = read_pages(pages);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.badge);
        const std::string* html = &pages[k];
        const Page& page = read[k];
        EXPECT_EQ(page.errors, Texts{});
        EXPECT_EQ(page.verdict_class, c.verdict_class);
        EXPECT_EQ(page.data_verdict, c.word);
        EXPECT_EQ(page.badge, c.badge);
        EXPECT_NE(html->find("<span>The summary of the check.</span>"), std::string::npos);
        EXPECT_EQ(has_reliance_notice(*html), c.reliance);
        EXPECT_TRUE(
            paragraph(page, "scope-note")
                .starts_with("This certificate attests that the listed redactions were applied and the "
                             "data removed, and that this file is unaltered since sealing."));
    }
}

// Any difference is refused, not just a printed result that is better than the verified one. The
// second case differs in blocking alone, and the third prints a stricter verdict than was
// verified.
TEST(AuditHtmlReleaseCheckPage, AViewThatDoesNotStateTheVerifiedVerdictIsRefused) {
    const struct {
        CheckState printed;
        bool printed_blocking;
        CheckState verified;
        bool verified_blocking;
    } cases[] = {
        {CheckState::safe_to_send, false, CheckState::needs_review, false},
        {CheckState::needs_review, false, CheckState::needs_review, true},
        {CheckState::cannot_verify, false, CheckState::safe_to_send, false},
    };
    for (const auto& c : cases) {
        ReleaseCheckHtmlRecord r = release_record(c.printed, c.printed_blocking);
        // Overwrites the matching pair set by release_record, which creates the disagreement.
        r.verified_state = c.verified;
        r.verified_blocking = c.verified_blocking;
        auto html = render_release_check_html(r, std::nullopt);
        ASSERT_FALSE(html);
        EXPECT_EQ(html.error(), "refusing to issue: the result to print does not state the verified verdict");
    }
}

TEST(AuditHtmlReleaseCheckPage, ParagraphsRowsSectionsAndFooter) {
    ReleaseCheckHtmlRecord r = release_record(CheckState::needs_review, false);
    // Leaving out the pages gives a line without a page list, which is distinct from passing an
    // empty list.
    const auto line = [](std::string text, std::optional<std::vector<std::uint64_t>> pages = std::nullopt) {
        return ResultLine{std::move(text), std::move(pages), std::nullopt};
    };
    // Refers into r, so the changes below, including the channel set in the loop, take effect in
    // the next rendering.
    auto& v = r.view;
    v.decidedBy = {line("Decided by a person"), line("at the desk")};
    v.ocrLayer = {line("No recognised text")};
    // These page numbers are printed as stored, giving "(page 2, 5)". The page of a region, in
    // contrast, counts from 0 and is raised by one.
    v.reasons = {line("reason", std::vector<std::uint64_t>{2, 5})};
    // An empty page list prints no suffix, the same as no list at all.
    v.problems = {line("problem", std::vector<std::uint64_t>{})};
    v.checked = {line("checked one"), line("checked two", std::vector<std::uint64_t>{1})};
    v.information = {line("info")};
    v.decisions = {line("decision")};
    r.one_time_key = true;
    r.build_sha = "0123abcd";
    // The absent channel has its own word, "not-recorded", and is kept apart from a recorded
    // channel of none.
    const struct {
        std::optional<kivora_seal::audit_v2::DecisionChannel> channel;
        const char* word;
    } channels[] = {{std::nullopt, "not-recorded"},
                    {kivora_seal::audit_v2::DecisionChannel::human_desktop, "human-desktop"},
                    {kivora_seal::audit_v2::DecisionChannel::mcp_agent, "mcp-agent"},
                    {kivora_seal::audit_v2::DecisionChannel::cli, "cli"},
                    {kivora_seal::audit_v2::DecisionChannel::none, "none"}};
    std::vector<std::string> pages;
    for (const auto& c : channels) {
        v.decisionChannel = c.channel;
        pages.push_back(render_release_check_html(r, std::nullopt).value());
        // Several decidedBy lines share one paragraph and are joined by a line break. The channel
        // goes into an attribute, so the visible wording is the same for all five.
        EXPECT_NE(pages.back().find("<p class=\"decided-by\" data-decided-by=\"" + std::string(c.word) +
                                    "\">Decided by a person<br>at the desk</p>"),
                  std::string::npos);
    }
    const std::vector<Page> read = read_pages(pages);
    for (std::size_t k = 0; k < std::size(channels); ++k) {
        EXPECT_EQ(read[k].errors, Texts{});
        // The position is fixed: the decided-by paragraph is the third on the page. The parser's
        // text drops the line break, which is why "person" and "at" run together.
        EXPECT_EQ(read[k].paragraphs.at(2),
                  (Texts{"decided-by", "Decided by a personat the desk", channels[k].word}));
    }
    auto html = render_release_check_html(r, std::nullopt);
    ASSERT_TRUE(html);
    const Page page = read_page(*html);
    // No paragraph for the empty profile lists.
    EXPECT_EQ(paragraph(page, "detection-profile mono"), "(no paragraph detection-profile mono)");
    EXPECT_EQ(paragraph(page, "ocr-layer"), "No recognised text");
    // A heading appears for each filled list, in this order. There is no Regions heading, since
    // the record counts regions without listing them.
    EXPECT_EQ(page.h2, (Texts{"Document", "Why", "Problems found", "What was checked",
                              "Information (does not affect the result)", "Decisions recorded"}));
    EXPECT_EQ(page.items, (Texts{"reason (page 2, 5)", "problem", "checked one", "checked two (page 1)",
                                 "info", "decision"}));
    // These are all the rows of the page, compared as a whole further down, so an added, missing
    // or moved row fails. The empty header belongs to the note on the one-time key.
    const Rows expected_rows = {
        {"Report", "kivora.audit/v2"},
        {"Regions", "3 across 4 page(s)"},
        {"Source file", "(in-memory document)"},
        {"Output file", "brief.redacted.pdf"},
        {"Input SHA-256", std::string(64, 'a')},
        {"Inspected content SHA-256", std::string(64, 'c')},
        {"Delivered file SHA-256", std::string(64, 'd')},
        {"Seal (v2: hybrid ML-DSA-87 + ECDSA P-384)",
         "Tamper-evident over the full delivered PDF. This proves the document is unchanged since sealing "
         "\u2014 it is integrity, not proof of origin. Compare the fingerprint out of band."},
        {"Key fingerprint", "ab:cd:ef"},
        {"Signing key", "key"},
        {"", "Sealed with a one-time key: there is no known fingerprint to compare it with."},
        {"Timestamp anchor",
         "Not anchored. The seal proves integrity, not time \u2014 without an anchor there is "
         "no independent proof of when this document was sealed."},
    };
    EXPECT_EQ(page.rows, expected_rows);
    EXPECT_NE(html->find("<td class=\"mono\">" + std::string(64, 'd') + "</td>"), std::string::npos);
    EXPECT_NE(
        html->find("<footer>Produced by Kivora 2.5.0 (build 0123abcd) \u00b7 engine engine-7 \u00b7 qpdf "
                   "11.3.0 \u00b7 linux.<br>This report is written locally; nothing about this document "
                   "leaves your machine.</footer>"),
        std::string::npos);
    // Without a one-time key there is no note row.
    r.one_time_key = false;
    // Rendered from the same record with the flag cleared, so the difference of one row can be put
    // down to the key note.
    const Page sealed_by_install = read_page(*render_release_check_html(r, std::nullopt));
    EXPECT_EQ(sealed_by_install.rows.size(), expected_rows.size() - 1);
}

TEST(AuditHtmlReleaseCheckPage, ListsTheRegionsAndNamesTheProgramsOwnAttachments) {
    ReleaseCheckHtmlRecord r = release_record(CheckState::safe_to_send, false);
    // The same coordinates as in classical_report, so both pages must round alike: 0.25 gives 0.2
    // and 0.35 gives 0.3. The second reason holds markup.
    r.regions = {{0, "PII", 72.26, 100, 10, 0.04}, {2, kHostile, 0.25, -0.04, 1e6, 0.35}};
    r.region_count = 2;
    // The first line is replaced by wording that mentions the program's own attachments, while the
    // second is expected back unchanged. The replacement depends on the text of the line, so a
    // change to that wording has to be made in both places.
    r.view.checked = {ResultLine{"No hidden layers, embedded files or comments", std::nullopt, std::nullopt},
                      ResultLine{"Single version: no earlier saves recoverable", std::nullopt, std::nullopt}};
    const std::string html = render_release_check_html(r, std::nullopt).value();
    const Page page = read_page(html);
    EXPECT_EQ(page.errors, Texts{});
    EXPECT_EQ(page.h2, (Texts{"Document", "Regions", "What was checked"}));
    // Four columns, without the Verified and Detail columns of the classical page. Pages again
    // show as index plus one.
    const Rows expected_rows = {
        {"Page", "Reason", "Origin (pt)", "Size (pt)"},
        {"1", "PII", "72.3, 100.0", "10.0 \u00d7 0.0"},
        {"3", kHostile, "0.2, -0.0", "1000000.0 \u00d7 0.3"},
    };
    // The region table is expected to be the last one, since the comparison runs from its header
    // row to the final row.
    const auto first = std::find(page.rows.begin(), page.rows.end(), expected_rows.front());
    ASSERT_NE(first, page.rows.end());
    EXPECT_EQ(Rows(first, page.rows.end()), expected_rows);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // The sealed output carries the report and the seal: the page says so rather than "no embedded files".
    EXPECT_EQ(page.items,
              (Texts{"No hidden layers or comments; the only embedded files are Kivora's own audit "
                     "report and seal",
                     "Single version: no earlier saves recoverable"}));
    // Without regions there is no table.
    r.regions.clear();
    // region_count is still 2 here, so it is the empty list, and not the count, that removes the
    // heading.
    EXPECT_EQ(read_page(render_release_check_html(r, std::nullopt).value()).h2,
              (Texts{"Document", "What was checked"}));
}

} // namespace

} // namespace audit_html_pages_test
