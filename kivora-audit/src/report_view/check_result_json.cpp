/*
 * Turns a CheckResult into a JSON tree and, through write_check_result, into compact text.
 * check_result_json builds the top-level object and sends every list of lines through one helper,
 * which calls result_line_json for each line. How an absent value is shown depends on the field:
 * some keys are always written, others are left out.
 */
#include "kivora_audit/report_view/check_result_json.hpp"

#include "base/json_writer.hpp"

namespace kivora_seal::report_view {
namespace {

using kivora_base::JsonValue;

JsonValue numbers(const std::vector<std::uint64_t>& values) {
    JsonValue out = JsonValue::array();
    for (std::uint64_t value : values)
        out.push_back(JsonValue(value));
    return out;
}

JsonValue lines(const ResultLines& list) {
    JsonValue out = JsonValue::array();
    for (const ResultLine& line : list)
        out.push_back(result_line_json(line));
    return out;
}

} // namespace

JsonValue result_line_json(const ResultLine& line) {
    JsonValue out = JsonValue::object();
    out.add_member("text", JsonValue(line.text));
    // A missing list leaves the key out, while a list that is present but empty is written as [].
    // The same holds for regions.
    if (line.pages) out.add_member("pages", numbers(*line.pages));
    if (line.regions) out.add_member("regions", numbers(*line.regions));
    return out;
}

JsonValue check_result_json(const CheckResult& result) {
    JsonValue out = JsonValue::object();
    out.add_member("state", JsonValue(check_state_word(result.state)));
    out.add_member("blocking", JsonValue(result.blocking));
    out.add_member("summary", JsonValue(result.summary));
    out.add_member("pagesTotal", JsonValue(result.pagesTotal));
    out.add_member("pagesRead", JsonValue(result.pagesRead));
    // The seven lists from here to "reasons" are written even when empty, so these keys are
    // present in every result.
    out.add_member("checked", lines(result.checked));
    out.add_member("notChecked", lines(result.notChecked));
    out.add_member("problems", lines(result.problems));
    out.add_member("review", lines(result.review));
    out.add_member("information", lines(result.information));
    out.add_member("decisions", lines(result.decisions));
    out.add_member("reasons", lines(result.reasons));
    out.add_member("checkedAt", JsonValue(result.checkedAt));
    out.add_member("kivoraVersion", JsonValue(result.kivoraVersion));
    out.add_member("sha256", JsonValue(result.sha256));
    out.add_member("sizeBytes", JsonValue(result.sizeBytes));
    // The key is always written, with a default JsonValue when there is no producer.
    // decisionChannel differs: without a value its key is left out.
    out.add_member("producer", result.producer ? JsonValue(*result.producer) : JsonValue());
    if (result.decisionChannel)
        out.add_member("decisionChannel", audit_v2::serialize(*result.decisionChannel));
    // Used for lists that only some results have. An empty one leaves no key, so a reader of this
    // JSON must treat a missing key as "no lines".
    auto optional_lines = [&](const char* key, const ResultLines& list) {
        if (!list.empty()) out.add_member(key, lines(list));
    };
    optional_lines("decidedBy", result.decidedBy);
    optional_lines("detectionProfile", result.detectionProfile);
    optional_lines("matterProfile", result.matterProfile);
    optional_lines("ocrLayer", result.ocrLayer);
    optional_lines("sealKey", result.sealKey);
    return out;
}

std::string write_check_result(const CheckResult& result) {
    return kivora_base::write_json_compact(check_result_json(result));
}

} // namespace kivora_seal::report_view
