#pragma once
// Preparing one checked redaction request as a pending delivery that is not yet registered: the re-checks
// the commit will require, the label rules, the engine run, and then the sealed road (the version 2 report
// and seal) or, only when a password is given, the classical road (the version 1 report, the output
// encrypted by qpdf). Nothing is written to the output path.

#include "kivora_audit/audit_v2/profile_records.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_lib/redaction_request.hpp"
#include "kivora_seal/seal_v2/classical_key.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "platform/keystore.hpp"
#include "redaction_core/analysis/ocr_layer.hpp"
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

inline constexpr std::string_view password_protection_warning =
    "This output is password-protected but NOT tamper-sealed, and carries no verifiable report — Kivora "
    "cannot "
    "verify it was unaltered after export. The record of this redaction is saved next to it.";

// The file names are surfaces like any other: an output name that holds removed text is refused, a source
// name that holds it is recorded nowhere.
inline constexpr std::string_view output_name_holds_removed_text =
    "refusing to publish: the output file name holds text this redaction removed, and the name would travel "
    "with the file and its report — choose another name. Nothing was written.";
inline constexpr std::string_view source_name_left_out_warning =
    "The source file name holds text this redaction removed, so the report and its sidecars record no "
    "source file name.";

struct DeliveryRequest {
    std::optional<kivora_seal::audit_v2::MatterProfileInput> matter_profile;
    std::vector<std::uint8_t> input;
    std::vector<RegionInput> regions;
    std::vector<LabelInput> labels;
    std::optional<std::string> source_filename;
    bool draw_box = false;
    bool preserve_metadata = false;
    bool remove_labels = false;
    std::string output_path;
    std::optional<std::string> anchor_tsa_url;
    std::optional<std::string> encrypt_password; // overwritten with zeros when the request goes
    const redaction_core::engine::OcrLayerInput* ocr_layer = nullptr;

    DeliveryRequest() = default;
    DeliveryRequest(DeliveryRequest&&) = default;
    DeliveryRequest& operator=(DeliveryRequest&&) = default;
    ~DeliveryRequest();
};

// Where the keys come from: the installation's keystore and data folder, through replaceable loaders.
struct DeliveryKeys {
    std::function<std::expected<kivora_seal::seal_v2::SealKeys, kivora_seal::seal_v2::SealKeyError>()> seal;
    std::function<std::expected<kivora_seal::seal_v2::ClassicalSigningKey, std::string>()> classical;
};

DeliveryKeys installation_keys(kivora_platform::Keystore& keystore,
                               kivora_seal::seal_v2::DataFolder data_folder);

// The note put in a sealed answer's warnings when the installation's seal key failed with this kind.
std::string_view one_time_key_notice(kivora_seal::seal_v2::SealKeyErrorKind kind);

// Whether a file name holds text the removed glyphs carried, judged as a label is (a shared word, a short
// fragment as a word, or the removed letters and digits within the name's); a final ".pdf" is not part of
// the name's text. A name that could not be checked counts as holding it.
bool file_name_holds_removed_text(std::string_view file_name,
                                  std::span<const redaction_core::content::RemovedGlyph> removed);

std::expected<pending_delivery::PendingDelivery, std::string>
prepare_delivery(const DeliveryRequest& request, const redaction_core::qpdf::QpdfSettings& qpdf,
                 const DeliveryKeys& keys);

} // namespace kivora_lib
