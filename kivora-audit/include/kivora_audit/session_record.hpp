#pragma once
// The session record of a release report (the member `session` of a version 2 audit report): the steps
// that produced the output, each with its time, and the finalisation, the verdict of the two removal
// checks restated so that a reader can derive it again from the report.

#include "base/json.hpp"
#include "kivora_audit/audit_v2/words.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora_seal::session_record {

// The steps, in the order in which their kinds are numbered.
enum class OperationKind : std::uint8_t {
    redact,
    verify_regions,
    inspect,
    detector_rescan,
    build_report,
    seal
};

// One step, tagged by its member `op`. Which other members a step carries depends on its kind:
//   redact           at, region_count, label_count
//   verify_regions   at, result
//   inspect          at, content_sha256
//   detector_rescan  at
//   build_report     at
//   seal             algorithm
// serialize() writes the members of the kind that are set; the reader requires exactly those of its kind.
struct Operation {
    OperationKind op = OperationKind::redact;
    std::optional<std::string> at;
    std::optional<std::uint64_t> region_count;
    std::optional<std::uint64_t> label_count;
    std::optional<audit_v2::VerificationResult> result;
    std::optional<std::string> content_sha256;
    std::optional<std::string> algorithm;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const Operation&, const Operation&) = default;
};

struct Finalisation {
    audit_v2::CheckStatus region_emptiness = audit_v2::CheckStatus::pass;
    audit_v2::CheckStatus removed_byte_survivor = audit_v2::CheckStatus::pass;
    audit_v2::FinalisationOutcome removed_content = audit_v2::FinalisationOutcome::not_found;
    std::optional<std::string> detection_profile_sha256; // left out when the report names none

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const Finalisation&, const Finalisation&) = default;
};

struct SessionRecord {
    std::vector<Operation> operations; // step order
    Finalisation finalisation;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

} // namespace kivora_seal::session_record

template <> struct kivora_seal::audit_v2::WordTable<kivora_seal::session_record::OperationKind> {
    static constexpr std::string_view name = "enum OperationKind";
    static constexpr auto words = std::to_array<std::string_view>(
        {"redact", "verify_regions", "inspect", "detector_rescan", "build_report", "seal"});
};
