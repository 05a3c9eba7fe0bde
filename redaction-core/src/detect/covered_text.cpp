#include "redaction_core/detect/covered_text.hpp"

#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/content/form_dict.hpp"
#include "redaction_core/content/paint_cover.hpp"
#include "redaction_core/content/paint_interpreter.hpp"
#include "redaction_core/content/shading_paint.hpp"
#include "redaction_core/detect/form_text.hpp"
#include "redaction_core/detect/glyph_covers.hpp"
#include "redaction_core/detect/haystack.hpp"
#include "redaction_core/detect/image_cover.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/page_scan.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/detect/pii_checksum.hpp"
#include "redaction_core/detect/pii_matcher.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/inspect/content_parse.hpp"
#include "redaction_core/inspect/unseen_text.hpp"

#include "engine/pipeline_threads.hpp"
#include "page_readings.hpp"

#include "base/unicode_props.hpp"
#include "base/utf.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <limits>
#include <numbers>
#include <utility>

namespace redaction_core::detect {

namespace {

using content::PaintRecord;
using content::Rect;
using saprel::PdfObject;

constexpr std::size_t kMaxMediaBoxLevels = 64;

// Width times height of the nearest /MediaBox up the /Parent chain, when that box is usable.
std::optional<double> page_area(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    const PdfObject* node = nullptr;
    auto first = saprel::lookup_object(doc, page);
    if (!first) {
        return std::nullopt;
    }
    node = *first;
    for (std::size_t level = 0; level <= kMaxMediaBoxLevels && node != nullptr; ++level) {
        const saprel::Dictionary* dict = node->as_dictionary();
        if (dict == nullptr) {
            return std::nullopt;
        }
        if (const PdfObject* box = saprel::resolve_value(doc, dict->find("MediaBox"))) {
            const saprel::Array* a = box->as_array();
            if (a == nullptr || a->size() != 4) {
                return std::nullopt;
            }
            double v[4];
            for (std::size_t i = 0; i < 4; ++i) {
                std::optional<double> n = object_as_number(doc, (*a)[i]);
                if (!n) {
                    return std::nullopt;
                }
                v[i] = *n;
            }
            const double w = std::fabs(v[2] - v[0]);
            const double h = std::fabs(v[3] - v[1]);
            const double area = w * h;
            if (!std::isfinite(w) || !std::isfinite(h) || w == 0.0 || h == 0.0 || !std::isfinite(area) ||
                !(area > 0.0)) {
                return std::nullopt;
            }
            return area;
        }
        node = saprel::resolve_value(doc, dict->find("Parent"));
    }
    return std::nullopt;
}

std::uint8_t cover_code(const PaintRecord& p, std::optional<double> area) {
    if (area) {
        const double w = p.box.x1 - p.box.x0;
        const double h = p.box.y1 - p.box.y0;
        if (w * h >= 0.25 * *area) {
            return 0;
        }
    }
    if (p.fill && p.opaque_luminance) {
        const double grey = *p.opaque_luminance;
        if (grey <= 0.35) {
            return 3;
        }
        if (grey >= 0.95) {
            return 1;
        }
    }
    return 2;
}

// The paint record of an image drawn after the text it may hide: where it paints opaquely (its whole box
// without masks, the opaque cells of its mask otherwise), its place in the drawing order and no known
// colour, so that it grades as an opaque cover (or a page-sized one).
// `over_budget` is set when a mask went unread because the check's budget had run out.
void add_image_paint(ImageOpacityReader& reader, const PlacedImage& image, std::vector<PaintRecord>& paints,
                     bool& over_budget) {
    if (image.key.empty()) return;
    if (image.opaque || image.image == nullptr) {
        // The whole box, as placed (a turned image's box holds more than the image).
        PaintRecord record;
        record.box = image.box;
        record.operation_index = image.key.front();
        record.order_key = image.key;
        record.device_fill_luminance = 0.5;
        paints.push_back(std::move(record));
    } else if (auto record = image_cover_record(
                   reader.opacity(*image.image, image.id.has_value(), over_budget), image.ctm, image.key)) {
        paints.push_back(std::move(*record));
    }
}

// Appends a record for every image: those placed by Do in the page or its forms, those drawn inline in its
// forms, and the page's own inline images.
void image_paints(ImageOpacityReader& reader, std::span<const saprel::ContentOperation> operations,
                  const FormText& forms, std::vector<PaintRecord>& paints, bool& over_budget) {
    const saprel::PdfDocument& doc = reader.document();
    for (const PlacedImage& image : forms.placed_images)
        add_image_paint(reader, image, paints, over_budget);
    for (const PlacedImage& image : forms.inline_images)
        add_image_paint(reader, image, paints, over_budget);
    for (const auto& [index, matrix] : inline_image_matrices(operations, content::Matrix::identity())) {
        const saprel::ContentOperation& op = operations[index];
        const saprel::Stream* data = op.operands.empty() ? nullptr : op.operands.front().as_stream();
        if (data == nullptr) continue;
        add_image_paint(reader,
                        PlacedImage{content::transform_rect(matrix, Rect{0.0, 0.0, 1.0, 1.0}),
                                    {index},
                                    image_paints_whole_box(doc, data->dict),
                                    matrix,
                                    data,
                                    std::nullopt},
                        paints, over_budget);
    }
}

bool translucent_markup(std::string_view subtype) {
    return subtype == "Highlight" || subtype == "Underline" || subtype == "StrikeOut" ||
           subtype == "Squiggly" || subtype == "Link";
}

// The rectangle of four finite numbers, normalised.
std::optional<Rect> read_rect(const saprel::PdfDocument& doc, const PdfObject* value) {
    const PdfObject* r = saprel::resolve_value(doc, value);
    const saprel::Array* a = r != nullptr ? r->as_array() : nullptr;
    if (a == nullptr || a->size() != 4) {
        return std::nullopt;
    }
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        std::optional<double> n = object_as_number(doc, (*a)[i]);
        if (!n || !std::isfinite(*n)) {
            return std::nullopt;
        }
        v[i] = *n;
    }
    return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// An annotation without an appearance stream is drawn by readers from its characteristics: a widget's
// /MK /BG colour fills its rectangle, a square's interior colour /IC its rectangle and a circle's the
// ellipse inside it (taken as the rectangle inscribed in that ellipse), unless the annotation's /CA lets
// what lies beneath show through. That fill, drawn after the page content, is an opaque cover of the
// given colour.
std::optional<PaintRecord> drawn_fill(const saprel::PdfDocument& doc, const saprel::Dictionary& annot,
                                      std::uint64_t order, bool& marked) {
    const std::optional<std::string_view> subtype = saprel::dict_get_name(doc, annot.find("Subtype"));
    const saprel::Array* colour = nullptr;
    if (subtype == std::optional<std::string_view>{"Widget"}) {
        const saprel::Dictionary* mk = saprel::dict_get_dictionary(doc, annot.find("MK"));
        colour = mk != nullptr ? saprel::dict_get_array(doc, mk->find("BG")) : nullptr;
    } else if (subtype == std::optional<std::string_view>{"Square"} ||
               subtype == std::optional<std::string_view>{"Circle"}) {
        colour = saprel::dict_get_array(doc, annot.find("IC"));
        if (annot.find("CA") != nullptr) {
            const std::optional<double> alpha = saprel::dict_get_number(doc, annot, "CA");
            if (!alpha || !(*alpha >= 1.0)) return std::nullopt;
        }
    }
    if (colour == nullptr || colour->empty()) {
        return std::nullopt; // no fill: a transparent annotation
    }
    std::optional<Rect> rect = read_rect(doc, annot.find("Rect"));
    if (!rect) {
        marked = true;
        return std::nullopt;
    }
    if (subtype == std::optional<std::string_view>{"Circle"}) {
        // The rectangle inscribed in the ellipse leaves (1 - 1/sqrt 2) / 2 of each side outside it.
        constexpr double kOutside = 0.5 - 0.5 / std::numbers::sqrt2;
        const double dx = (rect->x1 - rect->x0) * kOutside;
        const double dy = (rect->y1 - rect->y0) * kOutside;
        rect = Rect{rect->x0 + dx, rect->y0 + dy, rect->x1 - dx, rect->y1 - dy};
    }
    std::vector<double> c;
    for (const PdfObject& v : *colour) {
        if (auto n = object_as_number(doc, v)) c.push_back(std::clamp(*n, 0.0, 1.0));
    }
    PaintRecord record;
    record.box = *rect;
    record.operation_index = order;
    record.order_key = {order};
    record.fill = true;
    record.extent = content::PaintExtent::Bounds;
    record.path_bounds = *rect;
    if (c.size() == colour->size() && (c.size() == 1 || c.size() == 3 || c.size() == 4)) {
        const double luminance = c.size() == 1 ? c[0]
                                 : c.size() == 3
                                     ? 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]
                                     : std::min({(1.0 - c[0]) * (1.0 - c[3]), (1.0 - c[1]) * (1.0 - c[3]),
                                                 (1.0 - c[2]) * (1.0 - c[3])});
        record.opaque_luminance = luminance;
        record.device_fill_luminance = luminance;
        content::DeviceColour device;
        device.count = static_cast<std::uint8_t>(c.size());
        std::copy(c.begin(), c.end(), device.values.begin());
        record.opaque_colour = device;
    } else {
        record.device_fill_luminance = 0.5;
    }
    return record;
}

// The text that annotation appearances show over the page: each show with its drawing-order key (the
// annotation's place after the page's operations, then the operation's index in the appearance) and the
// paint state there. Shows and keys stay where they are as more are added.
struct AppearanceText {
    std::deque<content::TextShow> shows;
    std::deque<std::vector<std::uint64_t>> keys;
    std::vector<content::TextPaintState> states;
};

// Lays out the text of one annotation's appearance, drawn at `placement` with the fonts of its own
// resources; `marked` when some of it could not be read.
void add_appearance_text(const saprel::PdfDocument& doc, const saprel::Stream& stream,
                         std::span<const saprel::ContentOperation> operations,
                         const content::Matrix& placement, std::uint64_t order,
                         std::vector<content::TextPaintState> states, AppearanceText& text, bool& marked) {
    if (states.empty()) return;
    const saprel::PdfObject* resources = saprel::resolve_value(doc, stream.dict.find("Resources"));
    const saprel::Dictionary* own = resources != nullptr ? resources->as_dictionary() : nullptr;
    const LoadedFonts fonts = own != nullptr ? load_resource_fonts(doc, *own) : LoadedFonts{};
    const content::ExtGStateFontSelection gs_fonts = content::select_ext_gstate_fonts(doc, own, operations);
    if (fonts.unresolved || gs_fonts.unread) marked = true;
    TextWalk walk =
        walk_text_operations(operations, fonts.fonts, placement, default_text_state(), gs_fonts.fonts);
    if (walk.incomplete) marked = true;
    for (content::TextShow& show : walk.shows) {
        text.keys.push_back({order, show.op_index});
        text.shows.push_back(std::move(show));
    }
    text.states.insert(text.states.end(), std::make_move_iterator(states.begin()),
                       std::make_move_iterator(states.end()));
}

// The paint records of the page's annotation appearances, and the text they show; `marked` when one could
// not be followed.
void annotation_paints(const saprel::PdfDocument& doc, const saprel::Dictionary& page_dict,
                       std::uint64_t page_operations, PaintResourceContext& page_context,
                       std::vector<PaintRecord>& paints, AppearanceText& text, bool& marked) {
    const PdfObject* annots_value = saprel::resolve_value(doc, page_dict.find("Annots"));
    const saprel::Array* annots = annots_value != nullptr ? annots_value->as_array() : nullptr;
    if (annots == nullptr) {
        return;
    }
    if (annots->size() > kMaxCoverAnnotations) {
        marked = true;
        return;
    }
    // A form that asks readers to make its widgets' appearances anew (/NeedAppearances) has each widget's
    // background drawn by the readers that do, whatever its stored appearance draws.
    bool need_appearances = false;
    if (const auto root = saprel::catalog(doc)) {
        const saprel::Dictionary* form = saprel::dict_get_dictionary(doc, **root, "AcroForm");
        const PdfObject* need = form != nullptr ? saprel::resolve_value(doc, form->find("NeedAppearances")) : nullptr;
        need_appearances = need != nullptr && need->as_bool() == std::optional<bool>(true);
    }
    for (std::uint64_t k = 0; k < annots->size(); ++k) {
        const PdfObject* entry = saprel::resolve_reference(doc, (*annots)[k]);
        const saprel::Dictionary* annot = entry != nullptr ? entry->as_dictionary() : nullptr;
        if (annot == nullptr) {
            marked = true;
            continue;
        }
        if (const PdfObject* f = saprel::resolve_value(doc, annot->find("F"))) {
            if (auto flags = f->as_integer(); flags && (*flags & 34) != 0) {
                continue;
            }
        }
        const PdfObject* ap = saprel::resolve_value(doc, annot->find("AP"));
        const PdfObject* normal = ap != nullptr && ap->as_dictionary() != nullptr
                                      ? saprel::resolve_value(doc, ap->as_dictionary()->find("N"))
                                      : nullptr;
        if (normal != nullptr && normal->as_dictionary() != nullptr) {
            auto state = saprel::dict_get_name(doc, annot->find("AS"));
            normal = state ? saprel::resolve_value(doc, normal->as_dictionary()->find(*state)) : nullptr;
        }
        const saprel::Stream* stream = normal != nullptr ? normal->as_stream() : nullptr;
        const bool remade =
            need_appearances &&
            saprel::dict_get_name(doc, annot->find("Subtype")) == std::optional<std::string_view>{"Widget"};
        if (stream == nullptr || remade) {
            if (auto background = drawn_fill(doc, *annot, page_operations + k, marked)) {
                paints.push_back(std::move(*background));
            }
        }
        if (stream == nullptr) {
            continue;
        }
        std::optional<Rect> rect = read_rect(doc, annot->find("Rect"));
        if (!rect) {
            marked = true;
            continue;
        }
        SharedParsedForm form = parse_form_xobject(doc, *stream, *page_context.form_cache());
        if (!form || !form->bbox_present || !form->operations) {
            marked = true;
            continue;
        }
        if (form->cut_at_limit || !form->strict_ok) {
            marked = true;
        }
        const std::optional<content::Matrix> fit = content::appearance_fit(form->bbox, form->matrix, *rect);
        if (!fit) {
            marked = true;
            continue;
        }
        const content::Matrix placement = content::matrix_concat(form->matrix, *fit);

        std::optional<saprel::Dictionary> own =
            as_dictionary(saprel::resolve_value(doc, stream->dict.find("Resources")));
        std::shared_ptr<PaintResourceContext> child = form_child_context(own, doc, page_context);
        PaintResourceContext& context = child ? *child : page_context;
        content::PaintState state;
        state.ctm = placement;
        content::PaintOutput output;
        output.keep_text_states = true;
        std::vector<saprel::ObjectId> form_stack;
        content::interpret_content(*form->operations, context, state, {page_operations + k}, 1, form_stack,
                                   output);
        // Only the appearance's own shows (not those of forms it draws, which the walk does not enter).
        std::erase_if(output.text_states,
                      [](const content::TextPaintState& s) { return s.order_key.size() != 2; });
        add_appearance_text(doc, *stream, *form->operations, placement, page_operations + k,
                            std::move(output.text_states), text, marked);
        if (output.incomplete) {
            marked = true;
        }
        auto subtype = saprel::dict_get_name(doc, annot->find("Subtype"));
        if (subtype && translucent_markup(*subtype)) {
            for (const saprel::ContentOperation& op : *form->operations) {
                if (op.operator_ != "gs") {
                    continue;
                }
                auto name = !op.operands.empty() ? op.operands.front().as_name() : std::nullopt;
                if (!name || !content::apply_ext_gstate(context, *name)) {
                    marked = true;
                }
            }
            const PdfObject* ca = saprel::resolve_value(doc, annot->find("CA"));
            if (annot->find("CA") != nullptr) {
                std::optional<double> alpha = ca != nullptr ? object_as_number(doc, *ca) : std::nullopt;
                if (!alpha || !std::isfinite(*alpha) || *alpha < 1.0) {
                    continue;
                }
            }
            std::erase_if(output.records, [](const PaintRecord& p) { return p.highlight; });
        }
        for (PaintRecord& p : output.records) {
            paints.push_back(std::move(p));
        }
    }
}

} // namespace

