#include "redaction_core/font/type3_ink.hpp"

#include "redaction_core/content/form_dict.hpp"
#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/paint_operand.hpp"
#include "redaction_core/content/paint_path.hpp"
#include "redaction_core/font/base_encodings.hpp"
#include "redaction_core/font/encoding_names.hpp"
#include "redaction_core/font/font_streams.hpp"
#include "redaction_core/operator_table.hpp"

#include "saprel/char_class.hpp"
#include "saprel/content.hpp"
#include "saprel/resolve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

namespace redaction_core::font {

namespace {

using content::Matrix;
using content::Point;
using content::Rect;
using saprel::ContentOperation;
using saprel::Dictionary;
using saprel::PdfDocument;
using saprel::PdfObject;

// Most points of a path whose shape is followed.
constexpr std::size_t kMostPathPoints = 8;
// Most sample bits of a procedure's image read to tell whether it paints one solid box.
constexpr std::uint64_t kMostSolidImageBits = std::uint64_t{1} << 26;

// An image entry under its full key or under the abbreviation an inline image uses.
const PdfObject* image_entry(const PdfDocument& doc, const Dictionary& dict, std::string_view key,
                             std::string_view abbreviation) {
    const PdfObject* value = dict.find(key);
    return saprel::resolve_value(doc, value != nullptr ? value : dict.find(abbreviation));
}

// Whether an image's unfiltered samples (`data`) paint its whole unit square alike: an image mask painted
// in every sample, or an image without a mask whose pixels all hold one colour of a device space.
bool paints_one_solid(const PdfDocument& doc, const Dictionary& dict, std::span<const std::uint8_t> data) {
    const auto integer = [&](std::string_view key, std::string_view abbreviation) {
        const PdfObject* value = image_entry(doc, dict, key, abbreviation);
        return value != nullptr ? value->as_integer() : std::nullopt;
    };
    const PdfObject* mask_entry = image_entry(doc, dict, "ImageMask", "IM");
    const bool mask = mask_entry != nullptr && mask_entry->as_bool() == std::optional<bool>(true);
    std::int64_t components = 1;
    if (!mask) {
        if (dict.find("SMask") != nullptr || dict.find("Mask") != nullptr) return false;
        const PdfObject* space = image_entry(doc, dict, "ColorSpace", "CS");
        const std::optional<std::string_view> name = space != nullptr ? space->as_name() : std::nullopt;
        components = name == "DeviceGray" || name == "G"      ? 1
                     : name == "DeviceRGB" || name == "RGB"   ? 3
                     : name == "DeviceCMYK" || name == "CMYK" ? 4
                                                              : 0;
        if (components == 0) return false;
    }
    const auto width = integer("Width", "W");
    const auto height = integer("Height", "H");
    const auto bits = mask ? std::optional<std::int64_t>(1) : integer("BitsPerComponent", "BPC");
    if (!width || !height || !bits || *width <= 0 || *height <= 0 || *width > 65536 || *height > 65536 ||
        (*bits != 1 && *bits != 2 && *bits != 4 && *bits != 8 && *bits != 16))
        return false;
    const std::uint64_t pixel = static_cast<std::uint64_t>(components * *bits);
    const std::uint64_t row_bits = static_cast<std::uint64_t>(*width) * pixel;
    const std::uint64_t row = (row_bits + 7) / 8;
    if (row_bits * static_cast<std::uint64_t>(*height) > kMostSolidImageBits ||
        data.size() < row * static_cast<std::uint64_t>(*height))
        return false;
    const auto bit_at = [&](std::uint64_t y, std::uint64_t i) {
        return (data[y * row + i / 8] >> (7 - i % 8)) & 1;
    };
    // A mask paints where its sample is 0, or 1 under a /Decode of [1 0].
    std::optional<int> painting;
    if (mask) {
        painting = 0;
        if (const PdfObject* decode = image_entry(doc, dict, "Decode", "D")) {
            const saprel::Array* pair = decode->as_array();
            const auto first = pair != nullptr && pair->size() == 2
                                   ? saprel::dict_get_number(doc, &(*pair)[0])
                                   : std::nullopt;
            if (!first) return false;
            painting = *first == 0.0 ? 0 : 1;
        }
    }
    for (std::uint64_t y = 0; y < static_cast<std::uint64_t>(*height); ++y) {
        for (std::uint64_t i = 0; i < row_bits; ++i) {
            const int expected = painting ? *painting : bit_at(0, i % pixel);
            if (bit_at(y, i) != expected) return false;
        }
    }
    return true;
}

// The graphics state a glyph procedure changes, saved by q.
struct ProcedureState {
    Matrix ctm;
    // The line width and miter limit, once the procedure sets them with w and M; before that they are the
    // ones in force where the glyph is shown, which the font does not know.
    std::optional<double> line_width;
    double miter_limit = 10.0;
    // The fill and stroke colours the procedure chose itself: none before it chooses one (the colour in
    // force where the glyph is shown), true for white in a device space, false for anything else.
    std::optional<bool> fill_white;
    std::optional<bool> stroke_white;
};

// One procedure's trace: the box of everything painted so far, in glyph space.
class ProcedureTrace {
public:
    ProcedureTrace(const PdfDocument& doc, const Dictionary* resources) : doc_(doc), resources_(resources) {}

