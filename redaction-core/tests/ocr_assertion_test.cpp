/*
 * Table-driven checks of two input validators: one accepts or refuses a whole OCR assertion, the
 * other turns a timestamp into its canonical text or refuses it. The assertion cases start from a
 * record that is accepted and vary its languages, its language files or one other field, so a
 * refusal points at the rule named in the row. That text is printed when a row fails.
 */
#include "redaction_core/ocr_assertion.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace ocr_assertion_test {

namespace {

using redaction_core::OcrAssertionInput;
using redaction_core::OcrLangFileInput;

// 64 lower-case hex digits, the digest form that the assertion rules accept.
const std::string kSha(64, 'c');

// The fields other than `lang` and the files hold accepted values. Files are appended in the order
// of `codes`, without sorting, so that a case can give them in the wrong order.
OcrAssertionInput with(std::string lang, std::vector<std::string> codes) {
    OcrAssertionInput a{"tesseract.js", "5.0.4", std::move(lang), 60, 2.0, std::string(64, '0'), {}};
    for (std::string& code : codes)
        a.lang_files.push_back({std::move(code), kSha});
    return a;
}

TEST(OcrAssertion, Rules) {
    struct Case {
        OcrAssertionInput assertion;
        bool accepted;
        const char* what;
    };
    // Applies one change to the accepted English record and returns the copy, so cases do not
    // affect each other.
    auto changed = [](auto change) {
        OcrAssertionInput a = with("eng", {});
        change(a);
        return a;
    };
    // Files must match the languages other than `eng`, in the order of `lang`: `fra+deu` with
    // files `deu`, `fra` is refused although they are sorted. The limit of three leaves English
    // out, so `deu+fra+ita+eng` passes with four parts and `deu+fra+ita+spa` does not.
    const std::vector<Case> cases = {
        {with("eng", {}), true, "English needs no file"},
        {with("deu+eng", {"deu"}), true, "deu+eng"},
        {with("eng+deu", {"deu"}), true, "eng+deu"},
        {with("eng+eng", {}), false, "a language twice"},
        {with("deu", {}), false, "a language without its file"},
        {with("chi_tra", {"chi_tra"}), true, "a variant"},
        {with("chi_tra", {"chi"}), false, "a variant named without it"},
        {with("fra+deu", {"deu", "fra"}), false, "files out of order"},
        {with("deu+fra+ita+spa", {"deu", "fra", "ita", "spa"}), false, "four languages besides English"},
        {with("deu+fra+ita+eng", {"deu", "fra", "ita"}), true, "three languages besides English"},
        {with("de", {}), false, "two letters"},
        {with("chi_", {}), false, "an empty variant"},
        {with("eng+", {}), false, "an empty part"},
        {changed([](auto& a) { a.min_confidence = 101; }), false, "confidence 101"},
        {changed([](auto& a) { a.min_confidence = 100; }), true, "confidence 100"},
        {changed([](auto& a) { a.render_scale = 0; }), false, "scale 0"},
        {changed([](auto& a) { a.render_scale = 100; }), true, "scale 100"},
        {changed([](auto& a) { a.render_scale = 100.001; }), false, "scale above 100"},
        {changed([](auto& a) { a.render_scale = std::numeric_limits<double>::quiet_NaN(); }), false,
         "scale NaN"},
        {changed([](auto& a) { a.candidate_sha256[5] = 'A'; }), false, "upper-case hex digit"},
        {changed([](auto& a) { a.candidate_sha256.pop_back(); }), false, "63 digits"},
        {changed([](auto& a) { a.engine = std::string(65, 'e'); }), false, "engine of 65 bytes"},
        {changed([](auto& a) { a.engine = "tess ract"; }), false, "space in the engine"},
        {changed([](auto& a) { a.version = ""; }), false, "empty version"},
        {changed([](auto& a) { a.version = std::string(32, '1'); }), true, "version of 32 bytes"},
        {changed([](auto& a) { a.lang = "ENG"; }), false, "upper-case language"},
        {changed([](auto& a) {
             // The match holds in both directions: `eng` calls for no file, so an extra one is
             // refused.
             a.lang_files.push_back({"deu", kSha});
         }),
         false, "a file for no language"},
        {[] {
             // Built in place because `changed` starts from a record without language files, and
             // this case needs one whose digest it can spoil.
             auto a = with("deu+eng", {"deu"});
             a.lang_files[0].sha256[0] = 'g';
             return a;
         }(),
         false, "a file digest that is not hex"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redaction_core::validate_ocr_assertion(c.assertion), c.accepted) << c.what;
}

TEST(OcrAssertion, Timestamps) {
    struct Case {
        const char* text;
        std::optional<std::string> canonical;
    };
    // Accepted text keeps its offset and is not converted to UTC; just a lower-case `t` or `z` is
    // raised. 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has
    // one. Second 60 is accepted, hour 24 is not, and a fraction may have one digit but not ten.
    const std::vector<Case> cases = {
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
        {"2023-02-29T12:00:00Z", std::nullopt},
        {"1900-02-29T12:00:00Z", std::nullopt},
        {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"},
        {"2024-06-30T23:59:60+02:00", "2024-06-30T23:59:60+02:00"},
        {"2024-06-30T24:00:00Z", std::nullopt},
        {"2024-01-02t03:04:05.5z", "2024-01-02T03:04:05.5Z"},
        {"2024-01-02T03:04:05.1234567890Z", std::nullopt},
        {"2024-01-02T03:04:05", std::nullopt},
        {"2024-01-02T03:04:05+0200", std::nullopt},
        {" 2024-01-02T03:04:05Z", std::nullopt},
        {"0000-01-01T00:00:00-23:59", "0000-01-01T00:00:00-23:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redaction_core::parse_rfc3339(c.text), c.canonical) << c.text;
}

} // namespace

} // namespace ocr_assertion_test
