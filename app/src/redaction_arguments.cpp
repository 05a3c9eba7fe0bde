#include "kivora_lib/redaction_arguments.hpp"

#include "base/json_record.hpp"
#include "base/time.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/delivery_answer.hpp"
#include "kivora_lib/original_guard.hpp"
#include "kivora_lib/path_gates.hpp"
#include "platform/data_folders.hpp"

namespace kivora_lib {

std::expected<RedactionArguments, std::string> read_redaction_arguments(const ArgReader& args) {
    RedactionArguments out;
    auto input = args.bytes("input");
    if (!input) return std::unexpected(input.error());
    out.input = std::move(*input);
    auto source = args.optional_text("sourceFilename");
    if (!source) return std::unexpected(source.error());
    out.source_filename = std::move(*source);
    auto regions_value = args.record_list("regions");
    if (!regions_value) return std::unexpected(regions_value.error());
    auto regions = read_regions(*regions_value);
    if (!regions) return std::unexpected(args.refusal("regions", regions.error().text));
    out.regions = std::move(*regions);
    auto draw_box = args.boolean("drawBox");
    if (!draw_box) return std::unexpected(draw_box.error());
    out.draw_box = *draw_box;
    auto preserve = args.boolean("preserveMetadata");
    if (!preserve) return std::unexpected(preserve.error());
    out.preserve_metadata = *preserve;
    auto remove_labels = args.optional_boolean("removeLabels");
    if (!remove_labels) return std::unexpected(remove_labels.error());
    out.remove_labels = remove_labels->value_or(false);
    auto labels_value = args.optional_value("labels");
    if (!labels_value) return std::unexpected(labels_value.error());
    auto labels = read_labels(*labels_value ? &**labels_value : nullptr);
    if (!labels) return std::unexpected(args.refusal("labels", labels.error().text));
    out.labels = std::move(*labels);
    auto profile_value = args.optional_value("matterProfile");
    if (!profile_value) return std::unexpected(profile_value.error());
    if (*profile_value) {
        auto decoded = kivora_base::decode_json<matter_profiles::MatterProfileRunRequest>(**profile_value);
        if (!decoded) return std::unexpected(args.refusal("matterProfile", decoded.error().text));
        out.matter_profile = std::move(*decoded);
    }
    return out;
}

void move_request_arguments(RedactionArguments& arguments, DeliveryRequest& request) {
    request.input = std::move(arguments.input);
    request.regions = std::move(arguments.regions);
    request.labels = std::move(arguments.labels);
    request.source_filename = std::move(arguments.source_filename);
    request.draw_box = arguments.draw_box;
    request.preserve_metadata = arguments.preserve_metadata;
    request.remove_labels = arguments.remove_labels;
}

std::string redaction_timestamp() {
    std::string timestamp = kivora_base::now_rfc3339();
    if (timestamp.empty()) timestamp = "unknown";
    return timestamp;
}

std::expected<redaction_core::engine::EngineOutput, redaction_core::EngineError>
run_request_engine(const DeliveryRequest& request, const redaction_core::qpdf::QpdfSettings& qpdf,
                   std::string_view timestamp, std::span<const redaction_core::engine::ReplacementLabel> labels) {
    std::vector<redaction_core::engine::RegionInput> regions;
    regions.reserve(request.regions.size());
    for (const RegionInput& r : request.regions)
        regions.push_back({r.reason_code, r.page, r.x, r.y, r.width, r.height});
    return redaction_core::engine::run_redaction(request.input, regions, qpdf, timestamp,
                                                 {request.draw_box, request.preserve_metadata, request.remove_labels},
                                                 labels, request.ocr_layer);
}

std::expected<void, std::string> check_output_path(App& app, const std::string& path) {
    ApprovedWritePaths* write = approved_write_paths(app);
    if (!write) return std::unexpected(std::string("approved-write-paths state poisoned"));
    if (auto allowed = check_write_allowed(*write, path); !allowed) return std::unexpected(allowed.error());
    return guard_not_original(approved_read_paths(app), path);
}

CommandResult prepare_and_hold(App& app, kivora_platform::Keystore& keystore, const DeliveryRequest& request,
                               const redaction_core::qpdf::QpdfSettings& qpdf) {
    auto delivery = prepare_delivery(
        request, qpdf,
        installation_keys(keystore, kivora_platform::app_data_dir(app.context().product.identifier)));
    if (!delivery) return std::unexpected(delivery.error());
    DeliverySummary summary = delivery->summary;
    auto id = pending_delivery::register_pending_delivery(app, std::move(*delivery));
    if (!id) return std::unexpected(id.error());
    auto answer = kivora_base::parse_json(write_delivery_answer(*id, summary));
    if (!answer) return std::unexpected(std::string("internal error: the answer could not be written"));
    return std::move(*answer);
}

} // namespace kivora_lib
