// The check view of a sealed report: summaries, the sealed verdict, the unverified view and the detail
// lines.
#include "kivora_audit/ocr_assertion.hpp"
#include "kivora_audit/report_view/check_view.hpp"
#include "kivora_audit/report_view/detail_lines.hpp"
#include "report_view_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace report_view_check_view_test {

namespace {

using namespace kivora_seal::report_view;
using namespace report_view_test;
using kivora_seal::audit_v2::DecisionChannel;
using kivora_seal::audit_v2::MatterProfileV2;
using kivora_seal::audit_v2::OverallStatus;

// The two limitation lines close notChecked in what render_check_summary returns. The comparison
// is on the exact text, so a change of wording in the view has to be made here too.
const std::string limitation_1 = "Text inside images is not read: this check does no OCR.";
const std::string limitation_2 = "Pictures under a box (a box drawn over a scanned image) are not checked.";
// Takes the place of the two limitation lines when the result is read from a sealed report: it
// comes last in the sealed verdict and stands alone in the unverified view.
const std::string verify_note =
    "Verify does not re-run the checks. It confirms the file is unchanged since it was "
    "sealed and shows what the sealed report records.";

// Reduces lines to their text, in order, so a test compares wording and sequence and ignores
// whatever else a line holds.
std::vector<std::string> texts(const ResultLines& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        out.push_back(line.text);
    }
    return out;
}

// The neighbouring arguments share one type, so a swap still compiles. The order is unreadable
// pages, checks in total, not applicable, unsafe, incomplete: counts(1, 15, 0, 2, 0) means one
// unreadable page and two unsafe checks out of 15. review_lines fills review with placeholder
// lines, because the expected summaries give their number and not their text.
ReleaseCheckLines counts(std::uint64_t unreadable, std::uint64_t total, std::uint64_t not_applicable,
                         std::uint64_t unsafe, std::uint64_t incomplete, std::size_t review_lines = 0) {
    ReleaseCheckLines lines;
    lines.unreadable_pages = unreadable;
    lines.checks_total = total;
    lines.not_applicable_count = not_applicable;
    lines.unsafe_count = unsafe;
    lines.incomplete_count = incomplete;
    for (std::size_t i = 0; i < review_lines; ++i) {
        lines.review.push_back(new_result_line("look " + std::to_string(i)));
    }
    return lines;
}

TEST(CheckView, SealedStateTable) {
    EXPECT_EQ(sealed_state(OverallStatus::pass), (SealedState{CheckState::safe_to_send, false}));
    EXPECT_EQ(sealed_state(OverallStatus::pass_with_operator_decisions),
              (SealedState{CheckState::needs_review, false}));
    EXPECT_EQ(sealed_state(OverallStatus::review_required), (SealedState{CheckState::needs_review, false}));
    // unsafe and review_required share the needs_review state. The flag beside it is what tells
    // them apart, and it surfaces as result.blocking in the sealed details.
    EXPECT_EQ(sealed_state(OverallStatus::unsafe), (SealedState{CheckState::needs_review, true}));
    EXPECT_EQ(sealed_state(OverallStatus::technical_fail), (SealedState{CheckState::cannot_verify, false}));
}

