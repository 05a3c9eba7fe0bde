/*
 * Reduces the entries that decide how a PDF operator paints (graphics states, soft masks,
 * patterns, shadings and colour spaces) to small verdicts about opacity, colour and coverage.
 * Names are looked up through the levels of a PaintResources, nearest first, and what is found is
 * then read field by field or, for mask groups and tiling cells, decoded within a byte limit and
 * walked operator by operator. Answers lean one way: content that can't be read in full, or that
 * goes beyond what a walk follows, yields no value or the verdict that promises least. The
 * functions keep no state between calls; the PaintResources members at the end hand themselves to
 * the free functions above them.
 */
#include "redaction_core/content/paint_resources.hpp"

#include "redaction_core/content/drawn_colour.hpp"

#include "redaction_core/content/pdf_function.hpp"
#include "redaction_core/content/shading_paint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "redaction_core/content/paint_operand.hpp"
#include "redaction_core/operator_table.hpp"
#include "redaction_core/strict_lex.hpp"
#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::content {

namespace {

// /LW and /ML: absent none; anything unreadable or non-finite +inf.
std::optional<double> width_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                                  std::string_view key) {
    // Presence is tested on the raw key, before any value is read, so an entry that exists but
    // can't be read falls through to infinity and is not mistaken for an absent one.
    if (!dict.contains(key)) {
        return std::nullopt;
    }
    std::optional<double> value = saprel::dict_get_number(doc, dict, key);
    if (!value || !std::isfinite(*value)) {
        return std::numeric_limits<double>::infinity();
    }
    return value;
}

// Gives three answers, so that a caller can tell "not set here" from "set to something less than
// opaque". A value of 1.0 gives kTriTrue; 0.5, NaN or an unreadable entry gives kTriFalse; no
// entry gives kTriAbsent.
std::uint8_t opaque_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                          std::string_view key) {
    if (!dict.contains(key)) {
        return kTriAbsent;
    }
    const std::optional<double> value = saprel::dict_get_number(doc, dict, key);
    return (value && *value >= 1.0) ? kTriTrue : kTriFalse;
}

// Accepts null so that the result of a lookup can be passed straight in; null and objects that
// aren't names match nothing.
bool is_name(const saprel::PdfObject* object, std::string_view name) {
    if (object == nullptr) {
        return false;
    }
    auto n = object->as_name();
    return n && *n == name;
}

// The first element of a /BM array that names one of the standard blend modes (every reader knows them
// all), or none.
std::optional<std::string_view> first_standard_blend_mode(const saprel::PdfDocument& doc,
                                                          const saprel::PdfObject& bm) {
    const saprel::Array* modes = bm.as_array();
    if (modes == nullptr) return std::nullopt;
    // Elements that don't resolve, aren't names or name an unknown mode are passed over, so [/Foo
    // /Multiply] yields Multiply.
    for (const saprel::PdfObject& element : *modes) {
        const saprel::PdfObject* resolved = saprel::resolve_reference(doc, element);
        const std::optional<std::string_view> name = resolved != nullptr ? resolved->as_name() : std::nullopt;
        if (name && blend_mode_named(*name)) return name;
    }
    return std::nullopt;
}

// The operator paints nothing: it sets state, builds or ends a path, clips, or marks content.
bool paints_nothing(std::string_view name) {
    using strict_lex::OperatorClass;
    // The operator table decides, and any class not listed below, such as one for operators the
    // table doesn't know, falls to the default and counts as painting.
    const strict_lex::OperatorInfo info = strict_lex::operator_info(name);
    switch (info.kind) {
    case OperatorClass::GraphicsState:
    case OperatorClass::Transform:
    case OperatorClass::Colour:
    case OperatorClass::PathConstruction:
    case OperatorClass::Clip:
    case OperatorClass::TextObject:
    case OperatorClass::TextState:
    case OperatorClass::TextPosition:
    case OperatorClass::MarkedContent:
    case OperatorClass::Compatibility:
        return true;
    // Path painting operators end the path and mark the page, except n, which drops the path
    // (after any pending clip) without a mark.
    case OperatorClass::PathPaint:
        return info.op == strict_lex::Operator::EndPath;
    default:
        return false;
    }
}

// The object is a stream whose content, read within kPaintlessContentLimit bytes, paints nothing.
bool content_paints_nothing(const saprel::PdfDocument& doc, const saprel::PdfObject* object) {
    const saprel::Stream* stream = object != nullptr ? object->as_stream() : nullptr;
    if (stream == nullptr) {
        return false;
    }
    const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kPaintlessContentLimit);
    // A partly decoded stream gives no verdict, because the bytes that weren't read could paint.
    if (decoded.status != saprel::DecodeStatus::Complete) {
        return false;
    }
    const auto lexed = saprel::lex_content_stream(
        std::string_view(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size()));
    // A stream with no operators passes, since all_of holds for an empty range: empty content does
    // paint nothing.
    return lexed &&
           std::all_of(lexed->operations.begin(), lexed->operations.end(),
                       [](const saprel::ContentOperation& op) { return paints_nothing(op.operator_); });
}

