#include "redaction_core/strict_lex.hpp"

#include <array>

namespace redaction_core::strict_lex {

namespace {

struct ArityEntry {
    std::string_view name;
    OperatorArity arity;
};

constexpr OperatorArity fixed(unsigned n) {
    return {OperatorArity::Kind::Fixed, n};
}
constexpr OperatorArity kVariable{OperatorArity::Kind::Variable, 0};

constexpr ArityEntry kArities[] = {
    // No operands.
    {"b", fixed(0)},
    {"B", fixed(0)},
    {"b*", fixed(0)},
    {"B*", fixed(0)},
    {"BT", fixed(0)},
    {"BX", fixed(0)},
    {"EMC", fixed(0)},
    {"ET", fixed(0)},
    {"EX", fixed(0)},
    {"f", fixed(0)},
    {"F", fixed(0)},
    {"f*", fixed(0)},
    {"h", fixed(0)},
    {"n", fixed(0)},
    {"q", fixed(0)},
    {"Q", fixed(0)},
    {"s", fixed(0)},
    {"S", fixed(0)},
    {"T*", fixed(0)},
    {"W", fixed(0)},
    {"W*", fixed(0)},
    // One operand.
    {"'", fixed(1)},
    {"BMC", fixed(1)},
    {"CS", fixed(1)},
    {"cs", fixed(1)},
    {"Do", fixed(1)},
    {"G", fixed(1)},
    {"g", fixed(1)},
    {"gs", fixed(1)},
    {"i", fixed(1)},
    {"j", fixed(1)},
    {"J", fixed(1)},
    {"M", fixed(1)},
    {"MP", fixed(1)},
    {"ri", fixed(1)},
    {"sh", fixed(1)},
    {"Tc", fixed(1)},
    {"Tj", fixed(1)},
    {"TJ", fixed(1)},
    {"TL", fixed(1)},
    {"Tr", fixed(1)},
    {"Ts", fixed(1)},
    {"Tw", fixed(1)},
    {"Tz", fixed(1)},
    {"w", fixed(1)},
    // Two operands.
    {"BDC", fixed(2)},
    {"d", fixed(2)},
    {"DP", fixed(2)},
    {"l", fixed(2)},
    {"m", fixed(2)},
    {"Td", fixed(2)},
    {"TD", fixed(2)},
    {"Tf", fixed(2)},
    // Three, four and six operands.
    {"\"", fixed(3)},
    {"RG", fixed(3)},
    {"rg", fixed(3)},
    {"K", fixed(4)},
    {"k", fixed(4)},
    {"re", fixed(4)},
    {"v", fixed(4)},
    {"y", fixed(4)},
    {"c", fixed(6)},
    {"cm", fixed(6)},
    {"Tm", fixed(6)},
    // Colour operators of variable arity.
    {"SC", kVariable},
    {"sc", kVariable},
    {"SCN", kVariable},
    {"scn", kVariable},
};

} // namespace

OperatorArity operator_arity(std::string_view name) {
    if (name.empty() || name.size() > 3) return {};
    for (const auto& entry : kArities)
        if (entry.name == name) return entry.arity;
    return {};
}

} // namespace redaction_core::strict_lex
