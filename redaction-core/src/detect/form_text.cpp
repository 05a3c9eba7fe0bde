/*
 * Follows the XObjects that a page's content places, down through nested forms, and gathers text
 * runs, image boxes and inline images into a FormText. walk_form_text keeps a stack of frames and
 * hands one placement at a time to follow_placement, which records what it finds and returns a
 * child frame when a form was entered. The FormText carries the state shared by all frames: the
 * form and font caches, the running operation total and form_stack, the ids of the forms now open.
 * Content that cannot be read or exceeds a limit raises the incomplete flags, and the walk goes on
 * with the next placement.
 */
#include "redaction_core/detect/form_text.hpp"

#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/content/paint_operand.hpp"

#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace redaction_core::detect {

namespace {

using Levels = std::shared_ptr<const std::vector<saprel::Dictionary>>;

// One content whose placements are being followed: the page's, or a form's.
struct Frame {
    // Resource dictionaries in lookup order; a form without its own resources shares those of the
    // frame that placed it.
    Levels levels;
    SharedLoadedFonts fonts;
    std::vector<XObjectPlacement> placements;
    // states[k] is the text state in force at placements[k], so the two vectors are read with the
    // same index.
    std::vector<TextStateSnapshot> states;
    // Operation indexes of the placements leading from the outermost content to this one; keys of
    // runs and images extend it.
    std::vector<std::uint64_t> path;
    std::uint64_t depth = 0;
    std::size_t next = 0;                   // the next placement to follow
    std::optional<saprel::ObjectId> pushed; // the form id this frame put on form_stack
    std::optional<Rect> clip;               // page-space box holding the /BBox clips of the forms entered
};

void set_both(FormText& acc) {
    acc.text_incomplete = true;
    acc.structure_incomplete = true;
}

// The XObject entry that `name` names on the first level holding it; `unreadable` tells whether a level's
// /XObject could not be read on the way.
const saprel::PdfObject* find_xobject(const saprel::PdfDocument& doc,
                                      const std::vector<saprel::Dictionary>& levels, std::string_view name,
                                      bool& unreadable) {
    for (const saprel::Dictionary& level : levels) {
        const saprel::PdfObject* entry = level.find("XObject");
        if (entry == nullptr) {
            continue;
        }
        const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *entry);
        const saprel::Dictionary* xobjects = resolved != nullptr ? resolved->as_dictionary() : nullptr;
        if (xobjects == nullptr) {
            // An unreadable level does not end the search, since a later level may still hold the
            // name. The flag stays set even then, but the caller looks at it only when nothing was
            // found.
            unreadable = true;
            continue;
        }
        if (const saprel::PdfObject* found = xobjects->find(name)) {
            return found;
        }
    }
    return nullptr;
}

// The parsed form, from the page's cache for a form given by reference.
SharedParsedForm obtain_form(FormText& acc, const saprel::Stream& stream,
                             std::optional<saprel::ObjectId> id) {
    FormCache& cache = *acc.form_cache;
    // A form without an id has no cache key, so each placement of it is decoded again and charged
    // to the budget again.
    if (!id) {
        return parse_form_xobject(*acc.document, stream, cache);
    }
    if (const auto cached = cache.forms.find(*id); cached != cache.forms.end()) {
        return cached->second;
    }
    SharedParsedForm parsed = parse_form_xobject(*acc.document, stream, cache);
    // Null results are stored too, so a form that failed once is not decoded a second time.
    acc.form_cache->forms.emplace(*id, parsed);
    return parsed;
}

// The fonts of a form with its own resources, loaded once per form given by reference.
SharedLoadedFonts form_fonts(FormText& acc, const saprel::Dictionary& resources,
                             std::optional<saprel::ObjectId> id) {
    if (id) {
        if (const auto cached = acc.font_cache.find(*id); cached != acc.font_cache.end()) {
            return cached->second;
        }
    }
    auto fonts = std::make_shared<const LoadedFonts>(load_resource_fonts(*acc.document, resources));
    if (id) {
        acc.font_cache.emplace(*id, fonts);
    }
    return fonts;
}

