// Page phrases and the release-check lines a reader is shown.
#include "kivora_audit/audit_v2/registry.hpp"
#include "kivora_audit/report_view/detail_lines.hpp"
#include "kivora_audit/report_view/page_phrases.hpp"
#include "kivora_audit/report_view/release_check_lines.hpp"
#include "report_view_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace report_view_lines_test {

namespace {

using namespace kivora_seal::report_view;
using namespace report_view_test;
using Pages = std::vector<std::uint64_t>;

// Builds an expected ResultLine. Leaving out the pages gives nullopt, which the tests keep apart
// from an empty Pages: nullopt means the sentence came with no page list, Pages{} means a list was
// given and had nothing in it. FillOnPages expects one of each, so do not merge the two forms.
ResultLine line(std::string text, std::optional<Pages> pages = std::nullopt,
                std::optional<Pages> regions = std::nullopt) {
    return ResultLine{std::move(text), std::move(pages), std::move(regions)};
}

// The numbers given here are already one-based and appear in the phrase unchanged, unlike those of
// page_range_phrase, which takes zero-based indices. An empty list gives no phrase at all rather
// than an empty string. Ten pages are still written out, and the eleventh turns the list into a
// bare count.
TEST(PagePhrases, ListPhraseTable) {
    struct Case {
        Pages pages;
        std::optional<std::string> phrase;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{4}, "page 4"},
        {{2, 7}, "pages 2 and 7"},
        {{1, 2, 5}, "pages 1, 2 and 5"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "pages 1, 2, 3, 4, 5, 6, 7, 8, 9 and 10"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "11 pages"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, "14 pages"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_list_phrase(c.pages), c.phrase);
    }
}

// Indices are zero-based and each shown number is one higher: {0, 1, 2, 4} becomes "1–3, 5". A run
// of two already takes the dash, as {3, 4} gives "4–5", and the last item is joined by a comma,
// not by "and".
TEST(PagePhrases, RangePhraseTableShowsPagesFromOneWithEnDash) {
    struct Case {
        Pages indices;
        bool capitals;
        std::string phrase;
    };
    // The last row holds the two largest 64-bit values. Adding one to UINT64_MAX in unsigned
    // arithmetic wraps to 0, so the expected 18446744073709551616 needs a conversion to text that
    // carries past the 64-bit limit.
    const std::vector<Case> cases = {
        {{0, 1, 2, 4}, true, "Pages 1\u20133, 5"},
        {{6}, false, "page 7"},
        {{0}, true, "Page 1"},
        {{3, 4}, false, "pages 4\u20135"},
        {{1, 3, 5}, true, "Pages 2, 4, 6"},
        {{0, 1, 2, 9, 10, 20}, false, "pages 1\u20133, 10\u201311, 21"},
        {{UINT64_MAX - 1, UINT64_MAX}, true, "Pages 18446744073709551615\u201318446744073709551616"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_range_phrase(c.indices, c.capitals), c.phrase);
    }
}

// The placeholder brings its own leading space, so "Links{on_pages}." turns into "Links on pages 3
// and 5." and, without pages, into "Links." with no blank before the full stop.
TEST(PagePhrases, FillOnPages) {
    EXPECT_EQ(fill_on_pages("Links{on_pages}.", Pages{3, 5}), line("Links on pages 3 and 5.", Pages{3, 5}));
    EXPECT_EQ(fill_on_pages("Links{on_pages}.", Pages{}), line("Links.", Pages{}));
    EXPECT_EQ(fill_on_pages("Links{on_pages}.", std::nullopt), line("Links."));
    // The pages are kept on the line even when the text has no place to show them.
    EXPECT_EQ(fill_on_pages("No placeholder.", Pages{1}), line("No placeholder.", Pages{1}));
}

// ---- An independent formatter for the property tests: written from the wording, not from the code.

