#include "redaction_core/font/font.hpp"

#include "base/utf.hpp"

#include "redaction_core/font/base_encodings.hpp"
#include "redaction_core/font/builtin_unicode.hpp"
#include "redaction_core/font/cff_program.hpp"
#include "redaction_core/font/encoding_names.hpp"
#include "redaction_core/font/font_streams.hpp"
#include "redaction_core/font/glyph_names.hpp"
#include "redaction_core/font/simple_font_check.hpp"
#include "redaction_core/font/standard_fonts.hpp"
#include "redaction_core/font/truetype_tables.hpp"
#include "redaction_core/font/type3_ink.hpp"

#include "font/font_dict.hpp"
#include "font/font_table_parser.hpp"
#include "font/simple_font_checks.hpp"
#include "font/substitute_ink.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <span>
#include <unordered_set>

namespace redaction_core::font {

using saprel::Dictionary;
using saprel::PdfDocument;
using saprel::PdfObject;

namespace {

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string utf8_of(std::uint32_t cp) {
    std::string out;
    kivora_base::append_utf8(out, static_cast<char32_t>(cp));
    return out;
}

std::optional<std::uint32_t> code_of(std::int64_t code) {
    if (code < 0 || code > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(code);
}

// --- ToUnicode ---------------------------------------------------------------------------------------------

struct ToUnicodeRead {
    bool present = false;
    std::optional<TextMap> map;
    bool unreliable = false;
};

ToUnicodeRead read_tounicode(const PdfDocument& doc, const Dictionary& font) {
    ToUnicodeRead read;
    // A null entry, or a reference to no object (which reads as null), is no entry.
    const PdfObject* object = saprel::dict_get_resolved(doc, font, "ToUnicode");
    read.present = object != nullptr && !object->is_null();
    if (!read.present) return read;
    // Present but unusable: there is no map to trust.
    read.unreliable = true;
    const saprel::Stream* stream = object->as_stream();
    if (stream == nullptr) return read;
    const FontStreamData data = decode_font_stream(doc, *stream);
    if (data.state == FontStreamData::State::Undecodable) return read;
    const std::string_view text = as_text(data.bytes);
    read.map = parse_tounicode(text);
    read.unreliable = read.map->empty() || !data.complete() || cmap_is_malformed(text);
    return read;
}

// --- simple fonts ------------------------------------------------------------------------------------------

void read_simple_widths(const PdfDocument& doc, const Dictionary& dict, Font& font) {
    const std::int64_t first_char = saprel::dict_get_integer(doc, dict, "FirstChar").value_or(0);
    // A real /FirstChar (32.0) is read as that number by some renderers and as absent by others: the
    // widths then land on different codes.
    if (const PdfObject* first = saprel::dict_get_resolved(doc, dict, "FirstChar");
        first != nullptr && first->as_real())
        font.geometry_uncertain = true;
    if (const saprel::Array* widths = saprel::dict_get_array(doc, dict, "Widths")) {
        for (std::size_t i = 0; i < widths->size(); ++i) {
            const auto width = saprel::dict_get_number(doc, &(*widths)[i]);
            if (!width) continue;
            if (first_char > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(i)) break;
            if (const auto code = code_of(first_char + static_cast<std::int64_t>(i)))
                font.widths[*code] = *width;
        }
    }
    const Dictionary* descriptor = detail::font_descriptor(doc, dict);
    const auto missing =
        descriptor ? saprel::dict_get_number(doc, *descriptor, "MissingWidth") : std::nullopt;
    if (missing) {
        font.default_width = *missing;
    } else {
        font.default_width = 600;
        font.approximate_widths = true;
    }
}

void read_units(const PdfDocument& doc, const Dictionary& dict, std::string_view subtype, Font& font) {
    font.units_per_em = 1000;
    // Renderers read /FontMatrix of Type 3 fonts only; every other font's glyph space is 1/1000 em.
    if (subtype != "Type3") return;
    const saprel::Array* matrix = saprel::dict_get_array(doc, dict, "FontMatrix");
    if (matrix == nullptr || matrix->empty()) return;
    const auto first = saprel::dict_get_number(doc, &matrix->front());
    if (!first) return;
    const auto as_float = static_cast<float>(*first);
    if (std::isnormal(as_float) && as_float > 0) font.units_per_em = 1.0 / static_cast<double>(as_float);
}

// The glyph name of each code of a standard font: its built-in encoding, or the /Encoding's base encoding,
// then /Differences.
EncodingTable standard_code_names(const PdfDocument& doc, const Dictionary& dict, StandardFont standard) {
    EncodingTable names = standard == StandardFont::Symbol         ? symbol_builtin_encoding()
                          : standard == StandardFont::ZapfDingbats ? zapf_dingbats_builtin_encoding()
                                                                   : standard_encoding();
    const PdfObject* encoding = saprel::dict_get_resolved(doc, dict, "Encoding");
    std::optional<std::string_view> base_name = encoding ? encoding->as_name() : std::nullopt;
    const Dictionary* encoding_dict = encoding ? encoding->as_dictionary() : nullptr;
    if (encoding_dict != nullptr) base_name = saprel::dict_get_name(doc, *encoding_dict, "BaseEncoding");
    if (base_name)
        if (const EncodingTable* table = base_encoding_table(*base_name)) names = *table;
    if (encoding_dict != nullptr) {
        if (const saprel::Array* differences = saprel::dict_get_array(doc, *encoding_dict, "Differences")) {
            std::int64_t code = 0;
            for (const PdfObject& element : *differences) {
                const PdfObject* value = saprel::resolve_value(doc, &element);
                if (value == nullptr) continue;
                if (const auto integer = value->as_integer()) {
                    code = *integer;
                } else if (const auto name = value->as_name()) {
                    if (code >= 0 && code < 256) names[static_cast<std::size_t>(code)] = *name;
                    if (code < std::numeric_limits<std::int64_t>::max()) ++code;
                }
            }
        }
    }
    return names;
}

InkBox standard_ink_box(const GlyphMetrics& metrics) {
    return InkBox{static_cast<double>(metrics.llx), static_cast<double>(metrics.lly),
                  static_cast<double>(metrics.urx), static_cast<double>(metrics.ury)};
}

void read_standard_metrics(const PdfDocument& doc, const Dictionary& dict, StandardFont standard,
                           Font& font) {
    const EncodingTable names = standard_code_names(doc, dict, standard);
    for (std::uint32_t c = 0; c < 256; ++c) {
        if (names[c].empty()) continue;
        if (const auto metrics = standard_font_glyph_width(standard, names[c])) {
            font.widths[c] = metrics->width;
            font.ink_extents[c] =
                InkExtent{static_cast<double>(metrics->llx), static_cast<double>(metrics->urx)};
        }
    }
}

// The program a simple font embeds, decoded completely; none when it embeds none or it cannot be read.
std::optional<std::vector<std::uint8_t>> embedded_program(const PdfDocument& doc, const Dictionary& dict) {
    for (const std::string_view key : {"FontFile", "FontFile2", "FontFile3"}) {
        if (const saprel::Stream* file = font_descriptor_stream(doc, dict, key)) {
            FontStreamData data = decode_font_stream(doc, *file);
            if (!data.complete()) return std::nullopt;
            return std::move(data.bytes);
        }
    }
    return std::nullopt;
}

bool embeds_program(const PdfDocument& doc, const Dictionary& dict) {
    return font_descriptor_stream(doc, dict, "FontFile") != nullptr ||
           font_descriptor_stream(doc, dict, "FontFile2") != nullptr ||
           font_descriptor_stream(doc, dict, "FontFile3") != nullptr;
}

// How the glyphs of one name are drawn across the standard fonts: the union of their boxes, and the
// smallest and largest left and right edges as a share of the advance (a substitute stretched to a wider
// /Widths entry stretches its ink with it).
struct SubstituteGlyph {
    InkBox box{0, 0, 0, 0};
    double left_share = 0;
    double right_share = 1;
};

// Room for a substitute's outlines beyond the standard fonts' metrics of the same glyph.
constexpr double kSubstituteMargin = 50;

void add_substitute_metrics(SubstituteGlyph& glyph, const GlyphMetrics& m) {
    glyph.box = ink_union(glyph.box, standard_ink_box(m));
    if (m.width == 0) return;
    glyph.left_share = std::min(glyph.left_share, static_cast<double>(m.llx) / m.width);
    glyph.right_share = std::max(glyph.right_share, static_cast<double>(m.urx) / m.width);
}

// Every glyph of the standard fonts: what a substitute may draw for a name none of them has.
const SubstituteGlyph& any_substitute_glyph() {
    static const SubstituteGlyph all = [] {
        SubstituteGlyph glyph;
        for (std::size_t f = 0; f < kStandardFontCount; ++f)
            for (const GlyphMetrics& m : standard_font_metrics(static_cast<StandardFont>(f)))
                add_substitute_metrics(glyph, m);
        return glyph;
    }();
    return all;
}

SubstituteGlyph substitute_glyph(std::string_view name) {
    SubstituteGlyph glyph;
    bool found = false;
    for (std::size_t f = 0; f < kStandardFontCount; ++f) {
        if (const auto m = standard_font_glyph_width(static_cast<StandardFont>(f), name)) {
            add_substitute_metrics(glyph, *m);
            found = true;
        }
    }
    return found ? glyph : any_substitute_glyph();
}

// What a substitute may draw for a code of the given glyph name (any glyph when it has none) and width:
// the standard fonts' box for the name, with that glyph's edges scaled to the width, grown by a margin.
// `own` (a standard font's own glyph box) replaces the other fonts' unscaled horizontal edges: a renderer
// draws that font's glyph unscaled, and any other font's narrowed or stretched to the width.
InkBox substitute_ink_box(const SubstituteGlyph& glyph, double width,
                          const std::optional<InkBox>& own = std::nullopt) {
    const double a = glyph.left_share * width;
    const double b = glyph.right_share * width;
    const double x0 = own ? own->x0 : glyph.box.x0;
    const double x1 = own ? own->x1 : glyph.box.x1;
    return InkBox{std::min({x0, a, b}) - kSubstituteMargin, glyph.box.y0 - kSubstituteMargin,
                  std::max({x1, a, b}) + kSubstituteMargin, glyph.box.y1 + kSubstituteMargin};
}

double code_width(const Font& font, std::uint32_t code) {
    const auto width_it = font.widths.find(code);
    return width_it != font.widths.end() ? width_it->second : font.default_width;
}

// A font that is neither embedded nor standard is drawn in a substitute that ignores /FontBBox: poppler
// draws its own outlines (narrowed to /Widths at most), MuPDF stretches them to /Widths. So every code's
// ink box is the union of /FontBBox with what a substitute draws for its glyph name (substitute_ink_box).
// A code without a name may be any glyph.
void read_substitute_ink(const PdfDocument& doc, const Dictionary& dict, Font& font) {
    const std::optional<EncodingNames> names = encoding_glyph_names(doc, dict);
    for (std::uint32_t c = 0; c < 256; ++c) {
        const std::optional<std::string>* name = names ? &(*names)[c] : nullptr;
        InkBox box = substitute_ink_box(name != nullptr && name->has_value() ? substitute_glyph(**name)
                                                                             : any_substitute_glyph(),
                                        code_width(font, c));
        if (font.ink_bound) box = ink_union(box, *font.ink_bound);
        if (std::isfinite(box.x0) && std::isfinite(box.x1)) font.ink_boxes[c] = box;
    }
    const SubstituteGlyph& any = any_substitute_glyph();
    if (font.ink_bound) font.ink_bound = ink_union(*font.ink_bound, any.box);
    if (!names) return;
    // Where the faces renderers draw for the font's class are known, each named glyph is bounded by them;
    // a code without a name is then bounded by the whole font over the line band.
    EncodingTable code_names;
    for (std::uint32_t c = 0; c < 256; ++c)
        if ((*names)[c]) code_names[c] = *(*names)[c];
    std::map<std::uint32_t, InkBox> any_glyph = std::move(font.ink_boxes);
    font.ink_boxes.clear();
    if (!detail::read_face_ink(doc, dict, code_names, std::nullopt, font))
        font.ink_boxes = std::move(any_glyph);
}

// substitute_glyph of every glyph of every standard font, by font and by the glyph's place in the font's
// metrics table: computed once, as every load of a standard font needs most of them.
const SubstituteGlyph& standard_substitute_glyph(StandardFont standard, std::size_t metrics_index) {
    static std::array<std::once_flag, kStandardFontCount> made;
    static std::array<std::vector<SubstituteGlyph>, kStandardFontCount> table;
    const auto f = static_cast<std::size_t>(standard);
    std::call_once(made[f], [&] {
        for (const GlyphMetrics& m : standard_font_metrics(standard))
            table[f].push_back(substitute_glyph(m.name));
    });
    return table[f][metrics_index];
}

// A standard font that is not embedded is drawn in the renderer's own version of it (a metric-compatible
// font where the machine has one, else any font it picks), so each code's glyph is bounded as a substitute
// for its glyph name is; the whole font by what its metrics list, grown by the same margin.
void read_standard_ink(const PdfDocument& doc, const Dictionary& dict, StandardFont standard, Font& font) {
    const EncodingTable names = standard_code_names(doc, dict, standard);
    const std::span<const GlyphMetrics> table = standard_font_metrics(standard);
    for (std::uint32_t c = 0; c < 256; ++c) {
        if (names[c].empty()) continue;
        const auto found =
            std::lower_bound(table.begin(), table.end(), names[c],
                             [](const GlyphMetrics& m, std::string_view n) { return m.name < n; });
        if (found == table.end() || found->name != names[c]) continue;
        // A glyph the metrics give no box (space) draws nothing in any version of the font.
        const InkBox own = standard_ink_box(*found);
        if (own == InkBox{}) {
            font.ink_boxes[c] = own;
            continue;
        }
        const InkBox box = substitute_ink_box(
            standard_substitute_glyph(standard, static_cast<std::size_t>(found - table.begin())),
            code_width(font, c), own);
        if (std::isfinite(box.x0) && std::isfinite(box.x1)) font.ink_boxes[c] = box;
    }
    for (const GlyphMetrics& metrics : standard_font_metrics(standard)) {
        const InkBox box = standard_ink_box(metrics);
        font.ink_bound = font.ink_bound ? ink_union(*font.ink_bound, box) : box;
    }
    if (font.ink_bound) {
        const InkBox& b = *font.ink_bound;
        font.ink_bound = InkBox{b.x0 - kSubstituteMargin, b.y0 - kSubstituteMargin, b.x1 + kSubstituteMargin,
                                b.y1 + kSubstituteMargin};
    }
    font.ink_boxes_tight = true;
    // A text font's glyphs are bounded by the faces renderers draw in its place (codes those faces do not
    // all have keep the boxes above).
    if (standard != StandardFont::Symbol && standard != StandardFont::ZapfDingbats)
        detail::read_face_ink(doc, dict, names, standard, font);
}

// Records the code as blank when every glyph it may draw (never the missing glyph 0) has no outline point.
void note_blank_glyphs(const ProgramInk& ink, std::uint32_t code, std::span<const std::uint32_t> glyphs,
                       Font& font) {
    const bool blank = !glyphs.empty() && std::all_of(glyphs.begin(), glyphs.end(), [&](std::uint32_t g) {
        return g != 0 && g < ink.blank.size() && ink.blank[g];
    });
    if (blank) font.blank_codes.insert(code);
}

// Where the glyphs of a simple font put ink: the embedded program's outlines, the standard font's glyph
// boxes (what a renderer draws for a standard font it does not embed), else /FontBBox; nothing known
// leaves the font's geometry uncertain.
void read_simple_ink(const PdfDocument& doc, const Dictionary& dict, std::string_view subtype, Font& font) {
    if (subtype == "Type3") {
        // What the glyph procedures paint; a glyph whose procedure is not known leaves its show uncertain.
        Type3Ink ink = trace_type3_ink(doc, dict, font.units_per_em);
        // A code whose procedures are known to paint nothing (or that has none) shows no ink at all.
        for (const auto& [code, box] : ink.by_code) {
            if (box == InkBox{}) font.blank_codes.insert(code);
            // Ink in a band far lower than any letter (a fill-in line, a dot) draws no letter either.
            else if (box.y1 - box.y0 < kLineInkHeightShare * font.units_per_em)
                font.bar_codes.insert(code);
        }
        for (const auto& [code, bar] : ink.bars) {
            // A glyph of no advance: the bar is weighed against the em alone.
            const double advance = std::max(code_width(font, code), kBarCellHeightShare * font.units_per_em);
            if (bar.x1 - bar.x0 >= kBarCellWidthShare * advance &&
                bar.y1 - bar.y0 >= kBarCellHeightShare * font.units_per_em)
                font.bar_codes.insert(code);
        }
        font.ink_boxes = std::move(ink.by_code);
        font.white_codes = std::move(ink.white_codes);
        font.ink_bound = ink.bound;
        font.ink_boxes_tight = true;
        font.geometry_uncertain = font.geometry_uncertain || ink.matrix_unusable;
        return;
    }
    if (embeds_program(doc, dict)) {
        const auto program = embedded_program(doc, dict);
        const std::optional<EncodingNames> names = encoding_glyph_names(doc, dict);
        const auto ink = program ? measure_program_ink(*program, names ? &*names : nullptr) : nullptr;
        if (ink) {
            for (std::uint32_t c = 0; c < 256 && c < ink->code_glyphs.size(); ++c)
                note_blank_glyphs(*ink, c, ink->code_glyphs[c], font);
        }
        if (ink && ink->all) {
            for (std::uint32_t c = 0; c < 256 && c < ink->code_glyphs.size(); ++c)
                if (const auto box = glyphs_ink(*ink, ink->code_glyphs[c])) font.ink_boxes[c] = *box;
            font.ink_bound = ink->all;
            font.program_ink = ink;
            font.ink_boxes_tight = true;
            font.outlines = std::make_shared<const CodeOutlines>(
                CodeOutlines{ink, CodeOutlines::Lookup::SimpleCodes, {}});
            // Without /Widths renderers advance by the program's own widths, which the layout does not.
            font.geometry_uncertain =
                font.geometry_uncertain || saprel::dict_get_array(doc, dict, "Widths") == nullptr;
            return;
        }
    } else if (const auto standard = standard_font_index(subtype, detail::base_font_name(doc, dict))) {
        read_standard_ink(doc, dict, *standard, font);
        return;
    }
    // Neither embedded nor standard: renderers draw a substitute, whatever /FontBBox claims.
    font.ink_bound = descriptor_font_bbox(doc, dict);
    font.geometry_uncertain = font.geometry_uncertain || !font.ink_bound;
    read_substitute_ink(doc, dict, font);
}

// The font's own table with its no-text markers replaced by text from the base encoding or the code.
BuiltinUnicode resolved_builtin_unicode(const PdfDocument& doc, const Dictionary& dict,
                                        const BuiltinUnicode& own) {
    const PdfObject* encoding = saprel::dict_get_resolved(doc, dict, "Encoding");
    std::optional<std::string_view> base_name = encoding ? encoding->as_name() : std::nullopt;
    if (const Dictionary* encoding_dict = encoding ? encoding->as_dictionary() : nullptr)
        base_name = saprel::dict_get_name(doc, *encoding_dict, "BaseEncoding");
    const EncodingTable* base = base_name ? base_encoding_table(*base_name) : nullptr;
    BuiltinUnicode table;
    for (std::uint32_t c = 0; c < 256; ++c) {
        const std::uint32_t value = own[c];
        if (value <= 0x10FFFF || value == kNoValue) {
            table[c] = value;
            continue;
        }
        const std::uint32_t named =
            (base && !(*base)[c].empty()) ? glyph_name_to_unicode((*base)[c]) : kNoValue;
        table[c] = named <= 0x10FFFF ? named : (c == 0 ? 0xFFFD : c);
    }
    return table;
}

void load_simple_font(const PdfDocument& doc, const Dictionary& dict, std::string_view subtype, Font& font) {
    font.type3 = subtype == "Type3";
    read_simple_widths(doc, dict, font);
    read_units(doc, dict, subtype, font);
    if (!dict.contains("Widths") || saprel::dict_get_array(doc, dict, "Widths") == nullptr) {
        if (const auto standard = standard_font_index(subtype, detail::base_font_name(doc, dict)))
            read_standard_metrics(doc, dict, *standard, font);
    }
    read_simple_ink(doc, dict, subtype, font);
    const BuiltinUnicode own = builtin_unicode_table(doc, dict);
    font.builtin_unicode = resolved_builtin_unicode(doc, dict, own);
    const BuiltinUnicode& builtin = *font.builtin_unicode;

    ToUnicodeRead tounicode = read_tounicode(doc, dict);
    if (!tounicode.present) {
        TextMap map;
        for (std::uint32_t c = 0; c < 256; ++c)
            if (builtin[c] <= 0x10FFFF) map.emplace(c, utf8_of(builtin[c]));
        font.text_map = std::move(map);
        font.text_from_encoding = true;
    } else if (tounicode.map && !tounicode.unreliable) {
        for (std::uint32_t c = 0; c < 256; ++c)
            if (builtin[c] <= 0x10FFFF) tounicode.map->emplace(c, utf8_of(builtin[c]));
        font.text_map = std::move(tounicode.map);
        font.text_from_encoding = true;
    } else {
        font.text_map = std::move(tounicode.map);
        font.tounicode_unreliable = true;
    }
    font.missing_glyphs = detail::decode_simple_font_with(doc, dict, font, own);
}

// --- composite fonts ---------------------------------------------------------------------------------------

void read_cid_widths(const PdfDocument& doc, const Dictionary& descendant, Font& font) {
    const saprel::Array* w = saprel::dict_get_array(doc, descendant, "W");
    if (w == nullptr) return;
    std::size_t assignments = 0;
    auto full = [&] { return font.widths.size() >= kMaxWidthEntries || assignments >= kMaxWidthAssignments; };
    auto assign = [&](std::int64_t code, double width) {
        ++assignments;
        if (const auto value = code_of(code)) font.widths[*value] = width;
    };
    std::size_t i = 0;
    while (i < w->size() && !full()) {
        const PdfObject* first_object = saprel::resolve_value(doc, &(*w)[i]);
        const auto first = first_object ? first_object->as_integer() : std::nullopt;
        if (!first || i + 1 >= w->size()) break;
        const PdfObject* second = saprel::resolve_value(doc, &(*w)[i + 1]);
        if (second != nullptr && second->as_array() != nullptr) {
            const saprel::Array& list = *second->as_array();
            for (std::size_t k = 0; k < list.size() && !full(); ++k) {
                const auto width = saprel::dict_get_number(doc, &list[k]);
                if (width &&
                    *first <= std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(k))
                    assign(*first + static_cast<std::int64_t>(k), *width);
            }
            i += 2;
            continue;
        }
        const std::int64_t last = (second ? second->as_integer() : std::nullopt).value_or(*first);
        const auto width = i + 2 < w->size() ? saprel::dict_get_number(doc, &(*w)[i + 2]) : std::nullopt;
        if (*first <= last && last - *first < kMaxWidthRangeSpan) {
            for (std::int64_t code = *first; code <= last && !full(); ++code)
                assign(code, width.value_or(font.default_width));
        } else if (*first <= last) {
            // Renderers apply a range this wide; the widths it sets are not read here.
            font.geometry_uncertain = true;
        }
        i += 3;
    }
    // Stopped at the limit with entries left: later widths are unknown, not the default.
    if (full() && i < w->size()) font.geometry_uncertain = true;
}

// The vertical metrics of a descendant CIDFont: /DW2 [vy w1y] and /W2, whose entries are
// `c [w1y vx vy ...]` or `cfirst clast w1y vx vy`, under the limits of /W. What renderers may read otherwise
// (a /DW2 that is not two finite numbers, an entry that is not numbers, a range of more than one code,
// entries past the limits) leaves the font's geometry uncertain.
void read_vertical_metrics(const PdfDocument& doc, const Dictionary& descendant, Font& font) {
    if (descendant.find("DW2") != nullptr) {
        const auto dw2 = saprel::dict_get_finite_numbers(doc, descendant, "DW2", 2);
        if (dw2) {
            font.default_vertical.vy = (*dw2)[0];
            font.default_vertical.w1y = (*dw2)[1];
        } else {
            font.geometry_uncertain = true;
        }
    }
    if (descendant.find("W2") == nullptr) return;
    const saprel::Array* w2 = saprel::dict_get_array(doc, descendant, "W2");
    if (w2 == nullptr) {
        font.geometry_uncertain = true;
        return;
    }
    std::size_t assignments = 0;
    auto full = [&] {
        return font.vertical_metrics.size() >= kMaxWidthEntries || assignments >= kMaxWidthAssignments;
    };
    auto number = [&](const PdfObject& value) {
        const auto n = saprel::dict_get_number(doc, &value);
        if (!n || !std::isfinite(*n)) font.geometry_uncertain = true;
        return n.value_or(0.0);
    };
    auto assign = [&](std::int64_t code, const VerticalMetric& metric) {
        ++assignments;
        if (const auto value = code_of(code)) font.vertical_metrics[*value] = metric;
    };
    std::size_t i = 0;
    while (i < w2->size() && !full()) {
        const PdfObject* first_object = saprel::resolve_value(doc, &(*w2)[i]);
        const auto first = first_object ? first_object->as_integer() : std::nullopt;
        if (!first || i + 1 >= w2->size()) break;
        const PdfObject* second = saprel::resolve_value(doc, &(*w2)[i + 1]);
        if (second != nullptr && second->as_array() != nullptr) {
            const saprel::Array& list = *second->as_array();
            if (list.size() % 3 != 0) font.geometry_uncertain = true;
            for (std::size_t k = 0; k + 2 < list.size() && !full(); k += 3) {
                const VerticalMetric metric{number(list[k]), number(list[k + 1]), number(list[k + 2])};
                if (*first <= std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(k / 3))
                    assign(*first + static_cast<std::int64_t>(k / 3), metric);
            }
            i += 2;
            continue;
        }
        const auto last = second ? second->as_integer() : std::nullopt;
        if (!last || i + 4 >= w2->size()) break;
        const VerticalMetric metric{number((*w2)[i + 2]), number((*w2)[i + 3]), number((*w2)[i + 4])};
        if (*first <= *last && *last - *first < kMaxWidthRangeSpan) {
            for (std::int64_t code = *first; code <= *last && !full(); ++code)
                assign(code, metric);
        }
        // Poppler's search finds a code inside a range of more than one code only at the range's end, so
        // renderers place the others differently.
        if (*first < *last) font.geometry_uncertain = true;
        i += 5;
    }
    // Entries left unread (past the limits, or after one this reader cannot follow) are unknown.
    if (i < w2->size()) font.geometry_uncertain = true;
}

// Two code-space ranges of different code lengths that accept the same first byte: readers may split the
// same bytes into codes of different lengths.
bool code_lengths_ambiguous(const std::vector<CodeSpaceRange>& ranges) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        for (std::size_t j = i + 1; j < ranges.size(); ++j) {
            const CodeSpaceRange& a = ranges[i];
            const CodeSpaceRange& b = ranges[j];
            if (a.low.empty() || b.low.empty() || a.high.empty() || b.high.empty()) continue;
            if (a.low.size() == b.low.size()) continue;
            const auto lo = [](const std::string& s) { return static_cast<std::uint8_t>(s[0]); };
            if (lo(a.low) <= lo(b.high) && lo(b.low) <= lo(a.high)) return true;
        }
    }
    return false;
}

// Whether a CMap (predefined by name, or embedded) lays text out vertically.
bool cmap_name_is_vertical(std::string_view name) {
    return name == "V" || name.ends_with("-V");
}

bool embedded_cmap_is_vertical(const PdfDocument& doc, const saprel::Stream& stream, std::string_view text) {
    if (saprel::dict_get_integer(doc, stream.dict, "WMode").value_or(0) == 1) return true;
    if (const auto use = saprel::dict_get_name(doc, stream.dict, "UseCMap");
        use && cmap_name_is_vertical(*use))
        return true;
    const CMapTokens tokens = tokenize_cmap(text);
    for (std::size_t i = 0; i + 1 < tokens.tokens.size(); ++i) {
        const CMapToken& token = tokens.tokens[i];
        const CMapToken& next = tokens.tokens[i + 1];
        if (token.kind != CMapToken::Kind::Word) continue;
        if (token.word == "WMode" && next.kind == CMapToken::Kind::Number && next.number == 1) return true;
        // "/Identity-V usecmap" tokenises as the words Identity, V, usecmap.
        if (token.word == "V" && next.kind == CMapToken::Kind::Word && next.word == "usecmap") return true;
    }
    return false;
}

struct CompositeEncoding {
    bool identity_name = false;
    bool vertical = false;
};

CompositeEncoding read_composite_encoding(const PdfDocument& doc, const Dictionary& dict, Font& font) {
    CompositeEncoding result;
    font.code_space_ranges = identity_code_space();
    font.encoding_untrusted = true;
    const PdfObject* encoding = saprel::dict_get_resolved(doc, dict, "Encoding");
    if (encoding == nullptr) return result;
    if (const auto name = encoding->as_name()) {
        result.vertical = cmap_name_is_vertical(*name);
        if (*name == "Identity-H" || *name == "Identity-V") {
            font.encoding_untrusted = false;
            result.identity_name = true;
        }
        return result;
    }
    const saprel::Stream* stream = encoding->as_stream();
    if (stream == nullptr) return result;
    const FontStreamData data = decode_font_stream(doc, *stream);
    const std::string_view text = as_text(data.bytes);
    result.vertical = embedded_cmap_is_vertical(doc, *stream, text);
    if (!data.complete()) return result;
    std::vector<CodeSpaceRange> ranges = read_code_space_ranges(tokenize_cmap(text));
    if (ranges.empty()) return result;
    if (code_lengths_ambiguous(ranges)) font.geometry_uncertain = true;
    font.code_space_ranges = std::move(ranges);
    font.encoding_untrusted = cmap_is_malformed(text);
    return result;
}

// Codes of the text map whose glyph the descendant's embedded program lacks (Identity encodings only).
MissingGlyphs::CodeSet composite_missing_glyphs(const PdfDocument& doc, const Dictionary& descendant,
                                                const TextMap& text_map) {
    MissingGlyphs::CodeSet missing;
    const auto subtype = saprel::dict_get_name(doc, descendant, "Subtype");
    if (!subtype) return missing;
    if (*subtype == "CIDFontType2") {
        const saprel::Stream* file = font_descriptor_stream(doc, descendant, "FontFile2");
        if (file == nullptr) return missing;
        const FontStreamData program = decode_font_stream(doc, *file);
        if (!program.complete()) return missing;
        const auto glyph_count = maxp_glyph_count(program.bytes);
        if (!glyph_count) return missing;
        const PdfObject* map_object = saprel::dict_get_resolved(doc, descendant, "CIDToGIDMap");
        std::optional<std::vector<std::uint8_t>> gid_map;
        if (map_object != nullptr && !(map_object->as_name() && *map_object->as_name() == "Identity")) {
            const saprel::Stream* map_stream = map_object->as_stream();
            if (map_stream == nullptr) return missing;
            FontStreamData map_data = decode_font_stream(doc, *map_stream);
            if (!map_data.complete()) return missing;
            gid_map = std::move(map_data.bytes);
        }
        for (const auto& [code, text] : text_map) {
            if (code > 0xFFFF) continue;
            std::optional<std::uint32_t> gid = code;
            if (gid_map) {
                const std::size_t at = 2 * static_cast<std::size_t>(code);
                gid = at + 1 < gid_map->size()
                          ? std::optional<std::uint32_t>(((*gid_map)[at] << 8) | (*gid_map)[at + 1])
                          : std::nullopt;
            }
            if (!gid || *gid >= *glyph_count) missing.emplace(2, code);
        }
        return missing;
    }
    if (*subtype == "CIDFontType0") {
        const saprel::Stream* file = font_descriptor_stream(doc, descendant, "FontFile3");
        if (file == nullptr || compact_font_stream(doc, *file) == nullptr) return missing;
        const FontStreamData program = decode_font_stream(doc, *file);
        if (!program.complete()) return missing;
        const auto info = detail::read_compact_program(program.bytes);
        if (!info) return missing;
        std::unordered_set<std::uint32_t> present;
        if (info->cids) {
            present.insert(info->cids->begin(), info->cids->end());
        } else {
            for (std::uint32_t g = 0; g < info->glyph_count; ++g)
                present.insert(g);
        }
        for (const auto& [code, text] : text_map)
            if (code <= 0xFFFF && !present.contains(code)) missing.emplace(2, code);
    }
    return missing;
}

// The glyph id each CID draws in a CIDFontType2 program: CIDToGIDMap (a stream of two-byte ids, or
// Identity when absent); none when the map cannot be read.
std::optional<std::vector<std::uint32_t>> cid_to_gid(const PdfDocument& doc, const Dictionary& descendant,
                                                     std::size_t glyph_count) {
    std::vector<std::uint32_t> gids;
    const PdfObject* map_object = saprel::dict_get_resolved(doc, descendant, "CIDToGIDMap");
    if (map_object == nullptr || (map_object->as_name() && *map_object->as_name() == "Identity")) {
        for (std::uint32_t g = 0; g < glyph_count; ++g)
            gids.push_back(g);
        return gids;
    }
    const saprel::Stream* map_stream = map_object->as_stream();
    if (map_stream == nullptr) return std::nullopt;
    const FontStreamData data = decode_font_stream(doc, *map_stream);
    if (!data.complete()) return std::nullopt;
    for (std::size_t at = 0; at + 1 < data.bytes.size() && gids.size() < kMaxMeasuredGlyphs; at += 2)
        gids.push_back(static_cast<std::uint32_t>((data.bytes[at] << 8) | data.bytes[at + 1]));
    return gids;
}

// Where the glyphs of a composite font put ink: with an Identity encoding over a TrueType program, each
// code's own outline box (the code is the CID); otherwise the union of the descendant's embedded outlines,
// else its /FontBBox. Nothing known leaves the font's geometry uncertain.
void read_composite_ink(const PdfDocument& doc, const Dictionary* descendant, bool identity, Font& font) {
    if (descendant != nullptr) {
        if (embeds_program(doc, *descendant)) {
            const auto program = embedded_program(doc, *descendant);
            const auto ink = program ? measure_program_ink(*program, nullptr) : nullptr;
            if (ink && ink->all) {
                font.ink_bound = ink->all;
                const auto subtype = saprel::dict_get_name(doc, *descendant, "Subtype");
                const bool truetype = subtype == "CIDFontType2";
                auto gids =
                    identity && truetype ? cid_to_gid(doc, *descendant, ink->by_glyph.size()) : std::nullopt;
                if (gids) {
                    for (std::uint32_t cid = 0; cid < gids->size(); ++cid) {
                        const std::uint32_t gid[] = {(*gids)[cid]};
                        note_blank_glyphs(*ink, cid, gid, font);
                        if (const auto box = glyphs_ink(*ink, gid)) font.ink_boxes[cid] = *box;
                    }
                    font.ink_boxes_tight = true;
                    font.program_ink = ink;
                    font.cid_glyph_ids = std::make_shared<const std::vector<std::uint32_t>>(*gids);
                    font.outlines = std::make_shared<const CodeOutlines>(
                        CodeOutlines{ink, CodeOutlines::Lookup::CidToGid, std::move(*gids)});
                } else if (identity && subtype == "CIDFontType0" && ink->cid_keyed) {
                    // A CID-keyed program names the glyph of each CID in its charset.
                    for (const auto& [cid, glyph] : ink->cid_glyphs) {
                        const std::uint32_t gid[] = {glyph};
                        note_blank_glyphs(*ink, cid, gid, font);
                        if (const auto box = glyphs_ink(*ink, gid)) font.ink_boxes[cid] = *box;
                    }
                    font.ink_boxes_tight = true;
                    font.program_ink = ink;
                    font.outlines = std::make_shared<const CodeOutlines>(
                        CodeOutlines{ink, CodeOutlines::Lookup::CidKeyed, {}});
                }
                return;
            }
        }
        // Not embedded: renderers draw a substitute, which /FontBBox does not bound.
        font.ink_bound = descriptor_font_bbox(doc, *descendant);
        if (font.ink_bound) font.ink_bound = ink_union(*font.ink_bound, any_substitute_glyph().box);
    }
    font.geometry_uncertain = font.geometry_uncertain || !font.ink_bound;
}

void load_composite_font(const PdfDocument& doc, const Dictionary& dict, Font& font) {
    font.composite = true;
    const saprel::Array* descendants = saprel::dict_get_array(doc, dict, "DescendantFonts");
    const PdfObject* first =
        (descendants && !descendants->empty()) ? saprel::resolve_value(doc, &descendants->front()) : nullptr;
    const Dictionary* descendant = first ? first->as_dictionary() : nullptr;
    CompositeEncoding encoding;
    if (descendant == nullptr) {
        font.default_width = 600;
        font.approximate_widths = true;
        encoding = read_composite_encoding(doc, dict, font);
        font.code_space_ranges = identity_code_space();
        font.encoding_untrusted = true;
    } else {
        font.default_width = saprel::dict_get_number(doc, *descendant, "DW").value_or(1000);
        read_cid_widths(doc, *descendant, font);
        encoding = read_composite_encoding(doc, dict, font);
        font.approximate_widths = false;
    }

    read_composite_ink(doc, descendant, encoding.identity_name, font);

    ToUnicodeRead tounicode = read_tounicode(doc, dict);
    font.text_map = std::move(tounicode.map);
    font.tounicode_unreliable = tounicode.present && tounicode.unreliable;

    if (encoding.vertical) {
        // Laid out down the page by the vertical metrics; where the codes' CIDs or metrics are not known,
        // where its glyphs land is not either.
        font.vertical = true;
        if (descendant != nullptr) read_vertical_metrics(doc, *descendant, font);
        if (descendant == nullptr || font.encoding_untrusted) font.geometry_uncertain = true;
    }
    if (descendant != nullptr && font.text_map && !font.encoding_untrusted && encoding.identity_name) {
        MissingGlyphs::CodeSet missing = composite_missing_glyphs(doc, *descendant, *font.text_map);
        if (!missing.empty()) {
            font.missing_glyphs = MissingGlyphs{
                std::make_shared<const std::string>(detail::base_font_name(doc, dict)), std::move(missing)};
        }
    }
}

} // namespace