TEST(CheckView, SummaryTable) {
    struct Case {
        CheckState state;
        bool blocking;
        std::uint64_t pages;
        std::uint64_t read;
        ReleaseCheckLines lines;
        std::string summary;
    };
    // Where the count behind a needs_review verdict is 0, the text still says 1, so the sentence
    // does not contradict the verdict: blocking with 0 unsafe checks reads "1 check found", and no
    // review lines reads "1 item". For cannot_verify, unreadable pages come before incomplete
    // checks: with 1 unreadable page and 2 incomplete checks the text speaks of the page alone.
    // With both at 0 the sentence with the number is left out.
    const std::vector<Case> cases = {
        {CheckState::safe_to_send, false, 1, 1, counts(0, 15, 0, 0, 0),
         "Every mandatory check that applies to this file passed. 1 page checked."},
        {CheckState::safe_to_send, false, 12, 12, counts(0, 15, 4, 0, 0),
         "Every mandatory check that applies to this file passed. 12 pages checked. 4 of the 15 checks did "
         "not apply "
         "to this file (below)."},
        {CheckState::needs_review, true, 3, 2, counts(1, 15, 0, 1, 0),
         "This file should not be sent. 1 check found content a reader can recover. 2 pages checked. 1 of 3 "
         "pages "
         "could not be read."},
        {CheckState::needs_review, true, 1, 1, counts(0, 15, 0, 0, 0),
         "This file should not be sent. 1 check found content a reader can recover. 1 page checked."},
        {CheckState::needs_review, true, 2, 1, counts(1, 15, 0, 2, 0),
         "This file should not be sent. 2 checks found content a reader can recover. 1 page checked. 1 of 2 "
         "pages "
         "could not be read."},
        {CheckState::needs_review, false, 5, 5, counts(0, 15, 0, 0, 0),
         "No problems found, but 1 item needs a person to look at it before this file is sent. 5 pages "
         "checked."},
        {CheckState::needs_review, false, 5, 5, counts(0, 15, 0, 0, 0, 1),
         "No problems found, but 1 item needs a person to look at it before this file is sent. 5 pages "
         "checked."},
        {CheckState::needs_review, false, 0, 0, counts(0, 15, 0, 0, 0, 3),
         "No problems found, but 3 items need a person to look at them before this file is sent. 0 pages "
         "checked."},
        {CheckState::cannot_verify, false, 1, 0, counts(1, 15, 0, 0, 2),
         "Kivora could not read enough of this file to give a result. 1 of 1 page could not be read."},
        {CheckState::cannot_verify, false, 4, 4, counts(0, 15, 0, 0, 2),
         "Kivora could not complete every check, so it cannot say whether this file is safe to send. 2 of "
         "the 15 "
         "checks could not be completed."},
        {CheckState::cannot_verify, false, 4, 4, counts(0, 15, 0, 0, 0),
         "Kivora could not complete every check, so it cannot say whether this file is safe to send."},
    };
    for (const auto& c : cases) {
        // The number of checked pages follows c.read, while the unreadable part comes from
        // lines.unreadable_pages: 3 pages with 2 read and 1 unreadable gives "2 pages checked. 1
        // of 3 pages could not be read." The noun follows the total there, so a one-page file
        // reads "1 of 1 page".
        const auto result = render_check_summary({}, c.state, c.blocking, c.pages, c.read, c.lines);
        EXPECT_EQ(result.summary, c.summary);
        EXPECT_EQ(result.pagesTotal, c.pages);
        EXPECT_EQ(result.pagesRead, c.read);
    }
}

TEST(CheckView, SummaryFillsNotCheckedInOrder) {
    ReleaseCheckLines lines;
    // A distinct text in each source list shows where every entry of notChecked came from:
    // not_checked first, then none_lines, then reasons, then the limitations.
    lines.not_checked = {new_result_line("n")};
    lines.none_lines = {new_result_line("none")};
    lines.reasons = {new_result_line("why")};
    // The first and last members come back as checkedAt and sizeBytes, which shows that facts
    // about the file pass through the summary unchanged.
    const CheckedFile file{"2026-01-02T03:04:05Z", "1.2.3", "ab", 7};
    auto result = render_check_summary(file, CheckState::needs_review, false, 1, 1, lines);
    EXPECT_EQ(texts(result.notChecked),
              (std::vector<std::string>{"n", "none", "why", limitation_1, limitation_2}));
    EXPECT_EQ(texts(result.reasons), std::vector<std::string>{"why"});
    EXPECT_EQ(result.checkedAt, file.checkedAt);
    EXPECT_EQ(result.sizeBytes, 7U);
    // This call differs from the first one in the state alone. "why" drops out of notChecked, and
    // the remaining lines keep their order.
    result = render_check_summary(file, CheckState::cannot_verify, false, 1, 1, lines);
    EXPECT_EQ(texts(result.notChecked), (std::vector<std::string>{"n", "none", limitation_1, limitation_2}));
}

