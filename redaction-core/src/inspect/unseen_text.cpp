#include "redaction_core/inspect/unseen_text.hpp"

#include "redaction_core/content/paint_interpreter.hpp"
#include "redaction_core/content/paint_resources.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/engine/page_box.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "redaction_core/inspect/glyph_outside_boxes.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace redaction_core::inspect {

namespace {

using content::Rect;

// The glyph's box with its ink, widened by its position slack: where it may be drawn at most.
Rect reach(const content::ShownGlyph& glyph) {
    Rect box = glyph.bbox;
    if (!content::rect_has_non_finite(glyph.ink_box)) box = content::rect_hull(box, glyph.ink_box);
    const double slack = std::isfinite(glyph.position_slack) ? std::max(glyph.position_slack, 0.0)
                                                             : std::numeric_limits<double>::infinity();
    return Rect{box.x0 - slack, box.y0 - slack, box.x1 + slack, box.y1 + slack};
}

bool fill_only(int render_mode) {
    return render_mode == 0 || render_mode == 4;
}

bool white(const std::optional<double>& luminance) {
    return luminance && *luminance >= kUnseenWhiteLuminance;
}

// Every colour the render mode paints the glyphs with is white.
bool painted_white(const content::PaintState& state) {
    const int mode = state.render_mode;
    const bool fills = mode == 0 || mode == 2 || mode == 4 || mode == 6;
    const bool strokes = mode == 1 || mode == 2 || mode == 5 || mode == 6;
    return (fills || strokes) && (!fills || white(state.colour.fill_luminance)) &&
           (!strokes || white(state.colour.stroke_luminance));
}

// Composited plainly: normal blending, no soft mask, identity transfer.
bool plain(const content::PaintColourState& colour) {
    return colour.blend_normal && colour.soft_mask_none && colour.transfer_identity;
}

// The glyphs that show something, by the same rule as the invisible-text test (no boxes: every glyph
// that shows something).
std::vector<const content::ShownGlyph*> counted_glyphs(const content::TextShow& show) {
    std::vector<const content::ShownGlyph*> out;
    for (const content::Glyph& glyph : show.glyphs) {
        const content::ShownGlyph* shown = glyph.shown();
        if (shown != nullptr && glyph_outside_boxes({}, *shown)) out.push_back(shown);
    }
    return out;
}

// The show's glyphs together are smaller than a reader can draw.
bool too_small(std::span<const content::ShownGlyph* const> glyphs) {
    Rect all = Rect::empty();
    for (const content::ShownGlyph* glyph : glyphs)
        all = content::rect_hull(all, glyph->bbox);
    if (glyphs.empty() || content::rect_has_non_finite(all)) return false;
    const double longer = std::max(all.x1 - all.x0, all.y1 - all.y0);
    const double shorter = std::min(all.x1 - all.x0, all.y1 - all.y0);
    return longer < kUnseenTinySide || (glyphs.size() >= 2 && shorter < kUnseenThinSide);
}

class PageTest {
public:
    PageTest(const saprel::PdfDocument& doc, saprel::ObjectId page,
             std::span<const saprel::ContentOperation> operations, std::span<const Rect> image_boxes)
        : doc_(doc), page_(page), operations_(operations), image_boxes_(image_boxes) {
        if (const auto box = engine::read_page_box(doc, page)) visible_ = Rect{box->x0, box->y0, box->x1, box->y1};
    }

    // Text inside forms: off the page, outside the forms' /BBox clips, or too small.
    bool run_unseen(const content::TextShow& show, const std::optional<Rect>& form_clip) {
        const auto glyphs = counted_glyphs(show);
        if (too_small(glyphs)) return any_outside_images(glyphs);
        for (const content::ShownGlyph* glyph : glyphs) {
            const bool clipped = form_clip && !content::rects_intersect(reach(*glyph), *form_clip);
            if ((clipped || glyph->blank || off_page(*glyph)) && glyph_outside_boxes(image_boxes_, *glyph))
                return true;
        }
        return false;
    }

