/*
 * Turns a session record into JSON: one object holding the list of operations and a nested
 * finalisation object. Fields without a value are left out of the output, not written as null.
 */
#include "kivora_audit/session_record.hpp"

#include "audit_v2/list_value.hpp"

namespace kivora_seal::session_record {

using kivora_base::JsonValue;

JsonValue Operation::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("op", audit_v2::serialize(op));
    // Each test asks whether a value is present, not what it is, so a region_count of 0 is still
    // written.
    if (at) out.add_member("at", *at);
    if (region_count) out.add_member("region_count", *region_count);
    if (label_count) out.add_member("label_count", *label_count);
    if (result) out.add_member("result", audit_v2::serialize(*result));
    if (content_sha256) out.add_member("content_sha256", *content_sha256);
    if (algorithm) out.add_member("algorithm", *algorithm);
    return out;
}

JsonValue Finalisation::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("region_emptiness", audit_v2::serialize(region_emptiness));
    out.add_member("removed_byte_survivor", audit_v2::serialize(removed_byte_survivor));
    out.add_member("removed_content", audit_v2::serialize(removed_content));
    // The three outcomes above are written unconditionally; this digest is the only member here
    // that may be missing.
    if (detection_profile_sha256) out.add_member("detection_profile_sha256", *detection_profile_sha256);
    return out;
}

JsonValue SessionRecord::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("operations", audit_v2::list_value(operations));
    out.add_member("finalisation", finalisation.serialize());
    return out;
}

} // namespace kivora_seal::session_record
