/*
 * Inspects a PDF for text that a reader would not see and for strings that may still hold removed
 * text: hidden glyphs, marked-content payloads, labels and metadata. find_invisible_text runs
 * page_invisibility on each listed page, which walks the page's operations and forms and tests
 * hidden shows against image pixels through ScanImages. It takes a sorted list of proven pages, as
 * proven_ocr_pages returns, and skips the recognised-text layer there. The semantic and label
 * checks have a separate "not proven" outcome for incomplete reading, and
 * apply_page_tree_completeness has to run after them because it adjusts their results in place.
 */
#include "redaction_core/inspect/hidden_text.hpp"

#include "engine/pipeline_threads.hpp"

#include "redaction_core/analysis/image_analysis.hpp"
#include "redaction_core/analysis/marked_content_text.hpp"
#include "redaction_core/analysis/page_box.hpp"
#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/detect/covered_text.hpp"
#include "redaction_core/detect/form_text.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/page_text.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/inspect/content_parse.hpp"
#include "redaction_core/inspect/glyph_outside_boxes.hpp"
#include "redaction_core/inspect/image_cells.hpp"
#include "redaction_core/inspect/object_walks.hpp"
#include "redaction_core/inspect/unseen_text.hpp"
#include "redaction_core/labels/label_sweep.hpp"
#include "redaction_core/labels/label_text.hpp"
#include "redaction_core/labels/metadata_sweep.hpp"
#include "redaction_core/labels/needles.hpp"
#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace redaction_core::inspect {

