/*
 * Walks the operators of a lexed PDF content stream, keeping the graphics and text state they set,
 * and appends a bounding mark for each thing painted; what cannot be placed with certainty ends
 * the walk with a GeomError. A Tracer handles one stream: it checks an operation's operand count,
 * runs it, checks operand shape, then feeds a small pattern recogniser. Forms drawn by Do or used
 * as soft masks go through trace_form_xobject, which decodes, lexes and cross-checks their bytes
 * before a nested Tracer runs. Nested walks share the operator budget, the stack of open forms and
 * the mark list, so marks made before an error stay in it.
 */
#include "redaction_core/inspect/geom_verify.hpp"

#include "redaction_core/analysis/nesting.hpp"
#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/content/form_dict.hpp"
#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/content/text_state.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/inflate/decode_status_text.hpp"
#include "redaction_core/operator_table.hpp"
#include "redaction_core/text_show_check.hpp"

#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace redaction_core::inspect {

namespace {

using content::Matrix;
using content::Point;
using content::Rect;
using saprel::PdfObject;
using Kind = GeomError::Kind;

std::unexpected<GeomError> fail(GeomError e) {
    return std::unexpected(std::move(e));
}
std::unexpected<GeomError> malformed(std::string text) {
    return fail(GeomError::malformed(std::move(text)));
}

// The operators whose operand count is checked against the table before they run.
bool arity_checked(std::string_view op) {
    // Being listed here is not enough to be checked: check_arity enforces a count only where the
    // operator table also gives the operator a fixed one.
    static const std::set<std::string_view> checked = {"c",  "k",  "l",  "m",  "v",  "w",  "y",  "M",  "'",
                                                       "\"", "cm", "Tc", "Tw", "Tz", "TL", "Ts", "Tf", "Td",
                                                       "TD", "Tm", "re", "Do", "gs", "Tj", "TJ"};
    return checked.contains(op);
}

// Operators that may pass without moving or adding a mark. Some, such as g, k and BX, first change
// state in dispatch and then rely on this list to end without an error. Clipping with W is among
// them, so marks are not cut down to the clip.
bool ignored_operator(std::string_view op) {
    static const std::set<std::string_view> ignored = {"ET", "Tr", "ri", "G",   "g",   "K",   "k",  "RG",
                                                       "rg", "SC", "sc", "J",   "j",   "d",   "i",  "W",
                                                       "W*", "MP", "DP", "BMC", "BDC", "EMC", "BX", "EX"};
    return ignored.contains(op);
}

// A colour that is a pattern: what selected it, for the message of a mark it paints.
using PatternColour = std::optional<std::string>;

// What q pushes and Q puts back. The path under construction is absent because in PDF it is not
// part of the graphics state.
struct SavedState {
    content::TextStateSnapshot text;
    Matrix ctm;
    double line_width = 1.0;
    double miter_limit = 10.0;
    bool font_known = false;
    PatternColour fill_pattern;
    PatternColour stroke_pattern;
};

// The state in force at the current operation. Numbers set by operators have passed
// operand_number, so they are finite.
struct State {
    Matrix ctm;
    double line_width = 1.0;
    double miter_limit = 10.0;
    content::TextState text;
    bool font_known = false;
    std::string font_name;
    PatternColour fill_pattern;
    PatternColour stroke_pattern;
    // Points are stored already transformed by the CTM in force when they were added, so a later
    // cm does not move them. Curve control points are kept too: a Bezier curve lies inside the
    // hull of its control points, so the hull of this list covers the curve.
    std::vector<Point> path;
    // Set by m and re and dropped with the path; l, c, v and y are refused without it.
    bool current_point = false;
    bool subpath_started = false;
    std::vector<SavedState> stack;
};

// The outset of a stroke under the CTM's linear part.
double stroke_outset(const State& s) {
    // The root of the summed squares is never smaller than the largest stretch the matrix can
    // cause, so the outset errs towards too wide. With a CTM scaling by 2, width 1 and miter limit
    // 10, the norm is about 2.83 and the outset 10 * 2.83 * 1 * 0.5, about 14.1.
    const double norm =
        std::sqrt(s.ctm.a * s.ctm.a + s.ctm.b * s.ctm.b + s.ctm.c * s.ctm.c + s.ctm.d * s.ctm.d);
    // Half the line width is the reach of a straight edge, and the miter limit bounds how much
    // further a sharp corner may reach. The absolute value keeps a negative width from shrinking
    // the box, and a width of 0 gives an outset of 0.
    return std::max(s.miter_limit, 1.0) * std::max(norm, 1e-9) * std::abs(s.line_width) * 0.5;
}

// Interprets one stream. The arguments are kept as references or views, so they must outlive the
// object, and walk.document must not be null because the constructor dereferences it. Use one
// object per run: run does not clear the path, the saved states or the recogniser.
class Tracer {
public:
    Tracer(GeomWalk& walk, const saprel::Dictionary& resources, const detect::FontMap& fonts, unsigned depth,
           std::string_view label, std::vector<GeomMark>& marks)
        : walk_(walk), doc_(*walk.document), resources_(resources), fonts_(fonts), depth_(depth),
          label_(label), marks_(marks) {}

