// XMP text reader: any bytes either give text units or one of the reader's fixed reasons. Units are
// non-blank UTF-8 without NUL, at most 100,000 of them, together within the allowance; reference decoding
// never makes text longer.
#include "redaction_core/labels/xmp_reader.hpp"

#include "base/unicode_props.hpp"
#include "base/utf.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::array<std::string_view, 25> kReasons = {
    "UTF-32 is not handled",
    "invalid UTF-8",
    "odd-length UTF-16",
    "invalid UTF-16",
    "a NUL character (wrong encoding)",
    "an encoding other than UTF-8 or UTF-16 is declared",
    "the declared encoding does not match the bytes",
    "an unreadable encoding declaration",
    "a DOCTYPE or entity declaration is not handled",
    "a CDATA section is not handled",
    "an unterminated comment",
    "an unterminated processing instruction",
    "a markup declaration is not handled",
    "an unterminated attribute value",
    "an unterminated tag",
    "a close tag that closes nothing",
    "a close tag that does not match the open element",
    "an element left open",
    "an unterminated reference",
    "a bad character reference",
    "an undeclared entity reference",
    "a character reference to a character XML forbids",
    "a NUL character",
    "more text than the sweep's byte budget",
    "more text units than the sweep's bound",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint64_t allowance = 1u << 20;
    const auto units = redaction_core::labels::read_xmp_text_units(std::span<const std::uint8_t>(data, size), allowance);
    if (!units) {
        check(std::find(kReasons.begin(), kReasons.end(), units.error()) != kReasons.end());
    } else {
        check(units->size() <= redaction_core::labels::kMaxXmpTextUnits);
        std::uint64_t total = 0;
        for (const std::string& unit : *units) {
            total += unit.size();
            check(kivora_base::utf8_is_valid(unit));
            check(unit.find('\0') == std::string::npos);
            check(!kivora_base::trim_white_space(unit).empty());
        }
        check(total <= allowance);
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto decoded = redaction_core::labels::decode_xml_references(text)) check(decoded->size() <= size);
    return 0;
}
