/*
 * Small helpers for reading a PDF that share no state: they turn text strings into UTF-8, pair up
 * attachment entries, pick the message for a failed load and locate end-of-file markers.
 */
#include "redaction_core/detect/document_readers.hpp"

#include "base/utf.hpp"
#include "saprel/embedded_files.hpp"

namespace redaction_core::detect {

std::string decode_text_string(std::string_view bytes) {
    // Bytes without the FE FF mark come back unchanged, with no check that they are UTF-8. After
    // the mark, FE FF 00 41 42 gives "A", as the odd last byte is dropped.
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFE ||
        static_cast<unsigned char>(bytes[1]) != 0xFF) {
        return std::string(bytes);
    }
    std::u16string units;
    units.reserve((bytes.size() - 2) / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                              static_cast<unsigned char>(bytes[i + 1])));
    }
    return kivora_base::utf16_to_utf8_lossy(units);
}

std::optional<std::vector<std::pair<saprel::PdfObject, saprel::PdfObject>>>
document_embedded_files(const saprel::PdfDocument& doc) {
    const saprel::PdfObject* root = doc.trailer.find("Root");
    if (root == nullptr || !root->as_reference()) {
        return std::nullopt;
    }
    auto flat = saprel::collect_embedded_files(doc, *root->as_reference());
    if (!flat) {
        return std::nullopt;
    }
    // The flat list alternates key and file specification, so four entries give two pairs. An
    // empty list gives an empty vector, while nullopt means no Root reference or a failed
    // collection.
    std::vector<std::pair<saprel::PdfObject, saprel::PdfObject>> out;
    out.reserve(flat->size() / 2);
    for (std::size_t i = 0; i + 1 < flat->size(); i += 2) {
        out.emplace_back(std::move((*flat)[i]), std::move((*flat)[i + 1]));
    }
    return out;
}

std::string load_error_text(const saprel::PdfError& error) {
    if (const auto* refused = error.get<saprel::PdfError::InvalidObjectStream>()) {
        return refused->text;
    }
    return error.message();
}

std::vector<std::uint64_t> find_eof_markers(std::string_view bytes) {
    constexpr std::string_view kMarker = "%%EOF";
    std::vector<std::uint64_t> out;
    std::size_t i = 0;
    while (i + kMarker.size() <= bytes.size()) {
        const std::size_t hit = bytes.find(kMarker, i);
        if (hit == std::string_view::npos) {
            break;
        }
        // Offset just past the marker: "ab%%EOF" gives 7.
        out.push_back(hit + kMarker.size());
        i = hit + kMarker.size();
    }
    return out;
}

} // namespace redaction_core::detect
