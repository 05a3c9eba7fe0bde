/*
 * Boils an image down to a grid of cells, each holding its darkest and lightest grey level, and
 * tells from it the grey range under a rectangle of the page. The constructor does all the reading
 * and fills cells_ once; under only looks up, taking the rectangle back through the image's matrix
 * into the unit square and joining the cells it touches. Where there is no id or the image cannot
 * be analysed, the grid stays empty and under answers nullopt.
 */
#include "redaction_core/inspect/image_cells.hpp"

#include "redaction_core/analysis/image_analysis.hpp"

#include <algorithm>
#include <vector>

namespace redaction_core::inspect {

ImageCells::ImageCells(const saprel::PdfDocument& doc, content::Rect box, content::Matrix ctm,
                       std::optional<saprel::ObjectId> id)
    : box_(box), ctm_(ctm) {
    if (!id) return;
    auto analysed = engine::inspect_image_xobject(doc, *id);
    if (!analysed || analysed->width == 0 || analysed->height == 0) return;
    const engine::ImageAnalysis& a = *analysed;
    const std::uint32_t bytes = engine::colour_kind_bytes(a.kind);
    columns_ = std::min(a.width, kMaxCells);
    rows_ = std::min(a.height, kMaxCells);
    // Each cell starts as an inverted range, so its first pixel sets both ends. The grid is never
    // finer than the image, so every cell gets at least one pixel.
    cells_.assign(std::size_t{columns_} * rows_, {255, 0});
    // The cell column of every pixel column, worked out once for all rows.
    std::vector<std::uint32_t> column_of(a.width);
    // The product is taken in 64 bits so it cannot overflow. If 10 pixel columns share 4 cells, x
    // = 9 gives 36 / 10 = 3, the last cell.
    for (std::uint32_t x = 0; x < a.width; ++x)
        column_of[x] = static_cast<std::uint32_t>(std::uint64_t{x} * columns_ / a.width);
    const auto add_rows = [&](auto level_of) {
        for (std::uint32_t y = 0; y < a.height; ++y) {
            const std::uint32_t row = static_cast<std::uint32_t>(std::uint64_t{y} * rows_ / a.height);
            auto* cells = cells_.data() + std::size_t{row} * columns_;
            const std::uint8_t* p = a.samples.data() + std::uint64_t{y} * a.width * bytes;
            for (std::uint32_t x = 0; x < a.width; ++x, p += bytes) {
                const auto level = static_cast<std::uint8_t>(level_of(p));
                auto& cell = cells[column_of[x]];
                cell.first = std::min(cell.first, level);
                cell.second = std::max(cell.second, level);
            }
        }
    };
    if (a.kind == engine::ColourKind::Rgb)
        add_rows([](const std::uint8_t* p) { return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000; });
    else if (a.kind == engine::ColourKind::Cmyk)
        add_rows([](const std::uint8_t* p) {
            // Black adds to the strongest of the other three inks and the sum is capped: 200, 50,
            // 0 with black 100 makes 300, capped to 255, so level 0.
            return 255 - std::min(255, std::max({p[0], p[1], p[2]}) + p[3]);
        });
    else
        add_rows([](const std::uint8_t* p) { return int{p[0]}; });
}

std::optional<GreyRange> ImageCells::under(const content::Rect& box) const {
    if (cells_.empty()) return std::nullopt;
    const content::Matrix& m = ctm_;
    // With b and c zero each axis can be inverted by itself, and a and d are divisors. A rotated
    // or skewed image gets no answer.
    if (m.b != 0.0 || m.c != 0.0 || m.a == 0.0 || m.d == 0.0) return std::nullopt;
    const auto to_unit = [&](double x, double y) { return content::Point{(x - m.e) / m.a, (y - m.f) / m.d}; };
    const content::Point p = to_unit(box.x0, box.y0);
    const content::Point q = to_unit(box.x1, box.y1);
    const double u0 = std::clamp(std::min(p.x, q.x), 0.0, 1.0);
    const double u1 = std::clamp(std::max(p.x, q.x), 0.0, 1.0);
    const double v0 = std::clamp(std::min(p.y, q.y), 0.0, 1.0);
    const double v1 = std::clamp(std::max(p.y, q.y), 0.0, 1.0);
    // A box beside the image clamps to zero width or height. Written negated, the test also
    // refuses NaN.
    if (!(u1 > u0) || !(v1 > v0)) return std::nullopt;
    const auto column = [&](double u) {
        // u = 1.0 would give columns_, one past the end, hence the cap.
        return std::min(columns_ - 1, static_cast<std::uint32_t>(u * columns_));
    };
    const auto row = [&](double v) { // v runs up, rows run down
        return std::min(rows_ - 1, static_cast<std::uint32_t>((1.0 - v) * rows_));
    };
    GreyRange range;
    // The top edge v1 gives the first row: with 10 rows, v from 0.25 to 0.55 covers rows 4 to 7.
    // Cells at the edges count whole, so pixels just outside the box can widen the range.
    for (std::uint32_t r = row(v1); r <= row(v0); ++r) {
        for (std::uint32_t c = column(u0); c <= column(u1); ++c) {
            const auto& cell = cells_[std::size_t{r} * columns_ + c];
            range.least = std::min<int>(range.least, cell.first);
            range.greatest = std::max<int>(range.greatest, cell.second);
        }
    }
    return range;
}

} // namespace redaction_core::inspect
