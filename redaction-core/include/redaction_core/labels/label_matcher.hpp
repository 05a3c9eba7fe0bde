#pragma once
// Testing label text against the needles of a redaction. A label holds removed text when, once
// normalised, it shares a word of three or more letters and digits with a needle, has a word equal to a
// needle of one or two letters and digits, or its letters and digits contain those of a longer needle.
// The work is paid from a caller-owned budget in bytes examined; once the budget is spent every further
// test answers NotChecked.
//
//     LabelMatcher matcher = build_label_matcher(*needles);
//     MatchBudget budget;
//     if (match_label_text(title, matcher, budget) == MatchOutcome::Match) { /* report */ }

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/secure_buffer.hpp"
#include "redaction_core/labels/needles.hpp"

namespace redaction_core::labels {

inline constexpr std::uint64_t kDefaultMatchBudget = 400000000;

struct MatchBudget {
    std::uint64_t remaining = kDefaultMatchBudget; // bytes of text that may still be examined
    bool exhausted = false;
};

enum class MatchOutcome : std::uint8_t { NoMatch = 0, Match = 1, NotChecked = 2 };

// Hashing and equality of wiped buffers by their bytes, also against plain string views.
struct SecureTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    std::size_t operator()(const kivora_base::SecureBytes& text) const noexcept { return (*this)(text.view()); }
};
struct SecureTextEqual {
    using is_transparent = void;
    static std::string_view view(std::string_view text) noexcept { return text; }
    static std::string_view view(const kivora_base::SecureBytes& text) noexcept { return text.view(); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        return view(a) == view(b);
    }
};
using SecureTextSet = std::unordered_set<kivora_base::SecureBytes, SecureTextHash, SecureTextEqual>;

struct LabelMatcher {
    // Compact forms (letters and digits only) of three or more characters; bytewise ascending, each once.
    std::vector<kivora_base::SecureBytes> long_compacts;
    // Runs of three or more letters and digits found in any needle.
    SecureTextSet words;
    // Compact forms of one or two characters.
    SecureTextSet short_compacts;
};

LabelMatcher build_label_matcher(const NeedleSet& needles);

// `text` is the label as decoded (not yet normalised).
MatchOutcome match_label_text(std::string_view text, const LabelMatcher& matcher, MatchBudget& budget);

} // namespace redaction_core::labels
