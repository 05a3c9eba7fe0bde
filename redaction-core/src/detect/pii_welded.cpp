// Identifiers printed back to back (long card runs, joined ssn/tfn/acn/American Express numbers) and
// e-mail addresses glued together, found in the haystack or in its stripped text.

#include <algorithm>
#include <array>
#include <mutex>

#include "build_defect.hpp"
#include "pii_hit_list.hpp"

namespace redaction_core::detect {

namespace {

// The chain finds a whole run and the piece then cuts it up. The piece has no word boundaries,
// because where two numbers touch, digit meets digit and no boundary exists.
struct WeldPair {
    Regex chain;
    Regex piece;
};

// Two or three pieces of one shape back to back, word boundaries only at the two ends.
const std::array<WeldPair, 3>& weld_pairs() {
    static const std::array<WeldPair, 3> pairs = [] {
        static constexpr std::array<const char*, 3> kShapes{"\\d{3}-\\d{2}-\\d{4}", "\\d{3} \\d{3} \\d{3}",
                                                            "3[47]\\d{2}[- ]?\\d{6}[- ]?\\d{5}"};
        std::array<WeldPair, 3> out;
        for (std::size_t i = 0; i < kShapes.size(); ++i) {
            // In "123-45-6789987-65-4321" the repeat takes two pieces. With four pieces joined,
            // the closing \b fails after the third because another digit follows.
            auto chain = Regex::compile(std::string("\\b(?:") + kShapes[i] + "){2,3}\\b", {});
            if (!chain) stop_on_build_defect("weld chain regex");
            auto piece = Regex::compile(kShapes[i], {});
            if (!piece) stop_on_build_defect("weld piece regex");
            out[i] = {std::move(*chain), std::move(*piece)};
        }
        return out;
    }();
    return pairs;
}

// Order matters, since the splitter takes the first entry that is a prefix. A longer name has to
// stand before its own prefix: "com" before "co", "info" and "int" before "in", "dev" before "de".
constexpr std::array<std::string_view, 27> kDomains{
    "info", "com", "org", "net", "edu", "gov", "mil", "int", "biz", "app", "dev", "io", "co", "uk",
    "au",   "nz",  "ca",  "us",  "de",  "fr",  "jp",  "in",  "sg",  "eu",  "ie",  "me", "ai"};

// '@' is included on purpose, so that the whole-run fallback can stretch over several glued
// addresses.
bool is_email_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '_' || c == '%' || c == '+' || c == '@' || c == '-';
}

struct ExtraHit {
    PiiHit hit;
    // Set when the mapped span is longer than the matched text, meaning that characters lying
    // between its first and last byte were stripped.
    bool removed_characters = false;
};

// Converts a half-open, non-empty range of the searched text to haystack offsets. The end is taken
// from the last byte plus one, not from the byte after it. With "12-34" stripped to "1234" and map
// {0,1,3,4}, range 0..2 gives 0..2, where map[2] would wrongly take in the hyphen.
struct Mapper {
    const std::vector<std::size_t>* map = nullptr;
    ByteSpan operator()(std::size_t a, std::size_t b) const {
        if (map == nullptr) return {a, b};
        return {(*map)[a], (*map)[b - 1] + 1};
    }
};

std::vector<ByteSpan> spans_of(const PiiHitList& output, const std::vector<std::size_t>& indexes) {
    std::vector<ByteSpan> spans;
    for (const std::size_t i : indexes)
        spans.push_back({output.at(i).start, output.at(i).end});
    return spans;
}

// Replacing a hit that starts before the span or ends after it would give up bytes which that hit
// covers, so callers back off when this is true.
bool reaches_outside(const PiiHitList& output, const std::vector<std::size_t>& indexes, ByteSpan span) {
    return std::ranges::any_of(indexes, [&](std::size_t i) {
        return output.at(i).start < span.start || output.at(i).end > span.end;
    });
}

// Step D: split runs of glued e-mail addresses at a listed top-level domain.
std::expected<void, PiiScanError> split_glued_email(std::string_view text, Mapper mapped,
                                                    const CompiledPattern& email, PiiHitList& output) {
    // Only matches directly followed by '@' are suspects: that '@' shows that the end of the match
    // is really the local part of another address.
    std::vector<std::size_t> starts;
    auto found = for_each_match(email.full, text, [&](const RegexMatch& m) {
        if (m.end < text.size() && text[m.end] == '@') starts.push_back(m.start);
    });
    if (!found) return std::unexpected(pii_search_error(found.error()));
    if (starts.empty()) return {};
    // Sorting is needed twice over: unique drops only neighbouring duplicates, and the test
    // against covered.back() below expects ascending starts.
    std::ranges::sort(starts);
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    std::vector<ByteSpan> pieces;
    std::vector<ByteSpan> covered;
    for (const std::size_t p : starts) {
        if (!covered.empty() && p >= covered.back().start && p < covered.back().end) continue;
        std::vector<ByteSpan> run;
        bool whole_run = false;
        std::size_t q = p;
        while (true) {
            auto m = email.full.match_at(text, q);
            if (!m) return std::unexpected(pii_search_error(m.error()));
            if (!*m || (*m)->end == q) {
                whole_run = true;
                break;
            }
            const std::size_t r = (*m)->end;
            if (r >= text.size() || text[r] != '@') {
                run.push_back({q, r});
                break;
            }
            const std::string_view matched = text.substr(q, r - q);
            const std::size_t dot = matched.rfind('.');
            if (dot == std::string_view::npos) {
                whole_run = true;
                break;
            }
            std::string candidate(matched.substr(dot + 1));
            for (char& c : candidate)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (std::ranges::find(kDomains, candidate) != kDomains.end()) {
                whole_run = true;
                break;
            }
            const auto domain = std::ranges::find_if(kDomains, [&](std::string_view d) {
                // The domain must be strictly shorter than the label, which leaves at least one
                // byte for the next address.
                return d.size() < candidate.size() && candidate.starts_with(d);
            });
            if (domain == kDomains.end() || run.size() == 3) {
                // No listed domain to split at, or a fifth address would follow.
                whole_run = true;
                break;
            }
            const std::size_t piece_end = q + dot + 1 + domain->size();
            run.push_back({q, piece_end});
            q = piece_end;
        }
        // Drops the cuts made so far and reports one span from p over all e-mail bytes, less
        // trailing '-' and '.', so an uncertain run is still covered.
        if (whole_run) {
            std::size_t e = p;
            while (e < text.size() && is_email_byte(text[e]))
                ++e;
            while (e > p && (text[e - 1] == '-' || text[e - 1] == '.'))
                --e;
            run.assign(1, {p, e});
        }
        if (run.empty() || run.front().start == run.back().end) continue;
        covered.push_back({run.front().start, run.back().end});
        pieces.insert(pieces.end(), run.begin(), run.end());
    }

    // This check finishes before output is touched. If a piece with stripped characters would
    // replace several separate hits, or one reaching outside it, the whole step is abandoned and
    // no change is half made.
    for (const ByteSpan& piece : pieces) {
        const ByteSpan m = mapped(piece.start, piece.end);
        if (m.end - m.start == piece.end - piece.start) continue;
        const auto overlaps = output.overlapping(email.kind, m.start, m.end);
        const auto spans = spans_of(output, overlaps);
        if (count_separate_hits(spans, m.start, m.end) >= 2 || reaches_outside(output, overlaps, m))
            return {};
    }
    // Removal has to finish for all covered runs before pieces are added, or a new piece could be
    // removed again. The inner loop relies on remove leaving the other indexes usable.
    for (const ByteSpan& span : covered) {
        const ByteSpan m = mapped(span.start, span.end);
        for (const std::size_t i : output.overlapping(email.kind, m.start, m.end))
            output.remove(i);
    }
    for (const ByteSpan& piece : pieces) {
        const ByteSpan m = mapped(piece.start, piece.end);
        output.add(
            {email.kind, std::string(text.substr(piece.start, piece.end - piece.start)), m.start, m.end});
    }
    return {};
}

} // namespace

