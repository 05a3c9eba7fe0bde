// Embedded Type 1 programs (/FontFile): PFB segments or clear text with an eexec part, the clear-text
// tokeniser, the built-in encoding, eexec decryption and the CharStrings walk.
#include "redaction_core/font/type1_program.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace redaction_core::font;
    const Type1Bytes program(data, size);
    for (const std::optional<std::int64_t> length1 :
         {std::optional<std::int64_t>(), std::optional<std::int64_t>(static_cast<std::int64_t>(size / 3))}) {
        const auto parts = split_type1_program(program, length1);
        if (!parts) continue;
        const auto tokens = tokenize_type1_cleartext(parts->clear);
        (void)type1_builtin_encoding(tokens);
        const auto plain = decrypt_type1_private(parts->encrypted);
        if (plain.size() > parts->encrypted.size()) __builtin_trap();
        (void)type1_charstring_names(
            std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    }
    // The same bytes read directly as decrypted text.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)type1_charstring_names(text);
    for (const auto token : tokenize_type1_cleartext(text))
        (void)parse_ps_unsigned(token);
    return 0;
}