// Follows placement k of the frame. Answers the frame of the form's own placements when the form was
// walked, none otherwise.
std::optional<Frame> follow_placement(FormText& acc, const Frame& frame, std::size_t k) {
    const saprel::PdfDocument& doc = *acc.document;
    const XObjectPlacement& p = frame.placements[k];
    const TextStateSnapshot& s = frame.states[k];

    bool unreadable = false;
    const saprel::PdfObject* entry = find_xobject(doc, *frame.levels, p.name, unreadable);
    if (entry == nullptr) {
        // A name that is absent from readable levels draws nothing and raises no flag; only a
        // level that could not be read leaves doubt.
        if (unreadable) {
            set_both(acc);
        }
        return std::nullopt;
    }
    const std::optional<saprel::ObjectId> id = entry->as_reference();
    const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *entry);
    if (resolved == nullptr) {
        set_both(acc);
        return std::nullopt;
    }
    const saprel::Stream* stream = resolved->as_stream();
    if (stream == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::string_view> subtype = saprel::dict_get_name(doc, stream->dict.find("Subtype"));
    if (!subtype) {
        set_both(acc);
        return std::nullopt;
    }
    if (*subtype == "Image") {
        acc.image_boxes.push_back(p.bbox);
        // The key is the path plus the placing operation: an image placed by operation 7 of a form
        // that operation 12 of the page placed gets {12, 7}.
        std::vector<std::uint64_t> key = frame.path;
        key.push_back(p.op_index);
        acc.placed_images.push_back(PlacedImage{
            p.bbox, std::move(key), image_paints_whole_box(doc, stream->dict), p.ctm, stream, id});
        return std::nullopt;
    }
    if (*subtype != "Form") {
        return std::nullopt;
    }
    // The test is on the placing frame, so a form at depth kMaxFormDepth + 1 can still be entered,
    // but the forms it places are not.
    if (frame.depth > kMaxFormDepth) {
        set_both(acc);
        return std::nullopt;
    }
    // Only forms now open count as a cycle. The same form placed twice side by side is walked both
    // times, and forms without an id are held by the depth limit alone.
    if (id && std::find(acc.form_stack.begin(), acc.form_stack.end(), *id) != acc.form_stack.end()) {
        set_both(acc);
        return std::nullopt;
    }
    const SharedParsedForm form = obtain_form(acc, *stream, id);
    if (!form) {
        set_both(acc);
        return std::nullopt;
    }
    if (form->cut_at_limit) {
        set_both(acc); // the cut text is still walked
    }
    const std::uint64_t count = form->operations->size();
    // The sum saturates, because a wrapped one could come out small and pass the limit. A refused
    // form is not added to ops_total, so a smaller one placed later may still fit.
    const std::uint64_t total = acc.ops_total > UINT64_MAX - count ? UINT64_MAX : acc.ops_total + count;
    if (total > kMaxFormOperations) {
        set_both(acc);
        return std::nullopt;
    }
    acc.ops_total = total;

    Frame child;
    child.depth = frame.depth + 1;
    // A form's own resources replace the inherited levels instead of extending them, so names
    // missing from them are not sought in the parent's.
    if (const saprel::Dictionary* resources = saprel::dict_get_dictionary(doc, stream->dict, "Resources")) {
        child.levels = std::make_shared<const std::vector<saprel::Dictionary>>(
            std::vector<saprel::Dictionary>{*resources});
        child.fonts = form_fonts(acc, *resources, id);
    } else {
        child.levels = frame.levels;
        child.fonts = frame.fonts;
    }

    // The form's matrix applies first, then the matrix in force where the form was placed.
    const Matrix m = matrix_concat(form->matrix, p.ctm);
    const content::ExtGStateFontSelection gs_fonts = content::select_ext_gstate_fonts(
        doc, child.levels->empty() ? nullptr : &child.levels->front(), *form->operations);
    if (gs_fonts.unread) {
        acc.text_incomplete = true;
    }
    // Starting from the snapshot lets a form show text with the text state set before it was
    // placed.
    TextWalk walk = walk_text_operations(*form->operations, child.fonts->fonts, m, s, gs_fonts.fonts);
    if (walk.incomplete) {
        set_both(acc); // the walk stopped at its glyph limit: the rest of the form was not read
    }
    // An image fills the unit square of its own space, so the transformed square is its box. The
    // box is recorded even when the operation carries no readable stream.
    for (const auto& [index, matrix] : inline_image_matrices(*form->operations, m)) {
        const Rect box = content::transform_rect(matrix, Rect{0.0, 0.0, 1.0, 1.0});
        acc.image_boxes.push_back(box);
        const saprel::ContentOperation& op = (*form->operations)[index];
        const saprel::Stream* data = op.operands.empty() ? nullptr : op.operands.front().as_stream();
        if (data == nullptr) continue;
        std::vector<std::uint64_t> key = frame.path;
        key.push_back(p.op_index);
        key.push_back(index);
        acc.inline_images.push_back(PlacedImage{box, std::move(key), image_paints_whole_box(doc, data->dict),
                                                matrix, data, std::nullopt});
    }
    // A form that shows no text is not flagged for fonts it cannot resolve.
    if (!walk.shows.empty() && !text_fully_mapped(*child.fonts, walk.shows)) {
        acc.text_incomplete = true;
    }

    child.clip = frame.clip;
    if (form->bbox_present) {
        const Rect box = content::transform_rect(m, form->bbox);
        // Nested clips intersect: x from 0 to 100 under a box from 50 to 150 leaves 50 to 100.
        // Boxes that do not meet leave x0 above x1 or y0 above y1, which is kept as it is.
        child.clip = !child.clip ? box
                                 : Rect{std::max(child.clip->x0, box.x0), std::max(child.clip->y0, box.y0),
                                        std::min(child.clip->x1, box.x1), std::min(child.clip->y1, box.y1)};
    }
    child.path = frame.path;
    child.path.push_back(p.op_index);
    // A form's own runs are appended before its nested forms are followed, so acc.runs is not in
    // drawing order. A show at operation 9 precedes the runs of a form placed at operation 4; the
    // path tells the true order.
    for (TextShow& show : walk.shows) {
        FormTextRun run;
        run.path = child.path;
        run.path.push_back(show.op_index);
        run.clip = child.clip;
        run.show = std::move(show);
        acc.runs.push_back(std::move(run));
    }
    child.placements = std::move(walk.placements);
    child.states = std::move(walk.placement_states);
    // The id is only noted here; walk_form_text puts it on form_stack when it pushes the frame.
    child.pushed = id;
    return child;
}

} // namespace

