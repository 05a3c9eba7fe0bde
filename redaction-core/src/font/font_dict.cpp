#include "font/font_dict.hpp"

namespace redaction_core::font::detail {

const saprel::Dictionary* font_descriptor(const saprel::PdfDocument& doc, const saprel::Dictionary& font) {
    return saprel::dict_get_dictionary(doc, font, "FontDescriptor");
}

std::string_view base_font_name(const saprel::PdfDocument& doc, const saprel::Dictionary& font) {
    return saprel::dict_get_name(doc, font, "BaseFont").value_or(std::string_view());
}

} // namespace redaction_core::font::detail
