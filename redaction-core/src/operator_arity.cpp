#include "redaction_core/operator_table.hpp"
#include "redaction_core/strict_lex.hpp"
#include "redaction_core/text_show_check.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <array>

namespace redaction_core::strict_lex {

namespace {

struct ArityEntry {
    std::string_view name;
    OperatorArity arity;
    OperatorClass kind;
};

constexpr OperatorArity fixed(unsigned n) {
    return {OperatorArity::Kind::Fixed, n};
}
constexpr OperatorArity kVariable{OperatorArity::Kind::Variable, 0};

constexpr ArityEntry kArities[] = {
    // No operands.
    {"b", fixed(0), OperatorClass::PathPaint},
    {"B", fixed(0), OperatorClass::PathPaint},
    {"b*", fixed(0), OperatorClass::PathPaint},
    {"B*", fixed(0), OperatorClass::PathPaint},
    {"BT", fixed(0), OperatorClass::TextObject},
    {"BX", fixed(0), OperatorClass::Compatibility},
    {"EMC", fixed(0), OperatorClass::MarkedContent},
    {"ET", fixed(0), OperatorClass::TextObject},
    {"EX", fixed(0), OperatorClass::Compatibility},
    {"f", fixed(0), OperatorClass::PathPaint},
    {"F", fixed(0), OperatorClass::PathPaint},
    {"f*", fixed(0), OperatorClass::PathPaint},
    {"h", fixed(0), OperatorClass::PathConstruction},
    {"n", fixed(0), OperatorClass::PathPaint},
    {"q", fixed(0), OperatorClass::GraphicsState},
    {"Q", fixed(0), OperatorClass::GraphicsState},
    {"s", fixed(0), OperatorClass::PathPaint},
    {"S", fixed(0), OperatorClass::PathPaint},
    {"T*", fixed(0), OperatorClass::TextPosition},
    {"W", fixed(0), OperatorClass::Clip},
    {"W*", fixed(0), OperatorClass::Clip},
    // One operand.
    {"'", fixed(1), OperatorClass::TextShow},
    {"BMC", fixed(1), OperatorClass::MarkedContent},
    {"CS", fixed(1), OperatorClass::Colour},
    {"cs", fixed(1), OperatorClass::Colour},
    {"Do", fixed(1), OperatorClass::XObject},
    {"G", fixed(1), OperatorClass::Colour},
    {"g", fixed(1), OperatorClass::Colour},
    {"gs", fixed(1), OperatorClass::GraphicsState},
    {"i", fixed(1), OperatorClass::GraphicsState},
    {"j", fixed(1), OperatorClass::GraphicsState},
    {"J", fixed(1), OperatorClass::GraphicsState},
    {"M", fixed(1), OperatorClass::GraphicsState},
    {"MP", fixed(1), OperatorClass::MarkedContent},
    {"ri", fixed(1), OperatorClass::GraphicsState},
    {"sh", fixed(1), OperatorClass::Shading},
    {"Tc", fixed(1), OperatorClass::TextState},
    {"Tj", fixed(1), OperatorClass::TextShow},
    {"TJ", fixed(1), OperatorClass::TextShow},
    {"TL", fixed(1), OperatorClass::TextState},
    {"Tr", fixed(1), OperatorClass::TextState},
    {"Ts", fixed(1), OperatorClass::TextState},
    {"Tw", fixed(1), OperatorClass::TextState},
    {"Tz", fixed(1), OperatorClass::TextState},
    {"w", fixed(1), OperatorClass::GraphicsState},
    // Two operands.
    {"BDC", fixed(2), OperatorClass::MarkedContent},
    {"d", fixed(2), OperatorClass::GraphicsState},
    {"DP", fixed(2), OperatorClass::MarkedContent},
    {"l", fixed(2), OperatorClass::PathConstruction},
    {"m", fixed(2), OperatorClass::PathConstruction},
    {"Td", fixed(2), OperatorClass::TextPosition},
    {"TD", fixed(2), OperatorClass::TextPosition},
    {"Tf", fixed(2), OperatorClass::TextState},
    // Three, four and six operands.
    {"\"", fixed(3), OperatorClass::TextShow},
    {"RG", fixed(3), OperatorClass::Colour},
    {"rg", fixed(3), OperatorClass::Colour},
    {"K", fixed(4), OperatorClass::Colour},
    {"k", fixed(4), OperatorClass::Colour},
    {"re", fixed(4), OperatorClass::PathConstruction},
    {"v", fixed(4), OperatorClass::PathConstruction},
    {"y", fixed(4), OperatorClass::PathConstruction},
    {"c", fixed(6), OperatorClass::PathConstruction},
    {"cm", fixed(6), OperatorClass::Transform},
    {"Tm", fixed(6), OperatorClass::TextPosition},
    // Colour operators of variable arity.
    {"SC", kVariable, OperatorClass::Colour},
    {"sc", kVariable, OperatorClass::Colour},
    {"SCN", kVariable, OperatorClass::Colour},
    {"scn", kVariable, OperatorClass::Colour},
};

const ArityEntry* find_entry(std::string_view name) {
    if (name.empty() || name.size() > 3) return nullptr;
    // The table sorted by name once, so that every operation of a long stream costs one binary search.
    static const std::vector<const ArityEntry*> sorted = [] {
        std::vector<const ArityEntry*> out;
        for (const auto& entry : kArities)
            out.push_back(&entry);
        std::sort(out.begin(), out.end(), [](const ArityEntry* a, const ArityEntry* b) { return a->name < b->name; });
        return out;
    }();
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                                     [](const ArityEntry* e, std::string_view n) { return e->name < n; });
    return it != sorted.end() && (*it)->name == name ? *it : nullptr;
}

bool is_finite_number(const saprel::PdfObject& o) {
    if (o.as_integer()) return true;
    if (const auto r = o.as_real()) return std::isfinite(*r);
    return false;
}

bool all_finite_numbers(std::span<const saprel::PdfObject> operands) {
    for (const saprel::PdfObject& o : operands)
        if (!is_finite_number(o)) return false;
    return true;
}

// A TJ array whose numbers are all finite (strings and other elements are the layout's concern).
bool tj_numbers_finite(const saprel::PdfObject& operand) {
    const saprel::Array* elements = operand.as_array();
    if (elements == nullptr) return true;
    for (const saprel::PdfObject& element : *elements)
        if ((element.is(saprel::ObjectKind::Integer) || element.is(saprel::ObjectKind::Real)) &&
            !is_finite_number(element))
            return false;
    return true;
}

} // namespace