bool MissingGlyphs::holds(std::size_t code_length, std::uint32_t code_value) const {
    if (const auto* set = std::get_if<CodeSet>(&codes)) {
        if (code_length < 1 || code_length > 4) return false;
        return set->contains({static_cast<std::uint8_t>(code_length), code_value});
    }
    const auto& flags = std::get<CodeFlags>(codes);
    return code_length == 1 && code_value < 256 && flags[code_value];
}

std::vector<std::uint32_t> code_glyph_ids(const Font& font, std::uint32_t code) {
    if (!font.program_ink) return {};
    const ProgramInk& ink = *font.program_ink;
    if (!font.composite)
        return code < ink.code_glyphs.size() ? ink.code_glyphs[code] : std::vector<std::uint32_t>{};
    if (font.cid_glyph_ids) {
        if (code < font.cid_glyph_ids->size()) return {(*font.cid_glyph_ids)[code]};
        return {};
    }
    if (const auto it = ink.cid_glyphs.find(code); it != ink.cid_glyphs.end()) return {it->second};
    return {};
}

VerticalMetric vertical_metric(const Font& font, std::uint32_t code) {
    const auto it = font.vertical_metrics.find(code);
    VerticalMetric metric = it != font.vertical_metrics.end() ? it->second : font.default_vertical;
    if (!metric.vx) metric.vx = code_width(font, code) / 2.0;
    return metric;
}

Font default_font() {
    Font font;
    font.approximate_widths = true;
    // A name the resources do not hold: one renderer substitutes a font of its own, another draws nothing.
    font.geometry_uncertain = true;
    return font;
}

std::vector<CodeSpaceRange> identity_code_space() {
    return {CodeSpaceRange{std::string("\x00\x00", 2), std::string("\xFF\xFF", 2)}};
}

Font load_font(const PdfDocument& doc, const Dictionary& font_dict) {
    try {
        Font font;
        const std::string_view subtype = saprel::dict_get_name(doc, font_dict, "Subtype").value_or("");
        if (subtype == "Type0")
            load_composite_font(doc, font_dict, font);
        else
            load_simple_font(doc, font_dict, subtype, font);
        return font;
    } catch (...) {
        // Out of memory while reading: a font whose text and widths are all untrusted.
        Font font = default_font();
        font.encoding_untrusted = true;
        font.tounicode_unreliable = true;
        font.text_map = TextMap{};
        font.text_from_encoding = true;
        return font;
    }
}

} // namespace redaction_core::font