std::string sealed_report(std::string_view page_count, std::string_view version, std::string_view created,
                          std::string_view checks) {
    // page_count goes in without quotes, so a caller can supply JSON of the wrong kind, such as
    // 2.5 or a quoted "3". version and created are put between quotes without escaping, so they
    // must not contain quotes or backslashes. checks is a comma-joined run of objects; an empty
    // text gives an empty array.
    return "{\"created_at\": \"" + std::string(created) + "\", \"page_count\": " + std::string(page_count) +
           ", \"provenance\": {\"kivora_version\": \"" + std::string(version) +
           "\"}, \"release_check\": {\"checks\": [" + std::string(checks) + "]}}";
}

std::span<const std::uint8_t> bytes(std::string_view text) {
    // The span points into text and copies nothing, so the characters must outlive it; the callers
    // here pass string literals, which do. Going through string_view leaves out the terminating
    // zero, so "%PDF-1.7" counts as 8 bytes.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(CheckView, VersionTest) {
    // Three numeric fields are required, and leading zeros are accepted. The optional suffix after
    // the first hyphen may hold letters, digits, dots and further hyphens.
    for (const auto* good : {"2.3.1", "2.3.1-beta.4", "02.003.1", "0.0.0-A-b.9"}) {
        EXPECT_TRUE(is_recorded_version(good)) << good;
    }
    // These fail on the number of fields, an empty field, a letter in the numeric part, an empty
    // suffix, or a character the suffix does not take, such as the underscore. A "+" part is
    // refused as well.
    for (const auto* bad :
         {"", "2.3", "2.3.1.0", "v2.3.1", "2.3.1-", "2.3.1-a_b", "2..1", ".2.3", "2.3.x", "2.3.1+b"}) {
        EXPECT_FALSE(is_recorded_version(bad)) << bad;
    }
    // "1.2.3-" has 6 characters, so 58 more make 64, which is still accepted. One more makes 65
    // and is refused.
    const std::string long_ok = "1.2.3-" + std::string(58, 'a');
    EXPECT_TRUE(is_recorded_version(long_ok));
    EXPECT_FALSE(is_recorded_version(long_ok + "a"));

    SealedReportFacts facts;
    facts.overall = OverallStatus::pass;
    // The lower-case t and z in the recorded time are accepted and come back in upper case, so
    // checkedAt has one form whichever way the report spelled it.
    auto [result, none] = render_sealed_report_details(
        sealed_report("1", "2.3.1-beta.4", "2026-03-04t05:06:07z", ""), bytes("%PDF"), facts);
    EXPECT_EQ(result.kivoraVersion, "2.3.1-beta.4");
    EXPECT_EQ(result.checkedAt, "2026-03-04T05:06:07Z");
    // A version or time that is not well formed is blanked on its own: the summary and page count
    // are still produced. std::tie assigns to the names bound above, so result is replaced as a
    // whole and nothing from the first call remains.
    std::tie(result, none) =
        render_sealed_report_details(sealed_report("1", "2.3.1-a_b", "yesterday", ""), bytes("%PDF"), facts);
    EXPECT_EQ(result.kivoraVersion, "");
    EXPECT_EQ(result.checkedAt, "");
    EXPECT_EQ(result.summary, "Every mandatory check that applies to this file passed. 1 page checked.");
}