    // The starting CTM and stroke settings come from the caller because a form inherits them from
    // the place where it is drawn. The first error ends the run.
    GeomResult run(std::span<const saprel::ContentOperation> ops, const Matrix& ctm, StrokeStart stroke) {
        if (ops.size() > PER_STREAM_OPERATOR_CAP)
            return fail(GeomError::make(Kind::SafetyBound,
                                        fmt::format("{}: {} operators exceeds the per-stream cap ({})",
                                                    label_, ops.size(), PER_STREAM_OPERATOR_CAP)));
        s_.ctm = ctm;
        s_.line_width = stroke.line_width;
        s_.miter_limit = stroke.miter_limit;
        // Puts a font object in the text state before any Tf has run. font_known is still false,
        // so show refuses text until a real font is selected.
        s_.text.font = content::shared_default_font();
        for (std::size_t i = 0; i < ops.size(); ++i) {
            // The budget lives in the shared walk, so operators in nested forms draw on the same
            // count. Testing for zero before the decrement keeps the counter from wrapping; with a
            // budget of 1, one operation runs and the next one fails.
            if (walk_.operator_budget == 0)
                return fail(GeomError::make(Kind::SafetyBound,
                                            fmt::format("{}: exceeded the document-wide operator budget ({})",
                                                        label_, DOCUMENT_OPERATOR_BUDGET)));
            --walk_.operator_budget;
            const saprel::ContentOperation& op = ops[i];
            // The growth of the list tells the recogniser how many marks this one operation added,
            // including those of a form it traced.
            const std::size_t before = marks_.size();
            // The count is checked first, so an operation with too many or too few operands never
            // changes the state. The shape check comes after dispatch, which lets the more
            // specific error of the operator itself be the one reported.
            if (auto r = check_arity(op); !r) return r;
            if (auto r = dispatch(op, i); !r) return r;
            if (auto r = check_operand_shape(op); !r) return r;
            advance_recogniser(op, marks_.size() - before);
        }
        return {};
    }

private:
    GeomWalk& walk_;
    const saprel::PdfDocument& doc_;
    const saprel::Dictionary& resources_;
    const detect::FontMap& fonts_;
    unsigned depth_;
    std::string_view label_;
    std::vector<GeomMark>& marks_;
    // Results of reading /Font entries, keyed by graphics-state resource name. The key is
    // meaningful only against this Tracer's own resources, since another stream may use the same
    // name for a different dictionary.
    std::map<std::string, std::optional<detect::ExtGStateFont>> gs_fonts_;
    State s_;
    // Progress through the sequence q, near-zero g, re, f, Q: 0 is no match, and 1 to 4 count the
    // steps already seen.
    int recogniser_ = 0;
    // Index in marks_ of the fill mark seen at step 4; it has no meaning in the other steps.
    std::size_t remembered_ = 0;
    std::uint64_t compatibility_ = 0; // open BX sections

    GeomResult check_arity(const saprel::ContentOperation& op) {
        const std::string_view name = op.operator_;
        const std::span<const PdfObject> operands(op.operands.data(), op.operands.size());
        if (arity_checked(name)) {
            const auto arity = strict_lex::operator_arity(name);
            // An operator whose table entry is not of the Fixed kind passes here with any number
            // of operands.
            if (arity.kind == strict_lex::OperatorArity::Kind::Fixed && operands.size() != arity.count)
                return malformed(
                    fmt::format("{}: {} operand(s) where exactly {} are required — readers disagree "
                                "about which one they use, so where its effect lands cannot be "
                                "proven",
                                name, operands.size(), arity.count));
        }
        return {};
    }

    // After an operation ran without a complaint of its own.
    GeomResult check_operand_shape(const saprel::ContentOperation& op) {
        // Text-showing operators are left out of this test because show applies the same one
        // itself, before it lays out any glyph.
        const std::string_view name = op.operator_;
        const std::span<const PdfObject> operands(op.operands.data(), op.operands.size());
        // The program's one rule for operands that renderers read differently: whatever such an operation
        // changes cannot be placed with certainty, so nothing after it can be proven.
        if (!strict_lex::is_text_show_operator(name) && strict_lex::has_ill_formed_operands(name, operands))
            return malformed(
                fmt::format("{}: operands are not the standard shape ({} given) — readers disagree "
                            "about what it does, so where later content lands cannot be proven",
                            name, operands.size()));
        return {};
    }

    // Reads operands i and i + 1 as x and y and returns the point after the current CTM. For a c
    // operator, i = 2 takes the second control point from operands 2 and 3.
    std::expected<Point, GeomError> point(std::span<const PdfObject> o, std::size_t i, std::string_view op) {
        auto x = operand_number(o, i, op);
        if (!x) return std::unexpected(x.error());
        auto y = operand_number(o, i + 1, op);
        if (!y) return std::unexpected(y.error());
        return content::transform_point(s_.ctm, *x, *y);
    }

    // The flags must fall together with the points: otherwise an l after a painted path would be
    // accepted and extend a path that has no start.
    void clear_path() {
        s_.path.clear();
        s_.current_point = false;
        s_.subpath_started = false;
    }

    // A pattern paints only inside what it fills or strokes, so what its cell draws (never interpreted
    // here) is placed by that area: it meets the regions the area meets.
    void add_pattern_mark(const PatternColour& pattern, const Rect& area) {
        // The pattern is dereferenced below, so callers test that it is set before they call. The
        // class stays Unplaced although a box is given, because the box bounds the painted area
        // and not the cell's own content.
        GeomMark mark;
        mark.mark_class = MarkClass::Unplaced;
        mark.bbox = area;
        mark.message = GeomError::make(Kind::PatternNotInterpreted, *pattern).text();
        marks_.push_back(std::move(mark));
    }

    // Turns the collected path into marks and then drops it. An empty path adds no mark.
    void paint(std::string_view op, std::size_t index, bool stroke_only) {
        if (!s_.path.empty()) {
            const Rect box = content::hull_of_points(s_.path);
            // The outset uses the CTM and line width in force now, at painting time, while the
            // points keep the CTM of the moment they were added.
            const Rect stroke_box = content::grown_by(box, stroke_outset(s_));
            const bool fills = !stroke_only;
            const bool strokes = stroke_only || op == "B" || op == "b" || op == "B*" || op == "b*";
            // Fill and stroke are judged separately. A B with a pattern fill and a plain stroke
            // colour gives an Unplaced mark for the fill and a PaintedPath mark as well; with
            // patterns for both it gives two Unplaced marks and no PaintedPath.
            if (fills && s_.fill_pattern) add_pattern_mark(s_.fill_pattern, box);
            if (strokes && s_.stroke_pattern) add_pattern_mark(s_.stroke_pattern, stroke_box);
            if ((fills && !s_.fill_pattern) || (strokes && !s_.stroke_pattern)) {
                GeomMark mark;
                mark.mark_class = MarkClass::PaintedPath;
                mark.bbox = box;
                if (stroke_only) {
                    mark.bbox = stroke_box;
                    mark.message = fmt::format("{}: {} (stroke) @op {}", label_, op, index);
                } else {
                    mark.message = fmt::format("{}: {} @op {}", label_, op, index);
                }
                marks_.push_back(std::move(mark));
            }
        }
        // Painting consumes the path, so an f straight after an S finds no points and adds
        // nothing.
        clear_path();
    }

