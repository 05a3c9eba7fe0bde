#pragma once
// Comment (markup) annotations of a finished document. The whole object table is searched, not only the
// pages' /Annots, so that an annotation still in the file but no longer listed on a page is found too.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::inspect {

// The annotation subtypes that count as comments.
inline constexpr std::array<std::string_view, 18> kCommentSubtypes = {
    "Text",     "FreeText",  "Line",      "Square",         "Circle",    "Polygon",
    "PolyLine", "Highlight", "Underline", "Squiggly",       "StrikeOut", "Stamp",
    "Caret",    "Ink",       "Popup",     "FileAttachment", "Sound",     "Redact"};

bool is_comment_subtype(std::string_view subtype);

// The /Subtype name of an annotation entry (an inline dictionary or a reference to one), resolving both.
std::optional<std::string_view> subtype_name(const saprel::PdfDocument& doc, const saprel::PdfObject& entry);

// Which markup annotations count as comments: every one, or all but a highlight that is only a reader's
// mark (see_through_highlight), which the check of any file passes.
enum class CommentScope : std::uint8_t { every_markup, marks_excused };

// Whether the annotation entry (an inline dictionary or a reference to one) of this subtype counts as a
// comment in the scope.
bool counts_as_comment(const saprel::PdfDocument& doc, const saprel::PdfObject& entry,
                       std::string_view subtype, CommentScope scope);

// Ids of every dictionary object whose /Type is absent or resolves to /Annot and whose /Subtype resolves
// to a comment subtype (counted in the scope), ascending.
std::vector<saprel::ObjectId> comment_annotation_ids(const saprel::PdfDocument& doc,
                                                     CommentScope scope = CommentScope::every_markup);

// Ids of every dictionary object whose /Type resolves to /Annot but whose /Subtype does not resolve to a
// name, ascending.
std::vector<saprel::ObjectId> unclassifiable_annotation_ids(const saprel::PdfDocument& doc);

// A page's /Annots as an array, held directly or in the object one reference names; nullptr when it is
// absent or anything else.
const saprel::Array* page_annots_array(const saprel::PdfDocument& doc, const saprel::Dictionary& page);

// What stopped a walk over the pages' annotations.
struct PageAnnotationProblem {
    enum class Kind : std::uint8_t {
        page_unreadable,    // the page dictionary could not be read (`error` says why)
        annots_not_array,   // /Annots is present but no array, directly or through one reference
        subtype_unresolved, // an annotation's /Subtype does not resolve to a name
    };
    Kind kind = Kind::page_unreadable;
    std::uint32_t page = 0; // numbered from 1
    std::string error;
};
// What the walk does after one annotation.
enum class AnnotationWalkStep : std::uint8_t { next_annotation, next_page, stop };
using AnnotationVisitor = std::function<AnnotationWalkStep(std::uint32_t page, std::string_view subtype,
                                                           const saprel::PdfObject& entry)>;

// Visits the subtype of every annotation of every page of the page list, pages in order; pages without
// /Annots are skipped. Answers the first problem met, or none.
std::optional<PageAnnotationProblem> walk_page_annotations(const saprel::PdfDocument& doc,
                                                           const AnnotationVisitor& visit);

// The first comment annotation or the first reason why none can be ruled out, as a sentence; none when
// the document is proven to hold no comment annotation.
std::optional<std::string> inspect_comment_annotations(const saprel::PdfDocument& doc,
                                                       CommentScope scope = CommentScope::every_markup);

} // namespace redaction_core::inspect