void flush_covered_run(CoveredRun& run, std::uint64_t page, std::vector<PageHit>& covered,
                       const PiiPatternSet& patterns) {
    const std::string decoded = kivora_base::utf8_lossy(run.bytes);
    const std::string text(kivora_base::trim_white_space(decoded));
    std::size_t alnum = 0;
    for (std::size_t pos = 0; pos < text.size() && alnum < 2;) {
        const char32_t c = kivora_base::next_code_point_lossy(text, pos);
        if (kivora_base::is_alphabetic_or_numeric(c)) {
            ++alnum;
        }
    }
    std::optional<Rect> box = rect_union(run.boxes);
    const std::uint8_t code = run.code == kNoCoverCode ? 2 : run.code;
    run.bytes.clear();
    run.boxes.clear();
    run.code = kNoCoverCode;
    if (alnum < 2 || !box) {
        return;
    }
    std::string kind = "text";
    const std::string stripped = strip_invisible_characters(text).folded;
    for (const CompiledPattern& pattern : patterns) {
        bool found = false;
        // A search that hits its limit leaves the kind at "text": the run is reported either way.
        (void)for_each_match(pattern.full, stripped, [&](const RegexMatch& m) {
            if (passes_checksum(pattern.validator,
                                std::string_view(stripped).substr(m.start, m.end - m.start))) {
                found = true;
                return false;
            }
            return true;
        });
        if (found) {
            kind = pattern.kind;
            break;
        }
    }
    covered.push_back(PageHit{std::move(kind), text, page, box->x0, box->y0, box->x1 - box->x0,
                              box->y1 - box->y0, true, code});
}

