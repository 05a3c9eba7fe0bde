// Object headers are read backwards from every "obj" in a revision's raw bytes, and the layers they form
// are rebuilt and loaded: every header must lie inside the bytes, in start order, and every rebuilt layer
// must keep the revision bytes at its base offset.
#include "redaction_core/detect/prior_scan/raw_revision.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace redaction_core::detect;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto headers = find_object_headers(bytes);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const ObjectHeader& h = headers[i];
        if (h.start >= h.keyword || h.keyword + 3 > size) __builtin_trap();
        if (i > 0 && headers[i - 1].start > h.start) __builtin_trap();
    }
    const auto layers = split_header_layers(headers);
    if (layers.size() > kMaxHeaderLayers) return 0;
    for (const HeaderLayer& layer : layers) {
        const RebuiltLayer rebuilt = rebuild_revision_layer(bytes, layer);
        if (std::string_view(rebuilt.buffer).substr(RebuiltLayer::kBaseOffset, size) != bytes)
            __builtin_trap();
        if (const auto loaded = load_revision_layer(rebuilt)) {
            const auto repair = repair_indirect_length(rebuilt, *loaded, layer, &*loaded);
            const LoadedLayer one{0, &layer, &rebuilt, &*loaded, &repair.repaired};
            const auto spans = layer_spans(std::span(&one, 1));
            for (const ObjectSpan& span : spans.kept) {
                if (span.start > rebuilt.buffer.size()) __builtin_trap();
            }
        }
    }
    (void)freed_object_numbers(bytes);
    return 0;
}
