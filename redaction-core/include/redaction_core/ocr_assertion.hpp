#pragma once
// The description an OCR run gives of itself (engine, version, languages, thresholds, language files),
// its acceptance rules, and the report timestamps' canonical reading. Shared by the engine's text layer,
// the output inspection and the report validation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/analysis/records.hpp"

namespace redaction_core {

using OcrLangFileInput = engine::OcrLangFile;

struct OcrAssertionInput {
    std::string engine;
    std::string version;
    std::string lang;
    std::uint8_t min_confidence = 0;
    double render_scale = 0;
    std::string candidate_sha256;
    std::vector<OcrLangFileInput> lang_files;

    friend bool operator==(const OcrAssertionInput&, const OcrAssertionInput&) = default;
};

// True when every rule holds: engine 1-64 and version 1-32 bytes of [A-Za-z0-9._-]; lang 1-16 bytes of
// [a-z+_]; min_confidence at most 100; render_scale in (0, 100]; candidate_sha256 64 lowercase hex
// digits; and the languages match the language files (check_ocr_languages).
bool validate_ocr_assertion(const OcrAssertionInput& assertion);

// The "+"-separated languages: each part three lower-case letters with an optional "_" and one or more
// lower-case letters (a further "_..." is not examined), no part twice, and the parts other than "eng",
// in order, at most 3 and naming the files' codes one for one; every file's sha256 64 lowercase hex.
bool check_ocr_languages(std::string_view lang, const std::vector<OcrLangFileInput>& files);

// The canonical text of an RFC 3339 timestamp of the reports' form ("t" and "z" come back upper-case,
// everything else as written); none when the text is not exactly in that form.
std::optional<std::string> parse_rfc3339(std::string_view text);

} // namespace redaction_core
