// Semantic-text removal on one content stream: the raw splicer and the parsed-operation path must never
// fail other than by value, and a splice only ever takes bytes away.
#include "engine/semantic_splice.hpp"
#include "redaction_core/engine/semantic_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "saprel/content_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto spliced = redaction_core::engine::splice_semantic_payloads(bytes)) {
        if (spliced->removed == 0 || spliced->bytes.size() >= size) std::abort();
    }
    auto parsed = saprel::lex_content_stream(bytes);
    if (parsed) {
        std::optional<std::string_view> raw;
        if (redaction_core::engine::has_glyph_metric_token(bytes)) raw = bytes;
        (void)redaction_core::engine::strip_marked_content_payloads(std::move(parsed->operations), raw);
    }
    return 0;
}