    // Whether everything the procedure painted, and it painted something, was in white it chose itself.
    bool paints_only_white() const { return painted_ && only_white_; }

    // The solid box the procedure's last paint covered, when that box holds all it painted before: the
    // glyph shows as a bar (a stroke's caps may lengthen it). None otherwise.
    std::optional<Rect> bar() const {
        if (!last_solid_) return std::nullopt;
        if (ink_before_last_.is_empty()) return last_solid_;
        const Rect& s = *last_solid_;
        const Rect& i = ink_before_last_;
        const double e =
            1e-6 * std::max({1.0, std::abs(s.x0), std::abs(s.x1), std::abs(s.y0), std::abs(s.y1)});
        const bool holds = i.x0 >= s.x0 - e && i.y0 >= s.y0 - e && i.x1 <= s.x1 + e && i.y1 <= s.y1 + e;
        return holds ? last_solid_ : std::nullopt;
    }

    // The box of the procedure's paint ({0 0 0 0} for none); none when it is not known.
    std::optional<Rect> run(std::span<const ContentOperation> operations) {
        for (const ContentOperation& op : operations) {
            if (!step(op) || broken_) return std::nullopt;
        }
        return ink_.is_empty() ? Rect{0, 0, 0, 0} : ink_;
    }

private:
    const PdfDocument& doc_;
    const Dictionary* resources_;
    ProcedureState state_;
    std::vector<ProcedureState> saved_;
    Rect path_ = Rect::empty();
    // The path in user space, while it is one straight subpath of few points; its shape is not followed
    // once it holds a curve or a second subpath.
    std::vector<Point> path_points_;
    bool path_plain_ = true;
    // The solid upright box (glyph space) the last paint covered, when it was one, and the ink painted
    // before that paint.
    std::optional<Rect> last_solid_;
    Rect ink_before_last_ = Rect::empty();
    Rect ink_ = Rect::empty();
    bool broken_ = false;
    bool painted_ = false;
    bool only_white_ = true;

    // Paint in the colours `fill` and `stroke` as the procedure last chose them.
    void note_colours(bool fill, bool stroke) {
        painted_ = true;
        if (fill && state_.fill_white != true) only_white_ = false;
        if (stroke && state_.stroke_white != true) only_white_ = false;
    }

    // g, rg and k (and G, RG and K) with every component at white.
    bool white_operands(std::string_view name, std::span<const PdfObject> o) const {
        const double white = name == "k" || name == "K" ? 0.0 : 1.0;
        for (std::size_t i = 0; i < o.size(); ++i) {
            if (content::operand_as_f64(o, i) != white) return false;
        }
        return !o.empty();
    }