std::string oracle_list(const std::set<std::uint64_t>& one_based) {
    // The set has already sorted the pages and dropped repeats, so the vector is ascending and
    // unique. At least one page is required: an empty set would fall into the last branch and give
    // "pages " with nothing after it. The property test draws one or more pages each round.
    std::vector<std::uint64_t> v(one_based.begin(), one_based.end());
    std::ostringstream out;
    // The limit of ten is the same one that ListPhraseTable fixes with literal phrases; a change
    // to the wording has to be made in both.
    if (v.size() > 10) {
        out << v.size() << " pages";
    } else if (v.size() == 1) {
        out << "page " << v[0];
    } else {
        out << "pages ";
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The separator depends on the position: nothing before the first page, " and " before
            // the last, a comma in between. For 1, 2, 5 that is "1", ", 2", " and 5". With two
            // pages the second is also the last, which gives "2 and 7" without a comma.
            out << (i == 0 ? "" : (i + 1 == v.size() ? " and " : ", ")) << v[i];
        }
    }
    return out.str();
}

std::string oracle_ranges(const std::set<std::uint64_t>& zero_based, bool capitals) {
    std::ostringstream out;
    // Singular or plural follows the number of pages, not the number of runs: {3, 4} is a single
    // run but still reads "pages".
    out << (capitals ? 'P' : 'p') << "age" << (zero_based.size() == 1 ? "" : "s") << ' ';
    std::vector<std::uint64_t> v(zero_based.begin(), zero_based.end());
    for (std::size_t start = 0; start < v.size();) {
        std::size_t end = start;
        // Extends the run while the next page is exactly one higher. The bounds test has to stand
        // first so that v[end + 1] exists, and the ascending order keeps the unsigned subtraction
        // from wrapping. For {0, 1, 2, 4} the first run ends at position 2 and prints "1–3"; the
        // next starts at position 3 and prints ", 5".
        while (end + 1 < v.size() && v[end + 1] - v[end] == 1) {
            ++end;
        }
        // Plain 64-bit addition is enough here because the property test draws indices below 30.
        // The largest index is covered by the literal table for page_range_phrase instead.
        out << (start == 0 ? "" : ", ") << v[start] + 1;
        if (end != start) {
            out << "\xe2\x80\x93" << v[end] + 1;
        }
        // The loop header has no increment, so this step past the whole run is what moves the loop
        // on and ends it.
        start = end + 1;
    }
    return out.str();
}

