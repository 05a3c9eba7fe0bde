// The independent cross-reference section parser reads tables and streams straight from untrusted bytes:
// every section start in the input is parsed into one shared entry map under one shared budget.
#include "redaction_core/inflate/xref_section.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace redaction_core::inflate;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const saprel::PdfDocument document = saprel::new_document();
    XrefBudget budget;
    budget.stream_bytes_left = 1 << 20;
    EntryMap map;
    (void)parse_xref_section(bytes, document, 0, budget, map);
    for (const std::string_view start : {"xref", " obj"}) {
        for (std::size_t at = bytes.find(start); at != std::string_view::npos;
             at = bytes.find(start, at + 1)) {
            const std::uint64_t offset = start == "xref" ? at : bytes.rfind('\n', at) + 1;
            (void)parse_xref_section(bytes, document, offset, budget, map);
        }
    }
    if (map.entries.size() != map.count) __builtin_trap();
    return 0;
}
