/*
 * Builds small PDF-like texts and checks which signature-value ranges check_signature_value_range
 * accepts; an empty optional means accepted, otherwise the text names the broken rule. A Layout
 * holds the pieces that may vary, build() joins them into a SignedFile and works out the true
 * offsets, and SignedFile passes text and offsets to the checker. Cases spoil either a piece
 * before building or the range handed over afterwards. Refusals are compared by their full text,
 * so a case passes only if the intended rule is the one that refuses.
 */
#include "kivora_verify/v2/signature_range.hpp"

#include "kivora_seal/seal_v2/format.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace signature_range_test {

namespace {

using kivora_seal::seal_v2::ExcludedRange;
using kivora_verify::v2::check_signature_value_range;

// Pads the number with spaces on the right to ten characters, so 42 becomes "42" and eight spaces.
// The number may have at most ten digits, since the padding count is unsigned and would wrap.
std::string field(std::uint64_t n) {
    std::string s = std::to_string(n);
    return s + std::string(10 - s.size(), ' ');
}

// A PDF-like file with a signature dictionary, a 4,096-byte seal region and the tail line. The
// /ByteRange is written as PAdES signing writes it unless byte_range says otherwise; "{}" in it stands
// for the four fixed-width fields.
struct SignedFile {
    std::string text;
    // Position of the first hex digit, just after "<"; length counts hex digits, not the bytes
    // they encode.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // Where the tail line begins, which is the first byte after the region: region_offset +
    // region_length.
    std::uint64_t marker = 0;
    std::uint64_t region_offset = 0;
    std::uint64_t region_length = 4096;

