// The page readings the page scan keeps for the covered-text check: the check finds the same with them as
// without, and a reading is never served for another document, another page, or past its budget.
#include "detect/page_readings.hpp"
#include "redaction_core/detect/covered_text.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/page_scan.hpp"
#include "redaction_core/detect/pii_patterns.hpp"

#include "detect_scan_support.hpp"
#include "saprel/walks.hpp"

#include <gtest/gtest.h>

#include <memory>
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

struct Covered {
    std::vector<detect::PageHit> covered;
    std::vector<std::uint64_t> unchecked;
    std::vector<std::uint64_t> unknown_glyph;
};

Covered covered_text(const saprel::PdfDocument& doc, detect::PageReadings* readings) {
    const detect::FontMemo memo(doc);
    Covered out;
    const saprel::PageList list = saprel::page_ids_with_fallback(doc);
    detect::check_covered_text(doc, list.ids, detect::load_pii_spec(), out.covered, out.unchecked,
                               &out.unknown_glyph, readings);
    return out;
}

void expect_same(const Covered& a, const Covered& b, const std::string& name) {
    EXPECT_EQ(a.covered, b.covered) << name;
    EXPECT_EQ(a.unchecked, b.unchecked) << name;
    EXPECT_EQ(a.unknown_glyph, b.unknown_glyph) << name;
}

// Pages with an e-mail address under a black box, one shown twice in place, one in the open, and one whose
// content stops in a string, as a case each.
std::string covered_pdf(const std::string& who) {
    return pages_pdf({show(who + ".person@example.com") + kBox,
                      show(who + ".twice@example.com") + show(who + ".twice@example.com"),
                      show(who + ".open@example.com"),
                      show(who + ".cut@example.com") + kBox + "BT (unended"});
}

TEST(PageReadings, TheCoveredTextCheckFindsTheSameWithTheScansReadings) {
    const saprel::PdfDocument doc = load(covered_pdf("first"));
    const Covered alone = covered_text(doc, nullptr);
    ASSERT_FALSE(alone.covered.empty());
    EXPECT_EQ(alone.covered[0].text, "first.person@example.com");

    detect::PageReadings readings(doc);
    (void)detect::scan_pages(doc, detect::load_pii_spec(), &readings);
    expect_same(covered_text(doc, &readings), alone, "the same document");
    // Taken readings are gone: a second check reads every page itself, and finds the same again.
    expect_same(covered_text(doc, &readings), alone, "the readings already taken");
}

TEST(PageReadings, AnotherDocumentIsNeverServedFromThem) {
    // The same layout with other text: were the first document's readings used, its text would be found.
    const saprel::PdfDocument first = load(covered_pdf("first"));
    const saprel::PdfDocument second = load(covered_pdf("second"));
    detect::PageReadings readings(first);
    (void)detect::scan_pages(first, detect::load_pii_spec(), &readings);
    EXPECT_TRUE(readings.of(first));
    EXPECT_FALSE(readings.of(second));
    const Covered alone = covered_text(second, nullptr);
    ASSERT_FALSE(alone.covered.empty());
    EXPECT_EQ(alone.covered[0].text, "second.person@example.com");
    expect_same(covered_text(second, &readings), alone, "another document");
}

TEST(PageReadings, AReadingIsTakenOnlyForItsPageAndWithinTheBudget) {
    const saprel::PdfDocument doc = load(covered_pdf("first"));
    const saprel::PageList list = saprel::page_ids_with_fallback(doc);
    ASSERT_GE(list.ids.size(), 2u);
    detect::PageReadings readings(doc);
    auto reading = std::make_shared<detect::PageReading>();
    reading->page = list.ids[0];
    readings.keep(0, reading);
    EXPECT_EQ(readings.take(0, list.ids[1]), nullptr) << "another page at the same place";
    EXPECT_EQ(readings.take(0, list.ids[0]), nullptr) << "a reading is taken once, even when refused";
    readings.keep(0, reading);
    EXPECT_EQ(readings.take(0, list.ids[0]), reading);

    // A reading past the budget is not kept.
    auto large = std::make_shared<detect::PageReading>();
    large->page = list.ids[1];
    large->walk.shows.emplace_back();
    large->walk.shows.back().glyphs.resize(detect::kKeptReadingGlyphs + 1);
    readings.keep(1, large);
    EXPECT_EQ(readings.take(1, list.ids[1]), nullptr);
}

} // namespace

} // namespace detect_page_readings_test
