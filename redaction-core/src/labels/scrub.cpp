/*
 * Removes label text from a PDF document in place and returns how many labels of each kind were
 * taken out. A sweep first lists the labels, then each entry that names an object has its key
 * removed from that object's dictionary. Two jobs wait until the loop ends: dropping the whole
 * outline from the catalog, and one walk over the pages for annotations that have no object id of
 * their own.
 */
#include "redaction_core/labels/scrub.hpp"

#include "saprel/walks.hpp"

#include <string_view>

namespace redaction_core::labels {

namespace {

using saprel::Dictionary;
using saprel::PdfObject;

// The dictionary key scrub_labels removes for each kind, so a new LabelKind needs a case here.
// Bookmark titles take their own branch there and don't pass through this function.
std::string_view key_of(LabelKind kind) {
    switch (kind) {
    case LabelKind::BookmarkTitle: return "Title";
    case LabelKind::FormTooltip: return "TU";
    case LabelKind::FormExportName: return "TM";
    case LabelKind::TagTitle: return "T";
    case LabelKind::AnnotationDescription: return "Contents";
    }
    return "";
}

// Removes a key and keeps the other keys in their order (the dictionary's own removal moves its last
// entry into the gap).
bool remove_keeping_order(Dictionary& dict, std::string_view key) {
    const auto at = dict.position(key);
    // An absent key returns before any value is moved, which leaves the dictionary untouched and
    // tells the caller not to count it.
    if (!at) return false;
    Dictionary kept;
    for (std::size_t i = 0; i < dict.size(); ++i) {
        if (i == *at) continue;
        // Values are moved out, so dict is only usable again once kept has replaced it below.
        kept.set(dict.entry_at(i).first, std::move(dict.value_at(i)));
    }
    dict = std::move(kept);
    return true;
}

// A direct annotation dictionary whose /Contents the sweep would collect.
bool has_description(const saprel::PdfDocument& doc, const PdfObject& element) {
    const Dictionary* annotation = element.as_dictionary();
    if (annotation == nullptr) return false;
    const auto subtype = saprel::dict_get_name(doc, annotation->find("Subtype"));
    // Markup annotations are left alone.
    if (subtype && is_markup_annotation_subtype(*subtype)) return false;
    return decode_label_text(doc, annotation->find("Contents")).kind != LabelText::Kind::Absent;
}

std::uint64_t scrub_direct_annotations(saprel::PdfDocument& doc) {
    std::uint64_t removed = 0;
    for (const auto& [number, page_id] : saprel::numbered_page_ids(doc)) {
        auto page = saprel::lookup_object_mut(doc, page_id);
        if (!page) continue;
        Dictionary* dict = (*page)->as_dictionary();
        if (dict == nullptr) continue;
        PdfObject* annots = dict->find("Annots");
        saprel::Array* list = annots != nullptr ? annots->as_array() : nullptr;
        if (list == nullptr) continue;
        for (PdfObject& element : *list) {
            if (!has_description(doc, element)) continue;
            // has_description returned true, so as_dictionary cannot be null here.
            if (remove_keeping_order(*element.as_dictionary(), "Contents")) ++removed;
        }
    }
    return removed;
}

} // namespace

ScrubCounts scrub_labels(saprel::PdfDocument& doc) {
    const LabelSweep sweep = sweep_labels(doc);
    ScrubCounts counts;
    bool direct_annotations = false;
    for (const LabelEntry& entry : sweep.entries) {
        if (entry.kind == LabelKind::BookmarkTitle) {
            // The outline goes whole below; its items stay in the object table, unreachable, until the
            // file is rewritten, so their titles are taken out now rather than left in the saved bytes.
            ++counts[LabelKind::BookmarkTitle];
            if (entry.object) {
                if (auto item = saprel::lookup_object_mut(doc, *entry.object)) {
                    if (Dictionary* dict = (*item)->as_dictionary()) remove_keeping_order(*dict, "Title");
                }
            }
            continue;
        }
        if (!entry.object) {
            // An entry without an object cannot be looked up by id, so it only sets a flag; a
            // single page walk after the loop then handles all such annotations and does its own
            // counting.
            if (entry.kind == LabelKind::AnnotationDescription) direct_annotations = true;
            continue;
        }
        auto object = saprel::lookup_object_mut(doc, *entry.object);
        if (!object) continue;
        Dictionary* dict = (*object)->as_dictionary();
        // Counts actual removals only: a second entry for the same object and kind finds the key
        // gone and adds nothing.
        if (dict != nullptr && remove_keeping_order(*dict, key_of(entry.kind))) ++counts[entry.kind];
    }
    if (counts.contains(LabelKind::BookmarkTitle)) {
        if (auto catalog = saprel::catalog_mut(doc)) remove_keeping_order(**catalog, "Outlines");
    }
    if (direct_annotations) {
        if (const std::uint64_t n = scrub_direct_annotations(doc); n != 0) {
            // Added rather than assigned, because annotations with their own object may already
            // have been counted in the loop.
            counts[LabelKind::AnnotationDescription] += n;
        }
    }
    return counts;
}

} // namespace redaction_core::labels
