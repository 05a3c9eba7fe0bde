/*
 * Turns one page into a list of marks by tracing its content stream and then the appearances and
 * field data of its annotations, appending everything to one vector. verify_page_content drives
 * this: page content comes first, then the /Annots entries in array order. An appearance that can
 * be interpreted contributes the tracer's marks, and most that cannot are covered by a coarse mark
 * over the annotation's /Rect. Where a coarse mark is needed but no usable /Rect exists, the page
 * ends in an error, so a finding is not silently lost. Fonts must load and streams must decode
 * completely before their operations are traced.
 */
#include "redaction_core/inspect/page_geometry.hpp"

#include "redaction_core/content/form_dict.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/analysis/annotations.hpp"
#include "redaction_core/inflate/decode_status_text.hpp"

#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace redaction_core::inspect {

namespace {

using content::Matrix;
using content::Rect;
using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfObject;
using Scope = std::optional<Rect>;
using Kind = GeomError::Kind;

std::unexpected<GeomError> malformed(std::string text) {
    return std::unexpected(GeomError::malformed(std::move(text)));
}

std::span<const std::uint8_t> view(const saprel::Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}

GeomMark finding(const Rect& scope, MarkClass mark_class, std::string message) {
    GeomMark mark;
    mark.bbox = scope;
    mark.mark_class = mark_class;
    mark.message = std::move(message);
    return mark;
}

// A finding over the scope, or the page's failure without one.
GeomResult coarse(const Scope& scope, std::vector<GeomMark>& marks, MarkClass mark_class,
                  std::string_view found, std::string_view failure) {
    // Returning success without a box would drop the finding. The error instead travels up to
    // verify_page_content, which returns it in place of the marks gathered so far.
    if (!scope) return malformed(std::string(failure));
    marks.push_back(finding(*scope, mark_class, std::string(found)));
    return {};
}

// The annotation drawn with its /Rect carried by `turn`: `rect` is the /Rect, and coarse findings cover
// where the turn puts it.
GeomResult trace_annotation_at(const saprel::PdfDocument& doc, const Dictionary& annot, bool need,
                               std::vector<GeomMark>& marks, const Scope& rect, const Matrix& turn) {
    // An empty /Rect stays empty after the turn, so the coarse calls below need to test only this
    // one value.
    const Scope scope = rect ? Scope(content::transform_rect(turn, *rect)) : std::nullopt;
    const PdfObject* ap = annot.find("AP");
    const bool field = engine::is_widget_or_field(doc, annot);
    // With `need` set, a field counts as carrying a value without a search for /V or /DV, because
    // viewers are then asked to build appearances from the field data.
    const bool value_present = field && (need || engine::field_has_inherited_value(doc, annot));

    // Without an /AP the two findings exclude each other: a value is reported first, and the /MK
    // or /Opt drawing only for a field without one. An annotation that is not a field adds nothing
    // here and goes on to the text check at the end.
    if (ap == nullptr) {
        if (value_present) {
            if (auto r = coarse(
                    scope, marks, MarkClass::FieldValue,
                    "field value present; Rect-based check only (no /AP to interpret)",
                    "field carries a /V or /DV value, has no /AP to interpret, and has no usable /Rect "
                    "to scope a coarse fallback to");
                !r)
                return r;
        } else if (field && engine::widget_drawn_without_appearance(doc, annot)) {
            if (auto r = coarse(scope, marks, MarkClass::AnnotationFallback,
                                "widget has no /AP, and readers draw its /MK caption or colours or its /Opt "
                                "options; Rect-based check only",
                                "widget has no /AP, readers draw its /MK caption or colours or its /Opt "
                                "options, and it has no usable /Rect to scope a coarse fallback to");
                !r)
                return r;
        }
    } else {
        const auto ap_dict = resolve_dictionary(doc, *ap);
        if (!ap_dict) {
            if (auto r = coarse(
                    scope, marks, MarkClass::AnnotationFallback, "annotation /AP is present but malformed",
                    "annotation /AP is present but malformed, and the annotation has no usable /Rect "
                    "to scope a coarse fallback to");
                !r)
                return r;
        } else {
            bool any = false;
            // Rollover and down appearances are traced as well as the normal one, since their
            // content is stored in the file even when it is not on display. `visited` starts empty
            // for each key, so a state dictionary shared by /N and /D is not mistaken for a cycle.
            for (const std::string_view key : {"N", "R", "D"}) {
                const PdfObject* entry = ap_dict->find(key);
                if (entry == nullptr) continue;
                any = true;
                std::vector<ObjectId> visited;
                // Passes the unturned `rect` together with `turn`. The callee applies the turn
                // itself, so handing it `scope` would turn the box twice.
                if (auto r = trace_appearance_entry(doc, *entry, rect, marks, visited, 0, turn); !r) return r;
            }
            if (!any) {
                if (auto r =
                        coarse(scope, marks, MarkClass::AnnotationFallback,
                               "annotation /AP dictionary is present but has none of /N, /R, /D",
                               "annotation /AP dictionary is present but has none of /N, /R, /D, and the "
                               "annotation has no usable /Rect to scope a coarse fallback to");
                    !r)
                    return r;
            }
        }
        // Also reached after a malformed or empty /AP, so one field can produce an
        // AnnotationFallback mark and a FieldValue mark over the same box.
        if (value_present) {
            if (auto r = coarse(
                    scope, marks, MarkClass::FieldValue,
                    "field carries a /V or /DV value alongside a baked /AP appearance stream — the "
                    "appearance's rendered geometry does not, by itself, prove the value is not "
                    "recoverable: the value stays in the file, drawn or not",
                    "field carries a /V or /DV value alongside a baked /AP, and has no usable /Rect to "
                    "scope a coarse fallback to");
                !r)
                return r;
        }
    }

    // Checked whatever the /AP branches found, because these entries hold text that tracing an
    // appearance does not read.
    if (engine::annotation_carries_text(doc, annot))
        return coarse(
            scope, marks, MarkClass::AnnotationFallback,
            "annotation carries a non-appearance recoverable payload (/Contents, /RC or /FS) this verifier "
            "cannot content-inspect",
            "annotation carries a non-appearance recoverable payload (/Contents, /RC or /FS) and has no "
            "usable /Rect to scope a coarse fallback to");
    return {};
}

// Viewers that honour NoRotate draw such an annotation on a turned page turned about its /Rect's corner,
// others at its /Rect: both places are traced.
GeomResult trace_annotation(const saprel::PdfDocument& doc, ObjectId page, const Dictionary& annot, bool need,
                            std::vector<GeomMark>& marks) {
    const Scope rect = annotation_scope(doc, annot);
    if (auto r = trace_annotation_at(doc, annot, need, marks, rect, Matrix::identity()); !r) return r;
    // The turn is computed about a corner of the /Rect, so without one the identity stands in and
    // the second pass is skipped.
    const Matrix turn = rect ? engine::no_rotate_turn(doc, page, annot, *rect) : Matrix::identity();
    // An identity turn would draw the annotation in the same place again and only duplicate its
    // marks. Any other turn repeats the full set, field value and text findings included, at the
    // turned box.
    if (turn == Matrix::identity()) return {};
    return trace_annotation_at(doc, annot, need, marks, rect, turn);
}

} // namespace

