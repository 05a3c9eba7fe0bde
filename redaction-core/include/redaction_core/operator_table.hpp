#pragma once
// The one table of content-stream operators (name, operand count, what the operator does), shared by the
// strict lexer, the text walk, the paint interpreter and the content rewriter, and the rule that decides
// when an operation's operands are ill-formed. A verifier may call these on its own: they depend on no
// walk, layout or rewriter.

#include "redaction_core/strict_lex.hpp"

#include "saprel/object.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace redaction_core::strict_lex {

enum class OperatorClass : std::uint8_t {
    Unrecognised,
    GraphicsState,    // q Q gs w J j M d ri i
    Transform,        // cm
    Colour,           // CS cs SC sc SCN scn G g RG rg K k
    PathConstruction, // m l c v y h re
    PathPaint,        // S s f F f* B B* b b* n
    Clip,             // W W*
    TextObject,       // BT ET
    TextState,        // Tc Tw Tz TL Tf Tr Ts
    TextPosition,     // Td TD Tm T*
    TextShow,         // Tj TJ ' "
    XObject,          // Do
    Shading,          // sh
    MarkedContent,    // MP DP BMC BDC EMC
    Compatibility,    // BX EX
};

// Each operator of the table, so that interpreters dispatch by one switch instead of comparing names.
enum class Operator : std::uint8_t {
    Unrecognised,
    CloseFillStroke, // b
    FillStroke, // B
    CloseEvenOddFillStroke, // b*
    EvenOddFillStroke, // B*
    BeginText, // BT
    BeginCompatibility, // BX
    EndMarkedContent, // EMC
    EndText, // ET
    EndCompatibility, // EX
    Fill, // f
    FillObsolete, // F
    EvenOddFill, // f*
    ClosePath, // h
    EndPath, // n
    Save, // q
    Restore, // Q
    CloseStroke, // s
    Stroke, // S
    NextLine, // T*
    Clip, // W
    EvenOddClip, // W*
    NextLineShow, // '
    BeginMarkedContent, // BMC
    StrokeColourSpace, // CS
    FillColourSpace, // cs
    PaintXObject, // Do
    StrokeGray, // G
    FillGray, // g
    SetExtGState, // gs
    Flatness, // i
    LineJoin, // j
    LineCap, // J
    MiterLimit, // M
    MarkPoint, // MP
    RenderingIntent, // ri
    PaintShading, // sh
    CharSpacing, // Tc
    ShowText, // Tj
    ShowTextArray, // TJ
    Leading, // TL
    RenderMode, // Tr
    Rise, // Ts
    WordSpacing, // Tw
    HorizontalScale, // Tz
    LineWidth, // w
    BeginMarkedContentProperties, // BDC
    Dash, // d
    MarkPointProperties, // DP
    LineTo, // l
    MoveTo, // m
    MoveText, // Td
    MoveTextSetLeading, // TD
    SetFont, // Tf
    SpacingNextLineShow, // "
    StrokeRgb, // RG
    FillRgb, // rg
    StrokeCmyk, // K
    FillCmyk, // k
    Rectangle, // re
    CurveV, // v
    CurveY, // y
    Curve, // c
    ConcatMatrix, // cm
    TextMatrix, // Tm
    StrokeColour, // SC
    FillColour, // sc
    StrokeColourN, // SCN
    FillColourN, // scn
};

struct OperatorInfo {
    OperatorArity arity;
    OperatorClass kind = OperatorClass::Unrecognised;
    Operator op = Operator::Unrecognised;
};

// The table entry of an operator (compared byte for byte, case-sensitively); Unrecognised for every other
// name, the inline-image and Type 3 glyph operators included.
OperatorInfo operator_info(std::string_view name);

// Tj, TJ, ' and ".
bool is_text_show_operator(std::string_view name);

// An operation that puts marks on the page: a path painting operator other than n, a text show, sh, Do,
// or an inline image (BI).
bool is_marking_operator(std::string_view name);

// True when the operation changes where later text or paint lands (the CTM, the text matrices or text
// state, path geometry, the line width, caps, joins or miter limit, the graphics-state dictionary) or
// shows text, and its operands are not exactly what its arity asks for: that many operands, each a finite
// Integer or Real (Tf: a name then a number; gs: a name; Do: a name; Tj, ' and ": a string last; TJ: an
// array whose numbers are all finite). Renderers disagree on such operations (one takes the last
// operands, another skips the operation), so nothing drawn after one can be placed with certainty.
bool has_ill_formed_operands(std::string_view name, std::span<const saprel::PdfObject> operands);

} // namespace redaction_core::strict_lex
