#pragma once
// Annotations and interactive form fields whose appearance or value shows under a redaction region: their
// selection on a page, their removal with whole field subtrees and every reference to them, a bounded
// proof that what they carried is no longer reachable, and the count of field values no widget shows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "redaction_core/content/rewrite.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::engine {

// One selected /Annots entry (a Reference or an inline dictionary, as it stood) and the page listing it.
struct SelectedAnnotation {
    saprel::ObjectId page;
    saprel::PdfObject entry;
};

struct AnnotationRemoval {
    std::size_t annotations_removed = 0; // entries dropped from pages' /Annots
    std::size_t fields_removed = 0;      // removed objects that were form fields
    bool still_reachable = false;        // removed content may still be reachable in the output
};

// The page's /Annots entries (copies, in order) whose appearance or field value can show and whose /Rect
// meets one of the regions (edges included). Never fails.
std::vector<saprel::PdfObject> annotations_under_regions(const saprel::PdfDocument& doc,
                                                         saprel::ObjectId page,
                                                         std::span<const content::RegionRect> regions);

// Removes the selected annotations (widgets with their whole field) and every reference to them from
// pages, parent fields and the interactive form, turns their objects into null, and says whether removed
// content is still reachable. Widgets stay when the form has /XFA. Never fails.
AnnotationRemoval remove_annotations(saprel::PdfDocument& doc, std::span<const SelectedAnnotation> selected);

// The annotation's /F flags hide it from view: Hidden (2) or NoView (32).
bool annotation_hidden_by_flags(const saprel::PdfDocument& doc, const saprel::Dictionary& annot);

// A widget listed on the page shows its field there: not hidden by its flags, and its /Rect covers an area
// of the page's visible box (any area when the box cannot be read). A signature widget places its field
// whatever its size: signing writes invisible ones, and signature values have checks of their own.
bool widget_shows_field(const saprel::PdfDocument& doc, saprel::ObjectId page,
                        const saprel::Dictionary& widget);

// The form fields under the AcroForm /Fields with a value (their own or inherited) that no widget on any
// page shows: neither a widget listed in a page's /Annots that shows there (not hidden by its flags, its
// /Rect covering an area of the page; signature widgets always) nor a /Parent of one (inline field
// dictionaries always count). Bounded walk; a field met again through another path counts again.
std::uint64_t count_unplaced_valued_fields(const saprel::PdfDocument& doc);

// Empty, or one note counting the form fields with a value that no widget on any page shows.
std::vector<std::string> collect_annotation_and_field_ids(const saprel::PdfDocument& doc);

// Where viewers draw an annotation whose /Rect is `rect`: one flagged NoRotate on a page turned by /Rotate
// stays upright on the screen, turned back about the upper-left corner of its /Rect, so in the page's space
// it is drawn turned by the page's rotation about that corner (counter-clockwise). The matrix that carries
// the /Rect there; the identity when the annotation is drawn at its /Rect.
content::Matrix no_rotate_turn(const saprel::PdfDocument& doc, saprel::ObjectId page, const saprel::Dictionary& annot,
                               const content::Rect& rect);

// Predicates shared by the three operations.
bool is_widget_or_field(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);
bool is_annotation_or_field_node(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);
bool field_value_is_set(const saprel::PdfDocument& doc, const saprel::PdfObject& value);
bool field_has_inherited_value(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);
// The catalog's /AcroForm /NeedAppearances is true (readers then build every field's appearance).
bool need_appearances(const saprel::PdfDocument& doc);
// A widget that readers draw even without /AP: its /MK holds a caption (/CA, /RC, /AC, or one that is
// not a string) or a background or border colour with components, or it is a choice field (or of no
// known type) with a non-empty /Opt, inherited or its own.
bool widget_drawn_without_appearance(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);
// The annotation carries text of its own beside any appearance: a non-empty /Contents or /RC string, an /RC
// stream, or an attached file (/FS).
bool annotation_carries_text(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);

} // namespace redaction_core::engine
