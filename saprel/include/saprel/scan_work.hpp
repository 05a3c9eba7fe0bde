#pragma once
// Work on strings that never close: the bytes a scan of a literal string stepped over before it reached the
// end of its input without finding the closing ")". The readers of raw PDF values add to it; the
// work-counting tests read it to show that reading a file full of unclosed strings costs a few passes over
// the file, not one pass per string. Only input that does not read adds to it.

#include <atomic>
#include <cstdint>

namespace saprel {

inline std::atomic<std::uint64_t> g_unclosed_string_work{0};

inline void count_unclosed_string(std::uint64_t bytes) noexcept {
    g_unclosed_string_work.fetch_add(bytes, std::memory_order_relaxed);
}

inline std::uint64_t unclosed_string_work() noexcept {
    return g_unclosed_string_work.load(std::memory_order_relaxed);
}

} // namespace saprel
