// Content streams come straight from PDF files: parse them and rewrite them with regions, glyph removal,
// path cutting, inline-image removal and black boxes, then encode what comes out.
//
// The redaction property: walking the written stream again, no glyph's ink box meets a region (by more than
// a rounding margin) unless the rewrite listed some operation as kept under a region.
//
// Input: 8 header bytes, then the content stream.
//   0      flags: bit 0 draw boxes, bit 1 skewed starting CTM, bit 2 drop operation 0, bit 3 retarget op 1
//   1..4   first region corner and size (x, y, w, h; unsigned bytes, times 3)
//   5..7   second region corner and size (x, y, size; unsigned bytes, times 2)
#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/font/font.hpp"

#include "saprel/content.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <variant>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;

detect::FontMap fuzz_fonts() {
    redaction_core::font::Font simple;
    for (std::uint32_t c = 32; c < 128; c += 2) {
        simple.widths[c] = 300.0 + c;
    }
    simple.text_map.emplace();
    for (std::uint32_t c = 32; c < 128; ++c) {
        (*simple.text_map)[c] = std::string(1, static_cast<char>(c));
    }
    redaction_core::font::Font composite;
    composite.composite = true;
    composite.code_space_ranges = redaction_core::font::identity_code_space();
    composite.widths[0x0041] = 500.0;
    detect::FontMap fonts;
    fonts.emplace("F1", content::SharedFont(std::move(simple)));
    fonts.emplace("F2", content::SharedFont(std::move(composite)));
    return fonts;
}

// The region less a margin for the rounding of numbers the rewrite writes.
content::Rect inset(const content::Rect& r) {
    constexpr double margin = 0.05;
    return content::Rect{r.x0 + margin, r.y0 + margin, r.x1 - margin, r.y1 - margin};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    static const detect::FontMap fonts = fuzz_fonts();
    const std::uint8_t flags = data[0];
    std::vector<content::RegionRect> regions;
    const double x = data[1] * 3.0;
    const double y = data[2] * 3.0;
    regions.push_back(content::RegionRect{0, content::Rect{x, y, x + data[3] * 3.0, y + data[4] * 3.0}});
    const double x2 = data[5] * 2.0;
    const double y2 = data[6] * 2.0;
    regions.push_back(content::RegionRect{7, content::Rect{x2, y2, x2 + data[7] * 2.0, y2 + data[7] * 2.0}});

    auto parsed = saprel::decode_content(saprel::ByteView(data + 8, size - 8));
    if (!parsed) {
        return 0;
    }
    content::DroppedOperations dropped;
    if ((flags & 4) != 0) {
        dropped.insert(0);
    }
    content::XObjectRetargets retargets;
    if ((flags & 8) != 0) {
        retargets.emplace(1, "Fx");
    }
    const content::Matrix ctm =
        (flags & 2) != 0 ? content::Matrix{1, 0.5, -0.25, 2, 10, -5} : content::Matrix{};
    content::RewriteOutput out =
        content::rewrite_content(std::move(parsed->content.operations), fonts, regions,
                                 {.draw_boxes = (flags & 1) != 0,
                                  .dropped_operations = std::move(dropped),
                                  .xobject_retargets = std::move(retargets),
                                  .initial_ctm = ctm});
    const auto written = saprel::encode_content(saprel::PdfContent{out.operations});
    // The rewrite keeps only inline images the encoder writes back, except those carried unchanged inside a
    // replaced path (listed as kept); the page writer deals with those.
    const bool inline_image = std::any_of(out.operations.begin(), out.operations.end(), [](const auto& op) {
        return op.operator_ == "BI" && !saprel::check_inline_image(op);
    });
    if (!written && inline_image) {
        return 0;
    }
    if (!written) {
        std::fprintf(stderr, "the rewritten operations do not encode: %s\n", written.error().message().c_str());
        __builtin_trap(); // the rewrite never writes a number the encoder refuses
    }
    if (!out.kept_under_region.empty()) {
        return 0;
    }
    auto reread = saprel::decode_content(saprel::ByteView(*written));
    if (!reread) {
        std::fprintf(stderr, "the rewritten stream does not parse: %s\n%.*s\n", reread.error().message().c_str(),
                     static_cast<int>(written->size()), reinterpret_cast<const char*>(written->data()));
        __builtin_trap(); // the rewrite wrote a stream the parser refuses
    }
    const detect::TextWalk walk =
        detect::walk_text_operations(reread->content.operations, fonts, ctm, detect::default_text_state());
    if (walk.incomplete) {
        return 0;
    }
    for (const content::TextShow& show : walk.shows) {
        for (const content::Glyph& glyph : show.glyphs) {
            const auto* shown = std::get_if<content::ShownGlyph>(&glyph.entry);
            if (shown == nullptr) {
                continue;
            }
            for (const content::RegionRect& region : regions) {
                const content::Rect inner = inset(region.rect);
                if (inner.x0 < inner.x1 && inner.y0 < inner.y1 && content::rects_intersect(inner, shown->ink_box)) {
                    std::fprintf(stderr, "glyph of operation %llu kept under region %llu\n",
                                 static_cast<unsigned long long>(show.op_index),
                                 static_cast<unsigned long long>(region.index));
                    __builtin_trap();
                }
            }
        }
    }
    return 0;
}
