// The whole bounded load on untrusted bytes, then the page walks callers run on the document: any input
// must answer a document or an error, within its limits.
#include <cstddef>
#include <cstdint>

#include "saprel/bounded_load.hpp"
#include "saprel/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto doc = saprel::load_pdf_bounded(saprel::ByteView(data, size));
    if (!doc) {
        (void)doc.error().message();
        return 0;
    }
    if (doc->max_id < saprel::highest_object_number(*doc)) __builtin_trap();
    for (const auto& [number, page] : saprel::page_map(*doc)) {
        (void)saprel::page_content_ids(*doc, page);
        (void)saprel::page_fonts(*doc, page);
    }
    return 0;
}
