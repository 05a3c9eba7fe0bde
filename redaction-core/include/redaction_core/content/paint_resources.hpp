#pragma once
// The resources side of paint analysis: the interface through which the paint interpreter sees a page or
// a form (named colour spaces, graphics-state parameter dictionaries, default colour spaces, the page
// group, the strictness of the page's content, forms, and the incomplete mark), the colour classes and
// luminance rules of the colour operators, and the summary of a /ExtGState dictionary.
//
// Every lookup here is forgiving: a value that cannot be found or read gives an absent or untrusted
// answer, and an unreadable number becomes the value that makes a paint cover more.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "redaction_core/content/blend.hpp"
#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/paint_record.hpp"
#include "saprel/content.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::content {

enum class ColourSpaceClass : std::uint8_t { Gray = 0, Rgb = 1, Cmyk = 2, Other = 3 };

// Tri-state bytes of ExtGStateSummary.
inline constexpr std::uint8_t kTriFalse = 0;
inline constexpr std::uint8_t kTriTrue = 1;
inline constexpr std::uint8_t kTriAbsent = 2;

// Blend classes: Normal or Compatible, Multiply, anything else (or untrusted), Darken, Lighten or Screen,
// key absent.
inline constexpr std::uint8_t kBlendNormal = 0;
inline constexpr std::uint8_t kBlendMultiply = 1;
inline constexpr std::uint8_t kBlendOther = 2;
inline constexpr std::uint8_t kBlendDarken = 3;
inline constexpr std::uint8_t kBlendLighten = 4;
inline constexpr std::uint8_t kBlendAbsent = 255;

// A /ExtGState dictionary as far as paint analysis reads it.
struct ExtGStateSummary {
    std::optional<double> line_width;            // /LW; +inf when present but unreadable
    std::optional<double> miter_limit;           // /ML; +inf when present but unreadable
    std::optional<double> fill_alpha;            // /ca; NaN when present but unreadable or untrusted
    std::optional<double> stroke_alpha;          // /CA; NaN when present but unreadable or untrusted
    std::uint8_t fill_opaque = kTriAbsent;       // /ca >= 1
    std::uint8_t stroke_opaque = kTriAbsent;     // /CA >= 1
    std::uint8_t blend_normal = kTriAbsent;      // /BM Normal or Compatible (an array: every element)
    std::uint8_t soft_mask_none = kTriAbsent;    // /SMask /None
    std::uint8_t soft_mask_blank = kTriAbsent;   // /SMask lets nothing through (see below)
    std::uint8_t transfer_identity = kTriAbsent; // /TR and /TR2 are identity
    std::uint8_t blend_class = kBlendAbsent;
    // The mode /BM selects (of an array, the first mode a reader knows); none when it is absent, names no
    // mode a reader knows, or is not trusted.
    std::optional<BlendMode> blend_mode;
    // /Font is present: the dictionary selects a font and size for the text that follows.
    bool sets_font = false;
    // A soft mask that lets something through only inside this box (in the space the dictionary is set in,
    // the group's /Matrix applied): its group paints nothing outside it over a backdrop that lets nothing
    // through. Absent when the mask is none, unknown, or not read that far.
    std::optional<Rect> soft_mask_extent;
};

class PaintResources;

// The answer of PaintResources::lookup_form_xobject.
struct FormLookup {
    enum class Kind : std::uint8_t {
        NotForm,  // not found, not a stream, or another subtype (images): nothing is painted here
        Unusable, // a form (or an XObject without /Subtype) that cannot be entered
        Form,
    };
    Kind kind = Kind::NotForm;
    // Form only:
    std::shared_ptr<const std::vector<saprel::ContentOperation>> operations;
    std::optional<Rect> bbox;                  // normalised /BBox, when it is four finite numbers
    Matrix matrix{};                           // /Matrix (identity when absent)
    std::shared_ptr<PaintResources> resources; // the form's own /Resources context; null: use the caller's
    std::optional<saprel::ObjectId> id;        // when the XObject was reached through a reference
    bool cut_at_limit = false;                 // content cut at the decode limit
    bool strict_ok = false;                    // content passed the strict lexer
    bool has_group = false;                    // the form's dictionary has /Group
    bool isolated = false;                     // that group is isolated (/I true)
};

// The context through which the paint interpreter sees a page or a form.
//
// Operations 1 to 3 and 5 have default implementations over the context's data (the resource levels, the
// document, the page id and the resources-found flag); an implementation supplies that data and the
// operations page_group_not_knockout, lookup_form_xobject and mark_paint_incomplete.
class PaintResources {
public:
    virtual ~PaintResources() = default;

    // --- data the default operations read ---
    // Resource dictionaries in search order (a page's own first, then inherited ones).
    virtual std::span<const saprel::Dictionary> resource_levels() const = 0;
    virtual const saprel::PdfDocument& document() const = 0;
    // The resources of the page were found (a known answer, even when there are none).
    virtual bool resources_found() const = 0;
    virtual std::optional<saprel::ObjectId> page_id() const = 0;

    // --- the seven operations, in order ---
    virtual ColourSpaceClass lookup_colour_space(std::string_view name) const;
    virtual std::optional<ExtGStateSummary> apply_ext_gstate(std::string_view name) const;
    virtual bool default_colour_spaces_declared() const;
    virtual bool page_group_not_knockout() const = 0;
    virtual bool page_content_strict() const;
    virtual FormLookup lookup_form_xobject(std::string_view name, bool may_parse) = 0;
    virtual void mark_paint_incomplete() = 0;
};

