#pragma once
// The pixels of a placed image as a coarse grid of cells, each holding the least and the greatest grey
// level of the samples in it, for the tests that ask what colour an image shows beneath a glyph: whether a
// scan backs a hidden glyph, and whether text drawn over an image shows against it.

#include "redaction_core/content/geometry.hpp"
#include "saprel/document.hpp"
#include "saprel/object_id.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace redaction_core::inspect {

// The grey levels of the samples under a box: least and greatest, 0 to 255.
struct GreyRange {
    int least = 255;
    int greatest = 0;
};

class ImageCells {
public:
    // Most cells a side.
    static constexpr std::uint32_t kMaxCells = 512;

    // The image placed with `ctm` (its box `box`); `id` the image XObject whose pixels are read, none for an
    // image whose pixels are not read (an inline image).
    ImageCells(const saprel::PdfDocument& doc, content::Rect box, content::Matrix ctm,
               std::optional<saprel::ObjectId> id);

    const content::Rect& box() const { return box_; }
    // Whether its pixels were read.
    bool read() const { return !cells_.empty(); }
    // The grey levels of the pixels under the page-space box; none when they were not read, the image is
    // turned or sheared, or the box is not on it.
    std::optional<GreyRange> under(const content::Rect& box) const;

private:
    content::Rect box_;
    content::Matrix ctm_;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> cells_; // least and greatest, rows from the top
    std::uint32_t columns_ = 0;
    std::uint32_t rows_ = 0;
};

} // namespace redaction_core::inspect