// Each round sends one random set of stored pages through five routes: the annotation sentence,
// the removed-text sentence, the information sentence of a passing check, the recognised-text
// layer line and page_range_phrase itself. The results are compared with the two oracle functions,
// which share no code with the formatter.
TEST(PagePhrases, PropertyEveryShownPageIsOneBased) {
    // The seed is fixed, and the C++ standard defines the sequence of this generator. The draws
    // use the remainder operator rather than a library distribution, whose results may differ
    // between standard libraries, so a failing round can be repeated elsewhere.
    std::mt19937_64 random(20261214);
    for (int round = 0; round < 300; ++round) {
        // One to fourteen entries lie on both sides of the ten-page limit, so the listed and the
        // counted wording can both come up.
        const auto count = 1 + random() % 14;
        // A small span forces repeats and unbroken runs, a large one leaves gaps. With a span of 1
        // every entry is page 0, which leads to the singular wording.
        const auto span = 1 + random() % 30;
        std::vector<std::uint64_t> stored; // zero-based, unsorted, with repeats
        for (std::uint64_t i = 0; i < count; ++i) {
            stored.push_back(random() % span);
        }
        // Only the expectation is sorted and freed of repeats. The evidence text below is built
        // from the raw draws, so the renderer has to do both by itself.
        std::set<std::uint64_t> zero_based(stored.begin(), stored.end());
        std::set<std::uint64_t> one_based;
        for (auto page : zero_based) {
            one_based.insert(page + 1);
        }

        std::string evidence;
        for (auto page : stored) {
            evidence += (evidence.empty() ? "" : ",") +
                        std::string("{\"code\": \"comments_present\", \"page\": ") + std::to_string(page) +
                        "}";
        }
        const auto lines =
            render_release_checks(report_with(check("kivora.check.annotations", "unsafe", evidence)));
        // However many entries carry the code, they fold into one line. This is an ASSERT because
        // the next checks read element 0, which must exist.
        ASSERT_EQ(lines.problems.size(), 1U);
        EXPECT_EQ(lines.problems[0].text,
                  "The file has comments or other markup annotations on " + oracle_list(one_based) + ".");
        // The pages on the line are one-based as well, and complete even when the text gives only
        // a count.
        EXPECT_EQ(lines.problems[0].pages, Pages(one_based.begin(), one_based.end()));

        // The removed-text line: source pages and found pages, every region located on a page.
        std::string removed;
        // One region for each stored entry, not for each page: two texts removed from the same
        // page get separate regions, and each region has its own pair of markers joined by
        // region_index.
        std::uint64_t region = 0;
        std::set<std::uint64_t> found_one_based;
        for (auto page : stored) {
            // Picks a found page that depends only on the source page and stays inside the span.
            // For page 2 and a span of 10, 17 % 10 gives 7, shown as page 8. Different source
            // pages may land on the same found page, which the set folds into one.
            const auto found_on = (page * 7 + 3) % span;
            found_one_based.insert(found_on + 1);
            removed += (removed.empty() ? "" : ",") +
                       std::string("{\"code\": \"removed_text_recoverable\", \"page\": ") +
                       std::to_string(page) + ", \"region_index\": " + std::to_string(region) +
                       "}, {\"code\": \"removed_text_found_on_page\", \"page\": " + std::to_string(found_on) +
                       ", \"region_index\": " + std::to_string(region) + "}";
            ++region;
        }
        const auto removed_lines = render_release_checks(
            report_with(check("kivora.check.removed-byte-survivor", "unsafe", removed)));
        ASSERT_EQ(removed_lines.problems.size(), 1U);
        // Every region has a page where it was found, so the sentence names the pages outright.
        // RemovedTextLine covers the looser wording "in the file, including on", used when some
        // place stays open.
        EXPECT_EQ(removed_lines.problems[0].text, "Text you removed from " + oracle_list(one_based) +
                                                      " can still be found on " +
                                                      oracle_list(found_one_based) + ".");
        // The pages of this line are those where the text was found, not those it was removed
        // from; the source pages appear in the text only.
        EXPECT_EQ(removed_lines.problems[0].pages, Pages(found_one_based.begin(), found_one_based.end()));

        // An information sentence of a passing check and the recognised-text layer of the same pages.
        const auto links = render_release_checks(
            report_with(check("kivora.check.active-content", "pass",
                              replace_all(evidence, "comments_present", "hyperlinks_present"))));
        ASSERT_EQ(links.information.size(), 1U);
        EXPECT_EQ(links.information[0].text,
                  "The file has links on " + oracle_list(one_based) + ". They were not followed.");
        std::string declared;
        for (auto page : stored) {
            // The declared layer lists its pages from zero too, and repeated entries are left in.
            declared += (declared.empty() ? "" : ",") + std::string("{\"page\": ") + std::to_string(page) +
                        ", \"examined\": true}";
        }
        const auto ocr =
            ocr_layer_lines(json("{\"declared_ocr_layer\": {\"asserted\": {\"engine\": \"t\", \"version\": "
                                 "\"1\", \"lang\": \"eng\", "
                                 "\"min_confidence\": 1, \"render_scale\": 1, \"candidate_sha256\": \"" +
                                 std::string(64, 'a') + "\"}, \"pages\": [" + declared +
                                 "]}, \"release_check\": {\"checks\": [{\"id\": \"kivora.check.ocr-layer\", "
                                 "\"status\": \"pass\"}]}}"));
        ASSERT_FALSE(ocr.empty());
        // This line uses the range wording, so more than ten pages are still spelled out and not
        // counted. The verb follows the number of distinct pages: one page listed three times
        // still reads "carries".
        EXPECT_EQ(ocr[0].text, oracle_ranges(zero_based, true) +
                                   (zero_based.size() == 1 ? " carries" : " carry") +
                                   " a text layer that Kivora wrote from the page images after redaction.");

        // This draw also moves the generator on by one, so removing or relocating it changes the
        // cases of every later round.
        const bool capitals = (random() & 1U) != 0;
        EXPECT_EQ(page_range_phrase(Pages(zero_based.begin(), zero_based.end()), capitals),
                  oracle_ranges(zero_based, capitals));
    }
}

// ---- Release-check lines.