    // Only gathers points; no mark is made until a painting operator reaches paint. A curve or
    // line is reduced to its points, since only the hull is needed.
    GeomResult path_op(const saprel::ContentOperation& op, std::span<const PdfObject> o) {
        const std::string_view name = op.operator_;
        if (name == "m") {
            auto p = point(o, 0, name);
            if (!p) return fail(p.error());
            s_.path.push_back(*p);
            s_.current_point = s_.subpath_started = true;
            return {};
        }
        if (name == "re") {
            double v[4];
            for (std::size_t k = 0; k < 4; ++k) {
                auto n = operand_number(o, k, name);
                if (!n) return fail(n.error());
                v[k] = *n;
            }
            // Each corner is transformed on its own because the CTM may rotate or skew the
            // rectangle. Negative sizes need no special case: 10 20 30 -5 re gives the corners
            // (10,20), (40,20), (40,15) and (10,15).
            const double xs[4] = {v[0], v[0] + v[2], v[0] + v[2], v[0]};
            const double ys[4] = {v[1], v[1], v[1] + v[3], v[1] + v[3]};
            for (std::size_t k = 0; k < 4; ++k)
                s_.path.push_back(content::transform_point(s_.ctm, xs[k], ys[k]));
            s_.current_point = s_.subpath_started = true;
            return {};
        }
        // The remaining operators continue from an existing point. A path that was just painted or
        // ended with n has none, so an l there is refused.
        if (!s_.current_point) return malformed(fmt::format("{} before any moveto", name));
        // Index of the first operand of each point. c has three points at 0, 2 and 4. v and y
        // write two, because their other control point coincides with the current point or the end
        // point and is already in the hull.
        std::vector<std::size_t> firsts;
        if (name == "l") firsts = {0};
        if (name == "c") firsts = {0, 2, 4};
        if (name == "v") firsts = {0, 2};
        if (name == "y") firsts = {0, 2};
        for (const std::size_t k : firsts) {
            auto p = point(o, k, name);
            if (!p) return fail(p.error());
            s_.path.push_back(*p);
        }
        return {};
    }

