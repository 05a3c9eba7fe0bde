#include "redaction_core/labels/needles.hpp"

#include "redaction_core/labels/label_text.hpp"

#include "base/unicode_props.hpp"

#include <algorithm>
#include <map>

namespace redaction_core::labels {

namespace {

using content::RemovedGlyph;
using content::RemovedOrigin;
using kivora_base::SecureBytes;

struct Run {
    SecureBytes text;
    const RemovedGlyph* first = nullptr;
    const RemovedGlyph* last = nullptr;
};
using Segment = std::vector<Run>;

double glyph_height(const RemovedGlyph& g) {
    return g.rect.y1 - g.rect.y0;
}

// The smaller height when both glyphs share the source and overlap vertically by half of it; else none.
bool same_line(const RemovedGlyph& a, const RemovedGlyph& b, double* h_out = nullptr) {
    const double h = std::min(glyph_height(a), glyph_height(b));
    if (!(h > 0.0)) return false;
    const double overlap = std::min(a.rect.y1, b.rect.y1) - std::max(a.rect.y0, b.rect.y0);
    if (overlap < 0.5 * h) return false;
    if (h_out != nullptr) *h_out = h;
    return true;
}

// G continues L's line closely enough to be part of the same word.
bool adjacent(const RemovedGlyph& l, const RemovedGlyph& g) {
    double h = 0.0;
    if (!same_line(l, g, &h)) return false;
    const double em = h / 1.2;
    const double gap = g.rect.x0 - l.rect.x1;
    return gap >= -0.5 * em && gap <= 0.15 * em;
}

bool joins(const RemovedGlyph& l, const RemovedGlyph& g) {
    if (l.origin != RemovedOrigin::TextShow || l.source_number != g.source_number) return false;
    return l.operation_index == g.operation_index || adjacent(l, g);
}

// Runs of one region, grouped into segments.
std::vector<Segment> segments_of(std::span<const RemovedGlyph* const> glyphs, NeedleSet& set) {
    std::vector<Segment> segments;
    Segment segment;
    std::optional<Run> run;
    auto end_run = [&] {
        if (run) segment.push_back(std::move(*run));
        run.reset();
    };
    auto end_segment = [&] {
        end_run();
        if (!segment.empty()) segments.push_back(std::move(segment));
        segment.clear();
    };
    for (const RemovedGlyph* g : glyphs) {
        if (g->origin == RemovedOrigin::WholeDrawing || !g->text) {
            if (g->origin == RemovedOrigin::WholeDrawing) {
                ++set.whole_drawings;
            } else {
                ++set.textless_glyphs;
            }
            end_segment();
            continue;
        }
        if (run && joins(*run->last, *g)) {
            run->text.append(*g->text);
            run->last = g;
            continue;
        }
        end_run();
        run.emplace();
        run->text.append(*g->text);
        run->first = g;
        run->last = g;
    }
    end_segment();
    return segments;
}

SecureBytes joined(const Segment& segment, std::size_t from, std::size_t to) {
    SecureBytes text;
    for (std::size_t k = from; k < to; ++k)
        text.append(segment[k].text.view());
    return text;
}

// Adds the needles of one segment; false once the combination bound is reached.
bool add_segment(const Segment& segment, NeedleSet& set) {
    for (const Run& run : segment)
        set.singles.push_back(normalise_label_text(run.text.view()));
    auto add_combination = [&](std::size_t from, std::size_t to) {
        if (set.combinations.size() > kMaxCombinations - 1) {
            set.truncated = true;
            return false;
        }
        set.combinations.push_back(normalise_label_text(joined(segment, from, to).view()));
        return true;
    };
    for (std::size_t i = 0; i < segment.size(); ++i) {
        for (std::size_t len = 2; len <= 4 && i + len <= segment.size(); ++len) {
            if (!add_combination(i, i + len)) return false;
        }
    }
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < segment.size(); ++k) {
        const bool line_ends = k + 1 == segment.size() ||
                               segment[k].last->source_number != segment[k + 1].first->source_number ||
                               !same_line(*segment[k].last, *segment[k + 1].first);
        if (!line_ends) continue;
        if (k + 1 - line_start >= 5 && !add_combination(line_start, k + 1)) return false;
        line_start = k + 1;
    }
    return true;
}

void drop_blank(std::vector<SecureBytes>& texts) {
    std::erase_if(texts, [](const SecureBytes& t) { return kivora_base::trim_white_space(t.view()).empty(); });
}

} // namespace

std::optional<NeedleSet> removed_text_needles(std::span<const RemovedGlyph> glyphs) {
    if (glyphs.empty()) return std::nullopt;
    std::map<std::uint64_t, std::vector<const RemovedGlyph*>> regions;
    for (const RemovedGlyph& g : glyphs)
        regions[g.region_index].push_back(&g);

    // Every region is cut into segments (and its textless glyphs and drawings counted) before any needle
    // is built, so the counters are whole even when the combination bound stops the building.
    NeedleSet set;
    std::vector<Segment> segments;
    for (const auto& [index, members] : regions) {
        for (Segment& segment : segments_of(members, set))
            segments.push_back(std::move(segment));
    }
    for (const Segment& segment : segments) {
        if (!add_segment(segment, set)) break;
    }
    drop_blank(set.singles);
    drop_blank(set.combinations);
    std::sort(set.combinations.begin(), set.combinations.end(),
              [](const SecureBytes& a, const SecureBytes& b) { return a.view() < b.view(); });
    set.combinations.erase(std::unique(set.combinations.begin(), set.combinations.end(),
                                       [](const SecureBytes& a, const SecureBytes& b) { return a.view() == b.view(); }),
                           set.combinations.end());
    return set;
}

} // namespace redaction_core::labels
