#pragma once
// The pipeline's seams for its own tests: where its working folders go, a call at every stage that may
// refuse in the stage's place (fault injection) or look at the working folder, and a stand-in for the
// output verification. The product calls run_redaction, which uses none of them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/engine/pipeline.hpp"
#include "redaction_core/qpdf_background.hpp"

namespace redaction_core::engine {

// The stages, in the order they run. A hook at a stage runs after the stage's own work.
enum class PipelineStage : std::uint8_t {
    WorkingFolder,   // the folder exists, nothing in it yet
    InputWritten,    // input.pdf written
    RawFolder,       // raw created
    Described,       // qpdf's description read
    DescriptionRead, // the description checked
    ExpansionGuard,  // the guard ran and raw was removed
    Normalised,      // qpdf's normalised copy read
    Loaded,          // the document loaded, its pages listed
    RequestChecked,  // the layer prepared, the Type3 check passed, embedded files walked, regions expanded
    PagesRewritten,  // every region page rewritten and written back
    DocumentCleaned, // resource cleanup, annotations, hidden content and labels done
    LabelsDrawn,     // labels and the text layer drawn
    Saved,           // edited.pdf written and closed
    FinalWritten,    // final.pdf written by qpdf and read
    InlineConfirmed, // inline images re-counted on the output
    Verified,        // the verification ran (final.pdf has not yet been compared with what was read)
};

// What the pipeline keeps of the output verification.
struct OutputVerification {
    std::vector<std::optional<std::string>> regions; // one per region, request order; none = proven
    struct Check {
        std::uint8_t category = 0; // 0..9
        std::optional<std::string> failure;
    };
    std::vector<Check> hidden_checks; // in the report's order
    std::vector<std::string> notes;
    bool metadata_scrubbed = false;
    std::shared_ptr<const inspect::RegionProofRecord> region_proof; // see EngineOutput
};

struct VerifyRequest {
    const std::filesystem::path* final_path = nullptr;
    std::span<const RegionInput> regions; // effective
    std::span<const RemovedGlyph> removed;
    const qpdf::QpdfSettings* settings = nullptr;
    std::span<const PlacedLabel> labels;
    // qpdf's expansion of the file at final_path, started once it was written; none for a run to start.
    qpdf::BackgroundQpdfMappedRun* expansion = nullptr;
};

using VerifyFunction = std::function<std::expected<OutputVerification, EngineError>(const VerifyRequest&)>;

struct PipelineHooks {
    // Replaces the private temporary base (which must exist) under which working folders are made.
    std::optional<std::filesystem::path> temp_base;
    // Called after each stage with the working folder; an error refuses the call there.
    std::function<std::optional<EngineError>(PipelineStage, const std::filesystem::path&)> at_stage;
    // Replaces the output verification.
    VerifyFunction verify;
};

// run_redaction with the seams.
std::expected<EngineOutput, EngineError> run_redaction_with_hooks(std::span<const std::uint8_t> input,
                                                                  std::span<const RegionInput> regions,
                                                                  const qpdf::QpdfSettings& settings,
                                                                  std::string_view timestamp,
                                                                  const RedactionOptions& options,
                                                                  std::span<const ReplacementLabel> labels,
                                                                  const OcrLayerInput* ocr_layer,
                                                                  const PipelineHooks& hooks);

// The output verification of the product.
std::expected<OutputVerification, EngineError> verify_final_output(const VerifyRequest& request);

} // namespace redaction_core::engine
