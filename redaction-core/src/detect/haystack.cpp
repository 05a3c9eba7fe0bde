#include "redaction_core/detect/haystack.hpp"

#include "redaction_core/content/glyph_layout.hpp"

#include "base/utf.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace redaction_core::detect {

namespace {

// The separator rules' white space: TAB, LF, FF, CR and SPACE (not VT).
bool separator_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// One show's bytes with their boxes, before it is joined to the others.
struct ShowBytes {
    std::string text;
    std::vector<Rect> boxes;

    void append(std::string_view bytes, const Rect& box) {
        text += bytes;
        boxes.insert(boxes.end(), bytes.size(), box);
    }
};

void build_show(const TextShow& show, ShowBytes& out) {
    out.text.clear();
    out.boxes.clear();
    const double em = std::abs(show.font_size * show.horizontal_scale);
    bool seen = false;
    double gap = 0.0;
    for (const content::Glyph& glyph : show.glyphs) {
        const content::ShownGlyph* shown = glyph.shown();
        if (shown == nullptr) {
            gap += glyph.gap().value_or(0.0);
            continue;
        }
        const std::optional<std::string> text = content::glyph_text(*shown);
        const std::string_view bytes = text ? std::string_view(*text) : std::string_view(shown->code);
        const bool space_ahead = !bytes.empty() && separator_space(bytes.front());
        const bool space_behind = !out.text.empty() && separator_space(out.text.back());
        if (em > 1e-6 && seen && !space_ahead && !space_behind) {
            const double r = gap / em;
            if (r > kLineGapEms) {
                out.append("\n", shown->bbox);
            } else if (r > kWordGapEms) {
                out.append(" ", shown->bbox);
            }
        }
        out.append(bytes, shown->bbox);
        seen = true;
        gap = 0.0;
    }
}

// The separator between the last byte of the previous show (box p) and the first of the next (box f).
std::string_view between_shows(const Rect& p, const Rect& f) {
    const double h1 = p.y1 - p.y0;
    const double h2 = f.y1 - f.y0;
    const double hmax = std::fmax(h1, h2); // a NaN height yields the other one
    const double hmin = std::fmin(h1, h2);
    const double d = f.x0 - p.x1;
    // fmin and fmax skip a NaN operand; an overlap that is still NaN counts as none.
    const double v = std::fmin(p.y1, f.y1) - std::fmax(p.y0, f.y0);
    if (d > 2.0 * hmax || !(v >= 0.5 * hmin)) {
        return "\n";
    }
    if (d > 0.5 * hmax) {
        return " ";
    }
    return {};
}

bool key_less(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

Haystack flatten_shows(std::span<const ShowSource> shows) {
    Haystack out;
    // Most glyphs give one byte and most shows at most one separator: reserve for that much at once, so
    // that the three lists do not grow (and copy) step by step on a large page.
    std::size_t estimate = 0;
    for (const ShowSource& source : shows) {
        estimate += source.show->glyphs.size() + 1;
    }
    out.text.reserve(estimate);
    out.boxes.reserve(estimate);
    out.op_indices.reserve(estimate);
    ShowBytes current;
    std::optional<Rect> previous; // box of the last byte of the last show that contributed bytes
    for (const ShowSource& source : shows) {
        build_show(*source.show, current);
        if (current.text.empty()) {
            continue;
        }
        if (previous) {
            const std::string_view separator = between_shows(*previous, current.boxes.front());
            if (!separator.empty()) {
                out.text += separator;
                out.boxes.push_back(current.boxes.front());
                out.op_indices.push_back(source.op_index);
            }
        }
        out.text += current.text;
        out.boxes.insert(out.boxes.end(), current.boxes.begin(), current.boxes.end());
        out.op_indices.insert(out.op_indices.end(), current.text.size(), source.op_index);
        previous = current.boxes.back();
    }
    return out;
}

namespace {

// An ASCII letter or a byte of a character beyond ASCII.
bool letter_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

} // namespace

Haystack join_line_ends(const Haystack& page, std::vector<std::size_t>& origins) {
    Haystack out;
    origins.clear();
    const std::string& text = page.text;
    const auto ends_line = [&](std::size_t at) { return at < text.size() && text[at] == '\n'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') continue;
        // A hyphen-minus between letters breaks a word; between digits it is the number's own.
        if (text[i] == '-' && ends_line(i + 1) && i > 0 && letter_byte(text[i - 1]) && i + 2 < text.size() &&
            letter_byte(text[i + 2]))
            continue;
        if (text.compare(i, 2, "\xC2\xAD") == 0 && ends_line(i + 2)) {
            ++i;
            continue;
        }
        out.text.push_back(text[i]);
        if (i < page.boxes.size()) out.boxes.push_back(page.boxes[i]);
        if (i < page.op_indices.size()) out.op_indices.push_back(page.op_indices[i]);
        origins.push_back(i);
    }
    return out;
}

Haystack flatten_page(std::span<const TextShow> shows) {
    std::vector<ShowSource> sources;
    sources.reserve(shows.size());
    for (const TextShow& show : shows) {
        sources.push_back(ShowSource{&show, show.op_index});
    }
    return flatten_shows(sources);
}

std::vector<GlyphSource> glyph_sources(std::span<const TextShow> page_shows,
                                       std::span<const FormTextRun> runs,
                                       std::vector<std::uint64_t>& page_keys) {
    page_keys.clear();
    page_keys.reserve(page_shows.size());
    for (const TextShow& show : page_shows) {
        page_keys.push_back(show.op_index);
    }
    std::vector<GlyphSource> sources;
    sources.reserve(page_shows.size() + runs.size());
    for (std::size_t i = 0; i < page_shows.size(); ++i) {
        sources.push_back(GlyphSource{std::span<const std::uint64_t>(&page_keys[i], 1), &page_shows[i]});
    }
    for (const FormTextRun& run : runs) {
        sources.push_back(GlyphSource{run.path, &run.show});
    }
    std::stable_sort(sources.begin(), sources.end(),
                     [](const GlyphSource& a, const GlyphSource& b) { return key_less(a.key, b.key); });
    return sources;
}

Haystack flatten_page_with_forms(std::span<const TextShow> page_shows, std::span<const FormTextRun> runs) {
    std::vector<std::uint64_t> page_keys;
    const std::vector<GlyphSource> sources = glyph_sources(page_shows, runs, page_keys);
    std::vector<ShowSource> shows;
    shows.reserve(sources.size());
    for (const GlyphSource& source : sources) {
        shows.push_back(
            ShowSource{source.show, source.key.empty() ? source.show->op_index : source.key.front()});
    }
    return flatten_shows(shows);
}

std::uint64_t count_visible_utf16(std::string_view bytes) {
    std::uint64_t units = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const char32_t c = kivora_base::next_code_point_lossy(bytes, i);
        if (!kivora_base::is_unicode_white_space(c)) {
            units += c >= 0x10000 ? 2 : 1;
        }
    }
    return units;
}

} // namespace redaction_core::detect