TEST(CheckView, SealedDetailsCountPagesFromTheReport) {
    SealedReportFacts facts;
    facts.overall = OverallStatus::unsafe;
    // One finding serves two counts. Its page 2 makes one unreadable page, so 3 pages minus 1
    // leaves pagesRead at 2, and its check is the one unsafe check in the summary.
    const auto checks =
        check("kivora.check.metadata", "unsafe", "{\"code\": \"page_content_unreadable\", \"page\": 2}");
    auto [result, none] =
        render_sealed_report_details(sealed_report("3", "1.0.0", "x", checks), bytes("%PDF-1.7"), facts);
    EXPECT_EQ(result.pagesTotal, 3U);
    EXPECT_EQ(result.pagesRead, 2U);
    EXPECT_EQ(result.summary,
              "This file should not be sent. 1 check found content a reader can recover. 2 pages "
              "checked. 1 of 3 pages could not be read.");
    EXPECT_TRUE(result.blocking);
    EXPECT_EQ(result.sizeBytes, 8U);
    // A page count that is fractional, negative or a string becomes 0. It is not rounded, made
    // positive or parsed out of the quotes, and the rest of the view is still built.
    for (const auto* count : {"2.5", "-3", "\"3\""}) {
        std::tie(result, none) =
            render_sealed_report_details(sealed_report(count, "1.0.0", "x", ""), bytes(""), facts);
        EXPECT_EQ(result.pagesTotal, 0U) << count;
        EXPECT_NE(result.summary.find("0 pages checked."), std::string::npos) << result.summary;
    }
    // Text that does not read gives an empty view, never a failure.
    std::tie(result, none) = render_sealed_report_details("{not json", bytes(""), facts);
    EXPECT_EQ(result.pagesTotal, 0U);
    EXPECT_TRUE(result.problems.empty());
}

TEST(CheckView, SealedVerdictDropsNoneAndLimitationLinesAndEndsWithTheVerifyNote) {
    SealedReportFacts facts;
    facts.overall = OverallStatus::pass;
    // The two region findings share a code and are merged into one line that carries the count 2.
    // The passed metadata check and the not_applicable check add no line to this view, so only
    // that line and the closing note are expected.
    const auto checks =
        check("kivora.check.metadata", "pass") + "," + check("kivora.check.form-values", "not_applicable") +
        "," +
        check("kivora.check.region-emptiness", "pass",
              "{\"code\": \"region_not_byte_searched\"},{\"code\": \"region_not_byte_searched\"}");
    const auto result =
        report_view_sealed_verdict(sealed_report("2", "1.0.0", "x", checks), bytes("x"), facts);
    EXPECT_EQ(result.summary,
              "The sealed report records that every check that applies to this file passed, and "
              "the file is unchanged since it was sealed. What was and was not checked is listed "
              "below.");
    EXPECT_EQ(
        texts(result.notChecked),
        (std::vector<std::string>{"2 redacted area(s) held too little removed text to search the file for it "
                                  "(fewer than 3 characters).",
                                  verify_note}));

    struct Case {
        OverallStatus overall;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {OverallStatus::unsafe,
         "The sealed report records information in this file that a recipient could recover."},
        {OverallStatus::review_required, "The sealed report records things in this file that need a person "
                                         "to look at them before it is sent."},
        {OverallStatus::technical_fail,
         "The sealed report records that Kivora could not complete every check, so it "
         "cannot say whether this file is safe to send."},
    };
    // Each case reads the same report, with one technical_fail check, and changes facts.overall
    // alone. The summary therefore follows the overall status handed in and not the check statuses
    // in the report. The expected sizes count the closing note, plus one reason line in the two
    // needs_review cases.
    for (const auto& c : cases) {
        facts.overall = c.overall;
        const auto view = report_view_sealed_verdict(
            sealed_report("2", "1.0.0", "x", check("kivora.check.metadata", "technical_fail")), bytes("x"),
            facts);
        EXPECT_EQ(view.summary, c.summary);
        EXPECT_EQ(view.notChecked.back().text, verify_note);
        // The reasons are copied into notChecked except when the state is cannot_verify.
        EXPECT_EQ(view.notChecked.size(), c.overall == OverallStatus::technical_fail ? 1U : 2U);
    }
}