// Gives the /Rect as an ordered box, or nothing if it is missing, is not an array of four, or has
// an element that is not a finite number. No partly filled box is ever returned, and callers treat
// nothing as "no usable /Rect".
Scope annotation_scope(const saprel::PdfDocument& doc, const Dictionary& annot) {
    const PdfObject* rect = annot.find("Rect");
    if (rect == nullptr) return std::nullopt;
    const auto array = resolve_array(doc, *rect);
    if (!array || array->size() != 4) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto element = resolve_object(doc, (*array)[i]);
        if (!element) return std::nullopt;
        if (const auto n = element->as_integer()) {
            // Integers are tried before reals, and reals must be finite: a NaN would make the min
            // and max below depend on argument order.
            v[i] = static_cast<double>(*n);
        } else if (const auto r = element->as_real(); r && std::isfinite(*r)) {
            v[i] = static_cast<double>(*r);
        } else {
            return std::nullopt;
        }
    }
    // The corners may be stored in any order. For example, [200 700 100 650] becomes x0 100, y0
    // 650, x1 200, y1 700, so width and height are not negative.
    return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// Flattens the page's resources into one dictionary holding just the categories listed below. The
// page's own dictionary is read first and then the levels in the order given, and the first
// definition of a name wins. If the own /Font has F1 and a level has F1 and F2, the result takes
// F1 from the own dictionary and F2 from the level.
Dictionary page_resource_dicts(const saprel::PdfDocument& doc, ObjectId page) {
    std::vector<Dictionary> sources;
    if (const auto resources = saprel::page_resources(doc, page)) {
        if (resources->own) sources.push_back(*resources->own);
        for (const saprel::ResourceLevel& level : resources->levels) {
            if (level.dict) sources.push_back(*level.dict);
        }
    }
    Dictionary merged;
    for (const std::string_view key : {"Font", "XObject", "ExtGState"}) {
        Dictionary out;
        for (const Dictionary& source : sources) {
            const PdfObject* entry = source.find(key);
            if (entry == nullptr) continue;
            const auto dict = resolve_dictionary(doc, *entry);
            if (!dict) continue;
            for (const auto& [name, value] : dict->entries())
                if (!out.contains(name)) out.set(name, value);
        }
        // Set even when no source had the category, so each key is present with a dictionary,
        // possibly an empty one.
        merged.set(std::string(key), PdfObject(std::move(out)));
    }
    return merged;
}