namespace {

// The view owns nothing, so the bytes must outlive it and stay unchanged while it is in use.
std::string_view as_text(const saprel::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void sort_unique(std::vector<std::uint64_t>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// How many labels hold letters or digits that no page shows in that order: a bookmark or tooltip that
// repeats a heading or a caption tells nothing the pages do not, one that kept a removed name does. An
// unreadable label stands on no page.
std::uint64_t labels_off_page(const saprel::PdfDocument& doc, std::span<const labels::LabelEntry> entries) {
    std::string pages;
    for (const saprel::ObjectId page : saprel::page_ids_with_fallback(doc).ids) {
        pages += labels::comparable_label_text(detect::read_page_text(doc, page).haystack.text);
        // The newline stands between two pages so that the last word of one and the first word of
        // the next do not run together into a match.
        pages += '\n';
    }
    std::uint64_t off = 0;
    for (const labels::LabelEntry& entry : entries) {
        if (entry.text.kind != labels::LabelText::Kind::Text) {
            ++off;
            continue;
        }
        const std::string text = labels::comparable_label_text(entry.text.text);
        // A label whose comparable text is empty has nothing to look for and is not counted as off
        // the page.
        if (!text.empty() && pages.find(text) == std::string::npos) ++off;
    }
    return off;
}

bool has_invisible_tr(std::span<const saprel::ContentOperation> operations) {
    return std::any_of(operations.begin(), operations.end(), [](const saprel::ContentOperation& op) {
        return op.operator_ == "Tr" && content::tr_operand_is_invisible(op.operands);
    });
}

bool has_do(std::span<const saprel::ContentOperation> operations) {
    return std::any_of(operations.begin(), operations.end(),
                       [](const saprel::ContentOperation& op) { return op.operator_ == "Do"; });
}

bool has_semantic_payload(std::span<const saprel::ContentOperation> operations) {
    return std::any_of(operations.begin(), operations.end(), engine::marked_content_semantic_text);
}

// (start, end) operation indices of the /KivoraOCR marked-content spans.
std::vector<std::pair<std::uint64_t, std::uint64_t>>
layer_spans(std::span<const saprel::ContentOperation> ops) {
    struct Open {
        bool layer = false;
        std::uint64_t start = 0;
    };
    // Every opening operator goes on the stack, not just the layer's own, so that each EMC closes
    // the span it belongs to. With a layer BDC at 0, a BMC at 2 and EMCs at 4 and 6, the first EMC
    // pops the BMC and the second yields the span (0, 6).
    std::vector<Open> stack;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::uint64_t i = 0; i < ops.size(); ++i) {
        const saprel::ContentOperation& op = ops[i];
        if (op.operator_ == "BMC") {
            stack.push_back({false, i});
        } else if (op.operator_ == "BDC") {
            // Only the first operand, the tag of the marked content, makes a span a layer; a BDC
            // without operands is an ordinary span.
            const bool layer = !op.operands.empty() && op.operands.front().as_name() == "KivoraOCR";
            stack.push_back({layer, i});
        } else if (op.operator_ == "EMC") {
            // An EMC with nothing open is ignored. The reverse case, a layer that is never closed,
            // yields no span, so the text after its BDC is not exempted.
            if (stack.empty()) continue;
            const Open top = stack.back();
            stack.pop_back();
            if (top.layer) spans.emplace_back(top.start, i);
        }
    }
    return spans;
}

bool inside_span(std::uint64_t index, std::span<const std::pair<std::uint64_t, std::uint64_t>> spans) {
    // Both ends are exclusive, since they are the indices of the BDC and EMC operators themselves.
    return std::any_of(spans.begin(), spans.end(),
                       [&](const auto& span) { return span.first < index && index < span.second; });
}

// The images a recognised-text layer may stand on: those that cover at least a quarter of the page, as a
// scan does (a logo or a picture is no scan of the text over it). Over such an image a hidden glyph is
// backed only where the image's pixels beneath it are not one flat colour: a scan shows the word there,
// a box burned into the scan does not. An image whose pixels cannot be read backs whatever lies over it.
class ScanImages {
public:
    ScanImages(const saprel::PdfDocument& doc, saprel::ObjectId page, const detect::FormText& forms,
               std::span<const content::Rect> inline_boxes) {
        const auto box = engine::read_page_box(doc, page);
        // Without a readable page box the area is 0, and the test below then accepts every image
        // as large. On a 612 by 792 page the area is 484704 and the threshold 121176, so an image
        // placed at 300 by 400 (120000) is left out and one at 350 by 400 (140000) is kept.
        const double page_area = box ? (box->x1 - box->x0) * (box->y1 - box->y0) : 0.0;
        const auto large = [&](const content::Rect& r) {
            return !(page_area > 0.0) || (r.x1 - r.x0) * (r.y1 - r.y0) >= kScanShareOfPage * page_area;
        };
        for (const detect::PlacedImage& placed : forms.placed_images) {
            if (large(placed.box)) images_.emplace_back(doc, placed.box, placed.ctm, placed.id);
        }
        for (const content::Rect& r : inline_boxes) {
            // An inline image is part of the content stream and has no object of its own, so no id
            // is passed.
            if (large(r)) images_.emplace_back(doc, r, content::Matrix::identity(), std::nullopt);
        }
        // Inline images inside forms are read as boxes too.
        for (const detect::PlacedImage& placed : forms.inline_images) {
            if (large(placed.box)) images_.emplace_back(doc, placed.box, placed.ctm, std::nullopt);
        }
    }

    // One image is enough to back a glyph. The glyph has to lie on the image first, by the same
    // margin as in glyph_outside_boxes, and only then are the pixels beneath it judged.
    bool backs(const content::ShownGlyph& glyph) const {
        for (const ImageCells& image : images_) {
            const content::Rect one[1] = {image.box()};
            if (glyph_outside_boxes(one, glyph)) continue;
            if (!image.read()) return true;
            const std::optional<GreyRange> under = image.under(glyph.bbox);
            // No range for the glyph's area counts as backing, like an unreadable image. Levels
            // from 20 to 235 spread over 215 and back the glyph; levels from 250 to 255 spread
            // over 5 and do not. A spread of exactly 40 is still flat.
            if (!under || under->greatest - under->least > kFlatSpread) return true;
        }
        return false;
    }

    // Some glyph of the show that counts is backed by no scan.
    bool unbacked(const content::TextShow& show) const {
        for (const content::Glyph& glyph : show.glyphs) {
            const content::ShownGlyph* shown = glyph.shown();
            // With no boxes, glyph_outside_boxes answers true for any glyph that counts, so here
            // it serves as a filter that drops blanks and invisible characters before the images
            // are consulted.
            if (shown != nullptr && glyph_outside_boxes({}, *shown) && !backs(*shown)) return true;
        }
        return false;
    }

private:
    static constexpr double kScanShareOfPage = 0.25;
    // Luminance levels (of 255) within which the pixels under a glyph count as one flat colour.
    static constexpr int kFlatSpread = 40;

    std::vector<ImageCells> images_;
};

// Invisible text of one page: whether a hidden glyph lies outside every image box, and whether the form
// walk left something unread.
struct PageInvisibility {
    bool found = false;
    bool structure_incomplete = false;
};

// Runs its tests in order and stops at the first that finds hidden text: annotations, hidden shows
// of the page, hidden runs of forms, and last the text that is unseen in spite of a visible render
// mode. proven says that the page's recognised-text layer may be skipped; forms_may_hide says that
// a form of the document may set an invisible render mode.
PageInvisibility page_invisibility(const saprel::PdfDocument& doc, saprel::ObjectId page, bool proven,
                                   bool forms_may_hide) {
    PageInvisibility out;
    const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, page);
    Operations operations;
    ContentParse parse = parse_stream_content(doc, ids);
    if (Operations* parsed = std::get_if<Operations>(&parse.value)) {
        operations = std::move(*parsed);
    } else if (parse.incomplete() != nullptr) {
        // Content that was cut short is still judged by the operations that could be read.
        std::optional<Operations> partial = parse_truncated_page_content(doc, page);
        if (!partial) return out;
        operations = std::move(*partial);
    } else {
        return out;
    }

    const auto fonts = std::make_shared<const detect::LoadedFonts>(detect::load_page_fonts(doc, page));
    // A `gs` may select the font and size as Tf does; without them, text after it would seem sizeless.
    detect::ExtGStateFonts gs_fonts;
    // The page resources are loaded only when a `gs` operator occurs, since nothing else here
    // needs them.
    if (std::any_of(operations.begin(), operations.end(),
                    [](const saprel::ContentOperation& op) { return op.operator_ == "gs"; })) {
        const detect::PaintResourceContext context = detect::load_page_resources(doc, page);
        gs_fonts = content::ext_gstate_fonts(context, operations);
    }
    const detect::TextWalk walk = detect::walk_text_operations(
        operations, fonts->fonts, content::Matrix::identity(), detect::default_text_state(), gs_fonts);
    detect::FormText forms(doc, std::make_shared<detect::FormCache>());
    const std::vector<saprel::Dictionary> levels = detect::collect_inherited_resources(doc, page);
    // The form walk starts from the placements and states that the page walk recorded, so it has
    // to come after it. It fills forms with the runs, image boxes and placed images used below.
    detect::walk_form_text(forms, levels, fonts, walk.placements, walk.placement_states, {}, 0);
    std::vector<content::Rect> boxes = forms.image_boxes;
    const std::vector<content::Rect> inline_boxes =
        detect::inline_image_boxes(operations, content::Matrix::identity());
    boxes.insert(boxes.end(), inline_boxes.begin(), inline_boxes.end());
    // Annotations are tested before the return for pages without text, because they can hide text
    // on a page whose own content shows none.
    if (page_annotations_hide_text(doc, page, fonts, operations, boxes)) {
        out.found = true;
        return out;
    }
    if (walk.shows.empty() && walk.placements.empty()) return out;
    // Render modes 3 and 7 are read only where the page or a form can set them.
    const bool modes_may_hide = has_invisible_tr(operations) || (forms_may_hide && has_do(operations));
    // On a page that is not proven the list of spans stays empty, so the text inside a /KivoraOCR
    // span is tested like any other hidden text.
    const auto spans = proven ? layer_spans(operations) : decltype(layer_spans(operations)){};
    std::vector<const content::TextShow*> hidden;
    for (const content::TextShow& show : walk.shows) {
        if (modes_may_hide && show.invisible && !inside_span(show.op_index, spans)) hidden.push_back(&show);
    }

    // Set ahead of the returns below, so that a page with hidden shows can be reported as found
    // and as not fully inspected at once.
    out.structure_incomplete = forms.structure_incomplete;

    // The scans' pixels are read only when a hidden show is to be tested against them.
    std::optional<ScanImages> scans;
    const auto unbacked = [&](const content::TextShow& show) {
        // Built on the first call and kept for the later ones, so the page's images are gathered
        // once at most.
        if (!scans) scans.emplace(doc, page, forms, inline_boxes);
        return scans->unbacked(show);
    };
    for (const content::TextShow* show : hidden) {
        if (unbacked(*show)) {
            out.found = true;
            return out;
        }
    }
    if (modes_may_hide) {
        // Form runs are not matched against the layer spans, which hold operation indices of the
        // page's own content.
        for (const detect::FormTextRun& run : forms.runs) {
            if (run.show.invisible && unbacked(run.show)) {
                out.found = true;
                return out;
            }
        }
    }
    // Visible render modes can hide text too: off the page, clipped away, transparent, tiny or white.
    // The proven recognised-text layer is drawn in render mode 3 only, so it never reaches this test.
    out.found =
        page_draws_unseen_text(doc, page, operations, walk.shows, forms.runs, boxes, forms.placed_images);
    return out;
}

std::string stream_label(saprel::ObjectId id) {
    return fmt::format("{} {}", id.number, id.generation);
}

std::string object_payload_sentence(saprel::ObjectId id) {
    return fmt::format("a Form XObject, pattern, or Type3 glyph stream (object {}) still carries an inline "
                       "BDC/DP /ActualText, /Alt, or /E payload",
                       stream_label(id));
}

// Reasons why the absence of payloads is not proven: the first 64 kept, the rest counted.
struct Reasons {
    std::vector<std::string> kept;
    std::uint64_t dropped = 0;

