#pragma once
// Strict readers of the records of a version 2 audit report, as JsonDecode specialisations, so that
// record readers take them like any other member type. Every record:
//   - must be a JSON object ("invalid type: ..., expected struct <Record>");
//   - refuses a member it does not name ("unknown field `x`, expected one of `a`, `b`, ..." in declared
//     order) and a member given twice ("duplicate field `x`");
//   - after its closing brace, refuses the first missing required member in declared order
//     ("missing field `x`");
//   - reads null as absent only for the members that allow it; elsewhere null is an invalid type;
//   - refuses integers with a fraction or exponent (invalid type) and integers out of range or negative
//     ("invalid value: integer `-1`, expected u64"); a number member takes integers too;
//   - refuses a word that is not one of its enumeration's ("unknown variant `w`, expected ...").
// Every message ends with " at line L column C". The first fault in document order wins.
//
// The region records (BBox, Verification, Entry) are shared with the version 1 report, whose readers skip
// unknown members: they take the treatment of unknown members as a parameter.

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "kivora_audit/audit_v2/records.hpp"

#include <expected>

namespace kivora_verify::audit_v2 {

// How audit report text is parsed: nesting deeper than 127 arrays and objects is refused; repeated member
// names are left to the record readers (a repeated name of `summary_by_reason` keeps its later value).
inline constexpr kivora_base::JsonReadOptions kAuditJsonReadOptions{128, false};

std::expected<kivora_seal::audit_v2::BBox, kivora_base::JsonError>
decode_bbox(const kivora_base::JsonValue& v, kivora_base::UnknownMembers unknown);
std::expected<kivora_seal::audit_v2::Verification, kivora_base::JsonError>
decode_verification(const kivora_base::JsonValue& v, kivora_base::UnknownMembers unknown);
std::expected<kivora_seal::audit_v2::Entry, kivora_base::JsonError>
decode_entry(const kivora_base::JsonValue& v, kivora_base::UnknownMembers unknown);

} // namespace kivora_verify::audit_v2

#define KIVORA_AUDIT_DECODE(T)                                                                               \
    template <> struct kivora_base::JsonDecode<T> {                                                          \
        static std::expected<T, kivora_base::JsonError> decode(const kivora_base::JsonValue& v);             \
    }

KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::BBox);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::Verification);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::Entry);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::Signature);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::ProvenanceV2);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::DocumentV2);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::ReportApplicability);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::Evidence);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::Check);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::OperatorDecision);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::ReleaseCheck);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::DeclaredLabelV2);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::OcrLangFileV2);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::OcrAssertionV2);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::DeclaredOcrPageV2);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::DeclaredOcrLayerV2);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::MatterProfileV2);
KIVORA_AUDIT_DECODE(kivora_seal::session_record::Operation);
KIVORA_AUDIT_DECODE(kivora_seal::session_record::Finalisation);
KIVORA_AUDIT_DECODE(kivora_seal::session_record::SessionRecord);
KIVORA_AUDIT_DECODE(kivora_seal::audit_v2::AuditV2);

#undef KIVORA_AUDIT_DECODE