TEST(ReleaseCheckLines, MissingOrMalformedReleaseCheckGivesNothing) {
    // Each text is valid JSON without a usable checks array: no release_check at all, a root that
    // is no object, a release_check that is a number, and checks given as an object or a string.
    // The result has to equal a default ReleaseCheckLines, so no list or counter may be touched.
    for (const auto* text : {"{}", "null", "{\"release_check\": 3}", "{\"release_check\": {\"checks\": {}}}",
                             "{\"release_check\": {\"checks\": \"x\"}}"}) {
        EXPECT_EQ(render_release_checks(json(text)), ReleaseCheckLines{}) << text;
    }
}

// The status alone picks the list: unsafe goes to problems, review_required to review,
// acknowledged to decisions. An empty or unknown status goes to reasons and counts as incomplete,
// so a status the renderer does not know can never look like a pass.
TEST(ReleaseCheckLines, StatusPlacesLinesAndDedupes) {
    const auto lines = render_release_checks(report_with(
        check("kivora.check.metadata", "unsafe") + "," + check("kivora.check.metadata", "unsafe") + "," +
        check("kivora.check.thumbnails", "review_required") + "," +
        check("kivora.check.detection-profile", "acknowledged") + "," +
        check("kivora.check.no-such-check", "") + "," + check("kivora.check.ocr-layer", "weird")));
    EXPECT_EQ(lines.problems, ResultLines{line("Document properties and metadata")});
    EXPECT_EQ(lines.review, ResultLines{line("Page thumbnails")});
    EXPECT_EQ(lines.decisions,
              ResultLines{line("Detection profile: a decision was recorded by the operator")});
    // An id that no area knows is shown under the title "A check".
    EXPECT_EQ(lines.reasons,
              (ResultLines{line("A check"), line("Searchable text Kivora recognised on scanned pages")}));
    // The counters count checks, not lines. The two equal metadata checks share one problem line
    // but still add 2 to unsafe_count, and all six entries are in the total.
    EXPECT_EQ(lines.checks_total, 6U);
    EXPECT_EQ(lines.unsafe_count, 2U);
    // The two are the empty status and "weird".
    EXPECT_EQ(lines.incomplete_count, 2U);
    EXPECT_EQ(lines.not_applicable_count, 0U);
    EXPECT_TRUE(lines.checked.empty());
    EXPECT_TRUE(lines.none_lines.empty());
}

// The four engine codes have no sentence of their own here and fall back to the title of the
// check, with one line for each distinct page. Two different codes on stored page 1 therefore give
// a single line for page 2, and the marker without a page gives a line without pages.
TEST(ReleaseCheckLines, EngineCodesGiveTitleLinesUnlessASentenceCodeIsPresent) {
    const std::string engine = "{\"code\": \"engine_content_unparseable\", \"page\": 1},"
                               "{\"code\": \"engine_xobject_unresolvable\", \"page\": 1},"
                               "{\"code\": \"engine_font_resources_unresolved\", \"page\": 3},"
                               "{\"code\": \"engine_evidence_truncated\"}";
    auto lines =
        render_release_checks(report_with(check("kivora.check.region-emptiness", "technical_fail", engine)));
    EXPECT_EQ(lines.reasons,
              (ResultLines{line("Areas Kivora redacted", Pages{2}), line("Areas Kivora redacted", Pages{4}),
                           line("Areas Kivora redacted")}));

    // One code with a sentence of its own is enough to drop all the title lines, including those
    // for pages 2 and 4.
    lines = render_release_checks(
        report_with(check("kivora.check.region-emptiness", "technical_fail",
                          engine + ",{\"code\": \"page_content_unreadable\", \"page\": 0}")));
    EXPECT_EQ(lines.reasons,
              (ResultLines{
                  line("Page content could not be read on page 1, so its text was not checked.", Pages{1})}));
    // Only the page of page_content_unreadable is counted; the pages named by the engine codes are
    // not.
    EXPECT_EQ(lines.unreadable_pages, 1U);
}

