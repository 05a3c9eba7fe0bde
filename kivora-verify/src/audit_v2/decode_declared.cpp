// Readers of the declared labels, the recognised-text layer and the matter profile.
#include "kivora_verify/audit_v2/decode.hpp"

#include "audit_v2/record_support.hpp"

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordReader;
using kivora_verify::audit_v2::finish_record;
using kivora_verify::audit_v2::record_options;
using namespace kivora_seal::audit_v2;

// Checks the JSON form alone. That `entry` is a valid index into the report's entries, that labels
// are in order, and that text and font_size are within bounds is tested later by
// check_declared_labels.
std::expected<DeclaredLabelV2, JsonError>
kivora_base::JsonDecode<DeclaredLabelV2>::decode(const JsonValue& v) {
    RecordReader r(v, "DeclaredLabelV2", record_options());
    DeclaredLabelV2 out;
    out.entry = r.required<std::uint64_t>("entry");
    out.text = r.required<std::string>("text");
    out.font_size = r.required<double>("font_size");
    return finish_record(r, std::move(out));
}

std::expected<OcrLangFileV2, JsonError> kivora_base::JsonDecode<OcrLangFileV2>::decode(const JsonValue& v) {
    RecordReader r(v, "OcrLangFileV2", record_options());
    OcrLangFileV2 out;
    out.code = r.required<std::string>("code");
    out.sha256 = r.required<std::string>("sha256");
    return finish_record(r, std::move(out));
}

// Takes the recogniser's settings as written; their allowed form is judged by
// validate_ocr_assertion during validation.
std::expected<OcrAssertionV2, JsonError> kivora_base::JsonDecode<OcrAssertionV2>::decode(const JsonValue& v) {
    RecordReader r(v, "OcrAssertionV2", record_options());
    OcrAssertionV2 out;
    out.engine = r.required<std::string>("engine");
    out.version = r.required<std::string>("version");
    out.lang = r.required<std::string>("lang");
    out.min_confidence = r.required<std::uint64_t>("min_confidence");
    out.render_scale = r.required<double>("render_scale");
    out.candidate_sha256 = r.required<std::string>("candidate_sha256");
    // Absent and `[]` both end as an empty vector. The difference matters to validation, which
    // refuses a written `[]`, so lang_files_written_empty goes back to the raw JSON for it.
    out.lang_files =
        r.optional_not_null<std::vector<OcrLangFileV2>>("lang_files").value_or(std::vector<OcrLangFileV2>{});
    return finish_record(r, std::move(out));
}

// Which optional members belong together depends on `examined`, and this reader does not enforce
// it. A page with examined=true and no words reads without error and is refused later by
// check_declared_ocr_layer.
std::expected<DeclaredOcrPageV2, JsonError>
kivora_base::JsonDecode<DeclaredOcrPageV2>::decode(const JsonValue& v) {
    RecordReader r(v, "DeclaredOcrPageV2", record_options());
    DeclaredOcrPageV2 out;
    out.page = r.required<std::uint64_t>("page");
    out.examined = r.required<bool>("examined");
    out.words = r.optional<std::uint64_t>("words");
    out.text_sha256 = r.optional<std::string>("text_sha256");
    out.low_coverage = r.optional<bool>("low_coverage");
    out.reason = r.optional<std::string>("reason");
    return finish_record(r, std::move(out));
}

// The assertion and the pages go through their own strict JsonDecode readers, so one unknown
// member in a single page makes the whole layer fail.
std::expected<DeclaredOcrLayerV2, JsonError>
kivora_base::JsonDecode<DeclaredOcrLayerV2>::decode(const JsonValue& v) {
    RecordReader r(v, "DeclaredOcrLayerV2", record_options());
    DeclaredOcrLayerV2 out;
    out.asserted = r.required<OcrAssertionV2>("asserted");
    out.pages = r.required<std::vector<DeclaredOcrPageV2>>("pages");
    return finish_record(r, std::move(out));
}

// Reads the claims without comparing them; check_matter_profile tests the scheme and the
// fingerprints.
std::expected<MatterProfileV2, JsonError>
kivora_base::JsonDecode<MatterProfileV2>::decode(const JsonValue& v) {
    RecordReader r(v, "MatterProfileV2", record_options());
    MatterProfileV2 out;
    out.scheme = r.required<std::string>("scheme");
    out.fingerprint = r.required<std::string>("fingerprint");
    out.effective_fingerprint = r.required<std::string>("effective_fingerprint");
    // Taken as written here, although it must agree with whether the two fingerprints differ.
    out.edited = r.required<bool>("edited");
    out.exclusions_applied = r.required<std::uint64_t>("exclusions_applied");
    return finish_record(r, std::move(out));
}
