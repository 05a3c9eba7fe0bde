#pragma once
// The JSON answer of an audit verification, as the front end receives it: one object whose members keep
// their declared order. The members from `audit_v2_overall` on are left out when absent (except
// `seal_removed`, always written); the others are always written, null where they may be. The release
// check of a validated version 2 report is written as its summary view, from the validated report only.

#include "base/json.hpp"
#include "kivora_verify/carried/audit_v2_validation.hpp"
#include "kivora_verify/carried/delivery_summary.hpp"

namespace kivora_verify {

// {profile_version, mode, overall, checks, operator_decisions, decision_channel?, detection_profile?,
// session_record?, matter_profile?}; a session step shows only its kind and its time.
kivora_base::JsonValue release_check_summary_json(const ValidatedReportV2& report);

kivora_base::JsonValue audit_verification_json(const AuditVerification& verification);

} // namespace kivora_verify