// Follows one /AP entry to its streams, recursing through state dictionaries, and traces each
// state rather than just the selected one. `scope` is the /Rect before the turn. A stream that
// cannot be interpreted becomes a coarse mark if there is a scope, while excessive depth and
// cycles are errors even with one.
GeomResult trace_appearance_entry(const saprel::PdfDocument& doc, const PdfObject& value, const Scope& scope,
                                  std::vector<GeomMark>& marks, std::vector<ObjectId>& visited,
                                  unsigned depth, const Matrix& turn) {
    // Used for coarse marks only, and set exactly when `scope` is, which is what makes the
    // dereference after the `!scope` test valid.
    const Scope drawn = scope ? Scope(content::transform_rect(turn, *scope)) : std::nullopt;
    if (depth > kAppearanceDepthBound) return std::unexpected(GeomError::make(Kind::FormDepth));
    const auto id = value.as_reference();
    // `visited` holds the state dictionaries open on the current path, not all those seen. If
    // dictionary 5 has a state that refers to 5, the second arrival finds it here and fails, while
    // two sibling states sharing one object pass.
    if (id && std::find(visited.begin(), visited.end(), *id) != visited.end())
        return std::unexpected(GeomError::cycle(*id));
    const PdfObject* target = &value;
    if (id) {
        const auto looked = saprel::lookup_object(doc, *id);
        // A failed lookup leaves a null target, which skips both branches and ends in the coarse
        // finding at the bottom.
        target = looked ? *looked : nullptr;
    }
    if (target != nullptr && target->as_stream() != nullptr) {
        // The marks come back in a vector of their own, so a trace that fails midway leaves none
        // of its marks beside the coarse one.
        auto traced = trace_appearance_stream(doc, value, id, scope, turn);
        if (traced) {
            for (GeomMark& mark : *traced)
                marks.push_back(std::move(mark));
            return {};
        }
        if (!scope)
            return malformed(
                fmt::format("annotation appearance stream could not be interpreted ({}) and has no "
                            "usable /Rect to scope a coarse fallback to",
                            traced.error().text()));
        marks.push_back(
            finding(*drawn, MarkClass::AnnotationFallback,
                    fmt::format("annotation appearance stream could not be safely interpreted ({}); "
                                "Rect-based coarse fallback",
                                traced.error().text())));
        return {};
    }
    if (target != nullptr && target->as_dictionary() != nullptr) {
        // Iterating over a copy means the loop does not rely on the document's pointer staying
        // valid through the lookups made in the recursion.
        const Dictionary states = *target->as_dictionary();
        if (states.empty())
            return coarse(
                drawn, marks, MarkClass::AnnotationFallback,
                "annotation appearance state dictionary is empty (no sub-states)",
                "annotation appearance state dictionary is empty and the annotation has no usable /Rect to "
                "scope a coarse fallback to");
        if (id) visited.push_back(*id);
        GeomResult result;
        for (const auto& entry : states.entries()) {
            result = trace_appearance_entry(doc, entry.second, scope, marks, visited, depth + 1, turn);
            // Breaks instead of returning so that the pop below still runs and `visited` matches
            // the path again.
            if (!result) break;
        }
        if (id) visited.pop_back();
        return result;
    }
    return coarse(
        drawn, marks, MarkClass::AnnotationFallback,
        "/AP entry could not be resolved to a stream or state dictionary (dangling reference or malformed "
        "entry)",
        "/AP entry could not be resolved and annotation has no usable /Rect to scope a coarse fallback to");
}

