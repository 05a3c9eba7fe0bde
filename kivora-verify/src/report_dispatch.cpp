#include "kivora_verify/report_dispatch.hpp"

#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_verify/audit_v1/read.hpp"
#include "kivora_verify/audit_v2/decode.hpp"

namespace kivora_verify {

namespace {

constexpr std::size_t kMaxSchemaBytes = 256;

} // namespace

std::expected<DispatchedAuditReport, std::string> dispatch_audit_report(std::string_view bytes) {
    if (auto refusal = kivora_seal::audit_v2::audit_report_size_refusal(bytes.size()))
        return std::unexpected(std::move(*refusal));
    auto parsed = kivora_base::parse_json(bytes, audit_v2::kAuditJsonReadOptions);
    if (!parsed) return std::unexpected("parse audit report envelope: " + parsed.error().text);
    auto envelope = audit_v1::read_schema_envelope(*parsed);
    if (!envelope) return std::unexpected("parse audit report envelope: " + envelope.error().text);
    if (envelope->schema.empty() || envelope->schema.size() > kMaxSchemaBytes)
        return std::unexpected(std::string("audit report schema identifier has invalid length"));
    if (envelope->schema != kivora_seal::audit_v1::kAuditV1Schema)
        return UnreadAuditReport{std::move(envelope->schema)};
    auto report = audit_v1::read_audit_report(*parsed);
    if (!report) return std::unexpected("parse v1 audit report: " + report.error().text);
    return std::move(*report);
}

} // namespace kivora_verify