// A luminosity mask's backdrop (/BC, black when absent) is black: where the group paints nothing, the mask
// lets nothing through. The components are read in the number the group's colour space takes (one grey,
// three RGB, four CMYK).
bool backdrop_black(const saprel::PdfDocument& doc, const saprel::Dictionary& mask) {
    // An absent /BC means the default backdrop, which is black, while one that is present but
    // isn't an array of finite numbers can't be shown to be black and fails.
    if (!mask.contains("BC")) return true;
    const saprel::Array* bc = saprel::dict_get_array(doc, mask, "BC");
    if (bc == nullptr) return false;
    std::vector<double> c;
    for (const saprel::PdfObject& v : *bc) {
        const auto n = saprel::dict_get_number(doc, &v);
        if (!n || !std::isfinite(*n)) return false;
        // Components outside 0 to 1 are brought to the nearest end, so -0.2 counts as 0 and can't
        // offset another component in the weighted sum below.
        c.push_back(std::clamp(*n, 0.0, 1.0));
    }
    // Nearly black is accepted. An RGB backdrop of 0.1 0 0 has luminance 0.0299 and passes; 0 0.1
    // 0 has 0.0587 and does not.
    constexpr double kBlack = 0.05;
    if (c.size() == 1) return c[0] <= kBlack;
    if (c.size() == 3) return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] <= kBlack;
    if (c.size() == 4) return std::min({(1.0 - c[0]), (1.0 - c[1]), (1.0 - c[2])}) * (1.0 - c[3]) <= kBlack;
    return false;
}

// The box holding everything the group of a soft mask that lets nothing through where its group paints
// nothing (see soft_mask_lets_nothing_through) paints, in the group's outer space; none when its content
// does anything but build, paint and clip paths and set state, or cannot be read.
std::optional<Rect> soft_mask_extent(const saprel::PdfDocument& doc, const saprel::PdfObject* mask) {
    const saprel::Dictionary* dict = mask != nullptr ? mask->as_dictionary() : nullptr;
    if (dict == nullptr) return std::nullopt;
    const saprel::PdfObject* type = saprel::dict_get_resolved(doc, *dict, "S");
    // These are the same tests as in soft_mask_lets_nothing_through. Outside the box the group
    // paints nothing, so the box says something about the mask only if unpainted areas let nothing
    // through.
    if (!is_name(type, "Alpha") && !(is_name(type, "Luminosity") && backdrop_black(doc, *dict)))
        return std::nullopt;
    // A transfer function other than Identity could turn the zero of an unpainted area into some
    // other value, and the area outside the box would then show.
    if (dict->contains("TR") && !is_name(saprel::dict_get_resolved(doc, *dict, "TR"), "Identity"))
        return std::nullopt;
    const saprel::PdfObject* group = saprel::dict_get_resolved(doc, *dict, "G");
    const saprel::Stream* stream = group != nullptr ? group->as_stream() : nullptr;
    if (stream == nullptr) return std::nullopt;
    const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kPaintlessContentLimit);
    if (decoded.status != saprel::DecodeStatus::Complete) return std::nullopt;
    const auto lexed = saprel::lex_content_stream(
        std::string_view(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size()));
    if (!lexed) return std::nullopt;
    // The walk starts from the group's /Matrix, not the identity, which is what puts the points in
    // outer space. A /Matrix that is present but unreadable ends the walk, since the box would
    // land in the wrong place.
    Matrix ctm = Matrix::identity();
    if (stream->dict.contains("Matrix")) {
        const auto m = saprel::dict_get_finite_numbers(doc, stream->dict, "Matrix", 6);
        if (!m) return std::nullopt;
        ctm = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
    }
    std::vector<Matrix> saved;
    double width = 1.0;
    Rect path = Rect::empty();
    Rect painted = Rect::empty();
    const auto number = [](const saprel::ContentOperation& op, std::size_t i) {
        return operand_as_f64(op.operands, i);
    };
    // Points are transformed as they are added, with the matrix in force at that moment, because a
    // later cm must not move the part of a path already built.
    const auto add = [&](double x, double y) {
        const Point p = transform_point(ctm, x, y);
        path = rect_hull(path, Rect{p.x, p.y, p.x, p.y});
    };
    using strict_lex::OperatorClass;
    for (const saprel::ContentOperation& op : lexed->operations) {
        const strict_lex::OperatorInfo info = strict_lex::operator_info(op.operator_);
        const std::string_view name = op.operator_;
        if (name == "q") {
            saved.push_back(ctm);
        } else if (name == "Q") {
            // A Q with no matching q is ignored and the current matrix stays as it is.
            if (!saved.empty()) {
                ctm = saved.back();
                saved.pop_back();
            }
        } else if (name == "cm") {
            // PDF applies the new matrix to coordinates before the one already in force, hence the
            // operand order: the operator's matrix first, ctm second.
            ctm = matrix_concat(Matrix{number(op, 0), number(op, 1), number(op, 2), number(op, 3),
                                       number(op, 4), number(op, 5)},
                                ctm);
        } else if (name == "w") {
            width = number(op, 0);
        } else if (name == "re") {
            const double x = number(op, 0), y = number(op, 1), w = number(op, 2), h = number(op, 3);
            // All four corners are needed because the matrix may rotate or skew. A 2 by 2 square
            // at the origin turned by 45 degrees has opposite corners at (0, 0) and (0, 2.83);
            // those two alone would give a box with no width.
            add(x, y), add(x + w, y), add(x, y + h), add(x + w, y + h);
        } else if (info.kind == OperatorClass::PathConstruction) {
            // Operands are taken in pairs as points. For curves this includes the control points,
            // and a Bézier curve stays within the hull of its control points, so the box holds it
            // without solving for extremes. An operator without operands, such as h, adds nothing.
            for (std::size_t i = 0; i + 1 < op.operands.size(); i += 2)
                add(number(op, i), number(op, i + 1));
        } else if (info.kind == OperatorClass::PathPaint) {
            // The room is added for fills as well as strokes, which only widens the box. A width
            // of 2 under a uniform scale of 3 gives 2 * (3 + 0 + 0 + 3) = 12 on each side.
            if (info.op != strict_lex::Operator::EndPath && !path.is_empty()) {
                // A stroke reaches half its width beyond the path: the whole width, in either scale, is room.
                const double room = std::isfinite(width)
                                        ? std::abs(width) * (std::abs(ctm.a) + std::abs(ctm.b) +
                                                             std::abs(ctm.c) + std::abs(ctm.d))
                                        : std::numeric_limits<double>::infinity();
                painted =
                    rect_hull(painted, Rect{path.x0 - room, path.y0 - room, path.x1 + room, path.y1 + room});
            }
            // Every path painting operator, n included, ends the current path, so the next one
            // starts from an empty box.
            path = Rect::empty();
        } else if (!paints_nothing(name) || info.kind == OperatorClass::TextObject ||
                   info.kind == OperatorClass::TextState || info.kind == OperatorClass::TextPosition ||
                   name == "gs") {
            // The gs operator is refused although it paints nothing by itself, because the state
            // it names can set a line width or a further mask that this walk would not see.
            return std::nullopt; // text, images, shadings, forms or a nested state: not followed
        }
    }
    if (painted.is_empty()) return std::nullopt; // paints nothing: soft_mask_lets_nothing_through says so
    // An infinite line width or an operand that gave NaN surfaces here, and the caller gets no box
    // instead of one it can't compare against.
    if (rect_has_non_finite(painted)) return std::nullopt;
    return painted;
}

} // namespace