TEST(CheckView, UnverifiedView) {
    const std::vector<std::pair<UnverifiedReason, std::string>> cases = {
        {UnverifiedReason::seal_does_not_verify, "The file's seal does not verify: the file was changed "
                                                 "after it was sealed, or its report was sealed with a "
                                                 "different key."},
        {UnverifiedReason::seal_removed,
         "The file's seal was removed: it carries a sealed Kivora report but no seal, "
         "so it was re-saved or changed after it was sealed."},
        {UnverifiedReason::report_unverifiable,
         "The report sealed into this file is not one this version of Kivora "
         "can verify, or it does not match the file."},
    };
    // The three reasons share one state and one summary; only the line in reasons says what went
    // wrong. That line is not repeated in notChecked, as in the other cannot_verify results.
    for (const auto& [reason, text] : cases) {
        const auto result = report_view_unverified({}, reason);
        EXPECT_EQ(result.state, CheckState::cannot_verify);
        EXPECT_FALSE(result.blocking);
        EXPECT_EQ(result.summary,
                  "Kivora could not verify the report sealed into this file, so it cannot say whether "
                  "this file is safe to send.");
        EXPECT_EQ(texts(result.reasons), std::vector<std::string>{text});
        EXPECT_EQ(texts(result.notChecked), std::vector<std::string>{verify_note});
        // With an empty first argument the size is 0 and the time and version stay blank, yet
        // sha256 still holds a full digest.
        EXPECT_EQ(result.sizeBytes, 0U);
        EXPECT_EQ(result.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_TRUE(result.checkedAt.empty() && result.kivoraVersion.empty());
        EXPECT_EQ(result.pagesTotal, 0U);
    }
}

TEST(DetailLines, DecidedByAndOneTimeKey) {
    const std::string closing =
        "This is what the sealed report records. It does not prove who made the decision.";
    struct Case {
        std::optional<DecisionChannel> channel;
        std::vector<std::string> lines;
    };
    // DecisionChannel::none and nullopt must stay apart. none gives no lines, while nullopt means
    // the report says nothing about the channel, and the reader is told so. Whenever there is a
    // line, the closing sentence follows it, so a recorded channel is not taken as proof of who
    // decided.
    const std::vector<Case> cases = {
        {DecisionChannel::none, {}},
        {std::nullopt,
         {"Decided by: not recorded. This report was made before Kivora recorded it.", closing}},
        {DecisionChannel::human_desktop, {"Decided by: a person, in the Kivora app.", closing}},
        {DecisionChannel::mcp_agent,
         {"Decided by: an AI agent, through Kivora's MCP tools, not in the Kivora app.", closing}},
        {DecisionChannel::cli,
         {"Decided by: not recorded. The Kivora engine was run directly from the command line.", closing}},
    };
    for (const auto& c : cases) {
        CheckResult result;
        // The line placed here beforehand shows that the call replaces decidedBy and does not
        // append to it. In the none case "old" has to disappear even though nothing takes its
        // place.
        result.decidedBy = {new_result_line("old")};
        note_operator_decisions(result, c.channel);
        EXPECT_EQ(texts(result.decidedBy), c.lines);
        EXPECT_EQ(result.decisionChannel, c.channel);
    }
    CheckResult result;
    note_one_time_key(result, true);
    EXPECT_EQ(texts(result.sealKey),
              std::vector<std::string>{
                  "Sealed with a one-time key: there is no known fingerprint to compare it with."});
    // Called on the result that already holds the line, so this shows that false clears sealKey
    // and does not merely leave it alone.
    note_one_time_key(result, false);
    EXPECT_TRUE(result.sealKey.empty());
}

TEST(DetailLines, DetectionAndMatterProfiles) {
    const std::string hash(64, 'c');
    // The three alternatives are three different answers: not requested gives no lines, requested
    // without a hash gives one line saying so, and a hash gives two lines, with the hash last.
    EXPECT_TRUE(detection_profile_lines(DetectionProfileNotRequested{}).empty());
    EXPECT_EQ(
        texts(detection_profile_lines(DetectionProfileWithoutHash{})),
        std::vector<std::string>{"Detection profile: its content hash was not recorded. This report was made "
                                 "before Kivora recorded it."});
    EXPECT_EQ(
        texts(detection_profile_lines(
            DetectionProfileHash{hash, ReleasedDetectionProfile{"Kivora built-in detector (all regions)", 1,
                                                                "kivora.detector.builtin-all-regions"}})),
        (std::vector<std::string>{"Detection profile: Kivora built-in detector (all regions), revision 1.",
                                  "Profile content SHA-256: " + hash}));
    // Without a matching released profile the hash is still printed, since it is then the only
    // thing that identifies the profile. The first line changes to say that no released revision
    // matches.
    EXPECT_EQ(
        texts(detection_profile_lines(DetectionProfileHash{hash, std::nullopt})),
        (std::vector<std::string>{"Detection profile: not a revision this version of Kivora released. Its "
                                  "content hash is below.",
                                  "Profile content SHA-256: " + hash}));

    EXPECT_TRUE(matter_profile_lines(std::nullopt).empty());
    // The fingerprints differ although edited is false, and fp2 is still not shown: the third line
    // depends on the flag and not on comparing fp1 with fp2.
    MatterProfileV2 profile{"kivora.matter-profile/v1", "fp1", "fp2", false, 0};
    EXPECT_EQ(texts(matter_profile_lines(profile)),
              (std::vector<std::string>{
                  "Terms came from a matter profile. Its fingerprint is keyed, so it confirms "
                  "which profile was used to whoever holds the profile file, and reveals none "
                  "of its terms to anyone else.",
                  "Matter profile fingerprint (HMAC-SHA-256): fp1"}));
    // Each change adds one line to the two above: edited brings the line with fp2, and a nonzero
    // exclusion count brings the line with that number, which makes four.
    profile.edited = true;
    profile.exclusions_applied = 4;
    const auto lines = texts(matter_profile_lines(profile));
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[2], "The profile was changed for this document. Fingerprint of what this run used: fp2");
    EXPECT_EQ(lines[3],
              "4 occurrence(s) were left visible because they fall inside one of the profile's exclusions.");
}

