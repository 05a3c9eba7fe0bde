/*
 * Builds three parts of a report from data that other code has already produced: a list of warning
 * codes, a description of the signature, and the declared OCR layer. The functions are independent
 * of one another, and the OCR conversion is the one that can fail.
 */
#include "kivora_audit/audit_v2/report_summary.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kivora_seal::audit_v2 {

std::vector<std::string>
engine_warning_codes(std::span<const redaction_core::engine::EngineFinding> findings) {
    std::vector<std::string> codes;
    codes.reserve(findings.size());
    for (const auto& finding : findings)
        codes.emplace_back(redaction_core::engine::engine_finding_code(finding.kind));
    // std::unique removes only neighbouring duplicates, so the sort has to come first. Codes b, a,
    // b become a, b, b and then a, b, which also makes the result independent of the order of the
    // findings.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

// Describes the signature but computes none. key_scope keeps its default unless the key is a
// one-time key.
Signature build_report_signature(const SignatureInput& input) {
    Signature out;
    out.algorithm = input.seal_v2 ? "kivora-seal-v2" : "ed25519";
    out.public_key = input.public_key;
    out.fingerprint = input.fingerprint;
    out.covers = "whole delivered file";
    if (input.one_time_key) out.key_scope = KeyScope::one_time;
    return out;
}

std::expected<DeclaredOcrLayerV2, std::string>
take_declared_ocr_layer(const redaction_core::inspect::DeclaredOcrLayer& layer) {
    DeclaredOcrLayerV2 out;
    const auto& a = layer.asserted;
    out.asserted.engine = a.engine;
    out.asserted.version = a.version;
    out.asserted.lang = a.lang;
    out.asserted.min_confidence = a.min_confidence;
    out.asserted.render_scale = a.render_scale;
    out.asserted.candidate_sha256 = a.candidate_sha256;
    for (const auto& file : a.lang_files)
        out.asserted.lang_files.push_back({file.code, file.sha256});
    for (const auto& page : layer.pages) {
        DeclaredOcrPageV2 p;
        p.page = page.page;
        p.examined = page.examined;
        p.words = page.words;
        p.text_sha256 = page.text_sha256;
        p.low_coverage = page.low_coverage;
        if (page.reason) {
            constexpr auto& words = WordTable<OcrPageReason>::words;
            // The reason is an index into the word table, so with N words the valid values are 0
            // to N-1. A larger value fails the whole conversion, and the pages already converted
            // are dropped.
            if (*page.reason >= words.size())
                return std::unexpected(
                    fmt::format("serialise declared_ocr_layer: page {} has unknown reason code {}", page.page,
                                *page.reason));
            p.reason = std::string(words[*page.reason]);
        }
        out.pages.push_back(std::move(p));
    }
    return out;
}

} // namespace kivora_seal::audit_v2
