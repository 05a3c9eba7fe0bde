#include "redaction_core/font/glyph_ink.hpp"

#include "font/font_dict.hpp"
#include "font/font_table_parser.hpp"

#include FT_CID_H
#include FT_FONT_FORMATS_H
#include FT_OUTLINE_H

#include "redaction_core/font/glyph_names.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string_view>

namespace redaction_core::font {

namespace {

void add_candidate(std::vector<std::uint32_t>& glyphs, FT_UInt glyph) {
    if (glyph != 0 && std::find(glyphs.begin(), glyphs.end(), glyph) == glyphs.end()) glyphs.push_back(glyph);
}

// The glyphs a one-byte code may draw through the program's own character maps: a symbolic (3,0) map (the
// code, or the code in the F0xx-F2xx private range), a Macintosh (1,0) map, and the Adobe encodings
// FreeType reads from a Type 1 or CFF program (its built-in encoding). Renderers differ in which of these
// they try first, so every one that answers counts.
void glyphs_by_charmaps(FT_Face face, std::uint32_t code, std::vector<std::uint32_t>& glyphs) {
    for (int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        const bool symbol = map->platform_id == 3 && map->encoding_id == 0;
        const bool mac = map->platform_id == 1 && map->encoding_id == 0;
        if (!symbol && !mac) continue;
        if (FT_Set_Charmap(face, map) != 0) continue;
        if (mac) {
            add_candidate(glyphs, FT_Get_Char_Index(face, code));
            continue;
        }
        for (const std::uint32_t c : {code, 0xF000 + code, 0xF100 + code, 0xF200 + code}) {
            if (const FT_UInt g = FT_Get_Char_Index(face, c); g != 0) {
                add_candidate(glyphs, g);
                break;
            }
        }
    }
    for (const FT_Encoding encoding : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD})
        if (FT_Select_Charmap(face, encoding) == 0) add_candidate(glyphs, FT_Get_Char_Index(face, code));
}

// The glyphs a code with a glyph name may draw: the glyph of that name, and the glyph a Unicode map gives
// the name's character (how renderers read a TrueType program through its (3,1) map).
void glyphs_by_name(FT_Face face, const std::string& name, std::vector<std::uint32_t>& glyphs) {
    if (FT_HAS_GLYPH_NAMES(face)) {
        std::string copy = name;
        add_candidate(glyphs, FT_Get_Name_Index(face, copy.data()));
    }
    const std::uint32_t unicode = glyph_name_to_unicode(name);
    if (unicode <= 0x10FFFF && FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0)
        add_candidate(glyphs, FT_Get_Char_Index(face, unicode));
}

// Loads the glyph as the program stores it: unscaled, unhinted, no bitmap, no transform. False when it
// does not load as an outline.
bool load_stored_outline(FT_Face face, FT_UInt glyph) {
    return FT_Load_Glyph(face, glyph,
                         FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) ==
               0 &&
           face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
}

// Loads the glyph as renderers place a TrueType glyph, its left edge where the 'hmtx' side bearing puts it:
// scaled (one font unit to one pixel, once place_by_metrics set the size) but not hinted.
bool load_placed_outline(FT_Face face, FT_UInt glyph) {
    return FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) == 0 &&
           face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
}

// Whether the program is TrueType, whose glyphs are also read as placed; sets the size that reading needs.
bool place_by_metrics(FT_Face face) {
    const char* format = FT_Get_Font_Format(face);
    return format != nullptr && std::string_view(format) == "TrueType" &&
           FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(face->units_per_EM) * 64, 72, 72) == 0;
}