    // Runs one operation against the state. The order of the tests matters near the end: an
    // operator with an effect must be handled before the ignored list is consulted, and one found
    // nowhere is refused unless a BX section is open.
    GeomResult dispatch(const saprel::ContentOperation& op, std::size_t index) {
        const std::string_view name = op.operator_;
        const std::span<const PdfObject> o(op.operands.data(), op.operands.size());
        if (name == "m" || name == "l" || name == "c" || name == "v" || name == "y" || name == "re")
            return path_op(op, o);
        // Closing draws back to a point already in the path, so the hull does not grow.
        if (name == "h") {
            if (s_.subpath_started) s_.current_point = true;
            return {};
        }
        // Ends the path without painting, as is usual after a clip; the points are dropped without
        // a mark.
        if (name == "n") {
            clear_path();
            return {};
        }
        if (name == "f" || name == "F" || name == "f*" || name == "B" || name == "b" || name == "B*" ||
            name == "b*") {
            paint(name, index, false);
            return {};
        }
        if (name == "S" || name == "s") {
            paint(name, index, true);
            return {};
        }
        if (name == "w" || name == "M" || name == "Tc" || name == "Tw" || name == "TL" || name == "Ts" ||
            name == "Tz") {
            auto v = operand_number(o, 0, name);
            if (!v) return fail(v.error());
            if (name == "w") s_.line_width = *v;
            if (name == "M") s_.miter_limit = *v;
            if (name == "Tc") s_.text.char_spacing = *v;
            if (name == "Tw") s_.text.word_spacing = *v;
            if (name == "TL") s_.text.leading = *v;
            if (name == "Ts") s_.text.rise = *v;
            // Tz gives a percentage while the state holds a factor, so 150 Tz stores 1.5.
            if (name == "Tz") s_.text.horizontal_scale = *v / 100.0;
            return {};
        }
        if (name == "cm" || name == "Tm") {
            double v[6];
            for (std::size_t k = 0; k < 6; ++k) {
                auto n = operand_number(o, k, name);
                if (!n) return fail(n.error());
                v[k] = *n;
            }
            const Matrix m{v[0], v[1], v[2], v[3], v[4], v[5]};
            if (name == "cm") {
                // The new matrix applies to coordinates before the old CTM. Under a CTM that
                // scales by 2, a cm that shifts by (10, 0) sends the origin to (20, 0); the
                // opposite order would send it to (10, 0).
                s_.ctm = content::matrix_concat(m, s_.ctm);
            } else {
                // Tm replaces the text and line matrices and does not multiply into the previous
                // ones.
                s_.text.text_matrix = s_.text.line_matrix = m;
            }
            return {};
        }
        if (name == "q") {
            s_.stack.push_back(SavedState{content::snapshot_text_state(s_.text), s_.ctm, s_.line_width,
                                          s_.miter_limit, s_.font_known, s_.fill_pattern, s_.stroke_pattern});
            return {};
        }
        if (name == "Q") {
            // A Q with nothing saved is passed over. The stack belongs to this Tracer, so a
            // surplus Q in a form cannot pop a state saved by the stream that draws it.
            if (s_.stack.empty()) return {};
            // The entry is moved out first because pop_back destroys it.
            SavedState saved = std::move(s_.stack.back());
            s_.stack.pop_back();
            content::restore_text_state(s_.text, std::move(saved.text));
            s_.ctm = saved.ctm;
            s_.line_width = saved.line_width;
            s_.miter_limit = saved.miter_limit;
            s_.font_known = saved.font_known;
            s_.fill_pattern = std::move(saved.fill_pattern);
            s_.stroke_pattern = std::move(saved.stroke_pattern);
            return {};
        }
        if (name == "BT") {
            // Text starts again from the origin of the CTM's space, so the position uncertainty
            // carried from an earlier show is dropped along with the matrices.
            s_.text.text_matrix = s_.text.line_matrix = Matrix::identity();
            s_.text.position_slack = 0;
            return {};
        }
        if (name == "Tr") {
            // Render modes do not hide marks here; only whether glyph outlines may be stroked is kept,
            // because a stroked outline reaches past the glyph box.
            content::apply_text_render_mode(s_.text, o);
            return {};
        }
        if (name == "Td" || name == "TD") {
            auto tx = operand_number(o, 0, name);
            if (!tx) return fail(tx.error());
            auto ty = operand_number(o, 1, name);
            if (!ty) return fail(ty.error());
            // TD also sets the leading to the negated vertical move: 0 -14 TD stores 14, and a
            // following T* moves down by the same 14. It does so before the move, though the move
            // itself uses only its own operands.
            if (name == "TD") s_.text.leading = -*ty;
            content::text_move_line(s_.text, *tx, *ty);
            return {};
        }
        if (name == "T*") {
            content::text_next_line(s_.text);
            return {};
        }
        if (name == "Tf") return set_font(o);
        if (name == "Tj" || name == "TJ") return show(name, o, index);
        // The line move comes first because the string is painted on the new line.
        if (name == "'") {
            content::text_next_line(s_.text);
            return show(name, o, index);
        }
        if (name == "\"") {
            // Operand 0 is word spacing and operand 1 character spacing. Both are set before the
            // show, since they affect how this string is laid out, and they stay in force
            // afterwards. Both are read before either is stored, so a bad second operand leaves
            // the state as it was.
            auto aw = operand_number(o, 0, name);
            if (!aw) return fail(aw.error());
            auto ac = operand_number(o, 1, name);
            if (!ac) return fail(ac.error());
            s_.text.word_spacing = *aw;
            s_.text.char_spacing = *ac;
            content::text_next_line(s_.text);
            return show(name, o, index);
        }
        if (name == "Do") return place_xobject(o, index);
        if (name == "gs") return graphics_state(o);
        // A shading fills the clip, which is not followed here: it may paint anywhere.
        if (name == "sh") return fail(GeomError::make(Kind::PatternNotInterpreted, "sh"));
        if (name == "scn" || name == "SCN") {
            // A pattern is chosen by its name; the colour space that allows it was set by cs or CS.
            PatternColour& colour = name == "scn" ? s_.fill_pattern : s_.stroke_pattern;
            // A name operand selects a pattern. A description already present, such as the one
            // left by cs, is kept, and operands that are all numbers change nothing.
            for (const PdfObject& operand : o)
                if (operand.as_name() && !colour)
                    colour = fmt::format("{} with a pattern-name operand", name);
            return {};
        }
        if (name == "cs" || name == "CS") {
            PatternColour& colour = name == "cs" ? s_.fill_pattern : s_.stroke_pattern;
            // Choosing a colour space discards the old pattern. /Pattern sets the new description
            // at once, so a fill that comes before any scn is already treated as a pattern. A
            // resource name that stands for a pattern space is not looked up; scn with a name
            // operand catches that case.
            colour.reset();
            if (!o.empty() && o[0].as_name() == std::optional<std::string_view>("Pattern"))
                colour = fmt::format("{} /Pattern colour space", name);
            return {};
        }
        // A device colour is no pattern.
        if (name == "g" || name == "rg" || name == "k") s_.fill_pattern.reset();
        // There is no return here: these operators go on to the ignored list, which accepts them.
        if (name == "G" || name == "RG" || name == "K") s_.stroke_pattern.reset();
        // The image is handled as a single BI operation that carries its data, so an ID or EI met
        // as an operator of its own is refused.
        if (name == "BI") return place_inline_image(op, index);
        if (name == "ID" || name == "EI") return fail(GeomError::make(Kind::InlineImage));
        if (name == "BX") ++compatibility_;
        // An EX with no open section must not be counted. The counter is unsigned, and wrapping
        // below zero would leave it huge and let unknown operators through from then on.
        if (name == "EX" && compatibility_ > 0) --compatibility_;
        if (ignored_operator(name)) return {};
        // Inside BX ... EX readers pass over an operator they do not know.
        if (compatibility_ > 0) return {};
        // An unknown operator might move or paint anything, so nothing after it could be placed.
        return fail(GeomError::make(Kind::UnmodeledOperator, std::string(name)));
    }

    // An undefined font name is not an error at this point; it clears font_known, and the failure
    // comes only if text is then shown. A stream that selects such a font and shows nothing still
    // passes.
    GeomResult set_font(std::span<const PdfObject> o) {
        auto name = name_operand(o, "Tf");
        if (!name) return fail(name.error());
        auto size = operand_number(o, 1, "Tf");
        if (!size) return fail(size.error());
        // The size is stored even when the font is not found, because Tf sets both together.
        s_.text.font_size = *size;
        const auto found = fonts_.find(*name);
        if (found == fonts_.end()) {
            s_.font_known = false;
            return {};
        }
        return select_font(found->second, *name);
    }

    // Makes the font current, as Tf does and as a graphics-state dictionary's /Font does (`name` is the
    // font's or the dictionary's resource name).
    GeomResult select_font(const content::SharedFont& font, const std::string& name) {
        // In a composite font the encoding decides how many bytes make up one code, so without it
        // the string cannot be split into glyphs. Such a font is refused on selection, before any
        // text uses it.
        const font::Font& f = *font;
        if (f.composite && f.encoding_untrusted)
            return malformed(
                fmt::format("font /{}: Type0 encoding could not be verified (unrecognised named CMap) "
                            "— glyph chunking is unproven, cannot certify this page clean",
                            name));
        s_.text.font = font;
        s_.font_known = true;
        s_.font_name = name;
        return {};
    }

