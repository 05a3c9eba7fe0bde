// Fuzz target for the content-stream parser and encoder: the lenient and strict parsers, the content
// check with its retries, and the round trip through the encoder.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "saprel/content.hpp"
#include "saprel/content_check.hpp"

namespace {

using namespace saprel;

// True when every Real inside the operations reads back as a number once written: an infinity is written
// "inf" (an operator when read again) and a whole value of 2^63 or more is written without a point, which
// the integer parser refuses.
bool all_reals_read_back(const PdfContent& content) {
    std::vector<const PdfObject*> pending;
    for (const auto& op : content.operations) {
        for (const auto& operand : op.operands)
            pending.push_back(&operand);
    }
    while (!pending.empty()) {
        const PdfObject* current = pending.back();
        pending.pop_back();
        if (auto real = current->as_real(); real && !(std::fabs(*real) < 9.2e18f)) return false;
        if (const Array* array = current->as_array()) {
            for (const auto& element : *array)
                pending.push_back(&element);
        } else if (const Dictionary* dict = current->as_dictionary()) {
            for (const auto& entry : *dict)
                pending.push_back(&entry.second);
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    auto decoded = decode_content(input);
    auto strict = decode_content_strict(input);
    if (decoded) {
        if (decoded->consumed > size) __builtin_trap();
        if (decoded->complete != (decoded->consumed == size)) __builtin_trap();
        if (strict.has_value() != decoded->complete) __builtin_trap();
        // What was consumed parses to the same operations on its own.
        auto prefix = decode_content(input.first(decoded->consumed));
        if (!prefix || prefix->content.operations.size() != decoded->content.operations.size())
            __builtin_trap();

        if (auto encoded = encode_content(decoded->content)) {
            auto again = decode_content(ByteView(*encoded));
            if (!again) __builtin_trap();
            if (all_reals_read_back(decoded->content) &&
                again->content.operations.size() != decoded->content.operations.size()) {
                __builtin_trap();
            }
        }
    } else if (strict) {
        __builtin_trap();
    }
    (void)lex_content_stream(input);
    return 0;
}
