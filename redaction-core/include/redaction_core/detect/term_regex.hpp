#pragma once
// Compilation of user search terms into bounded Unicode-aware regular expressions, the refusals with
// their fixed messages, and UTF-16 offsets of UTF-8 text for the front end.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "redaction_core/detect/regex.hpp"

namespace redaction_core::detect {

inline constexpr std::uint64_t kMaxRegexTerms = 200;
inline constexpr std::uint64_t kMaxRegexTermCharacters = 512;

struct RegexTerm {
    std::string pattern;
    bool case_sensitive = false;
};

namespace term_error {
struct TooManyTerms {
    std::uint64_t count = 0;
    std::uint64_t limit = 0;
};
struct EmptyPattern {
    std::uint64_t term = 0;
};
struct PatternTooLong {
    std::uint64_t term = 0;
    std::uint64_t length = 0;
    std::uint64_t limit = 0;
};
struct Compile {
    std::string message;
    std::uint64_t term = 0;
};
struct EmptyMatchPattern {
    std::uint64_t term = 0;
};
struct EmptyMatchAtPage {
    std::uint64_t term = 0;
    std::uint64_t page = 0;
};
struct TooManyMatches {
    std::uint64_t limit = 0;
};
struct TooManyExcusedMatches {
    std::uint64_t limit = 0;
};
struct ExclusionPagesMismatch {
    std::uint64_t given = 0;
    std::uint64_t searched = 0;
};
struct ExclusionSpanOutOfRange {
    std::uint64_t page = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
} // namespace term_error

using TermRegexError =
    std::variant<term_error::TooManyTerms, term_error::EmptyPattern, term_error::PatternTooLong,
                 term_error::Compile, term_error::EmptyMatchPattern, term_error::EmptyMatchAtPage,
                 term_error::TooManyMatches, term_error::TooManyExcusedMatches,
                 term_error::ExclusionPagesMismatch, term_error::ExclusionSpanOutOfRange>;

std::string term_regex_error_display(const TermRegexError& error);

// One compiled pattern per term, in input order; the first failing term stops compilation.
std::expected<std::vector<Regex>, TermRegexError> build_term_regex(const std::vector<RegexTerm>& terms);

// One entry per byte offset of the text plus one: the UTF-16 offset of the character that starts there
// (0 inside a multi-byte character); the last entry is the text's length in UTF-16 units.
std::vector<std::uint32_t> utf16_offset_table(std::string_view text);

} // namespace redaction_core::detect
