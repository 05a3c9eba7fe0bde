/*
 * Turns the bytes of an XMP packet into a list of text units, or into a reason for refusing it.
 * The bytes are decoded to UTF-8, the XML declaration is compared with them, and constructs the
 * scanner does not handle are turned away before scanning starts. The scanner then makes one pass
 * and emits comments, processing instructions, attribute values and element texts as units, all
 * charged against one byte allowance. Any failure ends the whole read with an error, so a caller
 * never receives a partial list.
 */
#include "redaction_core/labels/xmp_reader.hpp"

#include "base/unicode_props.hpp"
#include "base/utf.hpp"

#include <cstring>
#include <limits>
#include <optional>

namespace redaction_core::labels {

namespace {

using Reason = std::unexpected<std::string>;

Reason refuse(std::string_view reason) { return Reason(std::string(reason)); }

bool starts_with(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> prefix) {
    if (b.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (std::uint8_t p : prefix) {
        if (b[i++] != p) return false;
    }
    return true;
}

std::expected<std::string, std::string> utf16_text(std::span<const std::uint8_t> b, bool big_endian) {
    if (b.size() % 2 != 0) return refuse("odd-length UTF-16");
    auto text = kivora_base::utf16_bytes_to_utf8_strict(b, big_endian);
    if (!text) return refuse("invalid UTF-16");
    return std::move(*text);
}

struct Decoded {
    std::string text;
    bool bom = false;
};

// Picks the encoding from the leading bytes: a byte order mark decides first, then the shape of a
// "<" in UTF-16, and UTF-8 is the fallback. The mark is stripped from the text, and bom records
// that there was one for check_declaration.
std::expected<Decoded, std::string> decode_encoding(std::span<const std::uint8_t> b) {
    // Must come before the UTF-16 tests, because the UTF-32 little-endian mark FF FE 00 00 also
    // begins with the UTF-16 mark FF FE.
    if (starts_with(b, {0xFF, 0xFE, 0x00, 0x00}) || starts_with(b, {0x00, 0x00, 0xFE, 0xFF})) {
        return refuse("UTF-32 is not handled");
    }
    std::expected<std::string, std::string> text;
    bool bom = false;
    if (starts_with(b, {0xEF, 0xBB, 0xBF})) {
        bom = true;
        b = b.subspan(3);
        if (!kivora_base::validate_utf8(b)) return refuse("invalid UTF-8");
        text = std::string(b.begin(), b.end());
    } else if (starts_with(b, {0xFE, 0xFF})) {
        bom = true;
        text = utf16_text(b.subspan(2), true);
    } else if (starts_with(b, {0xFF, 0xFE})) {
        bom = true;
        text = utf16_text(b.subspan(2), false);
    } else if (starts_with(b, {0x00, 0x3C})) {
        // Without a mark, UTF-16 is recognised only when the text opens with "<", which is 00 3C
        // in big-endian and 3C 00 in little-endian order.
        text = utf16_text(b, true);
    } else if (starts_with(b, {0x3C, 0x00})) {
        text = utf16_text(b, false);
    } else {
        if (!kivora_base::validate_utf8(b)) return refuse("invalid UTF-8");
        text = std::string(b.begin(), b.end());
    }
    if (!text) return std::unexpected(std::move(text.error()));
    // Catches UTF-16 that fell through to the UTF-8 branch. For example, 20 00 3C 00 (a space,
    // then "<") is valid UTF-8 but contains NUL bytes.
    if (text->find('\0') != std::string::npos) return refuse("a NUL character (wrong encoding)");
    return Decoded{std::move(*text), bom};
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// The encoding named by the declaration, or none when it cannot be read.
std::optional<std::string_view> declared_encoding(std::string_view t) {
    // The 5 skips "<?xml", which the caller has already matched. From version="1.0" encoding =
    // 'UTF-8' the steps below pass the word, the spaces and the equals sign, take the single quote
    // as delimiter and return UTF-8 without quotes. The result is a view into t.
    const std::size_t close = t.find("?>", 5);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view decl = t.substr(5, close - 5);
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return std::nullopt;
    at += 8;
    while (at < decl.size() && is_xml_space(decl[at]))
        ++at;
    if (at >= decl.size() || decl[at] != '=') return std::nullopt;
    ++at;
    while (at < decl.size() && is_xml_space(decl[at]))
        ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return std::nullopt;
    const char quote = decl[at++];
    const std::size_t end = decl.find(quote, at);
    if (end == std::string_view::npos) return std::nullopt;
    return decl.substr(at, end - at);
}

// Returns a reason to refuse, or nullopt when the declaration is acceptable. Text that does not
// begin with "<?xml", or that names no encoding, is accepted as decoded from its bytes.
std::optional<std::string> check_declaration(std::string_view t, std::span<const std::uint8_t> b, bool bom) {
    if (t.size() < 5 || t.substr(0, 5) != "<?xml") return std::nullopt;
    const auto value = declared_encoding(t);
    if (!value) {
        if (t.find("encoding") != std::string_view::npos) return "an unreadable encoding declaration";
        return std::nullopt;
    }
    const std::string name = ascii_lower(*value);
    if (name == "utf-16be") {
        // With no byte order mark, the explicit big-endian name requires the first bytes to be a
        // big-endian "<"; the little-endian case below mirrors this.
        if (bom || starts_with(b, {0x00, 0x3C})) return std::nullopt;
        return "the declared encoding does not match the bytes";
    }
    if (name == "utf-16le") {
        if (bom || starts_with(b, {0x3C, 0x00})) return std::nullopt;
        return "the declared encoding does not match the bytes";
    }
    if (name == "utf-16" || name == "utf-8") return std::nullopt;
    return "an encoding other than UTF-8 or UTF-16 is declared";
}

// Digits of a character reference as an unsigned 32-bit number (one leading "+" accepted).
std::optional<std::uint32_t> parse_u32(std::string_view digits, unsigned radix) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        unsigned d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (radix == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (radix == 16 && c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * radix + d;
        // Checked after every digit, so value is below 2^32 before each multiplication and the
        // 64-bit product cannot overflow, however long the digit string is. In radix 16, "41"
        // gives 4, then 4 * 16 + 1 = 65.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The characters XML 1.0 permits: tab, line feed, carriage return and everything from space up,
// except surrogates, U+FFFE and U+FFFF. NUL is therefore refused even when written as a reference.
bool xml_allows(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// One open element: where its name lies in the text and where its own and subtree texts begin in the
// reader's two buffers. Deeply nested input opens millions of elements, so a frame is kept to 16 bytes
// (texts of 4 GiB and more are refused; they are far beyond any allowance the sweep gives).
struct ElementFrame {
    std::uint32_t name_pos = 0;
    std::uint32_t name_len = 0;
    std::uint32_t own_start = 0;
    std::uint32_t subtree_start = 0;
};
// Texts must be shorter than this so that frame offsets fit 32 bits. The bound covers both buffers
// too, since they hold disjoint pieces of the text and decoding a reference never makes it longer.
constexpr std::size_t kMaxXmpText = std::numeric_limits<std::uint32_t>::max();

// The reader's state. Own texts of the open elements lie end to end in `own_texts`, innermost last, so
// closing an element takes its own text off the end. All character data inside any element lies in
// `subtree_text` in document order, so an element's subtree text is the part added since it opened.
class XmpScanner {
public:
    XmpScanner(std::string_view text, std::uint64_t allowance) : t_(text), allowance_(allowance) {
        // A base frame that stands for the level outside all elements and is never popped. A size
        // of 1 therefore means that no element is open.
        frames_.push_back(ElementFrame{});
    }

    // Alternates between character data up to the next "<" and the markup found there, until no
    // "<" remains. Element texts are emitted when the element closes, so inner elements come
    // before the ones around them.
    std::expected<std::vector<std::string>, std::string> run() {
        std::size_t pos = 0;
        while (true) {
            const std::size_t lt = t_.find('<', pos);
            const std::size_t data_end = lt == std::string_view::npos ? t_.size() : lt;
            if (data_end > pos) {
                auto data = decode_xml_references(t_.substr(pos, data_end - pos));
                if (!data) return std::unexpected(std::move(data.error()));
                // Data is appended even when it follows a comment or child element, so "ab", a
                // comment and then "d" become the single own text "abd".
                own_texts_.append(*data);
                if (frames_.size() > 1) subtree_text_.append(*data);
            }
            if (lt == std::string_view::npos) {
                if (frames_.size() > 1) return refuse("an element left open");
                // Each closed element has cut its own text off again, so what is left here is the
                // text that lay outside all elements.
                if (auto r = push_text_unit(own_texts_); !r) return std::unexpected(std::move(r.error()));
                return std::move(units_);
            }
            auto next = markup(lt);
            if (!next) return std::unexpected(std::move(next.error()));
            pos = *next;
        }
    }

private:
    // The one way into units_, which keeps the limits in force for every source of text. Blank
    // units are dropped without being charged; others are stored untrimmed and charged at full
    // length.
    std::expected<void, std::string> push_text_unit(std::string_view unit) {
        if (unit.find('\0') != std::string_view::npos) return refuse("a NUL character");
        if (kivora_base::trim_white_space(unit).empty()) return {};
        total_ += unit.size();
        // The input size alone does not bound the output, because a text is emitted again in the
        // subtree of each ancestor whose own text differs. This check stops that growth in deeply
        // nested input.
        if (total_ > allowance_) return refuse("more text than the sweep's byte budget");
        if (units_.size() >= kMaxXmpTextUnits) return refuse("more text units than the sweep's bound");
        units_.emplace_back(unit);
        return {};
    }

    // A comment or processing instruction from `start` (after its opening) to `close`.
    std::expected<std::size_t, std::string> delimited(std::size_t start, std::string_view close,
                                                      std::string_view unterminated) {
        const std::size_t end = t_.find(close, start);
        if (end == std::string_view::npos) return refuse(unterminated);
        // The content is taken as it stands, with no references decoded. The XML declaration
        // passes through here as well and yields a unit like any other processing instruction.
        if (auto r = push_text_unit(t_.substr(start, end - start)); !r) return std::unexpected(std::move(r.error()));
        return end + close.size();
    }

    // The markup at `lt` (a "<"); the position after it.
    std::expected<std::size_t, std::string> markup(std::size_t lt) {
        const std::string_view rest = t_.substr(lt);
        // Comments have to be tested before the general "<!" case, which refuses every other
        // declaration.
        if (rest.starts_with("<!--")) return delimited(lt + 4, "-->", "an unterminated comment");
        if (rest.starts_with("<?")) return delimited(lt + 2, "?>", "an unterminated processing instruction");
        if (rest.starts_with("<!")) return refuse("a markup declaration is not handled");
        std::size_t pos = lt + 1;
        while (true) {
            if (pos >= t_.size()) return refuse("an unterminated tag");
            const char c = t_[pos];
            // Jumping from quote to quote keeps a ">" inside a value from ending the tag: in <a
            // b="x>y"> the unit is x>y and the tag ends at the last character. Values are emitted
            // at once, ahead of the element's own text.
            if (c == '"' || c == '\'') {
                const std::size_t end = t_.find(c, pos + 1);
                if (end == std::string_view::npos) return refuse("an unterminated attribute value");
                auto value = decode_xml_references(t_.substr(pos + 1, end - pos - 1));
                if (!value) return std::unexpected(std::move(value.error()));
                if (auto r = push_text_unit(*value); !r) return std::unexpected(std::move(r.error()));
                pos = end + 1;
                continue;
            }
            if (c == '>') break;
            ++pos;
        }
        const std::string_view tag = t_.substr(lt + 1, pos - lt - 1);
        if (tag.starts_with("/")) {
            if (auto r = close_tag(tag.substr(1)); !r) return std::unexpected(std::move(r.error()));
        } else if (tag.empty() || !tag.ends_with("/")) {
            const std::string_view name = element_name(tag);
            // Self-closing tags never get here, as they have no content and no close tag to match.
            // The name is stored as a position in t_, so the text must outlive the scanner.
            frames_.push_back(ElementFrame{static_cast<std::uint32_t>(lt + 1), static_cast<std::uint32_t>(name.size()),
                                           static_cast<std::uint32_t>(own_texts_.size()),
                                           static_cast<std::uint32_t>(subtree_text_.size())});
        }
        return pos + 1;
    }

    // Emits the element's own text and, if different, its subtree text. For <a>x<b>y</b>z</a>, b
    // opens with both starts at 1. Closing b emits "y" once, as the two texts are equal, and cuts
    // own_texts_ back to "x". Then "z" makes it "xz" while subtree_text_ is "xyz", so closing a
    // emits both, for a total charge of 1 + 2 + 3 = 6 bytes.
    std::expected<void, std::string> close_tag(std::string_view rest) {
        if (frames_.size() <= 1) return refuse("a close tag that closes nothing");
        const ElementFrame frame = frames_.back();
        frames_.pop_back();
        // Names are compared as written, prefix included; namespaces are not resolved. Trimming
        // lets a close tag with spaces around its name still match.
        if (element_name(kivora_base::trim_white_space(rest)) != t_.substr(frame.name_pos, frame.name_len)) {
            return refuse("a close tag that does not match the open element");
        }
        const std::string_view own = std::string_view(own_texts_).substr(frame.own_start);
        const std::string_view subtree = std::string_view(subtree_text_).substr(frame.subtree_start);
        if (auto r = push_text_unit(own); !r) return r;
        if (subtree != own) {
            if (auto r = push_text_unit(subtree); !r) return r;
        }
        // Comes after the pushes because own is a view into this buffer. What remains is the
        // enclosing element's own text so far, ready for more data.
        own_texts_.resize(frame.own_start);
        // The subtree text now belongs to the enclosing element's subtree; the outermost level keeps none.
        if (frames_.size() == 1) subtree_text_.clear();
        return {};
    }

    std::string_view t_;
    std::uint64_t allowance_;
    std::uint64_t total_ = 0;
    std::vector<ElementFrame> frames_;
    std::string own_texts_;
    std::string subtree_text_;
    std::vector<std::string> units_;
};

} // namespace

// The leading part of the tag text up to the first slash or Unicode white space, so "rdf:li
// xml:lang" gives "rdf:li". The result is a view into tag_text and is empty if the text starts
// with such a character.
std::string_view element_name(std::string_view tag_text) {
    std::size_t pos = 0;
    while (pos < tag_text.size()) {
        const auto ch = kivora_base::decode_utf8_char(tag_text, pos);
        if (ch.code_point == '/' || kivora_base::is_unicode_white_space(ch.code_point)) break;
        pos += ch.length;
    }
    return tag_text.substr(0, pos);
}

// Replaces the five predefined entities and numeric references in one pass. Decoded output is not
// scanned again, so "&amp;lt;" becomes "&lt;" and not "<". Any other entity name, or an ampersand
// with no semicolon after it, fails the whole text.
std::expected<std::string, std::string> decode_xml_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, amp - pos));
        const std::size_t semi = text.find(';', amp + 1);
        if (semi == std::string_view::npos) return refuse("an unterminated reference");
        const std::string_view name = text.substr(amp + 1, semi - amp - 1);
        pos = semi + 1;
        if (name == "lt") {
            out.push_back('<');
        } else if (name == "gt") {
            out.push_back('>');
        } else if (name == "quot") {
            out.push_back('"');
        } else if (name == "apos") {
            out.push_back('\'');
        } else if (name == "amp") {
            out.push_back('&');
        } else if (name.starts_with("#")) {
            const bool hex = name.starts_with("#x") || name.starts_with("#X");
            const auto value = parse_u32(name.substr(hex ? 2 : 1), hex ? 16 : 10);
            // Surrogates and values above 0x10FFFF are not characters at all; the check after this
            // one refuses real code points that XML excludes.
            if (!value || (*value >= 0xD800 && *value <= 0xDFFF) || *value > 0x10FFFF) {
                return refuse("a bad character reference");
            }
            if (!xml_allows(*value)) return refuse("a character reference to a character XML forbids");
            kivora_base::append_utf8(out, *value);
        } else {
            return refuse("an undeclared entity reference");
        }
    }
}

std::expected<std::vector<std::string>, std::string> read_xmp_text_units(std::span<const std::uint8_t> bytes,
                                                                          std::uint64_t allowance) {
    auto decoded = decode_encoding(bytes);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // This view and the scanner's positions point into decoded, which lives until the function
    // returns. The units are copies, so they can outlive it.
    const std::string_view t = decoded->text;
    if (t.size() >= kMaxXmpText) return refuse("more text than the sweep's byte budget");
    if (auto reason = check_declaration(t, bytes, decoded->bom)) return refuse(*reason);
    // Searched across the entire text before scanning, so these strings lead to refusal even
    // inside a comment. Without declarations, the predefined entities are the only named ones that
    // can be valid.
    if (t.find("<!DOCTYPE") != std::string_view::npos || t.find("<!ENTITY") != std::string_view::npos) {
        return refuse("a DOCTYPE or entity declaration is not handled");
    }
    if (t.find("<![CDATA[") != std::string_view::npos) return refuse("a CDATA section is not handled");
    return XmpScanner(t, allowance).run();
}

} // namespace redaction_core::labels
