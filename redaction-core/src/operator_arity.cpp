/*
 * Holds one table of PDF content stream operators and answers questions about them from it:
 * operand count, class, and whether an operator shows text or leaves marks. find_entry does the
 * lookup, operator_info wraps its result, and the predicates below decide by the class found
 * there. has_ill_formed_operands combines that class with the actual operands and reports the ones
 * that break the rules for it. The table is constant and its sorted index is built once, on first
 * use, so calls share no changing state.
 */
#include "redaction_core/operator_table.hpp"
#include "redaction_core/strict_lex.hpp"
#include "redaction_core/text_show_check.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <array>

namespace redaction_core::strict_lex {

namespace {

// One row of the table. The name is the exact operator token, and the other three fields are what
// operator_info hands out.
struct ArityEntry {
    std::string_view name;
    OperatorArity arity;
    OperatorClass kind;
    Operator op;
};

constexpr OperatorArity fixed(unsigned n) {
    return {OperatorArity::Kind::Fixed, n};
}
// The count of 0 is only a filler. The operators that use it are all of class Colour, which
// has_ill_formed_operands does not compare with a count.
constexpr OperatorArity kVariable{OperatorArity::Kind::Variable, 0};

// Names are case-sensitive ("w" sets a line width, "W" clips) and must be unique, because a lookup
// returns a single row. The rows may stand in any order, since find_entry sorts pointers to them.
constexpr ArityEntry kArities[] = {
    // No operands.
    {"b", fixed(0), OperatorClass::PathPaint, Operator::CloseFillStroke},
    {"B", fixed(0), OperatorClass::PathPaint, Operator::FillStroke},
    {"b*", fixed(0), OperatorClass::PathPaint, Operator::CloseEvenOddFillStroke},
    {"B*", fixed(0), OperatorClass::PathPaint, Operator::EvenOddFillStroke},
    {"BT", fixed(0), OperatorClass::TextObject, Operator::BeginText},
    {"BX", fixed(0), OperatorClass::Compatibility, Operator::BeginCompatibility},
    {"EMC", fixed(0), OperatorClass::MarkedContent, Operator::EndMarkedContent},
    {"ET", fixed(0), OperatorClass::TextObject, Operator::EndText},
    {"EX", fixed(0), OperatorClass::Compatibility, Operator::EndCompatibility},
    {"f", fixed(0), OperatorClass::PathPaint, Operator::Fill},
    {"F", fixed(0), OperatorClass::PathPaint, Operator::FillObsolete},
    {"f*", fixed(0), OperatorClass::PathPaint, Operator::EvenOddFill},
    {"h", fixed(0), OperatorClass::PathConstruction, Operator::ClosePath},
    {"n", fixed(0), OperatorClass::PathPaint, Operator::EndPath},
    {"q", fixed(0), OperatorClass::GraphicsState, Operator::Save},
    {"Q", fixed(0), OperatorClass::GraphicsState, Operator::Restore},
    {"s", fixed(0), OperatorClass::PathPaint, Operator::CloseStroke},
    {"S", fixed(0), OperatorClass::PathPaint, Operator::Stroke},
    {"T*", fixed(0), OperatorClass::TextPosition, Operator::NextLine},
    {"W", fixed(0), OperatorClass::Clip, Operator::Clip},
    {"W*", fixed(0), OperatorClass::Clip, Operator::EvenOddClip},
    // One operand.
    {"'", fixed(1), OperatorClass::TextShow, Operator::NextLineShow},
    {"BMC", fixed(1), OperatorClass::MarkedContent, Operator::BeginMarkedContent},
    {"CS", fixed(1), OperatorClass::Colour, Operator::StrokeColourSpace},
    {"cs", fixed(1), OperatorClass::Colour, Operator::FillColourSpace},
    {"Do", fixed(1), OperatorClass::XObject, Operator::PaintXObject},
    {"G", fixed(1), OperatorClass::Colour, Operator::StrokeGray},
    {"g", fixed(1), OperatorClass::Colour, Operator::FillGray},
    {"gs", fixed(1), OperatorClass::GraphicsState, Operator::SetExtGState},
    {"i", fixed(1), OperatorClass::GraphicsState, Operator::Flatness},
    {"j", fixed(1), OperatorClass::GraphicsState, Operator::LineJoin},
    {"J", fixed(1), OperatorClass::GraphicsState, Operator::LineCap},
    {"M", fixed(1), OperatorClass::GraphicsState, Operator::MiterLimit},
    {"MP", fixed(1), OperatorClass::MarkedContent, Operator::MarkPoint},
    {"ri", fixed(1), OperatorClass::GraphicsState, Operator::RenderingIntent},
    {"sh", fixed(1), OperatorClass::Shading, Operator::PaintShading},
    {"Tc", fixed(1), OperatorClass::TextState, Operator::CharSpacing},
    {"Tj", fixed(1), OperatorClass::TextShow, Operator::ShowText},
    {"TJ", fixed(1), OperatorClass::TextShow, Operator::ShowTextArray},
    {"TL", fixed(1), OperatorClass::TextState, Operator::Leading},
    {"Tr", fixed(1), OperatorClass::TextState, Operator::RenderMode},
    {"Ts", fixed(1), OperatorClass::TextState, Operator::Rise},
    {"Tw", fixed(1), OperatorClass::TextState, Operator::WordSpacing},
    {"Tz", fixed(1), OperatorClass::TextState, Operator::HorizontalScale},
    {"w", fixed(1), OperatorClass::GraphicsState, Operator::LineWidth},
    // Two operands.
    {"BDC", fixed(2), OperatorClass::MarkedContent, Operator::BeginMarkedContentProperties},
    {"d", fixed(2), OperatorClass::GraphicsState, Operator::Dash},
    {"DP", fixed(2), OperatorClass::MarkedContent, Operator::MarkPointProperties},
    {"l", fixed(2), OperatorClass::PathConstruction, Operator::LineTo},
    {"m", fixed(2), OperatorClass::PathConstruction, Operator::MoveTo},
    {"Td", fixed(2), OperatorClass::TextPosition, Operator::MoveText},
    {"TD", fixed(2), OperatorClass::TextPosition, Operator::MoveTextSetLeading},
    {"Tf", fixed(2), OperatorClass::TextState, Operator::SetFont},
    // Three, four and six operands.
    {"\"", fixed(3), OperatorClass::TextShow, Operator::SpacingNextLineShow},
    {"RG", fixed(3), OperatorClass::Colour, Operator::StrokeRgb},
    {"rg", fixed(3), OperatorClass::Colour, Operator::FillRgb},
    {"K", fixed(4), OperatorClass::Colour, Operator::StrokeCmyk},
    {"k", fixed(4), OperatorClass::Colour, Operator::FillCmyk},
    {"re", fixed(4), OperatorClass::PathConstruction, Operator::Rectangle},
    {"v", fixed(4), OperatorClass::PathConstruction, Operator::CurveV},
    {"y", fixed(4), OperatorClass::PathConstruction, Operator::CurveY},
    {"c", fixed(6), OperatorClass::PathConstruction, Operator::Curve},
    {"cm", fixed(6), OperatorClass::Transform, Operator::ConcatMatrix},
    {"Tm", fixed(6), OperatorClass::TextPosition, Operator::TextMatrix},
    // Colour operators of variable arity.
    {"SC", kVariable, OperatorClass::Colour, Operator::StrokeColour},
    {"sc", kVariable, OperatorClass::Colour, Operator::FillColour},
    {"SCN", kVariable, OperatorClass::Colour, Operator::StrokeColourN},
    {"scn", kVariable, OperatorClass::Colour, Operator::FillColourN},
};

const ArityEntry* find_entry(std::string_view name) {
    // No name in the table is longer than three bytes, so longer tokens are turned away without a
    // search. A row with a longer name would never be found unless this limit were raised too.
    if (name.empty() || name.size() > 3) return nullptr;
    // The table sorted by name once, so that every operation of a long stream costs one binary search.
    static const std::vector<const ArityEntry*> sorted = [] {
        std::vector<const ArityEntry*> out;
        // The pointers stay valid because the table has static storage. The loop variable must be
        // a reference, or they would point to a temporary copy.
        for (const auto& entry : kArities)
            out.push_back(&entry);
        // This order, a plain byte comparison, must match the one given to lower_bound below, or
        // the binary search could miss names that are present.
        std::sort(out.begin(), out.end(), [](const ArityEntry* a, const ArityEntry* b) { return a->name < b->name; });
        return out;
    }();
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                                     [](const ArityEntry* e, std::string_view n) { return e->name < n; });
    // lower_bound gives the first name that is not smaller, which need not be equal: "X" lands on
    // "b", as upper-case letters sort before lower-case ones. The comparison turns such a
    // neighbour into "not found".
    return it != sorted.end() && (*it)->name == name ? *it : nullptr;
}

bool is_finite_number(const saprel::PdfObject& o) {
    if (o.as_integer()) return true;
    // A real can hold an infinity or a NaN, which an integer cannot, so only reals need this test.
    if (const auto r = o.as_real()) return std::isfinite(*r);
    return false;
}

bool all_finite_numbers(std::span<const saprel::PdfObject> operands) {
    for (const saprel::PdfObject& o : operands)
        if (!is_finite_number(o)) return false;
    // An empty list passes, which operators without operands, such as "T*", rely on.
    return true;
}

// A TJ array whose numbers are all finite (strings and other elements are the layout's concern).
bool tj_numbers_finite(const saprel::PdfObject& operand) {
    const saprel::Array* elements = operand.as_array();
    // The operand of the other text-show operators is not an array and has no numbers inside to
    // test, so it passes.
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
    // An unknown name gets a default-constructed arity, so callers need no null check.
    return entry != nullptr ? entry->arity : OperatorArity{};
}

OperatorInfo operator_info(std::string_view name) {
    const ArityEntry* entry = find_entry(name);
    return entry != nullptr ? OperatorInfo{entry->arity, entry->kind, entry->op} : OperatorInfo{};
}

bool is_text_show_operator(std::string_view name) {
    return operator_info(name).kind == OperatorClass::TextShow;
}

bool is_marking_operator(std::string_view name) {
    // "BI", which opens an inline image, has no row in the table and must be matched by name
    // before the lookup.
    if (name == "BI") return true;
    switch (operator_info(name).kind) {
    case OperatorClass::PathPaint:
        // "n" shares the class of the painting operators because it also ends a path, but it
        // paints nothing.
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
        // The order matters: first(size() - 1) and back() need at least one operand, so the form
        // check must refuse an empty list before they run. The operands before the last are
        // numbers, as in the two spacings of the double-quote operator, and the last is the text.
        return !is_well_formed_text_show(name, operands) ||
               !all_finite_numbers(operands.first(operands.size() - 1)) ||
               !tj_numbers_finite(operands.back());
    case OperatorClass::Transform:
    case OperatorClass::PathConstruction:
    case OperatorClass::TextPosition:
        // The count must match exactly, so surplus operands are ill formed as well: "m" with three
        // numbers is reported, and so is "T*" with one.
        return operands.size() != count || !all_finite_numbers(operands);
    case OperatorClass::TextState:
        // "Tf" is the one text state operator whose first operand is a name, the font, so the
        // all-numbers rule below would report every correct use of it.
        if (name == "Tf") {
            return operands.size() != 2 || !operands[0].as_name() || !is_finite_number(operands[1]);
        }
        return operands.size() != count || !all_finite_numbers(operands);
    case OperatorClass::GraphicsState:
        if (name == "gs") return operands.size() != 1 || !operands[0].as_name();
        // These four take a single number. The other operators of this class, such as "q", "cm"
        // excluded by its own class, "d" and "ri", fall through to false.
        if (name == "w" || name == "J" || name == "j" || name == "M")
            return operands.size() != 1 || !all_finite_numbers(operands);
        return false;
    case OperatorClass::XObject:
        // The operand has to be a name because "Do" looks its object up by name in the resources.
        return operands.size() != 1 || !operands[0].as_name();
    default:
        // False here means that the operands were not examined, not that they are right. Colour,
        // marked content and clipping operators end up in this branch, whatever operands they
        // carry.
        return false;
    }
}

} // namespace redaction_core::strict_lex