namespace {

// The page read for the check: nothing when its content cannot be parsed; `cut` when only the part
// before a fault could be.
std::shared_ptr<const PageReading> read_page(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                             bool& cut) {
    auto read = std::make_shared<PageReading>();
    read->page = page;
    read->fonts = std::make_shared<const LoadedFonts>(load_page_fonts(doc, page));
    const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, page);
    inspect::ContentParse parse = inspect::parse_stream_content(doc, ids);
    if (auto* parsed = std::get_if<inspect::Operations>(&parse.value)) {
        read->operations = std::move(*parsed);
    } else if (parse.incomplete() != nullptr) {
        cut = true;
        std::optional<inspect::Operations> partial = inspect::parse_truncated_page_content(doc, page);
        if (!partial) return nullptr;
        read->operations = std::move(*partial);
    } else {
        return nullptr;
    }
    read->levels = collect_inherited_resources(doc, page);
    // A `gs` may select the font as Tf does; one whose font cannot be read leaves the text unknown.
    read->gs_fonts = content::select_ext_gstate_fonts(
        doc, read->levels.empty() ? nullptr : &read->levels.front(), read->operations);
    read->walk = walk_text_operations(read->operations, read->fonts->fonts, content::Matrix::identity(),
                                      default_text_state(), read->gs_fonts.fonts);
    return read;
}

