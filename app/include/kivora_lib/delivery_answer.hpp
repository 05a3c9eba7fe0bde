#pragma once
// The record the redaction commands answer for a prepared or published output, and its JSON form: compact
// objects with their members in declared order. Optional members are written as null when absent, except
// `ocr_layer_tally`, which is left out entirely when the output has no recognised-text layer.

#include "base/json.hpp"
#include "kivora_audit/audit_v2/words.hpp"
#include "kivora_audit/report_view/check_result.hpp"
#include "redaction_core/engine/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

using redaction_core::engine::AuditEntry;
using LabelTally = redaction_core::engine::LabelCounts; // applied, unencodable, overflow

struct OcrLayerTally {
    std::uint64_t drawn = 0;       // recognised words drawn into the invisible text layer
    std::uint64_t unencodable = 0; // words that could not be encoded
    friend bool operator==(const OcrLayerTally&, const OcrLayerTally&) = default;
};

struct DeliverySummary {
    std::string output_path;
    std::string audit_log_path;  // output_path + ".audit.json"
    std::string audit_html_path; // output_path + ".audit.html"
    std::string input_sha256;
    std::string output_sha256;    // the redacted output before the report (and seal) were added
    std::string published_sha256; // empty until the output is published
    std::optional<std::string> signature_public_key; // version 2: the seal key fingerprint
    bool sealed = false;
    bool all_passed = false;
    bool metadata_scrubbed = false;
    bool metadata_preserved_by_request = false;
    std::vector<std::string> warnings;
    std::vector<std::string> disclosures;
    std::vector<AuditEntry> audit; // one per region, in region order
    std::optional<std::string> anchor_path;
    std::optional<bool> anchored; // none when no anchor was asked for
    std::string audit_schema;     // "kivora.audit/v2" or "kivora.audit/v1"
    std::optional<kivora_seal::report_view::CheckResult> audit_v2_view;
    std::optional<kivora_seal::audit_v2::OverallStatus> audit_v2_overall;
    LabelTally label_tally;
    std::optional<OcrLayerTally> ocr_layer_tally;

    friend bool operator==(const DeliverySummary&, const DeliverySummary&) = default;
};

kivora_base::JsonValue audit_entry_json(const AuditEntry& entry);
kivora_base::JsonValue delivery_summary_json(const DeliverySummary& summary);

// The summary alone (the answer of commit_delivery).
std::string write_delivery_summary(const DeliverySummary& summary);
// {"delivery_id": ..., "summary": ...} (the answer of redact_pdf and finalize_candidate).
std::string write_delivery_answer(std::string_view delivery_id, const DeliverySummary& summary);

} // namespace kivora_lib
