// Decoded content streams come straight from PDF files; the strict lexer judges them byte by byte.
#include "redaction_core/strict_lex.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)redaction_core::strict_lex::lex_content_strict(bytes);
    return 0;
}
