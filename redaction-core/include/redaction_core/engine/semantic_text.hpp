#pragma once
// Removal of the second, invisible copy of text a document carries for accessibility and extraction:
// /ActualText, /Alt and /E, in structure and annotation dictionaries and in the inline property lists of
// marked-content operators (BDC, DP) of every content stream. Applies to the whole document.

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/analysis/marked_content_text.hpp"
#include "saprel/content.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::engine {

inline constexpr std::string_view kReasonInlineImage = "it also carries an inline image (BI/ID/EI)";
inline constexpr std::string_view kReasonNotEncodable = "it could not be re-encoded";
inline constexpr std::string_view kReasonGlyphMetrics =
    "it carries a d0/d1 glyph-metric operator, which Saprel cannot round-trip, and its /ActualText, /Alt, or "
    "/E payload could not be confidently located in the raw bytes to splice out";

struct SemanticTextRemoval {
    std::vector<std::string> failures; // in the order they arose
    std::size_t removed = 0;           // semantic entries removed in all
};

// What became of one content stream.
struct PayloadStrip {
    enum class Outcome { NothingToDo, Rewritten, Failed };
    Outcome outcome = Outcome::NothingToDo;
    saprel::Bytes bytes; // Rewritten: the new content
    std::size_t removed = 0;
    std::string reason; // Failed: why the stream stays as it is
};

// Removes /ActualText, /Alt and /E document-wide; never fails as a whole.
SemanticTextRemoval remove_semantic_text(saprel::PdfDocument& doc);

// For each of `ids`, the data remove_semantic_text would give that content stream (a form, pattern or
// Type 3 glyph procedure); none when it would leave it as it is, or the object is no such stream.
std::vector<std::optional<saprel::Bytes>> semantic_text_stripped(const saprel::PdfDocument& doc,
                                                                 std::span<const saprel::ObjectId> ids);

// Removes the semantic entries whose value is a string, or a Reference to one of `string_ids`, from every
// dictionary inside `object` (stream dictionaries included, references not followed); adds one to
// `removed` per entry.
void strip_semantic_keys(saprel::PdfObject& object, const std::set<saprel::ObjectId>& string_ids,
                         std::size_t& removed);

// One content stream's parsed operations; `raw` (the decoded bytes) is given only when the stream holds a
// d0 or d1 operator, and then the payload is cut out of the raw bytes instead of re-encoding.
PayloadStrip strip_marked_content_payloads(std::vector<saprel::ContentOperation> operations,
                                           std::optional<std::string_view> raw);

// Whether the bytes hold a d0 or d1 token (bounded by the data's ends, white space or delimiters).
bool has_glyph_metric_token(std::string_view bytes);

} // namespace redaction_core::engine