// The document is kept by pointer and must outlive this object. A cache passed in brings its
// parsed forms and the bytes already charged to its budget.
FormText::FormText(const saprel::PdfDocument& doc, SharedFormCache cache)
    : document(&doc), form_cache(cache ? std::move(cache) : std::make_shared<FormCache>()) {}

void walk_form_text(FormText& acc, std::span<const saprel::Dictionary> levels, const SharedLoadedFonts& fonts,
                    std::span<const XObjectPlacement> placements, std::span<const TextStateSnapshot> states,
                    std::span<const std::uint64_t> path, std::uint64_t depth) {
    // obtain_form dereferences the cache without testing it.
    if (!acc.form_cache) {
        acc.form_cache = std::make_shared<FormCache>();
    }
    // The forms are followed depth first with an explicit stack of frames, in the order a recursive walk
    // would take: a placement's form, then the forms it places, then the next placement.
    std::vector<Frame> stack;
    Frame top;
    top.levels = std::make_shared<const std::vector<saprel::Dictionary>>(levels.begin(), levels.end());
    top.fonts = fonts ? fonts : std::make_shared<const LoadedFonts>();
    top.placements.assign(placements.begin(), placements.end());
    top.states.assign(states.begin(), states.end());
    top.path.assign(path.begin(), path.end());
    top.depth = depth;
    stack.push_back(std::move(top));

    while (!stack.empty()) {
        Frame& frame = stack.back();
        // follow_placement indexes both vectors with k, so the shorter one sets the end.
        const std::size_t count = std::min(frame.placements.size(), frame.states.size());
        if (frame.next >= count) {
            // Popped only when this frame put an id there, which keeps form_stack in step with the
            // open frames.
            if (frame.pushed) {
                acc.form_stack.pop_back();
            }
            stack.pop_back();
            continue;
        }
        // Advanced before the child is pushed, since growing the stack may move the frames and
        // leave the reference dangling.
        const std::size_t k = frame.next++;
        std::optional<Frame> child = follow_placement(acc, frame, k);
        if (child) {
            if (child->pushed) {
                acc.form_stack.push_back(*child->pushed);
            }
            stack.push_back(std::move(*child)); // `frame` is not used after this
        }
    }
}