    // A graphics-state dictionary's /Font [font size], read as the content rewriter's text walk reads it
    // (content::ext_gstate_font), once per dictionary name.
    GeomResult select_ext_gstate_font(const std::string& name, const PdfObject& font_entry) {
        // Looks up first and reads the entry only on a miss, so repeated use of one gs name in a
        // stream does not load its font again.
        auto cached = gs_fonts_.find(name);
        if (cached == gs_fonts_.end())
            cached = gs_fonts_.emplace(name, content::ext_gstate_font(doc_, font_entry)).first;
        if (!cached->second)
            return malformed(fmt::format("gs /{}: /Font is not a font reference and a finite size, which "
                                         "renderers read differently — the text after it cannot be proven",
                                         name));
        // The dictionary supplies both font and size, so the size of an earlier Tf must not
        // survive.
        s_.text.font_size = cached->second->size;
        return select_font(cached->second->font, name);
    }

    // Lays out one string or array, adds a mark for each glyph that shows, and moves the text
    // matrix past them. Anything that makes glyph positions doubtful is refused before layout or
    // at the glyph concerned.
    GeomResult show(std::string_view op, std::span<const PdfObject> o, std::size_t index) {
        if (!s_.font_known)
            return malformed(fmt::format("{} shown with an unresolved/undefined font (op {})", op, index));
        // This runs before layout so that malformed operands never yield marks. It also covers the
        // operators that check_operand_shape leaves out.
        if (!strict_lex::is_well_formed_text_show(op, o) || strict_lex::has_ill_formed_operands(op, o))
            return malformed(
                fmt::format("{}: operands are not the standard shape ({} given) — readers disagree "
                            "about which one they paint, so the text it shows cannot be proven",
                            op, o.size()));
        const font::Font& f = *s_.text.font;
        // A Type 3 glyph is proven by the ink its traced procedure paints; one whose ink is not known
        // may draw anywhere.
        if (f.type3 && f.geometry_uncertain) return fail(GeomError::make(Kind::Type3Font, s_.font_name));
        // Boxes of a font whose glyphs renderers may place or draw elsewhere prove nothing.
        if (f.geometry_uncertain)
            return malformed(
                fmt::format("{}: font /{} glyph geometry is uncertain (op {}) — where its glyphs land "
                            "cannot be proven",
                            op, s_.font_name, index));
        // Layout works from the text state and CTM as they stand now, so the callers for ' and \"
        // must finish their line move and spacing changes first.
        auto laid = content::layout_text_show(s_.text, s_.ctm, op, o);
        if (!laid) return malformed(fmt::format("{}: missing/invalid operand", op));
        // Filled glyphs stay within their ink; only a stroking render mode needs room for half the
        // line width and its corners.
        const double outset = s_.text.stroking ? stroke_outset(s_) : 0.0;
        // Every glyph of the show carries the same text; it is formatted once.
        const std::string message = fmt::format("{}: {} @op {}", label_, op, index);
        for (const content::Glyph& g : laid->glyphs) {
            const content::ShownGlyph* shown = g.shown();
            // A laid-out entry without a shown glyph paints nothing and adds no mark.
            if (shown == nullptr) continue;
            // The font-level test above does not settle this: a Type 3 font with known geometry
            // can still hold single glyphs whose ink is unknown. They get the Type 3 error in
            // place of the general one below.
            if (f.type3 && shown->ink_unknown) return fail(GeomError::make(Kind::Type3Font, s_.font_name));
            if (shown->ink_unknown || shown->position_slack != 0.0)
                return malformed(
                    fmt::format("{}: glyph position or ink of font /{} is unknown (op {}) — where it "
                                "lands cannot be proven",
                                op, s_.font_name, index));
            GeomMark mark;
            mark.mark_class = MarkClass::ShownGlyph;
            if (f.type3) mark.type3_font = s_.font_name;
            // The box is already grown by the outset, but the outline and frame are copied as laid
            // out. The outset is stored beside them so that a test against the outline can still
            // account for the stroke.
            mark.bbox = content::grown_by(shown->ink_box, outset);
            mark.outline = shown->outline;
            mark.frame = shown->ink_frame;
            mark.outset = outset;
            mark.message = message;
            marks_.push_back(std::move(mark));
        }
        // The advance is applied once, after the marks are made, and only to the text matrix. The
        // line matrix keeps the start of the line, from which Td and T* measure their moves.
        s_.text.text_matrix =
            content::matrix_concat(content::advance_translation(s_.text, laid->advance), s_.text.text_matrix);
        // Doubt about where this show ended carries over to the next one, where a shown glyph with
        // non-zero slack is refused.
        s_.text.position_slack = laid->position_slack;
        return {};
    }

