#pragma once
// Text drawn inside Form XObjects. After a page's content has been walked, walk_form_text follows every
// Do placement into the form it names, walks the form's content with the placement's matrix and text
// state, and records each text show found there with the chain of operation indices that leads to it.
// The walk is bounded (five forms deep, 2,000,000 form operations per page, the decode budget of the
// page's FormCache), detects cycles, and raises its two flags whenever it had to leave something unread.

#include "redaction_core/detect/form_cache.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include "saprel/content.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace redaction_core::detect {

// Most form operations entered on one page, all forms together.
inline constexpr std::uint64_t kMaxFormOperations = 2000000;
// Deepest nesting level that is still entered (the page's own placements are level 0): forms nest at
// most five deep below the page.
inline constexpr std::uint64_t kMaxFormDepth = 4;

using SharedLoadedFonts = std::shared_ptr<const LoadedFonts>;

// One text show found inside a form.
struct FormTextRun {
    // The index of the Do in the page content, then of each nested Do on the way, and last the show's own
    // operation index inside the innermost form. Compared element by element, it is the show's place in
    // the drawing order of the page.
    std::vector<std::uint64_t> path;
    TextShow show;
    // Page-space box that holds the /BBox clips of the forms on the way (none when no form had a usable
    // /BBox): a glyph wholly outside it is clipped away.
    std::optional<Rect> clip;
};

// An image placed by Do (in the page content or inside a form), or drawn inline inside a form.
struct PlacedImage {
    Rect box;                       // page-space box of the unit square under the CTM
    std::vector<std::uint64_t> key; // drawing-order key: the Do path, as FormTextRun::path
    bool opaque = false;            // no mask of any kind: it paints its whole box
    Matrix ctm{};                   // the CTM the unit square is drawn with
    const saprel::Stream* image = nullptr; // the image's dictionary and data (in the document)
    std::optional<saprel::ObjectId> id;    // the image XObject's object, when reached by reference
};

// True when the image dictionary (an XObject's or an inline image's) has no /SMask, /Mask or
// /SMaskInData and is no stencil mask (/ImageMask or /IM true): such an image paints every point of its box.
bool image_paints_whole_box(const saprel::PdfDocument& doc, const saprel::Dictionary& image);

// What the form walk of one page found. Made by the caller for one page and filled by walk_form_text.
struct FormText {
    FormText(const saprel::PdfDocument& doc, SharedFormCache cache);

    std::vector<saprel::ObjectId> form_stack; // forms (by reference) being walked, innermost last
    std::vector<FormTextRun> runs;            // in the order found
    // Placement boxes of images drawn inside forms, and boxes of inline images inside forms.
    std::vector<Rect> image_boxes;
    std::vector<PlacedImage> placed_images; // the image XObjects among them, in the order found
    std::vector<PlacedImage> inline_images; // the inline images drawn inside forms, in the order found
    bool text_incomplete = false;      // some text inside the forms may be missing or lack Unicode text
    bool structure_incomplete = false; // some XObject or form was left unwalked (sets text_incomplete too)
    const saprel::PdfDocument* document;
    SharedFormCache form_cache; // the page's cache, shared with its paint interpretation
    std::map<saprel::ObjectId, SharedLoadedFonts> font_cache;
    std::uint64_t ops_total = 0; // operations of all forms entered so far
};

// Walks the forms placed by one content stream and, through them, every nested form. `levels` are the
// resource levels of that content (a page's collect_inherited_resources), `fonts` its fonts, `placements`
// and `states` the placements and placement states of its text walk, `path` the operation path leading
// to that content (empty for a page) and `depth` its nesting level (0 for a page).
void walk_form_text(FormText& acc, std::span<const saprel::Dictionary> levels, const SharedLoadedFonts& fonts,
                    std::span<const XObjectPlacement> placements, std::span<const TextStateSnapshot> states,
                    std::span<const std::uint64_t> path, std::uint64_t depth);

// False when the fonts are unresolved, some font's code-space ranges cannot be verified, or some shown
// glyph's text cannot be trusted or is missing altogether; true otherwise.
bool text_fully_mapped(const LoadedFonts& fonts, std::span<const TextShow> shows);

// One box per BI operation, in order: the unit square under the matrix in force (q, Q and cm followed
// from `ctm`).
std::vector<Rect> inline_image_boxes(std::span<const saprel::ContentOperation> operations, const Matrix& ctm);

// One entry per BI operation, in order: its operation index and the matrix in force there.
std::vector<std::pair<std::uint64_t, Matrix>>
inline_image_matrices(std::span<const saprel::ContentOperation> operations, const Matrix& ctm);

} // namespace redaction_core::detect
