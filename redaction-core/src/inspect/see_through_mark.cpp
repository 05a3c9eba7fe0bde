/*
 * Decides whether a highlight annotation leaves the text beneath it readable, by proving it from
 * an allow list: any key, operator or value not foreseen makes the answer false.
 * see_through_highlight checks the annotation, its normal appearance and its resources, then
 * decodes the stream and hands its operations to fills_show_through. That function replays them in
 * order over a small graphics state, which q and Q save and restore, and tests the state at each
 * fill. A false answer therefore means "not shown to be see-through", not "opaque".
 */
#include "redaction_core/inspect/see_through_mark.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "redaction_core/content/paint_interpreter.hpp"
#include "redaction_core/content/paint_resources.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::inspect {

namespace {

// The largest appearance stream read.
constexpr std::uint64_t kAppearanceLimit = 64 * 1024;
// The least luminance of a multiplied fill that keeps black text beneath it legible.
constexpr double kMultipliedLuminance = 0.5;

bool keys_within(const saprel::Dictionary& dict, std::initializer_list<std::string_view> allowed) {
    // One unlisted key is enough to fail; an empty dictionary passes, since no key is required
    // here.
    for (const auto& [key, value] : dict)
        if (std::find(allowed.begin(), allowed.end(), key.view()) == allowed.end()) return false;
    return true;
}

// A number in [0, 1].
std::optional<double> unit_number(const saprel::PdfDocument& doc, const saprel::PdfObject* value) {
    const std::optional<double> n = saprel::dict_get_number(doc, value);
    // Written as a negated range test so that a NaN, which fails both comparisons, is refused
    // along with numbers outside the range.
    if (!n || !(*n >= 0.0 && *n <= 1.0)) return std::nullopt;
    return n;
}

// The luminance of the colour operands of g, rg or k, all in [0, 1].
std::optional<double> operand_luminance(const saprel::PdfDocument& doc, const saprel::Array& operands,
                                        content::ColourSpaceClass space) {
    std::vector<double> values;
    for (const saprel::PdfObject& operand : operands) {
        const std::optional<double> v = unit_number(doc, &operand);
        // One bad operand refuses the whole colour instead of being clamped: "1 1.2 0 rg" stops at
        // 1.2.
        if (!v) return std::nullopt;
        values.push_back(*v);
    }
    return content::colour_luminance(space, values);
}

// The part of the graphics state that decides whether a fill hides text. The defaults are those a
// page starts with, so a fill before any gs or colour operator counts as opaque black.
struct MarkState {
    bool multiply = false;
    double fill_alpha = 1.0;
    double luminance = 0.0; // black, the initial fill colour
};

// Applies the named graphics state: only blend modes, alphas and a /Type; false for anything else.
bool apply_state(const saprel::PdfDocument& doc, const saprel::Dictionary* states,
                 const saprel::PdfObject* name, MarkState& state) {
    const std::optional<std::string_view> key = name != nullptr ? name->as_name() : std::nullopt;
    const saprel::Dictionary* gs =
        states != nullptr && key ? saprel::dict_get_dictionary(doc, states->find(*key)) : nullptr;
    // /CA may be present but is not read, because it governs strokes and fills_show_through
    // accepts no stroking operator.
    if (gs == nullptr || !keys_within(*gs, {"Type", "BM", "CA", "ca"})) return false;
    if (const saprel::PdfObject* bm = saprel::resolve_value(doc, gs->find("BM"))) {
        // /BM may be an array of modes. Only its first entry is considered, so an unknown first
        // mode is refused even when a known one follows.
        const saprel::PdfObject* first = bm;
        if (const saprel::Array* modes = bm->as_array()) {
            if (modes->empty()) return false;
            first = saprel::resolve_value(doc, &modes->front());
        }
        const std::optional<std::string_view> mode = first != nullptr ? first->as_name() : std::nullopt;
        if (mode == std::optional<std::string_view>{"Multiply"})
            state.multiply = true;
        else if (first != nullptr && content::is_normal_blend_name(*first))
            state.multiply = false;
        else
            return false;
    }
    // An entry that is absent leaves the earlier value in force, as gs changes just the parameters
    // its dictionary names.
    if (gs->find("ca") != nullptr) {
        const std::optional<double> ca = unit_number(doc, gs->find("ca"));
        if (!ca) return false;
        state.fill_alpha = *ca;
    }
    return true;
}

// Whether every operation of the appearance is a plain fill, or sets up one, that lets the text show.
bool fills_show_through(const saprel::PdfDocument& doc,
                        const std::vector<saprel::ContentOperation>& operations,
                        const saprel::Dictionary* states) {
    std::vector<MarkState> saved;
    MarkState state;
    // Path building, clipping and line settings put no paint down, so they need no check.
    // Operators missing here and from the branches below, such as S, B, Do, sh or Tj, end in a
    // refusal.
    static constexpr std::array<std::string_view, 17> kGeometry = {
        "cm", "re", "m", "l", "c", "v", "y", "h", "n", "W", "W*", "w", "j", "J", "M", "d", "i"};
    for (const saprel::ContentOperation& op : operations) {
        const std::string_view name = op.operator_;
        if (name == "q") {
            // Bounds the saved states: 64 nested q are accepted and the 65th is refused.
            if (saved.size() >= 64) return false;
            saved.push_back(state);
        } else if (name == "Q") {
            if (saved.empty()) return false;
            state = saved.back();
            saved.pop_back();
        } else if (name == "gs") {
            if (op.operands.size() != 1 || !apply_state(doc, states, &op.operands[0], state)) return false;
        } else if (name == "g" || name == "rg" || name == "k") {
            const content::ColourSpaceClass space = name == "g"    ? content::ColourSpaceClass::Gray
                                                    : name == "rg" ? content::ColourSpaceClass::Rgb
                                                                   : content::ColourSpaceClass::Cmyk;
            const std::optional<double> lum = operand_luminance(doc, op.operands, space);
            if (!lum) return false;
            state.luminance = *lum;
        } else if (name == "f" || name == "F" || name == "f*") {
            // Either condition is enough: a low alpha lets text through whatever the colour, while
            // Multiply needs a light colour because it darkens what lies beneath. With Multiply at
            // alpha 1, luminance 0.5 passes and the initial 0.0 fails.
            const bool shows = state.fill_alpha <= content::kSeeThroughAlpha ||
                               (state.multiply && state.luminance >= kMultipliedLuminance);
            if (!shows) return false;
        } else if (std::find(kGeometry.begin(), kGeometry.end(), name) == kGeometry.end()) {
            return false;
        }
    }
    return true;
}

} // namespace

