/*
 * Checks the fields of an OCR assertion and refuses the whole at the first one that is malformed
 * or out of range. validate_ocr_assertion tests the plain fields, then passes the language string
 * and its file list to check_ocr_languages, which requires the two to agree in number and order. A
 * separate function turns a timestamp into canonical text.
 */
#include "redaction_core/ocr_assertion.hpp"

#include <cmath>
#include <set>

#include "base/hex.hpp"
#include "base/time.hpp"
#include "saprel/char_class.hpp"

namespace redaction_core {
namespace {

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

bool is_name_text(std::string_view text, std::size_t max_bytes) {
    if (text.empty() || text.size() > max_bytes) return false;
    for (const char c : text) {
        const bool ok = is_lower(c) || (c >= 'A' && c <= 'Z') || saprel::is_ascii_digit(c) || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_lower_hex_64(std::string_view text) {
    // A SHA-256 digest is 32 bytes, written as two hex digits each. Upper-case digits are refused,
    // so a digest has one spelling.
    return text.size() == 64 && kivora_base::is_lower_hex(text);
}

// The base is exactly three lower-case letters, and an underscore must be followed by a variant:
// "deu" and "chi_sim" pass, "en" and "chi_" do not.
bool is_language_part(std::string_view part) {
    const std::size_t underscore = part.find('_');
    const std::string_view base = part.substr(0, underscore);
    if (base.size() != 3) return false;
    for (const char c : base)
        if (!is_lower(c)) return false;
    if (underscore == std::string_view::npos) return true;
    const std::string_view rest = part.substr(underscore + 1);
    const std::string_view variant = rest.substr(0, rest.find('_'));
    if (variant.empty()) return false;
    for (const char c : variant)
        if (!is_lower(c)) return false;
    return true;
}

} // namespace

bool check_ocr_languages(std::string_view lang, const std::vector<OcrLangFileInput>& files) {
    std::set<std::string_view> seen;
    std::vector<std::string_view> extra;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = lang.find('+', start);
        // A count of npos takes the rest of the string. A leading, trailing or doubled "+" gives
        // an empty part, which is_language_part refuses.
        const std::string_view part =
            lang.substr(start, plus == std::string_view::npos ? plus : plus - start);
        if (!is_language_part(part)) return false;
        if (!seen.insert(part).second) return false;
        // "eng" takes no file entry. For "eng+deu+chi_sim" the list must hold exactly two files,
        // deu and then chi_sim.
        if (part != "eng") extra.push_back(part);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Equal sizes are settled here, so the loop below can index both lists with one counter.
    if (extra.size() > 3 || extra.size() != files.size()) return false;
    for (std::size_t i = 0; i < extra.size(); ++i)
        if (extra[i] != files[i].code) return false;
    for (const OcrLangFileInput& file : files)
        if (!is_lower_hex_64(file.sha256)) return false;
    return true;
}

bool validate_ocr_assertion(const OcrAssertionInput& a) {
    if (!is_name_text(a.engine, 64) || !is_name_text(a.version, 32)) return false;
    if (a.lang.empty() || a.lang.size() > 16) return false;
    for (const char c : a.lang)
        if (!is_lower(c) && c != '+' && c != '_') return false;
    if (a.min_confidence > 100) return false;
    if (!(std::isfinite(a.render_scale) && a.render_scale > 0 && a.render_scale <= 100)) return false;
    if (!is_lower_hex_64(a.candidate_sha256)) return false;
    return check_ocr_languages(a.lang, a.lang_files);
}

std::optional<std::string> parse_rfc3339(std::string_view text) {
    const auto parsed = kivora_base::parse_rfc3339(text);
    if (!parsed) return std::nullopt;
    // The result is the parser's canonical form, which need not be the text that was passed in.
    return parsed->canonical();
}

} // namespace redaction_core