OperatorArity operator_arity(std::string_view name) {
    const ArityEntry* entry = find_entry(name);
    return entry != nullptr ? entry->arity : OperatorArity{};
}

OperatorInfo operator_info(std::string_view name) {
    const ArityEntry* entry = find_entry(name);
    return entry != nullptr ? OperatorInfo{entry->arity, entry->kind} : OperatorInfo{};
}

bool is_text_show_operator(std::string_view name) {
    return operator_info(name).kind == OperatorClass::TextShow;
}

bool is_marking_operator(std::string_view name) {
    if (name == "BI") return true;
    switch (operator_info(name).kind) {
    case OperatorClass::PathPaint:
        return name != "n";
    case OperatorClass::TextShow:
    case OperatorClass::XObject:
    case OperatorClass::Shading:
        return true;
    default:
        return false;
    }
}

bool has_ill_formed_operands(std::string_view name, std::span<const saprel::PdfObject> operands) {
    const OperatorInfo info = operator_info(name);
    const std::size_t count = info.arity.count;
    switch (info.kind) {
    case OperatorClass::TextShow:
        return !is_well_formed_text_show(name, operands) ||
               !all_finite_numbers(operands.first(operands.size() - 1)) ||
               !tj_numbers_finite(operands.back());
    case OperatorClass::Transform:
    case OperatorClass::PathConstruction:
    case OperatorClass::TextPosition:
        return operands.size() != count || !all_finite_numbers(operands);
    case OperatorClass::TextState:
        if (name == "Tf") {
            return operands.size() != 2 || !operands[0].as_name() || !is_finite_number(operands[1]);
        }
        return operands.size() != count || !all_finite_numbers(operands);
    case OperatorClass::GraphicsState:
        if (name == "gs") return operands.size() != 1 || !operands[0].as_name();
        if (name == "w" || name == "J" || name == "j" || name == "M")
            return operands.size() != 1 || !all_finite_numbers(operands);
        return false;
    case OperatorClass::XObject:
        return operands.size() != 1 || !operands[0].as_name();
    default:
        return false;
    }
}

} // namespace redaction_core::strict_lex