// Holds for a mask whose value is zero everywhere: an alpha group that paints nothing has zero
// alpha, and a luminosity group that paints nothing shows only its black backdrop. Anything but a
// dictionary, such as the name None, gives false. The conditions before the content test must stay
// in step with those in soft_mask_extent.
bool soft_mask_lets_nothing_through(const saprel::PdfDocument& doc, const saprel::PdfObject* mask) {
    const saprel::Dictionary* dict = mask != nullptr ? mask->as_dictionary() : nullptr;
    if (dict == nullptr) {
        return false;
    }
    const saprel::PdfObject* type = saprel::dict_get_resolved(doc, *dict, "S");
    if (!is_name(type, "Alpha") && !(is_name(type, "Luminosity") && backdrop_black(doc, *dict))) {
        return false;
    }
    if (dict->contains("TR") && !is_name(saprel::dict_get_resolved(doc, *dict, "TR"), "Identity")) {
        return false;
    }
    return content_paints_nothing(doc, saprel::dict_get_resolved(doc, *dict, "G"));
}

// Gives a positive answer only for a tiling pattern (type 1) that the nearest resource level
// itself defines. Shading patterns, and names that resolve only through an ancestor, give false
// whatever they contain.
bool pattern_paints_nothing(const PaintResources& resources, std::string_view name) {
    const saprel::PdfObject* pattern = find_named_resource(resources, "Pattern", name);
    const saprel::Stream* stream = pattern != nullptr ? pattern->as_stream() : nullptr;
    if (stream == nullptr || found_only_in_ancestor(resources, "Pattern", name)) {
        return false;
    }
    const std::optional<double> type =
        saprel::dict_get_number(resources.document(), stream->dict, "PatternType");
    // Comparing optionals makes a missing or unreadable /PatternType unequal to 1.0, so no
    // separate test is needed.
    return type == std::optional<double>(1.0) && content_paints_nothing(resources.document(), pattern);
}

