#pragma once
// Why minting a seal (or a PAdES signature) failed.

#include <cstdint>
#include <string>
#include <string_view>

namespace kivora_seal::seal_v2 {

struct MintError {
    // In this order; EnvelopeTooLarge carries no detail, every other kind one text.
    enum class Kind : std::uint8_t {
        Embed,
        Offset,
        Sign,
        CrossVerify,
        EnvelopeTooLarge,
        Report,
        SelfVerify,
        PadesVerify
    };
    Kind kind = Kind::Embed;
    std::string detail;

    friend bool operator==(const MintError&, const MintError&) = default;
};

// "Embed", "Offset", ... exactly as the kinds are spelled.
std::string_view mint_error_name(MintError::Kind kind) noexcept;

// The debug form: the kind's name alone for EnvelopeTooLarge; otherwise the name, "(", the detail in
// double quotation marks (quotation marks, backslashes and control characters escaped), ")".
std::string mint_error_debug(const MintError& error);

} // namespace kivora_seal::seal_v2