    // Starts a subpath: a path of two subpaths has no shape followed.
    void start_subpath() {
        if (!path_points_.empty()) path_plain_ = false;
    }

    // A point that is not finite (a transformation beyond range) leaves the ink unknown.
    void add_point(double x, double y) {
        if (path_points_.size() < kMostPathPoints) {
            path_points_.push_back(Point{x, y});
        } else {
            path_plain_ = false;
        }
        const Point p = content::transform_point(state_.ctm, x, y);
        broken_ = broken_ || !std::isfinite(p.x) || !std::isfinite(p.y);
        path_ = content::rect_hull(path_, Rect{p.x, p.y, p.x, p.y});
    }

    void add_ink(const Rect& r) {
        broken_ = broken_ || content::rect_has_non_finite(r);
        ink_ = content::rect_hull(ink_, r);
    }

    // The CTM keeps boxes upright (no turn but by quarter turns, no skew).
    bool upright() const {
        const Matrix& m = state_.ctm;
        return (m.b == 0.0 && m.c == 0.0) || (m.a == 0.0 && m.d == 0.0);
    }

    // The user-space box the path outlines when it is one upright rectangle (four corners, optionally
    // closed back to the first).
    std::optional<Rect> path_rectangle() const {
        if (!path_plain_) return std::nullopt;
        std::vector<Point> p = path_points_;
        if (p.size() == 5 && p[4].x == p[0].x && p[4].y == p[0].y) p.pop_back();
        if (p.size() != 4) return std::nullopt;
        for (std::size_t i = 0; i < 4; ++i) {
            const Point& a = p[i];
            const Point& b = p[(i + 1) % 4];
            if ((a.x == b.x) == (a.y == b.y)) return std::nullopt; // a diagonal side, or none
        }
        const Rect r{std::min({p[0].x, p[1].x, p[2].x}), std::min({p[0].y, p[1].y, p[2].y}),
                     std::max({p[0].x, p[1].x, p[2].x}), std::max({p[0].y, p[1].y, p[2].y})};
        return r.x1 > r.x0 && r.y1 > r.y0 ? std::optional<Rect>(r) : std::nullopt;
    }

    // The user-space box a stroke of the path covers solidly when it is one upright straight segment: the
    // segment grown across by half the line width (butt caps, the least any cap paints).
    std::optional<Rect> stroked_segment() const {
        if (!path_plain_ || path_points_.size() != 2 || !state_.line_width) return std::nullopt;
        const Point& a = path_points_[0];
        const Point& b = path_points_[1];
        const double half = std::abs(*state_.line_width) * 0.5;
        if (a.y == b.y && a.x != b.x)
            return Rect{std::min(a.x, b.x), a.y - half, std::max(a.x, b.x), a.y + half};
        if (a.x == b.x && a.y != b.y)
            return Rect{a.x - half, std::min(a.y, b.y), a.x + half, std::max(a.y, b.y)};
        return std::nullopt;
    }

    // Notes the solid box (user space) of the paint about to be made, or that it makes none. Called before
    // the paint's ink is added.
    void note_solid(const std::optional<Rect>& user_box) {
        ink_before_last_ = ink_;
        last_solid_.reset();
        if (user_box && upright()) {
            const Rect r = content::transform_rect(state_.ctm, *user_box);
            if (!content::rect_has_non_finite(r) && r.x1 > r.x0 && r.y1 > r.y0) last_solid_ = r;
        }
    }

