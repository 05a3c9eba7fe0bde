// Fuzz target for the object parser: direct values, indirect objects and streams whose /Length is
// fetched from elsewhere in the same input (so chains and cycles of length references are exercised).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "saprel/kivora_limits.hpp"
#include "saprel/parser.hpp"

namespace {

using namespace saprel;

// Finds "N G obj" in the input by its text and parses the object there, as the loader's fetch would.
PdfResult<PdfObject> fetch_by_text(const LoadContext& context, ObjectId id, SeenSet& seen) {
    if (!seen.insert(id)) return std::unexpected(PdfError::ReferenceCycle{id});
    const std::string header = std::to_string(id.number) + " " + std::to_string(id.generation) + " obj";
    const std::size_t at = as_text(context.buffer).find(header);
    if (at == std::string_view::npos) return std::unexpected(PdfError::ObjectNotFound{id});
    auto parsed = parse_indirect_object_at(context, context.buffer, at, id, seen);
    if (!parsed) return std::unexpected(parsed.error());
    return std::move(parsed->object);
}

void check_stream_positions(const PdfObject& object, std::size_t size) {
    if (const Stream* stream = object.as_stream()) {
        if (stream->start_position && *stream->start_position > size) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);

    // Direct values, as the content parser and object streams use them.
    if (auto value = parse_direct_object(input, kObjectNestingAllowance)) {
        if (value->rest.size() > size) __builtin_trap();
        PdfObject copy = value->value;
        if (copy.kind() != value->value.kind()) __builtin_trap();
    }
    (void)parse_dictionary_entries(input, kObjectNestingAllowance);

    // Indirect objects under a small budget.
    LimitSettings settings;
    settings.object_total_limit = 1u << 22;
    settings.decoded_total_limit = 1u << 20;
    LoadContext context;
    context.buffer = input;
    context.budget = new_limit_budget(settings);
    context.fetch = [&context](ObjectId id, SeenSet& seen) { return fetch_by_text(context, id, seen); };

    SeenSet seen;
    if (auto parsed = parse_indirect_object_at(context, input, 0, std::nullopt, seen)) {
        check_stream_positions(parsed->object, size);
    }
    // Every later object header as well, so that objects behind a first one are reached.
    const std::string_view text = as_text(input);
    std::size_t from = 0;
    for (int i = 0; i < 16; ++i) {
        const std::size_t at = text.find(" obj", from);
        if (at == std::string_view::npos) break;
        std::size_t start = at;
        while (start > 0 && (text[start - 1] == ' ' || (text[start - 1] >= '0' && text[start - 1] <= '9')))
            --start;
        SeenSet chain;
        if (auto parsed = parse_indirect_object_at(context, input, start, std::nullopt, chain))
            check_stream_positions(parsed->object, size);
        from = at + 4;
    }
    if (limit_scope_state() != LimitScopeState::Idle) __builtin_trap();
    return 0;
}
