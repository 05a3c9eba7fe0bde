#pragma once
// What the redaction commands share: the request arguments redact_pdf and prepare_candidate both take, the
// destination's checks, and the preparation of a request as a pending delivery with its answer.

#include "kivora_lib/delivery_preparation.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/matter_profiles/fingerprint.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_lib/redaction_request.hpp"
#include "platform/keystore.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "redaction_core/qpdf.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

// The arguments redact_pdf and prepare_candidate share, read in this order: input, sourceFilename,
// regions, drawBox, preserveMetadata, removeLabels (absent or null: false), labels (absent or null:
// none), matterProfile (absent or null: none). Only their types are checked.
struct RedactionArguments {
    Bytes input;
    std::optional<std::string> source_filename;
    std::vector<RegionInput> regions;
    bool draw_box = false;
    bool preserve_metadata = false;
    bool remove_labels = false;
    std::vector<LabelInput> labels;
    std::optional<matter_profiles::MatterProfileRunRequest> matter_profile;
};
std::expected<RedactionArguments, std::string> read_redaction_arguments(const ArgReader& args);

// Moves the document, regions, labels, source file name and the three options into the request.
void move_request_arguments(RedactionArguments& arguments, DeliveryRequest& request);

// The time a redaction runs at, as its audit records carry it: now in RFC 3339, or "unknown" when the clock
// cannot be read.
std::string redaction_timestamp();

// Runs the engine over the request: its document and regions (in the engine's form), the three options,
// `labels` and the request's recognised-text layer, stamped with `timestamp`.
std::expected<redaction_core::engine::EngineOutput, redaction_core::EngineError>
run_request_engine(const DeliveryRequest& request, const redaction_core::qpdf::QpdfSettings& qpdf,
                   std::string_view timestamp, std::span<const redaction_core::engine::ReplacementLabel> labels);

// The destination may be written: the write gate's refusal, then the guard of the opened document's.
std::expected<void, std::string> check_output_path(App& app, const std::string& path);

// Prepares the request with the installation's keys, holds the output as a pending delivery and answers
// { delivery_id, summary }.
CommandResult prepare_and_hold(App& app, kivora_platform::Keystore& keystore, const DeliveryRequest& request,
                               const redaction_core::qpdf::QpdfSettings& qpdf);

} // namespace kivora_lib
