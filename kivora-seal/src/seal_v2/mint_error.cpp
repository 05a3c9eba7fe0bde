/*
 * Renders a mint error as text: the name of its kind followed by the quoted detail in brackets.
 */
#include "kivora_seal/seal_v2/mint_error.hpp"

#include "kivora_seal/seal_v2/report.hpp"

namespace kivora_seal::seal_v2 {

std::string_view mint_error_name(MintError::Kind kind) noexcept {
    switch (kind) {
    case MintError::Kind::Embed:
        return "Embed";
    case MintError::Kind::Offset:
        return "Offset";
    case MintError::Kind::Sign:
        return "Sign";
    case MintError::Kind::CrossVerify:
        return "CrossVerify";
    case MintError::Kind::EnvelopeTooLarge:
        return "EnvelopeTooLarge";
    case MintError::Kind::Report:
        return "Report";
    case MintError::Kind::SelfVerify:
        return "SelfVerify";
    case MintError::Kind::PadesVerify:
        return "PadesVerify";
    }
    // Reached only by a value outside the enumerators, as a cast could produce.
    return "MintError";
}

std::string mint_error_debug(const MintError& error) {
    std::string out(mint_error_name(error.kind));
    // write_envelope raises this kind without a detail, so the name stands alone, without
    // brackets.
    if (error.kind == MintError::Kind::EnvelopeTooLarge) return out;
    return out + "(" + debug_quoted(error.detail) + ")";
}

} // namespace kivora_seal::seal_v2
