/*
 * Writes the declared parts of a report as JSON: labels, the OCR layer and the matter profile.
 * Nested records are serialised from the inside out, with list_value keeping the order of a
 * vector. Values are written as stored and nothing is validated here. Optional members are left
 * out when unset, not written as null.
 */
#include "kivora_audit/audit_v2/declared.hpp"

#include "audit_v2/list_value.hpp"
#include "kivora_audit/audit_v2/write.hpp"

namespace kivora_seal::audit_v2 {

using kivora_base::JsonValue;

JsonValue DeclaredLabelV2::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("entry", entry);
    out.add_member("text", text);
    out.add_member("font_size", number_value(font_size));
    return out;
}

JsonValue OcrLangFileV2::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("code", code);
    out.add_member("sha256", sha256);
    return out;
}

JsonValue OcrAssertionV2::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("engine", engine);
    out.add_member("version", version);
    out.add_member("lang", lang);
    out.add_member("min_confidence", min_confidence);
    out.add_member("render_scale", number_value(render_scale));
    out.add_member("candidate_sha256", candidate_sha256);
    // An empty list gives no member at all, while two files give an array of two objects with code
    // and sha256.
    if (!lang_files.empty()) out.add_member("lang_files", list_value(lang_files));
    return out;
}

JsonValue DeclaredOcrPageV2::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("page", page);
    out.add_member("examined", examined);
    // These tests ask whether a value is present, not what it is: a word count of 0 or a
    // low_coverage of false is still written.
    if (words) out.add_member("words", *words);
    if (text_sha256) out.add_member("text_sha256", *text_sha256);
    if (low_coverage) out.add_member("low_coverage", *low_coverage);
    if (reason) out.add_member("reason", *reason);
    return out;
}

JsonValue DeclaredOcrLayerV2::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("asserted", asserted.serialize());
    out.add_member("pages", list_value(pages));
    return out;
}

// Has the same five members as matter_profile_fingerprints, but edited is taken as stored here
// instead of being derived from the two fingerprints.
JsonValue MatterProfileV2::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("scheme", scheme);
    out.add_member("fingerprint", fingerprint);
    out.add_member("effective_fingerprint", effective_fingerprint);
    out.add_member("edited", edited);
    out.add_member("exclusions_applied", exclusions_applied);
    return out;
}

} // namespace kivora_seal::audit_v2
