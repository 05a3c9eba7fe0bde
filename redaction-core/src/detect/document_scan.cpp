/*
 * Searches a whole PDF for personal data and records what could not be read. The main function
 * loads the document once for the page, covered-text and form scans, has earlier revisions
 * searched from the raw bytes, and loads the bytes again for document information, XMP, fields and
 * attachments. Findings land in one result; what stayed unread becomes a flag, a page or revision
 * list, or a sentence among the coverage gaps. The gaps are written last because they draw on the
 * earlier steps. A failed object graph check returns an error, while later read problems are
 * reported inside the result.
 */
#include "redaction_core/detect/document_scan.hpp"

#include "redaction_core/detect/covered_text.hpp"
#include "redaction_core/detect/document_readers.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/page_scan.hpp"
#include "redaction_core/detect/prior_scan/prior_revision_scan.hpp"
#include "redaction_core/detect/xobject_scan.hpp"
#include "redaction_core/inflate/decode_status_text.hpp"
#include "redaction_core/objstm_check/object_graph_check.hpp"

#include "engine/pipeline_threads.hpp"
#include "page_readings.hpp"

#include "base/utf.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace redaction_core::detect {

namespace {

using saprel::PdfObject;

// What step 5 (the document-level surfaces on the second load) gives.
struct DocumentSurfaces {
    std::vector<PiiFinding> findings;
    // Sentences for the reader of the report. They end up, in this order, among the coverage gaps.
    std::vector<std::string> notes;
    bool xmp_incomplete = false;
    bool attachment_incomplete = false;
    // Set when the second load itself failed; findings are then empty and notes holds just the
    // load error.
    bool unread = false;
};

// A pattern search that hit its resource limit leaves the surface unproven: say so.
void collect(std::string_view text, const std::string& surface, const PiiPatternSet& patterns,
             PiiSeenSet& seen, DocumentSurfaces& out) {
    // Findings are appended directly to the result, so a search that fails adds a note and the
    // caller carries on with the next surface.
    if (auto r = collect_pii_findings(text, surface, patterns, seen, out.findings); !r) {
        out.notes.push_back(fmt::format("{} could not be fully searched: {}", surface, r.error().message));
    }
}

// The view does not own its bytes, so the decoded stream must outlive the search that uses it.
std::string_view as_view(const saprel::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

DocumentSurfaces scan_document_surfaces(std::string_view bytes, const PiiPatternSet& patterns) {
    DocumentSurfaces out;
    auto loaded = saprel::load_pdf_bounded(bytes);
    if (!loaded) {
        // Whatever the reason, the information dictionary, XMP, fields and attachments were not read.
        out.notes.push_back("document information, form fields and attachments: " +
                            load_error_text(loaded.error()));
        out.unread = true;
        return out;
    }
    const saprel::PdfDocument& doc = *loaded;
    PiiSeenSet seen;

    // Values may be direct or references, so each is resolved first. Entries that are not strings
    // are skipped. The key goes into the surface label, so a Title entry is reported under
    // "metadata:Title".
    if (const saprel::Dictionary* info = saprel::dict_get_dictionary(doc, doc.trailer.find("Info"))) {
        for (const auto& [key, value] : info->entries()) {
            const PdfObject* v = saprel::resolve_reference(doc, value);
            if (v == nullptr || v->as_string() == nullptr) {
                continue;
            }
            collect(decode_text_string(v->as_string()->bytes), "metadata:" + kivora_base::utf8_lossy(key),
                    patterns, seen, out);
        }
    }

    auto catalog = saprel::catalog(doc);
    // A catalog that cannot be read leaves this null and skips XMP and form fields. Attachments
    // are still tried below, because their reader starts from the trailer's Root itself.
    const saprel::Dictionary* cat = catalog ? *catalog : nullptr;
    if (cat != nullptr) {
        const PdfObject* metadata = saprel::resolve_value(doc, cat->find("Metadata"));
        if (metadata != nullptr && metadata->as_stream() != nullptr) {
            saprel::DecodedStream xmp =
                saprel::decode_stream_bounded(doc, *metadata->as_stream(), kXmpDecodeLimit);
            // An incomplete decode is noted and flagged, but the bytes that did come out are still
            // searched, so a cut-off stream can yield findings as well as a gap.
            if (xmp.status != saprel::DecodeStatus::Complete) {
                out.notes.push_back(
                    fmt::format("XMP metadata stream was {}", inflate::decode_status_text(xmp.status)));
                out.xmp_incomplete = true;
            }
            collect(as_view(xmp.bytes), "metadata:XMP", patterns, seen, out);
        }
        if (const saprel::Dictionary* acro = saprel::dict_get_dictionary(doc, cat->find("AcroForm"))) {
            const PdfObject* fields = saprel::resolve_value(doc, acro->find("Fields"));
            if (fields != nullptr && fields->as_array() != nullptr) {
                for (const PdfObject& element : *fields->as_array()) {
                    if (const saprel::Dictionary* field = saprel::dict_get_dictionary(doc, &element)) {
                        // The top-level fields start at depth 0. The notes list is passed along
                        // too, and the caller later looks in it for the note about a field tree
                        // that is too deep.
                        scan_form_field(doc, *field, 0, patterns, seen, out.findings, out.notes);
                    }
                }
            }
        }
    }

    // No note is added here when the tree cannot be read. Step 9 of the main function makes that
    // check on the first document and reports it.
    if (auto files = document_embedded_files(doc)) {
        for (const auto& [key, spec] : *files) {
            const std::string name =
                key.as_string() != nullptr ? kivora_base::utf8_lossy(key.as_string()->bytes) : "attachment";
            const saprel::Dictionary* fs = saprel::dict_get_dictionary(doc, &spec);
            const saprel::Dictionary* ef =
                fs != nullptr ? saprel::dict_get_dictionary(doc, fs->find("EF")) : nullptr;
            if (ef == nullptr) {
                continue;
            }
            // F is preferred and UF is tried when F gives no stream, so at most one stream per
            // file specification is decoded and searched.
            const PdfObject* file = saprel::resolve_value(doc, ef->find("F"));
            if (file == nullptr || file->as_stream() == nullptr) {
                file = saprel::resolve_value(doc, ef->find("UF"));
            }
            if (file == nullptr || file->as_stream() == nullptr) {
                continue;
            }
            saprel::DecodedStream data =
                saprel::decode_stream_bounded(doc, *file->as_stream(), kAttachmentDecodeLimit);
            // Handled as for XMP: a partial decode raises the flag and adds a note naming the
            // attachment, then the part that was decoded is searched.
            if (data.status != saprel::DecodeStatus::Complete) {
                out.notes.push_back(
                    fmt::format("attachment '{}' was {}", name, inflate::decode_status_text(data.status)));
                out.attachment_incomplete = true;
            }
            collect(as_view(data.bytes), "attachment:" + name, patterns, seen, out);
        }
    }
    return out;
}

// Step 6: Form XObjects listed by page resources and annotation appearances, on the first document.
void scan_xobjects_and_appearances(const saprel::PdfDocument& doc, XObjectScanState& state) {
    const saprel::PageList pages = saprel::page_ids_with_fallback(doc);
    // A page list known to be incomplete counts as one unreadable stream, so the gap about
    // embedded content streams appears even if each listed page reads well.
    if (pages.incomplete) {
        state.unreadable_streams += 1;
    }
    // The index advances even for a page that is skipped, so it stays the position in the page
    // list. The page scan numbers pages the same way, which lets step 8 add up text counts from
    // both.
    for (std::uint64_t i = 0; i < pages.ids.size(); ++i) {
        auto page = saprel::lookup_dictionary(doc, pages.ids[i]);
        if (!page) {
            continue;
        }
        // Resources can be inherited, so the forms of each level found for the page are scanned,
        // starting at nesting depth 0.
        for (const saprel::Dictionary& level : collect_inherited_resources(doc, pages.ids[i])) {
            scan_resource_forms(state, level, i, 0);
        }
        const PdfObject* annots = saprel::resolve_value(doc, (*page)->find("Annots"));
        if (annots == nullptr || annots->as_array() == nullptr) {
            continue;
        }
        for (const PdfObject& element : *annots->as_array()) {
            const saprel::Dictionary* annot = saprel::dict_get_dictionary(doc, &element);
            const saprel::Dictionary* ap =
                annot != nullptr ? saprel::dict_get_dictionary(doc, annot->find("AP")) : nullptr;
            if (ap == nullptr) {
                continue;
            }
            // Each entry of the appearance dictionary is scanned whatever its key, so text in a
            // rollover or pressed state is covered as well as the normal one.
            for (const auto& [key, value] : ap->entries()) {
                scan_appearance(state, value, i);
            }
        }
    }
}

// The set is ordered, so the list comes out the same for the same names: B and A give "A", "B",
// quotes included.
std::string quoted_names(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) {
            out += ", ";
        }
        out += "\"" + kivora_base::utf8_lossy(name) + "\"";
    }
    return out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // The comparison is made before adding, so the sum cannot wrap. With a at UINT64_MAX - 1, a b
    // of 1 gives UINT64_MAX exactly and a b of 5 is held there.
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

} // namespace