std::optional<ProgramInk> measure_uncached(const std::shared_ptr<const std::vector<std::uint8_t>>& program,
                                           const EncodingNames* code_names) {
    detail::FreeTypeFace ft;
    if (!ft.open(*program)) return std::nullopt;
    FT_Face face = ft.face();
    if (face->num_glyphs <= 0 || static_cast<std::size_t>(face->num_glyphs) > kMaxMeasuredGlyphs ||
        face->units_per_EM == 0)
        return std::nullopt;
    const double scale = 1000.0 / static_cast<double>(face->units_per_EM);
    ProgramInk ink;
    ink.by_glyph.resize(static_cast<std::size_t>(face->num_glyphs));
    ink.blank.resize(static_cast<std::size_t>(face->num_glyphs), false);
    // A TrueType glyph is drawn with its left edge where the 'hmtx' side bearing puts it, which a glyph
    // whose own xMin says otherwise does not show unscaled: it is measured once more as renderers load it,
    // scaled (one font unit to one pixel) but not hinted, and both boxes count.
    const bool placed_by_metrics = place_by_metrics(face);
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
        if (!load_stored_outline(face, static_cast<FT_UInt>(g))) continue;
        const FT_GlyphSlot slot = face->glyph;
        if (slot->outline.n_points <= 0) {
            ink.blank[static_cast<std::size_t>(g)] = true;
            continue;
        }
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        InkBox measured{static_cast<double>(box.xMin) * scale, static_cast<double>(box.yMin) * scale,
                        static_cast<double>(box.xMax) * scale, static_cast<double>(box.yMax) * scale};
        if (placed_by_metrics) {
            if (!load_placed_outline(face, static_cast<FT_UInt>(g)))
                continue; // drawn in a way not measured: unknown
            if (slot->outline.n_points > 0) {
                FT_Outline_Get_CBox(&slot->outline, &box);
                const double placed = scale / 64.0;
                measured = ink_union(measured, InkBox{static_cast<double>(box.xMin) * placed,
                                                      static_cast<double>(box.yMin) * placed,
                                                      static_cast<double>(box.xMax) * placed,
                                                      static_cast<double>(box.yMax) * placed});
            }
        }
        ink.by_glyph[static_cast<std::size_t>(g)] = measured;
        ink.all = ink.all ? ink_union(*ink.all, measured) : measured;
    }
    ink.code_glyphs.resize(256);
    for (std::uint32_t c = 0; c < 256; ++c) {
        const std::optional<std::string>* name = code_names != nullptr ? &(*code_names)[c] : nullptr;
        if (name != nullptr && name->has_value()) glyphs_by_name(face, **name, ink.code_glyphs[c]);
        glyphs_by_charmaps(face, c, ink.code_glyphs[c]);
    }
    FT_Bool cid_keyed = 0;
    if (FT_Get_CID_Is_Internally_CID_Keyed(face, &cid_keyed) == 0 && cid_keyed) {
        ink.cid_keyed = true;
        for (FT_Long g = 0; g < face->num_glyphs; ++g) {
            FT_UInt cid = 0;
            if (FT_Get_CID_From_Glyph_Index(face, static_cast<FT_UInt>(g), &cid) == 0)
                ink.cid_glyphs.emplace(cid, static_cast<std::uint32_t>(g));
        }
    }
    ink.outlines = std::make_shared<const ProgramOutlines>(program);
    return ink;
}

// Collects an outline's pieces in glyph units as FreeType walks it.
struct OutlineCollector {
    double scale = 1.0;
    GlyphOutline pieces;
    OutlinePiece::Point at;

    OutlinePiece::Point point(const FT_Vector* v) const {
        return {static_cast<double>(v->x) * scale, static_cast<double>(v->y) * scale};
    }
    void add(std::initializer_list<const FT_Vector*> to) {
        OutlinePiece piece;
        piece.p[0] = at;
        for (const FT_Vector* v : to)
            piece.p[++piece.points] = point(v);
        ++piece.points;
        at = piece.p[piece.points - 1];
        pieces.push_back(piece);
    }
    static OutlineCollector& of(void* user) { return *static_cast<OutlineCollector*>(user); }
    static int move_to(const FT_Vector* to, void* user) {
        of(user).at = of(user).point(to);
        return 0;
    }
    static int line_to(const FT_Vector* to, void* user) {
        of(user).add({to});
        return 0;
    }
    static int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
        of(user).add({control, to});
        return 0;
    }
    static int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        of(user).add({c1, c2, to});
        return 0;
    }
};