// A report with a declared recognised-text layer; `asserted` and `pages` are JSON texts.
kivora_base::JsonValue ocr_report(std::string_view asserted, std::string_view pages,
                                  std::string_view checks) {
    // The texts are inserted as they are, so asserted can be malformed on purpose. pages and
    // checks are put inside brackets here, and callers pass comma-joined objects without brackets
    // of their own.
    return json("{\"declared_ocr_layer\": {\"asserted\": " + std::string(asserted) + ", \"pages\": [" +
                std::string(pages) + "]}, \"release_check\": {\"checks\": [" + std::string(checks) + "]}}");
}

// The defaults form an assertion that is accepted, so a test overrides just the argument it is
// about. confidence is inserted without quotes, which lets a caller pass 50.5. lang_files may stay
// empty for eng, but another language needs an entry there.
std::string assertion(std::string_view lang = "eng", std::string_view lang_files = "",
                      std::string_view confidence = "60", std::string_view engine = "tesseract") {
    return "{\"engine\": \"" + std::string(engine) + "\", \"version\": \"5.3.0\", \"lang\": \"" +
           std::string(lang) + "\", \"min_confidence\": " + std::string(confidence) +
           ", \"render_scale\": 2, \"candidate_sha256\": \"" + std::string(64, 'a') +
           "\", \"lang_files\": [" + std::string(lang_files) + "]}";
}

std::string examined(std::initializer_list<int> pages) {
    std::string out;
    for (auto page : pages) {
        // The comma goes before each object except the first, which an empty out identifies. The
        // std::string in the middle is needed because two character pointers cannot be added with
        // +.
        out += (out.empty() ? "" : ",") + std::string("{\"page\": ") + std::to_string(page) +
               ", \"examined\": true}";
    }
    return out;
}

