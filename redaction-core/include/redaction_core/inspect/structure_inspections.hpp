#pragma once
// The structural decisions of the inspection battery's first phase: whether the catalog carries
// /PieceInfo, the sentence about hidden optional content, the attachment, comment, active-content and
// revision states, the unrecognised-annotation sentence, and the objects that nothing references but
// that still hold text. None of them fails: whatever cannot be read is a state of 2 or a sentence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/inspect/attachments.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "redaction_core/inspect/inspection_report.hpp" // kStateFound
#include "redaction_core/inspect/optional_content.hpp"
#include "saprel/document.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::inspect {

// State bytes of the structure inspections.
inline constexpr std::uint8_t kStateNone = 0;     // nothing found
inline constexpr std::uint8_t kStateUnproven = 2; // could not be established

// Unreferenced streams are decoded up to this many bytes; one cut there is reported, never searched.
inline constexpr std::uint64_t kUnreferencedDecodeLimit = 16777216;

// True when the catalog has no /PieceInfo, or cannot be read.
bool piece_info_absent(const saprel::PdfDocument& doc);

enum class OptionalContentKind : std::uint8_t { none, hidden, unparsed };
struct OptionalContentMessage {
    OptionalContentKind kind = OptionalContentKind::none;
    std::string text; // empty for none
    friend bool operator==(const OptionalContentMessage&, const OptionalContentMessage&) = default;
};
OptionalContentMessage optional_content_message(const OptionalContentFindings& findings);

std::uint8_t attachment_state(const saprel::PdfDocument& doc, AttachmentAllowList allowlist);
std::uint8_t comment_state(const saprel::PdfDocument& doc, CommentScope scope = CommentScope::every_markup);
// The first reason why an annotation of an unreviewed kind cannot be ruled out, or none.
std::optional<std::string> unknown_annotation_subtype(const saprel::PdfDocument& doc);
std::uint8_t active_content_state(const saprel::PdfDocument& doc);

struct RevisionInspection {
    std::optional<std::string> finding;
    std::uint8_t state = kStateNone;
};
RevisionInspection inspect_revisions(std::string_view file_bytes);

// The bytes before the file's "%PDF-" header, named as a part of the file no reader shows, unless there are
// none or they are all white space. Readers pass over them; a mail header or an earlier file's text there
// travels with the file unseen.
std::optional<std::string> bytes_before_header(std::string_view file_bytes);

// The offset of the first object header in the file body that no cross-reference entry (nor the startxref
// frame) points to and that lies outside the data of every stream read from the file: an object left
// behind when a writer replaced it without an incremental update. Readers never load it, but the bytes
// carry it, and a reader that rebuilds damaged cross-reference data may show it instead of the current one.
std::optional<std::uint64_t> stray_object_definition(std::string_view file_bytes,
                                                     const saprel::PdfDocument& doc);

struct UnreferencedObjects {
    std::vector<saprel::ObjectId> text_objects;      // ascending
    std::vector<saprel::ObjectId> oversized_streams; // ascending
};
UnreferencedObjects unreferenced_objects(const saprel::PdfDocument& doc);

// Form XObjects and tiling patterns that a resource dictionary names but that no content of the file
// draws, and that hold text (or are too large to read), and images named so that nothing draws: an editor
// that takes text off a page and leaves the page's old content behind as a named form keeps that text in the
// file, where no reader shows it and text extraction does not reach it, but a recipient can recover it. A
// name that some drawn content invokes (`Do`, `scn`, `SCN`) counts as drawn for every resource dictionary
// holding it, and a stream referenced anywhere but in a resource dictionary (an appearance, an icon, a soft
// mask) is drawn. Ascending; empty when the page tree or the content of a drawn stream cannot be read, since
// such content may draw any of them.
std::vector<saprel::ObjectId> undrawn_text_streams(const saprel::PdfDocument& doc);

// Surfaces of the file that no reader shows and no other inspection reads, holding text or images: a page's
// application data (/PieceInfo) and metadata stream, private entries of the catalog or a page that lead to
// a stream, template pages (/Names /Templates), alternate images kept for printing (/Alternates), and
// JPEG data carrying more than device fields (jpeg_metadata.hpp). One sentence for each, saying where.
std::vector<std::string> unread_surfaces(const saprel::PdfDocument& doc);

} // namespace redaction_core::inspect