std::expected<DocumentScan, EngineError> scan_document_text(std::string_view bytes) {
    // 1. Object graph: the first load.
    auto graph = objstm_check::check_object_graph(saprel::as_bytes(bytes));
    if (!graph) {
        return std::unexpected(EngineError::pdf(graph.error().message()));
    }
    // This refers into graph, which therefore has to stay alive until the function ends; the form
    // scan and the attachment check still use it.
    const saprel::PdfDocument& doc = graph->document;
    // The page scan and the covered-text check load each font object of this document once.
    const FontMemo font_memo(doc);
    const PiiPatternSet& patterns = load_pii_spec();
    DocumentScan out;

    // 2 and 3. The page scan and the covered-text check, a page's two checks in one task and the pages side
    // by side: the covered-text check takes the page scan's reading of the page instead of reading it
    // again. The findings are joined in page order as the two checks one after the other give them, and a
    // check that throws is answered as then: the page scan's first.
    const saprel::PageList list = saprel::page_ids_with_fallback(doc);
    // Every page's covered-text check reads an image mask through this one reader, once for the check.
    ImageOpacityReader opacity(doc);
    // The result of one page's task. A task fills just its own copy, and joining happens
    // afterwards on the calling thread.
    struct PageChecks {
        PageScan scan;
        CoveredPage covered;
        // Holds an exception from the covered-text check until the page scans are done, so that a
        // failing page scan on a later page still takes precedence over it.
        std::exception_ptr covered_failed;
    };
    std::vector<PageChecks> checked =
        engine::results_per_index<PageChecks>(list.ids.size(), [&](std::size_t i) {
            PageChecks one;
            std::shared_ptr<const PageReading> reading;
            // Has to run before the covered-text check, since it fills the reading that the check
            // takes over.
            scan_page(doc, list.ids[i], i, patterns, one.scan, &reading);
            try {
                check_covered_page(doc, list.ids[i], i, patterns, true, one.covered, std::move(reading),
                                   opacity);
            } catch (...) {
                one.covered_failed = std::current_exception();
            }
            return one;
        });
    // Goes through the pages in order, so when several covered-text checks failed, the one on the
    // lowest page is rethrown.
    for (const PageChecks& one : checked)
        if (one.covered_failed) std::rethrow_exception(one.covered_failed);
    PageScan pages;
    if (list.incomplete) {
        // Pages count from 0, so the list size is the first index after the listed pages. With
        // three pages listed, 3 stands for those that could not be listed.
        pages.unscanned_pages.push_back(list.ids.size());
    }
    for (PageChecks& one : checked)
        join_page_scan(pages, one.scan);
    // Moves out just these two members. The others in pages are still needed for the font flags,
    // the image-only check and the gaps.
    out.page_hits = std::move(pages.hits);
    out.unscanned_pages = std::move(pages.unscanned_pages);
    // An empty page list is recorded too, as page 0, so a document in which no page was found does
    // not pass as fully checked.
    if (list.incomplete || list.ids.empty()) {
        out.unchecked_cover_pages.push_back(list.ids.size());
    }
    for (PageChecks& one : checked)
        join_covered_page(one.covered, out.covered_text, out.unchecked_cover_pages,
                          &out.unknown_glyph_cover_pages);
    // std::unique removes only neighbouring duplicates, so sorting has to come first: 3, 0, 3
    // becomes 0, 3. The gap text below then counts a page once.
    std::sort(out.unchecked_cover_pages.begin(), out.unchecked_cover_pages.end());
    out.unchecked_cover_pages.erase(
        std::unique(out.unchecked_cover_pages.begin(), out.unchecked_cover_pages.end()),
        out.unchecked_cover_pages.end());

    // 4. Earlier revisions.
    PriorRevisionScan prior = scan_prior_revisions(bytes);
    // This assignment replaces the whole list, so it has to stay ahead of steps 5 and 6, which
    // append to it.
    out.findings = std::move(prior.findings);
    out.unscanned_revisions = std::move(prior.unscanned_revisions);

    // 5. Document-level surfaces on a second, independent load.
    DocumentSurfaces surfaces = scan_document_surfaces(bytes, patterns);
    out.xmp_incomplete = surfaces.xmp_incomplete;
    out.attachment_incomplete = surfaces.attachment_incomplete;
    out.document_surfaces_unread = surfaces.unread;
    // The flag is derived by looking for the exact note text, so it must be read before step 10
    // moves the notes away.
    out.field_tree_too_deep = std::find(surfaces.notes.begin(), surfaces.notes.end(),
                                        kFieldTreeTooDeepNote) != surfaces.notes.end();
    std::move(surfaces.findings.begin(), surfaces.findings.end(), std::back_inserter(out.findings));

    // 6. Form XObjects and appearances.
    XObjectScanState state(doc, patterns);
    scan_xobjects_and_appearances(doc, state);
    std::move(state.findings.begin(), state.findings.end(), std::back_inserter(out.findings));
    out.form_finding_pages = std::move(state.finding_pages);
    out.unreadable_streams = state.unreadable_streams;

    // 7. Font flags.
    out.cid_text_unmapped = pages.unmapped_text || state.unmapped_text;
    // Both font flags combine page text with form text, so they can be set only after step 6 has
    // filled state.
    out.named_encoding_unverified = pages.unverified_fonts || state.unverified_fonts;

    // 8. Image-only pages.
    for (std::uint64_t page : pages.raster_pages) {
        std::uint64_t characters = 0;
        // A raster page with no entry in the map counts as having no page text. Text from forms on
        // the same page is added next, so a page with 0 characters of its own and plenty in a form
        // is not called image-only.
        if (auto it = pages.raster_page_text.find(page); it != pages.raster_page_text.end()) {
            characters = it->second;
        }
        if (auto it = state.text_units.find(page); it != state.text_units.end()) {
            characters = saturating_add(characters, it->second);
        }
        // The limit itself still counts as image-only. That is why the gap text says "fewer than"
        // the limit plus one.
        if (characters <= kImageOnlyMaxCharacters) {
            out.image_only_pages.push_back(page);
        }
    }

    // 9. Attachment tree.
    if (auto cat = saprel::catalog(doc)) {
        const saprel::Dictionary* names = saprel::dict_get_dictionary(doc, (*cat)->find("Names"));
        // Reported only if the catalog names an EmbeddedFiles tree and reading it fails. A
        // document without attachments, or with an empty tree that reads well, raises nothing.
        if (names != nullptr && names->find("EmbeddedFiles") != nullptr && !document_embedded_files(doc)) {
            out.attachment_tree_unreadable = true;
        }
    }

    // 10. Coverage gaps, in their fixed order.
    std::vector<std::string>& gaps = out.coverage_gaps;
    // The stronger statement replaces the general one: raster pages with enough text get the OCR
    // sentence only when no page is image-only.
    if (!out.image_only_pages.empty()) {
        gaps.push_back(
            fmt::format("{} page(s) are effectively image-only (raster content, fewer than {} extractable "
                        "text characters) \u2014 this build never OCRs, so any text inside those images "
                        "was not read",
                        out.image_only_pages.size(), kImageOnlyMaxCharacters + 1));
    } else if (!pages.raster_pages.empty()) {
        gaps.emplace_back("text drawn as raster images (needs OCR)");
    }
    if (out.cid_text_unmapped) {
        gaps.emplace_back(
            "CID/Identity-H text with a code not covered by the ToUnicode map, simple-font text whose "
            "declared ToUnicode map could not be read, or simple-font text with a code its encoding "
            "does not determine (present in this file)");
    }
    std::set<std::string> font_names = std::move(pages.font_names);
    // Merging into one set names a font once even when both pages and forms use it.
    font_names.insert(state.font_names.begin(), state.font_names.end());
    if (!font_names.empty()) {
        gaps.push_back(
            fmt::format("text in font(s) {} that may be drawn as different characters than the text read "
                        "(a code's glyph is a digit under a letter, a different digit, or the font's "
                        ".notdef glyph): not verified as drawn",
                        quoted_names(font_names)));
    }
    if (out.named_encoding_unverified) {
        gaps.emplace_back(
            "Type0/CID text using a named encoding whose codespace ranges could not be verified "
            "(present in this file)");
    }
    if (out.unreadable_streams > 0) {
        gaps.push_back(
            fmt::format("{} embedded content stream(s) that failed to parse or could not be fully decoded",
                        out.unreadable_streams));
    }
    const bool map_disagrees = pages.text_map_disagrees || state.text_map_disagrees;
    // Any one of the three causes sets this flag, while each has its own sentence in the gaps, so
    // a caller can test the flag without reading text.
    out.text_not_verified_as_drawn = !font_names.empty() || state.forms_using_page_font > 0 || map_disagrees;
    if (map_disagrees) {
        gaps.emplace_back(
            "text whose font's text map names other letters or digits than the glyphs its codes "
            "draw: what the page shows was not read");
    }
    if (state.forms_using_page_font > 0) {
        gaps.push_back(
            fmt::format("{} Form XObject(s) showing text in a font set by the page that draws them (that "
                        "text may be misread)",
                        state.forms_using_page_font));
    }
    if (out.attachment_tree_unreadable) {
        gaps.emplace_back("embedded-file attachment name tree could not be fully scanned");
    }
    if (!out.unchecked_cover_pages.empty()) {
        gaps.push_back(
            fmt::format("{} page(s) could not be fully checked for text surviving under a redaction mark "
                        "(the content stream failed to decode, a cover could not be followed, or the "
                        "characters under it could not be determined) \u2014 a redaction on this page is "
                        "unproven, not confirmed clean",
                        out.unchecked_cover_pages.size()));
    }
    if (!out.unscanned_revisions.empty()) {
        gaps.push_back(
            fmt::format("{} prior (superseded) revision(s) could not be scanned for leftover PII (an object "
                        "or content stream in that revision failed to parse or decode, exceeded the size "
                        "cap, or held text this build cannot read) \u2014 a prior revision left unscanned "
                        "is unproven, not confirmed clean",
                        out.unscanned_revisions.size()));
    }
    // The last use of the notes; their text is moved into the gaps.
    for (std::string& note : surfaces.notes) {
        gaps.push_back(std::move(note));
    }
    // Differences between the readings do not stop the scan. They are joined into one sentence,
    // "a" and "b" giving "a; b", and also copied separately into the result.
    if (!graph->findings.empty()) {
        std::string joined;
        for (const std::string& f : graph->findings) {
            joined += joined.empty() ? f : "; " + f;
        }
        gaps.push_back(
            fmt::format("the file's structure (object streams, cross-reference data or stream lengths) did "
                        "not read the same way twice, so some objects may not have been read: {}",
                        joined));
        out.structure_unstable = true;
        out.structure_findings = graph->findings;
    }
    return out;
}

} // namespace redaction_core::detect
