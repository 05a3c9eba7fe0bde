// Wraps PCRE2 for 8-bit code units, a width that has to be defined before pcre2.h is included.
// Regex::compile turns a pattern into a shared code object after checking its size, and find_at
// and match_at both go through search, which differs for them only in anchoring. Searches borrow
// match data, limits and a JIT stack from the calling thread's Scratch for the pattern's mode, so
// they allocate none of these per call. Failures come back as values carrying PCRE2's message,
// apart from "no match", which is an empty optional.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "redaction_core/detect/regex.hpp"

#include <pcre2.h>

#include <array>
#include <fmt/format.h>

namespace redaction_core::detect {

// Owns the compiled pattern. Regex holds it through a shared_ptr, so copies of a Regex share one
// program, freed with the last of them.
struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

std::string pcre2_message(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    const int n = pcre2_get_error_message(code, buffer.data(), buffer.size());
    // A negative result means PCRE2 has no usable text for the code, so the bare number is
    // reported instead.
    if (n < 0) return fmt::format("regular-expression engine error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
}

// Per-thread matching state of one mode: match data for the whole-match pair, the match context with the
// mode's limits, and a JIT stack that only this thread uses.
struct Scratch {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;

    explicit Scratch(std::uint32_t step_limit) {
        // One pair is enough because only the whole match is read; capture groups still work
        // inside the pattern but their offsets are not kept.
        data = pcre2_match_data_create(1, nullptr);
        context = pcre2_match_context_create(nullptr);
        // The stack starts at 32 KiB and may grow up to the memory limit.
        jit_stack = pcre2_jit_stack_create(32 * 1024, kRegexMatchMemoryLimit, nullptr);
        if (context != nullptr) {
            pcre2_set_match_limit(context, step_limit);
            pcre2_set_depth_limit(context, kRegexDepthLimit);
            // PCRE2 takes the heap limit in kibibytes, hence the division.
            pcre2_set_heap_limit(context, static_cast<std::uint32_t>(kRegexMatchMemoryLimit / 1024));
            if (jit_stack != nullptr) pcre2_jit_stack_assign(context, nullptr, jit_stack);
        }
    }
    ~Scratch() {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(jit_stack);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // A missing JIT stack is tolerated, since PCRE2 then runs JIT code on its small default stack;
    // the other two are required.
    bool ready() const { return data != nullptr && context != nullptr; }
};

Scratch& scratch_for(RegexMode mode) {
    // Each thread builds its own pair on first use and frees it at thread exit, so concurrent
    // searches never share match data.
    thread_local Scratch bytes_scratch(kBytesMatchStepLimit);
    thread_local Scratch text_scratch(kTextMatchStepLimit);
    return mode == RegexMode::bytes ? bytes_scratch : text_scratch;
}

} // namespace

std::expected<Regex, std::string> Regex::compile(std::string_view source, RegexOptions options) {
    // No inline option may switch on UTF on its own (PCRE2_NEVER_UTF in byte mode), \C is never allowed,
    // and "$" means the very end, as in the patterns' own dialect.
    std::uint32_t flags = PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
    // With PCRE2_MATCH_INVALID_UTF, malformed bytes in a subject do not fail the search; they
    // simply cannot be part of a match.
    if (options.mode == RegexMode::text)
        flags |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    else
        flags |= PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;

    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), flags,
                                     &error, &error_offset, nullptr);
    if (code == nullptr) return std::unexpected(pcre2_message(error));
    // The holder takes ownership before the size check, so the early return below frees the code
    // too.
    auto holder = std::make_shared<Code>();
    holder->code = code;

    std::size_t size = 0;
    pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
    if (size > kRegexProgramLimit)
        return std::unexpected(
            fmt::format("compiled pattern is {} bytes (limit {} bytes)", size, kRegexProgramLimit));

    Regex regex;
    // A failed JIT compilation is not an error: pcre2_match then falls back to the interpreter,
    // and only the flag records it.
    regex.jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    regex.code_ = std::move(holder);
    regex.source_ = std::string(source);
    regex.options_ = options;
    regex.program_size_ = size;
    return regex;
}

std::expected<std::optional<RegexMatch>, RegexSearchError> Regex::find_at(std::string_view subject,
                                                                          std::size_t start) const {
    return search(subject, start, false);
}

// Succeeds only if a match begins exactly at `start`, whereas find_at also looks further on. The
// text before `start` stays visible to look-behinds in both.
std::expected<std::optional<RegexMatch>, RegexSearchError> Regex::match_at(std::string_view subject,
                                                                           std::size_t start) const {
    return search(subject, start, true);
}

std::expected<std::optional<RegexMatch>, RegexSearchError>
Regex::search(std::string_view subject, std::size_t start, bool anchored) const {
    if (!code_) return std::unexpected(RegexSearchError{"regular expression was not compiled"});
    // A start equal to the size is allowed, because an empty match can still lie at the very end;
    // beyond it the answer is "no match", not an error.
    if (start > subject.size()) return std::optional<RegexMatch>{};
    Scratch& scratch = scratch_for(options_.mode);
    if (!scratch.ready())
        return std::unexpected(RegexSearchError{"out of memory for a regular-expression search"});
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               start, anchored ? PCRE2_ANCHORED : 0, scratch.data, scratch.context);
    if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>{};
    // Zero is a success here: PCRE2 returns it when the pattern has more groups than the single
    // offset pair can hold. Exceeded limits arrive as negative codes.
    if (rc < 0) return std::unexpected(RegexSearchError{pcre2_message(rc)});
    // The vector belongs to the thread's scratch and is overwritten by its next search, so the
    // byte offsets are copied out.
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data);
    // \K inside a look-around can report a start after the end; such a match is taken as empty at its end.
    RegexMatch m{ovector[0], ovector[1]};
    if (m.start > m.end) m.start = m.end;
    return std::optional<RegexMatch>(m);
}

} // namespace redaction_core::detect