    void add(std::string reason) {
        if (kept.size() < kMaxSemanticReasons) {
            kept.push_back(std::move(reason));
        } else if (dropped != std::numeric_limits<std::uint64_t>::max()) {
            ++dropped;
        }
    }
};

constexpr std::string_view kPageTreeSentence =
    "the page tree holds pages the page walk did not enumerate, so their content was not inspected";

} // namespace

// Returns the page's text shows and, when judged is set, one seen flag for each show at the same
// index. Without judged, seen stays empty. Any part that could not be read in full gives nullopt
// rather than a partial answer, because a flag based on half a page could call covered text seen.
std::optional<SeenShows> seen_page_shows(const saprel::PdfDocument& doc, saprel::ObjectId page, bool judged) {
    const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, page);
    ContentParse parse = parse_stream_content(doc, ids);
    Operations* operations = std::get_if<Operations>(&parse.value);
    if (operations == nullptr) return std::nullopt;
    const auto fonts = std::make_shared<const detect::LoadedFonts>(detect::load_page_fonts(doc, page));
    if (fonts->unresolved) return std::nullopt;
    const std::vector<saprel::Dictionary> levels = detect::collect_inherited_resources(doc, page);
    // The front entry of the inherited resource levels is the one used to resolve `gs` fonts; a
    // page without resources passes null.
    const content::ExtGStateFontSelection gs_fonts =
        content::select_ext_gstate_fonts(doc, levels.empty() ? nullptr : &levels.front(), *operations);
    if (gs_fonts.unread) return std::nullopt;
    detect::TextWalk walk = detect::walk_text_operations(
        *operations, fonts->fonts, content::Matrix::identity(), detect::default_text_state(), gs_fonts.fonts);
    if (walk.incomplete) return std::nullopt;
    SeenShows out;
    if (!judged) {
        out.shows = std::move(walk.shows);
        return out;
    }
    detect::FormText forms(doc, std::make_shared<detect::FormCache>());
    detect::walk_form_text(forms, levels, fonts, walk.placements, walk.placement_states, {}, 0);
    // An unread form could hold paint or text that bears on the verdict, so no flags are given at
    // all.
    if (forms.structure_incomplete) return std::nullopt;
    std::vector<content::Rect> boxes = forms.image_boxes;
    const std::vector<content::Rect> inline_boxes =
        detect::inline_image_boxes(*operations, content::Matrix::identity());
    boxes.insert(boxes.end(), inline_boxes.begin(), inline_boxes.end());
    const std::optional<std::vector<bool>> unseen =
        page_shows_unseen(doc, page, *operations, walk.shows, forms.runs, boxes, forms.placed_images);
    if (!unseen) return std::nullopt;
    // Text under later opaque paint, of the page or of its annotations.
    std::vector<detect::PageHit> covered;
    std::vector<std::uint64_t> unchecked;
    detect::check_covered_text(doc, std::span<const saprel::ObjectId>(&page, 1), detect::PiiPatternSet{},
                               covered, unchecked);
    // If the check for covered text could not cover this page, an empty list of hits would prove
    // nothing.
    if (!unchecked.empty()) return std::nullopt;
    out.seen.reserve(walk.shows.size());
    for (std::size_t k = 0; k < walk.shows.size(); ++k) {
        // A show starts as seen unless the render test has already ruled it out, and the glyph
        // loop can only turn the flag to false. One covered glyph is enough to mark the whole show
        // as not seen.
        bool seen = !(*unseen)[k];
        for (const content::Glyph& glyph : walk.shows[k].glyphs) {
            const content::ShownGlyph* shown = glyph.shown();
            if (!seen || shown == nullptr) continue;
            // A hit gives a corner and a size, while the intersection test wants two corners: x
            // 100, y 700, width 50 and height 12 become the rectangle from (100, 700) to (150,
            // 712).
            seen = std::none_of(covered.begin(), covered.end(), [&](const detect::PageHit& hit) {
                return content::rects_intersect(
                    shown->bbox, content::Rect{hit.x, hit.y, hit.x + hit.width, hit.y + hit.height});
            });
        }
        out.seen.push_back(seen);
    }
    // Moved out last, since the loop above still reads the shows and their glyphs.
    out.shows = std::move(walk.shows);
    return out;
}