// The paint record's place in the drawing order.
std::span<const std::uint64_t> record_key(const PaintRecord& record) {
    return record.order_key.empty() ? std::span<const std::uint64_t>(&record.operation_index, 1)
                                    : std::span<const std::uint64_t>(record.order_key);
}

// The colours the paint shows over `box`, as far as they are known: a device colour, the colours a shading
// paints there (`work` bounds its sampling), or black or white known by lightness alone.
std::optional<content::ColourRange> shown_colours(const PaintRecord& paint, const Rect& box, std::uint64_t& work) {
    if (paint.opaque_colour) {
        const std::array<double, 3> rgb = content::device_rgb(*paint.opaque_colour);
        return content::ColourRange{rgb, rgb};
    }
    if (paint.shading) return content::shading_colours_in(*paint.shading, box, work);
    if (paint.opaque_luminance) {
        const double tolerance = inspect::kUnseenColourTolerance;
        if (*paint.opaque_luminance <= tolerance) return content::ColourRange{{0, 0, 0}, {0, 0, 0}};
        if (*paint.opaque_luminance >= 1.0 - tolerance) return content::ColourRange{{1, 1, 1}, {1, 1, 1}};
    }
    return std::nullopt;
}

// The colours the text's box may lie on, drawn before the text (key): the white page and the colour of
// every plain fill of a device colour that meets the box. None when anything else drawn before the text
// meets the box (an image, a shading, a mark).
using Backdrops = std::vector<std::array<double, 3>>;
std::optional<Backdrops> plain_backdrops(std::span<const PaintRecord> paints, const Rect& box,
                                         std::span<const std::uint64_t> key) {
    Backdrops backdrops{{1.0, 1.0, 1.0}};
    for (const PaintRecord& p : paints) {
        if (content::key_greater(record_key(p), key)) continue;
        if (!(p.box.x0 < box.x1 && box.x0 < p.box.x1 && p.box.y0 < box.y1 && box.y0 < p.box.y1) &&
            !(std::isnan(p.box.x0) || std::isnan(p.box.x1) || std::isnan(p.box.y0) || std::isnan(p.box.y1)))
            continue;
        if (!p.fill || !p.opaque_colour || p.highlight || p.translucent_alpha || p.shading)
            return std::nullopt;
        backdrops.push_back(content::device_rgb(*p.opaque_colour));
    }
    return backdrops;
}

