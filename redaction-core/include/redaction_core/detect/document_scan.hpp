#pragma once
// The document-wide detection scan: personal data and text a reader no longer sees, on every surface of
// one PDF that carries text (pages, text hidden under later paint, earlier revisions, the information
// dictionary, XMP, form fields, embedded files, Form XObjects and annotation appearances), together with
// an exact account of what it left unexamined, so that nothing unread can pass as clean.

#include "redaction_core/detect/page_hit.hpp"
#include "redaction_core/detect/pii_matcher.hpp"
#include "redaction_core/engine_error.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::detect {

inline constexpr std::uint64_t kXmpDecodeLimit = 16777216;        // 16 MiB
inline constexpr std::uint64_t kAttachmentDecodeLimit = 67108864; // 64 MiB
// A raster page with at most this many extractable characters counts as image-only.
inline constexpr std::uint64_t kImageOnlyMaxCharacters = 99;

struct DocumentScan {
    std::vector<PageHit> page_hits;
    std::vector<PageHit> covered_text;
    // Earlier revisions, then Info, XMP, form fields, attachments, then Form XObjects and appearances.
    std::vector<PiiFinding> findings;
    // The page of every identifier drawn by a Form XObject or an annotation appearance of that page.
    std::vector<std::uint64_t> form_finding_pages;
    std::vector<std::uint64_t> unscanned_pages;
    std::vector<std::uint64_t> unchecked_cover_pages; // ascending, no repeats
    std::vector<std::uint64_t> unscanned_revisions;   // ascending
    std::vector<std::string> coverage_gaps;           // whole sentences, in their fixed order
    std::vector<std::uint64_t> image_only_pages;
    // Text lies under glyphs whose filled shape the file does not hold (ascending).
    std::vector<std::uint64_t> unknown_glyph_cover_pages;
    std::uint64_t unreadable_streams = 0;
    bool field_tree_too_deep = false;
    bool xmp_incomplete = false;
    bool attachment_incomplete = false;
    bool attachment_tree_unreadable = false;
    bool cid_text_unmapped = false;
    bool named_encoding_unverified = false;
    bool structure_unstable = false;
    std::vector<std::string> structure_findings; // what read two ways, when structure_unstable
    // Text is shown in a font whose glyphs may draw other characters than the text read from it, or by a
    // form in a font set by the page that draws it: what it shows is not proven to be what was read.
    bool text_not_verified_as_drawn = false;
    // The second, independent load for the information dictionary, XMP, form fields and attachments
    // failed: none of those surfaces was read.
    bool document_surfaces_unread = false;
};

// Fails only when the file cannot be loaded at all ("pdf parse/edit failed: ..." with the load error).
std::expected<DocumentScan, EngineError> scan_document_text(std::string_view bytes);

} // namespace redaction_core::detect
