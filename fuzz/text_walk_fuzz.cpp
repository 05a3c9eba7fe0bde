// Content streams come straight from PDF files: parse them and run the text walk with its glyph layout,
// the page text flattening and the inline-image boxes over whatever operations come out, under a simple and a composite font whose code-space ranges, widths
// and trust flags the first input bytes choose.
//
// Input: 12 header bytes, then the content stream.
//   0      flags: bit 0 composite F2 uses two ranges, bit 1 approximate widths, bit 2 ToUnicode unreliable,
//          bit 3 text from encoding, bit 4 missing glyphs, bit 5 negative units per em check
//   1..4   first range low/high (two bytes each)
//   5..6   second range (one byte each)
//   7..11  starting CTM scale, skew and offsets (signed bytes)
#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/detect/form_text.hpp"
#include "redaction_core/detect/haystack.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include "saprel/content.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
namespace font = redaction_core::font;

font::Font simple_font(std::uint8_t flags) {
    font::Font f;
    for (std::uint32_t c = 32; c < 128; c += 3) {
        f.widths[c] = 250.0 + c;
        f.ink_extents[c] = font::InkExtent{-10.0, 300.0 + c};
    }
    f.approximate_widths = (flags & 2) != 0;
    f.tounicode_unreliable = (flags & 4) != 0;
    f.text_from_encoding = (flags & 8) != 0;
    f.text_map.emplace();
    for (std::uint32_t c = 32; c < 200; c += 2) {
        (*f.text_map)[c] = std::string(1, static_cast<char>(c & 0x7F));
    }
    f.builtin_unicode.emplace();
    for (std::uint32_t c = 0; c < 256; ++c) {
        (*f.builtin_unicode)[c] = (c % 7 == 0) ? 0xFFFFFFFFu : (c % 11 == 0 ? 0x110000u : c);
    }
    if ((flags & 16) != 0) {
        font::MissingGlyphs::CodeFlags missing{};
        missing['A'] = true;
        f.missing_glyphs = font::MissingGlyphs{std::make_shared<const std::string>("Fuzz"), missing};
    }
    return f;
}

font::Font composite_font(std::uint8_t flags, const std::uint8_t* h) {
    font::Font f;
    f.composite = true;
    f.code_space_ranges.push_back(
        font::CodeSpaceRange{std::string{static_cast<char>(h[0]), static_cast<char>(h[1])},
                             std::string{static_cast<char>(h[2]), static_cast<char>(h[3])}});
    if ((flags & 1) != 0) {
        f.code_space_ranges.push_back(font::CodeSpaceRange{std::string(1, static_cast<char>(h[4])),
                                                           std::string(1, static_cast<char>(h[5]))});
    }
    f.widths[0x4142] = 1000;
    f.default_width = (flags & 32) != 0 ? -1000 : 1000;
    f.units_per_em = (flags & 32) != 0 ? 1e-30 : 1000;
    f.text_map = font::TextMap{{0x4142, "x"}, {0x41, "y"}};
    f.approximate_widths = (flags & 2) != 0;
    if ((flags & 16) != 0) {
        f.missing_glyphs = font::MissingGlyphs{std::make_shared<const std::string>("Fuzz"),
                                               font::MissingGlyphs::CodeSet{{2, 0x4142}, {1, 0x41}}};
    }
    return f;
}

void check_box(const content::Rect& box) {
    // Hulls of transformed corners are ordered unless every corner was NaN on an axis.
    const bool x_ok =
        box.x0 <= box.x1 || (std::isinf(box.x0) && box.x0 > 0 && std::isinf(box.x1) && box.x1 < 0);
    const bool y_ok =
        box.y0 <= box.y1 || (std::isinf(box.y0) && box.y0 > 0 && std::isinf(box.y1) && box.y1 < 0);
    if (!x_ok || !y_ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::size_t header = 12;
    if (size < header) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    detect::FontMap fonts{{"F1", content::SharedFont(simple_font(flags))},
                          {"F2", content::SharedFont(composite_font(flags, data + 1))}};
    const auto s = [&](std::size_t i) { return static_cast<double>(static_cast<std::int8_t>(data[i])); };
    const content::Matrix ctm{s(7) / 8.0, s(8) / 64.0, s(9) / 64.0, s(7) / 8.0, s(10) * 10.0, s(11) * 10.0};

    const std::string_view bytes(reinterpret_cast<const char*>(data + header), size - header);
    auto parsed = saprel::decode_content(bytes);
    if (!parsed) {
        return 0;
    }
    const detect::TextWalk walk =
        detect::walk_text_operations(parsed->content.operations, fonts, ctm, detect::default_text_state());
    if (walk.placements.size() != walk.placement_states.size()) {
        std::abort();
    }
    std::uint64_t last_index = 0;
    for (const content::TextShow& show : walk.shows) {
        if (show.op_index < last_index || show.op_index >= parsed->content.operations.size()) {
            std::abort();
        }
        last_index = show.op_index;
        for (const content::Glyph& glyph : show.glyphs) {
            if (const content::ShownGlyph* shown = glyph.shown()) {
                if (shown->code.empty() || shown->code.size() > 4) {
                    std::abort();
                }
                check_box(shown->bbox);
                (void)content::glyph_text(*shown);
            }
        }
    }
    for (const detect::XObjectPlacement& placement : walk.placements) {
        check_box(placement.bbox);
    }
    // The haystack keeps its three lists in step, and every byte's operation is one of the shows'.
    const detect::Haystack haystack = detect::flatten_page(walk.shows);
    if (haystack.boxes.size() != haystack.text.size() || haystack.op_indices.size() != haystack.text.size()) {
        std::abort();
    }
    for (const std::uint64_t op : haystack.op_indices) {
        if (op >= parsed->content.operations.size()) {
            std::abort();
        }
    }
    (void)detect::count_visible_utf16(haystack.text);
    for (const content::Rect& box : detect::inline_image_boxes(parsed->content.operations, ctm)) {
        check_box(box);
    }
    return 0;
}
