#pragma once
// The whole visible text of one page: its content walked, the forms it places walked with it, and both
// flattened together in drawing order into one haystack, with what the reading had to leave out.

#include "redaction_core/detect/form_cache.hpp"
#include "redaction_core/detect/form_text.hpp"
#include "redaction_core/detect/haystack.hpp"

#include "saprel/document.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::detect {

struct PageText {
    Haystack haystack;                 // page shows and form runs in drawing order
    bool content_complete = false;     // the page content decoded and parsed to its end
    bool walk_incomplete = false;      // the page's text walk stopped at its glyph limit
    bool fonts_unresolved = false;     // the page's font map could not be read completely
    bool text_incomplete = false;      // the form walk's flag
    bool structure_incomplete = false; // the form walk's flag
    std::size_t form_runs = 0;         // shows found inside forms
};

// Reads the page's content (the lenient read of a page cut at the decode limit; nothing for content
// that does not parse), walks its text and its forms under `cache` (a new one when null), and flattens.
PageText read_page_text(const saprel::PdfDocument& doc, saprel::ObjectId page,
                        SharedFormCache cache = nullptr);

} // namespace redaction_core::detect
