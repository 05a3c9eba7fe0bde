#include "redaction_core/analysis/ocr_layer.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "redaction_core/analysis/drawn_text.hpp"
#include "saprel/digest.hpp"
#include "saprel/win_ansi.hpp"

namespace redaction_core::engine {
namespace {

constexpr double kPageTolerance = 0.000001;
constexpr double kRegionMargin = 1.0;
constexpr std::size_t kMaxWordBytes = 256;

using Kind = OcrLayerError::Kind;

bool within_page(const BBox& b, const PageBox& box) {
    return b.x >= box.x0 - kPageTolerance && b.y >= box.y0 - kPageTolerance &&
           b.x + b.width <= box.x1 + kPageTolerance && b.y + b.height <= box.y1 + kPageTolerance;
}

// The box grown by the margin meets the region (strictly). The region is taken as the rectangle it spans
// whichever way its extent points.
bool meets_region(const BBox& b, const RegionInput& r) {
    const content::Rect span = region_span(r);
    if (content::rect_has_non_finite(span)) return true;
    return b.x + b.width + kRegionMargin > span.x0 && span.x1 > b.x - kRegionMargin &&
           span.y1 > b.y - kRegionMargin && b.y + b.height + kRegionMargin > span.y0;
}

bool meets_any(const BBox& b, std::span<const RegionInput* const> regions) {
    return std::any_of(regions.begin(), regions.end(),
                       [&](const RegionInput* r) { return meets_region(b, *r); });
}

struct DisplayPoint {
    double u = 0;
    double v = 0;
};

DisplayPoint to_display_point(const PageBox& box, double x, double y) {
    switch (box.rotation) {
    case 1:
        return {y - box.y0, x - box.x0};
    case 2:
        return {box.x1 - x, y - box.y0};
    case 3:
        return {box.y1 - y, box.x1 - x};
    default:
        return {x - box.x0, box.y1 - y};
    }
}

std::array<double, 6> baseline_matrix(const PageBox& box, double u, double v) {
    switch (box.rotation) {
    case 1:
        return {0, 1, -1, 0, round_to_4_decimals(box.x0 + v), round_to_4_decimals(box.y0 + u)};
    case 2:
        return {-1, 0, 0, -1, round_to_4_decimals(box.x1 - u), round_to_4_decimals(box.y0 + v)};
    case 3:
        return {0, -1, 1, 0, round_to_4_decimals(box.x1 - v), round_to_4_decimals(box.y1 - u)};
    default:
        return {1, 0, 0, 1, round_to_4_decimals(box.x0 + u), round_to_4_decimals(box.y1 - v)};
    }
}

// Why a word is left out of the layer without failing it.
enum class Skipped { Unencodable, Unplaceable };

// One word through the checks: an error, the reason it is left out, or the placement. A word whose box
// meets a region was read off a redaction bar or its edge: it is not a word of the page and never reaches
// the layer. A word whose box or drawn text leaves the page (noise read at the scan's border) cannot be
// placed and is left out too; neither fails the layer of the other words.
std::expected<std::variant<PreparedOcrWord, Skipped>, Kind>
place_word(const OcrLayerWordInput& w, const PageBox& box, std::span<const RegionInput* const> regions) {
    if (!(std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.width) && std::isfinite(w.height)) ||
        !(w.width > 0) || !(w.height > 0))
        return std::unexpected(Kind::WordWithoutBox);
    const BBox input{w.x, w.y, w.width, w.height};
    if (!within_page(input, box) || meets_any(input, regions)) return Skipped::Unplaceable;

    const auto encoded = saprel::encode_win_ansi(w.text);
    if (!encoded || encoded->empty() || encoded->size() > kMaxWordBytes) return Skipped::Unencodable;
    std::string bytes(encoded->begin(), encoded->end());

    const DisplayPoint p0 = to_display_point(box, w.x, w.y);
    const DisplayPoint p1 = to_display_point(box, w.x + w.width, w.y + w.height);
    const double umin = std::min(p0.u, p1.u), umax = std::max(p0.u, p1.u);
    const double vmin = std::min(p0.v, p1.v), vmax = std::max(p0.v, p1.v);

