#include "redaction_core/content/tiling.hpp"

#include <cmath>

#include "redaction_core/content/form_dict.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::content {
namespace {

// The whole steps k with [lo + k*step, hi + k*step] meeting [from, to]: none when there is none.
std::optional<std::pair<double, double>> step_range(double lo, double hi, double from, double to, double step) {
    const double first = std::ceil((from - hi) / step);
    const double last = std::floor((to - lo) / step);
    if (!(first <= last)) return std::nullopt;
    return std::pair{first, last};
}

} // namespace

std::optional<Matrix> matrix_inverse(const Matrix& m) {
    const double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || det == 0.0) return std::nullopt;
    const Matrix inv{m.d / det,
                     -m.b / det,
                     -m.c / det,
                     m.a / det,
                     (m.c * m.f - m.d * m.e) / det,
                     (m.b * m.e - m.a * m.f) / det};
    for (const double v : {inv.a, inv.b, inv.c, inv.d, inv.e, inv.f})
        if (!std::isfinite(v)) return std::nullopt;
    return inv;
}

std::optional<TilingCell> tiling_cell(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                      const Matrix& base) {
    if (saprel::dict_get_integer(doc, dict, "PatternType") != std::optional<std::int64_t>(1)) return std::nullopt;
    const auto bbox = form_bbox(doc, dict);
    const auto matrix = form_matrix(doc, dict);
    const auto x_step = saprel::dict_get_number(doc, dict, "XStep");
    const auto y_step = saprel::dict_get_number(doc, dict, "YStep");
    if (!bbox || !matrix || !x_step || !y_step) return std::nullopt;
    if (!std::isfinite(*x_step) || !std::isfinite(*y_step) || *x_step == 0.0 || *y_step == 0.0) return std::nullopt;
    TilingCell cell{matrix_concat(*matrix, base), *bbox, std::abs(*x_step), std::abs(*y_step)};
    if (!matrix_inverse(cell.matrix)) return std::nullopt;
    return cell;
}

bool tiling_meets(const TilingCell& cell, const Rect& box, const Rect& region) {
    const Rect drawn{std::max(box.x0, cell.bbox.x0), std::max(box.y0, cell.bbox.y0), std::min(box.x1, cell.bbox.x1),
                     std::min(box.y1, cell.bbox.y1)};
    if (drawn.is_empty()) return false;
    const auto inverse = matrix_inverse(cell.matrix);
    if (!inverse) return true;
    const Rect r = transform_rect(*inverse, region);
    if (r.is_empty()) return false;
    if (rect_has_non_finite(r)) return true;
    return step_range(drawn.x0, drawn.x1, r.x0, r.x1, cell.x_step) &&
           step_range(drawn.y0, drawn.y1, r.y0, r.y1, cell.y_step);
}

std::vector<Rect> tiling_region_copies(const TilingCell& cell, const Rect& region, std::size_t limit) {
    const auto inverse = matrix_inverse(cell.matrix);
    if (!inverse) return {cell.bbox};
    const Rect r = transform_rect(*inverse, region);
    if (r.is_empty()) return {};
    if (rect_has_non_finite(r)) return {cell.bbox};
    // Shifts of the region by -k*step meeting the cell, one step wider on each side for rounding. A region
    // at least a step wide covers the cell's whole width (or height) in some copy: one band stands for all.
    const auto shifts = [&](double lo, double hi, double from, double to,
                            double step) -> std::optional<std::vector<std::pair<double, double>>> {
        if (hi - lo >= step) return std::vector<std::pair<double, double>>{{from, to}};
        const auto range = step_range(-hi, -lo, -to, -from, step);
        if (!range) return std::vector<std::pair<double, double>>{};
        const double first = range->first - 1.0;
        const double last = range->second + 1.0;
        const double count = last - first + 1.0;
        if (!(count <= static_cast<double>(limit))) return std::nullopt;
        std::vector<std::pair<double, double>> out;
        for (std::size_t n = 0; n < static_cast<std::size_t>(count); ++n) {
            const double k = first + static_cast<double>(n);
            out.emplace_back(lo - k * step, hi - k * step);
        }
        return out;
    };
    const auto xs = shifts(r.x0, r.x1, cell.bbox.x0, cell.bbox.x1, cell.x_step);
    const auto ys = shifts(r.y0, r.y1, cell.bbox.y0, cell.bbox.y1, cell.y_step);
    if (!xs || !ys || xs->size() * ys->size() > limit) return {cell.bbox};
    std::vector<Rect> out;
    for (const auto& [x0, x1] : *xs)
        for (const auto& [y0, y1] : *ys) out.push_back(Rect{x0, y0, x1, y1});
    return out;
}

} // namespace redaction_core::content
