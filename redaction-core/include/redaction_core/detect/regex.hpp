#pragma once
// Compiled regular expressions (PCRE2) in the two modes detection uses, with every search bounded:
//   bytes: Unicode off; \d is [0-9], \b an ASCII word boundary, case folding of ASCII letters only;
//   text:  UTF-8 with Unicode classes and case folding (\d, \w, \b Unicode-aware), ill-formed input
//          never matches but never fails either.
// Matching is leftmost-first; a search from an offset sees the bytes before it as context for \b.
// A search that reaches a resource limit answers an error, never "no match".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace redaction_core::detect {

enum class RegexMode : std::uint8_t { bytes, text };

struct RegexOptions {
    RegexMode mode = RegexMode::bytes;
    bool case_insensitive = false;
};

struct RegexMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const RegexMatch&, const RegexMatch&) = default;
};

// A search stopped by a limit (backtracking steps, depth, memory) or by an engine failure.
struct RegexSearchError {
    std::string message;
};

// Sizes and limits, for every pattern of a mode:
// - compiled program: at most kRegexProgramLimit bytes (PCRE2_INFO_SIZE after compiling; PCRE2 10.42 has
//   no compile-time cap, so the check follows compilation and a larger program is refused like a
//   syntax error). This is the "1 MiB compiled program" limit of search terms. Debian's PCRE2 is built
//   with 2-byte links and refuses programs above 64 KiB itself ("regular expression is too large"), so
//   in practice that tighter bound is what applies.
// - matching memory: the interpreter's backtracking frames may use at most kRegexMatchMemoryLimit
//   (pcre2_set_heap_limit, in KiB) and the JIT stack grows to the same size. This stands for the 2 MiB
//   cache of a lazy automaton: PCRE2 backtracks instead of building an automaton, so its working memory
//   per search is what gets the bound.
// - backtracking: at most the mode's step limit per start position (pcre2_set_match_limit; JIT honours
//   it too) and at most kRegexDepthLimit nested backtracking points (pcre2_set_depth_limit).
inline constexpr std::size_t kRegexProgramLimit = 1048576;     // 1 MiB
inline constexpr std::size_t kRegexMatchMemoryLimit = 2097152; // 2 MiB
inline constexpr std::uint32_t kRegexDepthLimit = 100000;
inline constexpr std::uint32_t kBytesMatchStepLimit = 1000000;
inline constexpr std::uint32_t kTextMatchStepLimit = 1000000;

class Regex {
public:
    // The source is the pattern as written, without inline mode prefixes (the options carry them).
    // The error is PCRE2's description of the fault, or the program-size refusal.
    static std::expected<Regex, std::string> compile(std::string_view source, RegexOptions options);

    // The leftmost match that starts at or after `start` (start <= subject.size()).
    std::expected<std::optional<RegexMatch>, RegexSearchError> find_at(std::string_view subject,
                                                                       std::size_t start) const;
    // A match that begins exactly at `start`.
    std::expected<std::optional<RegexMatch>, RegexSearchError> match_at(std::string_view subject,
                                                                        std::size_t start) const;

    const std::string& source() const { return source_; }
    RegexOptions options() const { return options_; }
    bool jit() const { return jit_; }
    std::size_t program_size() const { return program_size_; }

private:
    struct Code;
    std::expected<std::optional<RegexMatch>, RegexSearchError> search(std::string_view subject,
                                                                      std::size_t start, bool anchored) const;
    std::shared_ptr<const Code> code_;
    std::string source_;
    RegexOptions options_{};
    bool jit_ = false;
    std::size_t program_size_ = 0;
};

// Calls on_match(RegexMatch) for each successive non-overlapping match from `start` (after an empty
// match the search moves on by one byte, or one character in text mode). on_match may return false to
// stop. Answers the first search error.
template <class F>
std::expected<void, RegexSearchError> for_each_match(const Regex& regex, std::string_view subject,
                                                     F&& on_match, std::size_t start = 0);

} // namespace redaction_core::detect

#include "redaction_core/detect/regex_iterate.inl"
