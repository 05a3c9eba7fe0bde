/*
 * Turns a set of needles into lookup tables and tests one label's text against them. Each needle
 * is kept as separate words and as a compact form, its letters and digits run together. Matching
 * tries set lookups on the label's own pieces first, then searches the label's compact form for
 * the longer compact needles. A budget passed from call to call bounds the work.
 */
#include "redaction_core/labels/label_matcher.hpp"

#include "redaction_core/labels/label_text.hpp"

#include "base/unicode_props.hpp"
#include "base/utf.hpp"

#include <algorithm>
#include <cstring>

namespace redaction_core::labels {

namespace {

using kivora_base::SecureBytes;

bool by_bytes(const SecureBytes& a, const SecureBytes& b) { return a.view() < b.view(); }

// Running out is sticky: with exhausted set, each later match_label_text call on the same budget
// returns NotChecked, however short its label.
MatchOutcome not_checked(MatchBudget& budget) {
    budget.exhausted = true;
    budget.remaining = 0;
    return MatchOutcome::NotChecked;
}

} // namespace

LabelMatcher build_label_matcher(const NeedleSet& needles) {
    LabelMatcher matcher;
    std::vector<SecureBytes> shorts;
    auto add = [&](const SecureBytes& needle) {
        any_alphanumeric_piece(needle.view(), [&](std::string_view piece, std::size_t chars) {
            if (chars >= 3 && !matcher.words.contains(piece)) matcher.words.insert(SecureBytes(piece));
            return false;
        });
        // For example, "ann-lee" gives the words ann and lee and the long compact annlee, while "j
        // li" gives no words but the compact jli. A needle with no letters or digits adds nothing.
        SecureBytes compact = keep_alphanumeric(needle.view());
        const std::size_t chars = label_char_count(compact.view());
        if (chars >= 3) {
            matcher.long_compacts.push_back(std::move(compact));
        } else if (chars >= 1) {
            shorts.push_back(std::move(compact));
        }
    };
    for (const SecureBytes& needle : needles.singles)
        add(needle);
    for (const SecureBytes& needle : needles.combinations)
        add(needle);
    for (const SecureBytes& word : needles.join_words)
        if (!matcher.words.contains(word.view())) matcher.words.insert(word.clone());
    // std::unique drops only neighbouring duplicates, so the sort must come first. The same byte
    // order is what the binary search in match_label_text relies on.
    auto dedup = [](std::vector<SecureBytes>& list) {
        std::sort(list.begin(), list.end(), by_bytes);
        list.erase(std::unique(list.begin(), list.end(),
                               [](const SecureBytes& a, const SecureBytes& b) { return a.view() == b.view(); }),
                   list.end());
    };
    dedup(matcher.long_compacts);
    dedup(shorts);
    for (SecureBytes& s : shorts)
        matcher.short_compacts.insert(std::move(s));
    return matcher;
}

MatchOutcome match_label_text(std::string_view text, const LabelMatcher& matcher, MatchBudget& budget) {
    const SecureBytes n = normalise_label_text(text);
    if (budget.exhausted || budget.remaining < n.size()) return not_checked(budget);
    budget.remaining -= n.size();

    const bool word = any_alphanumeric_piece(n.view(), [&](std::string_view piece, std::size_t chars) {
        return chars >= 3 && matcher.words.contains(piece);
    });
    if (word) return MatchOutcome::Match;
    if (!matcher.short_compacts.empty()) {
        // A short needle must equal a whole piece: li matches in "li wei" but not inside "alice".
        const bool fragment = any_alphanumeric_piece(
            n.view(), [&](std::string_view piece, std::size_t) { return matcher.short_compacts.contains(piece); });
        if (fragment) return MatchOutcome::Match;
    }
    // The compact forms are sorted, so those that may start at a place of the label's compact form are
    // the run of them sharing its first three bytes (every one has three characters or more).
    const SecureBytes c = keep_alphanumeric(n.view());
    const std::string_view label = c.view();
    if (budget.remaining < label.size()) return not_checked(budget);
    budget.remaining -= label.size();
    // For the label johnsmith, place 4 has the head smi, the search lands on the compact smith,
    // and the rest of the label starts with it. The bound is written as a sum because size() - 3
    // would wrap around for a label under three bytes.
    for (std::size_t at = 0; at + 3 <= label.size(); ++at) {
        const std::string_view rest = label.substr(at);
        const std::string_view head = rest.substr(0, 3);
        auto e = std::ranges::lower_bound(matcher.long_compacts, head, {},
                                          [](const SecureBytes& b) { return b.view(); });
        for (; e != matcher.long_compacts.end() && e->view().starts_with(head); ++e) {
            if (budget.remaining < e->size()) return not_checked(budget);
            budget.remaining -= e->size();
            if (rest.starts_with(e->view())) return MatchOutcome::Match;
        }
    }
    return MatchOutcome::NoMatch;
}

} // namespace redaction_core::labels
