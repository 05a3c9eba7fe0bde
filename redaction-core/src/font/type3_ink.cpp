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

    // A point that is not finite (a transformation beyond range) leaves the ink unknown.
    void add_point(double x, double y) {
        const Point p = content::transform_point(state_.ctm, x, y);
        broken_ = broken_ || !std::isfinite(p.x) || !std::isfinite(p.y);
        path_ = content::rect_hull(path_, Rect{p.x, p.y, p.x, p.y});
    }

    void add_ink(const Rect& r) {
        broken_ = broken_ || content::rect_has_non_finite(r);
        ink_ = content::rect_hull(ink_, r);
    }

    // A painting operator: fills take the path's box; strokes grow it by the farthest a miter join or a
    // projecting cap reaches.
    bool paint(bool strokes) {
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

    void add_unit_square() { add_ink(content::transform_rect(state_.ctm, Rect{0, 0, 1, 1})); }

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
            add_unit_square();
            return true;
        }
        if (subtype != std::optional<std::string_view>("Form")) return false;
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
            add_point(num(0), num(1));
        } else if (name == "c" || name == "v" || name == "y") {
            // A Bézier curve lies inside the hull of its control points.
            for (std::size_t i = 0; i + 1 < o.size(); i += 2)
                add_point(num(i), num(i + 1));
        } else if (name == "re") {
            add_point(num(0), num(1));
            add_point(num(0) + num(2), num(1) + num(3));
            add_point(num(0) + num(2), num(1));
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
            return paint(false);
        } else if (name == "S" || name == "s") {
            note_colours(false, true);
            return paint(true);
        } else if (name == "B" || name == "B*" || name == "b" || name == "b*") {
            note_colours(true, true);
            return paint(true);
        } else if (name == "n") {
            path_ = Rect::empty();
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
            add_unit_square();
        } else if (strict_lex::is_marking_operator(name)) {
            // Text shows (in another font, or in this one) and shadings.
            return false;
        }
        return true;
    }
};

// Where the operations after a leading d0 or d1 begin (numbers and comments before it), and whether it is
// d0; at 0 when the procedure does not begin with one. The content parser reads operators of letters only,
// so "d1" would read as d and a number that joins the next operation's operands; d0 and d1 paint nothing.
struct GlyphMetrics {
    std::size_t end = 0;
    bool coloured = false; // d0: the procedure's own colours are painted
};

GlyphMetrics after_glyph_metrics(std::span<const std::uint8_t> bytes) {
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
            if (token == "d0" || token == "d1") return GlyphMetrics{at, token == "d0"};
            if (token.find_first_not_of("+-.0123456789") != std::string_view::npos) return {};
        } else {
            return {};
        }
    }
    return {};
}

// What one procedure paints: its box ({0 0 0 0} for nothing; none when not known), and whether all of it
// is white the procedure chose itself (only a d0 procedure's colours are its own).
struct ProcedureInk {
    std::optional<Rect> box;
    bool white = false;
};

ProcedureInk trace_procedure(const PdfDocument& doc, const saprel::Stream& stream, const Dictionary* resources,
                             std::uint64_t& budget) {
    const FontStreamData data = decode_font_stream(doc, stream);
    if (!data.complete()) return {};
    const GlyphMetrics metrics = after_glyph_metrics(data.bytes);
    auto parsed = saprel::decode_content_strict(
        saprel::ByteView(data.bytes.data() + metrics.end, data.bytes.size() - metrics.end));
    if (!parsed || parsed->operations.size() > budget) return {};
    budget -= parsed->operations.size();
    ProcedureTrace trace(doc, resources);
    ProcedureInk ink{trace.run(parsed->operations), false};
    ink.white = ink.box && metrics.coloured && trace.paints_only_white();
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
        }
        if (!known) continue;
        out.by_code[code] = box.is_empty() ? InkBox{} : as_units(box, *matrix, units_per_em);
        if (white && !box.is_empty()) out.white_codes.insert(code);
    }
    return out;
}

} // namespace redaction_core::font
