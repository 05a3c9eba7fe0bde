#include "redaction_core/content/paint_operand.hpp"

namespace redaction_core::content {

double operand_as_f64(std::span<const saprel::PdfObject> operands, std::size_t index) {
    if (index >= operands.size()) {
        return 0.0;
    }
    const saprel::PdfObject& operand = operands[index];
    if (!operand.is(saprel::ObjectKind::Integer) && !operand.is(saprel::ObjectKind::Real)) {
        return 0.0;
    }
    auto value = saprel::object_as_float(operand);
    return value ? static_cast<double>(*value) : 0.0;
}

} // namespace redaction_core::content
