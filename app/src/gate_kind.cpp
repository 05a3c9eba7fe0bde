/*
 * Decodes JSON gate results into GateOutcome values, one element at a time through
 * read_gate_outcome, and gives each gate kind a fixed name for debug text.
 */
#include "kivora_lib/gate_kind.hpp"

#include "base/json_record.hpp"

namespace kivora_lib {

namespace {

using kivora_base::JsonError;
using kivora_base::JsonValue;

std::expected<GateOutcome, JsonError> read_gate_outcome(const JsonValue& given) {
    // The array form may leave out the last value (targets).
    JsonValue padded;
    // Only a length of exactly 3 is padded: three values gain a null as the fourth, which reads as
    // no targets. Other lengths reach the reader unchanged.
    const bool short_array = given.is_array() && given.as_array().size() == 3;
    if (short_array) {
        padded = given;
        padded.push_back(JsonValue(nullptr));
    }
    const JsonValue& value = short_array ? padded : given;
    kivora_base::RecordReader r(value, "GateOutcome", {kivora_base::UnknownMembers::ignore, true});
    GateOutcome outcome;
    // The cast takes the result of the name lookup as the enum value, so gate_json_names and
    // GateKind must stay in the same order.
    outcome.gate = static_cast<GateKind>(r.required_enum("gate", gate_json_names));
    outcome.passed = r.required<bool>("passed");
    outcome.bytes_sha256 = r.required<std::string>("bytes_sha256");
    outcome.targets = r.optional<std::uint32_t>("targets");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return outcome;
}

} // namespace

std::string_view gate_debug_name(GateKind gate) {
    switch (gate) {
    case GateKind::scanned_reocr:
        return "ScannedReocr";
    case GateKind::pii_survivors:
        return "PiiSurvivors";
    case GateKind::text_survivors:
        return "TextSurvivors";
    case GateKind::stamp_tally:
        return "StampTally";
    case GateKind::ocr_layer_bound:
        return "OcrLayerBound";
    }
    // Reached only by a value outside the cases above. Without a default label, compilers can warn
    // when a new kind lacks a case.
    return "Unknown";
}

std::expected<std::vector<GateOutcome>, JsonError> read_gate_outcomes(const JsonValue& value) {
    return kivora_base::decode_json_array<GateOutcome>(value, read_gate_outcome);
}

} // namespace kivora_lib
