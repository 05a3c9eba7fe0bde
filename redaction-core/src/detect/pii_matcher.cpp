/*
 * Finds personal-data identifiers in a haystack in two passes and merges the results. Pass one
 * runs the full patterns over the text as it stands; pass two works on text with invisible
 * characters stripped, partly with pass-one hits blanked, to catch what the first pass could not
 * match. Stripped offsets are mapped back, so hits are expressed in haystack offsets. The output
 * list takes pass-one hits first, then pass-two hits that may replace them, then the welded runs;
 * that order decides which hit survives. collect_pii_findings turns the hits into findings without
 * repeats.
 */
#include "redaction_core/detect/pii_matcher.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "base/utf.hpp"
#include "pii_hit_list.hpp"

namespace redaction_core::detect {

namespace {

struct PassOneHit {
    std::size_t pattern = 0; // index in the set
    std::size_t start = 0;
    std::size_t end = 0;
};

// The span is in haystack offsets, but bytes holds the stripped text, which can be shorter than
// the span. kind points into the pattern set, which must outlive the hit.
struct PassTwoHit {
    const std::string* kind = nullptr;
    std::size_t start = 0;
    std::size_t end = 0;
    std::string bytes;
};

bool is_word_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Stripped offset of a haystack offset (exact), by bisection over the increasing offset map.
std::optional<std::size_t> stripped_offset(const std::vector<std::size_t>& map, std::size_t haystack_offset) {
    const auto it = std::lower_bound(map.begin(), map.end(), haystack_offset);
    // A haystack offset with no exact entry belongs to a removed byte and has no stripped
    // counterpart.
    if (it == map.end() || *it != haystack_offset) return std::nullopt;
    return static_cast<std::size_t>(it - map.begin());
}

// Pass-one spans sorted by start, with their longest length, so that the spans overlapping a range are
// found without scanning them all.
class SpanIndex {
public:
    explicit SpanIndex(const std::vector<PassOneHit>& hits) {
        spans_.reserve(hits.size());
        for (const PassOneHit& h : hits) {
            spans_.push_back({h.start, h.end});
            longest_ = std::max(longest_, h.end - h.start);
        }
        std::ranges::sort(spans_, {}, &ByteSpan::start);
    }
    std::size_t separate_hits(std::size_t start, std::size_t end) const {
        // A span that starts more than longest_ bytes before start must end before it. With a
        // longest span of 11 and start 100, the search begins at 89. This only narrows the
        // candidates; count_separate_hits makes the exact overlap test.
        const std::size_t from = start > longest_ ? start - longest_ : 0;
        auto first = std::ranges::lower_bound(spans_, from, {}, &ByteSpan::start);
        auto last = std::ranges::lower_bound(spans_, end, {}, &ByteSpan::start);
        return count_separate_hits(std::span<const ByteSpan>(first, last), start, end);
    }

private:
    std::vector<ByteSpan> spans_;
    std::size_t longest_ = 0;
};

// All successive matches of the regexes of one pass over one subject. Two patterns with the same regex
// (the tfn and acn digit groups) share one search.
class PassMatches {
public:
    explicit PassMatches(std::string_view subject) : subject_(subject) {}
    // The returned pointer refers into done_, so it is valid only until a later call adds an entry
    // and may move the storage; use it before asking for the next regex. The address of the regex
    // source is kept too, so the regex must outlive this object.
    std::expected<const std::vector<RegexMatch>*, RegexSearchError> of(const Regex& regex) {
        for (const auto& [source, caseless, matches] : done_)
            if (source == &regex.source() ||
                (*source == regex.source() && caseless == regex.options().case_insensitive))
                return &matches;
        std::vector<RegexMatch> matches;
        auto found = for_each_match(regex, subject_, [&](const RegexMatch& m) { matches.push_back(m); });
        if (!found) return std::unexpected(found.error());
        done_.push_back({&regex.source(), regex.options().case_insensitive, std::move(matches)});
        return &std::get<2>(done_.back());
    }

private:
    std::string_view subject_;
    std::vector<std::tuple<const std::string*, bool, std::vector<RegexMatch>>> done_;
};

} // namespace

PiiScanError pii_search_error(const RegexSearchError& error) {
    return PiiScanError{"personal-data search stopped: " + error.message};
}

StrippedText strip_invisible_characters(std::string_view bytes) {
    return kivora_base::fold_invisible(bytes);
}

std::size_t count_separate_hits(std::span<const ByteSpan> spans, std::size_t start, std::size_t end) {
    std::vector<ByteSpan> overlapping;
    for (const ByteSpan& s : spans)
        if (s.end > start && s.start < end) overlapping.push_back(s);
    std::ranges::stable_sort(overlapping, {}, &ByteSpan::start);
    std::size_t clusters = 0;
    std::size_t cluster_end = 0;
    for (const ByteSpan& s : overlapping) {
        // Spans that overlap merge into one cluster, while spans that merely touch stay separate.
        // Over [0, 20), the spans [0, 9), [5, 12) and [12, 20) give 2: the second extends the
        // first cluster to 12, and the third starts at 12, which is not below it.
        if (clusters > 0 && s.start < cluster_end) {
            cluster_end = std::max(cluster_end, s.end);
        } else {
            ++clusters;
            cluster_end = s.end;
        }
    }
    return clusters;
}

// Returns hits in ascending start order. A regex failure in any pass ends the run with an error
// and no partial list.
std::expected<std::vector<PiiHit>, PiiScanError> detect_dual_pass(std::string_view haystack,
                                                                  const PiiPatternSet& patterns) {
    // The stripped text and its offset map are only built when something is removed; otherwise the
    // stripped text is the haystack and the map the identity.
    const bool changed = kivora_base::has_invisible_characters(haystack);
    StrippedText stripped;
    if (changed) stripped = strip_invisible_characters(haystack);
    const std::string_view s_text = changed ? std::string_view(stripped.folded) : haystack;
    const std::vector<std::size_t>& map = stripped.offsets;
    const auto map_at = [&](std::size_t i) { return changed ? map[i] : i; };

    // Pass 1: the full patterns over the haystack itself.
    std::vector<PassOneHit> pass_one;
    PassMatches pass_one_matches(haystack);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        const CompiledPattern& pattern = patterns[p];
        auto matches = pass_one_matches.of(pattern.full);
        if (!matches) return std::unexpected(pii_search_error(matches.error()));
        for (const RegexMatch& m : **matches)
            if (passes_checksum(pattern.validator, haystack.substr(m.start, m.end - m.start)))
                pass_one.push_back({p, m.start, m.end});
    }

