#pragma once
// The sealed-output pipeline: one finished redaction turned into a sealed output held in memory. The
// redacted bytes are staged once in a new private folder and searched for the text the engine removed,
// the version 2 audit report is built (the engine's findings included), embedded as "kivora-audit.json",
// the file is sealed with the version 2 seal (the seal's self-check runs through the shipping verifier),
// and the sealed file is read back through the report validator before it is handed over as a pending
// delivery. Nothing is written to the destination. The removed text is overwritten with zeros on every
// way out once it was taken from the engine output.

#include "kivora_audit/audit_v2/profile_records.hpp"
#include "kivora_lib/delivery_answer.hpp"
#include "kivora_lib/gate_kind.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_seal/seal_v2/mint.hpp"
#include "redaction_core/analysis/records.hpp"
#include "redaction_core/qpdf.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

// What reports and pages record about this program.
inline constexpr std::string_view kKivoraVersion = "5.5.0";
inline constexpr std::string_view kEngineVersion = "0.1.0";
inline constexpr std::string_view kReportPlatform = "linux";

// The seal's self-check through the shipping verifier: the one place minting is wired to it.
const kivora_seal::seal_v2::SealFileVerifier& shipping_seal_verifier();

struct SealedOutputRequest {
    std::optional<OcrLayerTally> ocr_layer_tally;
    std::optional<kivora_seal::audit_v2::MatterProfileInput> matter_profile;
    std::string output_path;
    std::string input_sha256;
    std::string redacted_at;
    std::vector<std::string> warnings; // the caller's notes, answered as they stand
    std::optional<std::string> source_filename;
    std::optional<std::string> anchor_tsa_url;
    std::optional<std::string> qpdf_version;
    std::vector<GateKind> required_gates;
    std::uint32_t scanned_regions = 0;
    std::uint32_t ocr_words = 0;
    std::vector<redaction_core::engine::ReplacementLabel> labels; // as the engine was given them
};

enum class SealedRefusalKind { Inspect, BuildReport, Seal, EmbedReport, VerifyOwnResult, CannotVerify };

// The kind's sentence with the detail in it.
std::string sealed_refusal_text(SealedRefusalKind kind, std::string_view detail);

// The output file name a report records: the last component of the path, or the whole text without one.
std::string output_file_name(std::string_view output_path);

// The answer's members both roads fill alike from the engine output: the paths of the output and its
// sidecars, the two digests, the metadata flags, the disclosures, the per-region entries and label counts.
DeliverySummary engine_summary(const std::string& output_path, const std::string& input_sha256,
                               const std::string& output_sha256,
                               const redaction_core::engine::EngineOutput& output);

// The HTML page's check view and verified verdict, from the report the validator read: blocking when the
// report is unsafe, "Safe to Send" only when it passed.
void set_release_check_verdict(kivora_seal::report_view::ReleaseCheckHtmlRecord& html,
                               const kivora_seal::report_view::CheckResult& view,
                               kivora_seal::audit_v2::OverallStatus overall);

// The keys a sealed output is sealed with: the installation's, or one-time keys with the notice that says
// why, which joins the answer's warnings.
struct ChosenSealKeys {
    kivora_seal::seal_v2::SealKeys keys;
    bool one_time = false;
    std::optional<std::string> notice;
};
// Loads (or makes) the keys; its error refuses the output as it stands.
using SealKeySource = std::function<std::expected<ChosenSealKeys, std::string>()>;

// The keys are loaded beside the survivor search, which does not need them; a failure to load them is
// answered before any refusal of the search, as if they had been loaded first.
std::expected<pending_delivery::PendingDelivery, std::string>
build_sealed_delivery(const SealedOutputRequest& request, redaction_core::engine::EngineOutput engine,
                      const redaction_core::qpdf::QpdfSettings& qpdf, const SealKeySource& keys);

// The same with keys already at hand.
std::expected<pending_delivery::PendingDelivery, std::string>
build_sealed_delivery(const SealedOutputRequest& request, redaction_core::engine::EngineOutput engine,
                      const redaction_core::qpdf::QpdfSettings& qpdf,
                      const kivora_seal::seal_v2::SealKeys& keys, bool one_time_key);

namespace detail {
// Called with the removed text right after it was overwritten with zeros (tests).
void set_removed_text_wipe_observer(
    std::function<void(std::span<const redaction_core::content::RemovedGlyph>)> f);
} // namespace detail

} // namespace kivora_lib
