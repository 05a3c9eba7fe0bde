#include "redaction_core/content/box_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace redaction_core::content {

namespace {

// Most cells one box is entered in: a larger one goes to a coarser grid.
constexpr std::size_t kMaxBoxCells = 64;
// Most cells along one side of the finest grid.
constexpr std::size_t kMaxGridSide = 256;

bool placeable(const Rect& r) {
    const auto within = [](double v) {
        return std::isfinite(v) && std::fabs(v) <= BoxGrid::kMaxGridCoordinate;
    };
    return within(r.x0) && within(r.y0) && within(r.x1) && within(r.y1) && r.x0 <= r.x1 && r.y0 <= r.y1;
}

// The cell of v on a side of n cells of `size` from `origin`: never decreasing in v, clamped to the grid.
std::size_t grid_cell(double v, double origin, double size, std::size_t n) {
    if (!(size > 0.0)) return 0;
    const double at = (v - origin) / size;
    if (!(at >= 0.0)) return 0;
    if (at >= static_cast<double>(n - 1)) return n - 1;
    return static_cast<std::size_t>(at);
}

} // namespace

std::size_t BoxGrid::Grid::cell_x(double x, double origin) const {
    return grid_cell(x, origin, cell_w, nx);
}
std::size_t BoxGrid::Grid::cell_y(double y, double origin) const {
    return grid_cell(y, origin, cell_h, ny);
}

BoxGrid::BoxGrid(std::span<const Rect> boxes) : box_count_(boxes.size()) {
    std::size_t placed = 0;
    double x1 = 0.0;
    double y1 = 0.0;
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const Rect& e = boxes[k];
        if (!placeable(e)) {
            everywhere_.push_back(k);
            continue;
        }
        x0_ = placed == 0 ? e.x0 : std::min(x0_, e.x0);
        y0_ = placed == 0 ? e.y0 : std::min(y0_, e.y0);
        x1 = placed == 0 ? e.x1 : std::max(x1, e.x1);
        y1 = placed == 0 ? e.y1 : std::max(y1, e.y1);
        ++placed;
    }
    if (placed == 0) return;
    // The finest grid, then grids of cells twice as wide and tall down to a single cell.
    Grid fine;
    fine.nx = std::clamp<std::size_t>(static_cast<std::size_t>(std::sqrt(static_cast<double>(placed))), 1,
                                      kMaxGridSide);
    fine.ny = fine.nx;
    fine.cell_w = (x1 - x0_) / static_cast<double>(fine.nx);
    fine.cell_h = (y1 - y0_) / static_cast<double>(fine.ny);
    grids_.push_back(std::move(fine));
    while (grids_.back().nx > 1 || grids_.back().ny > 1) {
        const Grid& finer = grids_.back();
        Grid coarser;
        coarser.nx = (finer.nx + 1) / 2;
        coarser.ny = (finer.ny + 1) / 2;
        coarser.cell_w = finer.cell_w * 2.0;
        coarser.cell_h = finer.cell_h * 2.0;
        grids_.push_back(std::move(coarser));
    }
    // Each placed box's grid: the finest where it spans few enough cells (the coarsest has one cell).
    constexpr std::uint8_t kNone = 0xFF;
    std::vector<std::uint8_t> level(boxes.size(), kNone);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const Rect& e = boxes[k];
        if (!placeable(e)) continue;
        std::size_t l = 0;
        for (; l + 1 < grids_.size(); ++l) {
            const Grid& g = grids_[l];
            const std::size_t cells = (g.cell_x(e.x1, x0_) - g.cell_x(e.x0, x0_) + 1) *
                                      (g.cell_y(e.y1, y0_) - g.cell_y(e.y0, y0_) + 1);
            if (cells <= kMaxBoxCells) break;
        }
        level[k] = static_cast<std::uint8_t>(l);
    }
    for (std::size_t l = 0; l < grids_.size(); ++l) {
        Grid& g = grids_[l];
        const auto for_cells = [&](const Rect& e, auto&& visit) {
            for (std::size_t cy = g.cell_y(e.y0, y0_); cy <= g.cell_y(e.y1, y0_); ++cy)
                for (std::size_t cx = g.cell_x(e.x0, x0_); cx <= g.cell_x(e.x1, x0_); ++cx)
                    visit(cy * g.nx + cx);
        };
        if (std::find(level.begin(), level.end(), l) == level.end()) continue; // no cells: passed over
        std::vector<std::size_t> counts(g.nx * g.ny + 1, 0);
        for (std::size_t k = 0; k < boxes.size(); ++k)
            if (level[k] == l) for_cells(boxes[k], [&](std::size_t c) { ++counts[c + 1]; });
        for (std::size_t c = 1; c < counts.size(); ++c)
            counts[c] += counts[c - 1];
        g.cell_begin = counts;
        g.cell_boxes.resize(counts.back());
        for (std::size_t k = 0; k < boxes.size(); ++k)
            if (level[k] == l) for_cells(boxes[k], [&](std::size_t c) { g.cell_boxes[counts[c]++] = k; });
    }
}

void BoxGrid::candidates(const Rect& box, std::vector<std::size_t>& out) const {
    out.clear();
    if (!std::isfinite(box.x0) || !std::isfinite(box.y0) || !std::isfinite(box.x1) ||
        !std::isfinite(box.y1)) {
        out.resize(box_count_);
        for (std::size_t k = 0; k < box_count_; ++k)
            out[k] = k;
        return;
    }
    out = everywhere_;
    // A box that meets a placed box meets a cell of it on its grid: the cell numbering never decreases along
    // a side. An inverted box meets only boxes that meet it with its corners ordered.
    const Rect query{std::min(box.x0, box.x1), std::min(box.y0, box.y1), std::max(box.x0, box.x1),
                     std::max(box.y0, box.y1)};
    for (const Grid& g : grids_) {
        if (g.cell_begin.empty()) continue;
        for (std::size_t cy = g.cell_y(query.y0, y0_); cy <= g.cell_y(query.y1, y0_); ++cy) {
            for (std::size_t cx = g.cell_x(query.x0, x0_); cx <= g.cell_x(query.x1, x0_); ++cx) {
                const std::size_t c = cy * g.nx + cx;
                out.insert(out.end(), g.cell_boxes.begin() + static_cast<std::ptrdiff_t>(g.cell_begin[c]),
                           g.cell_boxes.begin() + static_cast<std::ptrdiff_t>(g.cell_begin[c + 1]));
            }
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

} // namespace redaction_core::content
