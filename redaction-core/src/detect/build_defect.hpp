#pragma once
// A defect of the program itself (a compiled-in pattern file or regex that does not load): it cannot be
// caused by input, and the tests of this library prove it does not happen with the shipped data.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace redaction_core::detect {

[[noreturn]] inline void stop_on_build_defect(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

} // namespace redaction_core::detect