    // Blank the pass-one hits in a copy of the stripped text.
    std::string blanked(s_text);
    // Overwriting keeps the length, so offsets into blanked and s_text stay interchangeable. A
    // zero byte is not a word byte either, so an anchored relaxed match may begin or end right
    // beside a blanked hit.
    for (const PassOneHit& h : pass_one) {
        const auto first = changed ? stripped_offset(map, h.start) : std::optional<std::size_t>(h.start);
        // The last byte of the hit is mapped, not its end: the end may be the end of the text or a
        // removed character, neither of which has an entry in the map.
        const auto last = changed ? stripped_offset(map, h.end - 1) : std::optional<std::size_t>(h.end - 1);
        if (first && last && *first <= *last)
            std::fill(blanked.begin() + *first, blanked.begin() + *last + 1, '\0');
    }

    std::vector<PassTwoHit> pass_two;
    PassMatches relaxed_matches(blanked);
    // Pass 2a: relaxed patterns over the blanked text; an anchored edge that meets a word byte must be a
    // place where invisible characters were removed.
    for (const CompiledPattern& pattern : patterns) {
        auto matches = relaxed_matches.of(pattern.relaxed);
        if (!matches) return std::unexpected(pii_search_error(matches.error()));
        for (const RegexMatch& m : **matches) {
            const std::size_t a = m.start, b = m.end;
            if (a == b) continue;
            const std::string_view bytes = std::string_view(blanked).substr(a, b - a);
            if (!passes_checksum(pattern.validator, bytes)) continue;
            // If an invisible character between "abc" and "123" was removed, the stripped text
            // reads "abc123" and the match at 3 follows a word byte, but 3 is a seam, so it is
            // kept. Where nothing was removed the seam list is empty and a word byte at an
            // anchored edge rejects the match.
            if (pattern.leading_anchor && a > 0 && is_word_byte(blanked[a - 1]) &&
                !std::ranges::binary_search(stripped.seams, a))
                continue;
            if (pattern.trailing_anchor && b < blanked.size() && is_word_byte(blanked[b]) &&
                !std::ranges::binary_search(stripped.seams, b))
                continue;
            // The end is the mapped last byte plus one, which leaves out characters removed just
            // after the match. If "123" is followed by a three-byte invisible character, stripped
            // offset 2 maps to 2 and 3 maps to 6; the hit ends at 3, not 6.
            pass_two.push_back({&pattern.kind, map_at(a), map_at(b - 1) + 1, std::string(bytes)});
        }
    }