    // A painting operator: fills take the path's box; strokes grow it by the farthest a miter join or a
    // projecting cap reaches.
    bool paint(bool fills, bool strokes) {
        // What the paint covers solidly: a filled rectangle (grown by half the line width when it is also
        // stroked), or a straight segment stroked alone.
        std::optional<Rect> solid;
        if (fills) {
            solid = path_rectangle();
            if (solid && strokes) {
                const double half = state_.line_width ? std::abs(*state_.line_width) * 0.5 : 0.0;
                solid = Rect{solid->x0 - half, solid->y0 - half, solid->x1 + half, solid->y1 + half};
            }
        } else if (strokes) {
            solid = stroked_segment();
        }
        // A paint of no path paints nothing, and leaves the last paint as it was.
        if (!path_points_.empty()) note_solid(solid);
        path_points_.clear();
        path_plain_ = true;
        if (!path_.is_empty()) {
            Rect box = path_;
            if (strokes) {
                if (!state_.line_width) return false;
                const double half = std::abs(*state_.line_width) * 0.5 *
                                    std::max(state_.miter_limit, std::sqrt(2.0)) *
                                    content::matrix_max_scale(state_.ctm);
                if (!std::isfinite(half)) return false;
                box = Rect{box.x0 - half, box.y0 - half, box.x1 + half, box.y1 + half};
            }
            add_ink(box);
        }
        path_ = Rect::empty();
        return true;
    }

    // An image's unit square; solid when every sample of it paints alike.
    void add_image(bool solid) {
        note_solid(solid ? std::optional<Rect>(Rect{0, 0, 1, 1}) : std::nullopt);
        add_ink(content::transform_rect(state_.ctm, Rect{0, 0, 1, 1}));
    }

    // A Do: an image's unit square, a form's /BBox through its /Matrix (renderers clip a form to it).
    // Only the font's own /Resources are looked in: renderers differ on whether the page's count.
    bool place(std::string_view name) {
        const Dictionary* xobjects =
            resources_ != nullptr ? saprel::dict_get_dictionary(doc_, *resources_, "XObject") : nullptr;
        const saprel::Stream* stream =
            xobjects != nullptr ? saprel::dict_get_stream(doc_, xobjects->find(name)) : nullptr;
        if (stream == nullptr) return false;
        const auto subtype = saprel::dict_get_name(doc_, stream->dict, "Subtype");
        if (subtype == std::optional<std::string_view>("Image")) {
            const FontStreamData data = decode_font_stream(doc_, *stream);
            add_image(data.complete() && paints_one_solid(doc_, stream->dict, data.bytes));
            return true;
        }
        if (subtype != std::optional<std::string_view>("Form")) return false;
        last_solid_.reset();
        const auto box = content::form_bbox(doc_, stream->dict);
        const auto form_matrix = content::form_matrix(doc_, stream->dict);
        if (!box || !form_matrix) return false;
        add_ink(content::transform_rect(content::matrix_concat(*form_matrix, state_.ctm), *box));
        return true;
    }

