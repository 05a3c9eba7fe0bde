#pragma once
// Personal data outside the page content proper: in Form XObjects named by a page's resources (drawn or
// not), in annotation appearance streams and in form-field values. Each stream is decoded on its own, its
// text walked and flattened, and the patterns run over it; every finding is labelled with where it was
// found. The scans share one state with the document scan and count what they failed to read.

#include "redaction_core/detect/pii_matcher.hpp"
#include "redaction_core/detect/pii_patterns.hpp"

#include "saprel/document.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::detect {

inline constexpr std::uint64_t kFormScanDecodeLimit = 16777216; // 16 MiB per form or appearance stream
inline constexpr std::uint64_t kMaxResourceFormDepth = 5;       // resource nesting at or beyond is counted
inline constexpr std::uint64_t kMaxFieldDepth = 16;             // deeper field trees leave a note

inline constexpr std::string_view kFieldTreeTooDeepNote =
    "AcroForm field tree deeper than 16 levels was not fully scanned";

struct XObjectScanState {
    XObjectScanState(const saprel::PdfDocument& doc, const PiiPatternSet& set)
        : document(&doc), patterns(&set) {}

    const saprel::PdfDocument* document;
    const PiiPatternSet* patterns;
    std::vector<PiiFinding> findings;
    std::vector<std::uint64_t> finding_pages; // the page of each finding, in the same order
    PiiSeenSet seen;                    // pairs already reported by these scans
    std::set<saprel::ObjectId> visited; // XObjects and appearance objects already handled
    std::uint64_t forms_scanned = 0;
    std::uint64_t appearances_scanned = 0;
    std::uint64_t unreadable_streams = 0;
    std::uint64_t forms_using_page_font = 0;
    std::set<std::string> font_names;
    std::map<std::uint64_t, std::uint64_t> text_units; // page -> visible UTF-16 units of forms/appearances
    bool unmapped_text = false;
    bool text_map_disagrees = false;
    bool unverified_fonts = false;
};

// Scans the Form XObjects listed in the resources' /XObject.
void scan_resource_forms(XObjectScanState& state, const saprel::Dictionary& resources, std::uint64_t page,
                         std::uint64_t depth);

// Scans an annotation's appearance value (a stream, or a dictionary of appearance values).
void scan_appearance(XObjectScanState& state, const saprel::PdfObject& appearance, std::uint64_t page);

// Scans one form or appearance stream; `caller_resources` is given for a Form XObject only.
void scan_form_stream(XObjectScanState& state, const saprel::Stream& stream, std::string_view label,
                      std::uint64_t page, std::uint64_t depth,
                      const std::optional<saprel::Dictionary>& caller_resources);

// Scans one AcroForm field's value and its kids.
void scan_form_field(const saprel::PdfDocument& doc, const saprel::Dictionary& field, std::uint64_t depth,
                     const PiiPatternSet& patterns, PiiSeenSet& seen, std::vector<PiiFinding>& findings,
                     std::vector<std::string>& notes);

} // namespace redaction_core::detect
