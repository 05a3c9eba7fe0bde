// run_redaction end to end on documents made at test time, judged by poppler and qpdf: no word that
// pdftotext finds in the output lies inside a region, every word outside the regions is still there at its
// box, and the output passes qpdf --check.

#include "pipeline_test_support.hpp"

#include <algorithm>
#include <cmath>

namespace {

using namespace pipeline_test;
using redaction_core::content::Rect;
using kivora_oracle::Word;

struct Target {
    std::size_t page;
    std::string word;
};

// A region over each target word as pdftotext places it, drawn a little inside the word's box so that the
// neighbouring words stay clear of it.
std::vector<engine::RegionInput> regions_over(const std::vector<std::vector<Word>>& words,
                                              const std::vector<Target>& targets) {
    std::vector<engine::RegionInput> regions;
    for (const Target& target : targets) {
        const auto& page = words.at(target.page);
        const auto found = std::find_if(page.begin(), page.end(), [&](const Word& w) { return w.text == target.word; });
        EXPECT_NE(found, page.end()) << target.word;
        if (found == page.end()) continue;
        const Rect& b = found->box;
        regions.push_back(region(target.page, b.x0 + 0.3, b.y0 + 1, b.x1 - b.x0 - 0.6, b.y1 - b.y0 - 2));
    }
    return regions;
}

Rect rect_of(const engine::RegionInput& r) {
    return Rect{std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height), std::max(r.x, r.x + r.width),
                std::max(r.y, r.y + r.height)};
}

// The oracle's verdict on one redaction.
void expect_redacted(const std::vector<std::vector<Word>>& before, const std::vector<std::vector<Word>>& after,
                     const std::vector<engine::RegionInput>& regions) {
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t page = 0; page < before.size(); ++page) {
        std::vector<Rect> boxes;
        for (const auto& r : regions)
            if (r.page == page) boxes.push_back(rect_of(r));
        const auto inside = [&](const Rect& box) {
            return std::any_of(boxes.begin(), boxes.end(), [&](const Rect& r) { return overlaps(box, r); });
        };
        for (const Word& word : after[page])
            EXPECT_FALSE(inside(word.box)) << "page " << page << ": \"" << word.text << "\" survives inside a region";
        for (const Word& word : before[page]) {
            if (inside(word.box)) continue;
            const auto kept = std::find_if(after[page].begin(), after[page].end(), [&](const Word& w) {
                return w.text == word.text && std::abs(w.box.x0 - word.box.x0) < 0.5 &&
                       std::abs(w.box.y0 - word.box.y0) < 0.5 && std::abs(w.box.x1 - word.box.x1) < 0.5;
            });
            EXPECT_NE(kept, after[page].end()) << "page " << page << ": \"" << word.text << "\" was lost";
        }
    }
}

class PipelineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kivora_oracle::on_path("qpdf") || !kivora_oracle::on_path("pdftotext"))
            GTEST_SKIP() << "qpdf and pdftotext are needed";
    }

    void redact_and_judge(const std::string& pdf, const std::vector<Target>& targets, const std::string& removed,
                          bool draw_box) {
        const auto before = words_of(files_, "in.pdf", pdf);
        Call c;
        c.regions = regions_over(before, targets);
        ASSERT_EQ(c.regions.size(), targets.size());
        c.options.draw_box = draw_box;
        c.hooks.temp_base = base_.path();
        auto result = run(pdf, c);
        ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
        EXPECT_TRUE(base_.entries().empty());
        const std::string out = as_string(result->output);
        EXPECT_EQ(qpdf_check(files_, "check.pdf", out), 0);
        expect_redacted(before, words_of(files_, "out.pdf", out), c.regions);
        ASSERT_EQ(result->entries.size(), targets.size());
        std::string text;
        for (const auto& glyph : result->removed_glyphs)
            if (glyph.text) text += *glyph.text;
        EXPECT_EQ(text, removed);
        for (const auto& finding : result->findings) ADD_FAILURE() << finding.message;
        for (const auto& entry : result->entries) EXPECT_TRUE(entry.verification.passed) << entry.verification.detail;
        EXPECT_TRUE(result->all_passed);
    }

    ScratchFolder base_;
    ScratchFolder files_;
};

TEST_F(PipelineEndToEnd, ChosenWordsLeaveTheTextAndEverythingElseStays) {
    const std::string pdf = text_document({
        text_lines({"Alpha Bravo Secret Delta", "Echo Foxtrot Golf Hotel", "India Juliett Kilo Lima"}),
        text_lines({"Mike November Hidden Papa", "Quebec Romeo Sierra Confidential"}),
        text_lines({"Untouched page words"}),
    });
    redact_and_judge(pdf, {{0, "Secret"}, {1, "Hidden"}, {1, "Confidential"}, {0, "Juliett"}},
                     "SecretJuliettHiddenConfidential", false);
}

TEST_F(PipelineEndToEnd, WithBoxesDrawnTheTextIsGoneAllTheSame) {
    const std::string pdf = text_document({text_lines({"Account 4111 1111 holder Jane Public", "Kept line"})});
    redact_and_judge(pdf, {{0, "Jane"}, {0, "4111"}}, "4111Jane", true);
}

class PipelineLibreOffice : public kivora_oracle::LibreOfficeOracle {};

TEST_F(PipelineLibreOffice, EmbeddedFontsAcrossTwoPages) {
    const fs::path source = make_pdf(kivora_oracle::kLibreOfficeHtml);
    std::ifstream in(source, std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(pdf.empty());
    ScratchFolder base;
    ScratchFolder files;
    const auto before = words_of(files, "in.pdf", pdf);
    ASSERT_EQ(before.size(), 2U);
    Call c;
    c.regions = regions_over(before, {{0, "4111-1111-1111-1111,"}, {0, "Zürich"}, {1, "large"}, {0, "fjord."}});
    c.hooks.temp_base = base.path();
    auto result = run(pdf, c);
    ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
    const std::string out = as_string(result->output);
    EXPECT_EQ(qpdf_check(files, "check.pdf", out), 0);
    expect_redacted(before, words_of(files, "out.pdf", out), c.regions);
    EXPECT_TRUE(base.entries().empty());
    for (const auto& finding : result->findings) ADD_FAILURE() << finding.message;
    for (const auto& entry : result->entries) EXPECT_TRUE(entry.verification.passed) << entry.verification.detail;
    EXPECT_TRUE(result->all_passed);
}

} // namespace
