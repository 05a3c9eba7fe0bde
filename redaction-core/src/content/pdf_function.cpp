/*
 * Parses PDF functions (sampled, exponential, stitching and calculator) into shared, constant
 * objects and evaluates them. parse reads the common /Domain and /Range, hands over to the reader
 * for the type and then records an upper bound for the steps of one evaluation; stitching calls
 * parse again for its parts, and one ParseBudget covers the whole tree. Calculator programs are
 * compiled to a flat list of instructions that run on a small stack machine. Evaluation goes
 * through evaluate_clipped at every level, which clips inputs and outputs, and failures come back
 * as a null pointer or an empty optional.
 */
#include "redaction_core/content/pdf_function.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <utility>
#include <variant>

#include "saprel/char_class.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::content {

// --- the calculator ----------------------------------------------------------------------------------

// The instruction types are named outside the anonymous namespace: a parsed function holds its program,
// and a class may not have a member whose type only this file can name once files are compiled as one.
namespace pdf_function_detail {

// clang-format off
enum class CalcOp : std::uint8_t {
    Push,        // push `value`
    JumpIfFalse, // pop a boolean; when false continue at `target`
    Jump,        // continue at `target`
    Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg, Round, Sin, Sqrt,
    Sub, Truncate, And, Bitshift, Eq, Ge, Gt, Le, Lt, Ne, Not, Or, Xor, Copy, Dup, Exch, Index, Pop, Roll,
};
// clang-format on

// A calculator value: an integer (32 bits, as PostScript's), a real or a boolean.
using CalcValue = std::variant<std::int32_t, double, bool>;

// `value` matters to Push alone and `target` to the two jumps alone. A target is an index into the
// program and may equal its size, which ends the run.
struct CalcInstruction {
    CalcOp op = CalcOp::Push;
    CalcValue value{};
    std::size_t target = 0;
};

} // namespace pdf_function_detail

namespace {

using pdf_function_detail::CalcInstruction;
using pdf_function_detail::CalcOp;
using pdf_function_detail::CalcValue;

// Longest number array read from a function dictionary (/Encode of a stitching function is the longest).
constexpr std::size_t kMaxNumberArray = 2 * kMaxFunctionCount;

// clang-format off
constexpr std::pair<std::string_view, CalcOp> kCalcOperators[] = {
    {"abs", CalcOp::Abs},         {"add", CalcOp::Add},     {"atan", CalcOp::Atan},   {"ceiling", CalcOp::Ceiling},
    {"cos", CalcOp::Cos},         {"cvi", CalcOp::Cvi},     {"cvr", CalcOp::Cvr},     {"div", CalcOp::Div},
    {"exp", CalcOp::Exp},         {"floor", CalcOp::Floor}, {"idiv", CalcOp::Idiv},   {"ln", CalcOp::Ln},
    {"log", CalcOp::Log},         {"mod", CalcOp::Mod},     {"mul", CalcOp::Mul},     {"neg", CalcOp::Neg},
    {"round", CalcOp::Round},     {"sin", CalcOp::Sin},     {"sqrt", CalcOp::Sqrt},   {"sub", CalcOp::Sub},
    {"truncate", CalcOp::Truncate}, {"and", CalcOp::And},   {"bitshift", CalcOp::Bitshift}, {"eq", CalcOp::Eq},
    {"ge", CalcOp::Ge},           {"gt", CalcOp::Gt},       {"le", CalcOp::Le},       {"lt", CalcOp::Lt},
    {"ne", CalcOp::Ne},           {"not", CalcOp::Not},     {"or", CalcOp::Or},       {"xor", CalcOp::Xor},
    {"copy", CalcOp::Copy},       {"dup", CalcOp::Dup},     {"exch", CalcOp::Exch},   {"index", CalcOp::Index},
    {"pop", CalcOp::Pop},         {"roll", CalcOp::Roll},
};
// clang-format on

// Splits a calculator program into tokens: "{", "}", and runs of regular characters; comments are skipped.
class CalcLexer {
public:
    // Keeps a view, so the text must outlive the lexer and the tokens it returns.
    explicit CalcLexer(std::string_view text) : text_(text) {}

    // The next token; empty at the end. `bad` is set on a delimiter the calculator does not know.
    std::string_view next() {
        // A comment may be followed by more white space or another comment, so skipping repeats
        // until neither is found.
        for (;;) {
            while (pos_ < text_.size() && saprel::is_pdf_white_space(byte(pos_)))
                ++pos_;
            if (pos_ < text_.size() && text_[pos_] == '%') {
                while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r')
                    ++pos_;
                continue;
            }
            break;
        }
        if (pos_ >= text_.size()) return {};
        const std::size_t start = pos_;
        // Braces are tokens by themselves even without white space around them: `{dup}` gives `{`,
        // `dup` and `}`. This test must come before the next one, because PDF counts braces among
        // its delimiters.
        if (text_[pos_] == '{' || text_[pos_] == '}') return text_.substr(pos_++, 1);
        if (saprel::is_pdf_delimiter(byte(pos_))) {
            bad = true;
            return {};
        }
        while (pos_ < text_.size() && saprel::is_pdf_regular(byte(pos_)))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    // Tells an empty token caused by an unknown delimiter from the one at the end of the text.
    bool bad = false;

private:
    // Plain char may be signed, so bytes from 0x80 up are converted before they are classified.
    std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(text_[at]); }
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A number token: an optional sign, digits and at most one point (an integer when it has no point).
std::optional<CalcValue> calc_number(std::string_view token) {
    // The sign is split off and applied at the end, since std::from_chars does not accept a
    // leading plus.
    std::string_view body = token;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // Allows `5.` and `.5`, but refuses exponents such as `1e5`, radix numbers and a second sign.
    if (body.empty() || body.find_first_not_of("0123456789.") != std::string_view::npos ||
        std::ranges::count(body, '.') > 1 || body == ".") {
        return std::nullopt;
    }
    const bool negative = token.front() == '-';
    if (body.find('.') == std::string_view::npos) {
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
        if (ec == std::errc() && end == body.data() + body.size()) {
            v = negative ? -v : v;
            // Checked after the sign is applied, so -2147483648 stays an integer while 2147483648
            // goes on to be read as a real.
            if (v >= std::numeric_limits<std::int32_t>::min() &&
                v <= std::numeric_limits<std::int32_t>::max())
                return CalcValue(static_cast<std::int32_t>(v));
        }
        // An integer too large for 32 bits reads as a real, as in PostScript.
    }
    double d = 0.0;
    const auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::fixed);
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(d)) return std::nullopt;
    return CalcValue(negative ? -d : d);
}