TEST(DetailLines, OcrLayerConfirmed) {
    // Page numbers in the report start at 0 and those in the text at 1, and the order of the input
    // does not matter: 4, 0, 2, 1 is sorted to 0, 1, 2, 4 and shown as 1, 2, 3, 5, with the run
    // joined as 1–3. A passing ocr-layer check allows the plain statement and adds the fourth line
    // about redactions.
    const auto lines = texts(ocr_layer_lines(
        ocr_report(assertion(), examined({4, 0, 2, 1}), check("kivora.check.ocr-layer", "pass"))));
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "Pages 1\u20133, 5 carry a text layer that Kivora wrote from the page images after redaction.",
            "The producer reports the text was recognised by tesseract 5.3.0 (language eng, confidence at "
            "least 60). That is the producer's testimony, not something Kivora verified.",
            "Recognised text is not the original text of the document and may be incomplete or wrong.",
            "No recognised word lies inside a redaction. This was checked by recomputing word positions "
            "from the delivered file."}));
    const auto one = texts(
        ocr_layer_lines(ocr_report(assertion(), examined({0}), check("kivora.check.ocr-layer", "pass"))));
    EXPECT_EQ(one.at(0),
              "Page 1 carries a text layer that Kivora wrote from the page images after redaction.");
}

TEST(DetailLines, OcrLayerUncheckedAndFailed) {
    // With no ocr-layer check in the report, the claim is attributed to the report and marked as
    // not confirmed. The line about words inside redactions is left out, so three lines remain.
    const auto unchecked = texts(ocr_layer_lines(ocr_report(assertion(), examined({6}), "")));
    EXPECT_EQ(unchecked.at(0),
              "The report says page 7 carries a text layer that Kivora wrote from the page images "
              "after redaction. It could not be checked against the delivered file, so that is not "
              "confirmed.");
    EXPECT_EQ(unchecked.size(), 3U);
    // A failed check also gives three lines, but the first one says that the layer did not pass,
    // so a reader can tell a failed check from one that was not made. Pages 6 and 7 become the
    // range 7–8.
    const auto failed = texts(ocr_layer_lines(
        ocr_report(assertion(), examined({6, 7}), check("kivora.check.ocr-layer", "unsafe"))));
    EXPECT_EQ(failed.at(0),
              "The report says pages 7\u20138 carry a text layer that Kivora wrote from the page images "
              "after redaction. Checked against the delivered file, the layer did not pass, so that is "
              "not confirmed.");
    EXPECT_EQ(failed.size(), 3U);
}

TEST(DetailLines, OcrLayerRejectedAssertionGivesNoLines) {
    // The ocr-layer check passes in each case, so the assertion alone causes the empty result. The
    // causes are a confidence of 300, a fractional confidence, an empty engine name, deu without
    // an entry in lang_files, an object without members, and a number where an object belongs. One
    // bad member drops the whole section, not just its own line.
    for (const auto& asserted :
         {assertion("eng", "", "300"), assertion("eng", "", "50.5"), assertion("eng", "", "60", ""),
          assertion("eng+deu"), std::string("{}"), std::string("3")}) {
        EXPECT_TRUE(
            ocr_layer_lines(ocr_report(asserted, examined({0}), check("kivora.check.ocr-layer", "pass")))
                .empty())
            << asserted;
    }
    // Here the assertion is acceptable but there is no pages array, and without pages nothing can
    // be said about the layer.
    EXPECT_TRUE(
        ocr_layer_lines(json("{\"declared_ocr_layer\": {\"asserted\": " + assertion() + "}}")).empty());
}

