/*
 * Decodes the JSON record of a declared OCR layer into redaction_core structs.
 * read_declared_ocr_layer is the outermost reader: it passes the assertion and the page array down
 * to the local readers, which call the public reason and language-file readers for their nested
 * values. Each record is read through its own RecordReader, and the struct is returned only after
 * finish() reports no error, so a caller gets either a decoded struct or a JsonError.
 */
#include "kivora_audit/check/declared_layer.hpp"

#include <array>
#include <string>
#include <vector>

namespace kivora_seal::check {
namespace {

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordOptions;
using kivora_base::RecordReader;
using kivora_base::UnknownMembers;

constexpr RecordOptions ignore_unknown{UnknownMembers::ignore, true};
// The order is part of the encoding: read_ocr_page_reason returns a word's position here as the
// stored number, so "render_failed" is 0 and "unknown" is 4. Reordering the words or inserting one
// before the end changes what existing numbers mean.
constexpr std::array<std::string_view, 5> reason_words = {"render_failed", "malformed_rotate", "cancelled",
                                                          "timeout", "unknown"};
constexpr std::string_view reason_name = "enum OcrPageFailureReason";

std::expected<redaction_core::OcrAssertionInput, JsonError> read_assertion(const JsonValue& v) {
    RecordReader r(v, "OcrAssertion", ignore_unknown);
    redaction_core::OcrAssertionInput a;
    a.engine = r.required<std::string>("engine");
    a.version = r.required<std::string>("version");
    a.lang = r.required<std::string>("lang");
    a.min_confidence = r.required<std::uint8_t>("min_confidence");
    a.render_scale = r.required<double>("render_scale");
    a.candidate_sha256 = r.required<std::string>("candidate_sha256");
    // An absent list becomes an empty vector, so later code cannot tell a missing lang_files from
    // an empty one.
    a.lang_files =
        r.optional<std::vector<redaction_core::engine::OcrLangFile>>("lang_files", [](const JsonValue& list) {
             return kivora_base::decode_json_array<redaction_core::engine::OcrLangFile>(
                 list, [](const JsonValue& f) { return read_ocr_lang_file(f, "OcrLangFile"); });
         }).value_or(std::vector<redaction_core::engine::OcrLangFile>{});
    // The reads above have no error check of their own; a failed one is returned here, so `a` must
    // not be used before this test.
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return a;
}

std::expected<redaction_core::inspect::DeclaredOcrPage, JsonError> read_page(const JsonValue& v) {
    RecordReader r(v, "DeclaredOcrPage", ignore_unknown);
    redaction_core::inspect::DeclaredOcrPage page;
    page.page = r.required<std::uint64_t>("page");
    page.examined = r.required<bool>("examined");
    // These four stay optional in the struct, which keeps "not stated" apart from a stated 0 or
    // false.
    page.words = r.optional<std::uint64_t>("words");
    page.text_sha256 = r.optional<std::string>("text_sha256");
    page.low_coverage = r.optional<bool>("low_coverage");
    page.reason = r.optional<std::uint8_t>("reason", read_ocr_page_reason);
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return page;
}

} // namespace

// Accepts a reason as a plain string or as an object whose single member has a null value:
// "timeout" and {"timeout": null} both give 3. An object with no members, several members or a
// non-null value is an invalid type.
std::expected<std::uint8_t, JsonError> read_ocr_page_reason(const JsonValue& v) {
    const JsonValue* word = &v;
    // Declared outside the branch because `word` may still point to it at the decode below.
    JsonValue key;
    if (v.is_object()) {
        const auto& members = v.as_object();
        if (members.size() != 1 || !members.front().value.is_null())
            return std::unexpected(kivora_base::json_invalid_type(v, reason_name));
        key = JsonValue(members.front().key);
        // Carries over the key's place in the source text, so an error about an unknown word can
        // point at the key.
        key.set_positions(members.front().key_start, members.front().key_end);
        word = &key;
    }
    auto index = kivora_base::decode_json_enum(*word, reason_words, reason_name);
    if (!index) return std::unexpected(index.error());
    return static_cast<std::uint8_t>(*index);
}

std::expected<redaction_core::engine::OcrLangFile, JsonError>
read_ocr_lang_file(const JsonValue& v, std::string_view record_name) {
    RecordReader r(v, std::string(record_name), ignore_unknown);
    redaction_core::engine::OcrLangFile file;
    file.code = r.required<std::string>("code");
    file.sha256 = r.required<std::string>("sha256");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return file;
}

std::expected<redaction_core::inspect::DeclaredOcrLayer, JsonError>
read_declared_ocr_layer(const JsonValue& v) {
    RecordReader r(v, "DeclaredOcrLayer", ignore_unknown);
    redaction_core::inspect::DeclaredOcrLayer layer;
    layer.asserted = r.required<redaction_core::OcrAssertionInput>("asserted", read_assertion);
    layer.pages =
        r.required<std::vector<redaction_core::inspect::DeclaredOcrPage>>("pages", [](const JsonValue& list) {
            return kivora_base::decode_json_array<redaction_core::inspect::DeclaredOcrPage>(list, read_page);
        });
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return layer;
}

} // namespace kivora_seal::check