// Whether a translucent mark leaves the glyph of the show in `state` to be seen: the text's colour is known
// and filled plainly, the colours it may lie on are known (plain_backdrops), and what the mark leaves of
// its difference from each of them shows.
bool shows_through_mark(const PaintRecord& mark, const content::PaintState* state,
                        std::span<const PaintRecord> paints, const Rect& box,
                        std::span<const std::uint64_t> key) {
    if (!mark.translucent_alpha || state == nullptr || state->render_mode != 0) return false;
    const content::PaintColourState& c = state->colour;
    if (!c.fill_colour || c.fill_colour_disputed || !c.fill_opaque || !c.blend_normal || !c.soft_mask_none ||
        !c.transfer_identity || state->in_blended_group || state->default_spaces_known)
        return false;
    const std::optional<Backdrops> backdrops = plain_backdrops(paints, box, key);
    return backdrops && std::none_of(backdrops->begin(), backdrops->end(), [&](const auto& backdrop) {
               return content::translucent_mark_hides(*mark.translucent_alpha,
                                                      content::device_rgb(*c.fill_colour), backdrop);
           });
}

// Some cell of the text lies under later opaque paint or on a backdrop it cannot be told from.
bool text_hidden(std::span<const PaintRecord> paints, std::uint64_t page_operations, const DrawnText& text,
                 std::uint64_t& work) {
    // After whatever the widget's own appearance draws, before the next annotation.
    const std::array<std::uint64_t, 2> key{page_operations + text.annotation,
                                           std::numeric_limits<std::uint64_t>::max()};
    for (const Rect& cell : text.cells) {
        if (std::any_of(paints.begin(), paints.end(),
                        [&](const PaintRecord& p) { return content::paint_covers_box(p, cell, key); }))
            return true;
        std::optional<content::ColourRange> backdrop;
        if (text.background) {
            backdrop = content::ColourRange{*text.background, *text.background};
        } else {
            const PaintRecord* last = nullptr;
            for (const PaintRecord& p : paints) {
                if (!content::key_greater(key, record_key(p)) || p.highlight || !content::shape_covers_box(p, cell))
                    continue;
                if (last == nullptr || content::key_greater(record_key(p), record_key(*last))) last = &p;
            }
            backdrop = last != nullptr ? shown_colours(*last, cell, work) : content::ColourRange{{1, 1, 1}, {1, 1, 1}};
        }
        if (!backdrop) return true;
        bool alike = true;
        for (std::size_t c = 0; c < 3; ++c) {
            const double tolerance = inspect::kUnseenColourTolerance;
            alike = alike && text.colour[c] >= backdrop->lo[c] - tolerance &&
                    text.colour[c] <= backdrop->hi[c] + tolerance;
        }
        if (alike) return true;
    }
    return false;
}

} // namespace

