#pragma once
// The version 2 audit report (schema "kivora.audit/v2"): the root record `AuditV2` and the records of
// the document, the producing program, the redaction entries and the sealing key. The release check and
// the declared records have their own headers; the session record is the seal's (session_record.hpp).
//
// Each record's `serialize` gives its JSON value with the members the writer writes (optional members only
// when set, except those written as null); write_audit_document (write.hpp) lays the tree out in its
// canonical form.

#include "base/json.hpp"
#include "kivora_audit/audit_v2/declared.hpp"
#include "kivora_audit/audit_v2/release_check.hpp"
#include "kivora_audit/audit_v2/words.hpp"
#include "kivora_audit/session_record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora_seal::audit_v2 {

inline constexpr std::string_view kAuditV2Schema = "kivora.audit/v2";

// A region's box in PDF points; a coordinate that is not finite is written null.
struct BBox {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const BBox&, const BBox&) = default;
};

// The outcome of a region's geometric re-check: {"result": "pass"} or {"result": "fail", "detail": ...}.
// The detail is only written with "fail".
struct Verification {
    VerificationResult result = VerificationResult::pass;
    std::string detail;

    static Verification passed() { return {}; }
    static Verification failed(std::string detail) { return {VerificationResult::fail, std::move(detail)}; }
    kivora_base::JsonValue serialize() const;
    friend bool operator==(const Verification&, const Verification&) = default;
};

// One redaction region.
struct Entry {
    std::uint64_t page = 0; // zero-based
    BBox bbox;
    std::string timestamp;
    std::string reason_code;
    Verification verification;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// The key that seals the output.
struct Signature {
    std::string algorithm; // "kivora-seal-v2" or "ed25519"
    std::string public_key;
    std::string fingerprint;
    std::string covers; // "whole delivered file"
    std::optional<KeyScope> key_scope;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const Signature&, const Signature&) = default;
};

struct ProvenanceV2 {
    std::string kivora_version;
    std::string engine_version;
    std::optional<std::string> qpdf_version; // written null when not known
    std::string platform;
    std::optional<DecisionChannel> decision_channel;
    std::optional<std::string> build_sha;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const ProvenanceV2&, const ProvenanceV2&) = default;
};

struct DocumentV2 {
    std::optional<std::string> source_filename; // written null when there is none
    std::string output_filename;
    std::string input_sha256;
    std::string inspected_content_sha256;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const DocumentV2&, const DocumentV2&) = default;
};

struct AuditV2 {
    std::string schema{kAuditV2Schema};
    bool all_passed = false;
    bool metadata_scrubbed = false;
    std::uint64_t region_count = 0;
    std::uint64_t page_count = 0;
    std::map<std::string, std::uint64_t> summary_by_reason; // std::string orders bytewise
    std::vector<std::string> warnings;
    std::vector<Entry> entries;
    Signature signature;
    ReleaseCheck release_check;
    std::string created_at;
    ProvenanceV2 provenance;
    DocumentV2 document;
    std::optional<std::vector<DeclaredLabelV2>> declared_labels;
    std::optional<session_record::SessionRecord> session;
    std::optional<DeclaredOcrLayerV2> declared_ocr_layer;
    std::optional<MatterProfileV2> matter_profile;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const AuditV2&, const AuditV2&) = default;
};

} // namespace kivora_seal::audit_v2
