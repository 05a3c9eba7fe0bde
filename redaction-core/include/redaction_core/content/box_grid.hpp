#pragma once
// Boxes by the cells of grids over them, so that a query for one small box looks only at the boxes near
// it instead of at every box.

#include <cstddef>
#include <span>
#include <vector>

#include "redaction_core/content/geometry.hpp"

namespace redaction_core::content {

// A box is entered in the finest grid where it spans few enough cells, each grid's cells twice as wide and
// tall as the one before; a box with a coordinate that is not finite or beyond kMaxGridCoordinate, or one
// that is inverted, is listed for every query.
class BoxGrid {
public:
    static constexpr double kMaxGridCoordinate = 10000000.0;

    explicit BoxGrid(std::span<const Rect> boxes);
    // The indexes of the boxes that may meet `box`, ascending: every box that meets it (closed, as
    // rects_intersect) or overlaps it is listed; every box for a query box that is not finite. An inverted
    // query box is taken with its corners ordered.
    void candidates(const Rect& box, std::vector<std::size_t>& out) const;

private:
    struct Grid {
        double cell_w = 0.0;
        double cell_h = 0.0;
        std::size_t nx = 0;
        std::size_t ny = 0;
        std::vector<std::size_t> cell_begin; // where each cell's boxes begin in cell_boxes; empty: none
        std::vector<std::size_t> cell_boxes;
        std::size_t cell_x(double x, double origin) const;
        std::size_t cell_y(double y, double origin) const;
    };
    std::size_t box_count_ = 0;
    std::vector<std::size_t> everywhere_;
    double x0_ = 0.0;
    double y0_ = 0.0;
    std::vector<Grid> grids_; // finest first
};

} // namespace redaction_core::content