// The stored pages 4, 2, 4 come out as "pages 3 and 5": sorted, without the repeat and one higher.
// Each code gets its own sentence, and a code without a page leaves out the "on page" part and
// carries no pages.
TEST(ReleaseCheckLines, EvidencePagesAreShownFromOne) {
    const auto lines = render_release_checks(report_with(
        check("kivora.check.annotations", "review_required",
              "{\"code\": \"comments_present\", \"page\": 4},{\"code\": \"comments_present\", \"page\": 2},"
              "{\"code\": \"comments_present\", \"page\": 4},{\"code\": \"labels_present\", \"page\": 0},"
              "{\"code\": \"attachments_present\"}")));
    EXPECT_EQ(lines.review,
              (ResultLines{
                  line("The file has comments or other markup annotations on pages 3 and 5.", Pages{3, 5}),
                  line("The file has bookmark titles, form-field tooltips, tag titles or link descriptions "
                       "on page 1. They are not shown on the page, so read them before sending.",
                       Pages{1}),
                  line("The file has attached files. Their contents were not checked.")}));
}

TEST(ReleaseCheckLines, ElevenPagesAreCountedTenAreListed) {
    std::string ten;
    for (int page = 0; page < 10; ++page) {
        ten += (page == 0 ? "" : ",") + std::string("{\"code\": \"raster_only_page\", \"page\": ") +
               std::to_string(page) + "}";
    }
    // The same ten entries plus one more, so the step from a list to a count is caused by the
    // eleventh page alone.
    const auto eleven = ten + ",{\"code\": \"raster_only_page\", \"page\": 10}";
    auto lines =
        render_release_checks(report_with(check("kivora.check.page-text-coverage", "review_required", ten)));
    EXPECT_EQ(lines.review.at(0).text,
              "Page content is an image only on pages 1, 2, 3, 4, 5, 6, 7, 8, 9 and 10, "
              "so any text there was not read.");
    lines = render_release_checks(
        report_with(check("kivora.check.page-text-coverage", "review_required", eleven)));
    EXPECT_EQ(lines.review.at(0).text,
              "Page content is an image only on 11 pages, so any text there was not read.");
    // The text has lost the page numbers, but the line still holds all eleven.
    EXPECT_EQ(lines.review.at(0).pages->size(), 11U);
}

// The two metadata codes together give one information line. The sensitive_text_visible entry
// gives none, neither there nor among the problems, because the check has passed.
TEST(ReleaseCheckLines, PassingCheckKeepsInformationAndNotesUnsearchedAreas) {
    const auto lines = render_release_checks(report_with(check(
        "kivora.check.metadata", "pass",
        "{\"code\": \"metadata_present\"},{\"code\": \"info_or_xmp_present\"},"
        "{\"code\": \"region_not_byte_searched\", \"page\": 1},{\"code\": \"region_not_byte_searched\"},"
        "{\"code\": \"region_not_byte_searched\"},{\"code\": \"sensitive_text_visible\", \"page\": 0}")));
    EXPECT_EQ(lines.information,
              ResultLines{line("The file has document properties or metadata, such as an author "
                               "or a title. A check does not remove them.")});
    // The number counts evidence entries, with or without a page: one entry on page 1 and two
    // without a page make 3.
    EXPECT_EQ(lines.not_checked,
              ResultLines{line("3 redacted area(s) held too little removed text to search the file "
                               "for it (fewer than 3 characters).")});
    EXPECT_TRUE(lines.problems.empty());
    EXPECT_EQ(lines.checked, ResultLines{line("Document properties and metadata read")});
}

// Unreadable pages are gathered as a set over all checks. Page 0 is named by two checks and counts
// once, page 2 is added by survivor_scan_failed, and the entry without a page adds nothing, which
// leaves 2.
TEST(ReleaseCheckLines, UnreadablePagesAreCountedOnceAcrossChecks) {
    const auto lines = render_release_checks(report_with(
        check("kivora.check.metadata", "technical_fail",
              "{\"code\": \"page_content_unreadable\", \"page\": 0}") +
            "," +
            check("kivora.check.annotations", "technical_fail",
                  "{\"code\": \"page_content_unreadable\", \"page\": 0},{\"code\": \"survivor_scan_failed\", "
                  "\"page\": 2},{\"code\": \"page_content_unreadable\"}"),
        "3"));
    EXPECT_EQ(lines.unreadable_pages, 2U);
}