// Traces one appearance stream as a viewer would draw it: its /BBox, carried by /Matrix, is fitted
// to the /Rect, then turned. Any failure is returned without marks, and trace_appearance_entry
// decides whether a coarse mark can replace it.
std::expected<std::vector<GeomMark>, GeomError> trace_appearance_stream(const saprel::PdfDocument& doc,
                                                                        const PdfObject& value,
                                                                        std::optional<ObjectId> id,
                                                                        const Scope& scope, const Matrix& turn) {
    if (!scope) return malformed("annotation has an /AP but no usable /Rect");
    const PdfObject* target = &value;
    if (const auto ref = value.as_reference()) {
        const auto looked = saprel::lookup_object(doc, *ref);
        if (!looked) return malformed("/AP entry could not be resolved");
        target = *looked;
    }
    const saprel::Stream* stream = target->as_stream();
    if (stream == nullptr) return malformed("/AP entry is not a stream");
    const auto bbox = content::form_bbox(doc, stream->dict);
    if (!bbox) return malformed("appearance stream missing/malformed /BBox");
    const auto matrix = content::form_matrix(doc, stream->dict);
    if (!matrix) return malformed("appearance stream malformed /Matrix");
    const Rect box = content::transform_rect(*matrix, *bbox);
    const double width = box.x1 - box.x0;
    const double height = box.y1 - box.y0;
    // Both sizes are divisors below. The negated comparison also rejects NaN, which `< 1e-9` would
    // let through.
    if (!(std::abs(width) >= 1e-9) || !(std::abs(height) >= 1e-9))
        return malformed("appearance BBox is degenerate (zero width/height after /Matrix)");
    const double sx = (scope->x1 - scope->x0) / width;
    const double sy = (scope->y1 - scope->y0) / height;
    // Scales and shifts the transformed box onto the /Rect. With a box of 0 0 100 20 and a /Rect
    // of 50 700 250 740, sx and sy are both 2 and the offsets are 50 and 700, so point (10, 5)
    // lands on (70, 710).
    const Matrix fit{sx, 0, 0, sy, scope->x0 - box.x0 * sx, scope->y0 - box.y0 * sy};
    // The order matters: the fit was computed from the box after /Matrix, so it must follow
    // /Matrix, and the turn acts on the fitted result in page space.
    const Matrix ctm = content::matrix_concat(content::matrix_concat(*matrix, fit), turn);

    Dictionary resources;
    // A missing or unresolvable /Resources leaves the dictionary empty; the page's resources are
    // not used in its place.
    if (const PdfObject* entry = stream->dict.find("Resources")) {
        if (auto dict = resolve_dictionary(doc, *entry)) resources = std::move(*dict);
    }
    const detect::LoadedFonts fonts = detect::load_resource_fonts(doc, resources);
    if (fonts.unresolved)
        return std::unexpected(GeomError::make(Kind::FontResources, "annotation appearance"));
    const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kFormDecodeLimit);
    // A partial decode would trace only the start of the stream and miss whatever is drawn later,
    // so anything but Complete is an error.
    if (decoded.status != saprel::DecodeStatus::Complete)
        return std::unexpected(
            GeomError::make(Kind::ContentParse, fmt::format("annotation appearance: {}",
                                                            inflate::decode_status_text(decoded.status))));
    auto parsed = lex_for_trace(view(decoded.bytes), "");
    if (!parsed) return std::unexpected(parsed.error());

    GeomWalk walk;
    walk.document = &doc;
    // The stream is itself an open form, so its id goes on the stack before its content is walked.
    // A stream given directly has no id to record.
    if (id) walk.form_stack.push_back(*id);
    std::vector<GeomMark> marks;
    if (auto r = trace_with_reading_check(view(decoded.bytes), parsed->operations, "annotation appearance",
                                          [&] {
                                              return trace_content_marks(walk, parsed->operations, resources,
                                                                         fonts.fonts, ctm, 0,
                                                                         "annotation appearance", marks);
                                          });
        !r)
        return std::unexpected(r.error());
    return marks;
}

