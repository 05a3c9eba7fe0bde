// The whole bounded load on untrusted bytes, then the page walks callers run on the document: any input
// must answer a document or an error, within its limits. The plain loader, in full and on demand, must
// answer the same error, or documents with the same objects.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "saprel/bounded_load.hpp"
#include "saprel/document.hpp"
#include "saprel/reader.hpp"

namespace {

void on_demand_agrees(saprel::ByteView bytes) {
    const saprel::LimitSettings limits{16u << 20, 64u << 20, 256u << 20, true};
    saprel::LoadOptions full;
    full.limits = saprel::new_limit_budget(limits);
    saprel::LoadOptions on_demand;
    on_demand.limits = saprel::new_limit_budget(limits);
    on_demand.on_demand = true;
    auto a = saprel::load_document(bytes, std::move(full));
    auto b = saprel::load_document(bytes, std::move(on_demand));
    if (a.has_value() != b.has_value()) __builtin_trap();
    if (!a) {
        if (a.error().message() != b.error().message()) __builtin_trap();
        return;
    }
    if (a->max_id != b->max_id || !(a->objects == b->objects)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    on_demand_agrees(saprel::ByteView(data, size));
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
