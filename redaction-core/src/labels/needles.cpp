#include "redaction_core/labels/needles.hpp"

#include "redaction_core/labels/label_text.hpp"

#include "base/unicode_props.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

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

// The same glyphs of one region in reading order: lines (glyphs whose boxes overlap by half their height)
// from the top down, each read left to right and split by glyphs without text, words joined wherever
// glyphs stand close, whatever order and whichever stream or font drew them. A word drawn out of order (a letter from a fallback font shown
// later, letters placed one by one last first) reads whole here.
std::vector<Segment> reading_order_segments(std::span<const RemovedGlyph* const> glyphs) {
    std::vector<const RemovedGlyph*> text;
    for (const RemovedGlyph* g : glyphs)
        if (g->origin == RemovedOrigin::TextShow && glyph_height(*g) > 0.0 &&
            std::isfinite(g->rect.x0) && std::isfinite(g->rect.y0) && std::isfinite(g->rect.y1))
            text.push_back(g);
    std::stable_sort(text.begin(), text.end(), [](const RemovedGlyph* a, const RemovedGlyph* b) {
        return a->rect.y0 + a->rect.y1 > b->rect.y0 + b->rect.y1;
    });
    std::vector<std::vector<const RemovedGlyph*>> lines;
    for (const RemovedGlyph* g : text) {
        if (!lines.empty() && same_line(*lines.back().front(), *g))
            lines.back().push_back(g);
        else
            lines.push_back({g});
    }
    std::vector<Segment> segments;
    for (std::vector<const RemovedGlyph*>& line : lines) {
        std::stable_sort(line.begin(), line.end(),
                         [](const RemovedGlyph* a, const RemovedGlyph* b) { return a->rect.x0 < b->rect.x0; });
        Segment segment;
        for (const RemovedGlyph* g : line) {
            if (!g->text) {
                // A glyph without text splits the line, as it splits a segment in drawing order.
                if (!segment.empty()) segments.push_back(std::move(segment));
                segment.clear();
                continue;
            }
            if (!segment.empty() && adjacent(*segment.back().last, *g)) {
                segment.back().text.append(*g->text);
                segment.back().last = g;
                continue;
            }
            Run run;
            run.text.append(*g->text);
            run.first = g;
            run.last = g;
            segment.push_back(std::move(run));
        }
        if (!segment.empty()) segments.push_back(std::move(segment));
    }
    return segments;
}

// The combinations of a needle set, each text once: a page that repeats its words (a table, a form
// filled in thousands of small shows) gives the same windows over and over, and only distinct texts count
// towards the bound. A window or line whose compact form holds the compact form of one of its runs adds
// nothing to the matcher's containment test but its words: only those are kept, so a page of long runs
// (every window holds one) does not reach the bound.
class Combinations {
public:
    explicit Combinations(NeedleSet& set) : set_(set) {}

    // Adds the normalised text unless it is held already; false once the bound is reached. `runs`: the
    // compact forms of the runs the text joins, empty for those of fewer than three characters.
    bool add(std::string_view text, std::span<const SecureBytes> runs = {}) {
        SecureBytes normalised = normalise_label_text(text);
        if (seen_.contains(normalised.view())) return true;
        if (!runs.empty()) {
            const SecureBytes compact = keep_alphanumeric(normalised.view());
            const bool holds_a_run = std::ranges::any_of(runs, [&](const SecureBytes& run) {
                return !run.view().empty() && compact.view().find(run.view()) != std::string_view::npos;
            });
            if (holds_a_run) {
                add_words(normalised.view());
                return true;
            }
        }
        if (set_.combinations.size() > kMaxCombinations - 1) {
            set_.truncated = true;
            return false;
        }
        // The bytes stay where they are when the list grows: the view keeps pointing at them.
        seen_.insert(normalised.view());
        set_.combinations.push_back(std::move(normalised));
        return true;
    }

private:
    void add_words(std::string_view text) {
        any_alphanumeric_piece(text, [&](std::string_view piece, std::size_t chars) {
            if (chars >= 3 && !words_.contains(piece)) {
                set_.join_words.emplace_back(piece);
                words_.insert(set_.join_words.back().view());
            }
            return false;
        });
    }

    NeedleSet& set_;
    std::unordered_set<std::string_view> seen_;
    std::unordered_set<std::string_view> words_;
};

SecureBytes joined(const Segment& segment, std::size_t from, std::size_t to) {
    SecureBytes text;
    for (std::size_t k = from; k < to; ++k)
        text.append(segment[k].text.view());
    return text;
}