std::expected<std::vector<GeomMark>, GeomError>
verify_page_content(const saprel::PdfDocument& doc, ObjectId page, std::vector<ObjectId> contents) {
    const detect::LoadedFonts fonts = detect::load_page_fonts(doc, page);
    if (fonts.unresolved) return std::unexpected(GeomError::make(Kind::FontResources, "page content"));
    const Dictionary resources = page_resource_dicts(doc, page);
    const saprel::DecodedStream decoded = saprel::decode_contents_bounded(doc, contents);
    contents.clear();
    // Unlike an annotation, page content has no /Rect to fall back to, so an incomplete decode
    // fails the page.
    if (decoded.status != saprel::DecodeStatus::Complete)
        return std::unexpected(
            GeomError::make(Kind::SafetyBound, fmt::format("page content stream: {}",
                                                           inflate::decode_status_text(decoded.status))));
    auto parsed = lex_for_trace(view(decoded.bytes), "");
    if (!parsed) return std::unexpected(parsed.error());

    std::vector<GeomMark> marks;
    GeomWalk walk;
    walk.document = &doc;
    // The walk starts from the identity matrix, which keeps these marks in the same user space as
    // the annotations' /Rect boxes.
    if (auto r = trace_with_reading_check(view(decoded.bytes), parsed->operations, "page content",
                                          [&] {
                                              return trace_content_marks(walk, parsed->operations, resources,
                                                                         fonts.fonts, Matrix::identity(), 0,
                                                                         "page content", marks);
                                          });
        !r)
        return std::unexpected(r.error());

    const auto page_dict = saprel::lookup_dictionary(doc, page);
    if (!page_dict) return marks;
    const PdfObject* annots_entry = (*page_dict)->find("Annots");
    if (annots_entry == nullptr) return marks;
    const auto annots = resolve_array(doc, *annots_entry);
    // An absent or empty /Annots simply leaves the content marks as the result, but one that is
    // present and unreadable may hide annotations, so it is an error.
    if (!annots) return malformed("/Annots is present but not a resolvable array");
    if (annots->empty()) return marks;
    const bool need = engine::need_appearances(doc);
    for (const PdfObject& element : *annots) {
        const Dictionary* annot = element.as_dictionary();
        if (annot == nullptr) {
            if (const auto id = element.as_reference()) {
                if (const auto looked = saprel::lookup_dictionary(doc, *id)) annot = *looked;
            }
        }
        // One unreadable entry fails the page, as skipping it would leave an annotation out of the
        // result unnoticed.
        if (annot == nullptr) return malformed("/Annots entry does not resolve to a dictionary");
        if (auto r = trace_annotation(doc, page, *annot, need, marks); !r) return std::unexpected(r.error());
    }
    return marks;
}

} // namespace redaction_core::inspect