void check_covered_page(const saprel::PdfDocument& doc, saprel::ObjectId page, std::uint64_t i,
                        const PiiPatternSet& patterns, bool separate_unknown_glyphs, CoveredPage& out,
                        std::shared_ptr<const PageReading> reading, ImageOpacityReader& opacity) {
    auto page_dict = saprel::lookup_dictionary(doc, page);
    if (!page_dict) {
        out.unchecked.push_back(i);
        return;
    }
    if (!reading) {
        bool cut = false;
        reading = read_page(doc, page, cut);
        if (cut || !reading) out.unchecked.push_back(i);
        if (!reading) return;
    }
    const std::shared_ptr<const LoadedFonts>& fonts = reading->fonts;
    const std::vector<saprel::ContentOperation>& operations = reading->operations;
    const std::vector<saprel::Dictionary>& levels = reading->levels;
    if (reading->gs_fonts.unread) {
        out.unchecked.push_back(i);
    }
    const TextWalk& walk = reading->walk;
    PaintResourceContext context = load_page_resources(doc, page);
    content::PagePaint page_paint = content::collect_page_paint(operations, context);
    std::vector<PaintRecord> paints = std::move(page_paint.records);
    // Paint the interpreter could not record faithfully may be a cover it missed.
    bool marked = context.marked();
    AppearanceText appearance_text;
    annotation_paints(doc, **page_dict, operations.size(), context, paints, appearance_text, marked);
    if (marked) {
        out.unchecked.push_back(i);
    }
    const bool inline_images =
        std::any_of(operations.begin(), operations.end(),
                    [](const saprel::ContentOperation& op) { return op.operator_ == "BI"; });
    // One show cannot hide itself: a page with no paint needs forms or a second show to hide text.
    if (paints.empty() && walk.placements.empty() && !inline_images && walk.shows.size() < 2 &&
        appearance_text.shows.empty()) {
        return;
    }
    FormText forms(doc, context.form_cache());
    walk_form_text(forms, levels, fonts, walk.placements, walk.placement_states, {}, 0);
    bool over_budget = false;
    image_paints(opacity, operations, forms, paints, over_budget);
    // A mask left unread counts as painting everywhere, so the page's covers are not what it draws.
    if (over_budget) out.unchecked.push_back(i);
    std::vector<std::uint64_t> page_keys;
    const std::vector<GlyphSource> sources = glyph_sources(walk.shows, forms.runs, page_keys);
    // The glyphs of annotation appearances cover the page's text as its own later glyphs do.
    std::vector<GlyphSource> cover_sources = sources;
    for (std::size_t s = 0; s < appearance_text.shows.size(); ++s)
        cover_sources.push_back(GlyphSource{appearance_text.keys[s], &appearance_text.shows[s]});
    const GlyphCoverResult glyph_covers =
        append_glyph_covers(cover_sources, operations, context, paints, appearance_text.states);
    if (!glyph_covers.complete) {
        out.unchecked.push_back(i);
    }
    if (glyph_covers.unknown_shape_over_text) {
        (separate_unknown_glyphs ? out.unknown_glyph : out.unchecked).push_back(i);
    }
    if (paints.empty()) {
        return;
    }
    if (walk.incomplete || !text_fully_mapped(*fonts, walk.shows)) {
        out.unchecked.push_back(i);
    }
    if (forms.text_incomplete) {
        out.unchecked.push_back(i);
    }
    const std::optional<double> area = page_area(doc, page);

    const content::PaintCoverIndex cover_index(paints);
    std::vector<std::size_t> near;
    CoveredRun run;
    for (const GlyphSource& source : sources) {
        for (const content::Glyph& glyph : source.show->glyphs) {
            const content::ShownGlyph* shown = glyph.shown();
            if (shown == nullptr) {
                continue;
            }
            std::uint8_t code = kNoCoverCode;
            const content::PaintState* text_state = state_at(page_paint.text_states, source.key);
            cover_index.candidates(shown->bbox, near);
            for (const std::size_t k : near) {
                const PaintRecord& p = paints[k];
                if (content::paint_covers_box(p, shown->bbox, source.key) &&
                    !shows_through_mark(p, text_state, paints, shown->bbox, source.key)) {
                    const std::uint8_t c = cover_code(p, area);
                    code = code == kNoCoverCode ? c : std::max(code, c);
                }
            }
            if (code == kNoCoverCode) {
                flush_covered_run(run, i, out.covered, patterns);
                continue;
            }
            if (!run.boxes.empty()) {
                const Rect& last = run.boxes.back();
                const Rect& now = shown->bbox;
                const double overlap = std::min(last.y1, now.y1) - std::max(last.y0, now.y0);
                const double smaller = std::min(last.y1 - last.y0, now.y1 - now.y0);
                if (overlap < 0.5 * smaller) {
                    flush_covered_run(run, i, out.covered, patterns);
                }
            }
            run.code = run.code == kNoCoverCode ? code : std::max(run.code, code);
            std::optional<std::string> text = content::glyph_text(*shown);
            run.bytes += text ? *text : shown->code;
            run.boxes.push_back(shown->bbox);
        }
    }
    flush_covered_run(run, i, out.covered, patterns);
}

