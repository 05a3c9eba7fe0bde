#pragma once
// The engine's verification of its own output: the written file is read back from disk and every claim of
// the redaction is proven again on the bytes exactly as they will be delivered. Each region must be empty
// but for its fill and its declared label (region proof), the removed glyph bytes must occur nowhere in a
// fully expanded copy (qpdf), and ten hidden-content checks must find nothing. The answer carries one
// optional reason per region, the ten checks in kind order, the form-value scope note and whether the
// output holds no document metadata. When the object graph cannot be read unambiguously, nothing that
// passed may stay passed: every unproven result (but the revision scan's own) gets kAmbiguitySentence.
//
// The "labels" and "strings" failure texts are shown to people, so they are whole sentences with a
// "Details:" tail; every other text is a finding sentence for logs and reports.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/analysis/records.hpp"
#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/engine_error.hpp"
#include "redaction_core/inspect/optional_content.hpp"
#include "redaction_core/inspect/region_proof.hpp"
#include "redaction_core/labels/label_sweep.hpp"
#include "redaction_core/labels/metadata_sweep.hpp"
#include "redaction_core/labels/needles.hpp"
#include "redaction_core/qpdf.hpp"
#include "redaction_core/qpdf_background.hpp"
#include "saprel/document.hpp"

namespace redaction_core::inspect {

// The ten hidden-content checks, in report order. The value is the engine finding's category.
enum class HiddenCheckKind : std::uint8_t {
    Thumbnails = 0,
    DocumentActions = 1,
    EmbeddedFiles = 2,
    IncrementalRevisions = 3,
    HiddenLayers = 4,
    CommentAnnotations = 5,
    SignatureIdentity = 6,
    SemanticText = 7,
    Labels = 8,
    RedactedTextInStrings = 9,
};
inline constexpr std::size_t kHiddenCheckCount = 10;

// The check's display name ("thumbnails", ..., "redacted-text-in-strings").
std::string_view hidden_check_name(HiddenCheckKind kind);

struct HiddenCheck {
    std::optional<std::string> failure; // absent: the check passed
    HiddenCheckKind kind = HiddenCheckKind::Thumbnails;

    friend bool operator==(const HiddenCheck&, const HiddenCheck&) = default;
};

struct VerificationReport {
    std::vector<std::optional<std::string>> regions; // one per region, request order; absent = proven
    std::vector<HiddenCheck> hidden_checks;          // exactly kHiddenCheckCount, in kind order
    // The form-value note, and a warning for each region whose removed text another page still draws
    // away from its regions.
    std::vector<std::string> scope_notes;
    bool metadata_absent = false; // no document metadata, and the objects were read unambiguously

    friend bool operator==(const VerificationReport&, const VerificationReport&) = default;
};

// What every unproven result says when the object graph is ambiguous (202 characters).
inline constexpr std::string_view kAmbiguitySentence =
    "the file's objects could not all be read unambiguously (an object the library could not load, or one "
    "loaded from somewhere other than where the cross-reference data puts it), so this could not be proven";

// Details list at most this many entries per label category, and this many metadata hits.
inline constexpr std::size_t kVerifyDetailsListed = 20;

// Verifies the written output at `output`. `placed_labels` are the replacement labels as placed (with their
// sizes). Fails only when the file cannot be read (Io, the system's text), cannot be loaded ("reload
// output: ..." as a Verify error) or qpdf's expansion fails (its error unchanged); every other problem is
// a text inside the report. `expansion`, when given, is qpdf's expansion of this same file already
// running (expand_output_job); its result is taken instead of starting one. With `proof_record`, the region
// proof is kept there, with the SHA-256 of the bytes it read, when their load found nothing ambiguous (else
// the record is left empty).
std::expected<VerificationReport, EngineError>
verify_output(const std::filesystem::path& output, std::span<const engine::RegionInput> regions,
              std::span<const content::RemovedGlyph> removed, const qpdf::QpdfSettings& settings,
              std::span<const engine::PlacedLabel> placed_labels,
              qpdf::BackgroundQpdfMappedRun* expansion = nullptr,
              std::optional<RegionProofRecord>* proof_record = nullptr);

// qpdf's expansion of `output` as verify_output reads it, for a caller that starts it ahead (once the file
// is written, beside other work) and hands the run to verify_output as `expansion`.
qpdf::BackgroundQpdfMappedRun::Job expand_output_job(std::filesystem::path output);

// --- The pieces of the report, each usable on its own.

// "{count} {noun}", the noun singular for 1 ("1 bookmark title", "3 form tooltips").
std::string describe_label_count(labels::LabelKind kind, std::uint64_t count);
// "object N" or "a direct entry", then " (page P)" when known, then " [not readable as text]".
std::string describe_label_entry(const labels::LabelEntry& entry);

// The "labels" check: none when the sweep found no label and has no note.
std::optional<std::string> labels_check_text(const labels::LabelSweep& sweep,
                                             const labels::LabelMatchCount& count);

// The "redacted-text-in-strings" check: none without needles (nothing removed) or without a sweep.
std::optional<std::string> strings_check_text(const labels::NeedleSet* needles,
                                              const labels::MetadataSweep* sweep);

// The "hidden-layers" check from the optional-content inspection.
std::optional<std::string> hidden_layers_check_text(const OptionalContentFindings& findings);

// The "semantic-text" check: the first /ActualText, /Alt or /E payload found, or the first reason none
// can be ruled out.
std::optional<std::string> semantic_text_check(const saprel::PdfDocument& doc);

} // namespace redaction_core::inspect
