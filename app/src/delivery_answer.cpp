#include "kivora_lib/delivery_answer.hpp"

#include "base/json_texts.hpp"
#include "base/json_writer.hpp"
#include "kivora_audit/report_view/check_result_json.hpp"

namespace kivora_lib {
namespace {

using kivora_base::JsonValue;

template <class T, class F> JsonValue or_null(const std::optional<T>& value, F&& write) {
    return value ? write(*value) : JsonValue();
}

} // namespace

JsonValue audit_entry_json(const AuditEntry& entry) {
    JsonValue bbox = JsonValue::object();
    bbox.add_member("x", JsonValue(entry.bbox.x));
    bbox.add_member("y", JsonValue(entry.bbox.y));
    bbox.add_member("width", JsonValue(entry.bbox.width));
    bbox.add_member("height", JsonValue(entry.bbox.height));
    JsonValue verification = JsonValue::object();
    verification.add_member("result", JsonValue(entry.verification.passed ? "pass" : "fail"));
    if (!entry.verification.passed) verification.add_member("detail", JsonValue(entry.verification.detail));
    JsonValue out = JsonValue::object();
    out.add_member("page", JsonValue(entry.page));
    out.add_member("bbox", std::move(bbox));
    out.add_member("timestamp", JsonValue(entry.timestamp));
    out.add_member("reason_code", JsonValue(entry.reason_code));
    out.add_member("verification", std::move(verification));
    return out;
}

JsonValue delivery_summary_json(const DeliverySummary& s) {
    auto text = [](const std::string& value) { return JsonValue(value); };
    JsonValue audit = JsonValue::array();
    for (const AuditEntry& entry : s.audit)
        audit.push_back(audit_entry_json(entry));
    JsonValue labels = JsonValue::object();
    labels.add_member("applied", JsonValue(s.label_tally.applied));
    labels.add_member("unencodable", JsonValue(s.label_tally.unencodable));
    labels.add_member("overflow", JsonValue(s.label_tally.overflow));

    JsonValue out = JsonValue::object();
    out.add_member("output_path", JsonValue(s.output_path));
    out.add_member("audit_log_path", JsonValue(s.audit_log_path));
    out.add_member("audit_html_path", JsonValue(s.audit_html_path));
    out.add_member("input_sha256", JsonValue(s.input_sha256));
    out.add_member("output_sha256", JsonValue(s.output_sha256));
    out.add_member("published_sha256", JsonValue(s.published_sha256));
    out.add_member("signature_public_key", or_null(s.signature_public_key, text));
    out.add_member("sealed", JsonValue(s.sealed));
    out.add_member("all_passed", JsonValue(s.all_passed));
    out.add_member("metadata_scrubbed", JsonValue(s.metadata_scrubbed));
    out.add_member("metadata_preserved_by_request", JsonValue(s.metadata_preserved_by_request));
    out.add_member("warnings", kivora_base::json_text_array(s.warnings));
    out.add_member("disclosures", kivora_base::json_text_array(s.disclosures));
    out.add_member("audit", std::move(audit));
    out.add_member("anchor_path", or_null(s.anchor_path, text));
    out.add_member("anchored", or_null(s.anchored, [](bool v) { return JsonValue(v); }));
    out.add_member("audit_schema", JsonValue(s.audit_schema));
    out.add_member("audit_v2_view", or_null(s.audit_v2_view, kivora_seal::report_view::check_result_json));
    out.add_member("audit_v2_overall",
                   or_null(s.audit_v2_overall, [](auto v) { return kivora_seal::audit_v2::serialize(v); }));
    out.add_member("label_tally", std::move(labels));
    if (s.ocr_layer_tally) {
        JsonValue layer = JsonValue::object();
        layer.add_member("drawn", JsonValue(s.ocr_layer_tally->drawn));
        layer.add_member("unencodable", JsonValue(s.ocr_layer_tally->unencodable));
        out.add_member("ocr_layer_tally", std::move(layer));
    }
    return out;
}

std::string write_delivery_summary(const DeliverySummary& summary) {
    return kivora_base::write_json_compact(delivery_summary_json(summary));
}

std::string write_delivery_answer(std::string_view delivery_id, const DeliverySummary& summary) {
    JsonValue out = JsonValue::object();
    out.add_member("delivery_id", JsonValue(delivery_id));
    out.add_member("summary", delivery_summary_json(summary));
    return kivora_base::write_json_compact(out);
}

} // namespace kivora_lib
