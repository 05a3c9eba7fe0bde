// The document-wide detection scan reads any file handed to a check: it must answer for every input, and
// what it answers must keep its own shape (covered runs graded 0 to 3, page lists sorted, every finding
// labelled with its surface).
#include "redaction_core/detect/document_scan.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto scan = redaction_core::detect::scan_document_text(bytes);
    if (!scan) {
        if (scan.error().message.empty()) __builtin_trap();
        return 0;
    }
    for (const auto& hit : scan->covered_text) {
        if (!hit.covered || hit.cover_code > 3) __builtin_trap();
    }
    for (const auto& finding : scan->findings) {
        if (finding.surface.empty() || finding.kind.empty()) __builtin_trap();
    }
    const auto& unchecked = scan->unchecked_cover_pages;
    if (std::adjacent_find(unchecked.begin(), unchecked.end(), [](auto a, auto b) { return a >= b; }) !=
        unchecked.end())
        __builtin_trap();
    if (!std::is_sorted(scan->unscanned_revisions.begin(), scan->unscanned_revisions.end())) __builtin_trap();
    return 0;
}