// Gives the single device colour used by every painting operator in a tiling cell. None means that
// two colours differ, a colour is unknown, an operator isn't followed, or nothing is painted at
// all. The result says nothing about how much of the cell the colour covers.
std::optional<DeviceColour> tiling_pattern_colour(const PaintResources& resources, std::string_view name) {
    constexpr std::size_t kMaxCellSaves = 64;
    const saprel::PdfDocument& doc = resources.document();
    const saprel::PdfObject* pattern = find_named_resource(resources, "Pattern", name);
    const saprel::Stream* stream = pattern != nullptr ? pattern->as_stream() : nullptr;
    // Paint type 1 is a pattern whose cell sets its own colours. Type 2 takes its colour from the
    // operator that selects the pattern, so the cell alone couldn't answer.
    if (stream == nullptr || found_only_in_ancestor(resources, "Pattern", name) ||
        saprel::dict_get_number(doc, stream->dict, "PatternType") != std::optional<double>(1.0) ||
        saprel::dict_get_number(doc, stream->dict, "PaintType") != std::optional<double>(1.0))
        return std::nullopt;
    const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kPaintlessContentLimit);
    if (decoded.status != saprel::DecodeStatus::Complete) return std::nullopt;
    const auto lexed = saprel::lex_content_stream(
        std::string_view(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size()));
    if (!lexed) return std::nullopt;
    using strict_lex::Operator;
    using strict_lex::OperatorClass;
    // The colours set on each side (none until set: the cell's initial colour is not read here), and the one
    // colour painted so far.
    std::optional<DeviceColour> fill;
    std::optional<DeviceColour> stroke;
    std::optional<DeviceColour> painted;
    // Holds the fill and stroke colours at each open q. The colour painted so far is left out on
    // purpose: Q restores the state but doesn't remove marks already made.
    std::vector<std::pair<std::optional<DeviceColour>, std::optional<DeviceColour>>> saved;
    // Reads exactly count numeric operands, each from 0 to 1. Any failure returns none, which
    // clears that side's colour: "2 0 0 rg" does not end the walk by itself, but a later fill that
    // relies on it does.
    const auto set = [](std::span<const saprel::PdfObject> args,
                        std::size_t count) -> std::optional<DeviceColour> {
        if (args.size() != count) return std::nullopt;
        DeviceColour colour{static_cast<std::uint8_t>(count), {}};
        for (std::size_t i = 0; i < count; ++i) {
            if (!args[i].is(saprel::ObjectKind::Integer) && !args[i].is(saprel::ObjectKind::Real))
                return std::nullopt;
            const double v = operand_as_f64(args, i);
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // refused too.
            if (!(v >= 0.0 && v <= 1.0)) return std::nullopt;
            colour.values[i] = v;
        }
        return colour;
    };
    // Records a colour as painted, or returns false if it is unknown or differs from the one
    // already recorded. Filling with 1 0 0 rg and later stroking with 0 0 1 RG therefore ends the
    // walk at the stroke.
    const auto paint = [&](const std::optional<DeviceColour>& colour) {
        if (!colour) return false;
        if (painted && !(*painted == *colour)) return false;
        painted = colour;
        return true;
    };
    for (const saprel::ContentOperation& op : lexed->operations) {
        const strict_lex::OperatorInfo info = strict_lex::operator_info(op.operator_);
        const std::span<const saprel::PdfObject> args(op.operands);
        // Cases that are fully handled use continue to reach the next operator; only those that
        // break out of the switch meet the stricter test on the operator's class below it.
        switch (info.op) {
        case Operator::FillGray:
            fill = set(args, 1);
            continue;
        case Operator::FillRgb:
            fill = set(args, 3);
            continue;
        case Operator::FillCmyk:
            fill = set(args, 4);
            continue;
        case Operator::StrokeGray:
            stroke = set(args, 1);
            continue;
        case Operator::StrokeRgb:
            stroke = set(args, 3);
            continue;
        case Operator::StrokeCmyk:
            stroke = set(args, 4);
            continue;
        case Operator::Fill:
        case Operator::FillObsolete:
        case Operator::EvenOddFill:
            if (!paint(fill)) return std::nullopt;
            continue;
        case Operator::Stroke:
        case Operator::CloseStroke:
            if (!paint(stroke)) return std::nullopt;
            continue;
        case Operator::FillStroke:
        case Operator::EvenOddFillStroke:
        case Operator::CloseFillStroke:
        case Operator::CloseEvenOddFillStroke:
            // Both sides leave marks, so both colours must be known and equal to each other and to
            // anything painted before.
            if (!paint(fill) || !paint(stroke)) return std::nullopt;
            continue;
        case Operator::Save:
            // Limits how far nested q operators can grow the stack: with 64 saves open, one more
            // gives up on the pattern.
            if (saved.size() >= kMaxCellSaves) return std::nullopt;
            saved.emplace_back(fill, stroke);
            continue;
        case Operator::Restore:
            // Unlike in soft_mask_extent, an unmatched Q ends the walk with no answer.
            if (saved.empty()) return std::nullopt;
            std::tie(fill, stroke) = saved.back();
            saved.pop_back();
            continue;
        default:
            break;
        }
        // Anything else may only build paths, clip or transform.
        if (info.kind != OperatorClass::PathConstruction && info.kind != OperatorClass::Clip &&
            info.kind != OperatorClass::Transform && info.op != Operator::EndPath &&
            info.op != Operator::LineWidth)
            return std::nullopt;
    }
    return painted;
}

// A shading may be a plain dictionary or, for mesh types, a stream with its entries in the
// stream's dictionary; this gives one view of both. It serves pattern objects in the same way. The
// pointer refers into the object passed in and is valid only as long as that object is.
const saprel::Dictionary* shading_dictionary(const saprel::PdfObject* object) {
    if (object == nullptr) return nullptr;
    if (const saprel::Dictionary* dict = object->as_dictionary()) return dict;
    const saprel::Stream* stream = object->as_stream();
    return stream != nullptr ? &stream->dict : nullptr;
}