TEST(ReleaseCheckLines, CountTexts) {
    struct Case {
        std::string id;
        std::string evidence;
        std::string text;
        // Tells which list holds the sentence. All cases run with the status review_required, yet
        // the inline-image sentence still goes to the information list.
        bool information;
    };
    // Repeats one code n times on stored page 1, which is why every case expects page 2. The extra
    // text is appended as it stands, so it must begin with its own comma, and n must be at least 1
    // for the result to be valid JSON.
    const auto items = [](const char* code, int n, const char* extra = "") {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += (i == 0 ? "" : ",") + std::string("{\"code\": \"") + code + "\", \"page\": 1}";
        }
        return out + extra;
    };
    // The cases differ in number and certainty: 1 takes the singular, more take the plural, and a
    // truncation marker turns the count into a lower bound. Five entries followed by
    // evidence_truncated read "at least 5", because entries beyond the listed ones may exist. For
    // the detector count, engine_evidence_truncated has the same effect.
    const std::vector<Case> cases = {
        {"kivora.check.region-emptiness",
         items("inline_image_removed_whole", 5, ",{\"code\": \"evidence_truncated\"}"),
         "at least 5 inline images on page 2 were removed whole. Kivora removes every inline image on a page "
         "with a "
         "redacted area, and the saved page was checked to hold none.",
         true},
        {"kivora.check.region-emptiness", items("inline_image_removed_whole", 1),
         "1 inline image on page 2 was removed whole. Kivora removes every inline image on a page with a "
         "redacted "
         "area, and the saved page was checked to hold none.",
         true},
        {"kivora.check.region-emptiness", items("inline_image_removed_whole", 2),
         "2 inline images on page 2 were removed whole. Kivora removes every inline image on a page with a "
         "redacted "
         "area, and the saved page was checked to hold none.",
         true},
        {"kivora.check.detection-profile", items("detector_residual_identifier", 1),
         "Kivora's detector still finds possible identifiers in the redacted file on page 2 (1 value). A "
         "person "
         "needs to review the file before it is sent.",
         false},
        {"kivora.check.detection-profile", items("detector_residual_identifier", 3),
         "Kivora's detector still finds possible identifiers in the redacted file on page 2 (3 values). A "
         "person "
         "needs to review the file before it is sent.",
         false},
        {"kivora.check.detection-profile",
         items("detector_residual_identifier", 3, ",{\"code\": \"engine_evidence_truncated\"}"),
         "Kivora's detector still finds possible identifiers in the redacted file on page 2 (at least 3 "
         "values). A "
         "person needs to review the file before it is sent.",
         false},
    };
    for (const auto& c : cases) {
        const auto lines = render_release_checks(report_with(check(c.id, "review_required", c.evidence)));
        const auto& list = c.information ? lines.information : lines.review;
        ASSERT_FALSE(list.empty()) << c.text;
        // Only the first line is compared; a case may produce further lines.
        EXPECT_EQ(list[0], line(c.text, Pages{2}));
    }
}

// For this sentence, which shows no count, the truncation marker becomes a line of its own. It
// keeps its own page, so stored page 5 is shown as 6 and does not mix with the page of the failed
// annotation.
TEST(ReleaseCheckLines, TruncationMarkerLine) {
    const auto lines =
        render_release_checks(report_with(check("kivora.check.annotations", "unsafe",
                                                "{\"code\": \"annotations_check_failed\", \"page\": "
                                                "0},{\"code\": \"evidence_truncated\", \"page\": 5}")));
    EXPECT_EQ(lines.problems,
              (ResultLines{
                  line("The file has an annotation Kivora could not read, or of a kind it does not review.",
                       Pages{1}),
                  line("More items of this kind were found than are listed here.", Pages{6})}));
}

