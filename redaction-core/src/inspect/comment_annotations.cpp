/*
 * Decides whether markup annotations that count as comments remain in a PDF.
 * inspect_comment_annotations looks twice: over the object table, which also finds annotations no
 * page lists, and over each page's /Annots, which also finds annotations written inline there.
 * Between the two it reports annotations without a readable subtype and an incomplete page tree.
 * An empty result therefore means that nothing was found and that nothing stood in the way of
 * looking. The caller's scope decides whether see-through highlights are excused.
 */
#include "redaction_core/inspect/comment_annotations.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "redaction_core/inspect/see_through_mark.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::inspect {

namespace {

// The /Type of an annotation candidate: absent, or resolving to /Annot.
bool annotation_type(const saprel::PdfDocument& doc, const saprel::Dictionary& dict, bool absent_counts) {
    const saprel::PdfObject* type = dict.find("Type");
    // The callers differ on a missing /Type: the comment search accepts it, since the subtype
    // still has to match, while the search for unclassifiable annotations does not.
    if (type == nullptr) return absent_counts;
    const std::optional<std::string_view> name = saprel::dict_get_name(doc, type);
    return name && *name == "Annot";
}

} // namespace

bool is_comment_subtype(std::string_view subtype) {
    return std::find(kCommentSubtypes.begin(), kCommentSubtypes.end(), subtype) != kCommentSubtypes.end();
}

// Gives no value both when the entry is no dictionary and when its /Subtype does not resolve to a
// name; the page walk treats the two alike.
std::optional<std::string_view> subtype_name(const saprel::PdfDocument& doc, const saprel::PdfObject& entry) {
    const saprel::Dictionary* dict = saprel::dict_get_dictionary(doc, entry);
    if (dict == nullptr) return std::nullopt;
    return saprel::dict_get_name(doc, dict->find("Subtype"));
}

bool counts_as_comment(const saprel::PdfDocument& doc, const saprel::PdfObject& entry,
                       std::string_view subtype, CommentScope scope) {
    if (!is_comment_subtype(subtype)) return false;
    if (scope == CommentScope::every_markup) return true;
    const saprel::Dictionary* dict = saprel::dict_get_dictionary(doc, entry);
    // Under the excusing scope, an entry that does not resolve to a dictionary still counts,
    // because it cannot be shown to be a see-through highlight.
    return dict == nullptr || !see_through_highlight(doc, *dict);
}

std::vector<saprel::ObjectId> comment_annotation_ids(const saprel::PdfDocument& doc, CommentScope scope) {
    std::vector<saprel::ObjectId> ids;
    // Sees only dictionaries that are objects of their own. An annotation written inline in an
    // /Annots array is not in this list and is left to the page walk.
    for (const auto& [id, object] : doc.objects) {
        const saprel::Dictionary* dict = object.as_dictionary();
        if (dict == nullptr || !annotation_type(doc, *dict, true)) continue;
        const std::optional<std::string_view> subtype = saprel::dict_get_name(doc, dict->find("Subtype"));
        if (subtype && counts_as_comment(doc, object, *subtype, scope)) ids.push_back(id);
    }
    return ids;
}

std::vector<saprel::ObjectId> unclassifiable_annotation_ids(const saprel::PdfDocument& doc) {
    std::vector<saprel::ObjectId> ids;
    for (const auto& [id, object] : doc.objects) {
        const saprel::Dictionary* dict = object.as_dictionary();
        // An explicit /Type /Annot is required here; otherwise every untyped dictionary without a
        // /Subtype, such as a resource dictionary, would be reported.
        if (dict != nullptr && annotation_type(doc, *dict, false) &&
            !saprel::dict_get_name(doc, dict->find("Subtype")))
            ids.push_back(id);
    }
    return ids;
}

// Null stands for a missing /Annots, a reference to an absent object and a value that is no array.
// walk_page_annotations tests for the key first, so there null means that the entry could not be
// read.
const saprel::Array* page_annots_array(const saprel::PdfDocument& doc, const saprel::Dictionary& page) {
    const saprel::PdfObject* annots = page.find("Annots");
    if (annots == nullptr) return nullptr;
    if (const std::optional<saprel::ObjectId> ref = annots->as_reference()) {
        auto it = doc.objects.find(*ref);
        return it == doc.objects.end() ? nullptr : it->second.as_array();
    }
    return annots->as_array();
}