    std::optional<std::string> check() const { return check_at(offset, length); }
    // Lets a case claim another value range than the real one, while text, marker and region stay
    // as built.
    std::optional<std::string> check_at(std::uint64_t o, std::uint64_t l) const {
        const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
        return check_signature_value_range({data, text.size()}, marker, region_offset, region_length, {o, l});
    }
};

struct Layout {
    // The bytes 30 03 02 01 00 are a SEQUENCE of three bytes holding the INTEGER 0. With 54 zeros
    // the value has 64 digits, 32 bytes, like a small signature in a larger reserved space.
    std::string value = "3003020100" + std::string(54, '0');
    std::string before_fields = "/ByteRange [";
    std::string after_fields = " /Contents <";
    // Whether the last range runs to the end of the file, tail line included.
    bool count_tail = true;
    // Adjusts the four numbers written (given the true ones).
    std::function<std::string(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t)> fields =
        [](std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
            // The closing bracket belongs to this string and not to after_fields, so a case can
            // leave it out.
            return field(a) + " " + field(b) + " " + field(c) + " " + field(d) + "]";
        };
};

// Joins the pieces in file order and records where each landed. In the default layout 43
// characters come before the fields, which take 44, and " /Contents <" takes 12. The value thus
// starts at 99 and ends at 163, and after 12 more characters the region starts at 175, with the
// marker at 4271.
SignedFile build(const Layout& layout = {}) {
    const std::string head = "%PDF-1.7\n1 0 obj\n<< /Type /Sig " + layout.before_fields;
    const std::string rest = "> >>\nendobj\n";
    // The explicit length 8 keeps the closing zero byte, at which a plain C string would stop. The
    // resize below fills the rest of the region with zeros.
    std::string region("KVSEAL2\0", 8);
    SignedFile out;
    region.resize(out.region_length, '\0');
    // The numbers change the width of unpadded fields, so settle the layout by repeating it.
    std::string fields = layout.fields(0, 0, 0, 0);
    std::string tail;
    // Padded fields have their final width from the start. Unpadded ones grow from "0 0 0 0]", 8
    // characters, to 14 after the first round, which moves the value from 63 to 69; the next round
    // writes the matching numbers.
    for (int round = 0; round < 4; ++round) {
        out.offset = head.size() + fields.size() + layout.after_fields.size();
        out.length = layout.value.size();
        out.region_offset = out.offset + out.length + rest.size();
        out.marker = out.region_offset + out.region_length;
        tail = kivora_seal::seal_v2::format_seal_v2_tail(out.region_offset, out.region_length);
        const std::uint64_t end = out.offset + out.length;
        const std::uint64_t f = out.marker + tail.size();
        // The two ranges are 0 to offset and end to the end of the file. They leave out the hex
        // digits alone, while "<" and ">" are covered. With count_tail off, the second range stops
        // at the marker.
        fields = layout.fields(0, out.offset, end, f - end - (layout.count_tail ? 0 : tail.size()));
    }
    out.text = head + fields + layout.after_fields + layout.value + rest + region + tail;
    return out;
}

TEST(SignatureValueRange, AcceptsTheFramingPadesSigningWrites) {
    EXPECT_EQ(build().check(), std::nullopt);
    Layout big;
    // Length 82 01 00 announces 256 bytes, which are the 512 zeros. The next line pads to 131072
    // digits, the longest value expected to pass; 131074 is refused below.
    big.value = "30820100" + std::string(512, '0');
    big.value += std::string(131072 - big.value.size(), '0');
    EXPECT_EQ(build(big).check(), std::nullopt);
    // PDF white space of every kind around "[" and "/Contents".
    Layout spaced;
    spaced.before_fields = "/ByteRange\r\n\t\f[";
    // The length 13 is needed because the string starts with a zero byte, which PDF counts as
    // white space; without it the string would be empty.
    spaced.after_fields = std::string("\0 /Contents\n<", 13);
    EXPECT_EQ(build(spaced).check(), std::nullopt);
}

TEST(SignatureValueRange, RefusesEveryBrokenRule) {
    // layout changes the pieces before the file is built, run then chooses the range to check, and
    // text is the exact refusal expected.
    struct Case {
        const char* name;
        std::function<void(Layout&)> layout;
        std::function<std::optional<std::string>(const SignedFile&)> run;
        const char* text;
    };
    auto plain = [](const SignedFile& s) { return s.check(); };
    auto same = [](Layout&) {};
    // The overflow case adds 4 to UINT64_MAX - 1, which wraps to 2 and would look like a small
    // end. "308103" and "30820003" both write the length 3 in a longer form than DER allows.
    // "307f" announces 127 bytes where just 30 follow the header, and it is expected to give the
    // same text as trailing bytes.
    const Case cases[] = {
        {"odd length", same, [](const SignedFile& s) { return s.check_at(s.offset, 63); },
         "signature-value range has an invalid length"},
        {"too long", same, [](const SignedFile& s) { return s.check_at(s.offset, 131074); },
         "signature-value range has an invalid length"},
        {"empty", same, [](const SignedFile& s) { return s.check_at(s.offset, 0); },
         "signature-value range has an invalid length"},
        {"overflow", same, [](const SignedFile& s) { return s.check_at(UINT64_MAX - 1, 4); },
         "signature-value range overflow"},
        {"offset 1", same, [](const SignedFile& s) { return s.check_at(1, 4); },
         "signature-value range lies outside the sealed bytes or overlaps the region"},
        {"in region", same, [](const SignedFile& s) { return s.check_at(s.region_offset + 10, 4); },
         "signature-value range lies outside the sealed bytes or overlaps the region"},
        {"past marker", same, [](const SignedFile& s) { return s.check_at(s.marker - 2, 2); },
         "signature-value range lies outside the sealed bytes or overlaps the region"},
        {"not delimited", same, [](const SignedFile& s) { return s.check_at(s.offset + 2, 62); },
         "signature-value range is not delimited by < and >"},
        {"upper case", [](Layout& l) { l.value[0] = 'A'; }, plain,
         "signature-value range is not lowercase hex"},
        {"not a sequence", [](Layout& l) { l.value.replace(0, 2, "31"); }, plain,
         "signature value is not a single DER SEQUENCE"},
        {"long form below 128", [](Layout& l) { l.value.replace(0, 6, "308103"); }, plain,
         "signature value is not a single DER SEQUENCE"},
        {"long form leading zero", [](Layout& l) { l.value.replace(0, 8, "30820003"); }, plain,
         "signature value is not a single DER SEQUENCE"},
        {"indefinite length", [](Layout& l) { l.value.replace(0, 4, "3080"); }, plain,
         "signature value is not a single DER SEQUENCE"},
        {"trailing bytes", [](Layout& l) { l.value.back() = '1'; }, plain,
         "non-zero bytes after the signature value"},
        {"content too long", [](Layout& l) { l.value.replace(0, 4, "307f"); }, plain,
         "non-zero bytes after the signature value"},
        {"no byte range", [](Layout& l) { l.before_fields = "/ByteRangE ["; }, plain,
         "no /ByteRange before the signature value"},
        {"framing in region", same,
         [](const SignedFile& s) {
             // Passes a region of 4 bytes inside the word /ByteRange itself. The value lies clear
             // of it, so the overlap with the framing is what gets refused.
             const auto q = s.text.find("/ByteRange");
             const auto* data = reinterpret_cast<const std::uint8_t*>(s.text.data());
             return check_signature_value_range({data, s.text.size()}, s.marker, q + 2, 4,
                                                {s.offset, s.length});
         },
         "the signature framing overlaps the seal region"},
        {"no bracket", [](Layout& l) { l.before_fields = "/ByteRange ("; }, plain, "malformed /ByteRange"},
        {"unpadded numbers",
         [](Layout& l) {
             l.fields = [](std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
                 return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                        std::to_string(d) + "]";
             };
         },
         plain, "malformed /ByteRange window"},
        {"leading zero",
         [](Layout& l) {
             // The first field keeps its ten characters and the others are right, leaving the
             // leading zero as the only thing wrong.
             l.fields = [](std::uint64_t, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
                 return "00        " + std::string(" ") + field(b) + " " + field(c) + " " + field(d) + "]";
             };
         },
         plain, "malformed /ByteRange window"},
        {"comma separator",
         [](Layout& l) {
             // A comma replaces one space, so each field stays in its place and only the separator
             // is at fault.
             l.fields = [](std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
                 return field(a) + "," + field(b) + " " + field(c) + " " + field(d) + "]";
             };
         },
         plain, "malformed /ByteRange separator"},
        {"fields run into the value",
         [](Layout& l) {
             // Two characters stand where four ten-character fields belong, so a window of the
             // full width would reach past "/Contents <" into the hex digits.
             l.fields = [](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {
                 return std::string("0 ");
             };
             l.after_fields = "/Contents <";
         },
         plain, "malformed /ByteRange window"},
        {"other key between", [](Layout& l) { l.after_fields = " /Filter /Contents <"; }, plain,
         "/ByteRange is not followed by the signature's /Contents"},
        {"contents not last", [](Layout& l) { l.after_fields = " /Contents /X <"; }, plain,
         "/ByteRange is not followed by the signature's /Contents"},
        {"tail left out", [](Layout& l) { l.count_tail = false; }, plain,
         "/ByteRange does not match the signature-value range"},
        {"fields run past the value",
         [](Layout& l) {
             // Just "0] <" stands between the opening bracket and the value, too little for even
             // one field.
             l.fields = [](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {
                 return std::string("0]");
             };
             l.after_fields = " <";
         },
         plain, "malformed /ByteRange"},
        {"separator on the value",
         [](Layout& l) {
             // Without the closing bracket, "<" sits right where "]" has to be after the fourth
             // field.
             l.fields = [](std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
                 return field(a) + " " + field(b) + " " + field(c) + " " + field(d);
             };
             l.after_fields = "<";
         },
         plain, "malformed /ByteRange separator"},
        {"whitespace up to the value",
         [](Layout& l) {
             // Nothing but spaces and "<" follows the key, so there is no opening bracket before
             // the value starts.
             l.fields = [](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {
                 return std::string();
             };
             l.before_fields = "/ByteRange   ";
             l.after_fields = "<";
         },
         plain, "malformed /ByteRange"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh default layout, so changes do not carry over. EXPECT lets
        // the remaining cases run after a failure.
        Layout layout;
        c.layout(layout);
        const SignedFile file = build(layout);
        EXPECT_EQ(c.run(file), std::optional<std::string>(c.text)) << c.name;
    }
}

} // namespace

} // namespace signature_range_test
