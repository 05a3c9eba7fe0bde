#include "redaction_core/labels/label_matcher.hpp"

#include "redaction_core/labels/label_text.hpp"

#include "base/unicode_props.hpp"
#include "base/utf.hpp"

#include <algorithm>
#include <cstring>

namespace redaction_core::labels {

namespace {

using kivora_base::SecureBytes;

// Calls visit(piece, characters) for every maximal run of alphanumeric characters; stops when visit
// answers true and answers true then.
template <class Visit>
bool any_alphanumeric_piece(std::string_view text, Visit visit) {
    std::size_t start = 0;
    std::size_t chars = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto ch = kivora_base::decode_utf8_char(text, pos);
        if (!is_label_alphanumeric(ch.code_point)) {
            if (chars > 0 && visit(text.substr(start, pos - start), chars)) return true;
            chars = 0;
            pos += ch.length;
            start = pos;
            continue;
        }
        ++chars;
        pos += ch.length;
    }
    return chars > 0 && visit(text.substr(start, pos - start), chars);
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n)
        pos += kivora_base::decode_utf8_char(text, pos).length;
    return n;
}

bool linear_time_contains(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    // An empty haystack may have no storage at all, and memmem takes no null pointer.
    if (needle.size() > haystack.size()) return false;
    // glibc's memmem runs in linear time, so the cost charged to the budget is the work done.
    return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

bool by_bytes(const SecureBytes& a, const SecureBytes& b) { return a.view() < b.view(); }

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
        SecureBytes compact = keep_alphanumeric(needle.view());
        const std::size_t chars = char_count(compact.view());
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
        const bool fragment = any_alphanumeric_piece(
            n.view(), [&](std::string_view piece, std::size_t) { return matcher.short_compacts.contains(piece); });
        if (fragment) return MatchOutcome::Match;
    }
    const SecureBytes c = keep_alphanumeric(n.view());
    for (const SecureBytes& e : matcher.long_compacts) {
        const std::uint64_t cost = static_cast<std::uint64_t>(c.size()) + e.size();
        if (budget.remaining < cost) return not_checked(budget);
        budget.remaining -= cost;
        if (linear_time_contains(c.view(), e.view())) return MatchOutcome::Match;
    }
    return MatchOutcome::NoMatch;
}

} // namespace redaction_core::labels