TEST(ReleaseCheckLines, AreaLines) {
    struct Case {
        std::string checks;
        // Goes into the JSON without quotes, so it must be the text of a number; "-1" gives a
        // negative page count.
        std::string page_count;
        ResultLines checked;
        // Lines for checks that were not applicable, kept apart from the areas that were really
        // looked at.
        ResultLines none_lines;
    };
    // Page counts leave out unreadable pages: 3 pages with stored page 2 unreadable give "2
    // pages", although the unreadable page comes from another check. A negative count gives 0.
    // Hidden layers, embedded files and comments share one sentence only when all three checks
    // pass; otherwise the passing ones appear under shorter titles. When ocr-layer is both passed
    // and not applicable, only the none line remains.
    const std::vector<Case> cases = {
        {check("kivora.check.page-text-coverage", "pass"),
         "1",
         {line("Page text readable on the only page (no scanned pages)")},
         {}},
        {check("kivora.check.page-text-coverage", "pass"),
         "12",
         {line("Page text readable on all 12 pages (no scanned pages)")},
         {}},
        {check("kivora.check.cover-without-removal", "pass") + "," +
             check("kivora.check.metadata", "technical_fail",
                   "{\"code\": \"page_content_unreadable\", \"page\": 2}"),
         "3",
         {line("No text found under any black or white box (2 pages)")},
         {}},
        {check("kivora.check.cover-without-removal", "pass"),
         "1",
         {line("No text found under any black or white box (1 page)")},
         {}},
        {check("kivora.check.cover-without-removal", "pass"),
         "-1",
         {line("No text found under any black or white box (0 pages)")},
         {}},
        {check("kivora.check.optional-content", "pass") + "," +
             check("kivora.check.embedded-files", "not_applicable"),
         "1",
         {line("Hidden layers")},
         {line("Attached files: none in this file")}},
        {check("kivora.check.optional-content", "pass") + "," +
             check("kivora.check.embedded-files", "not_applicable") + "," +
             check("kivora.check.annotations", "unsafe"),
         "1",
         {line("Hidden layers")},
         {line("Attached files: none in this file")}},
        {check("kivora.check.optional-content", "pass") + "," + check("kivora.check.embedded-files", "pass") +
             "," + check("kivora.check.annotations", "pass"),
         "1",
         {line("No hidden layers, embedded files or comments")},
         {}},
        {check("kivora.check.form-values", "not_applicable"),
         "1",
         {},
         {line("Form fields: none in this file")}},
        {check("kivora.check.semantic-content", "not_applicable"),
         "1",
         {},
         {line("Bookmarks, tooltips, labels and alternate text: none in this file")}},
        // A mixed area: a not-applicable check without a none text of its own shows its title.
        {check("kivora.check.region-emptiness", "pass") + "," +
             check("kivora.check.removed-byte-survivor", "not_applicable"),
         "1",
         {line("Areas Kivora redacted")},
         {line("Text Kivora removed: none in this file")}},
        {check("kivora.check.ocr-layer", "not_applicable") + "," + check("kivora.check.ocr-layer", "pass"),
         "1",
         {},
         {line("Searchable text on scanned pages: none in this file")}},
        // Ids outside every area are titled "A check".
        {check("kivora.check.unknown-a", "pass") + "," + check("", "not_applicable"),
         "1",
         {line("A check")},
         {line("A check: none in this file")}},
    };
    for (const auto& c : cases) {
        const auto lines = render_release_checks(report_with(c.checks, c.page_count));
        EXPECT_EQ(lines.checked, c.checked) << c.checks;
        EXPECT_EQ(lines.none_lines, c.none_lines) << c.checks;
    }
}

