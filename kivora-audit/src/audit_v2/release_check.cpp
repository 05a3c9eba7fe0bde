/*
 * Turns the release check and the records nested in it into JSON objects. ReleaseCheck is the
 * outermost record: it lists its checks and operator decisions, and a check in turn embeds its
 * applicability and its evidence. Optional fields that are unset are left out rather than written
 * as null, so a reader has to test for the member before using it.
 */
#include "kivora_audit/audit_v2/release_check.hpp"

#include "audit_v2/list_value.hpp"

namespace kivora_seal::audit_v2 {

using kivora_base::JsonValue;

JsonValue ReportApplicability::serialize() const {
    JsonValue out = JsonValue::object();
    // The namespace qualifier is needed: inside a member function named serialize, an unqualified
    // call would find the member, which takes no arguments, and hide the free functions that
    // convert the enums.
    out.add_member("state", audit_v2::serialize(state));
    out.add_member("evidence_code", evidence_code);
    if (detail) out.add_member("detail", *detail);
    return out;
}

JsonValue Evidence::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("code", code);
    if (page) out.add_member("page", *page);
    if (region_index) out.add_member("region_index", *region_index);
    return out;
}

JsonValue Check::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("id", id);
    out.add_member("version", version);
    out.add_member("class", audit_v2::serialize(check_class));
    out.add_member("status", audit_v2::serialize(status));
    out.add_member("applicability", applicability.serialize());
    out.add_member("coverage", coverage);
    out.add_member("evidence", list_value(evidence));
    if (reason_code) out.add_member("reason_code", *reason_code);
    if (detail) out.add_member("detail", *detail);
    return out;
}

JsonValue OperatorDecision::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("check_id", check_id);
    out.add_member("check_version", check_version);
    out.add_member("reason_code", reason_code);
    if (note) out.add_member("note", *note);
    out.add_member("actor", audit_v2::serialize(actor));
    out.add_member("decided_at", decided_at);
    out.add_member("overridden_status", audit_v2::serialize(overridden_status));
    out.add_member("evidence_count", evidence_count);
    return out;
}

JsonValue ReleaseCheck::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("profile_id", profile_id);
    out.add_member("profile_version", profile_version);
    out.add_member("mode", audit_v2::serialize(mode));
    out.add_member("overall", audit_v2::serialize(overall));
    out.add_member("checks", list_value(checks));
    out.add_member("operator_decisions", list_value(operator_decisions));
    if (entity_profile_id) out.add_member("entity_profile_id", *entity_profile_id);
    if (entity_profile_revision) out.add_member("entity_profile_revision", *entity_profile_revision);
    if (entity_profile_sha256) out.add_member("entity_profile_sha256", *entity_profile_sha256);
    // The member is either the literal true or absent, so a reader should take a missing
    // no_removed_text as not set and not expect to find false.
    if (no_removed_text) out.add_member("no_removed_text", true);
    return out;
}

} // namespace kivora_seal::audit_v2