std::optional<std::string> inspect_comment_annotations(const saprel::PdfDocument& doc, CommentScope scope) {
    // Comments actually found come before the cases that merely cannot be ruled out, so the most
    // definite message wins.
    if (const std::vector<saprel::ObjectId> ids = comment_annotation_ids(doc, scope); !ids.empty()) {
        const saprel::ObjectId first = ids.front();
        // `at` cannot throw here, because the ids were collected from the keys of this same table.
        const std::optional<std::string_view> subtype = subtype_name(doc, doc.objects.at(first));
        const std::string text = subtype ? saprel::utf8_lossy(*subtype) : std::string("unknown");
        return fmt::format(
            "a /{} markup annotation survives in the document (object {}), reachable through the "
            "object graph whether or not it is listed in a page's /Annots",
            text, first.number);
    }
    if (const std::vector<saprel::ObjectId> ids = unclassifiable_annotation_ids(doc); !ids.empty())
        return fmt::format(
            "object {} declares /Type /Annot but its /Subtype cannot be resolved to a name, so it "
            "cannot be proven not to be a comment annotation",
            ids.front().number);
    // The walk below sees only the pages that were numbered, so an incomplete tree has to be
    // reported before an empty walk could be taken as proof.
    if (saprel::page_walk_incomplete(doc))
        return std::string(
            "the page tree could not be fully read, so comment annotations cannot be ruled out");
    std::optional<std::string> comment;
    const auto problem = walk_page_annotations(doc, [&](std::uint32_t page, std::string_view subtype,
                                                        const saprel::PdfObject& entry) {
        if (!counts_as_comment(doc, entry, subtype, scope)) return AnnotationWalkStep::next_annotation;
        comment =
            fmt::format("page {} still carries a {} markup annotation", page, saprel::utf8_lossy(subtype));
        return AnnotationWalkStep::stop;
    });
    // Without a problem, the walk either ended or was stopped by the visitor; `comment` holds text
    // in the second case and is empty in the first.
    if (!problem) return comment;
    switch (problem->kind) {
    case PageAnnotationProblem::Kind::page_unreadable:
        return fmt::format("page {} could not be re-read ({})", problem->page, problem->error);
    case PageAnnotationProblem::Kind::annots_not_array:
        return fmt::format("page {} /Annots could not be resolved to an array, so the absence of comment "
                           "annotations cannot be proven",
                           problem->page);
    // Shares the return after the switch, so the function also returns a text for a kind outside
    // the named ones.
    case PageAnnotationProblem::Kind::subtype_unresolved:
        break;
    }
    return fmt::format("page {} carries an annotation whose /Subtype could not be resolved to a name, so it "
                       "cannot be proven not to be a comment",
                       problem->page);
}

// Ends at the first problem, or when the visitor asks to stop, and returns nullopt for both a full
// walk and a stopped one; the visitor must remember why it stopped. If page 2 has an unreadable
// subtype and page 3 a comment, the caller learns only of page 2.
std::optional<PageAnnotationProblem> walk_page_annotations(const saprel::PdfDocument& doc,
                                                           const AnnotationVisitor& visit) {
    using Kind = PageAnnotationProblem::Kind;
    for (const auto& [number, page_id] : saprel::numbered_page_ids(doc)) {
        auto page = saprel::lookup_dictionary(doc, page_id);
        if (!page) return PageAnnotationProblem{Kind::page_unreadable, number, page.error().message()};
        if (!(*page)->contains("Annots")) continue;
        const saprel::Array* annots = page_annots_array(doc, **page);
        if (annots == nullptr) return PageAnnotationProblem{Kind::annots_not_array, number, {}};
        for (const saprel::PdfObject& entry : *annots) {
            const std::optional<std::string_view> subtype = subtype_name(doc, entry);
            if (!subtype) return PageAnnotationProblem{Kind::subtype_unresolved, number, {}};
            const AnnotationWalkStep step = visit(number, *subtype, entry);
            if (step == AnnotationWalkStep::stop) return std::nullopt;
            // Leaves just the loop over this page's annotations; the outer loop goes on with the
            // next page.
            if (step == AnnotationWalkStep::next_page) break;
        }
    }
    return std::nullopt;
}

} // namespace redaction_core::inspect
