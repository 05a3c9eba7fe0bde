#include "kivora_audit/audit_v2/engine_routes.hpp"

#include "kivora_audit/audit_v2/registry.hpp"

#include <array>

namespace kivora_seal::audit_v2 {
namespace {

using redaction_core::engine::EngineFindingKind;

constexpr std::string_view kRegionEmptiness = "kivora.check.region-emptiness";
constexpr std::string_view kRemovedBytes = "kivora.check.removed-byte-survivor";
constexpr CheckStatus kTechnical = CheckStatus::technical_fail;
constexpr CheckStatus kUnsafe = CheckStatus::unsafe;

// Indexed by the kind's number (the engine's order of kinds).
constexpr std::array<FindingCheckRoute, redaction_core::engine::kEngineFindingKindCount> kRoutes{{
    {"kivora.check.thumbnails", kTechnical},            // hidden content: thumbnails
    {"kivora.check.active-content", kTechnical},        // hidden content: document actions
    {"kivora.check.embedded-files", kTechnical},        // hidden content: embedded files
    {"kivora.check.incremental-revisions", kTechnical}, // hidden content: incremental revisions
    {"kivora.check.optional-content", kTechnical},      // hidden content: hidden layers
    {"kivora.check.annotations", kTechnical},           // hidden content: comment annotations
    {"kivora.check.metadata", kTechnical},              // hidden content: signature identity
    {"kivora.check.semantic-content", kTechnical},      // hidden content: semantic text
    {"kivora.check.semantic-content", kUnsafe},         // hidden content: labels
    {kRemovedBytes, kUnsafe},                           // hidden content: redacted text in strings
    {"kivora.check.embedded-files", kTechnical},        // embedded files uninspectable
    {kRegionEmptiness, kTechnical},                     // full-page media box unreadable
    {kRegionEmptiness, kTechnical},                     // font resources unresolved
    {kRegionEmptiness, kTechnical},                     // content decode incomplete
    {kRegionEmptiness, kTechnical},                     // content unparseable
    {kRegionEmptiness, kTechnical},                     // inline image on region page
    {kRegionEmptiness, kUnsafe},                        // appearance under region
    {kRegionEmptiness, kTechnical},                     // XObject unresolvable
    {kRemovedBytes, kTechnical},                        // form XObject not removed
    {kRegionEmptiness, kTechnical},                     // glyph position estimated
    {kRemovedBytes, kTechnical},                        // page resources unresolved
    {kRemovedBytes, kTechnical},                        // orphanhood unprovable
    {"kivora.check.semantic-content", kUnsafe},         // semantic text unremovable
    {kRegionEmptiness, kTechnical},                     // page tree unreadable
}};

} // namespace

FindingCheckRoute finding_check_route(EngineFindingKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // Kinds outside the twenty-four do not exist; a value forged outside them is routed as the last kind.
    return index < kRoutes.size() ? kRoutes[index] : kRoutes.back();
}

bool is_evidence_vocabulary_code(std::string_view code) {
    return lookup_evidence_code(code) != nullptr || code == kEvidenceTruncated ||
           code == kEngineEvidenceTruncated || redaction_core::engine::engine_finding_kind_from_code(code);
}

std::string_view read_back_evidence_code(std::string_view code) {
    return is_evidence_vocabulary_code(code) ? code : kUnrecognizedEvidenceCode;
}

} // namespace kivora_seal::audit_v2
