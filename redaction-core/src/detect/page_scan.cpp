/*
 * Searches the text of each page for the given patterns and records where each match lies and
 * whether painted content covers it. scan_pages runs scan_page on the pages in parallel, each into
 * a PageScan of its own, and join_page_scan adds them up in page order. Within a page, the parsed
 * operations drive a text walk, whose shows are flattened into one haystack. Its boxes and
 * op_indices share positions with its text, which leads a match back to its place and its
 * operation. A page that could not be read in full is listed in unscanned_pages, so that an
 * absence of hits is not taken as proof.
 */
#include "redaction_core/detect/page_scan.hpp"

#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/content/paint_cover.hpp"
#include "redaction_core/content/paint_interpreter.hpp"
#include "redaction_core/detect/haystack.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/detect/pii_matcher.hpp"
#include "redaction_core/detect/scan_glyph_flags.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/inspect/content_parse.hpp"

#include "engine/pipeline_threads.hpp"
#include "page_readings.hpp"

#include "base/utf.hpp"
#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace redaction_core::detect {

namespace {

using saprel::ContentOperation;
using saprel::ObjectKind;
using saprel::PdfObject;

// The page's operations as far as they can be read; `unscanned` when the read was not complete. None when
// nothing can be used.
std::optional<std::vector<ContentOperation>> page_operations(const saprel::PdfDocument& doc,
                                                             saprel::ObjectId page, bool& unscanned) {
    const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, page);
    inspect::ContentParse parse = inspect::parse_stream_content(doc, ids);
    if (auto* parsed = std::get_if<inspect::Operations>(&parse.value)) {
        return std::move(*parsed);
    }
    // Set before the cases below, so a page whose operations are only partly recovered is still
    // reported as unscanned, although its text is searched.
    unscanned = true;
    if (const auto* incomplete = parse.incomplete()) {
        if (incomplete->status == saprel::DecodeStatus::ExternalFile) {
            saprel::DecodedStream again = saprel::decode_contents_bounded(doc, ids);
            // The second decode is used only when it stops for the same reason as the first. Its
            // bytes are then lexed as far as they go, and any other status gives nothing.
            if (again.status != saprel::DecodeStatus::ExternalFile) {
                return std::nullopt;
            }
            auto lexed = saprel::lex_content_stream(saprel::ByteView(again.bytes.data(), again.bytes.size()));
            if (!lexed) {
                return std::nullopt;
            }
            return std::move(lexed->operations);
        }
        return inspect::parse_truncated_page_content(doc, page);
    }
    return std::nullopt;
}

bool has_bi(std::span<const ContentOperation> operations) {
    for (const ContentOperation& op : operations) {
        if (op.operator_ == "BI") {
            return true;
        }
    }
    return false;
}

} // namespace

// The smallest box around all of them: (0, 0, 10, 12) and (10, -2, 18, 12) give (0, -2, 18, 12). A
// NaN coordinate in a later box is passed over while its other coordinates still count. No boxes
// give none.
std::optional<content::Rect> rect_union(std::span<const content::Rect> boxes) {
    if (boxes.empty()) {
        return std::nullopt;
    }
    content::Rect out = boxes.front();
    for (const content::Rect& b : boxes.subspan(1)) {
        if (!std::isnan(b.x0)) {
            out.x0 = std::min(out.x0, b.x0);
        }
        if (!std::isnan(b.y0)) {
            out.y0 = std::min(out.y0, b.y0);
        }
        if (!std::isnan(b.x1)) {
            out.x1 = std::max(out.x1, b.x1);
        }
        if (!std::isnan(b.y1)) {
            out.y1 = std::max(out.y1, b.y1);
        }
    }
    return out;
}

