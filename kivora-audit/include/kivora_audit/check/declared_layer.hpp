#pragma once
// Reading the recognised-text layer that a carried report declares (its member `declared_ocr_layer`), in
// the form the inspection battery judges the file's layer against. The JSON reader's usual rules apply:
// a record may be an object or an array of its members in order, members not named here are ignored, a
// member given twice or a required one missing is refused, and null stands for an absent optional member.

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "redaction_core/inspect/inspection_report.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace kivora_seal::check {

// A page failure reason: its name as a string, or an object whose only member is that name (value null).
// Answers the reason's index (render_failed, malformed_rotate, cancelled, timeout, unknown).
std::expected<std::uint8_t, kivora_base::JsonError> read_ocr_page_reason(const kivora_base::JsonValue& v);

// One language data file {code, sha256}; record_name names the record in the reader's messages.
std::expected<redaction_core::engine::OcrLangFile, kivora_base::JsonError>
read_ocr_lang_file(const kivora_base::JsonValue& v, std::string_view record_name);

std::expected<redaction_core::inspect::DeclaredOcrLayer, kivora_base::JsonError>
read_declared_ocr_layer(const kivora_base::JsonValue& v);

} // namespace kivora_seal::check