// Compiles a program into instructions whose jumps all lead forward, so running it takes at most one
// step per instruction.
class CalcCompiler {
public:
    CalcCompiler(std::string_view text, std::size_t limit) : lexer_(text), limit_(limit) {}

    // The text must be exactly one procedure in braces. The code is moved out, so a compiler
    // object serves for one call.
    std::optional<std::vector<CalcInstruction>> compile() {
        if (lexer_.next() != "{" || !procedure(0)) return std::nullopt;
        // An unknown delimiter also yields an empty token, so `bad` has to be checked to tell it
        // from a proper end.
        if (!lexer_.next().empty() || lexer_.bad) return std::nullopt;
        return std::move(code_);
    }

private:
    // Fails at the limit, which parse_calculator sets to the instructions still left for the whole
    // parse.
    bool emit(CalcInstruction instruction) {
        if (code_.size() >= limit_) return false;
        code_.push_back(instruction);
        return true;
    }

    // The body of a procedure whose "{" was read, through its "}". `depth` counts the enclosing ones.
    bool procedure(std::size_t depth) {
        // Nested procedures are read by recursion, so this bounds the depth of the C++ stack as
        // well.
        if (depth >= kMaxCalculatorNesting) return false;
        for (;;) {
            const std::string_view token = lexer_.next();
            // The text ended, or an unknown delimiter came up, before the closing brace.
            if (token.empty()) return false;
            if (token == "}") return true;
            if (token == "{") {
                if (!conditional(depth)) return false;
                continue;
            }
            if (token == "true" || token == "false") {
                if (!emit({CalcOp::Push, CalcValue(token == "true"), 0})) return false;
                continue;
            }
            if (const std::optional<CalcValue> number = calc_number(token)) {
                if (!emit({CalcOp::Push, *number, 0})) return false;
                continue;
            }
            // `if` and `ifelse` are missing from the table on purpose of the grammar: conditional
            // consumes them after their procedures, so a stray one fails here like an unknown
            // name.
            const auto* known =
                std::ranges::find(kCalcOperators, token, &std::pair<std::string_view, CalcOp>::first);
            if (known == std::end(kCalcOperators) || !emit({known->second, {}, 0})) return false;
        }
    }

    // "{ a } if" or "{ a } { b } ifelse", the first "{" read.
    bool conditional(std::size_t depth) {
        // Jumps are emitted before their targets are known and filled in later. `{ { 1 } { 2 }
        // ifelse }` becomes 0: JumpIfFalse to 3, 1: push 1, 2: Jump to 4, 3: push 2, where 4 is
        // the end.
        const std::size_t test = code_.size();
        if (!emit({CalcOp::JumpIfFalse, {}, 0}) || !procedure(depth + 1)) return false;
        const std::string_view after = lexer_.next();
        if (after == "if") {
            code_[test].target = code_.size();
            return true;
        }
        if (after != "{") return false;
        const std::size_t skip = code_.size();
        if (!emit({CalcOp::Jump, {}, 0})) return false;
        // Set after the Jump is emitted, so a false test lands on the second procedure and not on
        // the Jump that skips it.
        code_[test].target = code_.size();
        if (!procedure(depth + 1) || lexer_.next() != "ifelse") return false;
        code_[skip].target = code_.size();
        return true;
    }

    CalcLexer lexer_;
    std::size_t limit_; // most instructions
    std::vector<CalcInstruction> code_;
};

