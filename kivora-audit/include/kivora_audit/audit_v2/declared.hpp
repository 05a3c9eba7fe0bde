#pragma once
// The declared records of a version 2 audit report: the replacement labels drawn on the output, the
// recognised-text layer it carries and the matter profile the run used. Each `serialize` gives the
// record's JSON value for the report tree; the written document orders the members (write.hpp).

#include "base/json.hpp"
#include "kivora_audit/audit_v2/words.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora_seal::audit_v2 {

// One replacement label, drawn on the region `entry` (an index into the report's entries).
struct DeclaredLabelV2 {
    std::uint64_t entry = 0;
    std::string text;
    double font_size = 0.0; // points; written null when not finite

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const DeclaredLabelV2&, const DeclaredLabelV2&) = default;
};

// One language data file the recognition used.
struct OcrLangFileV2 {
    std::string code;
    std::string sha256;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const OcrLangFileV2&, const OcrLangFileV2&) = default;
};

// How the recognition ran.
struct OcrAssertionV2 {
    std::string engine;
    std::string version;
    std::string lang; // language codes joined by "+"
    // The lowest word confidence kept. The writer only produces 0 to 100; the reader takes any unsigned
    // 64-bit value and leaves the range to validation.
    std::uint64_t min_confidence = 0;
    double render_scale = 0.0; // written null when not finite
    std::string candidate_sha256;
    // Absent and empty read alike; an empty list is not written.
    std::vector<OcrLangFileV2> lang_files;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const OcrAssertionV2&, const OcrAssertionV2&) = default;
};

// One page the recognition declared. Optional members are written only when they have a value.
struct DeclaredOcrPageV2 {
    std::uint64_t page = 0; // zero-based
    bool examined = false;
    std::optional<std::uint64_t> words;
    std::optional<std::string> text_sha256;
    std::optional<bool> low_coverage;
    // Why the page was not examined: the writer writes an OcrPageReason word (set it with word()); the
    // reader takes any text and leaves the choice of words to validation.
    std::optional<std::string> reason;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const DeclaredOcrPageV2&, const DeclaredOcrPageV2&) = default;
};

// The recognised-text layer the output carries.
struct DeclaredOcrLayerV2 {
    OcrAssertionV2 asserted;
    std::vector<DeclaredOcrPageV2> pages; // ascending page order

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const DeclaredOcrLayerV2&, const DeclaredOcrLayerV2&) = default;
};

// The matter profile a run used, by its keyed fingerprints.
struct MatterProfileV2 {
    std::string scheme; // "kivora.matter-profile/v1"
    std::string fingerprint;
    std::string effective_fingerprint;
    bool edited = false;
    std::uint64_t exclusions_applied = 0;

    kivora_base::JsonValue serialize() const;
    friend bool operator==(const MatterProfileV2&, const MatterProfileV2&) = default;
};

} // namespace kivora_seal::audit_v2
