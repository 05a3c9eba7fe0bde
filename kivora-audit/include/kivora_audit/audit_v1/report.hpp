#pragma once
// The version 1 audit report (schema "kivora.audit/v1"), the report of the classical export road, and
// `summarize_regions_audit_v1`, which assembles it from a redaction's entries. Its regions, boxes and
// verifications are the records of the version 2 report. serialize() gives the members in declared order
// (the version 1 document is not sorted).

#include "base/json.hpp"
#include "kivora_audit/audit_v2/records.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::audit_v1 {

inline constexpr std::string_view kAuditV1Schema = "kivora.audit/v1";

using AuditEntry = audit_v2::Entry;
using audit_v2::BBox;
using audit_v2::Verification;

// The producing program.
struct Provenance {
    std::string kivora_version;
    std::string engine_version;
    std::optional<std::string> qpdf_version;
    std::string platform;
    std::optional<std::string> build_sha;
    std::optional<std::string> decision_channel; // a DecisionChannel word

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const Provenance&, const Provenance&) = default;
};

struct DocumentIdentity {
    std::optional<std::string> source_filename;
    std::string output_filename;
    std::string input_sha256;
    std::string output_sha256;
    std::string output_sha256_note; // what output_sha256 covers

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const DocumentIdentity&, const DocumentIdentity&) = default;
};

struct SignatureBlock {
    std::string algorithm;
    std::string public_key;
    std::string fingerprint;
    std::string covers;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const SignatureBlock&, const SignatureBlock&) = default;
};

struct AuditReport {
    std::string schema{kAuditV1Schema};
    std::string created_at;
    bool all_passed = false;
    bool metadata_scrubbed = false;
    bool metadata_preserved_by_request = false;
    Provenance provenance;
    DocumentIdentity document;
    std::uint64_t region_count = 0;
    std::uint64_t page_count = 0;
    std::map<std::string, std::uint64_t> summary_by_reason;
    std::vector<std::string> warnings;
    std::vector<std::string> disclosures;
    std::vector<AuditEntry> entries;
    std::optional<SignatureBlock> signature; // written null when absent

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const AuditReport&, const AuditReport&) = default;
};

// The report of a redaction's entries: region_count is the number of entries, page_count the number of
// distinct pages among them, summary_by_reason the entries per reason code (whole text); no disclosures,
// metadata not preserved by request, no signature.
AuditReport summarize_regions_audit_v1(std::string created_at, bool all_passed, bool metadata_scrubbed,
                                       std::vector<std::string> warnings, std::vector<AuditEntry> entries,
                                       Provenance provenance, DocumentIdentity document);

} // namespace kivora_seal::audit_v1