// Lists the pages whose recognised-text layer may be exempted from the hidden-text test. The check
// is all or nothing first: a single issue, unreadable page or stream, or an incomplete page list
// leaves no page proven. After that a page has to be both declared as examined and found among the
// marker pages, which must be sorted in ascending order for the binary search.
std::vector<std::uint64_t> proven_ocr_pages(const OcrLayerCheck& check, const DeclaredOcrLayer* declared) {
    std::vector<std::uint64_t> pages;
    if (declared == nullptr || !check.issues.empty() || !check.unreadable_pages.empty() ||
        check.unreadable_streams != 0 || check.page_list_incomplete) {
        return pages;
    }
    for (const DeclaredOcrPage& page : declared->pages) {
        if (page.examined &&
            std::binary_search(check.marker_pages.begin(), check.marker_pages.end(), page.page)) {
            pages.push_back(page.page);
        }
    }
    // find_invisible_text looks pages up by binary search, so the result has to be in ascending
    // order.
    sort_unique(pages);
    return pages;
}

// Tells whether some form stream sets an invisible render mode. It leans towards true: a stream
// that exceeds the decode limit, or that holds the letters Tr but cannot be lexed, counts as one
// that may.
bool forms_may_hide_text(const saprel::PdfDocument& doc) {
    for (const auto& [id, object] : doc.objects) {
        const saprel::Stream* stream = object.as_stream();
        if (stream == nullptr) continue;
        const saprel::PdfObject* subtype_entry = stream->dict.find("Subtype");
        if (subtype_entry == nullptr) continue;
        const saprel::PdfObject* subtype = saprel::resolve_reference(doc, *subtype_entry);
        const std::optional<std::string_view> name =
            subtype != nullptr ? subtype->as_name() : std::optional<std::string_view>{};
        // Only a Subtype that resolves to another name rules a stream out; one that does not
        // resolve to a name is examined as if it were a form.
        if (name && *name != "Form") continue;
        const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kFormTrDecodeLimit);
        if (decoded.status == saprel::DecodeStatus::Truncated) return true;
        const std::string_view bytes = as_text(decoded.bytes);
        // A plain byte search spares the lexer those streams in which the operator cannot occur.
        if (bytes.size() < 2 || bytes.find("Tr") == std::string_view::npos) continue;
        const auto lexed = saprel::lex_content_stream(bytes);
        if (!lexed || has_invisible_tr(lexed->operations)) return true;
    }
    return false;
}