void join_covered_page(CoveredPage& page, std::vector<PageHit>& covered,
                       std::vector<std::uint64_t>& unchecked,
                       std::vector<std::uint64_t>* unknown_glyph_pages) {
    std::move(page.covered.begin(), page.covered.end(), std::back_inserter(covered));
    unchecked.insert(unchecked.end(), page.unchecked.begin(), page.unchecked.end());
    if (unknown_glyph_pages != nullptr)
        unknown_glyph_pages->insert(unknown_glyph_pages->end(), page.unknown_glyph.begin(),
                                    page.unknown_glyph.end());
}

void check_covered_text(const saprel::PdfDocument& doc, std::span<const saprel::ObjectId> pages,
                        const PiiPatternSet& patterns, std::vector<PageHit>& covered,
                        std::vector<std::uint64_t>& unchecked_pages,
                        std::vector<std::uint64_t>* unknown_glyph_pages) {
    // The pages are checked side by side and their findings joined in page order, as one loop would.
    ImageOpacityReader opacity(doc);
    std::vector<CoveredPage> found = engine::results_per_index<CoveredPage>(pages.size(), [&](std::size_t i) {
        CoveredPage out;
        check_covered_page(doc, pages[i], i, patterns, unknown_glyph_pages != nullptr, out, nullptr, opacity);
        return out;
    });
    for (CoveredPage& page : found)
        join_covered_page(page, covered, unchecked_pages, unknown_glyph_pages);
}