namespace {

// /Extend holds two trues.
bool extended_both_ways(const saprel::PdfDocument& doc, const saprel::Dictionary& shading) {
    const saprel::Array* extend = saprel::dict_get_array(doc, shading, "Extend");
    // An absent /Extend fails, which agrees with the PDF default of no extension at either end.
    if (extend == nullptr || extend->size() != 2) return false;
    return std::ranges::all_of(*extend, [&](const saprel::PdfObject& v) {
        const saprel::PdfObject* b = saprel::resolve_reference(doc, v);
        return b != nullptr && b->as_bool() == std::optional<bool>(true);
    });
}

// One circle of a radial shading lies inside the other: extended both ways, it paints the whole plane.
bool circles_nest(const saprel::PdfDocument& doc, const saprel::Dictionary& shading) {
    // The six numbers are x0 y0 r0 x1 y1 r1, so the radii are at positions 2 and 5.
    const auto c = saprel::dict_get_finite_numbers(doc, shading, "Coords", 6);
    if (!c) return false;
    const double r0 = (*c)[2];
    const double r1 = (*c)[5];
    if (!(r0 >= 0.0) || !(r1 >= 0.0)) return false;
    const double d = std::hypot((*c)[3] - (*c)[0], (*c)[4] - (*c)[1]);
    // The smaller circle is inside when the distance between centres plus its radius stays within
    // the larger radius. Radius 1 at (0, 0) and radius 5 at (3, 0) give 3 + 1 <= 5, which nests;
    // with the second centre at (5, 0), 6 exceeds 5 and it does not.
    return std::isfinite(d) && d + std::min(r0, r1) <= std::max(r0, r1);
}

} // namespace

// Gives a colour range only for a shading that leaves no part of the area unpainted, since a range
// says nothing about gaps. For a function-based shading (type 1) the caller vouches through
// domain_covers that its domain spans the area; the flag has no effect on the other types.
std::optional<ColourRange> shading_colours(const saprel::PdfDocument& doc, const saprel::PdfObject* shading,
                                           bool domain_covers) {
    const saprel::Dictionary* dict = shading_dictionary(shading);
    // A /BBox clips the shading, so it could leave part of the area unpainted.
    if (dict == nullptr || dict->contains("BBox")) return std::nullopt;
    const std::optional<double> type = saprel::dict_get_number(doc, *dict, "ShadingType");
    const bool function_based = type == std::optional<double>(1.0);
    const bool axial = type == std::optional<double>(2.0);
    const bool radial = type == std::optional<double>(3.0);
    // A function-based shading depends on domain_covers alone, while the others must be axial or
    // radial and extended at both ends. A missing type makes all three flags false and ends here,
    // as do the mesh types.
    if (function_based ? !domain_covers : !((axial || radial) && extended_both_ways(doc, *dict)))
        return std::nullopt;
    if (radial && !circles_nest(doc, *dict)) return std::nullopt;
    const std::shared_ptr<const ShadingModel> model = read_shading(doc, shading);
    return model ? shading_colours_everywhere(*model) : std::nullopt;
}

// Handles shading patterns (type 2) defined at the nearest level. A pattern with its own
// /ExtGState is refused, because that state could change how the colours reach the page.
std::optional<ColourRange> pattern_colours(const PaintResources& resources, std::string_view name) {
    const saprel::PdfDocument& doc = resources.document();
    const saprel::PdfObject* pattern = find_named_resource(resources, "Pattern", name);
    const saprel::Dictionary* dict = shading_dictionary(pattern);
    if (dict == nullptr || found_only_in_ancestor(resources, "Pattern", name) ||
        saprel::dict_get_number(doc, *dict, "PatternType") != std::optional<double>(2.0) ||
        dict->contains("ExtGState"))
        return std::nullopt;
    // Passing false for domain_covers means that a pattern built on a function-based shading never
    // gets a range.
    return shading_colours(doc, saprel::dict_get_resolved(doc, *dict, "Shading"), false);
}

// Searches the levels in order and returns the first value that resolves. A level whose category
// is missing or isn't a dictionary, or that lacks the name, doesn't stop the search. Null means
// that no level had it.
const saprel::PdfObject* find_named_resource(const PaintResources& resources, std::string_view category,
                                             std::string_view name) {
    const saprel::PdfDocument& doc = resources.document();
    for (const saprel::Dictionary& level : resources.resource_levels()) {
        const saprel::PdfObject* cat = saprel::dict_get_resolved(doc, level, category);
        if (cat == nullptr) {
            continue;
        }
        const saprel::Dictionary* dict = cat->as_dictionary();
        if (dict == nullptr) {
            continue;
        }
        const saprel::PdfObject* value = saprel::dict_get_resolved(doc, *dict, name);
        if (value != nullptr) {
            return value;
        }
    }
    return nullptr;
}