    // Looks the name up in this stream's resources and either marks an image or traces a form.
    // Each failed step gives the same unresolved error, since an object that cannot be classified
    // could paint anything.
    GeomResult place_xobject(std::span<const PdfObject> o, std::size_t index) {
        auto name = name_operand(o, "Do");
        if (!name) return fail(name.error());
        const auto unresolved = [&] { return fail(GeomError::make(Kind::XObjectUnresolved, *name)); };
        const PdfObject* xobjects_entry = resources_.find("XObject");
        if (xobjects_entry == nullptr) return unresolved();
        const auto xobjects = resolve_dictionary(doc_, *xobjects_entry);
        if (!xobjects) return unresolved();
        const PdfObject* value = xobjects->find(*name);
        if (value == nullptr) return unresolved();
        // The entry must be an indirect reference: the object id identifies the image in its mark
        // and is what the form walk compares to detect recursion.
        const auto id = value->as_reference();
        if (!id) return unresolved();
        const auto object = saprel::lookup_object(doc_, *id);
        if (!object) return unresolved();
        const saprel::Stream* stream = (*object)->as_stream();
        if (stream == nullptr) return unresolved();
        const auto subtype = saprel::dict_get_name(doc_, stream->dict, "Subtype");
        if (subtype == "Image") {
            GeomMark mark;
            mark.kind = MarkKind::ImageMark;
            mark.mark_class = MarkClass::PlacedImage;
            mark.image = *id;
            mark.placement = s_.ctm;
            // An image fills the unit square, so the CTM alone gives its place. A CTM of [200 0 0
            // 100 50 60] yields the box from (50,60) to (250,160).
            mark.bbox = content::transform_rect(s_.ctm, Rect{0, 0, 1, 1});
            mark.message = fmt::format("{}: Do /{} @op {}", label_, *name, index);
            // An image used as a stencil is painted with the fill colour, so a pattern there gets
            // its own mark. It is added for any image, without asking whether this one is a
            // stencil.
            if (s_.fill_pattern) add_pattern_mark(s_.fill_pattern, mark.bbox);
            marks_.push_back(std::move(mark));
            return {};
        }
        // The form starts from the current CTM, line width and miter limit. Its marks go straight
        // into the same list.
        if (subtype == "Form")
            return trace_form_xobject(walk_, *id, s_.ctm, depth_, resources_, fmt::format("form /{}", *name),
                                      marks_, StrokeStart{s_.line_width, s_.miter_limit});
        return unresolved();
    }

    // An inline image is drawn into the unit square under the CTM. Only one whose written form every reader
    // ends where its data ends is read past; the strict second reading confirms that end on its own.
    GeomResult place_inline_image(const saprel::ContentOperation& op, std::size_t index) {
        // The check comes before the mark: if the end of the data is in doubt, the operators read
        // after it are in doubt as well.
        if (!saprel::check_inline_image(op)) return fail(GeomError::make(Kind::InlineImage));
        GeomMark mark;
        mark.mark_class = MarkClass::InlineImage;
        mark.bbox = content::transform_rect(s_.ctm, Rect{0, 0, 1, 1});
        mark.message = fmt::format("{}: BI @op {}", label_, index);
        if (s_.fill_pattern) add_pattern_mark(s_.fill_pattern, mark.bbox);
        marks_.push_back(std::move(mark));
        return {};
    }

    // Applies the entries of a graphics-state dictionary that affect geometry: line width, miter
    // limit, font and soft mask. A dictionary that cannot be found is an error, because it might
    // have changed any of these.
    GeomResult graphics_state(std::span<const PdfObject> o) {
        auto name = name_operand(o, "gs");
        if (!name) return fail(name.error());
        const PdfObject* states_entry = resources_.find("ExtGState");
        const auto states = states_entry ? resolve_dictionary(doc_, *states_entry) : std::nullopt;
        if (!states)
            return malformed(
                fmt::format("gs /{}: /ExtGState resources missing or unresolvable — cannot prove it "
                            "doesn't hide an /SMask/G form",
                            *name));
        const PdfObject* entry = states->find(*name);
        if (entry == nullptr) return malformed(fmt::format("gs /{}: not found in /ExtGState", *name));
        const auto dict = resolve_dictionary(doc_, *entry);
        if (!dict)
            return malformed(fmt::format("gs /{}: ExtGState entry is not a resolvable dictionary", *name));
        for (const std::string_view key : {"LW", "ML"}) {
            const PdfObject* v = dict->find(key);
            if (v == nullptr) continue;
            const auto resolved = resolve_object(doc_, *v);
            if (!resolved) continue;
            std::optional<double> number;
            // Both number types are accepted; the finiteness test is needed only for a real, as an
            // integer is always finite.
            if (const auto i = resolved->as_integer()) number = static_cast<double>(*i);
            if (const auto r = resolved->as_real()) {
                if (!std::isfinite(*r))
                    return malformed(fmt::format("gs /{}: /{} is not finite", *name, key));
                number = static_cast<double>(*r);
            }
            if (!number) continue;
            (key == "LW" ? s_.line_width : s_.miter_limit) = *number;
        }
        // The font takes effect before the soft mask is looked at, so a bad /Font entry is
        // reported first.
        if (const PdfObject* font_entry = dict->find("Font"))
            if (auto r = select_ext_gstate_font(*name, *font_entry); !r) return r;
        // No entry leaves the mask unchanged and /None removes it; neither brings in content to
        // trace.
        const PdfObject* smask = dict->find("SMask");
        if (smask == nullptr) return {};
        const auto resolved = resolve_object(doc_, *smask);
        if (!resolved) return malformed(fmt::format("gs /{}: /SMask could not be resolved", *name));
        if (resolved->as_name() == std::optional<std::string_view>("None")) return {};
        const saprel::Dictionary* mask = resolved->as_dictionary();
        if (mask == nullptr)
            return malformed(fmt::format(
                "gs /{}: /SMask is present but is neither /None nor a resolvable dictionary", *name));
        const PdfObject* group = mask->find("G");
        if (group == nullptr) return malformed(fmt::format("gs /{}: /SMask missing /G", *name));
        // The reference is needed for the recursion check, which compares object ids.
        const auto group_id = group->as_reference();
        if (!group_id) return malformed(fmt::format("gs /{}: /SMask /G is not an indirect reference", *name));
        // The mask group is traced as a form placed by the CTM in force at this gs, which is the
        // one PDF uses for it. Its content joins the ordinary marks even though it shapes a mask
        // and is not painted directly.
        return trace_form_xobject(walk_, *group_id, s_.ctm, depth_, resources_,
                                  fmt::format("gs /{} SMask/G", *name), marks_,
                                  StrokeStart{s_.line_width, s_.miter_limit});
    }

