#pragma once
// Personal-data matching over one haystack (bytes, usually UTF-8 with a line feed between lines): every
// pattern of the set, a second pass over the text without invisible characters, identifiers printed back
// to back, and e-mail addresses glued together. Hits carry byte offsets into the haystack.

#include <cstddef>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/invisible.hpp"
#include "redaction_core/detect/pii_patterns.hpp"

namespace redaction_core::detect {

struct PiiHit {
    std::string kind;
    std::string bytes; // haystack bytes, or for a hit found without invisible characters the stripped bytes
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const PiiHit&, const PiiHit&) = default;
};

struct PiiFinding {
    std::string surface;
    std::string kind;
    std::string text; // the hit's bytes, ill-formed UTF-8 replaced by U+FFFD
    friend bool operator==(const PiiFinding&, const PiiFinding&) = default;
};

// (kind, text) pairs already reported; owned by the caller and shared across the surfaces it scans.
using PiiSeenSet = std::set<std::pair<std::string, std::string>>;

// A regular-expression search hit a resource limit: detection could not be completed on this haystack.
struct PiiScanError {
    std::string message;
    friend bool operator==(const PiiScanError&, const PiiScanError&) = default;
};

struct ByteSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The text without invisible characters, with the haystack offset of every kept byte and the seams.
using StrippedText = kivora_base::FoldedText;
StrippedText strip_invisible_characters(std::string_view bytes);

// Spans overlapping [start, end), clustered where they overlap each other: the number of clusters.
std::size_t count_separate_hits(std::span<const ByteSpan> spans, std::size_t start, std::size_t end);

// Hits sorted by start (stable). Fails only when a search reaches a resource limit.
std::expected<std::vector<PiiHit>, PiiScanError> detect_dual_pass(std::string_view haystack,
                                                                  const PiiPatternSet& patterns);

// Appends a finding for each hit whose (kind, text) pair is new to `seen`, and records the pair.
std::expected<void, PiiScanError> collect_pii_findings(std::string_view haystack, std::string_view surface,
                                                       const PiiPatternSet& patterns, PiiSeenSet& seen,
                                                       std::vector<PiiFinding>& findings);

} // namespace redaction_core::detect
