#pragma once
// Reading a version 2 audit report document, whole or through the view that reads only its sealing key.
// Both readers refuse a document over 16,777,216 bytes before parsing with "audit report exceeds
// 16777216-byte limit" (their callers are expected to have refused it already); every other failure is
// the JSON reader's message with its position (decode.hpp).

#include "base/json.hpp"
#include "kivora_audit/audit_v2/records.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kivora_verify::audit_v2 {

std::expected<kivora_seal::audit_v2::AuditV2, kivora_base::JsonError> read_audit_v2(std::string_view bytes);

// The text of `signature.public_key`. The root and `signature` must be objects, `signature` and
// `public_key` must each be present once and `public_key` must be a string; every other member, at either
// level, is skipped unread whatever its value.
std::expected<std::string, kivora_base::JsonError> read_report_key(std::string_view bytes);

// The bytes of a file or an attachment as the text the readers take (no copy).
inline std::string_view report_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace kivora_verify::audit_v2