// Integers and reals both read as a double; a boolean has no number, which is how the arithmetic
// operators come to refuse it.
std::optional<double> number_of(const CalcValue& v) {
    if (const auto* i = std::get_if<std::int32_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

// A real result, or none when it is not finite.
std::optional<CalcValue> real(double v) {
    return std::isfinite(v) ? std::optional<CalcValue>(v) : std::nullopt;
}

// An integer result, or none when it leaves 32 bits.
std::optional<CalcValue> integer(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return CalcValue(static_cast<std::int32_t>(v));
}

// PostScript's sin and cos take their angle in degrees.
double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

// Runs the operators of one or two operands; none on a type error or an undefined result.
std::optional<CalcValue> unary(CalcOp op, const CalcValue& a) {
    const auto* ai = std::get_if<std::int32_t>(&a);
    const auto* ab = std::get_if<bool>(&a);
    const std::optional<double> x = number_of(a);
    switch (op) {
    // Handled before the number check below, because `not` is the one operator here that accepts a
    // boolean. On an integer it inverts the bits.
    case CalcOp::Not:
        if (ab) return CalcValue(!*ab);
        if (ai) return CalcValue(static_cast<std::int32_t>(~*ai));
        return std::nullopt;
    default:
        break;
    }
    if (!x) return std::nullopt;
    switch (op) {
    case CalcOp::Abs:
        // Widened to 64 bits because the absolute value of -2147483648 does not fit in 32; integer
        // then turns that result into none. Neg has the same case.
        return ai ? integer(std::abs(static_cast<std::int64_t>(*ai))) : real(std::fabs(*x));
    case CalcOp::Neg:
        return ai ? integer(-static_cast<std::int64_t>(*ai)) : real(-*x);
    case CalcOp::Ceiling:
        return ai ? a : real(std::ceil(*x));
    case CalcOp::Floor:
        return ai ? a : real(std::floor(*x));
    case CalcOp::Round:
        // Halves go up, as in PostScript: -6.5 gives -6, where std::round would give -7.
        return ai ? a : real(std::floor(*x + 0.5));
    case CalcOp::Truncate:
        return ai ? a : real(std::trunc(*x));
    case CalcOp::Cvi:
        // The range is tested before the conversion, as converting a double outside the range of
        // the integer type is undefined in C++.
        if (std::trunc(*x) < std::numeric_limits<std::int32_t>::min() ||
            std::trunc(*x) > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return CalcValue(static_cast<std::int32_t>(std::trunc(*x)));
    case CalcOp::Cvr:
        return real(*x);
    case CalcOp::Cos:
        return real(std::cos(radians(*x)));
    case CalcOp::Sin:
        return real(std::sin(radians(*x)));
    case CalcOp::Sqrt:
        return *x >= 0.0 ? real(std::sqrt(*x)) : std::nullopt;
    case CalcOp::Ln:
        return *x > 0.0 ? real(std::log(*x)) : std::nullopt;
    case CalcOp::Log:
        return *x > 0.0 ? real(std::log10(*x)) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// `a` is the operand that lay deeper on the stack and `b` the one on top, so `7 2 sub` computes 7
// - 2.
std::optional<CalcValue> binary(CalcOp op, const CalcValue& a, const CalcValue& b) {
    const auto* ai = std::get_if<std::int32_t>(&a);
    const auto* bi = std::get_if<std::int32_t>(&b);
    const auto* ab = std::get_if<bool>(&a);
    const auto* bb = std::get_if<bool>(&b);
    const bool ints = ai && bi;
    switch (op) {
    case CalcOp::And:
    case CalcOp::Or:
    case CalcOp::Xor:
        if (ab && bb) {
            return CalcValue(op == CalcOp::And  ? (*ab && *bb)
                             : op == CalcOp::Or ? (*ab || *bb)
                                                : (*ab != *bb));
        }
        if (!ints) return std::nullopt;
        return CalcValue(static_cast<std::int32_t>(op == CalcOp::And  ? (*ai & *bi)
                                                   : op == CalcOp::Or ? (*ai | *bi)
                                                                      : (*ai ^ *bi)));
    case CalcOp::Eq:
    case CalcOp::Ne:
        if (ab || bb) {
            // Comparing a boolean with a number is a type error, not merely unequal.
            if (!(ab && bb)) return std::nullopt;
            return CalcValue((*ab == *bb) == (op == CalcOp::Eq));
        }
        // Neither operand is a boolean here, so both have a number. An integer and a real compare
        // by value, so 1 equals 1.0; comparing the outcome with `op == Eq` inverts it for Ne.
        return CalcValue((*number_of(a) == *number_of(b)) == (op == CalcOp::Eq));
    default:
        break;
    }
    const std::optional<double> x = number_of(a);
    const std::optional<double> y = number_of(b);
    if (!x || !y) return std::nullopt;
    switch (op) {
    case CalcOp::Add:
        // Sums, differences and products of two 32-bit integers fit in 64 bits, so the overflow is
        // detected by integer afterwards instead of happening here.
        return ints ? integer(std::int64_t{*ai} + *bi) : real(*x + *y);
    case CalcOp::Sub:
        return ints ? integer(std::int64_t{*ai} - *bi) : real(*x - *y);
    case CalcOp::Mul:
        return ints ? integer(std::int64_t{*ai} * *bi) : real(*x * *y);
    case CalcOp::Div:
        // The result is a real even for two integers: `7 2 div` gives 3.5.
        return *y != 0.0 ? real(*x / *y) : std::nullopt;
    case CalcOp::Idiv:
        if (!ints || *bi == 0) return std::nullopt;
        // In 64 bits -2147483648 / -1 is well defined and is then refused as too large. Division
        // truncates toward zero, so -7 and 2 give -3, and the remainder below takes the sign of
        // the dividend.
        return integer(std::int64_t{*ai} / *bi);
    case CalcOp::Mod:
        if (!ints || *bi == 0) return std::nullopt;
        return integer(std::int64_t{*ai} % *bi);
    case CalcOp::Bitshift:
        if (!ints) return std::nullopt;
        // C++ leaves shifts by 32 or more bits undefined for a 32-bit value; here they give zero.
        if (*bi >= 32 || *bi <= -32) return CalcValue(std::int32_t{0});
        // Shifting the unsigned pattern fills with zeros on both sides: -1 shifted by -28 gives
        // 15.
        return CalcValue(static_cast<std::int32_t>(*bi >= 0 ? static_cast<std::uint32_t>(*ai) << *bi
                                                            : static_cast<std::uint32_t>(*ai) >> -*bi));
    case CalcOp::Atan: {
        if (*x == 0.0 && *y == 0.0) return std::nullopt;
        // atan2 gives -180 to 180 degrees and negative angles are moved up by a full turn: -1 over
        // 1 is -45, which becomes 315.
        double angle = std::atan2(*x, *y) * 180.0 / std::numbers::pi;
        if (angle < 0.0) angle += 360.0;
        return real(angle);
    }
    case CalcOp::Exp: {
        // These are the cases without a finite real result: a fractional power of a negative base,
        // and a negative power of zero.
        if ((*x < 0.0 && std::trunc(*y) != *y) || (*x == 0.0 && *y < 0.0)) return std::nullopt;
        return real(std::pow(*x, *y));
    }
    case CalcOp::Ge:
        return CalcValue(*x >= *y);
    case CalcOp::Gt:
        return CalcValue(*x > *y);
    case CalcOp::Le:
        return CalcValue(*x <= *y);
    case CalcOp::Lt:
        return CalcValue(*x < *y);
    default:
        return std::nullopt;
    }
}

// Decides how many operands run_calculator pops. A new operator of two operands must be listed
// here as well as handled in binary, or it is passed to unary with one operand and fails.
bool is_binary(CalcOp op) {
    switch (op) {
    case CalcOp::Add:
    case CalcOp::Sub:
    case CalcOp::Mul:
    case CalcOp::Div:
    case CalcOp::Idiv:
    case CalcOp::Mod:
    case CalcOp::Atan:
    case CalcOp::Exp:
    case CalcOp::And:
    case CalcOp::Or:
    case CalcOp::Xor:
    case CalcOp::Bitshift:
    case CalcOp::Eq:
    case CalcOp::Ne:
    case CalcOp::Ge:
    case CalcOp::Gt:
    case CalcOp::Le:
    case CalcOp::Lt:
        return true;
    default:
        return false;
    }
}

// A count operand of copy, index and roll: a non-negative integer.
std::optional<std::size_t> count_of(const CalcValue& v) {
    const auto* i = std::get_if<std::int32_t>(&v);
    // A real is refused even when its value is whole.
    if (i == nullptr || *i < 0) return std::nullopt;
    return static_cast<std::size_t>(*i);
}

// Runs the program over a stack holding the inputs; the stack afterwards, or none on an error.
std::optional<std::vector<CalcValue>> run_calculator(std::span<const CalcInstruction> code,
                                                     std::vector<CalcValue> stack) {
    auto pop = [&stack]() -> std::optional<CalcValue> {
        if (stack.empty()) return std::nullopt;
        CalcValue v = stack.back();
        stack.pop_back();
        return v;
    };
    std::size_t pc = 0;
    while (pc < code.size()) {
        // `pc` moves on before the instruction runs, so a jump just overwrites it. As the compiler
        // makes targets that lead forward, the loop ends.
        const CalcInstruction& in = code[pc++];
        switch (in.op) {
        case CalcOp::Push:
            stack.push_back(in.value);
            break;
        case CalcOp::Jump:
            pc = in.target;
            break;
        case CalcOp::JumpIfFalse: {
            const std::optional<CalcValue> test = pop();
            const bool* b = test ? std::get_if<bool>(&*test) : nullptr;
            // The test must be a boolean; an empty stack or a number ends the run without a
            // result.
            if (b == nullptr) return std::nullopt;
            if (!*b) pc = in.target;
            break;
        }
        case CalcOp::Dup:
            if (stack.empty()) return std::nullopt;
            stack.push_back(stack.back());
            break;
        case CalcOp::Pop:
            if (!pop()) return std::nullopt;
            break;
        case CalcOp::Exch:
            if (stack.size() < 2) return std::nullopt;
            std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
            break;
        case CalcOp::Copy: {
            // The count itself is popped first, so the checks that follow concern the values
            // beneath it.
            const std::optional<CalcValue> n_value = pop();
            const std::optional<std::size_t> n = n_value ? count_of(*n_value) : std::nullopt;
            // The final size is checked before copying, so one large count can't first fill the
            // stack far beyond its limit.
            if (!n || *n > stack.size() || stack.size() + *n > kMaxCalculatorStack) return std::nullopt;
            const std::size_t from = stack.size() - *n;
            for (std::size_t i = 0; i < *n; ++i)
                stack.push_back(stack[from + i]);
            break;
        }
        case CalcOp::Index: {
            const std::optional<CalcValue> n_value = pop();
            const std::optional<std::size_t> n = n_value ? count_of(*n_value) : std::nullopt;
            if (!n || *n >= stack.size()) return std::nullopt;
            // Index 0 is the top value, which makes `0 index` the same as `dup`.
            stack.push_back(stack[stack.size() - 1 - *n]);
            break;
        }
        case CalcOp::Roll: {
            // The amount j is on top and the number of values n below it, so they are popped in
            // this order.
            const std::optional<CalcValue> j_value = pop();
            const std::optional<CalcValue> n_value = pop();
            const auto* j = j_value ? std::get_if<std::int32_t>(&*j_value) : nullptr;
            const std::optional<std::size_t> n = n_value ? count_of(*n_value) : std::nullopt;
            if (j == nullptr || !n || *n > stack.size()) return std::nullopt;
            // Rolling no values does nothing, and the remainder by n below would divide by zero.
            if (*n > 0) {
                // The shift is brought into 0 to n - 1, negative amounts included. For a b c with
                // n = 3, j = 1 shifts by 1 and gives c a b; j = -1 shifts by 2 and gives b c a.
                const auto first = stack.end() - static_cast<std::ptrdiff_t>(*n);
                // Rolling by j moves the top j elements down: a right rotation.
                const std::int64_t shift =
                    ((std::int64_t{*j} % static_cast<std::int64_t>(*n)) + static_cast<std::int64_t>(*n)) %
                    static_cast<std::int64_t>(*n);
                std::rotate(first, stack.end() - shift, stack.end());
            }
            break;
        }
        default: {
            std::optional<CalcValue> result;
            if (is_binary(in.op)) {
                // The second operand is on top, so `b` is popped before `a`.
                const std::optional<CalcValue> b = pop();
                const std::optional<CalcValue> a = pop();
                if (!a || !b) return std::nullopt;
                result = binary(in.op, *a, *b);
            } else {
                const std::optional<CalcValue> a = pop();
                if (!a) return std::nullopt;
                result = unary(in.op, *a);
            }
            if (!result) return std::nullopt;
            stack.push_back(*result);
            break;
        }
        }
        // Checked after each instruction; a single push can exceed the limit by one value at most
        // before this stops the run.
        if (stack.size() > kMaxCalculatorStack) return std::nullopt;
    }
    return stack;
}

// Maps x from x0..x1 onto y0..y1 without clipping. An interval of zero width gives y0 instead of
// dividing by zero.
double interpolate(double x, double x0, double x1, double y0, double y1) {
    return x1 == x0 ? y0 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

} // namespace

// --- the parsed function ----------------------------------------------------------------------------------

struct PdfFunction {
    enum class Type : std::uint8_t { Sampled, Exponential, Stitching, Calculator };
    Type type = Type::Exponential;
    std::vector<double> domain; // 2 per input
    std::vector<double> range;  // 2 per output; empty when the function has none
    // Taken from /Range for sampled and calculator functions, from the length of C0 for
    // exponential ones, and from the first part for stitching ones.
    std::size_t outputs = 0;
    // Sampled: the table's size per input, bits per sample, /Encode, /Decode and the sample bytes.
    std::vector<std::size_t> size;
    unsigned bits = 0;
    std::vector<double> encode;
    std::vector<double> decode;
    // Packed without padding between samples or rows, highest bit first; sample_at relies on this.
    std::vector<std::uint8_t> samples;
    // Exponential.
    std::vector<double> c0;
    std::vector<double> c1;
    double exponent = 1.0;
    // Stitching: the functions, /Bounds and (above) /Encode.
    std::vector<std::shared_ptr<const PdfFunction>> functions;
    // One entry fewer than `functions`: the outer ends of the first and last interval come from
    // `domain`.
    std::vector<double> bounds;
    // Calculator.
    std::vector<pdf_function_detail::CalcInstruction> program;
    // The most steps one evaluation takes.
    std::uint64_t cost = 1;
};

namespace {

// What one parse may still read, over all the functions it nests.
struct ParseBudget {
    // Passed by reference through the recursion and counted down without being refilled, so the
    // limits hold for the tree as a whole and not for each function.
    std::size_t functions = kMaxFunctionCount;
    std::uint64_t sample_values = kMaxSampleValues;
    std::uint64_t calculator_bytes = kMaxCalculatorBytes;
    std::size_t instructions = kMaxCalculatorInstructions;
};

// The entry as an array of finite numbers (absent: none; present but unreadable: `bad` is set).
std::optional<std::vector<double>> numbers(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                           std::string_view key, bool& bad) {
    // Absence does not set `bad`, which lets callers use a default for a missing entry and still
    // refuse a malformed one.
    if (!dict.contains(key)) return std::nullopt;
    const saprel::Array* array = saprel::dict_get_array(doc, dict, key);
    // The length is checked before memory is reserved for it.
    if (array == nullptr || array->size() > kMaxNumberArray) {
        bad = true;
        return std::nullopt;
    }
    std::vector<double> out;
    out.reserve(array->size());
    for (const saprel::PdfObject& element : *array) {
        const std::optional<double> v = saprel::dict_get_number(doc, &element);
        // A single unreadable or infinite element voids the whole array, since skipping it would
        // shift the pairs after it.
        if (!v || !std::isfinite(*v)) {
            bad = true;
            return std::nullopt;
        }
        out.push_back(*v);
    }
    return out;
}

// Pairs of [low high] with low <= high.
bool ordered_pairs(const std::vector<double>& v) {
    // An odd count leaves a value without a partner, and the loop below would read past the end.
    if (v.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < v.size(); i += 2)
        if (v[i] > v[i + 1]) return false;
    return true;
}

std::shared_ptr<const PdfFunction> parse(const saprel::PdfDocument& doc, const saprel::PdfObject& object,
                                         unsigned depth, ParseBudget& budget);

bool parse_sampled(const saprel::PdfDocument& doc, const saprel::Stream* stream, PdfFunction& f,
                   ParseBudget& budget) {
    const std::size_t m = f.domain.size() / 2;
    // The number of outputs follows from /Range, so a table without one can't be read. The inputs
    // are limited because evaluation visits 2^m corners.
    if (stream == nullptr || f.range.empty() || m > kMaxSampledInputs) return false;
    bool bad = false;
    const std::optional<std::vector<double>> size = numbers(doc, stream->dict, "Size", bad);
    const std::optional<std::int64_t> bits = saprel::dict_get_integer(doc, stream->dict, "BitsPerSample");
    if (!size || size->size() != m || !bits) return false;
    constexpr std::int64_t kBits[] = {1, 2, 4, 8, 12, 16, 24, 32};
    // No width exceeds 32 bits, so a sample fits the 32-bit value sample_at returns.
    if (std::ranges::find(kBits, *bits) == std::end(kBits)) return false;
    f.bits = static_cast<unsigned>(*bits);
    std::uint64_t values = f.outputs;
    for (double s : *size) {
        // Sizes must be whole and at least 1, and are compared with the budget while still
        // doubles, before the conversion to an integer.
        if (s < 1.0 || s != std::trunc(s) || s > static_cast<double>(budget.sample_values)) return false;
        f.size.push_back(static_cast<std::size_t>(s));
        values *= f.size.back();
        // Tested after each factor, so the product is refused as soon as it passes the budget and
        // not after all dimensions are multiplied.
        if (values > budget.sample_values) return false;
    }
    budget.sample_values -= values;
    const std::optional<double> order = saprel::dict_get_number(doc, stream->dict, "Order");
    // Both permitted orders are accepted, and evaluate_sampled interpolates linearly for either.
    // An /Order that is present but not a number is refused.
    if (stream->dict.contains("Order") && order != std::optional<double>(1.0) &&
        order != std::optional<double>(3.0))
        return false;
    const std::optional<std::vector<double>> encode = numbers(doc, stream->dict, "Encode", bad);
    const std::optional<std::vector<double>> decode = numbers(doc, stream->dict, "Decode", bad);
    if (bad || (encode && encode->size() != 2 * m) || (decode && decode->size() != 2 * f.outputs))
        return false;
    if (encode) {
        f.encode = *encode;
    } else {
        // The default maps each input's domain onto the full table: a size of 4 gives the pair 0
        // and 3.
        for (std::size_t s : f.size) {
            f.encode.push_back(0.0);
            f.encode.push_back(static_cast<double>(s - 1));
        }
    }
    f.decode = decode ? *decode : f.range;
    // The total number of bits is rounded up to bytes: 3 values of 4 bits are 12 bits, and (12 +
    // 7) / 8 gives 2.
    const std::uint64_t bytes = (values * f.bits + 7) / 8;
    saprel::DecodedStream data = saprel::decode_stream_bounded(doc, *stream, bytes);
    // Truncated is accepted because decoding is limited to the table's own length, and a longer
    // stream stops there. The size test ensures that the bytes needed did arrive.
    if (data.bytes.size() < bytes ||
        (data.status != saprel::DecodeStatus::Complete && data.status != saprel::DecodeStatus::Truncated))
        return false;
    f.samples.assign(data.bytes.begin(), data.bytes.begin() + static_cast<std::ptrdiff_t>(bytes));
    return true;
}

bool parse_exponential(const saprel::PdfDocument& doc, const saprel::Dictionary& dict, PdfFunction& f) {
    if (f.domain.size() != 2) return false;
    bool bad = false;
    const std::optional<std::vector<double>> c0 = numbers(doc, dict, "C0", bad);
    const std::optional<std::vector<double>> c1 = numbers(doc, dict, "C1", bad);
    const std::optional<double> n = saprel::dict_get_number(doc, dict, "N");
    if (bad || !n || !std::isfinite(*n)) return false;
    // A missing C0 or C1 defaults to one output running from 0 to 1. If the other is present with
    // a different length, the size test below refuses the pair.
    f.c0 = c0 ? *c0 : std::vector<double>{0.0};
    f.c1 = c1 ? *c1 : std::vector<double>{1.0};
    f.exponent = *n;
    if (f.c0.size() != f.c1.size() || f.c0.empty() || f.c0.size() > kMaxFunctionOutputs) return false;
    // When there is a /Range it must have one pair per output, because evaluate_clipped indexes it
    // by output.
    if (!f.range.empty() && f.range.size() != 2 * f.c0.size()) return false;
    // An input the exponent leaves undefined (a negative one for a fractional exponent, zero for a
    // negative one) gives a result that is not finite, and so no answer.
    f.outputs = f.c0.size();
    return true;
}

bool parse_stitching(const saprel::PdfDocument& doc, const saprel::Dictionary& dict, PdfFunction& f,
                     unsigned depth, ParseBudget& budget) {
    if (f.domain.size() != 2) return false;
    const saprel::Array* functions = saprel::dict_get_array(doc, dict, "Functions");
    if (functions == nullptr || functions->empty() || functions->size() > kMaxFunctionCount) return false;
    const std::size_t k = functions->size();
    bool bad = false;
    const std::optional<std::vector<double>> bounds = numbers(doc, dict, "Bounds", bad);
    const std::optional<std::vector<double>> encode = numbers(doc, dict, "Encode", bad);
    // The k parts need k - 1 bounds between them and one encode pair each: 3 functions take 2
    // bounds and 6 encode values.
    if (bad || !bounds || !encode || bounds->size() != k - 1 || encode->size() != 2 * k) return false;
    double previous = f.domain[0];
    for (double b : *bounds) {
        // Bounds may not decrease or leave the domain, but equal ones pass and make an interval of
        // zero width, which interpolate copes with.
        if (b < previous || b > f.domain[1]) return false;
        previous = b;
    }
    f.bounds = *bounds;
    f.encode = *encode;
    for (const saprel::PdfObject& element : *functions) {
        // Each part is parsed at a greater depth and from the same budget, so nesting is limited
        // in depth as well as in total.
        std::shared_ptr<const PdfFunction> sub = parse(doc, element, depth + 1, budget);
        if (!sub || sub->domain.size() != 2) return false;
        // Parts must agree on the number of outputs, since which one runs depends on the input
        // while the caller is told one number.
        if (!f.functions.empty() && sub->outputs != f.functions.front()->outputs) return false;
        f.functions.push_back(std::move(sub));
    }
    f.outputs = f.functions.front()->outputs;
    // parse set `outputs` from /Range before this call; the line above replaced it, so the two are
    // compared here.
    return f.range.empty() || f.range.size() == 2 * f.outputs;
}

bool parse_calculator(const saprel::PdfDocument& doc, const saprel::Stream* stream, PdfFunction& f,
                      ParseBudget& budget) {
    if (stream == nullptr || f.range.empty()) return false;
    const saprel::DecodedStream data = saprel::decode_stream_bounded(doc, *stream, budget.calculator_bytes);
    // Unlike a sampled table, a program has no known length to check against, so one cut off by
    // the limit is refused.
    if (data.status != saprel::DecodeStatus::Complete) return false;
    budget.calculator_bytes -= std::min<std::uint64_t>(budget.calculator_bytes, data.bytes.size());
    // The compiler reads `data` through a view, but the instructions hold plain values, so the
    // decoded bytes need not be kept.
    std::optional<std::vector<CalcInstruction>> program =
        CalcCompiler(std::string_view(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()),
                     budget.instructions)
            .compile();
    if (!program) return false;
    // Can't wrap below zero, because the compiler stops at this same number.
    budget.instructions -= program->size();
    f.program = std::move(*program);
    return true;
}

std::shared_ptr<const PdfFunction> parse(const saprel::PdfDocument& doc, const saprel::PdfObject& object,
                                         unsigned depth, ParseBudget& budget) {
    // The depth limit also ends a function that refers to itself through its /Functions.
    if (depth >= kMaxFunctionDepth || budget.functions == 0) return nullptr;
    // Counted per call, so a function referenced from two places is parsed and counted twice.
    --budget.functions;
    const saprel::PdfObject* resolved = saprel::resolve_reference(doc, object);
    if (resolved == nullptr) return nullptr;
    // Only sampled and calculator functions need stream data; they receive this pointer and fail
    // when it is null, while the others use the dictionary of either form.
    const saprel::Stream* stream = resolved->as_stream();
    const saprel::Dictionary* dict = stream != nullptr ? &stream->dict : resolved->as_dictionary();
    if (dict == nullptr) return nullptr;
    auto f = std::make_shared<PdfFunction>();
    bool bad = false;
    const std::optional<std::vector<double>> domain = numbers(doc, *dict, "Domain", bad);
    const std::optional<std::vector<double>> range = numbers(doc, *dict, "Range", bad);
    // Ordered pairs matter beyond tidiness: std::clamp requires its lower limit not to exceed the
    // upper one, and evaluate_clipped passes these pairs to it.
    if (bad || !domain || domain->empty() || !ordered_pairs(*domain) ||
        domain->size() > 2 * kMaxFunctionInputs)
        return nullptr;
    if (range && (range->empty() || !ordered_pairs(*range) || range->size() > 2 * kMaxFunctionOutputs))
        return nullptr;
    f->domain = *domain;
    if (range) {
        f->range = *range;
        f->outputs = range->size() / 2;
    }
    const std::optional<std::int64_t> type = saprel::dict_get_integer(doc, *dict, "FunctionType");
    bool ok = false;
    // A missing or unreadable type becomes -1, which falls to the default and fails.
    switch (type.value_or(-1)) {
    case 0:
        f->type = PdfFunction::Type::Sampled;
        ok = parse_sampled(doc, stream, *f, budget);
        break;
    case 2:
        f->type = PdfFunction::Type::Exponential;
        ok = parse_exponential(doc, *dict, *f);
        break;
    case 3:
        f->type = PdfFunction::Type::Stitching;
        ok = parse_stitching(doc, *dict, *f, depth, budget);
        break;
    case 4:
        f->type = PdfFunction::Type::Calculator;
        ok = parse_calculator(doc, stream, *f, budget);
        break;
    default:
        break;
    }
    if (!ok) return nullptr;
    switch (f->type) {
    case PdfFunction::Type::Sampled:
        // One step per output for each corner of the cell: 3 inputs and 4 outputs cost 8 * 4 = 32.
        // The shift stays small because parse_sampled limits the inputs.
        f->cost = (std::uint64_t{1} << f->size.size()) * f->outputs;
        break;
    case PdfFunction::Type::Exponential:
        f->cost = f->outputs;
        break;
    case PdfFunction::Type::Stitching:
        // One part runs per evaluation, so the cost is the search plus the dearest part and not
        // the sum: parts costing 1, 8 and 4 give 3 + 8 = 11.
        f->cost = f->functions.size();
        for (const auto& sub : f->functions)
            f->cost = std::max(f->cost, f->functions.size() + sub->cost);
        break;
    case PdfFunction::Type::Calculator:
        // The extra one keeps an empty program from costing nothing.
        f->cost = f->program.size() + 1;
        break;
    }
    return f;
}

// The sample at table position `index` (over all outputs), output `j`, as an unsigned value.
std::uint32_t sample_at(const PdfFunction& f, std::size_t index, std::size_t j) {
    // Outputs of one table position lie next to each other. With 3 outputs of 4 bits, position 2
    // and output 1 start at bit (2 * 3 + 1) * 4 = 28, the lower half of byte 3.
    const std::uint64_t bit = (static_cast<std::uint64_t>(index) * f.outputs + j) * f.bits;
    std::uint64_t value = 0;
    // For whole-byte widths the offset is a multiple of 8, so the bytes can be joined directly,
    // highest first.
    if (f.bits % 8 == 0) {
        for (unsigned b = 0; b < f.bits / 8; ++b)
            value = (value << 8) | f.samples[bit / 8 + b];
        return static_cast<std::uint32_t>(value);
    }
    // Other widths go bit by bit, as a 12-bit sample crosses a byte boundary.
    for (unsigned b = 0; b < f.bits; ++b) {
        const std::uint64_t at = bit + b;
        value = (value << 1) | ((f.samples[at / 8] >> (7 - at % 8)) & 1U);
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::vector<double>> evaluate_sampled(const PdfFunction& f, std::span<const double> x) {
    const std::size_t m = x.size();
    std::vector<std::size_t> low(m);
    std::vector<double> frac(m);
    for (std::size_t i = 0; i < m; ++i) {
        const double last = static_cast<double>(f.size[i] - 1);
        // Maps the input to a table position and keeps it inside the table even if /Encode points
        // beyond it.
        const double e = std::clamp(
            interpolate(x[i], f.domain[2 * i], f.domain[2 * i + 1], f.encode[2 * i], f.encode[2 * i + 1]),
            0.0, last);
        if (!std::isfinite(e)) return std::nullopt;
        low[i] = static_cast<std::size_t>(std::floor(e));
        // At the last position the cell before it is used, so that the upper corner exists: with
        // size 4 and e = 3, low is 2 and the fraction 1. A size of 1 has no such cell and keeps
        // low 0 with fraction 0.
        if (f.size[i] > 1 && low[i] == f.size[i] - 1) low[i] = f.size[i] - 2;
        frac[i] = e - static_cast<double>(low[i]);
    }
    std::vector<double> out(f.outputs, 0.0);
    // The largest sample value, 255 for 8 bits; the last loop maps 0..top onto /Decode.
    const double top = std::ldexp(1.0, static_cast<int>(f.bits)) - 1.0;
    // Multilinear interpolation over the corners of the cell holding the point.
    for (std::size_t corner = 0; corner < (std::size_t{1} << m); ++corner) {
        double weight = 1.0;
        std::size_t index = 0;
        std::size_t stride = 1;
        for (std::size_t i = 0; i < m; ++i) {
            const bool high = ((corner >> i) & 1U) != 0;
            weight *= high ? frac[i] : 1.0 - frac[i];
            // The first input varies fastest in the table: with sizes 4 and 3, position (1, 2) is
            // 1 + 2 * 4 = 9.
            index += (low[i] + (high ? 1 : 0)) * stride;
            stride *= f.size[i];
        }
        // More than a shortcut: with a size of 1 the upper corner lies outside the table, and its
        // zero weight is what keeps it from being read.
        if (weight == 0.0) continue;
        for (std::size_t j = 0; j < f.outputs; ++j)
            out[j] += weight * static_cast<double>(sample_at(f, index, j));
    }
    for (std::size_t j = 0; j < f.outputs; ++j)
        out[j] = interpolate(out[j], 0.0, top, f.decode[2 * j], f.decode[2 * j + 1]);
    return out;
}

// Declared ahead because stitching and this function call each other.
std::optional<std::vector<double>> evaluate_clipped(const PdfFunction& f, std::vector<double> x);

std::optional<std::vector<double>> evaluate_stitching(const PdfFunction& f, double x) {
    const std::size_t k = f.functions.size();
    std::size_t i = 0;
    // An input equal to a bound belongs to the interval after it, and the last interval includes
    // the end of the domain.
    while (i + 1 < k && x >= f.bounds[i])
        ++i;
    // With domain 0 to 1, one bound at 0.5 and an encode pair of 0 and 1, the input 0.75 falls in
    // the second interval, 0.5 to 1, and reaches the part as 0.5.
    const double low = i == 0 ? f.domain[0] : f.bounds[i - 1];
    const double high = i + 1 == k ? f.domain[1] : f.bounds[i];
    return evaluate_clipped(*f.functions[i],
                            {interpolate(x, low, high, f.encode[2 * i], f.encode[2 * i + 1])});
}

std::optional<std::vector<double>> evaluate_calculator(const PdfFunction& f, std::span<const double> x) {
    // Inputs enter as reals with the first one deepest. An operator that insists on integers
    // therefore needs a `cvi` first.
    std::vector<CalcValue> stack(x.begin(), x.end());
    const std::optional<std::vector<CalcValue>> result = run_calculator(f.program, std::move(stack));
    if (!result || result->size() < f.outputs) return std::nullopt;
    std::vector<double> out;
    // The results are the top `outputs` values, the deepest of them first; anything below is
    // ignored.
    for (std::size_t j = result->size() - f.outputs; j < result->size(); ++j) {
        const std::optional<double> v = number_of((*result)[j]);
        // A boolean left as a result is not a number, so there is no answer.
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// Inputs clipped to the domain, outputs to the range. Nesting follows the parsed stitching functions,
// which are at most kMaxFunctionDepth deep.
std::optional<std::vector<double>> evaluate_clipped(const PdfFunction& f, std::vector<double> x) {
    if (x.size() * 2 != f.domain.size()) return std::nullopt;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Tested before clamping, which would let NaN through and turn an infinite input into an
        // end of the domain.
        if (!std::isfinite(x[i])) return std::nullopt;
        x[i] = std::clamp(x[i], f.domain[2 * i], f.domain[2 * i + 1]);
    }
    std::optional<std::vector<double>> out;
    switch (f.type) {
    case PdfFunction::Type::Sampled:
        out = evaluate_sampled(f, x);
        break;
    case PdfFunction::Type::Exponential: {
        // parse_exponential admits one input alone, so x[0] is the whole of it. An undefined power
        // shows up as a non-finite output and is refused below.
        const double power = std::pow(x[0], f.exponent);
        out.emplace();
        for (std::size_t j = 0; j < f.outputs; ++j)
            out->push_back(f.c0[j] + power * (f.c1[j] - f.c0[j]));
        break;
    }
    case PdfFunction::Type::Stitching:
        out = evaluate_stitching(f, x[0]);
        break;
    case PdfFunction::Type::Calculator:
        out = evaluate_calculator(f, x);
        break;
    }
    if (!out || out->size() != f.outputs) return std::nullopt;
    for (std::size_t j = 0; j < out->size(); ++j) {
        // Must precede the clamp, which would turn an infinite result into a believable end of the
        // range.
        if (!std::isfinite((*out)[j])) return std::nullopt;
        if (!f.range.empty()) (*out)[j] = std::clamp((*out)[j], f.range[2 * j], f.range[2 * j + 1]);
    }
    return out;
}

} // namespace

// Each call starts with a full budget. A null result means that some part of the tree was
// unreadable or over a limit; no partial function is returned.
std::shared_ptr<const PdfFunction> parse_pdf_function(const saprel::PdfDocument& doc,
                                                      const saprel::PdfObject& object) {
    ParseBudget budget;
    return parse(doc, object, 0, budget);
}

std::size_t function_inputs(const PdfFunction& function) {
    return function.domain.size() / 2;
}

std::size_t function_outputs(const PdfFunction& function) {
    return function.outputs;
}

// An upper bound settled at parse time, so a caller can weigh many evaluations before running
// them.
std::uint64_t function_cost(const PdfFunction& function) {
    return function.cost;
}

// Copies the inputs because clipping changes them in place. There is no result when their number
// does not match the domain, one of them is not finite, or the function is undefined at that
// point.
std::optional<std::vector<double>> evaluate_pdf_function(const PdfFunction& function,
                                                         std::span<const double> inputs) {
    return evaluate_clipped(function, std::vector<double>(inputs.begin(), inputs.end()));
}

} // namespace redaction_core::content