// Repeats the search of find_named_resource and reports where its first hit lies. A name present
// at levels 0 and 2 gives false; one present only at level 2 gives true. A name found nowhere also
// gives false, so callers must test for that separately. The two searches must keep the same rule
// for what counts as a hit.
bool found_only_in_ancestor(const PaintResources& resources, std::string_view category,
                            std::string_view name) {
    const saprel::PdfDocument& doc = resources.document();
    const std::span<const saprel::Dictionary> levels = resources.resource_levels();
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const saprel::PdfObject* cat = saprel::dict_get_resolved(doc, levels[i], category);
        const saprel::Dictionary* dict = cat != nullptr ? cat->as_dictionary() : nullptr;
        if (dict != nullptr && saprel::dict_get_resolved(doc, *dict, name) != nullptr) {
            return i > 0;
        }
    }
    return false;
}

// Builds a summary of one graphics state dictionary, or none if the name doesn't lead to a
// dictionary. Keys that are absent leave their fields at the summary's defaults or at kTriAbsent,
// so a caller can keep the value already in force.
std::optional<ExtGStateSummary> apply_ext_gstate(const PaintResources& resources, std::string_view name) {
    const saprel::PdfDocument& doc = resources.document();
    const saprel::PdfObject* found = find_named_resource(resources, "ExtGState", name);
    if (found == nullptr || found->as_dictionary() == nullptr) {
        return std::nullopt;
    }
    const saprel::Dictionary& gs = *found->as_dictionary();

    // Set only when resources were found, the dictionary has no more than the permitted number of
    // entries, and the nearest level itself lists the name. Exact alphas, blend modes and the soft
    // mask verdicts below depend on it; line width, miter limit, opacity and transfer function are
    // read without it.
    bool trusted = false;
    std::span<const saprel::Dictionary> levels = resources.resource_levels();
    if (resources.resources_found() && gs.size() <= kMaxTrustedExtGStateEntries && !levels.empty()) {
        const saprel::PdfObject* first = saprel::dict_get_resolved(doc, levels.front(), "ExtGState");
        trusted =
            first != nullptr && first->as_dictionary() != nullptr && first->as_dictionary()->contains(name);
    }

    ExtGStateSummary summary;
    summary.line_width = width_entry(doc, gs, "LW");
    summary.miter_limit = width_entry(doc, gs, "ML");
    summary.sets_font = gs.contains("Font");

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN marks an alpha that is set but not known, as distinct from one that isn't set. Every
    // ordered comparison with NaN is false, so a test such as "alpha at least 1" can't pass by
    // accident.
    for (const auto& [key, alpha] :
         {std::pair{"ca", &summary.fill_alpha}, std::pair{"CA", &summary.stroke_alpha}}) {
        if (!gs.contains(key)) continue;
        const std::optional<double> value = saprel::dict_get_number(doc, gs, key);
        *alpha = (value && std::isfinite(*value) && trusted) ? *value : nan;
    }

    if (gs.contains("BM")) {
        const saprel::PdfObject* bm = saprel::dict_get_resolved(doc, gs, "BM");
        // An array names modes in the order a reader tries them: it takes the first it knows.
        std::optional<std::string_view> mode;
        if (bm != nullptr)
            mode = bm->as_array() != nullptr ? first_standard_blend_mode(doc, *bm) : bm->as_name();
        // The exact mode is recorded only under the flag above; otherwise the field keeps its
        // default and blend_class carries the cautious answer.
        if (bm != nullptr && trusted && mode) summary.blend_mode = blend_mode_named(*mode);
        if (bm == nullptr || !trusted) {
            summary.blend_class = kBlendOther;
        } else if (is_name(bm, "Normal") || is_name(bm, "Compatible")) {
            summary.blend_class = kBlendNormal;
        } else if (mode == "Multiply") {
            summary.blend_class = kBlendMultiply;
        } else if (mode == "Darken") {
            summary.blend_class = kBlendDarken;
        } else if (mode == "Lighten" || mode == "Screen") {
            // Lighten and Screen share a class because neither gives a result darker than the
            // backdrop, channel by channel.
            summary.blend_class = kBlendLighten;
        } else {
            summary.blend_class = kBlendOther;
        }

        if (bm == nullptr) {
            summary.blend_normal = kTriFalse;
        } else if (const saprel::Array* arr = bm->as_array()) {
            // Every element must be a normal mode, not just the first one recognised, so [/Normal
            // /Multiply] gives kTriFalse. An empty array, or one of more than eight elements, is
            // also kTriFalse.
            bool all_normal = !arr->empty() && arr->size() <= 8;
            for (std::size_t i = 0; all_normal && i < arr->size(); ++i) {
                const saprel::PdfObject* element = saprel::resolve_reference(doc, (*arr)[i]);
                all_normal = element != nullptr && is_normal_blend_name(*element);
            }
            summary.blend_normal = all_normal ? kTriTrue : kTriFalse;
        } else {
            summary.blend_normal = is_normal_blend_name(*bm) ? kTriTrue : kTriFalse;
        }
    }

    // These use their own reading of the alphas, so a /ca of 1.0 still gives kTriTrue here even
    // where fill_alpha was set to NaN.
    summary.fill_opaque = opaque_entry(doc, gs, "ca");
    summary.stroke_opaque = opaque_entry(doc, gs, "CA");

    if (gs.contains("SMask")) {
        const saprel::PdfObject* mask = saprel::dict_get_resolved(doc, gs, "SMask");
        summary.soft_mask_none = is_name(mask, "None") ? kTriTrue : kTriFalse;
        // A blank mask and a mask with an extent exclude each other: soft_mask_extent returns none
        // when the group paints nothing.
        summary.soft_mask_blank = trusted && soft_mask_lets_nothing_through(doc, mask) ? kTriTrue : kTriFalse;
        if (trusted) summary.soft_mask_extent = soft_mask_extent(doc, mask);
    }

    std::uint8_t tr = kTriAbsent;
    if (gs.contains("TR")) {
        tr = is_name(saprel::dict_get_resolved(doc, gs, "TR"), "Identity") ? kTriTrue : kTriFalse;
    }
    // With both keys present, both must be harmless, whichever of them a reader honours. /TR2
    // /Default with no /TR gives kTriTrue, but the same /TR2 beside a /TR that names a function
    // gives kTriFalse. With neither key the field becomes kTriAbsent.
    if (!gs.contains("TR2")) {
        summary.transfer_identity = tr;
    } else {
        const saprel::PdfObject* tr2 = saprel::dict_get_resolved(doc, gs, "TR2");
        bool identity2 = is_name(tr2, "Default") || is_name(tr2, "Identity");
        summary.transfer_identity =
            (identity2 && (tr == kTriAbsent || tr == kTriTrue)) ? kTriTrue : kTriFalse;
    }
    return summary;
}