// Answers true whenever images cannot be ruled out: a name not found, a target that is not a form,
// a form that does not decode or lex completely, or nesting that is too deep. False means that
// each Do led to forms that were read without finding an image. `visited` is shared by the whole
// recursion and must start empty for each page.
bool content_draws_images(const saprel::PdfDocument& doc, std::span<const saprel::Dictionary> levels,
                          std::span<const ContentOperation> operations, std::uint64_t depth,
                          std::set<saprel::ObjectId>& visited) {
    std::optional<std::vector<saprel::Dictionary>> xobjects;
    for (const ContentOperation& op : operations) {
        if (op.operator_.size() != 2) {
            continue;
        }
        if (op.operator_ == "BI") {
            return true;
        }
        if (op.operator_ != "Do") {
            continue;
        }
        if (op.operands.empty() || !op.operands.front().as_name()) {
            return true;
        }
        const std::string_view name = *op.operands.front().as_name();
        // Built at the first Do and kept for the rest, so content that draws no XObject does not
        // pay for the copies.
        if (!xobjects) {
            xobjects = xobject_dictionaries(doc, levels);
        }
        const PdfObject* entry = nullptr;
        // The first level that has the name wins, which for a page is the nearest one.
        for (const saprel::Dictionary& dict : *xobjects) {
            if ((entry = dict.find(name)) != nullptr) {
                break;
            }
        }
        if (entry == nullptr) {
            return true;
        }
        if (auto id = entry->as_reference()) {
            // A form seen before was either read without finding an image, since a find ends the
            // whole recursion, or is still being read further up the stack. Skipping it is
            // therefore enough, and it stops forms that draw each other from recursing for ever.
            if (!visited.insert(*id).second) {
                continue;
            }
        }
        const PdfObject* target = saprel::resolve_reference(doc, *entry);
        const saprel::Stream* form = target != nullptr ? target->as_stream() : nullptr;
        if (form == nullptr) {
            return true;
        }
        auto subtype = saprel::dict_get_name(doc, form->dict.find("Subtype"));
        // `depth` is that of the content holding the Do, with the page at 0. With a limit of 2,
        // forms drawn from depths 0 to 2 are read, and one drawn from depth 3 counts as an image.
        if (!subtype || *subtype != "Form" || depth > kRasterFormMaxDepth) {
            return true;
        }
        saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *form, kRasterFormDecodeLimit);
        if (decoded.status != saprel::DecodeStatus::Complete) {
            return true;
        }
        auto lexed = saprel::lex_content_stream(saprel::ByteView(decoded.bytes.data(), decoded.bytes.size()));
        if (!lexed) {
            return true;
        }
        std::vector<saprel::Dictionary> form_levels;
        if (std::optional<saprel::Dictionary> own =
                as_dictionary(saprel::dict_get_resolved(doc, form->dict, "Resources"))) {
            form_levels.push_back(std::move(*own));
        }
        // A form without Resources of its own is read with those of the content that draws it.
        // `next` may point into form_levels, which must live until the recursive call returns.
        std::span<const saprel::Dictionary> next = form_levels.empty() ? levels : form_levels;
        if (content_draws_images(doc, next, lexed->operations, depth + 1, visited)) {
            return true;
        }
    }
    return false;
}