bool see_through_highlight(const saprel::PdfDocument& doc, const saprel::Dictionary& annot) {
    if (saprel::dict_get_name(doc, annot.find("Subtype")) != std::optional<std::string_view>{"Highlight"})
        return false;
    // Keys such as /OC, /AS or /RC are not listed, so an annotation that depends on them is
    // refused.
    if (!keys_within(annot, {"Type", "Subtype", "Rect", "QuadPoints", "AP", "C", "CA", "BM", "F", "NM", "P",
                             "M", "CreationDate", "Border", "StructParent", "Contents"}))
        return false;
    if (const saprel::PdfObject* contents = annot.find("Contents")) {
        const saprel::PdfObject* text = saprel::resolve_value(doc, contents);
        const saprel::PdfString* s = text != nullptr ? text->as_string() : nullptr;
        // An empty note is accepted; one with text, or a value that is not a string, is not.
        if (s == nullptr || !s->bytes.empty()) return false;
    }
    // The annotation's own /CA is not read: poppler and MuPDF draw an appearance the file gives without it.
    const saprel::Dictionary* ap = saprel::dict_get_dictionary(doc, annot.find("AP"));
    // A rollover or down appearance (/R, /D) would go unexamined, so its presence refuses the
    // mark.
    if (ap == nullptr || !keys_within(*ap, {"N"})) return false;
    const saprel::PdfObject* normal = saprel::resolve_value(doc, ap->find("N"));
    const saprel::Stream* form = normal != nullptr ? normal->as_stream() : nullptr;
    // A /Group entry is refused here too: a transparency group can change how the blend mode
    // inside it meets the page.
    if (form == nullptr || !keys_within(form->dict, {"Type", "Subtype", "BBox", "Matrix", "Resources",
                                                     "Length", "Filter", "DecodeParms", "FormType"}))
        return false;
    const saprel::Dictionary* resources = saprel::dict_get_dictionary(doc, form->dict.find("Resources"));
    // Missing resources are acceptable, but then any gs operator fails for want of a state to look
    // up.
    if (resources != nullptr && !keys_within(*resources, {"ExtGState", "ProcSet"})) return false;
    const saprel::Dictionary* states =
        resources != nullptr ? saprel::dict_get_dictionary(doc, resources->find("ExtGState")) : nullptr;
    const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *form, kAppearanceLimit);
    // A stream cut off at the limit or decoded in part is refused, since the unread rest could
    // hold an opaque fill.
    if (decoded.status != saprel::DecodeStatus::Complete) return false;
    const auto content = saprel::decode_content_strict(saprel::ByteView(decoded.bytes));
    return content && fills_show_through(doc, content->operations, states);
}

} // namespace redaction_core::inspect
