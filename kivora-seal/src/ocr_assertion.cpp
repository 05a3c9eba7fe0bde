#include "kivora_seal/ocr_assertion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace kivora_seal {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 29> language_names{{
    {"deu", "German"},
    {"fra", "French"},
    {"spa", "Spanish"},
    {"ita", "Italian"},
    {"por", "Portuguese"},
    {"nld", "Dutch"},
    {"swe", "Swedish"},
    {"dan", "Danish"},
    {"nor", "Norwegian"},
    {"fin", "Finnish"},
    {"pol", "Polish"},
    {"ces", "Czech"},
    {"hun", "Hungarian"},
    {"ron", "Romanian"},
    {"tur", "Turkish"},
    {"ell", "Greek"},
    {"rus", "Russian"},
    {"ukr", "Ukrainian"},
    {"heb", "Hebrew"},
    {"ara", "Arabic"},
    {"hin", "Hindi"},
    {"tha", "Thai"},
    {"vie", "Vietnamese"},
    {"ind", "Indonesian"},
    {"msa", "Malay"},
    {"jpn", "Japanese"},
    {"kor", "Korean"},
    {"chi_sim", "Chinese (Simplified)"},
    {"chi_tra", "Chinese (Traditional)"},
}};

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_name_char(char c) {
    return is_lower(c) || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '_' || c == '-';
}
bool is_lower_hex_digest(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}
bool sized_of(std::string_view text, std::size_t most, bool (*allowed)(char)) {
    return !text.empty() && text.size() <= most && std::ranges::all_of(text, allowed);
}

std::vector<std::string_view> split_plus(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find('+');
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

bool language_part_is_well_formed(std::string_view part) {
    const auto underscore = part.find('_');
    const auto base = part.substr(0, underscore);
    if (base.size() != 3 || !std::ranges::all_of(base, is_lower)) {
        return false;
    }
    if (underscore == std::string_view::npos) {
        return true;
    }
    auto rest = part.substr(underscore + 1);
    rest = rest.substr(0, rest.find('_'));
    return !rest.empty() && std::ranges::all_of(rest, is_lower);
}

bool languages_match_files(const audit_v2::OcrAssertionV2& assertion) {
    const auto parts = split_plus(assertion.lang);
    std::vector<std::string_view> added;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!language_part_is_well_formed(parts[i]) ||
            std::find(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i), parts[i]) !=
                parts.begin() + static_cast<std::ptrdiff_t>(i)) {
            return false;
        }
        if (parts[i] != "eng") {
            added.push_back(parts[i]);
        }
    }
    if (added.size() > 3 || added.size() != assertion.lang_files.size()) {
        return false;
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (assertion.lang_files[i].code != added[i] ||
            !is_lower_hex_digest(assertion.lang_files[i].sha256)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool validate_ocr_assertion(const audit_v2::OcrAssertionV2& assertion) {
    const auto lang_char = [](char c) { return is_lower(c) || c == '+' || c == '_'; };
    return sized_of(assertion.engine, 64, is_name_char) && sized_of(assertion.version, 32, is_name_char) &&
           sized_of(assertion.lang, 16, lang_char) && assertion.min_confidence <= 100 &&
           std::isfinite(assertion.render_scale) && assertion.render_scale > 0.0 &&
           assertion.render_scale <= 100.0 && is_lower_hex_digest(assertion.candidate_sha256) &&
           languages_match_files(assertion);
}

std::string ocr_language_display_name(std::string_view code,
                                      std::span<const audit_v2::OcrLangFileV2> lang_files) {
    if (code == "eng") {
        return "English (built in)";
    }
    std::string text(code);
    if (const auto* known =
            std::ranges::find(language_names, code, &std::pair<std::string_view, std::string_view>::first);
        known != language_names.end()) {
        text = std::string(known->second) + " (" + std::string(code) + ")";
    }
    const auto file = std::ranges::find(lang_files, code, &audit_v2::OcrLangFileV2::code);
    if (file != lang_files.end() && file->sha256.size() == 64) {
        text += ", sha256 " + file->sha256.substr(0, 8) + "\u2026" + file->sha256.substr(56);
    }
    return text;
}

} // namespace kivora_seal