TEST(DetailLines, OcrLayerLanguagesAndPagesNotExamined) {
    // 16 + 32 + 16 characters make the 64 that a SHA-256 text needs. The two ends differ from the
    // middle, so the shortened form shows which characters were kept.
    const std::string deu_hash = "0123456789abcdef" + std::string(32, 'e') + "fedcba9876543210";
    // Pages that were not examined are grouped by reason and sorted: the timeouts at 4 and 2
    // become "pages 3, 5", not joined because 4 lies between them. The reason "other" at 3 is
    // worded as no recorded reason. The entry for 9 has no reason at all and appears in neither of
    // the two lines.
    const std::string pages = examined({0}) + ",{\"page\": 4, \"examined\": false, \"reason\": \"timeout\"},"
                                              "{\"page\": 3, \"examined\": false, \"reason\": \"other\"},"
                                              "{\"page\": 2, \"examined\": false, \"reason\": \"timeout\"},"
                                              "{\"page\": 9, \"examined\": false}";
    const auto lines = texts(ocr_layer_lines(ocr_report(
        assertion("eng+deu", "{\"code\": \"deu\", \"sha256\": \"" + deu_hash + "\"}"), pages, "")));
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(lines[2],
              "The searchable text layer on page 1 was read with: English (built in); German (deu), sha256 "
              "01234567\u202676543210.");
    EXPECT_EQ(lines[4],
              "The report says pages 3, 5 were not examined (recognition took too long) and carry no layer.");
    EXPECT_EQ(lines[5],
              "The report says page 4 was not examined (no reason was recorded) and carries no layer.");
}

TEST(DetailLines, OcrAssertionRuleAndLanguageNames) {
    kivora_seal::audit_v2::OcrAssertionV2 good{"tesseract",          "5.3.0", "eng", 60, 2.0,
                                               std::string(64, 'a'), {}};
    EXPECT_TRUE(kivora_seal::validate_ocr_assertion(good));
    // Each change is made on a fresh copy of good, so a refusal can come only from that one change
    // and the cases do not affect each other.
    auto with = [&](auto change) {
        auto copy = good;
        change(copy);
        return kivora_seal::validate_ocr_assertion(copy);
    };
    EXPECT_FALSE(with([](auto& a) { a.engine = std::string(65, 'e'); }));
    EXPECT_FALSE(with([](auto& a) { a.version = "5 3"; }));
    EXPECT_FALSE(with([](auto& a) { a.min_confidence = 101; }));
    EXPECT_FALSE(with([](auto& a) { a.render_scale = 0.0; }));
    EXPECT_FALSE(with([](auto& a) { a.candidate_sha256 = std::string(64, 'A'); }));
    // A language may not be listed twice, even when the code itself is accepted.
    EXPECT_FALSE(with([](auto& a) { a.lang = "eng+eng"; }));
    EXPECT_FALSE(with([](auto& a) { a.lang = "en"; }));
    // eng needs no entry in lang_files, since it is built in, but chi_sim does. The underscore is
    // allowed in a language code.
    EXPECT_TRUE(with([](auto& a) {
        a.lang = "chi_sim+eng";
        a.lang_files = {{"chi_sim", std::string(64, '0')}};
    }));
    // The number of entries is right but the code is not: an entry for fra does not cover deu, so
    // entries are matched by code and not merely counted.
    EXPECT_FALSE(with([](auto& a) {
        a.lang = "eng+deu";
        a.lang_files = {{"fra", std::string(64, '0')}};
    }));

    using kivora_seal::ocr_language_display_name;
    // eng has an entry here on purpose: its name still says "built in" and shows no hash. xyz has
    // no known name, so the code itself is printed, followed by the shortened hash. A known
    // language without an entry, such as deu, gets its name and code alone.
    const std::vector<kivora_seal::audit_v2::OcrLangFileV2> files = {{"eng", std::string(64, '1')},
                                                                     {"xyz", std::string(64, '2')}};
    EXPECT_EQ(ocr_language_display_name("eng", files), "English (built in)");
    EXPECT_EQ(ocr_language_display_name("deu", {}), "German (deu)");
    EXPECT_EQ(ocr_language_display_name("chi_tra", {}), "Chinese (Traditional) (chi_tra)");
    EXPECT_EQ(ocr_language_display_name("xyz", files), "xyz, sha256 22222222\u202622222222");
    EXPECT_EQ(ocr_language_display_name("", {}), "");
}

} // namespace

} // namespace report_view_check_view_test