// Judges the pages independently and gathers the results by index. Page numbers here are
// zero-based positions in the page list, and proven_pages has to use the same numbering and be
// sorted. A page can land in both output lists.
InvisibleText find_invisible_text(const saprel::PdfDocument& doc, std::span<const std::uint64_t> proven_pages,
                                  bool forms_may_hide) {
    InvisibleText out;
    const saprel::PageList pages = saprel::page_ids_with_fallback(doc);
    const std::vector<PageInvisibility> found =
        engine::results_per_index<PageInvisibility>(pages.ids.size(), [&](std::size_t p) {
            const bool proven = std::binary_search(proven_pages.begin(), proven_pages.end(), p);
            return page_invisibility(doc, pages.ids[p], proven, forms_may_hide);
        });
    for (std::uint64_t p = 0; p < pages.ids.size(); ++p) {
        const PageInvisibility& page = found[p];
        if (page.structure_incomplete) out.uninspected_pages.push_back(p);
        if (page.found) out.pages.push_back(p);
    }
    sort_unique(out.pages);
    return out;
}

// The first payload found ends the search and outranks all doubts collected so far. Only when no
// payload turns up do the reasons decide between "none" and "not proven".
InlineSemanticText inspect_inline_semantic_text(const saprel::PdfDocument& doc) {
    if (document_has_semantic_string(doc)) {
        return SemanticTextInObject{
            "a document dictionary still carries a string-shaped /ActualText, /Alt, or /E"};
    }
    Reasons reasons;
    for (const saprel::ObjectId id : saprel::collect_content_stream_ids(doc)) {
        StreamParse parse = parse_stream_by_id(doc, id);
        if (const Operations* ops = parse.parsed()) {
            if (has_semantic_payload(*ops)) return SemanticTextInObject{object_payload_sentence(id)};
        } else if (parse.unreadable()) {
            reasons.add(fmt::format("stream {} could not be read", stream_label(id)));
        } else if (const StreamParse::Incomplete* incomplete = parse.incomplete()) {
            // A payload in the part that was decompressed proves that one is present. Finding none
            // there says nothing about the rest, so the stream is still noted as a reason.
            if (incomplete->partial) {
                const auto lenient = saprel::decode_content(*incomplete->partial);
                if (lenient && has_semantic_payload(lenient->content.operations)) {
                    return SemanticTextInObject{object_payload_sentence(id)};
                }
            }
            reasons.add(fmt::format("stream {} could not be fully decompressed", stream_label(id)));
        } else {
            reasons.add(fmt::format("stream {} could not be decoded", stream_label(id)));
        }
    }
    if (saprel::page_walk_incomplete(doc)) reasons.add("the page tree could not be fully read");
    for (const auto& [number, page] : saprel::numbered_page_ids(doc)) {
        const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, page);
        // A page's content streams are handed over together, because the PDF format allows the
        // operands of an operation to end one stream and its operator to begin the next.
        const ContentParse parse = parse_stream_content(doc, ids);
        if (const Operations* ops = parse.parsed()) {
            if (has_semantic_payload(*ops)) {
                return SemanticTextOnPage{
                    number == 0 ? 0 : std::uint64_t{number} - 1,
                    fmt::format("page {} still carries an inline BDC/DP /ActualText, /Alt, or /E payload",
                                number)};
            }
        } else if (parse.incomplete() != nullptr) {
            reasons.add(fmt::format("page {} content could not be fully decompressed", number));
        } else {
            reasons.add(fmt::format("page {} content could not be decoded", number));
        }
    }
    if (reasons.kept.empty() && reasons.dropped == 0) return SemanticTextNone{};
    std::string text = "absence of inline semantic-text payloads not proven: ";
    for (std::size_t i = 0; i < reasons.kept.size(); ++i) {
        if (i != 0) text += "; ";
        text += reasons.kept[i];
    }
    // With 66 reasons the text lists the first 64 and ends in "; and 2 more (list truncated)".
    if (reasons.dropped != 0) text += fmt::format("; and {} more (list truncated)", reasons.dropped);
    return SemanticTextNotProven{std::move(text)};
}

