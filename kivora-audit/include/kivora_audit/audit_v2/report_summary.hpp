#pragma once
// The report-level values that sum up a run: the engine warning codes, the signature object and the declared
// recognised-text layer as the report writes it.

#include "kivora_audit/audit_v2/declared.hpp"
#include "kivora_audit/audit_v2/records.hpp"
#include "redaction_core/engine/records.hpp"
#include "redaction_core/inspect/inspection_report.hpp"

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kivora_seal::audit_v2 {

// The engine_* code of every finding, sorted bytewise, without repeats.
std::vector<std::string>
engine_warning_codes(std::span<const redaction_core::engine::EngineFinding> findings);

// What the report's signature object is made from.
struct SignatureInput {
    std::string public_key;
    std::string fingerprint;
    bool seal_v2 = false;      // the output carries a version 2 seal ("kivora-seal-v2"); else "ed25519"
    bool one_time_key = false; // written as key_scope "one_time"
};

Signature build_report_signature(const SignatureInput& input);

// The layer in the report's form; fails with "serialise declared_ocr_layer: ..." for a page reason the
// report has no word for.
std::expected<DeclaredOcrLayerV2, std::string>
take_declared_ocr_layer(const redaction_core::inspect::DeclaredOcrLayer& layer);

} // namespace kivora_seal::audit_v2
