#pragma once
// The regular-expression term search over page texts: every leftmost match of every term on every page,
// with offsets in UTF-16 code units (the front end's unit), and the matches lying wholly inside a span a
// matter profile's exclusions keep visible marked as excused. The command term_regex_find runs the search on
// the blocking pool.

#include "kivora_lib/dispatcher.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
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

struct TermRegexRequest {
    std::vector<redaction_core::detect::RegexTerm> terms;
    std::vector<std::string> pages;           // UTF-8
    std::vector<std::vector<Span16>> excused; // may be shorter than pages
};

// The whole search: hits sorted by page, start, term and end, or the first failure's text.
std::expected<std::vector<RegexHit>, std::string> find_term_regex_hits(const TermRegexRequest& request);

kivora_base::JsonValue regex_hits_to_json(const std::vector<RegexHit>& hits);

using TermRegexSearch =
    std::function<std::expected<std::vector<RegexHit>, std::string>(const TermRegexRequest&)>;

// Registers term_regex_find (asynchronous). search is the search the command runs (tests replace it to see
// the command survive a search that dies).
void register_term_regex_command(Dispatcher& commands, TermRegexSearch search = find_term_regex_hits);

} // namespace kivora_lib::matter_profiles