// Recognises the device names and their inline image abbreviations. None means that the name isn't
// built in, which differs from Other, the answer for Pattern.
std::optional<ColourSpaceClass> colour_space_class(std::string_view name) {
    if (name == "G" || name == "DeviceGray") {
        return ColourSpaceClass::Gray;
    }
    if (name == "RGB" || name == "DeviceRGB") {
        return ColourSpaceClass::Rgb;
    }
    if (name == "CMYK" || name == "DeviceCMYK") {
        return ColourSpaceClass::Cmyk;
    }
    if (name == "Pattern") {
        return ColourSpaceClass::Other;
    }
    return std::nullopt;
}

// Reduces a colour to one number, with 0 dark and 1 light. A count of values that doesn't match
// the class, or the class Other, gives none. The RGB weights add up to 1, so white gives 1 and
// pure red gives 0.299.
std::optional<double> colour_luminance(ColourSpaceClass cls, std::span<const double> values) {
    switch (cls) {
    case ColourSpaceClass::Gray:
        if (values.size() == 1) {
            return values[0];
        }
        break;
    case ColourSpaceClass::Rgb:
        if (values.size() == 3) {
            return 0.299 * values[0] + 0.587 * values[1] + 0.114 * values[2];
        }
        break;
    case ColourSpaceClass::Cmyk:
        if (values.size() == 4) {
            // The key component scales each channel before the smallest is taken: 0.2 0 0 0.5
            // gives k = 0.5, channels 0.4, 0.5 and 0.5, and a result of 0.4.
            double k = 1.0 - values[3];
            // A NaN term is skipped by the minimum.
            return std::fmin(std::fmin((1.0 - values[0]) * k, (1.0 - values[1]) * k), (1.0 - values[2]) * k);
        }
        break;
    case ColourSpaceClass::Other:
        break;
    }
    return std::nullopt;
}

// Compatible is an older name that PDF treats as the same as Normal. Arrays are not names and give
// false here; apply_ext_gstate tests their elements one by one.
bool is_normal_blend_name(const saprel::PdfObject& object) {
    auto name = object.as_name();
    return name && (*name == "Normal" || *name == "Compatible");
}

// Classifies a named colour space only when it is defined as a device name, either bare or alone
// in an array. Families with parameters, such as ICCBased, come out as Other, and so does a name
// that points to a further resource, as only one step is followed.
ColourSpaceClass default_lookup_colour_space(const PaintResources& resources, std::string_view name) {
    const saprel::PdfObject* value = find_named_resource(resources, "ColorSpace", name);
    if (value == nullptr) {
        return ColourSpaceClass::Other;
    }
    if (auto n = value->as_name()) {
        return colour_space_class(*n).value_or(ColourSpaceClass::Other);
    }
    if (const saprel::Array* arr = value->as_array(); arr != nullptr && arr->size() == 1) {
        const saprel::PdfObject* element = saprel::resolve_reference(resources.document(), arr->front());
        if (element != nullptr) {
            if (auto n = element->as_name()) {
                return colour_space_class(*n).value_or(ColourSpaceClass::Other);
            }
        }
    }
    return ColourSpaceClass::Other;
}