// Sweeps the labels, then compares labels and metadata with the removed text. The inventory and
// the off-page count are filled in even when nothing was removed; the state and the metadata
// result then keep their defaults.
LabelSummary summarise_labels(const saprel::PdfDocument& doc,
                              std::span<const content::RemovedGlyph> removed) {
    LabelSummary out;
    const labels::LabelSweep sweep = labels::sweep_labels(doc);
    out.total = sweep.entries.size();
    // The list of locations is capped, while total above holds the full number of entries.
    for (std::size_t i = 0; i < sweep.entries.size() && i < kMaxLabelLocations; ++i) {
        const labels::LabelEntry& entry = sweep.entries[i];
        std::optional<std::uint64_t> page;
        if (entry.page) page = *entry.page == 0 ? 0 : std::uint64_t{*entry.page} - 1;
        out.inventory.push_back({page, static_cast<std::uint8_t>(entry.kind)});
    }
    out.sweep_incomplete = !sweep.notes.empty();
    if (!sweep.entries.empty()) out.off_page = labels_off_page(doc, sweep.entries);
    if (removed.empty()) return out;

    const std::optional<labels::NeedleSet> needles = labels::removed_text_needles(removed);
    // Null when no needle set could be made; both sweeps below receive it in that form.
    const labels::NeedleSet* needle_ptr = needles ? &*needles : nullptr;
    labels::MatchBudget label_budget{labels::kDefaultMatchBudget, false};
    const labels::LabelMatchCount count =
        labels::count_label_matches(sweep.entries, needle_ptr, label_budget);
    // A match stands even if the comparison was cut short, but zero matches from an incomplete run
    // do not show that the labels are free of removed text. The same holds for a complete run over
    // a sweep that left notes.
    if (count.incomplete) {
        out.state = count.matches == 0 ? kLabelsNotProven : kLabelsHoldRemovedText;
    } else if (count.matches != 0) {
        out.state = kLabelsHoldRemovedText;
    } else {
        out.state = sweep.notes.empty() ? kLabelsClean : kLabelsNotProven;
    }

    // The metadata gets a budget of its own, so a long run over the labels cannot use up its
    // share.
    labels::MatchBudget metadata_budget{labels::kDefaultMatchBudget, false};
    const std::optional<labels::MetadataSweep> metadata =
        labels::sweep_metadata_labels(doc, needle_ptr, metadata_budget);
    if (!metadata) {
        out.metadata = StringSweepNotProven{};
    } else if (!metadata->hits.empty()) {
        StringSweepFound found;
        for (std::size_t i = 0; i < metadata->hits.size() && i < kMaxLabelLocations; ++i) {
            const auto& hit = metadata->hits[i];
            std::optional<std::uint64_t> page;
            if (hit.page) page = *hit.page == 0 ? 0 : std::uint64_t{*hit.page} - 1;
            found.pages.push_back(page);
        }
        out.metadata = std::move(found);
        // The full number of hits, which can exceed the capped list of pages.
        out.metadata_total = metadata->hits.size();
    } else if (metadata->note) {
        out.metadata = StringSweepNotProven{};
    } else if (needles && (needles->textless_glyphs != 0 || needles->whole_drawings != 0) &&
               metadata->strings_checked != 0) {
        out.metadata = StringSweepNotProven{};
    } else {
        out.metadata = StringSweepClean{};
    }
    return out;
}

