// The revision scan reads the raw bytes of any file handed to the inspection: it must answer for every
// input, and a failure that claims surviving revisions must carry one of its three revision texts.
#include "redaction_core/analysis/revisions.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto result = redaction_core::engine::scan_revisions(bytes);
    if (!result) {
        const auto& failure = result.error();
        if (failure.message.empty()) __builtin_trap();
        if (failure.revisions_found && failure.message.find("survived") == std::string_view::npos)
            __builtin_trap();
    }
    return 0;
}
