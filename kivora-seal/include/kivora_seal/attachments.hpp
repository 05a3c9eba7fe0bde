#pragma once
// Files of our own carried inside a PDF: the audit report "kivora-audit.json" and the seal envelope
// "kivora-seal.env". Writing rebuilds the catalog's embedded-files name tree as one flat root node, lists
// the new filespec dictionary in the catalog's /AF and removes the replaced objects that nothing refers
// to any more. Finding reads the tree back with bounded walks and a 16 MiB decode.

#include "redaction_core/engine_error.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/writer.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora_seal {

inline constexpr std::string_view kAuditAttachmentName = "kivora-audit.json";
inline constexpr std::string_view kAuditAttachmentMime = "application/json";
inline constexpr std::string_view kAuditAttachmentDescription = "Kivora verifiable-redaction audit report";
inline constexpr std::string_view kSealAttachmentName = "kivora-seal.env";
inline constexpr std::string_view kSealAttachmentMime = "application/octet-stream";
// The most decoded bytes find_attachment reads.
inline constexpr std::uint64_t kAttachmentDecodeLimit = 16777216;

using redaction_core::EngineError;

// Adds the embedded-file stream (its /Subtype the MIME type as a Name, which the writer escapes:
// application/json is written /application#2Fjson) and its filespec dictionary, rebuilds the tree and /AF,
// and removes the replaced objects no longer referred to. Answers the stream's id (generation 0). Errors are
// Pdf errors; after one the document may hold the new stream and filespec dictionary and should be discarded.
std::expected<saprel::ObjectId, EngineError> attach_file(saprel::PdfDocument& doc, std::string_view name,
                                                         std::string_view mime, std::string_view description,
                                                         std::span<const std::uint8_t> data);

struct AttachedPdf {
    saprel::Bytes bytes;
    saprel::ObjectId stream_id;
};
// Loads (bounded), attaches and saves.
std::expected<AttachedPdf, EngineError> attach_file_to_pdf(std::span<const std::uint8_t> pdf,
                                                           std::string_view name, std::string_view mime,
                                                           std::string_view description,
                                                           std::span<const std::uint8_t> data);

// The offset of the first data byte of object (id, generation)'s stream in serialised bytes, found
// through the cross-reference entry; none on any mismatch.
std::optional<std::uint64_t> locate_object_offset(std::span<const std::uint8_t> pdf, std::uint32_t id,
                                                  std::uint16_t generation);
std::expected<std::uint64_t, EngineError> require_embedded_stream_offset(std::optional<std::uint64_t> offset);

// none: the attachment is absent; otherwise its decoded bytes, or the reason it cannot be read.
std::expected<std::optional<saprel::Bytes>, std::string> find_attachment(std::span<const std::uint8_t> pdf,
                                                                         std::string_view name);
// find_attachment in a document already loaded from the file (load_pdf_bounded), so that one load serves
// every lookup.
std::expected<std::optional<saprel::Bytes>, std::string> find_attachment(const saprel::PdfDocument& doc,
                                                                         std::string_view name);
// The audit report's bytes; none when absent or unreadable.
std::optional<saprel::Bytes> find_audit_attachment(std::span<const std::uint8_t> pdf);
// The raw data of the one "kivora-seal.env" stream, which must carry no /Filter; none otherwise.
std::optional<saprel::Bytes> read_seal_attachment(std::span<const std::uint8_t> pdf);
// True when the 15 bytes "kivora-seal.env" occur anywhere.
bool contains_seal_attachment_name(std::span<const std::uint8_t> bytes);

// The trailer's /Root when it is a Reference, else "no /Root in trailer".
std::expected<saprel::ObjectId, std::string> catalog_reference(const saprel::PdfDocument& doc);

// The catalog's /Names object when it is a Reference and the indirect nodes of its /EmbeddedFiles tree
// with their indirect /Names and /Kids arrays (32 levels at most, each id once).
std::vector<saprel::ObjectId> attachment_tree_object_ids(const saprel::PdfDocument& doc,
                                                         saprel::ObjectId catalog_id);
// Removes the candidates nothing refers to any more, in passes until one removes nothing; a removed
// dictionary's /EF and /RF references become candidates.
void remove_unreferenced_objects(saprel::PdfDocument& doc, std::vector<saprel::ObjectId> candidates);

// (objects naming none of names, objects naming one), each in order. An object names a file when it
// resolves to a filespec dictionary one of whose names carries it, in any of the encodings a PDF writes
// names in (redaction_core::inspect::filespec_has_name, the test the inspections use).
std::pair<std::vector<saprel::PdfObject>, std::vector<saprel::PdfObject>>
split_by_attachment_names(const saprel::PdfDocument& doc, const std::vector<saprel::PdfObject>& objects,
                          std::span<const std::string_view> names);
// The object when it is an Array.
const saprel::Array* as_array(const saprel::PdfObject& object);
// None passes; an error becomes "remove attachments: save: <text>".
std::expected<void, EngineError> removal_save_error(const std::optional<saprel::OutputError>& error);

} // namespace kivora_seal