// Adds the needles of one segment (its runs as combinations too when asked); false once the combination
// bound is reached.
bool add_segment(const Segment& segment, NeedleSet& set, Combinations& combinations,
                 bool runs_as_combinations = false) {
    // Each run as a needle, and its compact form where that has three characters or more.
    std::vector<SecureBytes> compacts(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        SecureBytes normalised = normalise_label_text(segment[i].text.view());
        SecureBytes compact = keep_alphanumeric(normalised.view());
        if (label_char_count(compact.view()) >= 3) compacts[i] = std::move(compact);
        if (!runs_as_combinations)
            set.singles.push_back(std::move(normalised));
        else if (!combinations.add(segment[i].text.view()))
            return false;
    }
    auto add_combination = [&](std::size_t from, std::size_t to) {
        return combinations.add(joined(segment, from, to).view(),
                                std::span<const SecureBytes>(compacts).subspan(from, to - from));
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

// The last and the first word of a text (words end at a space).
std::string_view last_word(std::string_view text) {
    text = kivora_base::trim_white_space(text);
    const std::size_t space = text.find_last_of(" \t");
    return space == std::string_view::npos ? text : text.substr(space + 1);
}
std::string_view first_word(std::string_view text) {
    text = kivora_base::trim_white_space(text);
    return text.substr(0, text.find_first_of(" \t"));
}

// The text without the hyphen that breaks a word at a line end (hyphen-minus, soft hyphen, hyphen).
std::string_view without_line_end_hyphen(std::string_view text) {
    text = kivora_base::trim_white_space(text);
    for (const std::string_view hyphen : {"-", "\u00AD", "\u2010"})
        if (text.ends_with(hyphen)) return text.substr(0, text.size() - hyphen.size());
    return text;
}

// Readers join a line's end to the next line's start: a word hyphenated or wrapped at the margin ("Kowal-"
// and "czyk", an address or a number cut in two) reads whole, also when a region was drawn over each line.
// Per content stream, the removed text in reading order: each line's last word joined to the first word of
// the line below it (a line-end hyphen dropped, and kept), and the two runs joined the same way, are
// combinations.
// False once the combination bound is reached.
bool add_line_end_joins(std::span<const RemovedGlyph> glyphs, Combinations& combinations) {
    std::map<std::uint32_t, std::vector<const RemovedGlyph*>> streams;
    for (const RemovedGlyph& g : glyphs)
        streams[g.source_number].push_back(&g);
    for (const auto& [source, members] : streams) {
        const std::vector<Segment> segments = reading_order_segments(members);
        for (std::size_t k = 0; k + 1 < segments.size(); ++k) {
            const Run& end = segments[k].back();
            const Run& start = segments[k + 1].front();
            const RemovedGlyph& a = *end.last;
            const RemovedGlyph& b = *start.first;
            const double h = std::min(glyph_height(a), glyph_height(b));
            const double drop = (a.rect.y0 + a.rect.y1 - b.rect.y0 - b.rect.y1) / 2.0;
            // The next line down, not a piece of the same line nor a line far below.
            if (same_line(a, b) || !(drop > 0.0) || drop > 3.0 * h) continue;
            // A hyphen kept too: numbers and codes keep theirs ("123-45-" and "6789").
            for (const bool whole_runs : {false, true}) {
                const std::string_view head = whole_runs ? end.text.view() : last_word(end.text.view());
                const std::string_view tail = whole_runs ? start.text.view() : first_word(start.text.view());
                for (const std::string_view kept : {without_line_end_hyphen(head), head}) {
                    SecureBytes joined_text;
                    joined_text.append(kept);
                    joined_text.append(tail);
                    if (!combinations.add(joined_text.view())) return false;
                }
            }
        }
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
    std::vector<Segment> read_segments;
    for (const auto& [index, members] : regions) {
        for (Segment& segment : reading_order_segments(members))
            read_segments.push_back(std::move(segment));
    }
    Combinations combinations(set);
    bool whole = true;
    for (const Segment& segment : segments) {
        if (!(whole = add_segment(segment, set, combinations))) break;
    }
    // What reading order joins differently is held among the combinations.
    const std::size_t drawn_combinations = set.combinations.size();
    for (const Segment& segment : read_segments) {
        if (!whole || !(whole = add_segment(segment, set, combinations, true))) break;
    }
    if (whole) add_line_end_joins(glyphs, combinations);
    std::set<std::string_view> single_texts;
    for (const SecureBytes& single : set.singles) single_texts.insert(single.view());
    set.combinations.erase(std::remove_if(set.combinations.begin() + static_cast<std::ptrdiff_t>(drawn_combinations),
                                          set.combinations.end(),
                                          [&](const SecureBytes& c) { return single_texts.contains(c.view()); }),
                           set.combinations.end());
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