std::expected<void, PiiScanError> detect_welded(std::string_view text,
                                                const std::vector<std::size_t>* offset_map,
                                                const PiiPatternSet& patterns, PiiHitList& output) {
    // A null offset_map means the text is the haystack itself; otherwise the map needs an entry
    // for each byte of the text. Steps A and B only collect into extra, so an error there leaves
    // output unchanged.
    const Mapper mapped{offset_map};
    std::vector<ExtraHit> extra;
    const auto record_extra_hit = [&](const std::string& kind, std::size_t a, std::size_t b) {
        const ByteSpan m = mapped(a, b);
        extra.push_back(
            {{kind, std::string(text.substr(a, b - a)), m.start, m.end}, m.end - m.start > b - a});
    };

    // A. Digit runs of two or three card numbers.
    const auto card = std::ranges::find(patterns, std::string_view("card"), &CompiledPattern::kind);
    if (card != patterns.end()) {
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] < '0' || text[i] > '9') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9')
                ++j;
            const std::size_t length = j - i;
            // Only complete runs of 2 x 16 or 3 x 16 digits qualify. A run of 33 digits is
            // skipped, because there is no telling where the numbers begin.
            if (length == 32 || length == 48) {
                bool all_valid = true;
                for (std::size_t c = i; c < j && all_valid; c += 16)
                    all_valid = passes_checksum(card->validator, text.substr(c, 16));
                // One failing group rejects the run, so no part of it is recorded.
                if (all_valid)
                    for (std::size_t c = i; c < j; c += 16)
                        record_extra_hit(card->kind, c, c + 16);
            }
            i = j;
        }
    }

    // B. Numbers of one shape joined without a separator.
    for (const WeldPair& pair : weld_pairs()) {
        std::vector<RegexMatch> chains;
        auto found = for_each_match(pair.chain, text, [&](const RegexMatch& m) { chains.push_back(m); });
        if (!found) return std::unexpected(pii_search_error(found.error()));
        for (const RegexMatch& chain : chains) {
            std::vector<ByteSpan> pieces;
            std::size_t q = chain.start;
            // Cuts the chain from its start, each piece beginning where the last one ended. For
            // "123-45-6789987-65-4321" that gives 0..11 and 11..22.
            while (q < chain.end) {
                auto piece = pair.piece.match_at(text, q);
                if (!piece) return std::unexpected(pii_search_error(piece.error()));
                if (!*piece || (*piece)->end == q) break;
                pieces.push_back({q, (*piece)->end});
                q = (*piece)->end;
            }
            // The pieces have to fill the chain exactly; a remainder means the cut does not
            // explain the run.
            if (q != chain.end || pieces.size() < 2) continue;
            for (const ByteSpan& piece : pieces) {
                const std::string_view piece_text = text.substr(piece.start, piece.end - piece.start);
                // Limits a piece to one hit per kind when several patterns of that kind match.
                // Different kinds may still claim the same piece.
                std::vector<std::string_view> recorded;
                for (const CompiledPattern& pattern : patterns) {
                    if (std::ranges::find(recorded, std::string_view(pattern.kind)) != recorded.end())
                        continue;
                    auto whole = pattern.anchored.match_at(piece_text, 0);
                    if (!whole) return std::unexpected(pii_search_error(whole.error()));
                    if (!*whole || !passes_checksum(pattern.validator, piece_text)) continue;
                    record_extra_hit(pattern.kind, piece.start, piece.end);
                    recorded.push_back(pattern.kind);
                }
            }
        }
    }

    // C. Merge the extra hits.
    for (ExtraHit& e : extra) {
        const ByteSpan span{e.hit.start, e.hit.end};
        const auto overlaps = output.overlapping(e.hit.kind, span.start, span.end);
        // With stripped characters inside, the hit may bridge values that stood apart in the
        // haystack, so it must not swallow several separate hits or cut into a larger one.
        if (e.removed_characters) {
            const auto spans = spans_of(output, overlaps);
            if (count_separate_hits(spans, span.start, span.end) > 1 ||
                reaches_outside(output, overlaps, span))
                continue;
        }
        // A tie goes to the existing hit, which also drops an extra hit that repeats one already
        // in the list.
        const bool longer_exists = std::ranges::any_of(overlaps, [&](std::size_t i) {
            return output.at(i).end - output.at(i).start >= span.end - span.start;
        });
        if (longer_exists) continue;
        for (const std::size_t i : overlaps)
            output.remove(i);
        output.add(std::move(e.hit));
    }

    // D. Glued e-mail addresses.
    const auto email = std::ranges::find(patterns, std::string_view("email"), &CompiledPattern::kind);
    if (email != patterns.end()) return split_glued_email(text, mapped, *email, output);
    return {};
}

} // namespace redaction_core::detect
