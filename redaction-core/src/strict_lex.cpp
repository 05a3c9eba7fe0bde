#include "redaction_core/strict_lex.hpp"

#include "saprel/char_class.hpp"

#include <array>

namespace redaction_core::strict_lex {

namespace {

// [+|-] digits with at most one "." and at least one digit, 64 bytes at most; no exponent form.
bool is_number_token(std::string_view token) {
    if (token.size() > 64) return false;
    std::size_t i = 0;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) ++i;
    bool digit = false, dot = false;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    return digit;
}

enum class Container : std::uint8_t { Dictionary, Array };

class Lexer {
public:
    explicit Lexer(std::string_view bytes) : b_(bytes) {}

    bool run() {
        const std::size_t n = b_.size();
        while (true) {
            while (i_ < n && saprel::is_pdf_white_space(at(i_)))
                ++i_;
            if (i_ >= n) break;
            if (tokens_ + 1 > kMaxStrictLexTokens) return false;
            const unsigned char c = at(i_);
            if (c == '%') {
                if (!comment()) return false;
                continue;
            }
            ++tokens_;
            switch (c) {
            case '(':
                if (!literal_string()) return false;
                operand();
                break;
            case ')':
            case '{':
            case '}':
                return false;
            case '/':
                if (!name()) return false;
                operand();
                break;
            case '<':
                if (i_ + 1 < n && at(i_ + 1) == '<') {
                    if (!open(Container::Dictionary)) return false;
                    i_ += 2;
                } else {
                    if (!hex_string()) return false;
                    operand();
                }
                break;
            case '>':
                if (i_ + 1 >= n || at(i_ + 1) != '>' || !close(Container::Dictionary)) return false;
                i_ += 2;
                break;
            case '[':
                if (!open(Container::Array)) return false;
                ++i_;
                break;
            case ']':
                if (!close(Container::Array)) return false;
                ++i_;
                break;
            default:
                if (!regular_token()) return false;
            }
        }
        return depth_ == 0 && pending_ == 0;
    }

private:
    unsigned char at(std::size_t k) const { return static_cast<unsigned char>(b_[k]); }

    void operand() {
        if (depth_ == 0) ++pending_;
    }

    bool open(Container kind) {
        if (depth_ >= kMaxStrictLexDepth) return false;
        stack_[depth_++] = kind;
        return true;
    }

    bool close(Container kind) {
        if (depth_ == 0 || stack_[depth_ - 1] != kind) return false;
        --depth_;
        operand(); // a complete container at the top level is one operand
        return true;
    }

    // Must end with LF or CR LF.
    bool comment() {
        const std::size_t n = b_.size();
        for (++i_; i_ < n; ++i_) {
            if (at(i_) == '\n') {
                ++i_;
                return true;
            }
            if (at(i_) == '\r') {
                if (i_ + 1 < n && at(i_ + 1) == '\n') {
                    i_ += 2;
                    return true;
                }
                return false;
            }
        }
        return false;
    }

    bool literal_string() {
        const std::size_t n = b_.size();
        std::uint64_t count = 1;
        for (++i_; i_ < n; ++i_) {
            const unsigned char c = at(i_);
            if (c == '\\') {
                ++i_;
            } else if (c == '(') {
                ++count;
            } else if (c == ')' && --count == 0) {
                ++i_;
                return true;
            }
        }
        return false;
    }

    bool name() {
        const std::size_t n = b_.size();
        for (++i_; i_ < n && saprel::is_pdf_regular(at(i_)); ++i_) {
            if (at(i_) != '#') continue;
            if (i_ + 2 >= n || !saprel::is_hex_digit(at(i_ + 1)) || !saprel::is_hex_digit(at(i_ + 2)))
                return false;
            i_ += 2;
        }
        return true;
    }

    bool hex_string() {
        const std::size_t n = b_.size();
        for (++i_; i_ < n; ++i_) {
            const unsigned char c = at(i_);
            if (c == '>') {
                ++i_;
                return true;
            }
            if (!saprel::is_hex_digit(c) && !saprel::is_pdf_white_space(c)) return false;
        }
        return false;
    }

    bool regular_token() {
        const std::size_t start = i_;
        while (i_ < b_.size() && saprel::is_pdf_regular(at(i_)))
            ++i_;
        const std::string_view token = b_.substr(start, i_ - start);
        if (is_number_token(token)) {
            operand();
            return true;
        }
        if (depth_ > 0) return token == "null" || token == "true" || token == "false";
        const OperatorArity arity = operator_arity(token);
        if (arity.kind == OperatorArity::Kind::Unrecognised) return false;
        if (arity.kind == OperatorArity::Kind::Fixed && pending_ != arity.count) return false;
        pending_ = 0;
        return true;
    }

    std::string_view b_;
    std::size_t i_ = 0;
    std::uint64_t tokens_ = 0;
    std::uint64_t pending_ = 0;
    std::array<Container, kMaxStrictLexDepth> stack_{};
    std::size_t depth_ = 0;
};

} // namespace

bool lex_content_strict(std::string_view bytes) {
    if (bytes.size() > kMaxStrictLexBytes) return false;
    return Lexer(bytes).run();
}

} // namespace redaction_core::strict_lex