    // Text of the page content: also clipped away, transparent, or white on nothing.
    bool show_unseen(const content::TextShow& show) {
        if (run_unseen(show, std::nullopt)) return true;
        const content::PaintState* state = state_at(show.op_index);
        if (state == nullptr) return false;
        const std::optional<double>& alpha = state->colour.fill_alpha;
        for (const content::ShownGlyph* glyph : counted_glyphs(show)) {
            if (!glyph_outside_boxes(image_boxes_, *glyph)) continue;
            if (state->clip && !content::rects_intersect(reach(*glyph), state->clip->rect)) return true;
            if (fill_only(state->render_mode) && alpha && *alpha < kUnseenFillAlpha) return true;
            if (plain(state->colour) && !context_->default_colour_spaces_declared() && painted_white(*state) &&
                nothing_beneath(reach(*glyph), show.op_index))
                return true;
        }
        return false;
    }

private:
    bool off_page(const content::ShownGlyph& glyph) const {
        return visible_ && !content::rects_intersect(reach(glyph), *visible_);
    }

    bool any_outside_images(std::span<const content::ShownGlyph* const> glyphs) const {
        return std::any_of(glyphs.begin(), glyphs.end(), [&](const content::ShownGlyph* glyph) {
            return glyph_outside_boxes(image_boxes_, *glyph);
        });
    }

    // Nothing but white paint was drawn under the box before the operation: white text there shows nothing.
    bool nothing_beneath(const Rect& box, std::uint64_t op_index) {
        for (const content::PaintRecord& record : page_paint().records) {
            if (record.operation_index >= op_index) continue;
            if (!content::rects_intersect(record.box, box)) continue;
            if (!record.opaque_luminance || *record.opaque_luminance < kUnseenWhiteLuminance) return false;
        }
        return !paint_incomplete_;
    }

    // The graphics state in force at the page's text-showing operation `op_index`.
    const content::PaintState* state_at(std::uint64_t op_index) {
        const std::vector<content::TextPaintState>& states = page_paint().text_states;
        const auto found = std::lower_bound(
            states.begin(), states.end(), op_index,
            [](const content::TextPaintState& s, std::uint64_t index) { return s.op_index < index; });
        return found != states.end() && found->op_index == op_index ? &found->state : nullptr;
    }

    // What the page's own content paints, and the state at its text, read once.
    const content::PagePaint& page_paint() {
        if (!page_paint_) {
            context_.emplace(detect::load_page_resources(doc_, page_));
            page_paint_ = content::collect_page_paint(operations_, *context_);
            paint_incomplete_ = context_->marked();
        }
        return *page_paint_;
    }

    const saprel::PdfDocument& doc_;
    saprel::ObjectId page_;
    std::span<const saprel::ContentOperation> operations_;
    std::span<const Rect> image_boxes_;
    std::optional<Rect> visible_;
    std::optional<detect::PaintResourceContext> context_;
    std::optional<content::PagePaint> page_paint_;
    bool paint_incomplete_ = false;
};

// The annotation's /F flags hide it from view: Hidden (2) or NoView (32).
bool hidden_annotation(const saprel::PdfDocument& doc, const saprel::Dictionary& annot) {
    const saprel::PdfObject* flags = annot.find("F");
    const saprel::PdfObject* value = flags != nullptr ? saprel::resolve_reference(doc, *flags) : nullptr;
    const std::optional<std::int64_t> bits = value != nullptr ? value->as_integer() : std::nullopt;
    return bits && (*bits & 34) != 0;
}

// The appearance streams to read: every one of a hidden annotation, else the normal appearance in effect.
std::vector<saprel::PdfObject> appearances_to_read(const saprel::PdfDocument& doc, const saprel::Dictionary& annot,
                                                   bool hidden) {
    std::vector<saprel::PdfObject> out;
    const saprel::Dictionary* ap = saprel::dict_get_dictionary(doc, annot, "AP");
    if (ap == nullptr) return out;
    const std::optional<std::string_view> state = saprel::dict_get_name(doc, annot.find("AS"));
    for (const char* key : {"N", "D", "R"}) {
        if (!hidden && std::string_view(key) != "N") continue;
        const saprel::PdfObject* entry = ap->find(key);
        if (entry == nullptr) continue;
        const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *entry);
        if (resolved == nullptr) continue;
        if (resolved->as_stream() != nullptr) {
            out.push_back(*entry);
        } else if (const saprel::Dictionary* states = resolved->as_dictionary()) {
            for (const auto& [name, appearance] : *states) {
                if (hidden || (state && name == *state)) out.push_back(appearance);
            }
        }
    }
    return out;
}