    // Flags a black rectangle fill standing alone between q and Q. For q 0 g 10 20 30 5 re f Q the
    // state goes 1, 2, 3, 4, and the Q sets box_fill on the mark of the f. Any other operator in
    // between resets it, and a new q restarts it at 1.
    void advance_recogniser(const saprel::ContentOperation& op, std::size_t appended) {
        const std::string_view name = op.operator_;
        if (name == "q") {
            recogniser_ = 1;
            return;
        }
        if (recogniser_ == 1 && name == "g" && !op.operands.empty()) {
            const auto v = saprel::object_as_float(op.operands[0]);
            // A small tolerance lets values that are zero but for rounding count as black: 0.0005
            // matches and 0.01 does not.
            if (v && std::abs(*v) < 0.001f) {
                recogniser_ = 2;
                return;
            }
        } else if (recogniser_ == 2 && name == "re") {
            recogniser_ = 3;
            return;
        } else if (recogniser_ == 3 && name == "f" && appended == 1) {
            // Exactly one new mark is required, so that the last index is certain to belong to
            // this fill.
            recogniser_ = 4;
            remembered_ = marks_.size() - 1;
            return;
        } else if (recogniser_ == 4 && name == "Q") {
            marks_[remembered_].box_fill = true;
        }
        // Reached by each operator that did not take the sequence one step further, including the
        // Q that has just completed it.
        recogniser_ = 0;
    }
};

} // namespace

// Builds the message from the kind and its payload; the recursion case uses the object id and the
// depth case the fixed bound. The wording of the payload is up to the place that raised the error.
std::string GeomError::text() const {
    switch (kind) {
    case Kind::ContentParse:
        return fmt::format("content stream could not be parsed ({})", payload);
    case Kind::UnmodeledOperator:
        return fmt::format("unmodeled operator '{}' — cannot prove the region is empty past it", payload);
    case Kind::FormDepth:
        return fmt::format("Form XObject nesting exceeded the depth bound ({})", FORM_DEPTH_BOUND);
    case Kind::FormCycle:
        return fmt::format("Form XObject ({}, {}) recurses into itself", cycle_id.number,
                           cycle_id.generation);
    case Kind::XObjectUnresolved:
        return fmt::format("XObject /{} could not be resolved or classified", payload);
    case Kind::InlineImage:
        return "inline image (BI/ID/EI) whose end readers may find at different bytes — cannot trust "
               "stream re-sync past it";
    case Kind::PatternNotInterpreted:
        return fmt::format("tiling/shading pattern via '{}' is not interpreted", payload);
    case Kind::Type3Font:
        return fmt::format("Type3 font /{} glyphs are not measured, not verified", payload);
    case Kind::MalformedGeometry:
        return fmt::format("malformed geometry ({})", payload);
    case Kind::SafetyBound:
        return fmt::format("content exceeded a safety bound ({})", payload);
    case Kind::FontResources:
        return fmt::format(
            "{}: font /Resources could not be resolved — widths and CID detection are unproven", payload);
    }
    // Reached only if kind holds a value outside the cases above.
    return "malformed geometry (unknown error)";
}

// Returns a copy of the object the reference leads to, or nothing if it cannot be resolved, so the
// result does not depend on the lifetime of the document's own object.
std::optional<PdfObject> resolve_object(const saprel::PdfDocument& doc, const PdfObject& object) {
    const PdfObject* resolved = saprel::resolve_reference(doc, object);
    return resolved != nullptr ? std::optional<PdfObject>(*resolved) : std::nullopt;
}

// Returns a copy, which lets trace_form_xobject move it into the resources it owns. Nothing is
// returned when the object does not lead to a dictionary.
std::optional<saprel::Dictionary> resolve_dictionary(const saprel::PdfDocument& doc,
                                                     const PdfObject& object) {
    const saprel::Dictionary* dict = saprel::dict_get_dictionary(doc, object);
    return dict != nullptr ? std::optional<saprel::Dictionary>(*dict) : std::nullopt;
}

std::optional<saprel::Array> resolve_array(const saprel::PdfDocument& doc, const PdfObject& object) {
    const saprel::Array* array = saprel::dict_get_array(doc, object);
    return array != nullptr ? std::optional<saprel::Array>(*array) : std::nullopt;
}

// Reads one operand as a finite number. An index past the end and an operand of another type give
// the same error, so callers need not check the count: index 2 with two operands is reported as
// missing.
std::expected<double, GeomError> operand_number(std::span<const PdfObject> operands, std::size_t index,
                                                std::string_view op) {
    const auto missing = [&] {
        return std::unexpected(
            GeomError::malformed(fmt::format("{}: missing/non-numeric operand {}", op, index)));
    };
    if (index >= operands.size()) return missing();
    const PdfObject& o = operands[index];
    if (!o.as_integer() && !o.as_real()) return missing();
    const auto f = saprel::object_as_float(o);
    if (!f) return missing();
    if (!std::isfinite(*f))
        return std::unexpected(GeomError::malformed(fmt::format("{}: operand {} is not finite", op, index)));
    return static_cast<double>(*f);
}

// Reads the first operand only and returns an owned string, so the name stays valid independently
// of the operation.
std::expected<std::string, GeomError> name_operand(std::span<const PdfObject> operands, std::string_view op) {
    if (operands.empty() || !operands[0].as_name())
        return std::unexpected(GeomError::malformed(fmt::format("{}: missing/invalid name operand", op)));
    return std::string(*operands[0].as_name());
}

// An empty label leaves the parser's message without a prefix.
std::expected<saprel::PdfContent, GeomError> lex_for_trace(std::span<const std::uint8_t> bytes,
                                                           std::string_view label) {
    auto parsed = saprel::lex_content_stream(bytes);
    if (!parsed) {
        const std::string text = parsed.error().message();
        return std::unexpected(
            GeomError::make(Kind::ContentParse, label.empty() ? text : fmt::format("{}: {}", label, text)));
    }
    // The explicit move is needed because the content sits inside the expected object, and
    // returning *parsed alone would copy it.
    return std::move(*parsed);
}

