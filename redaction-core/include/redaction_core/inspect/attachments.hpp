#pragma once
// Attachments of a finished document. A redacted output may carry the program's own attachments (the
// allow-list, compared byte for byte) and nothing else: no other embedded file in the /EmbeddedFiles name
// tree, no associated file (/AF) anywhere, and each reserved name held by one single, well-formed filespec
// dictionary. Also the strict lookup with which the seal finds its own attachment.
//
// None of these fails on a malformed document: a piece that cannot be read counts against the document.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/analysis/name_trees.hpp"
#include "redaction_core/inspect/reachable.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::inspect {

using AttachmentAllowList = std::span<const std::string>;

// The name is on the allow-list, byte for byte.
bool is_allowlisted(AttachmentAllowList allowlist, std::string_view name);

// The entries of the catalog's /Names /EmbeddedFiles tree in tree order (none without such a tree), or
// the sentence saying why they cannot be read: the catalog, a /Names that is no dictionary, or a
// malformed tree.
std::expected<std::vector<engine::NameTreeEntry>, std::string>
embedded_file_entries(const saprel::PdfDocument& doc);

// The first allow-listed name (in allow-list order) that more than one entry carries.
std::optional<std::string> repeated_allowlisted_name(const std::vector<engine::NameTreeEntry>& entries,
                                                     AttachmentAllowList allowlist);

// Success, or the first violation as a sentence.
std::expected<void, std::string> check_attachments_clean(const saprel::PdfDocument& doc,
                                                         AttachmentAllowList allowlist);

// Every allow-listed name in use (in the name tree, on a reachable dictionary with /EF, or named by an
// /AF element) is held by exactly one well-formed attachment (`find_embedded_file`).
std::expected<void, std::string> check_reserved_name_holders(const saprel::PdfDocument& doc,
                                                             AttachmentAllowList allowlist);

// The embedded-file stream of the single, well-formed attachment named `name`, or none. Holders are
// counted among the objects of `reachable` (every object when it is null) and the trailer.
std::optional<saprel::ObjectId> find_embedded_file(const saprel::PdfDocument& doc, std::string_view name,
                                                   const ObjectIdSet* reachable = nullptr);

// A copy of the catalog's /Names /EmbeddedFiles value as stored (not resolved); none when the catalog
// cannot be read, /Names is absent or no dictionary, or /EmbeddedFiles is absent.
std::optional<saprel::PdfObject> embedded_files_root(const saprel::PdfDocument& doc);

struct AssociatedFileFlags {
    bool unproven = false; // an /AF array or element could not be read, or an own file's /RF is unproven
    bool found = false;    // an /AF element names a file that is not allow-listed
};

// Sets the flags from every dictionary in the value tree of one object (references are not followed).
void associated_files_flags(const saprel::PdfDocument& doc, AttachmentAllowList allowlist,
                            const saprel::PdfObject& object, AssociatedFileFlags& flags);
// The same over a dictionary given on its own (the trailer).
void associated_files_flags(const saprel::PdfDocument& doc, AttachmentAllowList allowlist,
                            const saprel::Dictionary& dict, AssociatedFileFlags& flags);

} // namespace redaction_core::inspect