// Text that an annotation carries where no reader shows it: any text of an annotation hidden by its
// flags, and text of the appearance in effect drawn in an invisible render mode or outside its /BBox.
bool annotation_hides_text(const saprel::PdfDocument& doc, const saprel::Dictionary& annot,
                           const detect::SharedLoadedFonts& fonts, std::uint64_t index) {
    const bool hidden = hidden_annotation(doc, annot);
    for (const saprel::PdfObject& appearance : appearances_to_read(doc, annot, hidden)) {
        // The appearance is walked as a form placed once by a resource level of its own.
        saprel::Dictionary xobjects;
        xobjects.set("Ap", appearance);
        saprel::Dictionary level;
        level.set("XObject", saprel::PdfObject(std::move(xobjects)));
        const std::vector<saprel::Dictionary> levels{std::move(level)};
        detect::XObjectPlacement placement;
        placement.name = "Ap";
        placement.op_index = index;
        placement.bbox = Rect{0.0, 0.0, 1.0, 1.0};
        const std::vector<detect::XObjectPlacement> placements{placement};
        const std::vector<content::TextStateSnapshot> states{detect::default_text_state()};
        detect::FormText forms(doc, std::make_shared<detect::FormCache>());
        detect::walk_form_text(forms, levels, fonts, placements, states, {}, 0);
        for (const detect::FormTextRun& run : forms.runs) {
            for (const content::ShownGlyph* glyph : counted_glyphs(run.show)) {
                if (!glyph_outside_boxes(forms.image_boxes, *glyph)) continue;
                const bool clipped = run.clip && !content::rects_intersect(reach(*glyph), *run.clip);
                if (hidden || run.show.invisible || clipped || glyph->blank) return true;
            }
        }
    }
    return false;
}

} // namespace

bool page_annotations_hide_text(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                const detect::SharedLoadedFonts& fonts) {
    const auto page_dict = saprel::lookup_dictionary(doc, page);
    if (!page_dict) return false;
    const saprel::Array* annots = page_annots_array(doc, **page_dict);
    if (annots == nullptr) return false;
    for (std::uint64_t k = 0; k < annots->size(); ++k) {
        const saprel::Dictionary* annot = saprel::dict_get_dictionary(doc, (*annots)[k]);
        if (annot != nullptr && annotation_hides_text(doc, *annot, fonts, k)) return true;
    }
    return false;
}

bool page_draws_unseen_text(const saprel::PdfDocument& doc, saprel::ObjectId page,
                            std::span<const saprel::ContentOperation> operations,
                            std::span<const content::TextShow> shows,
                            std::span<const detect::FormTextRun> form_runs, std::span<const Rect> image_boxes) {
    PageTest test(doc, page, operations, image_boxes);
    for (const content::TextShow& show : shows) {
        if (!show.invisible && test.show_unseen(show)) return true;
    }
    for (const detect::FormTextRun& run : form_runs) {
        if (!run.show.invisible && test.run_unseen(run.show, run.clip)) return true;
    }
    return false;
}

} // namespace redaction_core::inspect
