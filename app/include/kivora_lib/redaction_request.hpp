#pragma once
// The records of a redaction request (the regions, the replacement labels, the matter-profile facts of the
// run), read from the command's JSON arguments before the command body runs, and the few things the
// native side reads from a region's reason code: its provenance, the re-checks it requires, whether it
// counts as a scanned target. Reading does no range checks beyond the types; `page` must be a JSON integer
// of 0 or more (1.0, 1.5 and -1 are refused).
//
// A reason code is written: provenance, then "|" and a user code when there is one, then "=>" and a
// replacement text when there is one. Natively only the provenance is parsed.

#include "base/json.hpp"
#include "kivora_lib/gate_kind.hpp"
#include "redaction_core/analysis/records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

// One region to remove; other members are ignored.
struct RegionInput {
    std::uint64_t page = 0; // zero-based
    double x = 0;           // PDF points in the page's default user space, before /Rotate
    double y = 0;
    double width = 0;
    double height = 0;
    std::string reason_code;
    friend bool operator==(const RegionInput&, const RegionInput&) = default;
};

// One replacement label, naming its region by repeating the region's page and box; other members are
// ignored.
struct LabelInput {
    std::uint64_t page = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::string text;
    std::optional<std::string> fit; // absent or null: no fit; "shrink" is the only accepted value
    friend bool operator==(const LabelInput&, const LabelInput&) = default;
};

// Unknown members refused.
struct ExpectedFingerprints {
    std::string fingerprint;
    std::string effective_fingerprint;
    friend bool operator==(const ExpectedFingerprints&, const ExpectedFingerprints&) = default;
};

// The matter-profile facts of a run; unknown members refused. The terms are kept as sent (each must be a
// JSON value of the list); the matter-profile run check reads them as search terms.
struct MatterProfileRunRequest {
    std::string id;
    std::vector<kivora_base::JsonValue> terms;
    std::vector<std::string> exclusions;
    std::uint64_t exclusions_applied = 0;
    std::optional<ExpectedFingerprints> expect;
    friend bool operator==(const MatterProfileRunRequest&, const MatterProfileRunRequest&) = default;
};

// The arguments `regions` (required array), `labels` (absent or null: none) and `matterProfile` (absent or
// null: none), with the JSON reader's refusal texts.
std::expected<std::vector<RegionInput>, kivora_base::JsonError>
read_regions(const kivora_base::JsonValue& value);
std::expected<std::vector<LabelInput>, kivora_base::JsonError>
read_labels(const kivora_base::JsonValue* value);
std::expected<std::optional<MatterProfileRunRequest>, kivora_base::JsonError>
read_matter_profile_run(const kivora_base::JsonValue* value);

// The text before the first "=>", and of that the text before the first "|" (possibly empty).
std::string_view reason_code_provenance(std::string_view reason_code);

// The re-checks the regions require, in gate order, each once: OCR or OCR_CORRECTED give scanned_reocr;
// otherwise REPLACE or NAME_LIST give text_survivors; otherwise a personal-data kind (the pattern file's
// labels, upper-cased, compared exactly) gives pii_survivors; a code containing "=>" anywhere also gives
// stamp_tally.
std::vector<GateKind> required_gates(std::span<const RegionInput> regions);

// The regions whose provenance is OCR or OCR_CORRECTED, stopping at 4,294,967,295.
std::uint32_t scanned_target_count(std::span<const RegionInput> regions);

// Binds each label, in order, to the first region not yet bound whose page and box equal the label's
// (doubles compared as numbers). Refusals: "unknown replacement label fit \"<value>\"" (checked first),
// "a replacement label does not match any redaction region".
std::expected<std::vector<redaction_core::engine::ReplacementLabel>, std::string>
build_replacement_labels(std::span<const RegionInput> regions, std::span<const LabelInput> labels);

} // namespace kivora_lib
