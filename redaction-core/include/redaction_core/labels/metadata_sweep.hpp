#pragma once
// The whole-file string and metadata sweep: every string of every object and of the trailer, the keys of
// the catalog's /Dests, destination names, and the text of every XMP metadata stream, checked against the
// needles of a redaction. Each place holding removed text is reported with its location path
// ("/Info/Title", "/Names[4] (name-tree key)", "/A/D (name)", "document metadata (XMP)"). The sweep stops
// at the first bound it meets (2,000,000 strings, 64 MiB of strings, the matching budget, an unreadable
// XMP stream) and says why in its one note; the hits found before the stop are kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/labels/label_matcher.hpp"
#include "redaction_core/labels/needles.hpp"
#include "saprel/document.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::labels {

inline constexpr std::uint64_t kMaxSweptStrings = 2000000;
inline constexpr std::uint64_t kMaxSweptBytes = 67108864; // 64 MiB

struct MetadataHit {
    std::string location;
    std::optional<std::uint32_t> page;
    std::optional<saprel::ObjectId> object; // none for the trailer
    bool in_document_metadata = false;      // in the document information dictionary or in XMP
    friend bool operator==(const MetadataHit&, const MetadataHit&) = default;
};

struct MetadataSweep {
    std::vector<MetadataHit> hits;
    std::optional<std::string> note; // why the rest was not checked
    std::uint64_t strings_checked = 0;
    std::uint64_t bytes_counted = 0;
};

// None when `needles` is null.
std::optional<MetadataSweep> sweep_metadata_labels(const saprel::PdfDocument& doc, const NeedleSet* needles,
                                                   MatchBudget& budget);

// PDF string bytes as text, never failing (UTF-16 and UTF-8 with a byte-order mark, else PDFDocEncoding);
// what cannot be decoded becomes U+FFFD.
std::string decode_text_lossy(std::string_view bytes);
// Name bytes as text: themselves when UTF-8, else decode_text_lossy.
std::string name_to_text(std::string_view bytes);

} // namespace redaction_core::labels
