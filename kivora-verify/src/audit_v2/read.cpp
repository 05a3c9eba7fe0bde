/*
 * Reads version 2 audit reports from raw bytes, either the whole record or just the public key of
 * its signature. Both ways share parse_report, which applies the size limit and the JSON options
 * first. The full read is strict about unknown members, while the key read ignores them.
 */
#include "kivora_verify/audit_v2/read.hpp"

#include "audit_v2/record_support.hpp"
#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_verify/audit_v2/decode.hpp"

namespace kivora_verify::audit_v2 {

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordReader;
using kivora_base::UnknownMembers;

namespace {

// The size is tested before parsing, so an oversized report costs no parsing work. That refusal
// concerns the whole input and has no position.
std::expected<JsonValue, JsonError> parse_report(std::string_view bytes) {
    if (auto refusal = kivora_seal::audit_v2::audit_report_size_refusal(bytes.size()))
        return std::unexpected(JsonError::without_position(std::move(*refusal)));
    return kivora_base::parse_json(bytes, kAuditJsonReadOptions);
}

std::expected<std::string, JsonError> decode_key_only_signature(const JsonValue& v) {
    RecordReader r(v, "KeyOnlySignature", record_options(UnknownMembers::ignore));
    std::string key = r.required<std::string>("public_key");
    return finish_record(r, std::move(key));
}

} // namespace

std::expected<kivora_seal::audit_v2::AuditV2, JsonError> read_audit_v2(std::string_view bytes) {
    auto parsed = parse_report(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    return kivora_base::decode_json<kivora_seal::audit_v2::AuditV2>(*parsed);
}

// The whole text must still be valid JSON, but only signature.public_key has to be present. The
// key is returned as written, with no check of its form or of the signature.
std::expected<std::string, JsonError> read_report_key(std::string_view bytes) {
    auto parsed = parse_report(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    RecordReader r(*parsed, "KeyOnly", record_options(UnknownMembers::ignore));
    std::string key = r.required<std::string>("signature", decode_key_only_signature);
    return finish_record(r, std::move(key));
}

} // namespace kivora_verify::audit_v2