    // Pass 2b: full matches in the stripped text that strictly contain a pass-one hit of their kind.
    std::unordered_map<std::string_view, std::vector<ByteSpan>> pass_one_by_kind;
    for (const PassOneHit& h : pass_one)
        pass_one_by_kind[patterns[h.pattern].kind].push_back({h.start, h.end});
    for (auto& [kind, spans] : pass_one_by_kind)
        std::ranges::sort(spans, {}, &ByteSpan::start);
    // Containment must be strict: around a pass-one hit [10, 19), a match [10, 21) is recorded,
    // while [10, 19) adds nothing new. The spans are sorted by start, so the scan runs from the
    // first one at or after ms and stops at me. One contained hit is enough, hence the early
    // return.
    const auto widen = [&](const CompiledPattern& pattern, std::size_t a, std::size_t b) {
        const std::size_t ms = map_at(a), me = map_at(b - 1) + 1;
        const auto k = pass_one_by_kind.find(pattern.kind);
        if (k == pass_one_by_kind.end()) return;
        for (auto it = std::ranges::lower_bound(k->second, ms, {}, &ByteSpan::start);
             it != k->second.end() && it->start < me; ++it) {
            if (it->end <= me && (it->start > ms || it->end < me)) {
                pass_two.push_back({&pattern.kind, ms, me, std::string(s_text.substr(a, b - a))});
                return;
            }
        }
    };
    if (changed) {
        PassMatches stripped_matches(s_text);
        for (const CompiledPattern& pattern : patterns) {
            auto matches = stripped_matches.of(pattern.full);
            if (!matches) return std::unexpected(pii_search_error(matches.error()));
            for (const RegexMatch& m : **matches)
                if (m.start != m.end &&
                    passes_checksum(pattern.validator, s_text.substr(m.start, m.end - m.start)))
                    widen(pattern, m.start, m.end);
        }
    } else {
        // Without removed characters the stripped text is the haystack, and its checksum-passing full
        // matches are exactly the pass-one hits, pattern by pattern.
        std::vector<std::size_t> order(pass_one.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::ranges::stable_sort(order, {}, [&](std::size_t i) { return pass_one[i].pattern; });
        // Successive matches of one pattern do not overlap, so a wider match found here comes from
        // another pattern of the same kind.
        for (const std::size_t i : order)
            widen(patterns[pass_one[i].pattern], pass_one[i].start, pass_one[i].end);
    }

    // A pass-two match that would join separately found identifiers is not kept.
    const SpanIndex pass_one_spans(pass_one);
    // The index holds pass-one hits of all kinds, so identifiers of different kinds count as
    // separate too. With hits at [0, 9) and [10, 19), a match over [0, 19) is dropped.
    std::erase_if(pass_two,
                  [&](const PassTwoHit& h) { return pass_one_spans.separate_hits(h.start, h.end) >= 2; });

    PiiHitList output;
    for (const PassOneHit& h : pass_one) {
        const std::string& kind = patterns[h.pattern].kind;
        // Among overlapping pass-one hits of one kind, the pattern that comes earlier in the set
        // wins. Hits of different kinds may overlap and are both kept.
        if (!output.overlapping(kind, h.start, h.end).empty()) continue;
        output.add({kind, std::string(haystack.substr(h.start, h.end - h.start)), h.start, h.end});
    }
    for (PassTwoHit& h : pass_two) {
        const auto overlaps = output.overlapping(*h.kind, h.start, h.end);
        // True as well when nothing overlaps, so such a match is simply added. Against a hit [10,
        // 19), a match [8, 19) replaces it, while [12, 21) is discarded because it would cut
        // through it.
        const bool all_inside = std::ranges::all_of(overlaps, [&](std::size_t i) {
            return output.at(i).start >= h.start && output.at(i).end <= h.end;
        });
        if (!all_inside) continue;
        // Removal has to come before the add: the list indexes a kind by start, so removing an old
        // hit after adding one with the same start would erase the new entry.
        for (const std::size_t i : overlaps)
            output.remove(i);
        output.add({*h.kind, std::move(h.bytes), h.start, h.end});
    }

    if (auto done = detect_welded(haystack, nullptr, patterns, output); !done)
        return std::unexpected(done.error());
    // Without removed characters s_text is the haystack, which has just been scanned.
    if (changed)
        if (auto done = detect_welded(s_text, &map, patterns, output); !done)
            return std::unexpected(done.error());

    std::vector<PiiHit> hits = output.take_live();
    std::ranges::stable_sort(hits, {}, &PiiHit::start);
    return hits;
}

std::expected<void, PiiScanError> collect_pii_findings(std::string_view haystack, std::string_view surface,
                                                       const PiiPatternSet& patterns, PiiSeenSet& seen,
                                                       std::vector<PiiFinding>& findings) {
    auto hits = detect_dual_pass(haystack, patterns);
    if (!hits) return std::unexpected(hits.error());
    for (PiiHit& hit : *hits) {
        std::string text = kivora_base::utf8_lossy(hit.bytes);
        // The seen set belongs to the caller, so a value already recorded under the same kind is
        // skipped even on another surface, and the finding names the surface where it was first
        // met. emplace copies both strings here, leaving them intact for the moves below.
        if (!seen.emplace(hit.kind, text).second) continue;
        findings.push_back({std::string(surface), std::move(hit.kind), std::move(text)});
    }
    return {};
}

} // namespace redaction_core::detect
