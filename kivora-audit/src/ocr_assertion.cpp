/*
 * Connects the audit report's OCR assertion to the shared validator and turns recognition language
 * codes into text for readers. The two public functions keep no state and do not call each other;
 * the report's detail lines use the first to decide whether to describe a layer and the second to
 * name its languages.
 */
#include "kivora_audit/ocr_assertion.hpp"

#include "redaction_core/ocr_assertion.hpp"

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

} // namespace

// The rules live once, with the recognised-text layer that writes the assertion; this is the report's
// form of the same record.
bool validate_ocr_assertion(const audit_v2::OcrAssertionV2& assertion) {
    // Has to come before the cast to uint8_t below: a value such as 300 would wrap to 44 and then
    // look like a valid percentage.
    if (assertion.min_confidence > 100) return false;
    redaction_core::OcrAssertionInput input;
    input.engine = assertion.engine;
    input.version = assertion.version;
    input.lang = assertion.lang;
    input.min_confidence = static_cast<std::uint8_t>(assertion.min_confidence);
    input.render_scale = assertion.render_scale;
    input.candidate_sha256 = assertion.candidate_sha256;
    for (const auto& file : assertion.lang_files) input.lang_files.push_back({file.code, file.sha256});
    return redaction_core::validate_ocr_assertion(input);
}

// Builds "French (fra)" from a code in the table and leaves an unlisted code as it stands. "eng"
// returns early, so it gets no hash even if lang_files has an entry for it.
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
    // The length test keeps substr(56) in range and makes the two pieces the first and last 8
    // characters of 64. With any other length the name is shown without a hash.
    if (file != lang_files.end() && file->sha256.size() == 64) {
        text += ", sha256 " + file->sha256.substr(0, 8) + "\u2026" + file->sha256.substr(56);
    }
    return text;
}

} // namespace kivora_seal