    bool step(const ContentOperation& op) {
        const std::string_view name = op.operator_;
        const std::span<const PdfObject> o(op.operands.data(), op.operands.size());
        if (strict_lex::has_ill_formed_operands(name, o)) return false;
        const auto num = [&](std::size_t i) { return content::operand_as_f64(o, i); };
        if (name == "q") {
            saved_.push_back(state_);
        } else if (name == "Q") {
            if (!saved_.empty()) {
                state_ = saved_.back();
                saved_.pop_back();
            }
        } else if (name == "cm") {
            state_.ctm = content::matrix_concat(Matrix{num(0), num(1), num(2), num(3), num(4), num(5)}, state_.ctm);
        } else if (name == "w") {
            state_.line_width = num(0);
        } else if (name == "M") {
            state_.miter_limit = num(0);
        } else if (name == "gs") {
            // A graphics-state dictionary may set the line width, the miter limit or a font.
            return false;
        } else if (name == "m" || name == "l") {
            if (name == "m") start_subpath();
            add_point(num(0), num(1));
        } else if (name == "c" || name == "v" || name == "y") {
            // A Bézier curve lies inside the hull of its control points.
            path_plain_ = false;
            for (std::size_t i = 0; i + 1 < o.size(); i += 2)
                add_point(num(i), num(i + 1));
        } else if (name == "re") {
            start_subpath();
            add_point(num(0), num(1));
            add_point(num(0) + num(2), num(1));
            add_point(num(0) + num(2), num(1) + num(3));
            add_point(num(0), num(1) + num(3));
        } else if (name == "g" || name == "rg" || name == "k") {
            state_.fill_white = white_operands(name, o);
        } else if (name == "G" || name == "RG" || name == "K") {
            state_.stroke_white = white_operands(name, o);
        } else if (name == "cs" || name == "sc" || name == "scn") {
            state_.fill_white = false;
        } else if (name == "CS" || name == "SC" || name == "SCN") {
            state_.stroke_white = false;
        } else if (name == "f" || name == "F" || name == "f*") {
            note_colours(true, false);
            return paint(true, false);
        } else if (name == "S" || name == "s") {
            note_colours(false, true);
            return paint(false, true);
        } else if (name == "B" || name == "B*" || name == "b" || name == "b*") {
            note_colours(true, true);
            return paint(true, true);
        } else if (name == "n") {
            path_ = Rect::empty();
            path_points_.clear();
            path_plain_ = true;
        } else if (name == "Do") {
            const auto xobject = o.empty() ? std::nullopt : o.front().as_name();
            painted_ = true;
            only_white_ = false;
            return xobject && place(*xobject);
        } else if (name == "BI") {
            // Only an image whose end every reader finds in the same place: otherwise what follows may be
            // read as other operations.
            if (!saprel::check_inline_image(op)) return false;
            painted_ = true;
            only_white_ = false;
            const saprel::Stream* image = op.operands.front().as_stream();
            // Filtered data is not read: such an image is not taken as solid.
            const bool plain_data =
                image != nullptr && image->dict.find("F") == nullptr && image->dict.find("Filter") == nullptr;
            add_image(plain_data && paints_one_solid(doc_, image->dict, image->content));
        } else if (strict_lex::is_marking_operator(name)) {
            // Text shows (in another font, or in this one) and shadings.
            return false;
        }
        return true;
    }
};

} // namespace

ProcedureMetrics after_glyph_metrics(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t b = bytes[at];
        if (saprel::is_pdf_white_space(b)) {
            ++at;
        } else if (b == '%') {
            while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r')
                ++at;
        } else if (saprel::is_pdf_regular(b)) {
            const std::size_t start = at;
            while (at < bytes.size() && saprel::is_pdf_regular(bytes[at]))
                ++at;
            const std::string_view token(reinterpret_cast<const char*>(bytes.data()) + start, at - start);
            if (token == "d0" || token == "d1") return ProcedureMetrics{at, token == "d0"};
            if (token.find_first_not_of("+-.0123456789") != std::string_view::npos) return {};
        } else {
            return {};
        }
    }
    return {};
}

namespace {

// What one procedure paints: its box ({0 0 0 0} for nothing; none when not known), whether all of it
// is white the procedure chose itself (only a d0 procedure's colours are its own), and the solid box it
// shows as when it draws a bar.
struct ProcedureInk {
    std::optional<Rect> box;
    bool white = false;
    std::optional<Rect> bar;
};

ProcedureInk trace_procedure(const PdfDocument& doc, const saprel::Stream& stream, const Dictionary* resources,
                             std::uint64_t& budget) {
    const FontStreamData data = decode_font_stream(doc, stream);
    if (!data.complete()) return {};
    const ProcedureMetrics metrics = after_glyph_metrics(data.bytes);
    auto parsed = saprel::decode_content_strict(
        saprel::ByteView(data.bytes.data() + metrics.end, data.bytes.size() - metrics.end));
    if (!parsed || parsed->operations.size() > budget) return {};
    budget -= parsed->operations.size();
    ProcedureTrace trace(doc, resources);
    ProcedureInk ink{trace.run(parsed->operations), false};
    ink.white = ink.box && metrics.coloured && trace.paints_only_white();
    if (ink.box) ink.bar = trace.bar();
    return ink;
}

// The six numbers of /FontMatrix, when it is an array of six finite numbers.
std::optional<Matrix> font_matrix(const PdfDocument& doc, const Dictionary& font) {
    const saprel::Array* array = saprel::dict_get_array(doc, font, "FontMatrix");
    if (array == nullptr || array->size() != 6) return std::nullopt;
    std::array<double, 6> v{};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto n = saprel::dict_get_number(doc, &(*array)[i]);
        if (!n || !std::isfinite(*n)) return std::nullopt;
        v[i] = *n;
    }
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

InkBox as_units(const Rect& glyph_space, const Matrix& matrix, double units_per_em) {
    const Rect r = content::transform_rect(matrix, glyph_space);
    return InkBox{r.x0 * units_per_em, r.y0 * units_per_em, r.x1 * units_per_em, r.y1 * units_per_em};
}

} // namespace

