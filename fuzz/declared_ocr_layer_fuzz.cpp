// The recognised-text layer a carried report declares, as the check of any PDF reads it (its own lenient
// reader) and as the report's strict reader reads it. The input is JSON: an object with a member
// `declared_ocr_layer` (as a report carries it) or the layer itself.
//
// Whatever the check's reader takes is written in the report's form and reads back, by both readers, as
// the same layer; whatever the strict reader takes, within what the check's record can hold (a confidence
// up to 255, a page reason among the five words), the check's reader takes as the same layer.
#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "kivora_audit/audit_v2/report_summary.hpp"
#include "kivora_audit/audit_v2/words.hpp"
#include "kivora_audit/check/declared_layer.hpp"
#include "kivora_verify/audit_v2/decode.hpp"
#include "redaction_core/ocr_assertion.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace a2 = kivora_seal::audit_v2;
using kivora_base::JsonValue;

void check(bool ok) {
    if (!ok) std::abort();
}

// Whether the check's record holds every value the strict reader read.
bool fits_check_record(const a2::DeclaredOcrLayerV2& layer) {
    if (layer.asserted.min_confidence > 255) return false;
    constexpr auto& words = a2::WordTable<a2::OcrPageReason>::words;
    return std::all_of(layer.pages.begin(), layer.pages.end(), [&](const a2::DeclaredOcrPageV2& page) {
        return !page.reason || std::find(words.begin(), words.end(), *page.reason) != words.end();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = kivora_base::parse_json(text);
    if (!parsed) return 0;
    const JsonValue* member = parsed->is_object() ? parsed->find("declared_ocr_layer") : nullptr;
    const JsonValue& value = member != nullptr ? *member : *parsed;

    const auto lenient = kivora_seal::check::read_declared_ocr_layer(value);
    const auto strict = kivora_base::JsonDecode<a2::DeclaredOcrLayerV2>::decode(value);
    if (!lenient) check(!lenient.error().message.empty());
    if (!strict) check(!strict.error().message.empty());
    if (strict && fits_check_record(*strict)) {
        check(lenient.has_value());
        const auto taken = a2::take_declared_ocr_layer(*lenient);
        check(taken.has_value() && *taken == *strict);
    }
    if (!lenient) return 0;

    // The report's form of what the check read.
    const auto taken = a2::take_declared_ocr_layer(*lenient);
    check(taken.has_value());
    const std::string written = kivora_base::write_json_compact(taken->serialize());
    const auto reparsed = kivora_base::parse_json(written);
    check(reparsed.has_value());
    const auto back = kivora_seal::check::read_declared_ocr_layer(*reparsed);
    check(back.has_value() && *back == *lenient);
    const auto strict_back = kivora_base::JsonDecode<a2::DeclaredOcrLayerV2>::decode(*reparsed);
    check(strict_back.has_value() && *strict_back == *taken);

    // The assertion's rules read any layer.
    (void)redaction_core::validate_ocr_assertion(lenient->asserted);
    return 0;
}
