#pragma once
// The streams a font reads: embedded font programs through the font descriptor, compact programs by
// their /Subtype, and the data of any font stream decoded under the 8 MiB font-stream limit.

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace redaction_core::font {

// Most decoded bytes of one font stream (ToUnicode map, embedded CMap, font program).
inline constexpr std::uint64_t kFontStreamLimit = 0x800000;

// The decoded data of a font stream and how far it can be used.
struct FontStreamData {
    enum class State : std::uint8_t {
        Complete,    // the whole decoded data
        Cut,         // a prefix: decoding stopped at the limit or at damaged data
        Undecodable, // no usable data (unknown filter, undecodable data, external file)
    };
    std::vector<std::uint8_t> bytes;
    State state = State::Undecodable;

    bool complete() const { return state == State::Complete; }
};

// Decodes a stream of the document under kFontStreamLimit.
FontStreamData decode_font_stream(const saprel::PdfDocument& doc, const saprel::Stream& stream);

// The stream under `key` (FontFile, FontFile2 or FontFile3) of the font's /FontDescriptor; none when the
// descriptor or the entry is absent or not a stream.
const saprel::Stream* font_descriptor_stream(const saprel::PdfDocument& doc, const saprel::Dictionary& font,
                                             std::string_view key);

// The stream when its /Subtype is Type1C or CIDFontType0C, none otherwise.
const saprel::Stream* compact_font_stream(const saprel::PdfDocument& doc, const saprel::Stream& stream);

} // namespace redaction_core::font
