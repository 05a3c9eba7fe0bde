#pragma once
// The allowed form of an OCR run's assertion, and how its recognition languages are named to a reader.

#include "kivora_audit/audit_v2/declared.hpp"

#include <span>
#include <string>
#include <string_view>

namespace kivora_seal {

// True only when every member is in its allowed form and the language files match the languages of
// `lang` other than the built-in "eng", in order (at most three).
bool validate_ocr_assertion(const audit_v2::OcrAssertionV2& assertion);

// "English (built in)" for eng; "German (deu)" for a known code; the code itself otherwise; a code other
// than eng with a declared file whose digest has 64 characters gets ", sha256 ", its first 8 characters,
// "…" and its last 8 characters.
std::string ocr_language_display_name(std::string_view code,
                                      std::span<const audit_v2::OcrLangFileV2> lang_files);

} // namespace kivora_seal