// Findings go into `out` as each step makes them, so an early return keeps what was noted before
// it: font doubts are recorded even when the content cannot be parsed. Each failing step adds `n`
// by itself, so one page can appear more than once in unscanned_pages.
void scan_page(const saprel::PdfDocument& doc, saprel::ObjectId page, std::uint64_t n,
               const PiiPatternSet& patterns, PageScan& out, std::shared_ptr<const PageReading>* handed) {
    auto fonts = std::make_shared<const LoadedFonts>(load_page_fonts(doc, page));
    if (fonts_unverified(*fonts)) {
        out.unverified_fonts = true;
    }
    bool unscanned = false;
    std::optional<std::vector<ContentOperation>> parsed = page_operations(doc, page, unscanned);
    if (unscanned) {
        out.unscanned_pages.push_back(n);
    }
    if (!parsed) {
        return;
    }
    auto reading = std::make_shared<PageReading>();
    reading->page = page;
    reading->operations = std::move(*parsed);
    reading->fonts = fonts;
    reading->levels = collect_inherited_resources(doc, page);
    // These names, and `walk` below, refer into `reading`, which must stay alive and unchanged
    // until the function ends.
    const std::vector<ContentOperation>& operations = reading->operations;
    const std::vector<saprel::Dictionary>& levels = reading->levels;
    reading->gs_fonts =
        content::select_ext_gstate_fonts(doc, levels.empty() ? nullptr : &levels.front(), operations);
    if (reading->gs_fonts.unread) {
        out.unscanned_pages.push_back(n);
    }
    reading->walk = walk_text_operations(operations, fonts->fonts, content::Matrix::identity(),
                                         default_text_state(), reading->gs_fonts.fonts);
    const TextWalk& walk = reading->walk;
    // Only a complete parse is handed on, otherwise the caller's pointer is left as it was. From
    // here the reading is shared and must not be modified.
    if (handed != nullptr && !unscanned) {
        *handed = reading;
    }
    note_glyph_flags(walk.shows, out.unmapped_text, out.font_names, out.text_map_disagrees);

    std::vector<content::PaintRecord> paints;
    {
        PaintResourceContext context = load_page_resources(doc, page);
        paints = content::collect_paint_operations(operations, context);
    }
    const Haystack haystack = flatten_page(walk.shows);

    // A quick test first: without a placement from the walk or an inline image, the recursive
    // search through the forms is not needed.
    if (!walk.placements.empty() || has_bi(operations)) {
        std::set<saprel::ObjectId> visited;
        if (content_draws_images(doc, levels, operations, 0, visited)) {
            out.raster_pages.push_back(n);
            out.raster_page_text[n] = count_visible_utf16(haystack.text);
        }
    }
    // Comes after the raster check, so a page with images and no text is still listed among
    // raster_pages.
    if (haystack.text.empty()) {
        return;
    }
    auto hits = detect_dual_pass(haystack.text, patterns);
    if (!hits) {
        // A search that hit its resource limit leaves the page's text unproven.
        out.unscanned_pages.push_back(n);
        return;
    }
    const auto add_hit = [&](const Haystack& from, const PiiHit& hit) {
        // A hit is the half-open range [start, end) of the text. Empty ranges, and those reaching
        // past either parallel list, are dropped before anything is indexed.
        if (hit.end <= hit.start || hit.end > from.boxes.size() || hit.end > from.op_indices.size()) {
            return;
        }
        std::span<const content::Rect> span(from.boxes.data() + hit.start, hit.end - hit.start);
        std::optional<content::Rect> box = rect_union(span);
        if (!box) {
            return;
        }
        // The operation that showed the last position of the match stands for the whole of it. For
        // a match shown by operations 12 and 14 this is 14, so an XObject placed at 13 does not
        // count as covering it, while one placed at 20 can.
        const std::uint64_t op = from.op_indices[hit.end - 1];
        const std::uint64_t key[1] = {op};
        bool covered = false;
        for (const content::PaintRecord& p : paints) {
            if (content::paint_covers_box(p, *box, key)) {
                covered = true;
                break;
            }
        }
        if (!covered) {
            for (const XObjectPlacement& q : walk.placements) {
                // Drawing order matters, as only what is placed after the text can hide it. An
                // overlap fraction of exactly 0.5 already counts as covered.
                if (q.op_index > op && content::box_overlap_fraction(*box, q.bbox) >= 0.5) {
                    covered = true;
                    break;
                }
            }
        }
        PageHit h;
        h.kind = hit.kind;
        h.text = kivora_base::utf8_lossy(hit.bytes);
        h.page = n;
        h.x = box->x0;
        h.y = box->y0;
        h.width = box->x1 - box->x0;
        h.height = box->y1 - box->y0;
        h.covered = covered;
        h.cover_code = kNoCoverCode;
        out.hits.push_back(std::move(h));
    };
    for (const PiiHit& hit : *hits) {
        add_hit(haystack, hit);
    }
    // Without a line end the joined text could add no match that crosses lines, so the second
    // search is skipped.
    if (haystack.text.find('\n') == std::string::npos) {
        return;
    }
    // Readers join a value wrapped or hyphenated at a line end: the text read again with its line ends
    // joined gives the values that only the join makes, apart from every value already found.
    std::vector<std::size_t> origins;
    const Haystack joined = join_line_ends(haystack, origins);
    auto joined_hits = detect_dual_pass(joined.text, patterns);
    if (!joined_hits) {
        out.unscanned_pages.push_back(n);
        return;
    }
    for (const PiiHit& hit : *joined_hits) {
        if (hit.end <= hit.start || hit.end > origins.size()) {
            continue;
        }
        // `origins` maps a position in the joined text to its position in the haystack. If
        // "ab\ncd" is joined to "abcd", origins is {0, 1, 3, 4}: a hit on [0, 4) gives from 0 and
        // to 5, and the line end at 2 lies between them. With no line end after `from`, find gives
        // npos, which is not below `to`.
        const std::size_t from = origins[hit.start];
        const std::size_t to = origins[hit.end - 1] + 1;
        const bool across_lines = haystack.text.find('\n', from) < to;
        const bool found_before = std::any_of(hits->begin(), hits->end(), [&](const PiiHit& earlier) {
            // Half-open ranges overlap only when each starts before the other ends: an earlier hit
            // on [0, 2) does not clash with one from 2, but a single shared position is enough to
            // drop the joined hit.
            return earlier.start < to && from < earlier.end;
        });
        if (across_lines && !found_before) {
            // The hit's offsets belong to the joined text, so its boxes and operations must come
            // from `joined` and not from `haystack`.
            add_hit(joined, hit);
        }
    }
}

