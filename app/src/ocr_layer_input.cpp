/*
 * Decodes a JSON text layer into typed records, then converts its pages to the engine's own page
 * type. Decoding runs top down from read_ocr_layer, which passes a reader function for each nested
 * record, and every record reports its failure through finish(). Whether the fields of one page
 * agree with each other is not settled there: convert_layer_pages decides that later and answers
 * with a plain text message instead of a JsonError.
 */
#include "kivora_lib/ocr_layer_input.hpp"

#include "base/json_record.hpp"
#include "kivora_audit/check/declared_layer.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace kivora_lib {
namespace {

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordOptions;
using kivora_base::RecordReader;
using kivora_base::UnknownMembers;

constexpr RecordOptions ignore_unknown{UnknownMembers::ignore, true};

std::expected<redaction_core::OcrLangFileInput, JsonError> read_lang_file(const JsonValue& v) {
    return kivora_seal::check::read_ocr_lang_file(v, "OcrLangFileInput");
}

// Single reads are not checked here, so the record must not be used until finish() has succeeded.
// A missing lang_files becomes an empty list, and later code cannot tell the two apart.
std::expected<OcrAssertionInput, JsonError> read_assertion(const JsonValue& v) {
    RecordReader r(v, "OcrAssertionInput", ignore_unknown);
    OcrAssertionInput assertion;
    assertion.engine = r.required<std::string>("engine");
    assertion.version = r.required<std::string>("version");
    assertion.lang = r.required<std::string>("lang");
    assertion.min_confidence = r.required<std::uint8_t>("min_confidence");
    assertion.render_scale = r.required<double>("render_scale");
    assertion.candidate_sha256 = r.required<std::string>("candidate_sha256");
    assertion.lang_files =
        r.optional_not_null<std::vector<redaction_core::OcrLangFileInput>>("lang_files", [](const JsonValue&
                                                                                                list) {
             return kivora_base::decode_json_array<redaction_core::OcrLangFileInput>(list, read_lang_file);
         }).value_or(std::vector<redaction_core::OcrLangFileInput>{});
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return assertion;
}

std::expected<OcrLayerWordInput, JsonError> read_word(const JsonValue& v) {
    RecordReader r(v, "OcrLayerWordInput", ignore_unknown);
    OcrLayerWordInput word;
    word.x = r.required<double>("x");
    word.y = r.required<double>("y");
    word.width = r.required<double>("width");
    word.height = r.required<double>("height");
    word.text = r.required<std::string>("text");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return word;
}

std::expected<OcrLayerPageInput, JsonError> read_page(const JsonValue& v) {
    RecordReader r(v, "OcrLayerPageInput", ignore_unknown);
    OcrLayerPageInput page;
    page.page = r.required<std::uint64_t>("page");
    page.examined = r.required<bool>("examined");
    // Kept optional so that a present but empty list (examined, no words) stays distinct from no
    // list at all; convert_layer_pages depends on the difference.
    page.words = r.optional<std::vector<OcrLayerWordInput>>("words", [](const JsonValue& list) {
        return kivora_base::decode_json_array<OcrLayerWordInput>(list, read_word);
    });
    page.reason = r.optional<std::uint8_t>("reason", kivora_seal::check::read_ocr_page_reason);
    page.low_coverage = r.optional_not_null<bool>("low_coverage").value_or(false);
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return page;
}

std::string page_number(std::uint64_t page) {
    // Messages count pages from one, so index 0 prints as "1". Adding one to the largest 64-bit
    // index would wrap to 0, so that successor is spelled out as text.
    if (page == std::numeric_limits<std::uint64_t>::max()) return "18446744073709551616";
    return std::to_string(page + 1);
}

} // namespace

std::expected<OcrLayerInput, JsonError> read_ocr_layer(const JsonValue& value) {
    RecordReader r(value, "OcrLayerInput", ignore_unknown);
    OcrLayerInput layer;
    layer.asserted = r.required<OcrAssertionInput>("asserted", read_assertion);
    layer.pages = r.required<std::vector<OcrLayerPageInput>>("pages", [](const JsonValue& list) {
        return kivora_base::decode_json_array<OcrLayerPageInput>(list, read_page);
    });
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return layer;
}

std::expected<std::vector<redaction_core::engine::OcrLayerPageInput>, std::string>
convert_layer_pages(std::span<const OcrLayerPageInput> pages) {
    std::vector<redaction_core::engine::OcrLayerPageInput> out;
    out.reserve(pages.size());
    for (const OcrLayerPageInput& page : pages) {
        // An examined page needs a word list, which may be empty, and no reason; an unexamined one
        // needs a reason, no list and no low_coverage. With examined false, a reason set and words
        // given as [], the page fails because the list is present. A low_coverage left out was
        // read as false, so it never breaks the rule.
        const bool keeps_rule =
            page.examined ? page.words && !page.reason : !page.words && page.reason && !page.low_coverage;
        // One bad page refuses the whole layer; pages already converted are discarded.
        if (!keeps_rule)
            return std::unexpected("text-layer page " + page_number(page.page) +
                                   " mixes examined and unexamined fields");
        redaction_core::engine::OcrLayerPageInput converted;
        converted.page = page.page;
        converted.examined = page.examined;
        if (page.examined) {
            converted.words = page.words;
            converted.low_coverage = page.low_coverage;
        } else {
            converted.reason = page.reason;
        }
        out.push_back(std::move(converted));
    }
    return out;
}

} // namespace kivora_lib