// Accepts a trace only if a second, stricter scan of the same bytes finds the same operators in
// the same order. The operations passed in must have been lexed from these bytes.
GeomResult trace_with_reading_check(std::span<const std::uint8_t> bytes,
                                    std::span<const saprel::ContentOperation> operations,
                                    std::string_view label, const std::function<GeomResult()>& trace) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto scanned = engine::scan_content_tokens(text);
    const std::string prefix = label.empty() ? std::string() : fmt::format("{}: ", label);
    if (!scanned) {
        // The trace still runs when the scan fails, so that its own, more specific error is
        // reported if it has one. A trace that succeeds is turned into a failure all the same, and
        // the marks it added remain.
        if (auto r = trace(); !r) return r;
        return fail(GeomError::make(Kind::ContentParse,
                                    prefix + "a strict second reading does not accept the content, so which "
                                             "operators renderers run cannot be proven"));
    }
    const std::vector<std::string>& tokens = scanned->tokens;
    // Compares up to the shorter list, so at ends on the first difference. With tokens q, re, f
    // and operations q, re, f, Q it stops at 3, and the unequal lengths make that a mismatch.
    const std::size_t common = std::min(tokens.size(), operations.size());
    std::size_t at = 0;
    while (at < common && tokens[at] == operations[at].operator_)
        ++at;
    // Only two lists that agree over their full length let the trace run as the final answer.
    if (at == tokens.size() && at == operations.size()) return trace();
    // If the scan met an operator the table does not know, naming it says more than the general
    // mismatch message.
    if (at < tokens.size() &&
        strict_lex::operator_info(tokens[at]).kind == strict_lex::OperatorClass::Unrecognised)
        return fail(GeomError::make(Kind::UnmodeledOperator, tokens[at]));
    return fail(
        GeomError::make(Kind::ContentParse,
                        prefix + fmt::format("operation {} reads differently in a strict second reading, so "
                                             "which operators renderers run cannot be proven",
                                             at)));
}

// Entry point for a stream that is already lexed. Marks are appended to what the caller passes in,
// and those made before an error are not removed.
GeomResult trace_content_marks(GeomWalk& walk, std::span<const saprel::ContentOperation> operations,
                               const saprel::Dictionary& resources, const detect::FontMap& fonts,
                               const content::Matrix& ctm, unsigned depth, std::string_view label,
                               std::vector<GeomMark>& marks, StrokeStart stroke) {
    // This must come before the Tracer is built, since its constructor dereferences the document.
    if (walk.document == nullptr) return malformed("no document to trace against");
    Tracer tracer(walk, resources, fonts, depth, label, marks);
    return tracer.run(operations, ctm, stroke);
}

GeomResult trace_form_xobject(GeomWalk& walk, saprel::ObjectId id, const content::Matrix& ctm, unsigned depth,
                              const saprel::Dictionary& resources, std::string_view label,
                              std::vector<GeomMark>& marks, StrokeStart stroke) {
    const saprel::PdfDocument& doc = *walk.document;
    // The content runs at depth + 1, so a form placed at one below the bound is still traced,
    // while a form inside it is refused.
    if (depth >= FORM_DEPTH_BOUND) return fail(GeomError::make(Kind::FormDepth));
    // The stack holds only forms that are open now. The same form may be placed twice in a row; it
    // is refused only when it is reached from within itself.
    if (std::find(walk.form_stack.begin(), walk.form_stack.end(), id) != walk.form_stack.end())
        return fail(GeomError::cycle(id));
    const auto object = saprel::lookup_object(doc, id);
    if (!object || (*object)->as_stream() == nullptr)
        return fail(GeomError::make(Kind::XObjectUnresolved, std::string(label)));
    const saprel::Stream& stream = *(*object)->as_stream();
    if (!content::is_form_xobject(doc, stream.dict))
        return fail(GeomError::make(Kind::XObjectUnresolved,
                                    fmt::format("{}: target stream's /Subtype is not /Form", label)));
    const auto matrix = content::form_matrix(doc, stream.dict);
    if (!matrix) return malformed(fmt::format("{}: malformed /Matrix", label));
    // The form's own matrix applies first and the placement second, in the same order as cm.
    const Matrix form_ctm = content::matrix_concat(*matrix, ctm);

    saprel::Dictionary form_resources;
    // A form's own resources replace the caller's completely; the two are not merged. Only a form
    // without the entry falls back on the resources of the stream that draws it.
    if (const PdfObject* own = stream.dict.find("Resources")) {
        auto resolved = resolve_dictionary(doc, *own);
        if (!resolved) return fail(GeomError::make(Kind::FontResources, std::string(label)));
        form_resources = std::move(*resolved);
    } else {
        form_resources = resources;
    }
    const detect::LoadedFonts fonts = detect::load_resource_fonts(doc, form_resources);
    // A font dictionary that cannot be resolved fails the form even if it never shows text.
    if (fonts.unresolved) return fail(GeomError::make(Kind::FontResources, std::string(label)));

    const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, stream, kFormDecodeLimit);
    // Partly decoded data is refused because operators in the lost part would go unnoticed.
    if (decoded.status != saprel::DecodeStatus::Complete)
        return fail(GeomError::make(
            Kind::ContentParse, fmt::format("{}: {}", label, inflate::decode_status_text(decoded.status))));
    // A view into decoded, which therefore has to stay alive until the trace is finished.
    const std::span<const std::uint8_t> bytes(decoded.bytes.data(), decoded.bytes.size());
    auto parsed = lex_for_trace(bytes, label);
    if (!parsed) return fail(parsed.error());

    // Pushed only after the checks that can return early, and popped below whether the trace
    // succeeds or fails, so the stack always matches the forms still open.
    walk.form_stack.push_back(id);
    GeomResult result = trace_with_reading_check(bytes, parsed->operations, label, [&] {
        return trace_content_marks(walk, parsed->operations, form_resources, fonts.fonts, form_ctm, depth + 1,
                                   label, marks, stroke);
    });
    walk.form_stack.pop_back();
    return result;
}

} // namespace redaction_core::inspect