// Empties `one` in part, so it must not be used afterwards. Lists are appended, which keeps page
// order only if pages are joined in that order. The flags can only go from false to true.
void join_page_scan(PageScan& out, PageScan& one) {
    std::move(one.hits.begin(), one.hits.end(), std::back_inserter(out.hits));
    out.unscanned_pages.insert(out.unscanned_pages.end(), one.unscanned_pages.begin(),
                               one.unscanned_pages.end());
    out.raster_pages.insert(out.raster_pages.end(), one.raster_pages.begin(), one.raster_pages.end());
    out.raster_page_text.merge(one.raster_page_text);
    out.font_names.merge(one.font_names);
    out.unmapped_text = out.unmapped_text || one.unmapped_text;
    out.text_map_disagrees = out.text_map_disagrees || one.text_map_disagrees;
    out.unverified_fonts = out.unverified_fonts || one.unverified_fonts;
}

PageScan scan_pages(const saprel::PdfDocument& doc, const PiiPatternSet& patterns) {
    PageScan out;
    const saprel::PageList pages = saprel::page_ids_with_fallback(doc);
    if (pages.incomplete) {
        // The index just past the last known page stands for the pages that could not be listed:
        // with three known pages, 0 to 2, it is 3.
        out.unscanned_pages.push_back(pages.ids.size());
    }
    // The pages are scanned side by side and their findings joined in page order, as one loop would.
    std::vector<PageScan> scanned = engine::results_per_index<PageScan>(pages.ids.size(), [&](std::size_t n) {
        PageScan one;
        // Each task writes only to its own PageScan, so the results need no lock. No reading is
        // asked for here, so each page's reading is released when its scan ends.
        scan_page(doc, pages.ids[n], n, patterns, one, nullptr);
        return one;
    });
    for (PageScan& one : scanned)
        join_page_scan(out, one);
    return out;
}

} // namespace redaction_core::detect
