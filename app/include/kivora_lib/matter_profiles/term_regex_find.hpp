#pragma once
// The regular-expression term search over page texts: every leftmost match of every term on every page,
// with offsets in UTF-16 code units (the front end's unit), and the matches lying wholly inside a span a
// matter profile's exclusions keep visible marked as excused. The command term_regex_find runs the search on
// the blocking pool.

#include "kivora_lib/dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/detect/term_regex.hpp"

namespace kivora_lib::matter_profiles {

inline constexpr std::uint64_t kMaxRegexHits = 100000;
inline constexpr std::uint64_t kMaxExcusedRegexHits = 10000;

struct Span16 {
    std::uint64_t start_utf16 = 0;
    std::uint64_t end_utf16 = 0;
};

struct RegexHit {
    std::uint64_t term = 0;
    std::uint64_t page = 0;
    std::uint64_t start_utf16 = 0;
    std::uint64_t end_utf16 = 0;
    bool excused = false;
    friend bool operator==(const RegexHit&, const RegexHit&) = default;
};

// The most time one whole search may take (each match attempt is bounded on its own as well), and the
// refusals of a search stopped by it or by a cancel.
inline constexpr std::chrono::seconds kTermRegexSearchLimit{20};
inline constexpr std::string_view kTermRegexTooLong =
    "the regex search was stopped after 20 seconds; simplify the expression or search fewer pages";
inline constexpr std::string_view kTermRegexCancelled = "the regex search was cancelled";

struct TermRegexRequest {
    std::vector<redaction_core::detect::RegexTerm> terms;
    std::vector<std::string> pages;           // UTF-8
    std::vector<std::vector<Span16>> excused; // may be shorter than pages
    std::chrono::steady_clock::duration time_limit = kTermRegexSearchLimit;
    // Set (by another thread) to stop the search; none: it is never cancelled.
    std::shared_ptr<const std::atomic<bool>> cancelled = nullptr;
};

// The whole search: hits sorted by page, start, term and end, or the first failure's text.
std::expected<std::vector<RegexHit>, std::string> find_term_regex_hits(const TermRegexRequest& request);

kivora_base::JsonValue regex_hits_to_json(const std::vector<RegexHit>& hits);

using TermRegexSearch =
    std::function<std::expected<std::vector<RegexHit>, std::string>(const TermRegexRequest&)>;

// Registers term_regex_find (asynchronous) and cancel_term_regex_find, which stops every search running
// then. search is the search the command runs (tests replace it to see the command survive a search that
// dies).
void register_term_regex_command(Dispatcher& commands, TermRegexSearch search = find_term_regex_hits);

} // namespace kivora_lib::matter_profiles