// The loaded glyph's outline (its contours closed by FreeType's walk), coordinates times `scale`.
std::optional<GlyphOutline> decompose(FT_Outline& outline, double scale) {
    static const FT_Outline_Funcs funcs{&OutlineCollector::move_to,
                                        &OutlineCollector::line_to,
                                        &OutlineCollector::conic_to,
                                        &OutlineCollector::cubic_to,
                                        0,
                                        0};
    OutlineCollector collector;
    collector.scale = scale;
    if (FT_Outline_Decompose(&outline, &funcs, &collector) != 0) return std::nullopt;
    return std::move(collector.pieces);
}

// Measurements kept for the process, the most recent first: every page (and every stage that reads a page)
// loads its fonts afresh, and the outlines of one program need measuring only once.
struct MeasuredProgram {
    std::shared_ptr<const std::vector<std::uint8_t>> program;
    std::optional<EncodingNames> names;
    std::shared_ptr<const ProgramInk> ink;
};

constexpr std::size_t kMaxCachedPrograms = 32;
constexpr std::size_t kMaxCachedProgramBytes = std::size_t{64} << 20;

std::mutex cache_mutex;
std::deque<MeasuredProgram> cache;

bool same_names(const std::optional<EncodingNames>& kept, const EncodingNames* names) {
    return names == nullptr ? !kept.has_value() : kept.has_value() && *kept == *names;
}

} // namespace

struct ProgramOutlines::State {
    std::mutex mutex;
    std::shared_ptr<const std::vector<std::uint8_t>> program;
    detail::FreeTypeFace face;
    bool opened = false;
    bool usable = false;
    bool truetype = false;
    std::map<std::uint32_t, std::optional<std::vector<GlyphOutline>>> read;

    // The program's face, opened on first use as measure_uncached opens it; null when it does not open.
    // Called with the mutex held.
    FT_Face open_face() {
        if (!opened) {
            opened = true;
            usable = program && face.open(*program) && face.face()->units_per_EM != 0;
            if (usable) truetype = place_by_metrics(face.face());
        }
        return usable ? face.face() : nullptr;
    }
};

ProgramOutlines::ProgramOutlines(std::shared_ptr<const std::vector<std::uint8_t>> program)
    : state_(std::make_unique<State>()) {
    state_->program = std::move(program);
}

ProgramOutlines::~ProgramOutlines() = default;

std::optional<std::vector<GlyphOutline>> ProgramOutlines::glyph(std::uint32_t glyph_id) const {
    State& s = *state_;
    const std::lock_guard lock(s.mutex);
    if (const auto found = s.read.find(glyph_id); found != s.read.end()) return found->second;
    std::optional<std::vector<GlyphOutline>> answer;
    FT_Face face = s.open_face();
    if (face != nullptr && glyph_id < static_cast<std::uint64_t>(face->num_glyphs)) {
        // As measure_uncached loads it: unscaled and unhinted, and for TrueType once more as placed.
        const double scale = 1000.0 / static_cast<double>(face->units_per_EM);
        std::vector<GlyphOutline> ways;
        bool known = load_stored_outline(face, glyph_id);
        if (known && face->glyph->outline.n_points > 0) {
            auto stored = decompose(face->glyph->outline, scale);
            known = stored.has_value();
            if (stored) ways.push_back(std::move(*stored));
            if (known && s.truetype) {
                known = load_placed_outline(face, glyph_id);
                if (known && face->glyph->outline.n_points > 0) {
                    auto placed = decompose(face->glyph->outline, scale / 64.0);
                    known = placed.has_value();
                    if (placed) ways.push_back(std::move(*placed));
                }
            }
        }
        if (known) answer = std::move(ways);
    }
    s.read.emplace(glyph_id, answer);
    return answer;
}

