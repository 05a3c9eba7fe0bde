#include "font/substitute_ink.hpp"

#include "font/font_dict.hpp"
#include "font/substitute_faces_data.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>

namespace redaction_core::font::detail {

namespace {

using data::FaceGlyph;
using data::FaceInk;
using data::SubstituteFaces;

enum Family : std::size_t { kSerif = 0, kSans = 1, kFixed = 2 };
using Families = std::array<bool, 3>;
using Choice = std::array<bool, 2>; // [without, with] bold or italic

// Room beyond the measured faces for faces of the same class that were not measured (the fonts the names
// stand for, their other metric-compatible clones, older versions): sideways more where fontconfig may
// offer any installed face for the name, whose glyphs it draws at their own widths.
struct Margin {
    double x;
    double y;
};
constexpr Margin kKnownNameMargin{25, 25};
constexpr Margin kUnknownNameMargin{40, 25};

// Descriptor flags.
constexpr std::int64_t kFixedPitch = 1;
constexpr std::int64_t kSerifFlag = 2;
constexpr std::int64_t kSymbolic = 4;
constexpr std::int64_t kItalicFlag = 64;
constexpr std::int64_t kForceBold = 1 << 18;

// The name without a subset prefix, in lower case, without spaces, hyphens, commas and underscores.
std::string folded_name(std::string_view name) {
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        name.remove_prefix(7);
    std::string out;
    for (const char c : name) {
        if (c == ' ' || c == '-' || c == ',' || c == '_') continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// The family a name stands for: the standard fonts, the fonts they stand in for and their metric clones.
std::optional<Family> name_family(const std::string& name) {
    struct Prefix {
        std::string_view text;
        Family family;
    };
    static constexpr Prefix kPrefixes[] = {
        {"times", kSerif},       {"tinos", kSerif},         {"liberationserif", kSerif},
        {"nimbusroman", kSerif}, {"arial", kSans},          {"helvetica", kSans},
        {"arimo", kSans},        {"liberationsans", kSans}, {"nimbussans", kSans},
        {"courier", kFixed},     {"cousine", kFixed},       {"liberationmono", kFixed},
        {"nimbusmono", kFixed},
    };
    for (const Prefix& p : kPrefixes)
        if (name.starts_with(p.text)) return p.family;
    return std::nullopt;
}

bool contains_any(const std::string& name, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return name.contains(p); });
}

// Both choices where the name and the descriptor disagree (renderers weigh them differently).
Choice choice_of(bool by_name, bool by_descriptor) {
    Choice c{};
    c[by_name ? 1 : 0] = true;
    c[by_descriptor ? 1 : 0] = true;
    return c;
}

// The faces renderers may draw for the font.
struct FaceChoice {
    Families builtin{};    // MuPDF: its base font by name, else by flags, stretched to the widths
    Families fontconfig{}; // poppler: the face fontconfig offers for the name, drawn at its own size
    Choice bold{};
    Choice italic{};
    Margin margin = kKnownNameMargin;
    bool symbolic = false;
};

bool widths_all_equal(const Font& font) {
    std::optional<double> seen;
    for (const auto& [code, width] : font.widths) {
        if (width <= 0) continue;
        if (seen && *seen != width) return false;
        seen = width;
    }
    return seen.has_value();
}

std::optional<FaceChoice> face_choice(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                      std::optional<StandardFont> standard, const Font& font) {
    const std::string name = folded_name(base_font_name(doc, dict));
    const saprel::Dictionary* descriptor = font_descriptor(doc, dict);
    const std::int64_t flags =
        descriptor ? saprel::dict_get_integer(doc, *descriptor, "Flags").value_or(0) : 0;
    const double weight =
        descriptor ? saprel::dict_get_number(doc, *descriptor, "FontWeight").value_or(0) : 0;
    const double angle =
        descriptor ? saprel::dict_get_number(doc, *descriptor, "ItalicAngle").value_or(0) : 0;
    const std::optional<Family> by_name = name_family(name);
    if (!by_name && (flags & kSymbolic) != 0) return std::nullopt;
    const Family by_flags = (flags & kFixedPitch) != 0 ? kFixed : (flags & kSerifFlag) != 0 ? kSerif : kSans;

    FaceChoice choice;
    // MuPDF takes its base font of a standard name whatever the flags say.
    if (!standard) choice.builtin[by_flags] = true;
    if (by_name) {
        choice.builtin[*by_name] = true;
        choice.fontconfig[*by_name] = true;
        // Only the standard names are poppler's own; any other name goes to fontconfig, which falls back to
        // its default sans-serif face for a name it does not know.
        if (!standard) choice.fontconfig[kSans] = true;
    } else {
        choice.fontconfig = Families{true, true, (flags & kFixedPitch) != 0};
        choice.margin = kUnknownNameMargin;
    }
    // Widths all alike make poppler ask for a fixed-pitch face, whatever the name.
    if (widths_all_equal(font)) choice.fontconfig[kFixed] = true;
    choice.bold = choice_of(contains_any(name, {"bold", "black", "heavy", "demi"}),
                            (flags & kForceBold) != 0 || weight >= 600);
    choice.symbolic = (flags & kSymbolic) != 0;
    choice.italic =
        choice_of(contains_any(name, {"italic", "oblique"}), (flags & kItalicFlag) != 0 || angle != 0);
    return choice;
}

const FaceGlyph* find_glyph(const SubstituteFaces& faces, std::string_view name) {
    const auto found = std::lower_bound(faces.glyphs.begin(), faces.glyphs.end(), name,
                                        [](const FaceGlyph& g, std::string_view n) { return g.name < n; });
    return found != faces.glyphs.end() && found->name == name ? &*found : nullptr;
}

struct Accumulated {
    std::optional<InkBox> box;
    bool complete = true;