// Compares the pages collected from the catalog with the page list used by the inspections. Any
// failure to collect, an entry without an id, or an object that is not a dictionary counts as a
// mismatch.
bool page_tree_matches_page_list(const saprel::PdfDocument& doc) {
    const auto root = saprel::catalog(doc);
    if (!root) return false;
    const auto collected = saprel::collect_page_ids(doc, **root, false);
    if (!collected) return false;
    std::vector<saprel::ObjectId> tree;
    for (const std::optional<saprel::ObjectId>& id : *collected) {
        if (!id) return false;
        const auto object = saprel::lookup_object(doc, *id);
        if (!object || (*object)->as_dictionary() == nullptr) return false;
        tree.push_back(*id);
    }
    std::vector<saprel::ObjectId> listed = saprel::page_ids_with_fallback(doc).ids;
    // Sorting makes the order of pages irrelevant but keeps duplicates, so a tree with pages 5, 7
    // and 7 does not match a list with 5 and 7.
    std::sort(tree.begin(), tree.end());
    std::sort(listed.begin(), listed.end());
    return tree == listed;
}

// Both arguments are results of earlier checks and are changed only on a mismatch. A payload
// already found stays as it is, and so does an existing "not proven" with its own reasons; only a
// result of "none" is lowered, since pages outside the list were not looked at.
void apply_page_tree_completeness(const saprel::PdfDocument& doc, InlineSemanticText& semantic,
                                  bool& label_sweep_incomplete) {
    if (page_tree_matches_page_list(doc)) return;
    label_sweep_incomplete = true;
    if (std::holds_alternative<SemanticTextNone>(semantic)) {
        semantic = SemanticTextNotProven{std::string(kPageTreeSentence)};
    }
}

} // namespace redaction_core::inspect