Type3Ink trace_type3_ink(const PdfDocument& doc, const Dictionary& font, double units_per_em) {
    Type3Ink out;
    const std::optional<Matrix> matrix = font_matrix(doc, font);
    // Renderers advance by the width through the matrix's first element, and along x only.
    if (!matrix || !(std::isnormal(static_cast<float>(matrix->a)) && matrix->a > 0) || matrix->b != 0.0) {
        out.matrix_unusable = true;
        return out;
    }
    const Dictionary* procedures = saprel::dict_get_dictionary(doc, font, "CharProcs");
    if (procedures == nullptr || procedures->size() > kMaxType3Procedures) return out;
    const Dictionary* resources = saprel::dict_get_dictionary(doc, font, "Resources");

    std::uint64_t budget = kMaxType3TracedOperations;
    std::unordered_map<std::string, ProcedureInk> traced;
    bool all_known = true;
    Rect all = Rect::empty();
    for (const auto& [name, value] : procedures->entries()) {
        const saprel::Stream* stream = saprel::dict_get_stream(doc, &value);
        // An entry that is not a stream draws nothing.
        const ProcedureInk ink =
            stream != nullptr ? trace_procedure(doc, *stream, resources, budget) : ProcedureInk{Rect{}, false};
        if (ink.box) all = content::rect_hull(all, *ink.box);
        all_known = all_known && ink.box.has_value();
        traced.emplace(std::string(name), ink);
    }
    if (all_known) out.bound = all.is_empty() ? InkBox{} : as_units(all, *matrix, units_per_em);

    // The procedure a code draws: the /Encoding's name for it; and where /Differences does not name one,
    // poppler takes StandardEncoding's name while MuPDF takes none, so that name counts too.
    const std::optional<EncodingNames> names = encoding_glyph_names(doc, font);
    if (!names) return out;
    const EncodingTable& standard = standard_encoding();
    for (std::uint32_t code = 0; code < 256; ++code) {
        Rect box = Rect::empty();
        bool known = true;
        bool white = true;
        std::optional<Rect> bar;
        const std::array<std::optional<std::string>, 2> candidates{
            (*names)[code], standard[code].empty() ? std::nullopt : std::optional<std::string>(standard[code])};
        for (const std::optional<std::string>& candidate : candidates) {
            if (!candidate) continue;
            const auto found = traced.find(*candidate);
            if (found == traced.end()) continue; // no procedure: nothing is drawn
            if (!found->second.box) {
                known = false;
                break;
            }
            box = content::rect_hull(box, *found->second.box);
            white = white && (found->second.white || found->second.box->is_empty());
            // A bar that either reader may draw is one a reader shows.
            if (!bar) bar = found->second.bar;
        }
        if (!known) continue;
        if (bar) out.bars[code] = as_units(*bar, *matrix, units_per_em);
        out.by_code[code] = box.is_empty() ? InkBox{} : as_units(box, *matrix, units_per_em);
        if (white && !box.is_empty()) out.white_codes.insert(code);
    }
    return out;
}

} // namespace redaction_core::font