    void add(double x0, double y0, double x1, double y1) {
        const InkBox b{std::min(x0, x1), y0, std::max(x0, x1), y1};
        box = box ? ink_union(*box, b) : b;
    }
};

// A face's glyph drawn at `scale` times its own width (and, where `also_unscaled`, at its own width too).
void add_face(Accumulated& acc, const FaceInk& ink, double scale, bool also_unscaled) {
    if (ink.advance < 0) {
        acc.complete = false;
        return;
    }
    if (ink.x0 == ink.x1 && ink.y0 == ink.y1) return; // draws nothing
    acc.add(ink.x0 * scale, ink.y0, ink.x1 * scale, ink.y1);
    if (also_unscaled) acc.add(ink.x0, ink.y0, ink.x1, ink.y1);
}

// Poppler narrows a face whose "m" is much wider than the font's by the ratio of the two, unless the font
// is symbolic.
double narrowing(const SubstituteFaces& faces, std::size_t face, std::optional<double> m_width) {
    const double own = faces.m_advance[face];
    if (!m_width || own <= 0 || *m_width <= 0.01 || *m_width >= 0.9 * own) return 1.0;
    return *m_width / own;
}

} // namespace

bool read_face_ink(const saprel::PdfDocument& doc, const saprel::Dictionary& dict, const EncodingTable& names,
                   std::optional<StandardFont> standard, Font& font) {
    std::optional<FaceChoice> choice = face_choice(doc, dict, standard, font);
    if (!choice) return false;
    if (standard) {
        // The standard font's own style, beside what the descriptor says.
        const auto s = static_cast<std::size_t>(*standard);
        choice->bold[(s % 4 == 1 || s % 4 == 3) ? 1 : 0] = true;
        choice->italic[(s % 4 >= 2) ? 1 : 0] = true;
    }
    std::optional<double> m_width;
    for (std::uint32_t c = 0; c < 256; ++c)
        if (names[c] == "m") {
            const auto w = font.widths.find(c);
            m_width = w != font.widths.end() ? w->second : font.default_width;
            break;
        }

    std::vector<const SubstituteFaces*> tables;
    for (std::size_t family = 0; family < 3; ++family) {
        if (!choice->builtin[family] && !choice->fontconfig[family]) continue;
        for (std::size_t bold = 0; bold < 2; ++bold)
            for (std::size_t italic = 0; italic < 2; ++italic)
                if (choice->bold[bold] && choice->italic[italic])
                    tables.push_back(&data::kSubstituteFaces[family * 4 + bold + 2 * italic]);
    }
    const Margin margin = choice->margin;
    std::optional<InkBox> bound;
    for (std::uint32_t c = 0; c < 256; ++c) {
        if (names[c].empty()) continue;
        const auto w = font.widths.find(c);
        const double width = w != font.widths.end() ? w->second : font.default_width;
        Accumulated acc;
        for (const SubstituteFaces* faces : tables) {
            const auto family = static_cast<std::size_t>(faces - data::kSubstituteFaces) / 4;
            const FaceGlyph* glyph = find_glyph(*faces, names[c]);
            if (glyph == nullptr) {
                acc.complete = false;
                break;
            }
            for (std::size_t f = 0; f < data::kSubstituteFaceCount; ++f) {
                const FaceInk& ink = glyph->faces[f];
                if (f == data::kBuiltinFace) {
                    // MuPDF stretches its face to the width, except the base font of a standard name.
                    if (choice->builtin[family])
                        add_face(acc, ink, ink.advance > 0 ? width / ink.advance : 1.0, true);
                } else if (choice->fontconfig[family]) {
                    add_face(acc, ink, narrowing(*faces, f, m_width), choice->symbolic);
                }
            }
        }
        if (!acc.complete) continue;
        if (!acc.box) {
            font.ink_boxes[c] = InkBox{};
            continue;
        }
        const InkBox box{acc.box->x0 - margin.x, acc.box->y0 - margin.y, acc.box->x1 + margin.x,
                         acc.box->y1 + margin.y};
        if (!std::isfinite(box.x0) || !std::isfinite(box.x1)) continue;
        font.ink_boxes[c] = box;
        bound = bound ? ink_union(*bound, box) : box;
    }
    if (bound) font.ink_bound = font.ink_bound ? ink_union(*font.ink_bound, *bound) : *bound;
    font.ink_boxes_tight = true;
    return true;
}

} // namespace redaction_core::font::detail
