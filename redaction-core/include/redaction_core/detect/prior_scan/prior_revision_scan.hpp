#pragma once
// Personal data that survives in a revision of the file a reader no longer shows. Every earlier revision
// is looked at as a document (the file cut at that revision's end, scanned page by page) and as raw
// objects (read back from the revision's bytes, compared with the final document, and searched in full
// when they differ or were deleted later). What could not be examined is listed by revision index.

#include "redaction_core/detect/pii_matcher.hpp"
#include "redaction_core/detect/pii_patterns.hpp"

#include "base/json.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace redaction_core::detect {

struct PriorRevisionScan {
    std::vector<PiiFinding> findings;               // surface "prior-revision", in the order found
    std::vector<std::uint64_t> unscanned_revisions; // ascending, 0 = the oldest revision
};

// Limits of the scan.
inline constexpr std::uint64_t kMaxPriorRevisions = 64;
inline constexpr std::uint64_t kPriorPrefixBudget = 1073741824; // 1 GiB of prefix bytes, all revisions
inline constexpr std::uint64_t kPriorStreamDecodeLimit = 16777216;
inline constexpr std::uint64_t kMaxRevisionObjectDepth = 64;
inline constexpr std::size_t kMaxJsonShapeDepth = 9;

// What scanning one object needs and where it reports.
struct RevisionScanContext {
    const saprel::PdfDocument* document = nullptr; // resolves references of the object scanned
    const std::unordered_set<saprel::ObjectId, saprel::ObjectIdHash>* page_contents = nullptr;
    const PiiPatternSet* patterns = nullptr;
    PiiSeenSet* seen = nullptr;
    std::vector<PiiFinding>* findings = nullptr;
    bool* incomplete = nullptr; // set by every incompleteness condition
    saprel::ObjectId id;        // the object being scanned
};

// Never fails.
PriorRevisionScan scan_prior_revisions(std::string_view bytes);

// Searches the object's strings, stream data (raw, as UTF-16BE at both alignments, as string tokens) and,
// for streams that draw text and are no page content, the text they draw. References are not followed.
void scan_revision_object(const RevisionScanContext& context, const saprel::PdfObject& object,
                          std::uint64_t depth);

// The bytes as a PDF text string (UTF-16BE after FE FF, invalid units replaced), then search_raw_text.
void search_pdf_string(const RevisionScanContext& context, std::string_view bytes);

// The patterns over the bytes, only when they hold an at sign or an ASCII digit.
void search_raw_text(const RevisionScanContext& context, std::string_view bytes);

// The object in the JSON shape of qpdf's description (names "/N", references "N G R", strings, streams
// and null as null, values nine or more levels deep as null).
kivora_base::JsonValue pdf_object_json_shape(const saprel::PdfObject& object, std::size_t depth = 0);

// Follows "N G R" strings through the document (at most 8 steps); null when one does not parse or resolve.
kivora_base::JsonValue resolve_json_reference(const saprel::PdfDocument& doc,
                                              const kivora_base::JsonValue& value);

} // namespace redaction_core::detect
