#include "redaction_core/engine/form_redaction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/content/form_dict.hpp"
#include "redaction_core/content/tiling.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/inflate/decode_status_text.hpp"
#include "saprel/content.hpp"
#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::engine {
namespace {

using content::Matrix;
using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

using Result = std::expected<FormOutcome, FormRefusal>;

std::unexpected<FormRefusal> refuse(std::string text) {
    return std::unexpected(std::move(text));
}

// The first operation the rewrite cannot clear exactly, as its refusal.
std::optional<FormRefusal> unsupported_operation(const PdfDocument& doc, const Dictionary& resources,
                                                 std::span<const saprel::ContentOperation> operations) {
    for (const saprel::ContentOperation& op : operations) {
        const std::string& name = op.operator_;
        const auto uses = [&] { return fmt::format("form uses the {} operator", name); };
        if (name == "sh") return uses();
        if ((name == "cs" || name == "CS") && !op.operands.empty() &&
            object_name_bytes(op.operands.front()) == std::optional<std::string_view>("Pattern"))
            return uses();
        if (name == "scn" || name == "SCN") {
            for (const PdfObject& operand : op.operands)
                if (object_name_bytes(operand)) return uses();
        }
        if (name == "gs" && !extgstate_without_soft_mask(doc, resources, op.operands))
            return "form selects an ExtGState with a soft mask (or one that does not resolve)";
    }
    return std::nullopt;
}

struct FormParts {
    Dictionary dict;                   // a copy of the form's stream dictionary
    std::optional<Dictionary> own;     // its own /Resources, when it has them
    Dictionary effective;              // what its content names resolve against
    detect::FontMap fonts;
    std::vector<saprel::ContentOperation> operations;
    Matrix combined;
};

// Per old name: its placements in the form, how many went to copies, and its first copy.
struct NameUse {
    std::uint64_t total = 0;
    std::uint64_t substituted = 0;
    std::optional<ObjectId> first_copy;
};

Result redact_form_xobject(PdfDocument& doc, FormParts form, const content::TextStateSnapshot& snapshot,
                           std::uint32_t depth, FormContext& context) {
    // What the form's content names resolves against, for the rewrite's graphics-state dictionaries,
    // selected fonts and nested forms.
    detect::PaintResourceContext paint(doc, std::vector<Dictionary>{form.effective},
                                       std::make_shared<detect::FormCache>(),
                                       detect::PaintResourceContext::Kind::Form, std::nullopt, false, true);
    const detect::TextWalk walk = detect::walk_text_operations(form.operations, form.fonts, form.combined, snapshot,
                                                               content::ext_gstate_fonts(paint, form.operations));
    std::optional<Dictionary> xobjects;
    if (const PdfObject* value = form.effective.find("XObject"))
        if (const Dictionary* map = saprel::dict_get_dictionary(doc, *value)) xobjects = *map;

    std::unordered_map<std::string, NameUse> uses;
    std::vector<std::pair<std::string, ObjectId>> fresh;
    std::unordered_set<std::string> given;
    content::XObjectRetargets substitutions;
    for (std::size_t k = 0; k < walk.placements.size(); ++k) {
        const detect::XObjectPlacement& placement = walk.placements[k];
        NameUse& use = uses[placement.name];
        ++use.total;
        if (!xobjects) return refuse("form paints an XObject but has no /XObject resources");
        const PdfObject* entry = xobjects->find(placement.name);
        const auto id = entry ? entry->as_reference() : std::nullopt;
        if (!id) return refuse("a nested XObject does not resolve to an indirect object");
        auto target = saprel::lookup_object(doc, *id);
        if (!target || !(*target)->as_stream()) return refuse("a nested XObject does not resolve to a stream");
        const auto subtype = saprel::dict_get_name(doc, (*target)->as_stream()->dict.find("Subtype"));
        if (subtype == std::optional<std::string_view>("Form")) {
            const content::TextStateSnapshot& state =
                k < walk.placement_states.size() ? walk.placement_states[k] : snapshot;
            auto nested = redact_form(doc, *id, placement.ctm, state, form.effective, depth + 1, context);
            if (!nested) return refuse(std::move(nested.error()));
            if (!*nested) continue;
            if (!form.own) return refuse("a form that inherits /Resources cannot carry a renamed nested form");
            std::string name;
            do {
                name = fresh_form_name(++context.name_counter);
            } while (xobjects->contains(name) || given.contains(name));
            given.insert(name);
            substitutions[placement.op_index] = name;
            fresh.emplace_back(name, **nested);
            ++use.substituted;
            if (!use.first_copy) use.first_copy = **nested;
        } else if (subtype == std::optional<std::string_view>("Image")) {
            for (const content::RegionRect& region : context.regions)
                if (content::rects_intersect(placement.bbox, region.rect))
                    return refuse("an image inside the form meets a region");
        } else {
            return refuse("a nested XObject is neither a form nor an image");
        }
    }

    content::RewriteOutput rewritten =
        content::rewrite_content(std::move(form.operations), form.fonts, context.regions,
                                 {.xobject_retargets = std::move(substitutions),
                                  .paint_context = &paint,
                                  .initial_ctm = form.combined,
                                  .initial_state = snapshot});
    // Nobody lists what a form rewrite keeps under a region, so such a form is refused (and removed
    // whole by the caller) rather than kept with content under the region.
    if (!rewritten.kept_under_region.empty())
        return refuse(fmt::format("form content kept under a region ({})",
                                  content::kept_reason_name(rewritten.kept_under_region.front().reason)));
    context.estimated_glyphs += rewritten.slack_flips;
    if (!rewritten.changed) return FormOutcome{};

    const std::uint32_t number = ++context.content_stream_counter;
    context.text_sources.emplace_back(number, context.form_stack.back());
    // The region the original is cut for: the first a removed glyph met, else the page's first.
    std::uint64_t cut_region = context.regions.empty() ? 0 : context.regions.front().index;
    if (!rewritten.removed_glyphs.empty()) cut_region = rewritten.removed_glyphs.front().region_index;
    for (content::RemovedGlyph glyph : rewritten.removed_glyphs) {
        glyph.code.clear();
        if (glyph.origin == content::RemovedOrigin::TextShow) glyph.source_number = number;
        context.removed_glyphs.push_back(std::move(glyph));
    }
    if (!fresh.empty()) {
        Dictionary map = *xobjects;
        for (const auto& [name, copy] : fresh) map.set(name, PdfObject(copy));
        for (const auto& [name, use] : uses)
            if (use.substituted > 0 && use.substituted == use.total) map.set(name, PdfObject(*use.first_copy));
        form.effective.set("XObject", PdfObject(std::move(map)));
    }
    if (form.own) form.dict.set("Resources", PdfObject(form.effective));
    form.dict.remove("Filter");
    form.dict.remove("DecodeParms");
    auto encoded = saprel::encode_content(saprel::PdfContent{std::move(rewritten.operations)});
    if (!encoded) return refuse(fmt::format("form content did not re-encode ({})", encoded.error().message()));
    saprel::Stream stream;
    stream.dict = std::move(form.dict);
    saprel::stream_set_content(stream, std::move(*encoded));
    stream.allows_compression = true;
    auto id = saprel::insert_new_object(doc, PdfObject(std::move(stream)));
    if (!id) return refuse(fmt::format("form content did not re-encode ({})", id.error().message()));
    context.cut_objects.push_back(CutObject{context.form_stack.back(), *id, cut_region});
    return FormOutcome{*id};
}

} // namespace

