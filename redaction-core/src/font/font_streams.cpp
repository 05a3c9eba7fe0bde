#include "redaction_core/font/font_streams.hpp"

#include "font/font_dict.hpp"

#include "saprel/decode_bounded.hpp"

#include <utility>

namespace redaction_core::font {

FontStreamData decode_font_stream(const saprel::PdfDocument& doc, const saprel::Stream& stream) {
    saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, stream, kFontStreamLimit);
    FontStreamData data;
    switch (decoded.status) {
    case saprel::DecodeStatus::Complete:
        data.state = FontStreamData::State::Complete;
        data.bytes = std::move(decoded.bytes);
        break;
    case saprel::DecodeStatus::Truncated:
        data.state = FontStreamData::State::Cut;
        data.bytes = std::move(decoded.bytes);
        break;
    case saprel::DecodeStatus::NotDecoded:
    case saprel::DecodeStatus::ExternalFile:
        // Stored (undecoded) bytes, or not the stream's real data: nothing to read.
        data.state = FontStreamData::State::Undecodable;
        break;
    }
    return data;
}

const saprel::Stream* font_descriptor_stream(const saprel::PdfDocument& doc, const saprel::Dictionary& font,
                                             std::string_view key) {
    const saprel::Dictionary* descriptor = detail::font_descriptor(doc, font);
    return descriptor ? saprel::dict_get_stream(doc, *descriptor, key) : nullptr;
}

const saprel::Stream* compact_font_stream(const saprel::PdfDocument& doc, const saprel::Stream& stream) {
    const auto subtype = saprel::dict_get_name(doc, stream.dict, "Subtype");
    if (subtype && (*subtype == "Type1C" || *subtype == "CIDFontType0C")) return &stream;
    return nullptr;
}

} // namespace redaction_core::font
