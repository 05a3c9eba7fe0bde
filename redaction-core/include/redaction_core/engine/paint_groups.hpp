#pragma once
// The content a page draws through its graphics state rather than through Do: the group form of a soft
// mask (selected by gs, drawn with the CTM in force at the gs) and the cell of a tiling pattern (selected by
// scn or SCN, drawn in the page's default space through the pattern's /Matrix, repeated every step). Each
// is rewritten under the page's regions with the form rewrite, into a new object that the page's resource
// name is pointed at for this page alone. A soft mask selected at several CTMs is rewritten under each of
// them in turn (a glyph that meets a region under any of them is gone from every use, and the page gets a
// notice). What cannot be rewritten is left as it was with a finding; the verification still reports it.

#include <cstdint>
#include <span>

#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/engine/placement.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

struct PaintGroupPage {
    saprel::ObjectId page;
    std::uint64_t index = 0;
    const detect::TextWalk& walk;                 // the walk of the page's own content
    std::span<const content::RegionRect> regions; // at least one
    const saprel::Dictionary& resources;          // the page's merged resource maps
};

void run_paint_group_pass(saprel::PdfDocument& doc, const PaintGroupPage& page, FormContext& context,
                          PlacementRecords& records);

} // namespace redaction_core::engine
