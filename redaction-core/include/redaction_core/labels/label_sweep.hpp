#pragma once
// The label sweep: every text-bearing label of a document that a reader shows outside page content -
// bookmark titles, form-field tooltips and export names, structure-tag titles, and descriptions of
// annotations that are not comments - collected in a fixed order (bookmarks, form fields, tags,
// annotations), each surface under its own bounds. What could not be read becomes a note; a sweep with
// notes is incomplete. count_label_matches then counts the labels that hold removed text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "redaction_core/labels/label_matcher.hpp"
#include "redaction_core/labels/label_text.hpp"
#include "redaction_core/labels/needles.hpp"
#include "saprel/document.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::labels {

enum class LabelKind : std::uint8_t {
    BookmarkTitle = 0,         // /Title of an outline item
    FormTooltip = 1,           // /TU of a field (or widget)
    FormExportName = 2,        // /TM of a field (or widget)
    TagTitle = 3,              // /T of a structure element
    AnnotationDescription = 4, // /Contents of an annotation of a subtype that is not a markup subtype
};

struct LabelEntry {
    LabelText text;                        // Text or Unreadable, never Absent
    std::optional<std::uint32_t> page;     // page number from 1, when known
    std::optional<saprel::ObjectId> object; // the object whose dictionary holds the key; none when direct
    LabelKind kind = LabelKind::BookmarkTitle;
    friend bool operator==(const LabelEntry&, const LabelEntry&) = default;
};

struct LabelSweep {
    std::vector<LabelEntry> entries;
    std::vector<std::string> notes; // parts of the document not, or not fully, inspected
};

// Values visited per surface, and values waiting per surface.
inline constexpr std::uint64_t kLabelWalkLimit = 500000;

// The 18 annotation subtypes whose /Contents is a comment rather than a label.
bool is_markup_annotation_subtype(std::string_view subtype) noexcept;

LabelSweep sweep_labels(const saprel::PdfDocument& doc);

struct LabelMatchCount {
    bool incomplete = false;
    std::uint64_t matches = 0;
    friend bool operator==(const LabelMatchCount&, const LabelMatchCount&) = default;
};

LabelMatchCount count_label_matches(std::span<const LabelEntry> entries, const NeedleSet* needles,
                                    MatchBudget& budget);

} // namespace redaction_core::labels