std::string fresh_form_name(std::uint64_t counter) {
    return fmt::format("KvFm{}", counter);
}

std::optional<std::string_view> object_name_bytes(const PdfObject& operand) {
    return operand.as_name();
}

bool extgstate_without_soft_mask(const PdfDocument& doc, const Dictionary& resources,
                                 std::span<const PdfObject> operands) {
    const auto name = operands.empty() ? std::nullopt : object_name_bytes(operands.front());
    if (!name) return false;
    const PdfObject* states_value = resources.find("ExtGState");
    const Dictionary* states = states_value ? saprel::dict_get_dictionary(doc, *states_value) : nullptr;
    const PdfObject* state_value = states ? states->find(*name) : nullptr;
    const Dictionary* state = state_value ? saprel::dict_get_dictionary(doc, *state_value) : nullptr;
    if (!state) return false;
    const PdfObject* mask = state->find("SMask");
    return !mask || mask->as_name() == std::optional<std::string_view>("None");
}

namespace {

// The checks and the rewrite of a content stream object (a form, or a pattern's cell) drawn with
// `combined` mapping its space to the regions' space.
Result redact_content_object(PdfDocument& doc, ObjectId form, const saprel::Stream* stream, const Matrix& combined,
                             const content::TextStateSnapshot& snapshot, const Dictionary& inherited_resources,
                             std::uint32_t depth, FormContext& context) {
    FormParts parts;
    parts.dict = stream->dict;
    parts.combined = combined;
    if (const PdfObject* resources = stream->dict.find("Resources")) {
        const Dictionary* dict = saprel::dict_get_dictionary(doc, *resources);
        if (!dict) return refuse("form /Resources does not resolve");
        parts.own = *dict;
        parts.effective = *dict;
    } else {
        parts.effective = inherited_resources;
    }
    detect::LoadedFonts fonts = detect::load_resource_fonts(doc, parts.effective);
    if (fonts.unresolved) return refuse("form font resources do not resolve");
    parts.fonts = std::move(fonts.fonts);

    const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kFormContentLimit);
    if (decoded.status != saprel::DecodeStatus::Complete)
        return refuse(fmt::format("form content decode incomplete ({})", inflate::decode_status_text(decoded.status)));
    auto parsed = saprel::lex_content_stream(saprel::ByteView(decoded.bytes));
    if (!parsed) return refuse(fmt::format("form content does not parse ({})", parsed.error().message()));
    parts.operations = std::move(parsed->operations);