std::vector<std::uint32_t> CodeOutlines::glyphs(std::uint32_t code) const {
    if (!program) return {};
    switch (lookup) {
    case Lookup::SimpleCodes:
        if (code < program->code_glyphs.size()) return program->code_glyphs[code];
        return {};
    case Lookup::CidToGid:
        if (code < cid_to_gid.size()) return {cid_to_gid[code]};
        return {};
    case Lookup::CidKeyed:
        if (const auto found = program->cid_glyphs.find(code); found != program->cid_glyphs.end())
            return {found->second};
        return {};
    }
    return {};
}

InkBox ink_union(const InkBox& a, const InkBox& b) {
    return InkBox{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

std::optional<InkBox> glyphs_ink(const ProgramInk& ink, std::span<const std::uint32_t> glyphs) {
    if (glyphs.empty()) return std::nullopt;
    std::optional<InkBox> box;
    for (const std::uint32_t g : glyphs) {
        if (g < ink.by_glyph.size() && ink.by_glyph[g]) {
            box = box ? ink_union(*box, *ink.by_glyph[g]) : *ink.by_glyph[g];
        } else if (!(g < ink.blank.size() && ink.blank[g])) {
            return std::nullopt;
        }
    }
    return box.value_or(InkBox{});
}

std::shared_ptr<const ProgramInk> measure_program_ink(std::span<const std::uint8_t> program,
                                                      const EncodingNames* code_names) {
    try {
        {
            const std::lock_guard lock(cache_mutex);
            for (auto it = cache.begin(); it != cache.end(); ++it) {
                if (it->program->size() != program.size() || !same_names(it->names, code_names) ||
                    !std::equal(program.begin(), program.end(), it->program->begin()))
                    continue;
                MeasuredProgram found = std::move(*it);
                cache.erase(it);
                cache.push_front(std::move(found));
                return cache.front().ink;
            }
        }
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(program.begin(), program.end());
        std::optional<ProgramInk> measured = measure_uncached(bytes, code_names);
        std::shared_ptr<const ProgramInk> ink =
            measured ? std::make_shared<const ProgramInk>(std::move(*measured)) : nullptr;
        if (program.size() <= kMaxCachedProgramBytes) {
            MeasuredProgram entry{std::move(bytes),
                                  code_names ? std::optional<EncodingNames>(*code_names) : std::nullopt, ink};
            const std::lock_guard lock(cache_mutex);
            cache.push_front(std::move(entry));
            std::size_t held = 0;
            std::size_t kept = 0;
            for (const MeasuredProgram& m : cache) {
                if (kept == kMaxCachedPrograms || held + m.program->size() > kMaxCachedProgramBytes) break;
                held += m.program->size();
                ++kept;
            }
            cache.resize(kept);
        }
        return ink;
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Collects a FreeType outline as flattened contours, in font units.
struct OutlineWalk {
    std::vector<std::vector<OutlinePoint>> contours;
    std::size_t points = 0;
    bool too_many = false;
    OutlinePoint pen;

    void add(OutlinePoint p) {
        if (contours.empty()) contours.emplace_back();
        if (++points > kMaxOutlinePoints) {
            too_many = true;
            return;
        }
        contours.back().push_back(p);
        pen = p;
    }
};

constexpr int kCurveSteps = 6;

OutlinePoint point_of(const FT_Vector* v) {
    return {static_cast<double>(v->x), static_cast<double>(v->y)};
}

int outline_move(const FT_Vector* to, void* user) {
    auto* walk = static_cast<OutlineWalk*>(user);
    walk->contours.emplace_back();
    walk->add(point_of(to));
    return walk->too_many ? 1 : 0;
}

int outline_line(const FT_Vector* to, void* user) {
    auto* walk = static_cast<OutlineWalk*>(user);
    walk->add(point_of(to));
    return walk->too_many ? 1 : 0;
}

int outline_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* walk = static_cast<OutlineWalk*>(user);
    const OutlinePoint a = walk->pen;
    const OutlinePoint c = point_of(control);
    const OutlinePoint b = point_of(to);
    for (int i = 1; i <= kCurveSteps; ++i) {
        const double t = static_cast<double>(i) / kCurveSteps;
        const double u = 1.0 - t;
        walk->add({u * u * a.x + 2 * u * t * c.x + t * t * b.x, u * u * a.y + 2 * u * t * c.y + t * t * b.y});
    }
    return walk->too_many ? 1 : 0;
}

int outline_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* walk = static_cast<OutlineWalk*>(user);
    const OutlinePoint a = walk->pen;
    const OutlinePoint p = point_of(c1);
    const OutlinePoint q = point_of(c2);
    const OutlinePoint b = point_of(to);
    for (int i = 1; i <= kCurveSteps; ++i) {
        const double t = static_cast<double>(i) / kCurveSteps;
        const double u = 1.0 - t;
        const double wa = u * u * u;
        const double wp = 3 * u * u * t;
        const double wq = 3 * u * t * t;
        const double wb = t * t * t;
        walk->add({wa * a.x + wp * p.x + wq * q.x + wb * b.x, wa * a.y + wp * p.y + wq * q.y + wb * b.y});
    }
    return walk->too_many ? 1 : 0;
}

} // namespace

std::optional<FlatGlyphOutline> ProgramOutlines::flat(std::uint32_t glyph_id) const {
    State& s = *state_;
    const std::lock_guard lock(s.mutex);
    try {
        FT_Face face = s.open_face();
        if (face == nullptr || glyph_id >= static_cast<std::uint64_t>(face->num_glyphs)) return std::nullopt;
        if (!load_stored_outline(face, glyph_id)) return std::nullopt;
        FT_Outline& outline = face->glyph->outline;
        if (static_cast<std::size_t>(std::max<short>(outline.n_points, 0)) > kMaxOutlinePoints)
            return std::nullopt;
        OutlineWalk walk;
        const FT_Outline_Funcs funcs{outline_move, outline_line, outline_conic, outline_cubic, 0, 0};
        if (FT_Outline_Decompose(&outline, &funcs, &walk) != 0 || walk.too_many) return std::nullopt;
        const double scale = 1000.0 / static_cast<double>(face->units_per_EM);
        FlatGlyphOutline out;
        out.even_odd = (outline.flags & FT_OUTLINE_EVEN_ODD_FILL) != 0;
        for (std::vector<OutlinePoint>& contour : walk.contours) {
            if (contour.size() < 3) continue;
            for (OutlinePoint& p : contour) {
                p.x *= scale;
                p.y *= scale;
            }
            out.contours.push_back(std::move(contour));
        }
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<FlatGlyphOutline> glyph_outline(const ProgramInk& ink, std::uint32_t glyph) {
    if (!ink.outlines) return std::nullopt;
    return ink.outlines->flat(glyph);
}

std::optional<InkBox> descriptor_font_bbox(const saprel::PdfDocument& doc, const saprel::Dictionary& font) {
    const saprel::Dictionary* descriptor = detail::font_descriptor(doc, font);
    if (descriptor == nullptr) return std::nullopt;
    const saprel::Array* box = saprel::dict_get_array(doc, *descriptor, "FontBBox");
    if (box == nullptr || box->size() != 4) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto n = saprel::dict_get_number(doc, &(*box)[i]);
        if (!n || !std::isfinite(*n)) return std::nullopt;
        v[i] = *n;
    }
    const InkBox out{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    if (!(out.x1 > out.x0 && out.y1 > out.y0)) return std::nullopt;
    return out;
}

} // namespace redaction_core::font