// Bytes of a soft mask's group or a pattern's cell that are read to tell whether it paints anything.
inline constexpr std::uint64_t kPaintlessContentLimit = 65536;

// True when the /SMask value is a soft mask dictionary that leaves zero everywhere: its group paints
// nothing (no operator of its content paints), it takes the group's alpha (/S /Alpha) or its luminosity
// over the default black backdrop (/S /Luminosity without /BC), and it has no transfer function. Whatever
// is drawn under such a mask shows nothing.
bool soft_mask_lets_nothing_through(const saprel::PdfDocument& doc, const saprel::PdfObject* mask);

// True when the named pattern (found where a renderer finds it) is a tiling pattern whose cell paints
// nothing: what it fills shows nothing.
bool pattern_paints_nothing(const PaintResources& resources, std::string_view name);

// The one device colour a coloured tiling pattern named in the resources paints in: its cell's content sets
// device colours with g, rg or k (G, RG, K) and paints paths only, every one in that colour (where the cell
// paints nothing the pattern shows what lies beneath). None for any other pattern or content, or a cell that
// paints nothing.
std::optional<DeviceColour> tiling_pattern_colour(const PaintResources& resources, std::string_view name);

// The colours a shading dictionary paints, as renderers draw them in RGB, sampled across its domain
// (kShadingSteps steps of t for an axial or radial shading, a grid of kShadingGridSteps a side over a
// function-based one's /Domain) through its functions, whatever their type. A space other than a device space
// is read by the lightness renderers draw it with: only all black or all white (within kShadingGreyTolerance)
// is known. None for a shading that does not paint every point of the plane with them: an axial or radial one
// not extended at both ends, a radial one whose circles do not nest, a function-based one unless
// `domain_covers` (its caller knows that the domain covers what it tests); or for one this does not read.
inline constexpr int kShadingSteps = 64;
inline constexpr int kShadingGridSteps = 16;
inline constexpr double kShadingGreyTolerance = 0.05;
std::optional<ColourRange> shading_colours(const saprel::PdfDocument& doc, const saprel::PdfObject* shading,
                                           bool domain_covers);

// The colours the named pattern paints, when it is a shading pattern (without graphics state of its own)
// whose axial or radial shading shading_colours reads; else none. Within kUniformShadingTolerance in
// every channel it paints as one colour.
inline constexpr double kUniformShadingTolerance = 0.02;
std::optional<ColourRange> pattern_colours(const PaintResources& resources, std::string_view name);

// The dictionary of a shading (a dictionary, or a stream's), when `object` is one.
const saprel::Dictionary* shading_dictionary(const saprel::PdfObject* object);

// Bytes of page content the strict check decodes, over all content streams of the page.
inline constexpr std::uint64_t kStrictContentLimit = 0x2000000; // 32 MiB
inline constexpr std::size_t kMaxStrictContentStreams = 4096;
// Most entries a /ExtGState dictionary may hold for its /ca and /BM to be trusted.
inline constexpr std::size_t kMaxTrustedExtGStateEntries = 16;

// The named entry of a resource category ("ExtGState", "ColorSpace", ...), searched through the levels in
// order and resolved; nullptr when no level holds a readable one.
const saprel::PdfObject* find_named_resource(const PaintResources& resources, std::string_view category,
                                             std::string_view name);

// True when the name is absent from the category of the nearest resource dictionary (the first level) but
// present in a later one. Renderers take the nearest /Resources as a whole and never merge an ancestor's
// entries into it, so they do not see such a resource, while find_named_resource does.
bool found_only_in_ancestor(const PaintResources& resources, std::string_view category,
                            std::string_view name);

// The summary of the named /ExtGState dictionary, or none when it cannot be found or is no dictionary.
std::optional<ExtGStateSummary> apply_ext_gstate(const PaintResources& resources, std::string_view name);

// G/DeviceGray, RGB/DeviceRGB, CMYK/DeviceCMYK and Pattern (Other); none for any other name.
std::optional<ColourSpaceClass> colour_space_class(std::string_view name);

// The luminance of colour components in a class: Gray with one value, Rgb with three, Cmyk with four.
std::optional<double> colour_luminance(ColourSpaceClass cls, std::span<const double> values);

// True for the names Normal and Compatible; false for other names and for anything that is no name.
bool is_normal_blend_name(const saprel::PdfObject& object);

// The default implementations of operations 1, 3 and 5, usable by implementations that override them.
ColourSpaceClass default_lookup_colour_space(const PaintResources& resources, std::string_view name);
// The device class an ICC-based colour space `space` (its array, resolved) stands in for, by its /N (1
// grey, 3 RGB, 4 CMYK); none for any other space or an unreadable /N. Only for telling a white colour
// set in such a space: the cover tests keep such spaces as Other.
std::optional<ColourSpaceClass> icc_profile_class(const saprel::PdfDocument& doc,
                                                  const saprel::PdfObject* space);
// True when the colour space named `name` in the resources is a Separation or DeviceN space whose only
// colourant is /None: readers that honour it (Acrobat, poppler) never mark with it, though MuPDF draws
// through its alternate space.
bool colour_space_marks_nothing(const PaintResources& resources, std::string_view name);
bool default_colour_spaces_declared(const PaintResources& resources);
bool default_page_content_strict(const PaintResources& resources);

} // namespace redaction_core::content
