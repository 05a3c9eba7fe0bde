#include "redaction_core/text_show_check.hpp"

#include "redaction_core/strict_lex.hpp"

namespace redaction_core::strict_lex {

namespace {

bool is_number(const saprel::PdfObject& o) {
    return o.is(saprel::ObjectKind::Integer) || o.is(saprel::ObjectKind::Real);
}

} // namespace

bool is_well_formed_text_show(std::string_view name, std::span<const saprel::PdfObject> operands) {
    if (name != "Tj" && name != "TJ" && name != "'" && name != "\"") return false;
    const OperatorArity arity = operator_arity(name);
    if (arity.kind != OperatorArity::Kind::Fixed || arity.count < 1 || operands.size() != arity.count)
        return false;
    const auto last_kind = name == "TJ" ? saprel::ObjectKind::Array : saprel::ObjectKind::String;
    if (!operands.back().is(last_kind)) return false;
    for (std::size_t i = 0; i + 1 < operands.size(); ++i)
        if (!is_number(operands[i])) return false;
    return true;
}

} // namespace redaction_core::strict_lex
