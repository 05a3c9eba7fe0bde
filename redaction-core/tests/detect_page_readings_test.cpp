// The document scan runs a page's page scan and covered-text check in one task, the check taking the scan's
// reading of the page: it finds exactly what the two checks find one after the other, each reading every
// page itself.
#include "redaction_core/detect/covered_text.hpp"
#include "redaction_core/detect/document_scan.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/page_scan.hpp"
#include "redaction_core/detect/pii_patterns.hpp"

#include "detect_scan_support.hpp"
#include "saprel/walks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace detect_page_readings_test {

namespace {

namespace detect = redaction_core::detect;
using detect_scan_support::load;
using detect_scan_support::pages_pdf;
using detect_scan_support::show;

constexpr const char* kBox = "0 g 60 690 300 30 re f\n";

TEST(PageReadings, TheDocumentScanFindsWhatTheTwoPageChecksFindApart) {
    struct Case {
        const char* name;
        std::vector<std::string> pages;
    };
    const Case cases[] = {
        {"covered, drawn twice, in the open",
         {show("first.person@example.com") + kBox,
          show("first.twice@example.com") + show("first.twice@example.com"), show("first.open@example.com")}},
        {"content that stops in a string",
         {show("cut.person@example.com") + kBox + "BT (unended", show("next.person@example.com") + kBox}},
        {"a gs that names no font, then covered text", {"/G0 gs " + show("gs.person@example.com") + kBox}},
        {"no pages' text", {"q Q", ""}},
    };
    for (const Case& c : cases) {
        const std::string bytes = pages_pdf(c.pages);
        auto scan = detect::scan_document_text(bytes);
        ASSERT_TRUE(scan.has_value()) << c.name;

        // The two checks one after the other, each reading every page itself.
        const saprel::PdfDocument doc = load(bytes);
        const detect::FontMemo memo(doc);
        const detect::PageScan pages = detect::scan_pages(doc, detect::load_pii_spec());
        const saprel::PageList list = saprel::page_ids_with_fallback(doc);
        std::vector<detect::PageHit> covered;
        std::vector<std::uint64_t> unchecked;
        std::vector<std::uint64_t> unknown_glyph;
        if (list.incomplete || list.ids.empty()) unchecked.push_back(list.ids.size());
        detect::check_covered_text(doc, list.ids, detect::load_pii_spec(), covered, unchecked,
                                   &unknown_glyph);
        std::sort(unchecked.begin(), unchecked.end());
        unchecked.erase(std::unique(unchecked.begin(), unchecked.end()), unchecked.end());

        EXPECT_EQ(scan->page_hits, pages.hits) << c.name;
        EXPECT_EQ(scan->unscanned_pages, pages.unscanned_pages) << c.name;
        EXPECT_EQ(scan->covered_text, covered) << c.name;
        EXPECT_EQ(scan->unchecked_cover_pages, unchecked) << c.name;
        EXPECT_EQ(scan->unknown_glyph_cover_pages, unknown_glyph) << c.name;
    }
    // The cases find something: covered text, unchecked pages and hits in the open.
    auto first = detect::scan_document_text(pages_pdf(cases[0].pages));
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->covered_text.empty());
    EXPECT_EQ(first->covered_text[0].text, "first.person@example.com");
    auto cut = detect::scan_document_text(pages_pdf(cases[1].pages));
    ASSERT_TRUE(cut.has_value());
    EXPECT_FALSE(cut->unchecked_cover_pages.empty());
    ASSERT_FALSE(cut->covered_text.empty());
    EXPECT_EQ(cut->covered_text.back().text, "next.person@example.com");
}

} // namespace

} // namespace detect_page_readings_test