// The sentence is as definite as the evidence allows. It names the places outright only when every
// removed text has a known place and no marker says that entries were cut off.
TEST(ReleaseCheckLines, RemovedTextLine) {
    struct Case {
        std::string evidence;
        ResultLine expected;
    };
    // Region 0 was removed from stored page 1, shown as page 2. The found-on-page and off-page
    // markers below are tied to it through region_index 0.
    const std::string recoverable =
        "{\"code\": \"removed_text_recoverable\", \"page\": 1, \"region_index\": 0}";
    const std::string on_page_5 =
        "{\"code\": \"removed_text_found_on_page\", \"page\": 4, \"region_index\": 0}";
    const std::string off_page = "{\"code\": \"removed_text_found_off_page\", \"region_index\": 0}";
    // The second argument of line holds the found pages, one-based; the third holds the region
    // indices, which stay zero-based, so Pages{0} is region 0. Both are set only when a page is
    // known. A second recoverable entry without a region, or a truncation marker, changes "on page
    // 5" into "in the file, including on page 5".
    const std::vector<Case> cases = {
        {recoverable + "," + on_page_5,
         line("Text you removed from page 2 can still be found on page 5.", Pages{5}, Pages{0})},
        {recoverable + "," + on_page_5 + ",{\"code\": \"removed_text_recoverable\", \"page\": 1}",
         line("Text you removed from page 2 can still be found in the file, including on page 5.", Pages{5},
              Pages{0})},
        {recoverable, line("Text you removed from page 2 can still be found in the file.")},
        {recoverable + "," + off_page,
         line("Text you removed from page 2 can still be found elsewhere in the file (not on a page).")},
        {recoverable + "," + on_page_5 + "," + off_page,
         line("Text you removed from page 2 can still be found on page 5 and elsewhere in the file (not on a "
              "page).",
              Pages{5}, Pages{0})},
        {recoverable + "," + off_page + ",{\"code\": \"removed_text_location_unknown\", \"region_index\": 0}",
         line("Text you removed from page 2 can still be found in the file, including outside the pages.")},
        // An on-page marker without a page leaves the place undetermined.
        {recoverable + ",{\"code\": \"removed_text_found_on_page\", \"region_index\": 0}",
         line("Text you removed from page 2 can still be found in the file.")},
        {recoverable + "," + on_page_5 + ",{\"code\": \"evidence_truncated\"}",
         line("Text you removed from page 2 can still be found in the file, including on page 5.", Pages{5},
              Pages{0})},
        // Markers of a region that is not one of the removed texts are ignored.
        {"{\"code\": \"removed_text_recoverable\", \"region_index\": 3}," + on_page_5,
         line("Text you removed can still be found in the file.")},
    };
    for (const auto& c : cases) {
        const auto lines = render_release_checks(
            report_with(check("kivora.check.removed-byte-survivor", "unsafe", c.evidence)));
        ASSERT_FALSE(lines.problems.empty()) << c.evidence;
        EXPECT_EQ(lines.problems[0], c.expected) << c.evidence;
    }
}

// Adding one to this stored page would wrap to 0 and point the reader to a page that cannot exist.
// The shown number stays at the maximum instead, both in the pages and in the text.
// page_range_phrase differs here: it writes the next number as text.
TEST(ReleaseCheckLines, LargestStoredPageNeverShowsAsPageZero) {
    const auto lines = render_release_checks(
        report_with(check("kivora.check.annotations", "unsafe",
                          "{\"code\": \"comments_present\", \"page\": 18446744073709551615}")));
    ASSERT_EQ(lines.problems.size(), 1U);
    EXPECT_EQ(lines.problems[0].pages, Pages{UINT64_MAX});
    EXPECT_EQ(lines.problems[0].text,
              "The file has comments or other markup annotations on page 18446744073709551615.");
}

TEST(ReleaseCheckLines, EveryRegistryCheckBelongsToOneArea) {
    // Each registry check, passing alone, gives exactly one line in `checked`, and never the fallback title.
    for (const auto& entry : kivora_seal::audit_v2::check_registry()) {
        // The report holds this one check, so the single line expected in the checked list can
        // only come from it.
        const auto lines = render_release_checks(report_with(check(entry.id, "pass")));
        ASSERT_EQ(lines.checked.size(), 1U) << entry.id;
        EXPECT_NE(lines.checked[0].text, "A check");
    }
    // Pins the size of the code table: adding or removing an evidence code means changing this
    // number as well.
    EXPECT_EQ(kivora_seal::audit_v2::evidence_codes().size(), 71U);
    // Lookups are exact. A capital letter here and a trailing space in the next lookup each find
    // nothing, and the answer is then a null pointer.
    EXPECT_EQ(kivora_seal::audit_v2::lookup_evidence_code("Metadata_present"), nullptr);
    EXPECT_EQ(kivora_seal::audit_v2::find_registry_check("kivora.check.metadata "), nullptr);
    EXPECT_EQ(kivora_seal::audit_v2::find_registry_check("kivora.check.form-values")->none_text,
              "Form fields: none in this file");
}

} // namespace

} // namespace report_view_lines_test
