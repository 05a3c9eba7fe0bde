#pragma once
// Geometric tracing of content for the proof that redaction regions are empty: an interpreter of its own
// (it shares only the operator table, the operand rules and the glyph layout with the rest of the
// program) that turns every glyph shown, path painted and image placed into a mark with a conservative
// page-space box, and that stops with an error at anything it cannot model exactly (an unknown operator,
// a shading, an inline image whose end readers may find elsewhere, a Type 3 glyph or a font of
// unknown ink, malformed operands, an XObject it cannot classify, a bound reached). Callers treat such an
// error as "cannot verify", never as clean. What a pattern colour paints is not interpreted either: it is
// a mark over the area it fills or strokes, which no region it meets can be proven empty under.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include "saprel/content.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::inspect {

inline constexpr std::uint64_t PER_STREAM_OPERATOR_CAP = 1048576;
inline constexpr std::uint64_t DOCUMENT_OPERATOR_BUDGET = 4194304;
inline constexpr unsigned FORM_DEPTH_BOUND = 4;
inline constexpr std::uint64_t kFormDecodeLimit = 33554432; // 32 MiB

enum class MarkKind : std::uint8_t { PlainMark, ImageMark };

enum class MarkClass : std::uint8_t {
    ShownGlyph = 0,
    PlacedImage = 1,
    PaintedPath = 2,
    AnnotationFallback = 3,
    FieldValue = 4,
    InlineImage = 5,
    // What is painted where it cannot be proven (a pattern's cell inside the area it fills): it fails the
    // regions its box meets, for the reason in its message.
    Unplaced = 6,
};

// One painted thing, or one coarse annotation finding.
struct GeomMark {
    MarkKind kind = MarkKind::PlainMark;
    std::optional<saprel::ObjectId> image; // ImageMark: the image XObject
    content::Matrix placement;             // ImageMark: the CTM at its Do
    std::string message;
    content::Rect bbox;
    bool box_fill = false; // the fill of a recognised q, black g, re, f, Q sequence
    MarkClass mark_class = MarkClass::PaintedPath;
    // ShownGlyph of a Type 3 font (its box the ink its procedure paints): the font's resource name.
    std::string type3_font;
    // ShownGlyph whose font program's outline is known: the outline, which meets a region only where it
    // does itself (grown by `outset`, the stroke's reach), whatever its box meets.
    std::optional<content::PlacedOutline> outline;
    // ShownGlyph: its box's frame (ShownGlyph::ink_frame), which meets a region only where the
    // parallelogram does (grown by `outset`), whatever its hull `bbox` meets.
    std::optional<content::Matrix> frame;
    double outset = 0.0;
};

// Why a stream could not be proven.
struct GeomError {
    enum class Kind : std::uint8_t {
        ContentParse,
        UnmodeledOperator,
        FormDepth,
        FormCycle,
        XObjectUnresolved,
        InlineImage,
        PatternNotInterpreted,
        Type3Font,
        MalformedGeometry,
        SafetyBound,
        FontResources,
    };
    Kind kind = Kind::MalformedGeometry;
    std::string payload;         // text payload of the variants that carry one
    saprel::ObjectId cycle_id{}; // FormCycle

    // The display text.
    std::string text() const;

    static GeomError make(Kind kind, std::string payload = {}) {
        return GeomError{kind, std::move(payload), {}};
    }
    static GeomError malformed(std::string text) { return make(Kind::MalformedGeometry, std::move(text)); }
    static GeomError cycle(saprel::ObjectId id) { return GeomError{Kind::FormCycle, {}, id}; }
};

using GeomResult = std::expected<void, GeomError>;

// The state shared by one verification and every stream it enters.
struct GeomWalk {
    std::vector<saprel::ObjectId> form_stack; // forms being interpreted, outermost first (cycle detection)
    const saprel::PdfDocument* document = nullptr;
    std::uint64_t operator_budget = DOCUMENT_OPERATOR_BUDGET;
};

// The line width and miter limit a stream starts with: a page's defaults, or those in force where a form
// is placed (a form inherits them).
struct StrokeStart {
    double line_width = 1.0;
    double miter_limit = 10.0;
};

// Interprets the operations, appending marks. `resources` names what the operations use (/Font,
// /XObject, /ExtGState); `fonts` holds its loaded fonts; `label` names the stream in every message. On
// failure the marks appended so far stay in the list.
GeomResult trace_content_marks(GeomWalk& walk, std::span<const saprel::ContentOperation> operations,
                               const saprel::Dictionary& resources, const detect::FontMap& fonts,
                               const content::Matrix& ctm, unsigned depth, std::string_view label,
                               std::vector<GeomMark>& marks, StrokeStart stroke = {});

// The decoded content read into operations for tracing. Tracing then confirms the reading with
// check_operator_reading, because the content parser repairs some input (a d0 or d1 at the end of a stream
// reads as d and a number) that renderers read as written.
std::expected<saprel::PdfContent, GeomError> lex_for_trace(std::span<const std::uint8_t> bytes,
                                                           std::string_view label);

// Runs `trace` over operations read from `bytes`, with a second, strict reading of the same bytes that must
// give the same operators in the same order. The first operator that differs fails as unmodeled when the
// table does not know it, otherwise as a parse failure; bytes the strict reading refuses fail once the trace
// itself has nothing more specific to say.
GeomResult trace_with_reading_check(std::span<const std::uint8_t> bytes,
                                    std::span<const saprel::ContentOperation> operations,
                                    std::string_view label, const std::function<GeomResult()>& trace);

// Traces a form XObject (or soft-mask group) placed with `ctm` from a stream of depth `depth`, starting
// with the stroke state in force where it is placed.
GeomResult trace_form_xobject(GeomWalk& walk, saprel::ObjectId id, const content::Matrix& ctm, unsigned depth,
                              const saprel::Dictionary& resources, std::string_view label,
                              std::vector<GeomMark>& marks, StrokeStart stroke = {});

// A Reference followed (chains followed by the object layer); none when it does not resolve. Any other
// object is copied as it is.
std::optional<saprel::PdfObject> resolve_object(const saprel::PdfDocument& doc,
                                                const saprel::PdfObject& object);
// The dictionary (or array) the object is or refers to, as a copy.
std::optional<saprel::Dictionary> resolve_dictionary(const saprel::PdfDocument& doc,
                                                     const saprel::PdfObject& object);
std::optional<saprel::Array> resolve_array(const saprel::PdfDocument& doc, const saprel::PdfObject& object);

// An Integer or Real operand read through single precision, finite.
std::expected<double, GeomError> operand_number(std::span<const saprel::PdfObject> operands,
                                                std::size_t index, std::string_view op);
// The first operand as a Name.
std::expected<std::string, GeomError> name_operand(std::span<const saprel::PdfObject> operands,
                                                   std::string_view op);

} // namespace redaction_core::inspect