std::vector<bool> drawn_texts_hidden(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                     std::span<const DrawnText> texts) {
    std::vector<bool> hidden(texts.size(), true);
    const auto page_dict = saprel::lookup_dictionary(doc, page);
    if (texts.empty() || !page_dict) return hidden;
    bool cut = false;
    const std::shared_ptr<const PageReading> reading = read_page(doc, page, cut);
    if (!reading || cut) return hidden;
    const std::vector<saprel::ContentOperation>& operations = reading->operations;
    PaintResourceContext context = load_page_resources(doc, page);
    std::vector<PaintRecord> paints = content::collect_paint_operations(operations, context);
    bool marked = context.marked();
    AppearanceText appearance_text;
    annotation_paints(doc, **page_dict, operations.size(), context, paints, appearance_text, marked);
    FormText forms(doc, context.form_cache());
    walk_form_text(forms, reading->levels, reading->fonts, reading->walk.placements,
                   reading->walk.placement_states, {}, 0);
    ImageOpacityReader opacity(doc);
    bool over_budget = false;
    image_paints(opacity, operations, forms, paints, over_budget);
    if (marked || over_budget || forms.structure_incomplete) return hidden;
    std::uint64_t work = content::kMaxShadingWork;
    for (std::size_t k = 0; k < texts.size(); ++k)
        hidden[k] = text_hidden(paints, operations.size(), texts[k], work);
    return hidden;
}

} // namespace redaction_core::detect
