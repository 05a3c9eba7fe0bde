#pragma once
// The canonical form of an audit report version 2 document and the value helpers of its report tree.
//
// The document is UTF-8 JSON: the members of every object in ascending byte order of their names,
// whatever order they were inserted in; two-space indentation, one member or element per line,
// `"name": value`, `[]` and `{}` for empty containers, no line feed after the final brace; integers in
// decimal, doubles in their shortest round-trip form and a double that is not finite as null. Two trees
// with the same members give the same bytes.

#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::audit_v2 {

// Readers of audit reports are only handed documents of at most this many bytes.
inline constexpr std::size_t kAuditReportByteLimit = 16'777'216;

// "audit report exceeds 16777216-byte limit" for a document over the limit, nothing otherwise.
std::optional<std::string> audit_report_size_refusal(std::size_t size);

std::string write_audit_document(const kivora_base::JsonValue& report);

// Value helpers of the report tree.
kivora_base::JsonValue optional_text_value(const std::optional<std::string>& text); // text or null
kivora_base::JsonValue text_list_value(const std::vector<std::string>& texts);
kivora_base::JsonValue counts_value(const std::map<std::string, std::uint64_t>& counts);
// A number member: the number, or null when it is not finite.
kivora_base::JsonValue number_value(double value);

} // namespace kivora_seal::audit_v2