    const double size = round_to_4_decimals(std::clamp(vmax - vmin, 1.0, 1000.0));
    const double text_width = helvetica_text_width(bytes) * size / 1000.0;
    const double scale =
        text_width > 0 ? round_to_4_decimals(std::clamp((umax - umin) * 100.0 / text_width, 5.0, 2000.0))
                       : 100.0;
    const std::array<double, 6> matrix = baseline_matrix(box, umin, vmax - 0.2 * size);

    const BBox drawn = text_box_bounds(text_width, size, scale, matrix);
    if (!within_page(drawn, box) || meets_any(drawn, regions)) return Skipped::Unplaceable;
    return PreparedOcrWord{std::move(bytes), w.text, size, scale, matrix};
}

void append_be32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

} // namespace

BBox text_box_bounds(double text_width, double size, double scale, const std::array<double, 6>& m) {
    const double w = text_width * scale / 100.0;
    const double corners[4][2] = {{0, -0.3 * size}, {w, -0.3 * size}, {w, 0.9 * size}, {0, 0.9 * size}};
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& c : corners) {
        const double x = m[0] * c[0] + m[2] * c[1] + m[4];
        const double y = m[1] * c[0] + m[3] * c[1] + m[5];
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

std::expected<PreparedOcrLayer, OcrLayerError> insert_ocr_layer(std::span<const RegionInput> regions,
                                                                std::span<const std::optional<PageBox>> boxes,
                                                                std::uint64_t page_count,
                                                                const OcrLayerInput& input) {
    const OcrAssertionInput& a = input.asserted;
    if (!validate_ocr_assertion(a)) return std::unexpected(OcrLayerError{Kind::AssertionInvalid});
    PreparedOcrLayer layer;
    layer.asserted = a;
    std::optional<std::uint64_t> previous;
    for (const OcrLayerPageInput& page : input.pages) {
        const std::uint64_t p = page.page;
        if (previous && p == *previous) return std::unexpected(OcrLayerError{Kind::PageListedTwice, p});
        if (previous && p < *previous) return std::unexpected(OcrLayerError{Kind::PagesOutOfOrder});
        previous = p;
        if (p >= page_count) return std::unexpected(OcrLayerError{Kind::PageMissing, p});
        if (!page.words) {
            if (!page.reason || page.low_coverage)
                return std::unexpected(OcrLayerError{Kind::PageFieldsMixed, p});
            layer.declared.push_back({p, false, std::nullopt, std::nullopt, std::nullopt, page.reason});
            continue;
        }
        if (page.reason) return std::unexpected(OcrLayerError{Kind::PageFieldsMixed, p});
        if (page.words->size() > kMaxOcrWordsPerPage)
            return std::unexpected(OcrLayerError{Kind::PageTooManyWords, p});
        if (p >= boxes.size() || !boxes[p]) return std::unexpected(OcrLayerError{Kind::PageBoxUnreadable, p});
        const PageBox& box = *boxes[p];
        std::vector<const RegionInput*> page_regions;
        for (const RegionInput& r : regions)
            if (r.page == p) page_regions.push_back(&r);

        PreparedOcrPage drawn{{}, p};
        for (std::size_t i = 0; i < page.words->size(); ++i) {
            auto placed = place_word((*page.words)[i], box, page_regions);
            if (!placed) return std::unexpected(OcrLayerError{placed.error(), p, i});
            if (const Skipped* skipped = std::get_if<Skipped>(&*placed)) {
                if (*skipped == Skipped::Unencodable) ++layer.unencodable_words;
                continue;
            }
            drawn.words.push_back(std::get<PreparedOcrWord>(std::move(*placed)));
        }
        layer.drawn_words += drawn.words.size();
        const std::vector<std::string> texts = ocr_word_texts(drawn.words);
        layer.declared.push_back({p, true, drawn.words.size(), ocr_layer_digest(p, texts),
                                  page.low_coverage ? std::optional<bool>(true) : std::nullopt,
                                  std::nullopt});
        layer.drawn.push_back(std::move(drawn));
    }
    return layer;
}

std::string ocr_layer_error_text(const OcrLayerError& e) {
    const std::uint64_t page = e.page + 1, word = e.word + 1;
    switch (e.kind) {
    case Kind::WordInsideRegion:
        return fmt::format(
            "recognised word {} on page {} lies inside a redaction region, so no text layer can "
            "be written",
            word, page);
    case Kind::WordOutsidePage:
        return fmt::format("recognised word {} on page {} lies outside the page", word, page);
    case Kind::WordWithoutBox:
        return fmt::format("recognised word {} on page {} has no usable box", word, page);
    case Kind::PageMissing:
        return fmt::format("text-layer page {} does not exist", page);
    case Kind::PageListedTwice:
        return fmt::format("text-layer page {} is listed twice", page);
    case Kind::PagesOutOfOrder:
        return "text-layer pages are not in order";
    case Kind::PageFieldsMixed:
        return fmt::format("text-layer page {} mixes examined and unexamined fields", page);
    case Kind::PageTooManyWords:
        return fmt::format("text-layer page {} has too many words", page);
    case Kind::AssertionInvalid:
        return "the recogniser description is not in the allowed form";
    case Kind::PageBoxUnreadable:
        return fmt::format("page {} box or rotation could not be read", page);
    }
    return "the recogniser description is not in the allowed form";
}

std::string build_ocr_layer_stream(std::span<const PreparedOcrWord> words, std::string_view engine,
                                   std::string_view version, std::string_view lang) {
    std::string out = "/KivoraOCR <</Engine ";
    write_pdf_literal(out, engine);
    out += " /Ver ";
    write_pdf_literal(out, version);
    out += " /Lang ";
    write_pdf_literal(out, lang);
    out += ">> BDC\n";
    for (const PreparedOcrWord& w : words) {
        out += "BT /KivoraOcr ";
        out += format_pdf_number(w.size);
        out += " Tf 3 Tr ";
        out += format_pdf_number(w.scale);
        out += " Tz ";
        for (const double n : w.matrix) {
            out += format_pdf_number(n);
            out += ' ';
        }
        out += "Tm ";
        write_pdf_literal(out, w.text);
        out += " Tj ET\n";
    }
    out += "EMC\n";
    return out;
}

std::string ocr_layer_digest(std::uint64_t page, std::span<const std::string> texts) {
    std::string data("kivora.ocr-layer/1");
    data.push_back('\0');
    append_be32(data, static_cast<std::uint32_t>(page));
    append_be32(data, static_cast<std::uint32_t>(texts.size()));
    for (const std::string& text : texts) {
        append_be32(data, static_cast<std::uint32_t>(text.size()));
        data += text;
    }
    return saprel::sha256_hex(data);
}

std::vector<std::string> ocr_word_texts(std::span<const PreparedOcrWord> words) {
    std::vector<std::string> texts;
    texts.reserve(words.size());
    for (const PreparedOcrWord& w : words)
        texts.push_back(w.received_text);
    return texts;
}

std::vector<PreparedOcrPage> select_layer_pages(std::span<const PreparedOcrPage> pages, std::uint64_t page) {
    std::vector<PreparedOcrPage> out;
    for (const PreparedOcrPage& p : pages)
        if (p.page == page) out.push_back(p);
    return out;
}

std::optional<std::string> dict_text_string(const saprel::Dictionary& dict, std::string_view key) {
    const saprel::PdfObject* value = dict.find(key);
    if (value == nullptr) return std::nullopt;
    const saprel::PdfString* s = value->as_string();
    if (s == nullptr) return std::nullopt;
    return s->bytes;
}

bool is_finite_number(const saprel::PdfObject& object) {
    if (object.is(saprel::ObjectKind::Integer)) return true;
    const auto real = object.as_real();
    return real && std::isfinite(*real);
}

} // namespace redaction_core::engine