bool image_paints_whole_box(const saprel::PdfDocument& doc, const saprel::Dictionary& image) {
    for (const char* mask : {"SMask", "Mask"}) {
        const saprel::PdfObject* value = image.find(mask);
        if (value == nullptr) continue;
        const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *value);
        const std::optional<std::string_view> name = resolved != nullptr ? resolved->as_name() : std::nullopt;
        // An absent mask or the name None counts as no mask; any other value, even one that does
        // not resolve, gives false.
        if (!(name && *name == "None")) return false;
    }
    if (const saprel::PdfObject* in_data = image.find("SMaskInData")) {
        const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *in_data);
        // Only the integer 0 passes, so an unreadable value is taken as a mask inside the image
        // data.
        if (resolved == nullptr || resolved->as_integer() != std::optional<std::int64_t>{0}) return false;
    }
    // A stencil marks only the samples its bits select. IM is the short key that inline images may
    // use.
    for (const char* stencil : {"ImageMask", "IM"}) {
        const saprel::PdfObject* value = image.find(stencil);
        if (value == nullptr) continue;
        const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *value);
        if (resolved == nullptr || resolved->as_bool() != std::optional<bool>{false}) return false;
    }
    return true;
}

bool text_fully_mapped(const LoadedFonts& fonts, std::span<const TextShow> shows) {
    if (fonts.unresolved) {
        return false;
    }
    // Every loaded font is checked, including those that none of the shows use.
    for (const auto& [name, font] : fonts.fonts) {
        if (font->encoding_untrusted) {
            return false;
        }
    }
    for (const TextShow& show : shows) {
        for (const content::Glyph& glyph : show.glyphs) {
            const content::ShownGlyph* shown = glyph.shown();
            // A glyph with no text at all (a font the resources lack stands in as the default font, or a
            // code its encoding leaves undefined) is text we cannot read, flagged or not.
            if (shown != nullptr && (shown->unmapped || !content::glyph_text(*shown))) {
                return false;
            }
        }
    }
    return true;
}

std::vector<Rect> inline_image_boxes(std::span<const saprel::ContentOperation> operations,
                                     const Matrix& ctm) {
    std::vector<Rect> boxes;
    for (const auto& [index, matrix] : inline_image_matrices(operations, ctm)) {
        boxes.push_back(content::transform_rect(matrix, Rect{0.0, 0.0, 1.0, 1.0}));
    }
    return boxes;
}

std::vector<std::pair<std::uint64_t, Matrix>>
inline_image_matrices(std::span<const saprel::ContentOperation> operations, const Matrix& ctm) {
    std::vector<std::pair<std::uint64_t, Matrix>> out;
    std::vector<Matrix> stack;
    Matrix current = ctm;
    for (std::uint64_t index = 0; index < operations.size(); ++index) {
        const saprel::ContentOperation& operation = operations[index];
        const std::string_view op = operation.operator_;
        // The operand matrix applies before the current one: with a current shift of 10 in x, a cm
        // that scales by 2 takes the point (1, 1) to (12, 2).
        if (op == "cm") {
            const std::span<const saprel::PdfObject> o = operation.operands;
            const Matrix m{content::operand_as_f64(o, 0), content::operand_as_f64(o, 1),
                           content::operand_as_f64(o, 2), content::operand_as_f64(o, 3),
                           content::operand_as_f64(o, 4), content::operand_as_f64(o, 5)};
            current = matrix_concat(m, current);
        } else if (op == "q") {
            stack.push_back(current);
        } else if (op == "Q") {
            // A Q without a matching q leaves the matrix unchanged.
            if (!stack.empty()) {
                current = stack.back();
                stack.pop_back();
            }
        } else if (op == "BI") {
            out.emplace_back(index, current);
        }
    }
    return out;
}

} // namespace redaction_core::detect
