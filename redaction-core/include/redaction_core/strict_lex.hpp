#pragma once
// Checks that decide whether page content can be trusted: the operand count of each content-stream
// operator and a strict yes/no lexer over a whole decoded content stream (the operand form of parsed
// text-showing operations is checked in text_show_check.hpp). Both are total: they never fail and answer
// "no" to anything they do not accept.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace redaction_core::strict_lex {

struct OperatorArity {
    enum class Kind : std::uint8_t {
        Fixed,        // exactly `count` operands
        Variable,     // any number of operands (SC, sc, SCN, scn)
        Unrecognised, // not a content-stream operator this program accepts (BI, ID, EI, d0, d1 included)
    };
    Kind kind = Kind::Unrecognised;
    unsigned count = 0;
    bool operator==(const OperatorArity&) const = default;
};

// Operator names are compared byte for byte, case-sensitively.
OperatorArity operator_arity(std::string_view name);

// Limits of the strict lexer: larger inputs and more tokens are refused.
inline constexpr std::size_t kMaxStrictLexBytes = 33554432; // 32 MiB
inline constexpr std::uint64_t kMaxStrictLexTokens = 8000000;
inline constexpr std::size_t kMaxStrictLexDepth = 32;

// True when every token of the decoded content stream is well formed, every container is closed, and
// every operator is known and preceded by exactly its number of operands.
bool lex_content_strict(std::string_view bytes);

} // namespace redaction_core::strict_lex
