#include "redaction_core/content/form_dict.hpp"

#include "saprel/resolve.hpp"

namespace redaction_core::content {

bool is_form_xobject(const saprel::PdfDocument& doc, const saprel::Dictionary& dict) {
    return saprel::dict_get_name(doc, dict, "Subtype") == std::optional<std::string_view>("Form");
}

std::optional<Matrix> form_matrix(const saprel::PdfDocument& doc, const saprel::Dictionary& dict) {
    if (!dict.contains("Matrix")) return Matrix::identity();
    const auto m = saprel::dict_get_finite_numbers(doc, dict, "Matrix", 6);
    if (!m) return std::nullopt;
    return Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
}

std::optional<Rect> form_bbox(const saprel::PdfDocument& doc, const saprel::Dictionary& dict) {
    const auto b = saprel::dict_get_finite_numbers(doc, dict, "BBox", 4);
    if (!b) return std::nullopt;
    return normalized_rect(Rect{(*b)[0], (*b)[1], (*b)[2], (*b)[3]});
}

} // namespace redaction_core::content
