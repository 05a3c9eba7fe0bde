/*
 * Turns user-supplied regex terms into compiled patterns, refusing the whole list at the first
 * term that breaks a rule. build_term_regex checks the cheap limits first, then compiles in text
 * mode, and finally tries each pattern on short probe texts to catch those that match nothing at
 * all. Each refusal is a typed error, which term_regex_error_display turns into a sentence.
 * utf16_offset_table stands apart and translates byte offsets in UTF-8 text to UTF-16 offsets.
 */
#include "redaction_core/detect/term_regex.hpp"

#include <array>
#include <fmt/format.h>

#include "base/utf.hpp"

namespace redaction_core::detect {

namespace {

// Merges several lambdas into one callable so that std::visit picks the one whose parameter type
// fits.
template <class... F> struct Overloaded : F... { using F::operator()...; };
// Spelled out for compilers without aggregate deduction (clang before 17, used for fuzzing).
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// Texts on which a pattern that can match the empty string shows it with its first match.
constexpr std::array<std::string_view, 11> kEmptyMatchProbes{"",    " ",  "a",   "A",  "1",       "_",
                                                             "a b", "a1", " a ", "\n", "\xC3\xA9"};

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", two bytes long,
// counts as one.
std::uint64_t count_characters(std::string_view text) {
    std::uint64_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

} // namespace

// There is no catch-all lambda, so an error alternative added to the variant without a message
// here fails to compile.
std::string term_regex_error_display(const TermRegexError& error) {
    using namespace term_error;
    return std::visit(
        Overloaded{
            [](const TooManyTerms& e) {
                return fmt::format("too many regex terms: {} (limit {})", e.count, e.limit);
            },
            [](const EmptyPattern& e) { return fmt::format("regex term {}: pattern is empty", e.term); },
            [](const PatternTooLong& e) {
                return fmt::format("regex term {}: pattern is {} characters (limit {} characters)", e.term,
                                   e.length, e.limit);
            },
            [](const Compile& e) { return fmt::format("regex term {}: {}", e.term, e.message); },
            [](const EmptyMatchPattern& e) {
                return fmt::format("regex term {}: pattern can match the empty string", e.term);
            },
            [](const EmptyMatchAtPage& e) {
                return fmt::format("regex term {}: produced an empty match at page {}", e.term, e.page);
            },
            [](const TooManyMatches& e) {
                return fmt::format("more than {} regex matches; narrow the patterns", e.limit);
            },
            [](const TooManyExcusedMatches& e) {
                return fmt::format(
                    "more than {} regex matches inside exclusions; narrow the patterns or the exclusions",
                    e.limit);
            },
            [](const ExclusionPagesMismatch& e) {
                return fmt::format("exclusion spans were given for {} pages but only {} pages were searched",
                                   e.given, e.searched);
            },
            [](const ExclusionSpanOutOfRange& e) {
                return fmt::format("exclusion span {}..{} on page {} is not a span of that page's text",
                                   e.start, e.end, e.page);
            },
        },
        error);
}

std::expected<std::vector<Regex>, TermRegexError> build_term_regex(const std::vector<RegexTerm>& terms) {
    if (terms.size() > kMaxRegexTerms)
        return std::unexpected(term_error::TooManyTerms{terms.size(), kMaxRegexTerms});
    std::vector<Regex> compiled;
    compiled.reserve(terms.size());
    // The index goes into the errors as it is, so terms are numbered from zero.
    for (std::uint64_t i = 0; i < terms.size(); ++i) {
        const RegexTerm& term = terms[i];
        if (term.pattern.empty()) return std::unexpected(term_error::EmptyPattern{i});
        const std::uint64_t characters = count_characters(term.pattern);
        // The limit is in characters, not bytes, so accented or non-Latin patterns get the same
        // room as ASCII ones.
        if (characters > kMaxRegexTermCharacters)
            return std::unexpected(term_error::PatternTooLong{i, characters, kMaxRegexTermCharacters});
        auto regex = Regex::compile(term.pattern, {RegexMode::text, !term.case_sensitive});
        if (!regex) return std::unexpected(term_error::Compile{std::move(regex.error()), i});
        // "a*" is caught by the empty probe, but "\b" matches only next to a word character and is
        // caught by "a", where it matches at 0..0. Hence the variety of probes.
        for (const std::string_view probe : kEmptyMatchProbes) {
            auto first = regex->find_at(probe, 0);
            // A probe that reaches a limit cannot show the pattern safe: it is refused like a bad pattern.
            if (!first) return std::unexpected(term_error::Compile{std::move(first.error().message), i});
            if (*first && (*first)->start == (*first)->end)
                return std::unexpected(term_error::EmptyMatchPattern{i});
        }
        compiled.push_back(std::move(*regex));
    }
    return compiled;
}

// Entry i is the UTF-16 offset of the character starting at byte i, and the last entry is the
// total. For a two-byte "é" followed by a four-byte emoji, entries 0, 2 and 6 hold 0, 1 and 3.
// Entries inside a character stay 0, so look up only character boundaries.
std::vector<std::uint32_t> utf16_offset_table(std::string_view text) {
    std::vector<std::uint32_t> table(text.size() + 1, 0);
    std::uint32_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const kivora_base::Utf8Char ch = kivora_base::decode_utf8_char(text, i);
        table[i] = units;
        // Code points from 0x10000 need a surrogate pair; an invalid sequence counts as one unit,
        // like a single replacement character.
        units += ch.valid && ch.code_point >= 0x10000 ? 2 : 1;
        i += ch.length;
    }
    table[text.size()] = units;
    return table;
}

} // namespace redaction_core::detect
