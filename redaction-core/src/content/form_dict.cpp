/*
 * Reads the geometry of form XObjects and works out the matrix that fits a form's transformed box
 * into a target rectangle.
 */
#include "redaction_core/content/form_dict.hpp"

#include "saprel/resolve.hpp"

#include <cmath>

namespace redaction_core::content {

bool is_form_xobject(const saprel::PdfDocument& doc, const saprel::Dictionary& dict) {
    return saprel::dict_get_name(doc, dict, "Subtype") == std::optional<std::string_view>("Form");
}

// An absent Matrix means identity, but one that does not yield six finite numbers gives nullopt,
// so callers can tell default from damaged.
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

// Scales, then shifts. With an identity matrix, a box from (10, 10) to (110, 60) and a rect from
// (0, 0) to (50, 100) give sx 0.5, sy 2 and offsets -5 and -20.
std::optional<Matrix> appearance_fit(const Rect& bbox, const Matrix& matrix, const Rect& rect) {
    const Rect box = transform_rect(matrix, bbox);
    const double width = box.x1 - box.x0;
    const double height = box.y1 - box.y0;
    // The negated comparisons also reject NaN, and a zero extent would divide by zero below.
    if (!(width > 0.0) || !(height > 0.0) || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
    const double sx = (rect.x1 - rect.x0) / width;
    const double sy = (rect.y1 - rect.y0) / height;
    return Matrix{sx, 0.0, 0.0, sy, rect.x0 - box.x0 * sx, rect.y0 - box.y0 * sy};
}

} // namespace redaction_core::content
