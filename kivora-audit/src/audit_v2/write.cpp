/*
 * Small helpers for building report JSON and writing it as text, together with the size limit for
 * a finished report. None of them keeps state.
 */
#include "kivora_audit/audit_v2/write.hpp"

#include "base/json_writer.hpp"

#include <cmath>
#include <fmt/format.h>

namespace kivora_seal::audit_v2 {

using kivora_base::JsonValue;

std::optional<std::string> audit_report_size_refusal(std::size_t size) {
    // The limit is inclusive: a report of exactly kAuditReportByteLimit bytes passes, and one byte
    // more gives the refusal text.
    if (size <= kAuditReportByteLimit) return std::nullopt;
    return fmt::format("audit report exceeds {}-byte limit", kAuditReportByteLimit);
}

std::string write_audit_document(const JsonValue& report) {
    return kivora_base::write_json_pretty(report, {kivora_base::JsonMemberOrder::sorted});
}

// An absent text becomes null, while a present but empty one stays an empty string.
JsonValue optional_text_value(const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue(nullptr);
}

JsonValue text_list_value(const std::vector<std::string>& texts) {
    JsonValue out = JsonValue::array();
    for (const std::string& t : texts)
        out.push_back(t);
    return out;
}

JsonValue counts_value(const std::map<std::string, std::uint64_t>& counts) {
    JsonValue out = JsonValue::object();
    for (const auto& [key, count] : counts)
        out.add_member(key, count);
    return out;
}

JsonValue number_value(double value) {
    // JSON has no notation for NaN or infinity, so these become null.
    return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr);
}

} // namespace kivora_seal::audit_v2
