/*
 * Turns one page into the single haystack that detection searches. The page's content streams are
 * parsed into operations, these are walked with the loaded fonts to get text shows and form
 * placements, and the placed forms are walked after that, so that the final flattening can join
 * both. Shortfalls do not stop the run: they are recorded as flags beside whatever text was
 * obtained.
 */
#include "redaction_core/detect/page_text.hpp"

#include "redaction_core/content/ext_gstate_font.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/inspect/content_parse.hpp"

#include <utility>

namespace redaction_core::detect {

PageText read_page_text(const saprel::PdfDocument& doc, saprel::ObjectId page, SharedFormCache cache) {
    PageText out;
    const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, page);
    inspect::ContentParse parse = inspect::parse_stream_content(doc, ids);
    std::vector<saprel::ContentOperation> operations;
    if (auto* parsed = std::get_if<inspect::Operations>(&parse.value)) {
        operations = std::move(*parsed);
        out.content_complete = true;
    } else if (parse.incomplete() != nullptr) {
        // The recovered operations still feed the walk below, but content_complete is set only
        // after the full parse above, which keeps partial text distinguishable.
        if (auto partial = inspect::parse_truncated_page_content(doc, page)) {
            operations = std::move(*partial);
        }
    }

    const auto fonts = std::make_shared<const LoadedFonts>(load_page_fonts(doc, page));
    out.fonts_unresolved = fonts->unresolved;
    const std::vector<saprel::Dictionary> levels = collect_inherited_resources(doc, page);
    const content::ExtGStateFontSelection gs_fonts =
        content::select_ext_gstate_fonts(doc, levels.empty() ? nullptr : &levels.front(), operations);
    TextWalk walk = walk_text_operations(operations, fonts->fonts, Matrix::identity(), default_text_state(),
                                         gs_fonts.fonts);
    out.walk_incomplete = walk.incomplete || gs_fonts.unread;

    FormText forms(doc, std::move(cache));
    walk_form_text(forms, levels, fonts, walk.placements, walk.placement_states, {}, 0);
    out.text_incomplete = forms.text_incomplete;
    out.structure_incomplete = forms.structure_incomplete;
    out.form_runs = forms.runs.size();
    out.haystack = flatten_page_with_forms(walk.shows, forms.runs);
    return out;
}

} // namespace redaction_core::detect