// Classifies an ICC space by the component count /N in its stream dictionary; the profile data
// itself is never decoded. Any other count, or a space that isn't exactly the family name and a
// profile, gives none.
std::optional<ColourSpaceClass> icc_profile_class(const saprel::PdfDocument& doc,
                                                  const saprel::PdfObject* space) {
    const saprel::Array* arr = space != nullptr ? space->as_array() : nullptr;
    if (arr == nullptr || arr->size() != 2 ||
        !is_name(saprel::resolve_reference(doc, (*arr)[0]), "ICCBased")) {
        return std::nullopt;
    }
    const saprel::PdfObject* profile = saprel::resolve_reference(doc, (*arr)[1]);
    const saprel::Stream* stream = profile != nullptr ? profile->as_stream() : nullptr;
    const std::optional<double> n =
        stream != nullptr ? saprel::dict_get_number(doc, stream->dict, "N") : std::nullopt;
    if (n == std::optional<double>(1.0)) return ColourSpaceClass::Gray;
    if (n == std::optional<double>(3.0)) return ColourSpaceClass::Rgb;
    if (n == std::optional<double>(4.0)) return ColourSpaceClass::Cmyk;
    return std::nullopt;
}

bool colour_space_marks_nothing(const PaintResources& resources, std::string_view name) {
    const saprel::PdfDocument& doc = resources.document();
    const saprel::PdfObject* value = find_named_resource(resources, "ColorSpace", name);
    const saprel::Array* arr = value != nullptr ? value->as_array() : nullptr;
    // Separation and DeviceN arrays hold the family, the colourant names, an alternate space and a
    // tint transform, so fewer than four elements can't be a complete one.
    if (arr == nullptr || arr->size() < 4) {
        return false;
    }
    const saprel::PdfObject* family = saprel::resolve_reference(doc, (*arr)[0]);
    const saprel::PdfObject* colourants = saprel::resolve_reference(doc, (*arr)[1]);
    if (is_name(family, "Separation")) {
        return is_name(colourants, "None");
    }
    const saprel::Array* names = colourants != nullptr ? colourants->as_array() : nullptr;
    // An empty list must be refused here, because the all_of below would be true for it and report
    // a space with no colourants as marking nothing.
    if (!is_name(family, "DeviceN") || names == nullptr || names->empty()) {
        return false;
    }
    return std::ranges::all_of(*names, [&](const saprel::PdfObject& n) {
        return is_name(saprel::resolve_reference(doc, n), "None");
    });
}

// A default space replaces the matching device space, so where one is declared, device colour
// operands can't be taken at face value. All levels are examined, not only the nearest.
bool default_colour_spaces_declared(const PaintResources& resources) {
    const saprel::PdfDocument& doc = resources.document();
    for (const saprel::Dictionary& level : resources.resource_levels()) {
        if (!level.contains("ColorSpace")) {
            continue;
        }
        const saprel::PdfObject* cs = saprel::dict_get_resolved(doc, level, "ColorSpace");
        // A /ColorSpace entry that can't be read as a dictionary counts as declaring one, since it
        // can't be shown not to.
        if (cs == nullptr || cs->as_dictionary() == nullptr) {
            return true;
        }
        const saprel::Dictionary& dict = *cs->as_dictionary();
        if (dict.contains("DefaultGray") || dict.contains("DefaultRGB") || dict.contains("DefaultCMYK")) {
            return true;
        }
    }
    return false;
}

// Holds when each of the page's content streams decodes completely and passes the strict lexer by
// itself. The streams are not joined first, so a token split across two of them is not pieced
// together. A page with no content streams passes.
bool default_page_content_strict(const PaintResources& resources) {
    std::optional<saprel::ObjectId> page = resources.page_id();
    if (!page) {
        return false;
    }
    const saprel::PdfDocument& doc = resources.document();
    std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, *page);
    if (ids.size() > kMaxStrictContentStreams) {
        return false;
    }
    // One budget covers the whole page: each stream may use only what the earlier ones left, so
    // splitting content over many streams doesn't raise the total.
    std::uint64_t budget = kStrictContentLimit;
    for (const saprel::ObjectId& id : ids) {
        auto object = saprel::lookup_object(doc, id);
        if (!object) {
            return false;
        }
        // A null object contributes no content and is skipped, while any other object that isn't a
        // stream fails the page.
        if ((*object)->is_null()) {
            continue;
        }
        const saprel::Stream* stream = (*object)->as_stream();
        if (stream == nullptr) {
            return false;
        }
        saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, budget);
        if (decoded.status != saprel::DecodeStatus::Complete) {
            return false;
        }
        // The subtraction is capped because the budget is unsigned: with 100 left and 120 bytes
        // decoded it becomes 0 instead of wrapping round to a huge value.
        budget -= std::min<std::uint64_t>(budget, decoded.bytes.size());
        std::string_view bytes(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size());
        if (!strict_lex::lex_content_strict(bytes)) {
            return false;
        }
    }
    return true;
}

ColourSpaceClass PaintResources::lookup_colour_space(std::string_view name) const {
    return default_lookup_colour_space(*this, name);
}

std::optional<ExtGStateSummary> PaintResources::apply_ext_gstate(std::string_view name) const {
    // The content:: qualifier is required: inside the class the member of the same name hides the
    // free function, and an unqualified call would look only at the member. The same holds for
    // default_colour_spaces_declared below.
    return content::apply_ext_gstate(*this, name);
}

bool PaintResources::default_colour_spaces_declared() const {
    return content::default_colour_spaces_declared(*this);
}

bool PaintResources::page_content_strict() const {
    return default_page_content_strict(*this);
}

} // namespace redaction_core::content