    if (context.budget < parts.operations.size()) return refuse("form work bound exceeded");
    context.budget -= parts.operations.size();
    if (auto refusal = unsupported_operation(doc, parts.effective, parts.operations)) return refuse(*refusal);

    context.form_stack.push_back(form);
    Result result = redact_form_xobject(doc, std::move(parts), snapshot, depth, context);
    context.form_stack.pop_back();
    return result;
}

// What a refused rewrite recorded is taken back.
Result undo_on_refusal(FormContext& context, const std::function<Result()>& rewrite) {
    const std::size_t glyphs = context.removed_glyphs.size();
    const std::size_t cuts = context.cut_objects.size();
    const std::size_t sources = context.text_sources.size();
    const std::uint64_t estimated = context.estimated_glyphs;
    Result result = rewrite();
    if (!result) {
        context.removed_glyphs.resize(glyphs);
        context.cut_objects.resize(cuts);
        context.text_sources.resize(sources);
        context.estimated_glyphs = estimated;
    }
    return result;
}

} // namespace

Result redact_form(PdfDocument& doc, ObjectId form, const Matrix& placement,
                   const content::TextStateSnapshot& snapshot, const Dictionary& inherited_resources,
                   std::uint32_t depth, FormContext& context) {
    if (depth > kFormMaxDepth) return refuse("form nesting exceeds the depth bound");
    if (std::find(context.form_stack.begin(), context.form_stack.end(), form) != context.form_stack.end())
        return refuse("form recurses into itself");
    auto found = saprel::lookup_object(doc, form);
    const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
    if (!stream) return refuse("form XObject does not resolve to a stream");
    if (!content::is_form_xobject(doc, stream->dict)) return refuse("XObject is not a /Form");
    const auto matrix = content::form_matrix(doc, stream->dict);
    if (!matrix) return refuse("malformed form /Matrix");
    return redact_content_object(doc, form, stream, content::matrix_concat(*matrix, placement), snapshot,
                                 inherited_resources, depth, context);
}

Result redact_tiling_cell(PdfDocument& doc, ObjectId pattern, const content::TilingCell& cell,
                          const Dictionary& page_resources, FormContext& context) {
    auto found = saprel::lookup_object(doc, pattern);
    const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
    if (!stream) return refuse("tiling pattern does not resolve to a stream");
    // Every copy of the cell is drawn from the same content, so the content is rewritten under every
    // region's copies in pattern space at once.
    std::vector<content::RegionRect> copies;
    for (const content::RegionRect& region : context.regions)
        for (const content::Rect& rect : content::tiling_region_copies(cell, region.rect, kTilingCopyLimit))
            copies.push_back(content::RegionRect{region.index, rect});
    if (copies.empty()) return FormOutcome{};
    const std::size_t first = context.removed_glyphs.size();
    std::vector<content::RegionRect> page_regions = std::exchange(context.regions, std::move(copies));
    Result result = undo_on_refusal(context, [&] {
        return redact_content_object(doc, pattern, stream, Matrix::identity(), detect::default_text_state(),
                                     page_resources, 0, context);
    });
    context.regions = std::move(page_regions);
    // A removed glyph stands at many places on the page: its record names the region it met.
    for (std::size_t k = first; k < context.removed_glyphs.size(); ++k)
        for (const content::RegionRect& region : context.regions)
            if (region.index == context.removed_glyphs[k].region_index) {
                context.removed_glyphs[k].rect = region.rect;
                break;
            }
    return result;
}

Result redact_form_at_page(PdfDocument& doc, ObjectId form, const Matrix& placement,
                           const content::TextStateSnapshot& snapshot, const Dictionary& page_resources,
                           FormContext& context) {
    return undo_on_refusal(
        context, [&] { return redact_form(doc, form, placement, snapshot, page_resources, 0, context); });
}

} // namespace redaction_core::engine
